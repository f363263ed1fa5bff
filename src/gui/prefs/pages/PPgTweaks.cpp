/*
 * Runs the page of expert settings: it copies preferences into members, builds an option tree from
 * them, and writes the edited values back when the user applies. Loading goes from the preference
 * store through ReadSettings, BuildTree and Exchange to the tree and sliders; applying goes the
 * other way, through Exchange into the members and then into the store. The item pointers in items
 * tie the steps together, so the tree must be built before values are exchanged or labels set. The
 * sliders bypass Exchange and write their two members directly as they move. Several settings also
 * act at once on log files, link registration, menus or the download queue, and those compare old
 * with new before storing.
 */
#include "gui/prefs/pages/PPgTweaks.h"

#include "app/OvrixApp.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/prefs/TreeOptionsCtrlEx.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "gui/search/SearchDlg.h"
#include "gui/shared/SharedFilesCtrl.h"
#include "gui/shared/SharedFilesWnd.h"
#include "gui/server/ServerWnd.h"
#include "platform/SystemVersion.h"
#include "platform/Volume.h"
#include "platform/firewall/FirewallRules.h"
#include "platform/shell/ShellRegistration.h"

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace
{
// The STRING_ constants are ids passed to LoadResourceString, looked up again at each use so that
// a language change reaches the texts.
constexpr uint32_t STRING_EXTENDED = 702;
constexpr uint32_t STRING_TWEAKS_WARNING = 703;
constexpr uint32_t STRING_FILE_BUFFER_SIZE = 782;
constexpr uint32_t STRING_QUEUE_SIZE = 783;
constexpr uint32_t STRING_SHARING_CHANGE_WARNING = 1536;
// Upper limit for the fields that have no narrower one of their own; values up to it still fit a
// signed 32-bit integer.
constexpr int64_t INT_MAX_VALUE = 2147483647;
constexpr double BYTES_PER_MB = 1048576.0;
// The limit is stored as a 32-bit byte count. 4095 MB is 4293918720 bytes and fits, while 4096 MB
// would be 4294967296, one more than the largest uint32_t.
constexpr float MAX_FREE_DISK_SPACE_MB = 4095.0F;
constexpr int ITEM_EXTRA_HEIGHT = 2;

// Takes qlonglong so that int, uint32_t and int64_t callers share one overload, and large unsigned
// values do not turn negative on the way. Flags are passed as 1 or 0.
void Store(EPref id, qlonglong value)
{
    CPreferenceStore::SetValue(id, value);
}

void Store(EPref id, const QString& value)
{
    CPreferenceStore::SetValue(id, value);
}

// Whether new part files in the first temporary folder can be sparse.
bool CanMakeSparseFiles()
{
    return SupportsSparseFiles(CPreferenceStore::GetTempDirectory(0));
}
} // namespace

CPPgTweaks::CPPgTweaks(QWidget* parent) : CPropertyPage(IDD, 99, parent) {}

CPPgTweaks::~CPPgTweaks() = default;

