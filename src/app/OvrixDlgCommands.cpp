/*
 * Turns toolbar, menu, tray and power events into actions on the networks, the speed limits and
 * the windows. OnCommand looks in the window table first, then in the speed ranges, then in a
 * switch, and reports whether it knew the command. The network methods share state: OnSuspend
 * notes what was connected before it disconnects, and the next ConnectNetworks that is not put off
 * uses those notes and clears them.
 */
#include "app/OvrixDlg.h"

#include "app/OvrixApp.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/import/PartFileConvert.h"
#include "kademlia/node/KadNode.h"
#include "platform/ShellExecute.h"
#include "platform/Volume.h"
#include "servers/connection/ServerConnect.h"
#include "services/ScheduleTable.h"

#include <algorithm>

namespace
{
constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_CONNECT_DELAYED_FOR_UPNP = 1526;
constexpr uint32_t STRING_CONNECT_AFTER_UPNP = 1527;

constexpr int UPLOAD_LIMIT_FIRST = 10501;
constexpr int UPLOAD_LIMIT_FULL = 10510;
constexpr int UPLOAD_LIMIT_RECOMMENDED = 10512;
constexpr int DOWNLOAD_LIMIT_FIRST = 10521;
constexpr int DOWNLOAD_LIMIT_FULL = 10530;
constexpr int ALL_SPEED_MINIMUM = 10533;
constexpr int ALL_SPEED_MAXIMUM = 10534;

// The answers of the systray menu window.
constexpr int SYSTRAY_ALL_MAXIMUM = 1003;
constexpr int SYSTRAY_RESTORE = 1004;
constexpr int SYSTRAY_ALL_MINIMUM = 1005;
constexpr int SYSTRAY_CONNECT = 1006;
constexpr int SYSTRAY_DISCONNECT = 1007;
constexpr int SYSTRAY_EXIT = 2311;
constexpr int SYSTRAY_OPTIONS = 2807;

// Gives null while there is no Kademlia object, so callers test the pointer. The engine stays
// owned by that object.
Kademlia::CKadEngine* KadEngine()
{
    return theApp.kademlia ? &theApp.kademlia->GetEngine() : nullptr;
}
} // namespace

// Does its work when at least one network is idle and then tests each network again, so one that
// is already up is not started twice.
void CovrixDlg::ConnectNetworks()
{
    CServerConnect* connection = theApp.serverconnect.get();
    Kademlia::CKadEngine* kad = KadEngine();
    const bool ed2kBusy = connection && (connection->IsConnected() || connection->IsConnecting());
    const bool kadRunning = kad && kad->IsRunning();
    if (!ed2kBusy || !kadRunning)
    {
        // Only the first request is put off. It returns before the suspend flags are cleared, so
        // the later call still knows what to reconnect. A second request during the wait finds the
        // flag set and connects at once.
        if (IsUPnPTimerPending() && !connectDeferredForUPnP)
        {
            WriteLog(LoadResourceString(STRING_CONNECT_DELAYED_FOR_UPNP));
            WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_CONNECT_AFTER_UPNP));
            connectDeferredForUPnP = true;
            return;
        }
        connectDeferredForUPnP = false;
        KillUPnPTimer();
        WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_CONNECTING));
        if (connection && (thePrefs.GetBool(EPref::NetworkED2K) || ed2kConnectedBeforeSuspend) && !ed2kBusy)
            connection->ConnectToAnyServer(0, true, true, false);
        // Kademlia talks over the client UDP port only: without one it stays off.
        const bool kadWanted = (thePrefs.GetBool(EPref::NetworkKademlia) && thePrefs.GetInt(EPref::UDPPort) != 0) ||
                               kadConnectedBeforeSuspend;
        // A Kad connection noted at suspend is enough by itself here; the network setting and the
        // port are then not consulted.
        if (kad && kadWanted && !kadRunning)
            kad->StartNew();
        RefreshConnectionState();
    }
    // Cleared even when both networks were already up, otherwise an old suspend would override the
    // network settings at some later connect.
    ed2kConnectedBeforeSuspend = false;
    kadConnectedBeforeSuspend = false;
}

