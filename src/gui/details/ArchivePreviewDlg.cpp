/*
 * Shows what an archive holds, as a page with a few facts, a sortable entry list, a progress bar
 * and buttons. The scanning and its results belong to the content object: activating the page
 * hands it the checked files, and its signals bring back new texts and the progress. ShowTexts
 * then redraws the labels and rebuilds the rows from those texts, so nothing is patched row by
 * row. The constructor restores the list's column layout and the destructor stores it.
 */
#include "gui/details/ArchivePreviewDlg.h"

#include "core/log/LogFile.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ProgressCtrlX.h"

#include <QFileIconProvider>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_STATUS = 261;
constexpr uint32_t STRING_UPDATE = 371;
constexpr uint32_t STRING_INFO = 1311;
constexpr uint32_t STRING_CREATE_PREVIEW = 1476;
constexpr uint32_t STRING_ARCHIVE_TYPE = 1478;
constexpr uint32_t STRING_ATTRIBUTE_LEGEND = 1496;
constexpr uint32_t STRING_CONTENT = 1499;
const QString PROFILE_SECTION = QStringLiteral("ArchivePreviewDlg");
const QString PROFILE_PREFIX = QStringLiteral("ContentList_");

// A row that sorts its size and time columns by their values, the others by their text ignoring case.
class CArchiveEntryItem final : public QTreeWidgetItem
{
public:
    explicit CArchiveEntryItem(const SArchivePreviewRow& row) : sizeBytes(row.sizeBytes), timeValue(row.timeValue) {}

    bool operator<(const QTreeWidgetItem& other) const override
    {
        // The cast is unchecked, so the list may hold only items of this class; ShowTexts adds no
        // others.
        const auto& entry = static_cast<const CArchiveEntryItem&>(other);
        // An item outside a tree has no sort column and compares by its first one.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // Columns 1 and 4 are the size and time entries of the dialog's column table. Compared as
        // text, "10" would come before "9".
        if (column == 1)
            return sizeBytes < entry.sizeBytes;
        if (column == 4)
            return timeValue < entry.timeValue;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }

private:
    uint64_t sizeBytes;
    int64_t timeValue;
};

// Plain text keeps markup characters in a value from being read as rich text. The label has no
// parent yet; the layout it is added to gives it one.
QLabel* PlainLabel(const QString& text = {})
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

const QColor CArchivePreviewDlg::INCOMPLETE_COLOR(128, 128, 128);

