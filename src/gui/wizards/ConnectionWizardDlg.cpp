/*
 * Lets the user choose a line type and turns it into stored capacities, limits, connection and
 * source counts. The constructor builds the widgets, then OnInitDialog fills the list from
 * LINE_TYPES and sets the defaults. A click on a row copies its figures into the edits as kbit/s;
 * OnApply gathers edits and buttons into an SLineSettings, and ApplyLineSettings, which reads no
 * widget, converts and stores them. List row, table index and lineType are the same number, with
 * rows 0 and 1 treated apart. No preference changes before OnApply runs.
 */
#include "gui/wizards/ConnectionWizardDlg.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/StatisticsView.h"
#include "core/text/Localisation.h"
#include "gui/wizards/EditNumber.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr uint32_t IDS_UNKNOWN = 250;
constexpr uint32_t IDS_WIZ_CUSTOM = 675;
constexpr uint32_t IDS_WIZ_ENTERBELOW = 676;
constexpr uint32_t IDS_CONNECTION = 397;
constexpr uint32_t IDS_WIZ_DOWN = 687;
constexpr uint32_t IDS_WIZ_UP = 688;
constexpr uint32_t IDS_WIZARD = 652;
constexpr uint32_t IDS_WIZ_OS = 646;
constexpr uint32_t IDS_WIZ_CONCURENTDOWN = 674;
constexpr uint32_t IDS_CONTYPE = 673;
constexpr uint32_t IDS_WIZ_TRUEUPLOAD = 648;
constexpr uint32_t IDS_WIZ_TRUEDOWNLOAD = 649;
constexpr uint32_t IDS_KBITSSEC = 1077;
constexpr uint32_t IDS_KBYTESSEC = 1078;
constexpr uint32_t IDS_APPLY = 427;
constexpr uint32_t IDS_CANCEL = 126;
// Has to match the place of the second blank entry in LINE_TYPES; row 0, the unknown line, is
// tested as a plain 0.
constexpr int CUSTOM_ROW = 1;
// A 16-bit limit or capacity of 0xFFFF means unlimited or unknown; a computed value stops just below.
constexpr uint32_t LARGEST_KNOWN = 0xFFFE;

// The two texts are only shown in the list, while the numbers go into the edits and the
// calculation. They can differ: the 56-k modem shows "56" for upload but counts as 33, and "44
// Mbps" counts as 44000.
struct SLineType
{
    const char* name;
    const char* down;
    const char* up;
    uint32_t downloadKbit;
    uint32_t uploadKbit;
};
// Rows 0 and 1 ("Unknown", "Custom") come from the string table.
constexpr SLineType LINE_TYPES[] = {
    {"", "", "", 0, 0},
    {"", "", "", 0, 0},
    {"56-k Modem", "56", "56", 56, 33},
    {"ISDN", "64", "64", 64, 64},
    {"ISDN 2x", "128", "128", 128, 128},
    {"T DSL 1000 (T,Arcor,Freenet,1&1)", "1024", "128", 1024, 128},
    {"T DSL 1500 (T)", "1536", "192", 1536, 192},
    {"T DSL 2000 (T,Arcor,Freenet,Tiscali,Alice)", "2048", "192", 2048, 192},
    {"Versatel DSL 2000", "2048", "384", 2048, 384},
    {"T-DSL 3000 (T,Arcor)", "3072", "384", 3072, 384},
    {"T DSL 6000 (T,Arcor)", "6016", "576", 6016, 576},
    {"  DSL 6000 (Tiscali,Freenet,1&1)", "6016", "572", 6016, 572},
    {"  DSL 6000 (Lycos,Alice)", "6016", "512", 6016, 512},
    {"Versatel DSL 6000", "6144", "512", 6144, 512},
    {"Cable", "187", "32", 187, 32},
    {"Cable", "187", "64", 187, 64},
    {"T1", "1500", "1500", 1500, 1500},
    {"T3+", "44 Mbps", "44 Mbps", 44000, 44000},
};

// Converts KB of 1000 bytes to KB of 1024, rounded to the nearest: 752 gives 752512 / 1024 = 734.
// The inner limit keeps the product and the added 512 within 64 bits, and the outer one keeps the
// result off the special value 0xFFFF. Only 0 gives 0; an input of 1 gives 1.
uint32_t CapacityOf(uint64_t kiloBytes)
{
    return uint32_t(
        std::min<uint64_t>((std::min<uint64_t>(kiloBytes, UINT64_MAX / 1000) * 1000 + 512) / 1024, LARGEST_KNOWN));
}