// An established server connection and a mere attempt are ended by different calls. The signature
// and the display come last, so that they show the state after both networks were told to stop.
void CovrixDlg::DisconnectNetworks()
{
    if (CServerConnect* connection = theApp.serverconnect.get())
    {
        if (connection->IsConnected())
            connection->Disconnect();
        else if (connection->IsConnecting())
            connection->StopConnectionTry();
    }
    if (Kademlia::CKadEngine* kad = KadEngine())
        kad->Stop();
    theApp.UpdateOnlineSignature();
    RefreshConnectionState();
}

void CovrixDlg::ToggleConnection()
{
    const bool connecting = theApp.serverconnect && theApp.serverconnect->IsConnecting();
    const Kademlia::CKadEngine* kad = KadEngine();
    const bool connected =
        (theApp.serverconnect && theApp.serverconnect->IsConnected()) || (kad && kad->IsConnected());
    // Kad counts as on from the moment it runs, so a press while it is still looking for contacts
    // stops it. With only one network up, the press disconnects that one and does not start the
    // other.
    if (connected || connecting || (kad && kad->IsRunning()))
        DisconnectNetworks();
    else
        ConnectNetworks();
}

// Capacities of 14 and 15 both give 11, so the result never drops as the capacity grows. Very
// small capacities would give zero or less, which is why the caller asks only above 6.
int CovrixDlg::GetRecommendedUploadLimit(int uploadCapacity)
{
    return uploadCapacity > 14 ? uploadCapacity - 4 : uploadCapacity - 3;
}

// Commands 10501 to 10509 stand for one to nine tenths of the capacity, rounded down: 10503 at a
// capacity of 50 gives 50 * 3 / 10 = 15. The recommended limit is 0 for capacities up to 6 and
// starts with 4 at 7. A command that matches no branch leaves the limit alone.
void CovrixDlg::OnUploadLimitCommand(int command)
{
    const int capacity = CPreferenceStore::GetUploadCapacity(true);
    if (command >= UPLOAD_LIMIT_FIRST && command < UPLOAD_LIMIT_FULL)
        CPreferenceStore::SetMaxUpload(uint16_t(capacity * (command - UPLOAD_LIMIT_FIRST + 1) / 10));
    else if (command == UPLOAD_LIMIT_FULL)
        CPreferenceStore::SetMaxUpload(uint16_t(capacity));
    else if (command == UPLOAD_LIMIT_RECOMMENDED)
        CPreferenceStore::SetMaxUpload(capacity > 6 ? uint16_t(GetRecommendedUploadLimit(capacity)) : 0);
}

// Same tenths as for the upload, counted from 10521: 10524 at a capacity of 1000 gives 400.
void CovrixDlg::OnDownloadLimitCommand(int command)
{
    const int64_t capacity = thePrefs.GetInt(EPref::DownloadCapacity);
    if (command >= DOWNLOAD_LIMIT_FIRST && command < DOWNLOAD_LIMIT_FULL)
        CPreferenceStore::SetMaxDownload(uint16_t(capacity * (command - DOWNLOAD_LIMIT_FIRST + 1) / 10));
    else if (command == DOWNLOAD_LIMIT_FULL)
        CPreferenceStore::SetMaxDownload(uint16_t(capacity));
}

void CovrixDlg::OnAllSpeedCommand(int command)
{
    if (command == ALL_SPEED_MINIMUM)
    {
        CPreferenceStore::SetMaxUpload(1);
        CPreferenceStore::SetMaxDownload(1);
    }
    else if (command == ALL_SPEED_MAXIMUM)
    {
        CPreferenceStore::SetMaxUpload(uint16_t(CPreferenceStore::GetUploadCapacity(true)));
        CPreferenceStore::SetMaxDownload(uint16_t(thePrefs.GetInt(EPref::DownloadCapacity)));
    }
}

// Translates the tray menu's own ids into the calls the other commands use, so exit goes through
// the same question and closing routine. An unknown answer does nothing.
void CovrixDlg::OnSystrayMenuResult(int command)
{
    switch (command)
    {
    case SYSTRAY_ALL_MAXIMUM:
        OnAllSpeedCommand(ALL_SPEED_MAXIMUM);
        break;
    case SYSTRAY_ALL_MINIMUM:
        OnAllSpeedCommand(ALL_SPEED_MINIMUM);
        break;
    case SYSTRAY_RESTORE:
        window->RestoreWindow();
        break;
    case SYSTRAY_CONNECT:
        ConnectNetworks();
        break;
    case SYSTRAY_DISCONNECT:
        DisconnectNetworks();
        break;
    case SYSTRAY_EXIT:
        OnClose();
        break;
    case SYSTRAY_OPTIONS:
        ShowPreferencesPage(-1);
        break;
    default:
        break;
    }
}

