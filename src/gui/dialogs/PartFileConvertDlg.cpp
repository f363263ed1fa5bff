#include "gui/dialogs/PartFileConvertDlg.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/import/PartFileConvert.h"
#include "gui/controls/ProgressCtrlX.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/controls/VrixListModel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <unordered_map>

namespace
{
constexpr uint32_t STRING_TITLE = 1126;
constexpr uint32_t STRING_FILE_NAME = 254;
constexpr uint32_t STRING_SIZE = 255;
constexpr uint32_t STRING_STATUS = 261;
constexpr uint32_t STRING_FILE_HASH = 915;
constexpr uint32_t STRING_CLOSE = 389;
const QString CHOOSE_FOLDER =
    QStringLiteral("Please choose a folder to search for temporary downloads! (subfolders will be included)");
const QString DELETE_SOURCES =
    QStringLiteral("Do you want the source files of successfully imported downloads be deleted?");

enum EColumn
{
    COLUMN_NAME,
    COLUMN_STATUS,
    COLUMN_SIZE,
    COLUMN_HASH,
};
} // namespace

// The rows, named by the jobs' addresses, each showing the copy of its job it was last given.
class CPartFileConvertDlg::CJobListModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

    void Update(const ConvertJob* row, const ConvertJob& job)
    {
        auto* key = const_cast<ConvertJob*>(row);
        const bool known = shown.count(row) != 0;
        shown[row] = job;
        if (!known)
            InsertRow(GetRowCount(), key);
        else if (const int at = FindRow(key); at >= 0)
            RowChanged(at);
    }
    void Remove(const ConvertJob* row)
    {
        if (const int at = FindRow(const_cast<ConvertJob*>(row)); at >= 0)
            RemoveRow(at);
        shown.erase(row);
    }
    const ConvertJob* Job(ItemData row) const
    {
        const auto found = shown.find(static_cast<const ConvertJob*>(row));
        return found != shown.end() ? &found->second : nullptr;
    }

protected:
    QString CellText(ItemData row, int column) const override
    {
        const ConvertJob* job = Job(row);
        if (!job)
            return {};
        switch (column)
        {
        case COLUMN_NAME:
            return job->GetDisplayName();
        case COLUMN_STATUS:
            return GetConvertStateText(job->state);
        case COLUMN_SIZE:
            return job->size != 0 || job->spaceNeeded != 0
                       ? QStringLiteral("%1 (Disk:%2)")
                             .arg(FormatByteSize(double(job->size)), FormatByteSize(double(job->spaceNeeded)))
                       : QString();
        case COLUMN_HASH:
            return job->fileHash;
        default:
            return {};
        }
    }
    QVariant CellData(ItemData row, int column, int role) const override
    {
        if (role == Qt::ToolTipRole)
            return CellText(row, column);
        return CVrixListModel::CellData(row, column, role);
    }

private:
    std::unordered_map<const ConvertJob*, ConvertJob> shown;
};

CPartFileConvertDlg::CPartFileConvertDlg(CPartFileConvert& owner, QWidget* parent)
    : QDialog(parent), importer(owner)
{
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("Convert")));
    setSizeGripEnabled(true);

    progress = new CProgressCtrlX(this);
    progress->SetRange(0, 100);
    progress->setMinimumHeight(18);
    currentJob = new QLabel(this);
    statusText = new QLabel(this);
    percentText = new QLabel(this);
    for (QLabel* label : {currentJob, statusText, percentText})
        label->setTextFormat(Qt::PlainText);
    currentJob->setMinimumWidth(300);
    // Room for the widest percentage, so that the field neither clips nor makes the row jump.
    percentText->setMinimumWidth(percentText->fontMetrics().horizontalAdvance(QStringLiteral("100.00 %")) + 4);
    percentText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    jobList = new CVrixListCtrl(this);
    // The list stores its layout from the model when it goes, so the model goes after it.
    jobs = new CJobListModel(jobList);
    jobList->SetListModel(jobs);
    jobList->SetLayoutName(QStringLiteral("PartFileConvertList"));
    jobList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    jobList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Headings come from Localize. The status column is as wide as its longest text, the size and hash columns as a
    // size with its disk space and 32 hex digits, in this font.
    const QFontMetrics metrics = jobList->fontMetrics();
    int statusWidth = 0;
    for (int state = CONV_OK; state <= CONV_ALREADYEXISTS; ++state)
        statusWidth = std::max(statusWidth, metrics.horizontalAdvance(GetConvertStateText(state)));
    jobList->InsertColumn(COLUMN_NAME, QString(), Qt::AlignLeft, 260);
    jobList->InsertColumn(COLUMN_STATUS, QString(), Qt::AlignLeft, statusWidth + 12);
    jobList->InsertColumn(COLUMN_SIZE, QString(), Qt::AlignLeft,
                          metrics.horizontalAdvance(QStringLiteral("999.99 MB (Disk:999.99 MB)")) + 12);
    jobList->InsertColumn(COLUMN_HASH, QString(), Qt::AlignLeft, metrics.horizontalAdvance(QString(32, u'D')) + 12);
    jobList->LoadSettings();

    auto* addImports = new QPushButton(QStringLiteral("&Add Imports..."), this);
    auto* retry = new QPushButton(QStringLiteral("&Retry Selected"), this);
    auto* remove = new QPushButton(QStringLiteral("Re&move Selected"), this);
    closeButton = new QPushButton(this);
    addImports->setObjectName(QStringLiteral("AddImports"));
    retry->setObjectName(QStringLiteral("RetrySelected"));
    remove->setObjectName(QStringLiteral("RemoveSelected"));
    connect(addImports, &QPushButton::clicked, this, &CPartFileConvertDlg::OnAddFolder);
    connect(retry, &QPushButton::clicked, this, &CPartFileConvertDlg::RetrySel);
    connect(remove, &QPushButton::clicked, this, &CPartFileConvertDlg::RemoveSel);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    auto* fields = new QGridLayout;
    fields->addWidget(currentJob, 0, 0, 1, 2);
    fields->addWidget(statusText, 1, 0);
    fields->addWidget(percentText, 1, 1, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {addImports, retry, remove})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(progress);
    layout->addLayout(fields);
    layout->addWidget(jobList, 1);
    layout->addLayout(buttons);
    resize(1000, 360);
    Localize();
}