// Takes the upload capacity in KB/s as CapacityOf returns it, each bound belonging to the lower
// step: 24 gives 400, 25 gives 600. The win98 choice overrides the speed altogether.
int MaxConnectionsFor(uint32_t upload, bool win98)
{
    if (win98)
        return 50;
    if (upload <= 7)
        return 80;
    if (upload <= 11)
        return 200;
    if (upload <= 24)
        return 400;
    if (upload <= 36)
        return 600;
    return 800;
}

// The download capacity in KB/s picks the row and the button id for concurrent downloads the
// column, so more downloads mean fewer sources for each file. A capacity of 250 lies in 187 to
// 312, row 3, which gives 800, 600 or 400.
int MaxSourcesFor(uint32_t download, int concurrentDownloads)
{
    static constexpr int SOURCES[5][3] = {
        {100, 60, 40}, {300, 200, 100}, {500, 400, 350}, {800, 600, 400}, {1000, 750, 500}};
    const int band = download <= 7 ? 0 : download <= 61 ? 1 : download <= 186 ? 2 : download <= 312 ? 3 : 4;
    // An id outside 0 to 2 takes the nearest column instead of reading past the table.
    return SOURCES[band][std::clamp(concurrentDownloads, 0, 2)];
}
} // namespace

CConnectionWizardDlg::CConnectionWizardDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConnectionWizardDlg"));
    operatingSystem = new QButtonGroup(this);
    concurrentDownloads = new QButtonGroup(this);
    unit = new QButtonGroup(this);

    operatingSystemGroup = new QGroupBox(this);
    auto* osLayout = new QVBoxLayout(operatingSystemGroup);
    for (const char* label : {"Win2K/XP/Vista", "Win98/ME"})
    {
        auto* button = new QRadioButton(QString::fromLatin1(label), operatingSystemGroup);
        // The id is the number of buttons already in the group, so they get 0 and 1 in label
        // order. OnApply takes id 1 as win98, so reordering the labels changes the meaning.
        operatingSystem->addButton(button, operatingSystem->buttons().size());
        osLayout->addWidget(button);
    }
    downloadsGroup = new QGroupBox(this);
    auto* downloadsLayout = new QVBoxLayout(downloadsGroup);
    for (const char* label : {"1-5", "6-15", "16+"})
    {
        auto* button = new QRadioButton(QString::fromLatin1(label), downloadsGroup);
        // Ids 0 to 2 in label order, used later as the column in MaxSourcesFor.
        concurrentDownloads->addButton(button, concurrentDownloads->buttons().size());
        downloadsLayout->addWidget(button);
    }

    lineGroup = new QGroupBox(this);
    lineList = new QTreeWidget(lineGroup);
    lineList->setRootIsDecorated(false);
    lineList->setAllColumnsShowFocus(true);
    lineList->setSelectionBehavior(QAbstractItemView::SelectRows);
    downloadLabel = new QLabel(lineGroup);
    uploadLabel = new QLabel(lineGroup);
    downloadEdit = new QLineEdit(lineGroup);
    uploadEdit = new QLineEdit(lineGroup);
    auto* kiloBits = new QRadioButton(lineGroup);
    auto* kiloBytes = new QRadioButton(lineGroup);
    // GetUnitButton finds the buttons by these ids, 0 for kilobits and 1 for kilobytes.
    unit->addButton(kiloBits, 0);
    unit->addButton(kiloBytes, 1);
    auto* edits = new QGridLayout;
    edits->addWidget(downloadLabel, 0, 0);
    edits->addWidget(downloadEdit, 0, 1);
    edits->addWidget(kiloBits, 0, 2);
    edits->addWidget(uploadLabel, 1, 0);
    edits->addWidget(uploadEdit, 1, 1);
    edits->addWidget(kiloBytes, 1, 2);
    auto* lineLayout = new QVBoxLayout(lineGroup);
    lineLayout->addWidget(lineList, 1);
    lineLayout->addLayout(edits);

    applyButton = new QPushButton(this);
    applyButton->setDefault(true);
    cancelButton = new QPushButton(this);
    auto* choices = new QHBoxLayout;
    choices->addWidget(operatingSystemGroup);
    choices->addWidget(downloadsGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(applyButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(lineGroup, 1);
    layout->addLayout(buttons);

    connect(lineList, &QTreeWidget::itemClicked, this, [this] { OnLineTypeClick(); });
    connect(applyButton, &QPushButton::clicked, this, &CConnectionWizardDlg::OnApply);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    resize(430, 480);
    // Has to come last, as it fills, checks or labels widgets from all the groups above, including
    // the two push buttons.
    OnInitDialog();
}

QRadioButton* CConnectionWizardDlg::GetOperatingSystemButton(int index) const
{
    return qobject_cast<QRadioButton*>(operatingSystem->button(index));
}

QRadioButton* CConnectionWizardDlg::GetDownloadsButton(int index) const
{
    return qobject_cast<QRadioButton*>(concurrentDownloads->button(index));
}

QRadioButton* CConnectionWizardDlg::GetUnitButton(bool kiloBytes) const
{
    return qobject_cast<QRadioButton*>(unit->button(kiloBytes ? 1 : 0));
}

void CConnectionWizardDlg::OnInitDialog()
{
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("Wizard")));
    const uint16_t version = CPreferenceStore::GetWindowsVersion();
    // Only preselects the matching button; the user's final choice is what OnApply reads.
    const bool win98 = version == 0x400 || version == 0x40A || version == 0x45A;
    GetOperatingSystemButton(win98 ? 1 : 0)->setChecked(true);
    GetDownloadsButton(0)->setChecked(true);
    GetUnitButton(false)->setChecked(true);
    downloadEdit->setText(QStringLiteral("0"));
    uploadEdit->setText(QStringLiteral("0"));

    lineList->setHeaderLabels(
        {LoadResourceString(IDS_CONNECTION), LoadResourceString(IDS_WIZ_DOWN), LoadResourceString(IDS_WIZ_UP)});
    lineList->header()->resizeSection(0, 150);
    lineList->header()->resizeSection(1, 85);
    lineList->header()->resizeSection(2, 85);
    for (int row = 0; row < int(std::size(LINE_TYPES)); ++row)
    {
        const SLineType& line = LINE_TYPES[row];
        QStringList cells{QString::fromLatin1(line.name), QString::fromLatin1(line.down), QString::fromLatin1(line.up)};
        if (row == 0)
            cells = {LoadResourceString(IDS_UNKNOWN), QString(), QString()};
        else if (row == CUSTOM_ROW)
            cells = {LoadResourceString(IDS_WIZ_CUSTOM), LoadResourceString(IDS_WIZ_ENTERBELOW),
                     LoadResourceString(IDS_WIZ_ENTERBELOW)};
        auto* item = new QTreeWidgetItem(lineList, cells);
        // Gives the full name where the column is too narrow for it.
        item->setToolTip(0, cells[0]);
    }
    // Makes the unknown line the default, so applying without a click on a row stores the values
    // for an unknown line.
    lineList->setCurrentItem(lineList->topLevelItem(0));
    // Setting the current item emits no itemClicked, so OnLineTypeClick hasn't run and the edits
    // must be disabled here.
    EnableCustomControls();
    Localize();
}