CArchivePreviewDlg::CArchivePreviewDlg(QWidget* parent)
    : CDetailPage(IDD, LoadResourceString(STRING_CONTENT), QStringLiteral("ARCHIVE_PREVIEW"), parent)
{
    // The table is also indexed by the COLUMN_ values, as in columns[COLUMN_TIME], so its entries
    // must stand in the order of those values.
    columns = {
        {COLUMN_NAME, QStringLiteral("Name"), 254, Qt::AlignLeft, -1, 0, 1, 2, QStringLiteral("LONG FILENAME.DAT")},
        {COLUMN_SIZE, QStringLiteral("Size"), 255, Qt::AlignRight, -1, 1, 1, 2, QStringLiteral("9999 MByte")},
        {COLUMN_CRC, QStringLiteral("CRC"), 0, Qt::AlignLeft, -1, 2, 1, 2, QStringLiteral("1234abcd")},
        {COLUMN_ATTRIBUTES, QStringLiteral("Attr"), 1479, Qt::AlignLeft, -1, 3, 1, 2, QStringLiteral("mmm")},
        {COLUMN_TIME, QStringLiteral("Time"), 1480, Qt::AlignLeft, -1, 4, 1, 2,
         QStringLiteral("12.12.1990 00:00:00")},
        {COLUMN_COMMENT, QStringLiteral("Cmt"), 786, Qt::AlignLeft, -1, 5, 1, 2,
         QStringLiteral("Long long long long comment")},
    };

    // The time column fits the configured time format, which may be longer than the sample.
    const QString sampleTime = FormatLocalTime(CPreferenceStore::GetText(EPref::DateTimeFormat4Log).toLocal8Bit(),
                                               time_t(660960000));
    // Lengths are compared in characters: the built-in sample has 19, so a format giving 19 or
    // fewer leaves it alone. This has to happen before the list takes its columns from the table.
    if (sampleTime.size() > columns[COLUMN_TIME].sampleText.size())
        columns[COLUMN_TIME].sampleText = sampleTime;

    group = new QGroupBox(this);
    auto* facts = new QGridLayout(group);
    facts->addWidget(PlainLabel(LoadResourceString(STRING_ARCHIVE_TYPE) + QLatin1Char(':')), 0, 0);
    typeValue = PlainLabel();
    facts->addWidget(typeValue, 0, 1);
    facts->addWidget(PlainLabel(LoadResourceString(STRING_INFO) + QLatin1Char(':')), 0, 2);
    propertiesValue = PlainLabel();
    facts->addWidget(propertiesValue, 0, 3);
    facts->addWidget(PlainLabel(LoadResourceString(STRING_STATUS) + QLatin1Char(':')), 1, 0);
    statusValue = PlainLabel();
    statusValue->setWordWrap(true);
    facts->addWidget(statusValue, 1, 1, 1, 3);
    facts->setColumnStretch(1, 1);
    facts->setColumnStretch(3, 1);

    list = new CListCtrlX(this);
    list->SetProfile(PROFILE_SECTION, PROFILE_PREFIX);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->SetGridLines(true);
    list->RestoreListLayout(columns);
    list->InsertListColumns(columns);
    list->ApplyListColumnOrder(columns);
    list->UpdateSortArrow(columns);
    // Starting widths for the two columns that can be hidden; ShowChecksumColumns replaces them
    // with measured ones when it hides visible columns.
    crcWidth = columns[COLUMN_CRC].width;
    commentWidth = columns[COLUMN_COMMENT].width;

    progressBar = new CProgressCtrlX(this);
    // The range matches the per-mille values of ProgressChanged: 250 fills a quarter of the bar.
    progressBar->SetRange(0, 1000);
    progressBar->SetPos(0);
    progressBar->setFixedHeight(14);

    updateButton = new QPushButton(LoadResourceString(STRING_UPDATE), this);
    createPreviewButton = new QPushButton(LoadResourceString(STRING_CREATE_PREVIEW), this);
    legendButton = new QPushButton(QStringLiteral("?"), this);
    legendButton->setFixedWidth(legendButton->fontMetrics().horizontalAdvance(QStringLiteral("?")) + 24);
    fileCount = PlainLabel();
    fileCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(updateButton);
    buttons->addWidget(createPreviewButton);
    buttons->addWidget(legendButton);
    buttons->addStretch(1);
    buttons->addWidget(fileCount);

    auto* page = new QVBoxLayout(this);
    page->addWidget(group);
    page->addWidget(list, 1);
    page->addWidget(progressBar);
    page->addLayout(buttons);

    connect(updateButton, &QPushButton::clicked, this, [this] { content.StartScan(true); });
    connect(createPreviewButton, &QPushButton::clicked, this,
            [this]
            {
                // The button stays disabled after the request until the next ShowTexts sets it
                // from canCreatePreview.
                content.CreatePreviewFile();
                createPreviewButton->setEnabled(false);
            });
    connect(legendButton, &QPushButton::clicked, this, &CArchivePreviewDlg::ShowLegend);
    // The header emits sectionClicked only while its sections are clickable.
    list->header()->setSectionsClickable(true);
    connect(list->header(), &QHeaderView::sectionClicked, this,
            [this](int column)
            {
                // The order is updated first because SortRows reads the column from the list and
                // the direction from the table.
                list->UpdateSortOrder(column, columns);
                SortRows();
            });
    connect(&content, &CArchivePreviewContent::TextsChanged, this, &CArchivePreviewDlg::ShowTexts);
    connect(&content, &CArchivePreviewContent::ProgressChanged, this,
            [this](int perMille) { progressBar->SetPos(perMille); });
    // Shows the content's initial state; it uses the labels, list and button, so it must follow
    // their creation.
    ShowTexts();
}

// The list is a child widget, deleted by the base destructor after this body, so its header can
// still be used here.
CArchivePreviewDlg::~CArchivePreviewDlg()
{
    // The layout is kept with the widths the columns have outside an ISO image.
    ShowChecksumColumns(true);
    list->StoreListLayout(columns);
}

void CArchivePreviewDlg::OnSetActive()
{
    // Returning to the page with the same selection leaves the shown results and starts nothing
    // anew.
    if (!dataChanged)
        return;
    dataChanged = false;
    std::vector<CKnownFile*> files;
    // A void pointer cannot be cast dynamically, so each object is first taken as a CAbstractFile,
    // which it must be. Files that are not a CKnownFile are dropped, and the resulting list may be
    // empty.
    for (void* object : GetCheckedObjects())
        if (auto* file = dynamic_cast<CKnownFile*>(static_cast<CAbstractFile*>(object)))
            files.push_back(file);
    // The files go in before the activation, so that the content is activated with the new
    // selection.
    content.SetFiles(std::move(files));
    content.OnSetActive();
}