void CPartFileConvertDlg::Localize()
{
    setWindowTitle(LoadResourceString(STRING_TITLE));
    jobs->SetHeading(COLUMN_NAME, LoadResourceString(STRING_FILE_NAME));
    jobs->SetHeading(COLUMN_STATUS, LoadResourceString(STRING_STATUS));
    jobs->SetHeading(COLUMN_SIZE, LoadResourceString(STRING_SIZE));
    jobs->SetHeading(COLUMN_HASH, LoadResourceString(STRING_FILE_HASH));
    closeButton->setText(LoadResourceString(STRING_CLOSE));
    // The rows' states are the table's texts too; cells are read as they are painted.
    jobList->viewport()->update();
}

CPartFileConvertDlg::~CPartFileConvertDlg() = default;

void CPartFileConvertDlg::UpdateJob(const ConvertJob* row, const ConvertJob& job)
{
    jobs->Update(row, job);
}

void CPartFileConvertDlg::RemoveJob(const ConvertJob* row)
{
    jobs->Remove(row);
}

void CPartFileConvertDlg::ShowProgress(const QString& name, const QString& text, double percent)
{
    currentJob->setText(name);
    statusText->setText(text);
    percentText->setText(QString::asprintf("%.2f %%", percent));
    progress->SetPos(int(percent));
}

QString CPartFileConvertDlg::GetCurrentJobText() const
{
    return currentJob->text();
}

QString CPartFileConvertDlg::GetStatusText() const
{
    return statusText->text();
}

QString CPartFileConvertDlg::GetPercentText() const
{
    return percentText->text();
}

int CPartFileConvertDlg::GetProgress() const
{
    return progress->GetPos();
}

std::vector<const ConvertJob*> CPartFileConvertDlg::SelectedJobs() const
{
    std::vector<const ConvertJob*> selected;
    for (int row = 0; row < jobs->GetRowCount(); ++row)
        if (jobList->IsRowSelected(row))
            selected.push_back(static_cast<const ConvertJob*>(jobs->GetItemParam(row)));
    return selected;
}

void CPartFileConvertDlg::OnAddFolder()
{
    QFileDialog chooser(this, CHOOSE_FOLDER);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString folder = chooser.selectedFiles().first();
    bool removeSource = false;
    if (thePrefs.GetBool(EPref::ShowExtControls))
    {
        QMessageBox question(QMessageBox::Question, windowTitle(), DELETE_SOURCES,
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        question.setDefaultButton(QMessageBox::No);
        const int answer = question.exec();
        if (answer == QMessageBox::Cancel)
            return;
        removeSource = answer == QMessageBox::Yes;
    }
    importer.ScanFolderToAdd(folder, removeSource);
}

void CPartFileConvertDlg::RetrySel()
{
    for (const ConvertJob* job : SelectedJobs())
        importer.RetryJob(job);
}

void CPartFileConvertDlg::RemoveSel()
{
    // The importer takes each row away with its job.
    for (const ConvertJob* job : SelectedJobs())
        importer.RemoveJob(job);
}

CPartFileConvertWindow::~CPartFileConvertWindow()
{
    delete dialog;
}

void CPartFileConvertWindow::Install()
{
    CPartFileConvert::SetViewFactory([](CPartFileConvert& importer) -> std::unique_ptr<IPartFileConvertView>
                                     { return std::make_unique<CPartFileConvertWindow>(importer); });
}

void CPartFileConvertWindow::Open()
{
    if (!dialog)
    {
        dialog = new CPartFileConvertDlg(importer);
        // The user's close ends the importer's hold on the window once the close is over; a window the importer
        // let go meanwhile has taken this view along.
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [this, closed = QPointer<CPartFileConvertDlg>(dialog)]
                         {
                             QMetaObject::invokeMethod(
                                 QCoreApplication::instance(),
                                 [this, closed]
                                 {
                                     if (closed && closed == dialog)
                                         importer.CloseGUI();
                                 },
                                 Qt::QueuedConnection);
                         });
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void CPartFileConvertWindow::Close()
{
    delete dialog;
}

void CPartFileConvertWindow::UpdateJob(const ConvertJob* row, const ConvertJob& job)
{
    if (dialog)
        dialog->UpdateJob(row, job);
}

void CPartFileConvertWindow::RemoveJob(const ConvertJob* row)
{
    if (dialog)
        dialog->RemoveJob(row);
}

void CPartFileConvertWindow::ShowProgress(const QString& name, const QString& text, double percent)
{
    if (dialog)
        dialog->ShowProgress(name, text, percent);
}