// Changes texts only and leaves the selected row, checked buttons and typed numbers as they are.
void CConnectionWizardDlg::Localize()
{
    setWindowTitle(LoadResourceString(IDS_WIZARD));
    operatingSystemGroup->setTitle(LoadResourceString(IDS_WIZ_OS));
    downloadsGroup->setTitle(LoadResourceString(IDS_WIZ_CONCURENTDOWN));
    lineGroup->setTitle(LoadResourceString(IDS_CONTYPE));
    uploadLabel->setText(LoadResourceString(IDS_WIZ_TRUEUPLOAD));
    downloadLabel->setText(LoadResourceString(IDS_WIZ_TRUEDOWNLOAD));
    GetUnitButton(false)->setText(LoadResourceString(IDS_KBITSSEC));
    GetUnitButton(true)->setText(LoadResourceString(IDS_KBYTESSEC));
    applyButton->setText(LoadResourceString(IDS_APPLY));
    cancelButton->setText(LoadResourceString(IDS_CANCEL));
}

// The row of the current item, or -1 without one. OnLineTypeClick then stops, while OnApply falls
// back to row 0.
int CConnectionWizardDlg::GetSelectionMark() const
{
    QTreeWidgetItem* current = lineList->currentItem();
    return current ? lineList->indexOfTopLevelItem(current) : -1;
}

// Numbers and unit can be edited on the custom row only. On the other rows the disabled edits
// still hold the figures that OnApply reads.
void CConnectionWizardDlg::EnableCustomControls()
{
    const bool custom = GetSelectionMark() == CUSTOM_ROW;
    for (QWidget* control : {static_cast<QWidget*>(downloadEdit), static_cast<QWidget*>(uploadEdit),
                             static_cast<QWidget*>(GetUnitButton(false)), static_cast<QWidget*>(GetUnitButton(true))})
        control->setEnabled(custom);
}