// Like the getters below, reads the label, and so returns what ShowTexts last displayed.
QString CArchivePreviewDlg::GetTypeText() const
{
    return typeValue->text();
}

QString CArchivePreviewDlg::GetStatusText() const
{
    return statusValue->text();
}

QString CArchivePreviewDlg::GetPropertiesText() const
{
    return propertiesValue->text();
}

QString CArchivePreviewDlg::GetFileCountText() const
{
    return fileCount->text();
}

// Hides or shows the CRC and comment columns together, noting their widths before they disappear.
void CArchivePreviewDlg::ShowChecksumColumns(bool shown)
{
    QHeaderView* header = list->header();
    if (!shown)
    {
        // A hidden section reports size 0. Hiding twice therefore keeps the noted width: 80 is
        // stored the first time, and the 0 read the second time is ignored.
        if (header->sectionSize(COLUMN_CRC) > 0)
            crcWidth = header->sectionSize(COLUMN_CRC);
        if (header->sectionSize(COLUMN_COMMENT) > 0)
            commentWidth = header->sectionSize(COLUMN_COMMENT);
    }
    header->setSectionHidden(COLUMN_CRC, !shown);
    header->setSectionHidden(COLUMN_COMMENT, !shown);
    if (shown)
    {
        // The lower bound of 1 keeps the column visible if the noted width is zero or negative.
        header->resizeSection(COLUMN_CRC, std::max(crcWidth, 1));
        header->resizeSection(COLUMN_COMMENT, std::max(commentWidth, 1));
    }
}

void CArchivePreviewDlg::ShowTexts()
{
    const SArchivePreviewTexts& texts = content.Texts();
    group->setTitle(QString());
    typeValue->setText(texts.type);
    statusValue->setText(texts.status);
    propertiesValue->setText(texts.properties);
    fileCount->setText(texts.fileCount);
    createPreviewButton->setEnabled(texts.canCreatePreview);
    // While a scan runs and has no rows yet, the columns stay as they are; they change once rows
    // arrive or the scan is over.
    if (!texts.rows.empty() || !content.IsScanning())
        ShowChecksumColumns(!texts.isoShown);

    // Painting is held back while the rows are replaced, so the list is not drawn half filled. A
    // return added before updates are enabled again would leave it frozen.
    list->setUpdatesEnabled(false);
    // Deletes the old items, so pointers to them and the selection do not survive a refresh.
    list->clear();
    // Created at the first call, when the application object exists, and shared by later calls.
    static const QFileIconProvider icons;
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(texts.rows.size()));
    for (const SArchivePreviewRow& row : texts.rows)
    {
        auto* item = new CArchiveEntryItem(row);
        item->setText(COLUMN_NAME, row.name);
        item->setText(COLUMN_SIZE, row.size);
        item->setText(COLUMN_CRC, row.crc);
        item->setText(COLUMN_ATTRIBUTES, row.attributes);
        item->setText(COLUMN_TIME, row.time);
        item->setText(COLUMN_COMMENT, row.comment);
        item->setTextAlignment(COLUMN_SIZE, Qt::AlignRight | Qt::AlignVCenter);
        item->setIcon(COLUMN_NAME,
                      icons.icon(row.directory ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File));
        item->setToolTip(COLUMN_NAME, row.name);
        // An item's text colour is set per column, so greying the whole row takes one call for
        // each.
        if (row.incomplete)
            for (int column = 0; column < int(columns.size()); ++column)
                item->setForeground(column, INCOMPLETE_COLOR);
        items.append(item);
    }
    // The list takes ownership of the items here. They are added in one go and sorted once
    // afterwards.
    list->addTopLevelItems(items);
    SortRows();
    list->setUpdatesEnabled(true);
}

void CArchivePreviewDlg::SortRows()
{
    const int column = list->GetSortColumn();
    // With no valid sort column the rows stay in the order the content gave them.
    if (column < 0 || column >= int(columns.size()))
        return;
    // Direction 1 means ascending and any other value descending. The sort compares through
    // CArchiveEntryItem's operator<, which asks the list for this column.
    list->sortItems(column, columns[size_t(column)].currentSortDirection == 1 ? Qt::AscendingOrder
                                                                             : Qt::DescendingOrder);
}

// Explains the attributes column; opened by the "?" button.
void CArchivePreviewDlg::ShowLegend()
{
    CControlFeedback::Information(this, LoadResourceString(STRING_ATTRIBUTE_LEGEND));
}
