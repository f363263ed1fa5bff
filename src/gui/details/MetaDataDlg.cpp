#include "gui/controls/ControlFeedback.h"
#include "gui/details/MetaDataDlg.h"
#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/io/Tag.h"
#include "core/text/Localisation.h"
#include "files/known/AbstractFile.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/details/TagDisplayNames.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr int IDD_META_DATA = 1170;

bool IsZeroHash(const FileHash& hash)
{
    return std::all_of(hash.begin(), hash.end(), [](uint8_t byte) { return byte == 0; });
}
} // namespace

// The rows in the order they were listed; the row data is one more than the row's index into the page's table.
class CMetaDataDlg::CMetaDataModel final : public CVrixListModel
{
public:
    CMetaDataModel(const std::vector<SRow>& table, QObject* parent) : CVrixListModel(parent), rows(table) {}

    static ItemData RowData(size_t index) { return reinterpret_cast<ItemData>(index + 1); }
    static size_t RowIndex(ItemData data) { return size_t(reinterpret_cast<uintptr_t>(data)) - 1; }

protected:
    QString CellText(ItemData row, int column) const override
    {
        const SRow& entry = rows[RowIndex(row)];
        return column == 0 ? entry.name : column == 1 ? entry.type : entry.value;
    }
    QVariant CellData(ItemData row, int column, int role) const override
    {
        if (role == Qt::ToolTipRole)
            return CellText(row, column);
        return CVrixListModel::CellData(row, column, role);
    }

private:
    const std::vector<SRow>& rows;
};

CMetaDataDlg::CMetaDataDlg(QWidget* parent)
    : CDetailPage(IDD_META_DATA, LoadResourceString(1094), QStringLiteral("METADATA"), parent)
{
    setObjectName(QStringLiteral("MetaDataDlg"));
    list = new CVrixListCtrl(this);
    model = new CMetaDataModel(rows, list);
    list->SetListModel(model);
    list->SetLayoutName(QStringLiteral("MetaDataTags_"));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setRootIsDecorated(false);
    const QFontMetrics metrics = fontMetrics();
    const auto width = [&metrics](uint32_t heading, const char* sample)
    {
        return std::max(metrics.horizontalAdvance(LoadResourceString(heading)),
                        metrics.horizontalAdvance(QLatin1String(sample))) + 12;
    };
    list->InsertColumn(0, LoadResourceString(354), Qt::AlignLeft, width(354, "Temporary file MMMMM"));
    list->InsertColumn(1, LoadResourceString(196), Qt::AlignLeft, width(196, "Integer"));
    list->InsertColumn(2, LoadResourceString(906), Qt::AlignLeft,
                       width(906, "long long long long long long long long file name.avi"));
    list->LoadSettings();
    // Rows stay in the order of the file's tags.
    list->SetResortMode(CVrixListModel::RESORT_NEVER);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at)
            {
                CTitleMenu menu(this);
                menu.AppendMenu(CTitleMenu::MF_STRING, MP_COPYSELECTED, LoadResourceString(926));
                menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
                menu.AppendMenu(CTitleMenu::MF_STRING, MP_SELECTALL, LoadResourceString(927));
                if (const int command = menu.TrackPopupMenu(list->viewport()->mapToGlobal(at)); command != 0)
                    OnCommand(command);
            });
    connect(list, &CVrixListCtrl::CommandIssued, this, &CMetaDataDlg::OnCommand);
    countLabel = new QLabel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(countLabel);
    countLabel->setText(QStringLiteral("%1 %2").arg(LoadResourceString(1238)).arg(0));
}

CMetaDataDlg::~CMetaDataDlg()
{
    list->StoreSettings();
    model->RemoveAll();
}

void CMetaDataDlg::OnSetActive()
{
    if (!dataChanged)
        return;
    FillFromSelection();
    dataChanged = false;
}

void CMetaDataDlg::FillFromSelection()
{
    model->RemoveAll();
    rows.clear();
    uint32_t count = 0;
    const std::vector<void*>& files = GetCheckedObjects();
    if (!files.empty())
    {
        const auto* file = static_cast<const CAbstractFile*>(files.front());
        if (!IsZeroHash(file->GetFileHash()))
        {
            QString hashName = LoadResourceString(438);
            if (hashName.endsWith(QLatin1Char(':')))
                hashName.chop(1);
            rows.push_back({hashName, QString(), HashToHexString(file->GetFileHash().data())});
        }
        for (const std::unique_ptr<CTag>& tag : file->GetTags())
        {
            rows.push_back({GetTagDisplayName(*tag), GetTagTypeName(tag->GetType()), GetTagValueText(*tag)});
            ++count;
        }
    }
    for (size_t i = 0; i < rows.size(); ++i)
        model->InsertRow(int(i), CMetaDataModel::RowData(i));
    countLabel->setText(QStringLiteral("%1 %2").arg(LoadResourceString(1238)).arg(count));
}

QString CMetaDataDlg::GetCountText() const
{
    return countLabel->text();
}

QString CMetaDataDlg::GetSelectedValuesText() const
{
    std::vector<int> selected;
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
        selected.push_back(index.row());
    std::sort(selected.begin(), selected.end());
    QStringList values;
    for (int row : selected)
    {
        const QString value = model->data(model->index(row, 2), Qt::DisplayRole).toString();
        if (!value.isEmpty())
            values << value;
    }
    QString text = values.join(QStringLiteral("\r\n"));
    if (values.size() > 1)
        text += QStringLiteral("\r\n");
    return text;
}

void CMetaDataDlg::OnCommand(int command)
{
    if (command == MP_COPYSELECTED)
    {
        if (const QString text = GetSelectedValuesText(); !text.isEmpty())
            CControlFeedback::CopyText(text);
    }
    else if (command == MP_SELECTALL)
        list->selectAll();
}