void CovrixDlg::OnSuspend()
{
    if (!theApp.IsRunning())
        return;
    WriteDebugLog("System is going is suspending operation, disconnecting. wParam=%d lPararm=%ld", 4, 0L);
    // Both flags must be taken before DisconnectNetworks, after which nothing would count as
    // connected. An attempt still in progress is not noted and so is not resumed.
    ed2kConnectedBeforeSuspend = theApp.serverconnect && theApp.serverconnect->IsConnected();
    const Kademlia::CKadEngine* kad = KadEngine();
    kadConnectedBeforeSuspend = kad && kad->IsConnected();
    DisconnectNetworks();
}

void CovrixDlg::OnResume()
{
    if (!theApp.IsRunning() || (!ed2kConnectedBeforeSuspend && !kadConnectedBeforeSuspend))
        return;
    WriteDebugLog("Reconnect after Power state change. wParam=%d lPararm=%ld", 18, 0L);
    RecheckUPnPMappings(true);
    // Queued, so the connect runs from the event loop after this handler has returned. If the
    // re-check leaves a UPnP time-out pending by then, ConnectNetworks puts itself off and keeps
    // the suspend flags.
    QMetaObject::invokeMethod(this, &CovrixDlg::ConnectNetworks, Qt::QueuedConnection);
}

namespace
{
// Ties a child window's template id to the toolbar button and the menu command that open it; the
// lookups below search by one column and return another.
struct SWindowCommands
{
    int button;
    int menuCommand;
    int windowId;
};
// In the toolbar's order of its window buttons.
constexpr SWindowCommands WINDOW_COMMANDS[] = {
    {16130, 10229, 2726}, {16131, 10210, 136}, {16132, 10211, 134}, {16133, 10212, 142},
    {16134, 10213, 140},  {16135, 10214, 165}, {16136, 10215, 2303}, {16137, 10216, 2296},
};
constexpr int COMMAND_CONNECT = 288;
constexpr int COMMAND_DISCONNECT = 304;
constexpr int COMMAND_EXIT = 320;
constexpr int BUTTON_CONNECT = 16129;
constexpr int MENU_CONNECT = 10209;
constexpr int MENU_OPEN_INCOMING = 10218;
constexpr int MENU_EXIT = 10219;
constexpr int MENU_IMPORT_DOWNLOADS = 10227;
constexpr int MENU_HOMEPAGE = 10230;
constexpr int MENU_FAQ = 10231;
constexpr int MENU_VERSION_CHECK = 10232;
constexpr int MENU_SCHEDULER = 10233;
constexpr int BUTTON_PREFERENCES = 16138;
constexpr int MENU_PREFERENCES = 10217;
constexpr int BUTTON_HELP = 16140;
constexpr int MENU_HELP = 10242;
// The same numbers as ALL_SPEED_MINIMUM and ALL_SPEED_MAXIMUM above. OnCommand passes the command
// on unchanged, so the two pairs must stay equal.
constexpr int MENU_ALL_SPEED_FIRST = 10533;
constexpr int MENU_ALL_SPEED_LAST = 10534;
} // namespace

// Zero can mean "no window" because no table entry has that id; IsWindowButtonCommand and
// OnCommand both rely on this.
int CovrixDlg::GetWindowForButton(int command)
{
    for (const SWindowCommands& entry : WINDOW_COMMANDS)
        if (entry.button == command)
            return entry.windowId;
    return 0;
}

int CovrixDlg::GetButtonForWindow(int windowId)
{
    for (const SWindowCommands& entry : WINDOW_COMMANDS)
        if (entry.windowId == windowId)
            return entry.button;
    return -1;
}

int CovrixDlg::GetWindowForMenuCommand(int command)
{
    for (const SWindowCommands& entry : WINDOW_COMMANDS)
        if (entry.menuCommand == command)
            return entry.windowId;
    return 0;
}