// Fills the members from the preferences, converting stored units and inverted flags into the form
// the page shows. OnApply holds the matching reverse conversions, so a change to one needs the
// same change in the other.
void CPPgTweaks::ReadSettings()
{
    maxConPerFive = thePrefs.GetInt(EPref::MaxConnectionsPerFiveSeconds);
    maxHalfConnections = thePrefs.GetInt(EPref::MaxHalfConnections);
    conditionalTCPAccept = thePrefs.GetBool(EPref::ConditionalTCPAccept);
    // Stored in milliseconds but edited in whole minutes; the integer division turns 150000 into
    // 2.
    serverKeepAliveMinutes = uint32_t(thePrefs.GetInt(EPref::ServerKeepAliveTimeout) / 60000);
    autoTakeEd2kLinks = thePrefs.GetBool(EPref::AutoTakeED2KLinks);
    creditSystem = thePrefs.GetBool(EPref::UseCreditSystem);
    // Reads as off when the firewall rules cannot be reached, which agrees with the box being
    // greyed in Exchange.
    firewallStartup = CFirewallRules::IsReachable() && thePrefs.GetBool(EPref::OpenPortsOnStartUp);
    filterLANIPs = thePrefs.GetBool(EPref::FilterBadIPs);
    extControls = thePrefs.GetBool(EPref::ShowExtControls);
    a4afSaveCpu = thePrefs.GetBool(EPref::A4AFSaveCpu);
    // The box says "disable" while the preference says "start", so the value is inverted here and
    // again in OnApply. The peer cache flag below is treated the same way.
    autoArchiveDisable = !thePrefs.GetBool(EPref::AutoArchivePreviewStart);
    yourHostname = thePrefs.GetText(EPref::YourHostname);
    disablePeerCache = !thePrefs.GetBool(EPref::PeerCacheEnabledDeprecated);
    sparsePartFiles = CPreferenceStore::GetSparsePartFiles();
    fullAlloc = thePrefs.GetBool(EPref::AllocateFullFile);
    checkDiskspace = thePrefs.GetBool(EPref::CheckDiskspace);
    // Going through uint32_t keeps byte counts of 2 GB and more positive before the division. A
    // stored 20971520 becomes 20 MB.
    minFreeDiskSpaceMB = float(double(uint32_t(thePrefs.GetInt(EPref::MinFreeDiskSpace))) / BYTES_PER_MB);
    commitFiles = int(thePrefs.GetInt(EPref::CommitFiles));
    extractMetaData = int(thePrefs.GetInt(EPref::ExtractMetaData));
    resolveShellLinks = thePrefs.GetBool(EPref::ResolveSharedShellLinks);
    saveLogToDisk = thePrefs.GetBool(EPref::SaveLogToDisk);
    // BuildTree and OnApply test the same preference. All three must agree, or items would be
    // shown with unread values or stored without having been shown.
    if (thePrefs.GetBool(EPref::VerboseOptions))
    {
        verbose = thePrefs.GetBool(EPref::Verbose);
        // The displayed scale runs opposite to the stored one: a stored 0 shows as 5 and a stored
        // 4 as 1. OnApply subtracts from 5 again to get back.
        logLevel = 5 - thePrefs.GetInt(EPref::DebugLogLevel);
        saveDebugToDisk = thePrefs.GetBool(EPref::SaveDebugToDisk);
        debugSourceExchange = thePrefs.GetBool(EPref::DebugSourceExchange);
        logBannedClients = thePrefs.GetBool(EPref::LogBannedClients);
        logRatingDescReceived = thePrefs.GetBool(EPref::LogRatingDescReceived);
        logSecureIdent = thePrefs.GetBool(EPref::LogSecureIdent);
        logFilteredIPs = thePrefs.GetBool(EPref::LogFilteredIPs);
        logFileSaving = thePrefs.GetBool(EPref::LogFileSaving);
        logA4AF = thePrefs.GetBool(EPref::LogA4AF);
        logUlDlEvents = thePrefs.GetBool(EPref::LogUlDlEvents);
    }
    ussEnabled = thePrefs.GetBool(EPref::USSEnabled);
    ussMinUpload = thePrefs.GetInt(EPref::MinUpload);
    ussPingTolerance = thePrefs.GetInt(EPref::USSPingTolerance);
    ussPingToleranceMs = thePrefs.GetInt(EPref::USSPingToleranceMilliseconds);
    // Turns the flag into the index of a radio button: 0 selects the percentage button, 1 the
    // milliseconds button.
    ussPingMethod = thePrefs.GetBool(EPref::USSUseMillisecondPingTolerance) ? 1 : 0;
    ussGoingUp = thePrefs.GetInt(EPref::USSGoingUpDivider);
    ussGoingDown = thePrefs.GetInt(EPref::USSGoingDownDivider);
    ussNumberOfPings = thePrefs.GetInt(EPref::USSNumberOfPings);
    closeUPnPOnExit = thePrefs.GetBool(EPref::UPnPCloseUPnPOnExit);
    skipWANIPSetup = thePrefs.GetBool(EPref::UPnPSkipWANIPSetup);
    skipWANPPPSetup = thePrefs.GetBool(EPref::UPnPSkipWANPPPSetup);
    shareMode = CPreferenceStore::GetUserDirMode();
    fileBufferSize = uint32_t(thePrefs.GetInt(EPref::FileBufferSize));
    queueSize = uint32_t(thePrefs.GetInt(EPref::QueueSize));
}

// Creates the widgets, connects them, and only then loads the values. The page is the parent of
// each widget, so Qt deletes them together with it.
bool CPPgTweaks::OnInitDialog()
{
    warning = new QLabel(this);
    warning->setWordWrap(true);
    tree = new CTreeOptionsCtrlEx(this);
    tree->setObjectName(QStringLiteral("TweaksTree"));
    fileBufferLabel = new QLabel(this);
    fileBufferSlider = new QSlider(Qt::Horizontal, this);
    // The ranges are set before the signals are connected. A new slider stands at 0, so setRange
    // moves it up to the minimum and emits valueChanged, which would otherwise overwrite the
    // member and mark the page as modified.
    fileBufferSlider->setRange(FILE_BUFFER_MIN_KB, FILE_BUFFER_MAX_KB);
    fileBufferSlider->setTickPosition(QSlider::TicksBelow);
    fileBufferSlider->setTickInterval(128);
    fileBufferSlider->setPageStep(128);
    queueLabel = new QLabel(this);
    queueSlider = new QSlider(Qt::Horizontal, this);
    queueSlider->setRange(QUEUE_MIN, QUEUE_MAX);
    queueSlider->setTickPosition(QSlider::TicksBelow);
    queueSlider->setTickInterval(10);
    queueSlider->setPageStep(10);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(warning);
    layout->addWidget(tree, 1);
    layout->addWidget(fileBufferLabel);
    layout->addWidget(fileBufferSlider);
    layout->addWidget(queueLabel);
    layout->addWidget(queueSlider);

    connect(tree, &CTreeOptionsCtrlEx::TreeOptionsNotify, this, &CPPgTweaks::OnTreeOptsNotify);
    connect(fileBufferSlider, &QSlider::valueChanged, this,
            [this](int position)
            {
                // The slider counts in KB and the member in bytes, so position 256 gives 262144.
                fileBufferSize = uint32_t(position) * 1024;
                UpdateSliderLabels();
                SetModified(true);
            });
    connect(queueSlider, &QSlider::valueChanged, this,
            [this](int position)
            {
                // One slider step stands for 100 queue places; position 50 gives 5000, and the
                // full range covers 2000 to 10000.
                queueSize = uint32_t(position) * 100;
                UpdateSliderLabels();
                SetModified(true);
            });
    // Loading comes before Localize because the slider captions contain the current values as well
    // as the translated text.
    LoadSettings();
    Localize();
    return true;
}