void CConnectionWizardDlg::OnLineTypeClick()
{
    EnableCustomControls();
    const int row = GetSelectionMark();
    if (row < 0)
        return;
    uint64_t download = LINE_TYPES[row].downloadKbit;
    uint64_t upload = LINE_TYPES[row].uploadKbit;
    // The custom row starts from the stored capacities, converted the opposite way to
    // ApplyLineSettings. A stored 96 becomes 98804 / 1000 = 98, shown as 784 kbit/s; applied
    // unchanged, 784 / 8 = 98 goes through CapacityOf and comes back as 96.
    if (row == CUSTOM_ROW)
    {
        // The stored capacities are KB/s of 1024 bytes; the edits show kbit/s.
        download = ((uint64_t(thePrefs.GetInt(EPref::DownloadCapacity)) * 1024 + 500) / 1000) * 8;
        // A negative capacity is raised to 0 first, since the cast to unsigned would make it
        // enormous.
        upload = ((uint64_t(std::max(CPreferenceStore::GetUploadCapacity(true), 0)) * 1024 + 500) / 1000) * 8;
    }
    downloadEdit->setText(QString::number(download));
    uploadEdit->setText(QString::number(upload));
    // The figures just written are kbit/s. If kilobytes stayed checked, applying would skip the
    // division by 8 and store about eight times the speed.
    GetUnitButton(false)->setChecked(true);
}

void CConnectionWizardDlg::OnApply()
{
    SLineSettings choice;
    choice.lineType = std::max(GetSelectionMark(), 0);
    // An edit that yields no number counts as 0, and one too large for 32 bits is held at the
    // maximum instead of wrapping to a small value.
    choice.download = uint32_t(std::min<uint64_t>(ReadEditNumber(downloadEdit->text()).value_or(0), UINT32_MAX));
    choice.upload = uint32_t(std::min<uint64_t>(ReadEditNumber(uploadEdit->text()).value_or(0), UINT32_MAX));
    choice.kiloBits = GetUnitButton(false)->isChecked();
    choice.win98 = operatingSystem->checkedId() == 1;
    // The group reports -1 when no button is checked, which then counts as the first.
    choice.concurrentDownloads = std::max(concurrentDownloads->checkedId(), 0);
    ApplyLineSettings(choice);
    // Optional, and called after the values are stored, so whatever it refreshes can read the new
    // ones.
    if (refreshConnectionPage)
        refreshConnectionPage();
    accept();
}

void CConnectionWizardDlg::ApplyLineSettings(const SLineSettings& choice)
{
    IStatisticsView& graphs = CPreferenceStore::View();
    // An unknown line gets no transfer limits and a download capacity of 96. The typed numbers are
    // ignored, and the connection and source limits keep their values.
    if (choice.lineType == 0)
    {
        CPreferenceStore::SetValue(EPref::UploadCapacityNew, CPreferenceStore::UNKNOWN_CAPACITY);
        CPreferenceStore::SetValue(EPref::DownloadCapacity, 96);
        CPreferenceStore::SetValue(EPref::MaxUpload, CPreferenceStore::UNLIMITED);
        CPreferenceStore::SetValue(EPref::MaxDownload, CPreferenceStore::UNLIMITED);
        // Read back after the store above, so the graph's range follows the capacity the
        // preferences now report.
        graphs.SetRateGraphRange(false, CPreferenceStore::GetUploadCapacity(true));
        graphs.SetRateGraphRange(true, 96);
        return;
    }
    uint64_t down = choice.download;
    uint64_t up = choice.upload;
    // Whole division, so 33 kbit/s becomes 4 KB/s and anything below 8 kbit/s becomes 0. Numbers
    // entered as kilobytes skip this step but still go through CapacityOf.
    if (choice.kiloBits)
    {
        down /= 8;
        up /= 8;
    }
    const uint32_t downloadCapacity = CapacityOf(down);
    const uint32_t uploadCapacity = CapacityOf(up);
    CPreferenceStore::SetValue(EPref::DownloadCapacity, downloadCapacity);
    CPreferenceStore::SetValue(EPref::UploadCapacityNew, uploadCapacity);
    // With either side at 0 both capacities are already stored, but the limits, graph ranges,
    // connections and sources stay as they were, since nothing useful can be derived from 0.
    if (downloadCapacity == 0 || uploadCapacity == 0)
        return;
    // Nine tenths of the capacity, rounded down: 1024 kbit/s is 128, then 125 after CapacityOf,
    // and gives a limit of 112. The cap in CapacityOf keeps the product well within 32 bits.
    CPreferenceStore::SetValue(EPref::MaxDownload, downloadCapacity * 9 / 10);
    graphs.SetRateGraphRange(false, int(uploadCapacity));
    graphs.SetRateGraphRange(true, int(downloadCapacity));
    CPreferenceStore::SetValue(EPref::MaxConnections, MaxConnectionsFor(uploadCapacity, choice.win98));
    // Halving for win98 can move the line to a lower row of the source table: 250 becomes 125, so
    // with the first downloads button 800 sources turn into 500.
    const uint32_t sourcesBase = choice.win98 ? downloadCapacity / 2 : downloadCapacity;
    CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, MaxSourcesFor(sourcesBase, choice.concurrentDownloads));
}