// Walks at most once round the toolbar. With the order 16129, 16130, 16131, the current button
// 16130 and step -1, it skips 16129, wraps to the end and returns 16131. A lone window button
// comes back to itself on the last try.
int CovrixDlg::GetNextWindowButton(const std::vector<int>& buttonOrder, int currentCommand, int step)
{
    const auto current = std::find(buttonOrder.begin(), buttonOrder.end(), currentCommand);
    if (current == buttonOrder.end())
        return -1;
    const int count = int(buttonOrder.size());
    int index = int(current - buttonOrder.begin());
    for (int tries = 0; tries < count; ++tries)
    {
        // The remainder of a negative number is negative in C++, so count is added before the
        // second remainder: from index 0 with step -1 and three buttons, -1 becomes 2. An empty
        // order has already returned above, so count is not zero here.
        index = ((index + step) % count + count) % count;
        if (IsWindowButtonCommand(buttonOrder[size_t(index)]))
            return buttonOrder[size_t(index)];
    }
    return -1;
}

bool CovrixDlg::OnCommand(int command)
{
    // Button and menu ids do not overlap and a miss gives 0, so the larger result is the one
    // match, or 0 when neither table column has the command.
    if (const int windowId = std::max(GetWindowForButton(command), GetWindowForMenuCommand(command)))
    {
        window->ActivateChildWindow(windowId);
        return true;
    }
    if (command >= 10501 && command <= 10512)
        OnUploadLimitCommand(command);
    else if (command >= 10521 && command <= 10531)
        OnDownloadLimitCommand(command);
    else if (command >= MENU_ALL_SPEED_FIRST && command <= MENU_ALL_SPEED_LAST)
        OnAllSpeedCommand(command);
    else
    {
        switch (command)
        {
        case BUTTON_CONNECT:
        case MENU_CONNECT:
            ToggleConnection();
            break;
        case COMMAND_CONNECT:
            ConnectNetworks();
            break;
        case COMMAND_DISCONNECT:
            DisconnectNetworks();
            break;
        case COMMAND_EXIT:
        case MENU_EXIT:
            OnClose();
            break;
        case MENU_OPEN_INCOMING:
            ShellExecuteOpen(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
            break;
        case MENU_IMPORT_DOWNLOADS:
            if (theApp.partFileConvert)
                theApp.partFileConvert->ShowGUI();
            break;
        case MENU_HOMEPAGE:
            ShellExecuteOpen(CPreferenceStore::GetHomepageURL(0));
            break;
        case MENU_FAQ:
            ShellExecuteOpen(CPreferenceStore::GetHomepageURL(0) + QStringLiteral("/faq/"));
            break;
        case MENU_VERSION_CHECK:
            // The version goes into the address as a decimal number: 0x310226 is sent as 3211814.
            ShellExecuteOpen(CPreferenceStore::GetVersionCheckBaseURL(0) +
                             QStringLiteral("/en/version_check.php?version=%1&language=%2")
                                 .arg(VERSION_CHECK_VALUE)
                                 .arg(thePrefs.GetInt(EPref::Language)));
            break;
        case MENU_SCHEDULER:
            // The setting is switched before the check, so that the scheduler works with the new
            // value.
            CPreferenceStore::SetValue(EPref::EnableScheduler, thePrefs.GetBool(EPref::EnableScheduler) ? 0 : 1);
            if (theApp.scheduler)
                theApp.scheduler->Check(true);
            break;
        case BUTTON_PREFERENCES:
        case MENU_PREFERENCES:
            ShowPreferencesPage(-1);
            break;
        case BUTTON_HELP:
        case MENU_HELP:
            // The help lives on the home page.
            ShellExecuteOpen(CPreferenceStore::GetHomepageURL(0) + QStringLiteral("/home/perl/help.cgi"));
            break;
        default:
            // Only an unknown command ends here. A known one reports true even when it had nothing
            // to do, such as the import command without an import object.
            return false;
        }
    }
    return true;
}

int CovrixDlg::ShowPreferencesPage(int page)
{
    return window->ShowPreferencesPage(page);
}

void CovrixDlg::OnDeviceChange()
{
    // The handler is not told which volume changed, so the cache is cleared as a whole.
    ClearVolumeInfoCache();
}