// Discards unsaved edits and shows the stored preferences again. The order matters: BuildTree
// takes the check states from the members that ReadSettings fills, and Exchange needs the items
// that BuildTree creates.
void CPPgTweaks::LoadSettings()
{
    // The tree exists only after OnInitDialog; an earlier call has nothing to fill, and
    // OnInitDialog loads the settings itself.
    if (!tree)
        return;
    ReadSettings();
    BuildTree();
    // Exchange needs somewhere to report failure, but the result matters only when saving, so it
    // is not examined here.
    bool failed = false;
    Exchange(false, failed);
    // Without the blockers, setValue would run the slider handlers, which mark the page as
    // modified and replace the loaded sizes with rounded ones. A stored size of 5050 puts the
    // queue slider at 50 but stays 5050 in the member until the user moves the slider.
    const QSignalBlocker quietBuffer(fileBufferSlider);
    const QSignalBlocker quietQueue(queueSlider);
    fileBufferSlider->setValue(int(fileBufferSize >> 10));
    queueSlider->setValue(int(queueSize / 100));
    // Called explicitly because the blocked signals do not refresh the captions.
    UpdateSliderLabels();
}

// Rebuilds the whole tree from the members. Items are inserted with empty texts and named at the
// end by SetItemLabels; the order of insertion is the order on screen.
void CPPgTweaks::BuildTree()
{
    // clear() deletes the items, so the old pointers are dropped straight away. This also leaves
    // the verbose entries null when that group is not created again.
    tree->clear();
    items = SItems();
    // The group icons follow the state images in the tree's own list; a missing one leaves its group bare.
    const auto icon = [this](const char* name)
    {
        const QIcon loaded = theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(name));
        return loaded.isNull() ? -1 : tree->AddImage(loaded);
    };
    const int iconHarddisk = icon("Harddisk");
    const int iconLog = icon("Log");
    const int iconUpload = icon("upload");
    const int iconConnection = icon("connection");
    const int iconMediaInfo = icon("MediaInfo");
    const int iconUPnP = icon("connectedhighhigh");
    const int iconShare = icon("viewfiles");
    using EEdit = CTreeOptionsCtrl::EEdit;
    SItems& i = items;

    i.tcpIpGroup = tree->InsertGroup(QString(), iconConnection);
    i.maxConPerFive = tree->InsertEditItem(QString(), i.tcpIpGroup, EEdit::Digits);
    i.maxHalfOpen = tree->InsertEditItem(QString(), i.tcpIpGroup, EEdit::Digits);
    i.conditionalTCPAccept = tree->InsertCheckBox(QString(), i.tcpIpGroup, conditionalTCPAccept);
    i.serverKeepAlive = tree->InsertEditItem(QString(), i.tcpIpGroup, EEdit::Digits);
    i.autoTakeEd2kLinks = tree->InsertCheckBox(QString(), nullptr, autoTakeEd2kLinks);
    i.creditSystem = tree->InsertCheckBox(QString(), nullptr, creditSystem);
    i.firewallStartup = tree->InsertCheckBox(QString(), nullptr, firewallStartup);
    i.filterLANIPs = tree->InsertCheckBox(QString(), nullptr, filterLANIPs);
    i.extControls = tree->InsertCheckBox(QString(), nullptr, extControls);
    i.a4afSaveCpu = tree->InsertCheckBox(QString(), nullptr, a4afSaveCpu);
    i.autoArchiveDisable = tree->InsertCheckBox(QString(), nullptr, autoArchiveDisable);
    i.yourHostname = tree->InsertEditItem(QString(), nullptr, EEdit::Text);
    i.disablePeerCache = tree->InsertCheckBox(QString(), nullptr, disablePeerCache);
    i.sparsePartFiles = tree->InsertCheckBox(QString(), nullptr, sparsePartFiles);
    i.fullAlloc = tree->InsertCheckBox(QString(), nullptr, fullAlloc);
    i.checkDiskspace = tree->InsertCheckBox(QString(), nullptr, checkDiskspace);
    // The limit is a child of the check box it belongs to, which is why checkDiskspace appears
    // among the expanded groups below.
    i.minFreeDiskSpace = tree->InsertEditItem(QString(), i.checkDiskspace, EEdit::Digits);
    i.commitGroup = tree->InsertGroup(QString(), iconHarddisk);
    // In a radio group the position of a button is its value, here 0, 1 and 2 as stored in the
    // preference. Inserting a button in between or reordering them would change the meaning of
    // saved settings.
    i.commitNever = tree->InsertRadioButton(QString(), i.commitGroup, commitFiles == 0);
    i.commitOnShutdown = tree->InsertRadioButton(QString(), i.commitGroup, commitFiles == 1);
    i.commitAlways = tree->InsertRadioButton(QString(), i.commitGroup, commitFiles == 2);
    i.extractMetaDataGroup = tree->InsertGroup(QString(), iconMediaInfo);
    i.extractMetaDataNever = tree->InsertRadioButton(QString(), i.extractMetaDataGroup, extractMetaData == 0);
    i.extractMetaDataID3 = tree->InsertRadioButton(QString(), i.extractMetaDataGroup, extractMetaData == 1);
    i.resolveShellLinks = tree->InsertCheckBox(QString(), nullptr, resolveShellLinks);
    i.saveLogToDisk = tree->InsertCheckBox(QString(), nullptr, saveLogToDisk);
    // These items exist only when the verbose options are available; otherwise their pointers stay
    // null, and code using them has to allow for that.
    if (thePrefs.GetBool(EPref::VerboseOptions))
    {
        i.verboseGroup = tree->InsertGroup(QString(), iconLog);
        i.verbose = tree->InsertCheckBox(QString(), i.verboseGroup, verbose);
        i.logLevel = tree->InsertEditItem(QString(), i.verboseGroup, EEdit::Digits);
        i.saveDebugToDisk = tree->InsertCheckBox(QString(), i.verboseGroup, saveDebugToDisk);
        i.debugSourceExchange = tree->InsertCheckBox(QString(), i.verboseGroup, debugSourceExchange);
        i.logBannedClients = tree->InsertCheckBox(QString(), i.verboseGroup, logBannedClients);
        i.logRatingDescReceived = tree->InsertCheckBox(QString(), i.verboseGroup, logRatingDescReceived);
        i.logSecureIdent = tree->InsertCheckBox(QString(), i.verboseGroup, logSecureIdent);
        i.logFilteredIPs = tree->InsertCheckBox(QString(), i.verboseGroup, logFilteredIPs);
        i.logFileSaving = tree->InsertCheckBox(QString(), i.verboseGroup, logFileSaving);
        i.logA4AF = tree->InsertCheckBox(QString(), i.verboseGroup, logA4AF);
        i.logUlDlEvents = tree->InsertCheckBox(QString(), i.verboseGroup, logUlDlEvents);
    }
    i.ussGroup = tree->InsertGroup(QString(), iconUpload);
    i.ussEnabled = tree->InsertCheckBox(QString(), i.ussGroup, ussEnabled);
    i.ussMinUpload = tree->InsertEditItem(QString(), i.ussGroup, EEdit::Digits);
    i.ussPingTolerance = tree->InsertEditItem(QString(), i.ussGroup, EEdit::Digits);
    i.ussPingToleranceMs = tree->InsertEditItem(QString(), i.ussGroup, EEdit::Digits);
    // A group nested inside another group, giving the measuring method its own set of exclusive
    // buttons.
    i.ussPingMethodGroup = tree->InsertGroup(QString(), iconUpload, i.ussGroup);
    i.ussPingPercent = tree->InsertRadioButton(QString(), i.ussPingMethodGroup, ussPingMethod == 0);
    i.ussPingMilliseconds = tree->InsertRadioButton(QString(), i.ussPingMethodGroup, ussPingMethod == 1);
    i.ussGoingUp = tree->InsertEditItem(QString(), i.ussGroup, EEdit::Digits);
    i.ussGoingDown = tree->InsertEditItem(QString(), i.ussGroup, EEdit::Digits);
    i.ussNumberOfPings = tree->InsertEditItem(QString(), i.ussGroup, EEdit::Digits);
    i.upnpGroup = tree->InsertGroup(QString(), iconUPnP);
    i.closeUPnPOnExit = tree->InsertCheckBox(QString(), i.upnpGroup, closeUPnPOnExit);
    i.skipWANIPSetup = tree->InsertCheckBox(QString(), i.upnpGroup, skipWANIPSetup);
    i.skipWANPPPSetup = tree->InsertCheckBox(QString(), i.upnpGroup, skipWANPPPSetup);
    i.shareGroup = tree->InsertGroup(QString(), iconShare);
    // The three buttons must keep the numbering of GetUserDirMode, because OnTreeOptsNotify and
    // OnApply compare the selected index directly with it. A negative mode leaves all three
    // unchecked.
    i.shareOwn = tree->InsertRadioButton(QString(), i.shareGroup, shareMode == 0);
    i.sharePublic = tree->InsertRadioButton(QString(), i.shareGroup, shareMode == 1);
    i.shareProgramFolder = tree->InsertRadioButton(QString(), i.shareGroup, shareMode == 2);

    // The null test is for verboseGroup, which may not have been created. Groups are expanded
    // after their children are in place.
    for (QTreeWidgetItem* group : {i.tcpIpGroup, i.verboseGroup, i.commitGroup, i.checkDiskspace, i.ussGroup,
                                   i.ussPingMethodGroup, i.extractMetaDataGroup, i.upnpGroup, i.shareGroup})
        if (group)
            group->setExpanded(true);
    // Runs once everything is inserted, because the iterator visits just the items present at that
    // moment. With a font 16 pixels high, a row becomes 16 + 4 + 2 = 22 pixels high.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setSizeHint(0, QSize(-1, tree->fontMetrics().height() + 4 + ITEM_EXTRA_HEIGHT));
    tree->scrollToTop();
    SetItemLabels();
}

// Moves each value between a member and its tree item; saving selects the direction, so one list
// serves both loading and applying. With saving set, failed tells the caller that the values must
// not be stored. A new option needs a line here as well as in ReadSettings, BuildTree,
// SetItemLabels and OnApply.
void CPPgTweaks::Exchange(bool saving, bool& failed)
{
    CTreeOptionsExchange x(*tree, saving);
    const SItems& i = items;
    // The last two arguments are the lowest and highest accepted value. The minimum of 1 rules out
    // zero for both connection limits.
    x.Int(i.maxConPerFive, maxConPerFive, 1, INT_MAX_VALUE);
    x.Int(i.maxHalfOpen, maxHalfConnections, 1, INT_MAX_VALUE);
    x.CheckBool(i.conditionalTCPAccept, conditionalTCPAccept);
    x.UInt(i.serverKeepAlive, serverKeepAliveMinutes);
    x.CheckBool(i.autoTakeEd2kLinks, autoTakeEd2kLinks);
    x.CheckBool(i.creditSystem, creditSystem);
    x.CheckBool(i.firewallStartup, firewallStartup);
    x.CheckBool(i.filterLANIPs, filterLANIPs);
    x.CheckBool(i.extControls, extControls);
    x.CheckBool(i.a4afSaveCpu, a4afSaveCpu);
    x.CheckBool(i.autoArchiveDisable, autoArchiveDisable);
    x.Text(i.yourHostname, yourHostname);
    x.CheckBool(i.disablePeerCache, disablePeerCache);
    x.CheckBool(i.sparsePartFiles, sparsePartFiles);
    x.CheckBool(i.fullAlloc, fullAlloc);
    x.CheckBool(i.checkDiskspace, checkDiskspace);
    // The upper bound keeps the conversion to bytes in OnApply within 32 bits.
    x.Float(i.minFreeDiskSpace, minFreeDiskSpaceMB, 0.0F, MAX_FREE_DISK_SPACE_MB);
    // A radio group is exchanged as a whole: the item passed is the group, and the member holds
    // the index of the chosen button.
    x.Radio(i.commitGroup, commitFiles);
    x.Radio(i.extractMetaDataGroup, extractMetaData);
    x.CheckBool(i.resolveShellLinks, resolveShellLinks);
    x.CheckBool(i.saveLogToDisk, saveLogToDisk);
    x.CheckBool(i.verbose, verbose);
    // The range matches the reversed scale, so the stored level 5 - logLevel stays between 0 and
    // 4.
    x.Int(i.logLevel, logLevel, 1, 5);
    x.CheckBool(i.saveDebugToDisk, saveDebugToDisk);
    x.CheckBool(i.debugSourceExchange, debugSourceExchange);
    x.CheckBool(i.logBannedClients, logBannedClients);
    x.CheckBool(i.logRatingDescReceived, logRatingDescReceived);
    x.CheckBool(i.logSecureIdent, logSecureIdent);
    x.CheckBool(i.logFilteredIPs, logFilteredIPs);
    x.CheckBool(i.logFileSaving, logFileSaving);
    x.CheckBool(i.logA4AF, logA4AF);
    x.CheckBool(i.logUlDlEvents, logUlDlEvents);
    x.CheckBool(i.ussEnabled, ussEnabled);
    // The lowest upload is stored in 16 bits.
    x.Int(i.ussMinUpload, ussMinUpload, 1, 65535);
    x.Int(i.ussPingTolerance, ussPingTolerance, 100, INT_MAX_VALUE);
    x.Int(i.ussPingToleranceMs, ussPingToleranceMs, 1, INT_MAX_VALUE);
    x.Radio(i.ussPingMethodGroup, ussPingMethod);
    // Both of these are stored as dividers, so the minimum of 1 also keeps zero out of them.
    x.Int(i.ussGoingUp, ussGoingUp, 1, INT_MAX_VALUE);
    x.Int(i.ussGoingDown, ussGoingDown, 1, INT_MAX_VALUE);
    x.Int(i.ussNumberOfPings, ussNumberOfPings, 1, INT_MAX_VALUE);
    x.CheckBool(i.closeUPnPOnExit, closeUPnPOnExit);
    x.CheckBool(i.skipWANIPSetup, skipWANIPSetup);
    x.CheckBool(i.skipWANPPPSetup, skipWANPPPSetup);
    x.Radio(i.shareGroup, shareMode);
    failed = x.Failed();
    // What follows only adjusts which items can be changed, which is needed after filling the tree
    // but not after reading it.
    if (saving)
        return;
    tree->SetCheckBoxEnable(i.firewallStartup, CFirewallRules::IsReachable());
    tree->SetCheckBoxEnable(i.sparsePartFiles, CanMakeSparseFiles());
    // Must come after the check boxes are filled, since it looks at the verbose box in the tree.
    UpdateVerboseItems();
    // Only the version code 0x600 itself enables this choice; lower and higher codes both leave it
    // greyed.
    tree->SetRadioButtonEnable(i.sharePublic, GetWindowsVersionCode() == 0x600);
}

// Makes the detailed logging boxes available only while verbose logging is ticked. It is called
// after loading and again whenever the verbose box changes.
void CPPgTweaks::UpdateVerboseItems()
{
    // Null when the verbose group was not built, and then the dependent items are null too.
    if (!items.verbose)
        return;
    // Read from the tree rather than from the member, which still has the old value until the page
    // is applied.
    const bool enable = tree->GetCheckBox(items.verbose);
    for (QTreeWidgetItem* item :
         {items.saveDebugToDisk, items.debugSourceExchange, items.logBannedClients, items.logRatingDescReceived,
          items.logSecureIdent, items.logFilteredIPs, items.logFileSaving, items.logA4AF, items.logUlDlEvents})
        tree->SetCheckBoxEnable(item, enable);
}

// Names the existing items without rebuilding them, so a language change keeps check marks and
// edits that have not been applied. BuildTree uses it for the first naming as well.
void CPPgTweaks::SetItemLabels()
{
    const auto label = [this](QTreeWidgetItem* item, uint32_t id)
    {
        // Skips the verbose items when their group is absent, which lets the list below stay free
        // of conditions.
        if (!item)
            return;
        // Edit items take their caption through the tree control, while other items show plain
        // text in column 0.
        if (tree->IsEditBox(item))
            tree->SetEditLabel(item, LoadResourceString(id));
        else
            item->setText(0, LoadResourceString(id));
    };
    const SItems& i = items;
    label(i.tcpIpGroup, 1400);
    label(i.maxConPerFive, 699);
    label(i.maxHalfOpen, 1297);
    label(i.conditionalTCPAccept, 1023);
    label(i.serverKeepAlive, 1116);
    label(i.autoTakeEd2kLinks, 733);
    label(i.creditSystem, 833);
    label(i.firewallStartup, 1263);
    label(i.filterLANIPs, 410);
    label(i.extControls, 1070);
    label(i.a4afSaveCpu, 1246);
    label(i.autoArchiveDisable, 1513);
    label(i.yourHostname, 1122);
    label(i.disablePeerCache, 1265);
    label(i.sparsePartFiles, 1354);
    label(i.fullAlloc, 1455);
    label(i.checkDiskspace, 1121);
    label(i.minFreeDiskSpace, 1124);
    label(i.commitGroup, 1039);
    label(i.commitNever, 1041);
    label(i.commitOnShutdown, 1043);
    label(i.commitAlways, 1042);
    label(i.extractMetaDataGroup, 1367);
    // The same string as for commitNever above, so changing its text affects both groups. String
    // 843 is likewise shared by the two options for saving a log to disk.
    label(i.extractMetaDataNever, 1041);
    label(i.extractMetaDataID3, 1369);
    label(i.resolveShellLinks, 1571);
    label(i.saveLogToDisk, 843);
    label(i.verboseGroup, 745);
    label(i.verbose, 848);
    label(i.logLevel, 1264);
    label(i.saveDebugToDisk, 843);
    label(i.debugSourceExchange, 949);
    label(i.logBannedClients, 1212);
    label(i.logRatingDescReceived, 1213);
    label(i.logSecureIdent, 1214);
    label(i.logFilteredIPs, 1215);
    label(i.logFileSaving, 1216);
    label(i.logA4AF, 1245);
    label(i.logUlDlEvents, 1268);
    label(i.ussGroup, 1209);
    label(i.ussEnabled, 1150);
    label(i.ussMinUpload, 1155);
    label(i.ussPingTolerance, 1151);
    label(i.ussPingToleranceMs, 1241);
    label(i.ussPingMethodGroup, 1242);
    label(i.ussPingPercent, 1244);
    label(i.ussPingMilliseconds, 1243);
    label(i.ussGoingUp, 1152);
    label(i.ussGoingDown, 1153);
    label(i.ussNumberOfPings, 1154);
    label(i.upnpGroup, 1528);
    label(i.closeUPnPOnExit, 1529);
    label(i.skipWANIPSetup, 1530);
    label(i.skipWANPPPSetup, 1531);
    label(i.shareGroup, 1532);
    label(i.shareOwn, 1533);
    label(i.sharePublic, 1534);
    label(i.shareProgramFolder, 1535);
}

// Works from the members instead of the slider positions, so the captions show the exact sizes
// that will be stored, even where a slider can only stand at a rounded position.
void CPPgTweaks::UpdateSliderLabels()
{
    fileBufferLabel->setText(
        QStringLiteral("%1: %2").arg(LoadResourceString(STRING_FILE_BUFFER_SIZE), FormatByteSize32(fileBufferSize)));
    queueLabel->setText(
        QStringLiteral("%1: %2").arg(LoadResourceString(STRING_QUEUE_SIZE), FormatUInt32Grouped(queueSize)));
}

void CPPgTweaks::Localize()
{
    // A language change can arrive before the page has been opened; the texts are then set by
    // OnInitDialog.
    if (!tree)
        return;
    setWindowTitle(LoadResourceString(STRING_EXTENDED));
    warning->setText(LoadResourceString(STRING_TWEAKS_WARNING));
    SetItemLabels();
    UpdateSliderLabels();
}

// Handles each change in the tree: it updates the dependent logging boxes, warns about a new
// sharing mode, and marks the page as modified in every case, also when item is null.
void CPPgTweaks::OnTreeOptsNotify(int /*code*/, QTreeWidgetItem* item)
{
    if (item && item == items.verbose)
        UpdateVerboseItems();
    else if (item && items.shareGroup && item->parent() == items.shareGroup && !sharingWarningShown)
    {
        // The warning appears only if the selection differs from the mode in use. With mode 2
        // active, choosing button 0 shows it, while choosing button 2 again does not.
        if (tree->GetRadioButton(items.shareGroup) != CPreferenceStore::GetUserDirMode())
        {
            CControlFeedback::Information(this, LoadResourceString(STRING_SHARING_CHANGE_WARNING));
            // Never reset by this class, so one page object shows the warning at most once, even
            // after LoadSettings.
            sharingWarningShown = true;
        }
    }
    SetModified(true);
}

// Reads the tree into the members, stores them and applies the immediate effects. It returns
// false, with no preference changed, if a field is rejected. Where a change triggers an action,
// the old preference is compared first and overwritten afterwards; storing earlier would hide the
// change.
bool CPPgTweaks::OnApply()
{
    // A page that was never opened has only default member values, which must not overwrite the
    // real preferences.
    if (!tree)
        return CPropertyPage::OnApply();
    // Closes an editor that is still open, so that text just typed is in the tree before Exchange
    // reads it.
    tree->CommitEditor();
    bool failed = false;
    Exchange(true, failed);
    if (failed)
        return false;

    Store(EPref::MaxConnectionsPerFiveSeconds, maxConPerFive);
    theApp.KeepUserSetting(EPref::MaxConnectionsPerFiveSeconds);
    Store(EPref::MaxHalfConnections, maxHalfConnections);
    Store(EPref::ConditionalTCPAccept, conditionalTCPAccept ? 1 : 0);

    // Registration is touched only when the option changes, so applying other settings leaves the
    // link handler alone.
    if (autoTakeEd2kLinks != thePrefs.GetBool(EPref::AutoTakeED2KLinks))
    {
        CShellRegistration shell = CShellRegistration::ForThisProgram();
        if (autoTakeEd2kLinks)
            shell.RegisterEd2kLinkHandler(false, true, false);
        else
            shell.RestoreEd2kLinkHandler();
        Store(EPref::AutoTakeED2KLinks, autoTakeEd2kLinks ? 1 : 0);
    }

    CLogService& log = CLogService::Instance();
    // The log file is opened or closed only on a transition; if both values are equal it is left
    // as it is.
    if (thePrefs.GetBool(EPref::SaveLogToDisk) && !saveLogToDisk)
        log.NormalLog().Close();
    else if (!thePrefs.GetBool(EPref::SaveLogToDisk) && saveLogToDisk)
        log.NormalLog().Open();
    Store(EPref::SaveLogToDisk, saveLogToDisk ? 1 : 0);

    // When the group is not shown, the stored debug settings are left untouched instead of being
    // replaced by member values the user never saw.
    if (thePrefs.GetBool(EPref::VerboseOptions))
    {
        // Captures the state before the flags below are stored. The verbose log is to be written
        // only if both verbose and saveDebugToDisk are set, so unticking either one closes it.
        const bool writingVerbose = thePrefs.GetSaveDebugToDisk();
        if (!writingVerbose && verbose && saveDebugToDisk)
            log.VerboseLog().Open();
        else if (writingVerbose && (!verbose || !saveDebugToDisk))
            log.VerboseLog().Close();
        Store(EPref::SaveDebugToDisk, saveDebugToDisk ? 1 : 0);
        Store(EPref::DebugSourceExchange, debugSourceExchange ? 1 : 0);
        Store(EPref::LogBannedClients, logBannedClients ? 1 : 0);
        Store(EPref::LogRatingDescReceived, logRatingDescReceived ? 1 : 0);
        Store(EPref::LogSecureIdent, logSecureIdent ? 1 : 0);
        Store(EPref::LogFilteredIPs, logFilteredIPs ? 1 : 0);
        Store(EPref::LogFileSaving, logFileSaving ? 1 : 0);
        Store(EPref::LogA4AF, logA4AF ? 1 : 0);
        Store(EPref::LogUlDlEvents, logUlDlEvents ? 1 : 0);
        Store(EPref::DebugLogLevel, 5 - logLevel);
        Store(EPref::Verbose, verbose ? 1 : 0);
    }
    // Comes after the log preferences have been stored, because the options are fetched from the
    // preference store. It runs even without the verbose group, as the normal log setting may have
    // changed.
    log.SetOptions(CPreferenceStore::GetLogOptions());

    Store(EPref::UseCreditSystem, creditSystem ? 1 : 0);
    Store(EPref::CommitFiles, commitFiles);
    Store(EPref::ExtractMetaData, extractMetaData);
    Store(EPref::FilterBadIPs, filterLANIPs ? 1 : 0);
    Store(EPref::FileBufferSize, fileBufferSize);
    Store(EPref::QueueSize, queueSize);
    if (extControls != thePrefs.GetBool(EPref::ShowExtControls))
    {
        // Stored before the menus are created again, so that the new value is already in force
        // when they are built. A window that is not found is skipped.
        Store(EPref::ShowExtControls, extControls ? 1 : 0);
        // The lists that keep their context menus take the extended entries now; the download list builds its
        // menu at each opening.
        if (auto* search = FindMainChildWindow<CSearchDlg>(CMainDialogWindow::SEARCH_WND))
            search->CreateListMenus();
        if (auto* shared = FindMainChildWindow<CSharedFilesWnd>(CMainDialogWindow::SHARED_FILES_WND))
            shared->GetList().CreateMenus();
    }
    // Widened before multiplying: 71583 minutes is 4294980000 milliseconds, which no longer fits
    // in 32 bits.
    Store(EPref::ServerKeepAliveTimeout, int64_t(serverKeepAliveMinutes) * 60000);
    Store(EPref::SparsePartFiles, sparsePartFiles ? 1 : 0);
    Store(EPref::AllocateFullFile, fullAlloc ? 1 : 0);
    Store(EPref::CheckDiskspace, checkDiskspace ? 1 : 0);
    Store(EPref::ResolveSharedShellLinks, resolveShellLinks ? 1 : 0);
    // Reverses the conversion in ReadSettings: 20 MB becomes 20971520 bytes. The value passes
    // through uint32_t and then int64_t so that 2 GB and more is stored as a positive number.
    Store(EPref::MinFreeDiskSpace, int64_t(uint32_t(std::floor(double(minFreeDiskSpaceMB) * BYTES_PER_MB))));
    if (yourHostname != thePrefs.GetText(EPref::YourHostname))
    {
        Store(EPref::YourHostname, yourHostname);
        // The main window is reached as the parent of the window that holds this page. Either cast
        // gives null if the window is absent or of another type, and then only the preference
        // changes.
        if (auto* mainWindow = dynamic_cast<CMainDialogWindow*>(window()->parentWidget()))
            if (auto* serverWnd = dynamic_cast<CServerWnd*>(mainWindow->GetChildWindow(CMainDialogWindow::SERVER_WND)))
                serverWnd->UpdateMyInfo();
    }
    Store(EPref::OpenPortsOnStartUp, firewallStartup ? 1 : 0);
    Store(EPref::PeerCacheEnabledDeprecated, disablePeerCache ? 0 : 1);
    Store(EPref::USSEnabled, ussEnabled ? 1 : 0);
    Store(EPref::MinUpload, ussMinUpload);
    Store(EPref::USSPingTolerance, ussPingTolerance);
    Store(EPref::USSPingToleranceMilliseconds, ussPingToleranceMs);
    Store(EPref::USSUseMillisecondPingTolerance, ussPingMethod == 1 ? 1 : 0);
    Store(EPref::USSGoingUpDivider, ussGoingUp);
    Store(EPref::USSGoingDownDivider, ussGoingDown);
    Store(EPref::USSNumberOfPings, ussNumberOfPings);
    Store(EPref::AutoArchivePreviewStart, autoArchiveDisable ? 0 : 1);
    Store(EPref::UPnPCloseUPnPOnExit, closeUPnPOnExit ? 1 : 0);
    Store(EPref::UPnPSkipWANIPSetup, skipWANIPSetup ? 1 : 0);
    Store(EPref::UPnPSkipWANPPPSetup, skipWANPPPSetup ? 1 : 0);
    // The mode is set only when it really changes, and a negative index, which matches no button,
    // is ignored.
    if (shareMode != CPreferenceStore::GetUserDirMode() && shareMode >= 0)
        CPreferenceStore::SetUserDirMode(shareMode);
    Store(EPref::A4AFSaveCpu, a4afSaveCpu ? 1 : 0);
    // Done after the disk space settings are stored, so the queue is checked against the new ones.
    // The queue pointer may be null.
    if (theApp.downloadqueue)
        theApp.downloadqueue->CheckDiskspace(false);
    SetModified(false);
    return CPropertyPage::OnApply();
}
