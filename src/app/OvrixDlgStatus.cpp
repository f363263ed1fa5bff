/*
 * Turns the state of both networks, the transfer rates and the upload speed sense into what the
 * status bar, tray icon, title and connect button show. SNetworkState reads the connection flags
 * once per use, and the Compute methods reduce them to small numbers that pick an icon or tell
 * whether anything changed. RefreshTransferRates stores the current rates before formatting them,
 * as the text methods work from the stored values. RefreshPerSecond compares connection signatures
 * and refreshes the connection display only when they differ.
 */
#include "app/OvrixDlg.h"

#include "app/OvrixApp.h"
#include "core/net/AddressText.h"
#include "core/registry/KadWindow.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "servers/catalog/ServerCatalog.h"
#include "core/stats/Statistics.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/node/KadNode.h"
#include "peers/upload/UploadQueue.h"
#include "servers/connection/ServerConnect.h"

#include <algorithm>
#include <cmath>

namespace
{
// The values serve as digits in base 3 when the icon index is computed, so they must stay 0, 1 and
// 2.
enum EConnectionLevel : int
{
    LEVEL_NOT = 0,
    LEVEL_LOW = 1,
    LEVEL_HIGH = 2,
};

// The connection flags the status shows, read once; a missing service counts as not connected.
struct SNetworkState
{
    bool ed2kConnected = false;
    bool ed2kConnecting = false;
    uint32_t clientID = 0;
    bool kadRunning = false;
    bool kadConnected = false;
    bool kadFirewalled = false;

    // Returns a snapshot, so one caller sees consistent flags even if the services change later.
    // The client ID is of use only while ed2kConnected is true.
    static SNetworkState Read()
    {
        SNetworkState state;
        if (theApp.serverconnect)
        {
            state.ed2kConnected = theApp.serverconnect->IsConnected();
            state.ed2kConnecting = theApp.serverconnect->IsConnecting();
            state.clientID = theApp.serverconnect->GetClientID();
        }
        if (theApp.kademlia)
        {
            const Kademlia::CKadEngine& engine = theApp.kademlia->GetEngine();
            state.kadRunning = engine.IsRunning();
            state.kadConnected = engine.IsConnected();
            state.kadFirewalled = engine.IsFirewalled();
        }
        return state;
    }

    // As the application object answers them.
    bool IsConnected() const { return ed2kConnected || kadConnected; }
    // One reachable network is enough: a low ID on eD2K with an open Kad connection gives false.
    // With neither network connected the answer is true, so callers test IsConnected first.
    bool IsFirewalled() const
    {
        return !(ed2kConnected && !IsLowID(clientID)) && !(kadConnected && !kadFirewalled);
    }
};

// With overhead shown, a rate of 2048 and an overhead of 512 give "2.0 (0.5)"; otherwise just
// "2.0".
QString FormatRate(uint32_t rate, uint32_t overhead)
{
    if (thePrefs.GetBool(EPref::ShowOverhead))
        return QString::asprintf("%.1f (%.1f)", rate / 1024.0, overhead / 1024.0);
    return QString::asprintf("%.1f", rate / 1024.0);
}
} // namespace

// The eD2K level counts threes and the Kad level ones. A high ID with a firewalled Kad gives 2 * 3
// + 1 = 7, which is "ConnectedHighLow".
int CovrixDlg::ComputeConnectionIconIndex() const
{
    const SNetworkState state = SNetworkState::Read();
    int ed2k = LEVEL_NOT;
    if (state.ed2kConnected)
        ed2k = !IsLowID(state.clientID) ? LEVEL_HIGH : LEVEL_LOW;
    int kad = LEVEL_NOT;
    if (state.kadConnected)
        kad = state.kadFirewalled ? LEVEL_LOW : LEVEL_HIGH;
    return ed2k * 3 + kad;
}

// A negative rate asks the application for the current one. Either way the value is stored, so a
// later GetTransferRateText uses it too.
QString CovrixDlg::FormatUploadRateText(int64_t rate)
{
    lastUploadRate = rate < 0 ? theApp.GetUploadRate() : static_cast<uint32_t>(rate);
    return FormatRate(lastUploadRate, theStats.GetUpOverheadRate());
}

QString CovrixDlg::FormatDownloadRateText(int64_t rate)
{
    lastDownloadRate = rate < 0 ? theApp.GetDownloadRate() : static_cast<uint32_t>(rate);
    return FormatRate(lastDownloadRate, theStats.GetDownOverheadRate());
}

namespace
{
constexpr uint32_t STRING_FILES = 204;
constexpr uint32_t STRING_NOT_CONNECTED = 210;
constexpr uint32_t STRING_DISCONNECTED = 211;
constexpr uint32_t STRING_RATES_WITH_OVERHEAD = 213;
constexpr uint32_t STRING_CONNECTED = 214;
constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_DISCONNECT = 144;
constexpr uint32_t STRING_CANCEL = 194;
constexpr uint32_t STRING_CONNECT = 208;
constexpr uint32_t STRING_USERS = 487;
constexpr uint32_t STRING_RATES = 753;

constexpr int PANE_LOG = 0;
constexpr int PANE_USERS_FILES = 1;
constexpr int PANE_RATES = 2;
constexpr int PANE_CONNECTION = 3;
constexpr int PANE_USS = 4;
constexpr int MAX_TITLE_CHARS = 127;
constexpr int MAX_TRAY_TIP_CHARS = 63;
constexpr int TRAY_METER_COLOUR_INDEX = 11;

// The order must match ComputeConnectionIconIndex: three entries for each eD2K level, and within
// them the Kad level rising. Index 5 is 1 * 3 + 2, low eD2K and high Kad.
const std::array<const char*, 9> CONNECTION_ICONS = {
    "ConnectedNotNot",  "ConnectedNotLow",  "ConnectedNotHigh",  "ConnectedLowNot",  "ConnectedLowLow",
    "ConnectedLowHigh", "ConnectedHighNot", "ConnectedHighLow", "ConnectedHighHigh"};
// Indexed by messageState, which SetMessageIndicator keeps between 0 and 2.
const std::array<const char*, 3> MESSAGE_ICONS = {"", "Message", "MessagePending"};

// Only whether a rate is above zero matters: upload 0 and download 500 give "UP0DOWN1".
QString TransferIcon(uint32_t upRate, uint32_t downRate)
{
    return QStringLiteral("UP%1DOWN%2").arg(upRate > 0 ? 1 : 0).arg(downRate > 0 ? 1 : 0);
}

// Connected is tested first, so it wins when both flags are set.
QString ConnectionWord(bool connected, bool connecting)
{
    return LoadResourceString(connected ? STRING_CONNECTED : connecting ? STRING_CONNECTING : STRING_NOT_CONNECTED);
}
} // namespace

void CovrixDlg::SetPaneText(int pane, const QString& text)
{
    paneTexts.at(pane) = text;
    window->SetStatusPaneText(pane, text);
}

// The name is kept as well as shown, because SetAllIcons sends the kept names to the window again.
void CovrixDlg::SetPaneIcon(int pane, const QString& iconName)
{
    paneIcons.at(pane) = iconName;
    window->SetStatusPaneIcon(pane, iconName);
}

void CovrixDlg::LayoutStatusPanes()
{
    // The speed sense pane needs less room in millisecond mode, where ShowUSSStatus leaves out the
    // percentage.
    int speedSenseWidth = 0;
    if (CPreferenceStore::IsUSSActive())
        speedSenseWidth = thePrefs.GetBool(EPref::USSUseMillisecondPingTolerance) ? 45 : 90;
    // The other edges are measured back from this point. With a bar 1000 wide and 90 reserved it
    // is 910, and the first four edges are 235, 470, 660 and 885.
    const int right = window->GetStatusBarWidth() - speedSenseWidth;
    window->SetStatusPaneEdges({right - 675, right - 440, right - 250, right - 25, -1});
}

void CovrixDlg::RefreshConnectionState()
{
    const SNetworkState state = SNetworkState::Read();
    // Stored at the start, so that the next RefreshPerSecond does not repeat a refresh for the
    // same state.
    lastConnectionSignature = ConnectionSignature();
    // Downloads count as active as soon as either network is connected.
    if (theApp.downloadqueue)
        theApp.downloadqueue->SetActiveByConnection(state.IsConnected());
    window->ShowServerWindowConnectionState();

    int icon = ComputeConnectionIconIndex();
    // The highest index is 2 * 3 + 2 = 8, the last of the nine names. The check guards the lookup
    // should the two ever drift apart.
    if (icon >= int(CONNECTION_ICONS.size()))
        icon = 0;
    SetPaneIcon(PANE_CONNECTION, QString::fromLatin1(CONNECTION_ICONS[size_t(icon)]));

    // Kad has no flag of its own for connecting: running without being connected is shown as that.
    SetPaneText(PANE_CONNECTION, QStringLiteral("eD2K:") + ConnectionWord(state.ed2kConnected, state.ed2kConnecting) +
                                     QStringLiteral("|Kad:") + ConnectionWord(state.kadConnected, state.kadRunning));

    // One connected network is enough for "disconnect", even while the other is still connecting.
    // "Cancel" appears only when none is connected but one is trying.
    if (state.IsConnected())
    {
        connectButtonText = LoadResourceString(STRING_DISCONNECT);
        window->SetConnectButton(1, connectButtonText);
    }
    else if (state.ed2kConnecting || state.kadRunning)
    {
        connectButtonText = LoadResourceString(STRING_CANCEL);
        window->SetConnectButton(2, connectButtonText);
    }
    else
    {
        connectButtonText = LoadResourceString(STRING_CONNECT);
        window->SetConnectButton(0, connectButtonText);
    }
    if (kadWindow)
        kadWindow->UpdateBootstrapControls();
    UpdateUsersFilesPane();
}

// Packs what the display depends on into one number. The lowest three bits hold flags and the icon
// index sits above them, so index 7 with Kad running and connected gives 7 * 8 + 2 + 1 = 59. The
// flags are needed because the icon index does not tell connecting from idle.
int CovrixDlg::ConnectionSignature() const
{
    const SNetworkState state = SNetworkState::Read();
    return ComputeConnectionIconIndex() * 8 + (state.ed2kConnecting ? 4 : 0) + (state.kadRunning ? 2 : 0) +
           (state.kadConnected ? 1 : 0);
}

void CovrixDlg::UpdateUsersFilesPane()
{
    // Both totals stay zero if there is no server list.
    uint32_t ed2kUsers = 0;
    uint32_t ed2kFiles = 0;
    if (theApp.serverlist)
        theApp.serverlist->GetUserFileTotals(ed2kUsers, ed2kFiles);
    const SNetworkState state = SNetworkState::Read();
    const bool ed2k = state.ed2kConnected;
    const bool kadOn = state.kadRunning && state.kadConnected;
    // kadOn can be true only if Read found the Kad service, so the pointer needs no test of its
    // own here.
    const uint32_t kadUsers = kadOn ? theApp.kademlia->GetEngine().GetKadUsers(false) : 0;
    const uint32_t kadFiles = kadOn ? theApp.kademlia->GetEngine().GetKadFiles() : 0;
    const QString users = LoadResourceString(STRING_USERS);
    const QString files = LoadResourceString(STRING_FILES);
    const auto count = [](uint32_t value) { return FormatCountWithUnit32(value, 2); };
    QString text;
    // With both networks up, the Kad figures stand in parentheses behind the server figures.
    // Passing all texts to one arg call fills the places in a single pass, so a percent sign in a
    // translated word is not taken for a place.
    if (ed2k && kadOn)
        text = QStringLiteral("%1:%2(%3)|%4:%5(%6)")
                   .arg(users, count(ed2kUsers), count(kadUsers), files, count(ed2kFiles),
                        count(kadFiles));
    else if (ed2k)
        text = QStringLiteral("%1:%2|%3:%4").arg(users, count(ed2kUsers), files, count(ed2kFiles));
    else if (kadOn)
        text = QStringLiteral("%1:%2|%3:%4").arg(users, count(kadUsers), files, count(kadFiles));
    else
        text = QStringLiteral("%1:0|%2:0").arg(users, files);
    SetPaneText(PANE_USERS_FILES, text);
    SetPaneIcon(PANE_USERS_FILES, QStringLiteral("StatsClients"));
}

// Formats the stored rates, so they must be brought up to date before the call; the overhead is
// read fresh. The result is cut to the length allowed for a title.
QString CovrixDlg::GetTransferRateText() const
{
    QString text;
    if (thePrefs.GetBool(EPref::ShowOverhead))
        text = FormatPrintf(LoadResourceString(STRING_RATES_WITH_OVERHEAD), lastUploadRate / 1024.0,
                            theStats.GetUpOverheadRate() / 1024.0, lastDownloadRate / 1024.0,
                            theStats.GetDownOverheadRate() / 1024.0);
    else
        text = FormatPrintf(LoadResourceString(STRING_RATES), lastUploadRate / 1024.0, lastDownloadRate / 1024.0);
    return text.left(MAX_TITLE_CHARS);
}

int CovrixDlg::ComputeTrayMeterLevel(uint32_t downloadRate, int64_t downloadCapacityKB)
{
    // Avoids dividing by zero when no capacity is set.
    if (downloadCapacityKB <= 0)
        return 0;
    // Dividing by 10.24 turns bytes into percent of a kilobyte. A rate of 52000 against a capacity
    // of 100 gives 50.78, rounded up to 51. Rounding up lets even a tiny rate show as 1, and rates
    // above the capacity stop at 100.
    const double level = std::ceil(downloadRate / 10.24 / double(downloadCapacityKB));
    return int(std::min(level, 100.0));
}

int CovrixDlg::ComputeTrayKey(int level, bool connected, bool firewalled)
{
    // Every level bucket, 0 and 100 included, has its own key, so that any change of bucket is drawn.
    const int bucket = level <= 0 ? 0 : 1 + level * 15 / 100;
    // Levels up to 100 give buckets 0 to 16, so the offsets 0, 50 and 100 never overlap. Level 50
    // falls into bucket 8: key 8 when firewalled, 58 when reachable and 108 when not connected.
    return bucket + (!connected ? 100 : !firewalled ? 50 : 0);
}

void CovrixDlg::RefreshTransferRates(bool force)
{
    // ComputeTrayKey yields no negative key for the levels passed here, so -1 makes sure that the
    // icon is drawn again.
    if (force)
        trayKey = -1;
    // Both rates must be stored before GetTransferRateText, which formats the stored values.
    lastDownloadRate = theApp.GetDownloadRate();
    lastUploadRate = theApp.GetUploadRate();
    const QString rates = GetTransferRateText();
    if (window->IsTrayIconShown() || force)
    {
        RedrawTrayMeterIcon(ComputeTrayMeterLevel(lastDownloadRate, thePrefs.GetInt(EPref::DownloadCapacity)));
        // The rates come last, so they are what gets cut when the tip grows too long.
        trayToolTip = FormatPrintf("Ovrix v%s (%s)\r\n%s", CovrixApp::GetVersionText(),
                                   LoadResourceString(SNetworkState::Read().IsConnected() ? STRING_CONNECTED
                                                                                          : STRING_DISCONNECTED),
                                   rates)
                          .left(MAX_TRAY_TIP_CHARS);
        window->SetTrayToolTip(trayToolTip);
    }
    const bool visible = window->IsWindowVisible();
    // A hidden window is spared the pane updates unless the caller forces them.
    if (visible || force)
    {
        SetPaneText(PANE_RATES, rates);
        SetPaneIcon(PANE_RATES, TransferIcon(lastUploadRate, lastDownloadRate));
    }
    // Even a forced refresh leaves the title of a hidden window alone.
    if (visible && thePrefs.GetBool(EPref::ShowRatesOnTitle))
    {
        titleText = QString::asprintf("(U:%.1f D:%.1f) Ovrix v", lastUploadRate / 1024.0, lastDownloadRate / 1024.0)
                        .append(CovrixApp::GetVersionText())
                        .left(MAX_TITLE_CHARS);
        window->SetTitleText(titleText);
    }
}

void CovrixDlg::RedrawTrayMeterIcon(int level)
{
    const SNetworkState state = SNetworkState::Read();
    const bool connected = state.IsConnected();
    const bool firewalled = state.IsFirewalled();
    const int key = ComputeTrayKey(level, connected, firewalled);
    // The same key means the same bucket and connection state, so the icon is not drawn again.
    if (key == trayKey)
        return;
    trayKey = key;
    QString base;
    // While a message waits, the phase flips from one drawing to the next. Once none waits, the
    // next drawing clears it and the connection icon returns.
    if (messageState != 0 && thePrefs.GetBool(EPref::IconflashOnNewMessage))
        blinkPhase = !blinkPhase;
    else
        blinkPhase = false;
    if (blinkPhase)
        base = QStringLiteral("Message");
    else if (connected)
        base = firewalled ? QStringLiteral("TrayLowID") : QStringLiteral("TrayConnected");
    else
        base = QStringLiteral("TrayNotConnected");
    window->SetTrayMeterIcon(base, level, CPreferenceStore::GetStatsColor(TRAY_METER_COLOUR_INDEX));
}

void CovrixDlg::ShowUSSStatus()
{
    if (!window->IsWindowVisible())
        return;
    // The pane is emptied, so that no old figures remain after the speed sense has been turned
    // off.
    if (!CPreferenceStore::IsUSSActive() || !theApp.lastCommonRouteFinder)
    {
        SetPaneText(PANE_USS, {});
        return;
    }
    const SSpeedSenseStatus status = theApp.lastCommonRouteFinder->GetStatus();
    QString text = status.stateText;
    // A state text, if there is one, takes the place of the figures.
    if (text.isEmpty())
    {
        const double limit = status.uploadLimit / 1024.0;
        // A lowest ping of zero would be a divisor of zero below, so the percentage is left out,
        // as it is in millisecond mode.
        if (status.lowestPing == 0 || thePrefs.GetBool(EPref::USSUseMillisecondPingTolerance))
            text = QString::asprintf("%.1f | %ims", limit, int(status.pingAverage));
        else
            text = QString::asprintf("%.1f | %ims | %i%%", limit, int(status.pingAverage),
                                     int(status.pingAverage * 100 / status.lowestPing));
    }
    SetPaneText(PANE_USS, text);
}

void CovrixDlg::SetMessageIndicator(int state)
{
    // Clamping keeps the value usable as an index into MESSAGE_ICONS. The icon shares its pane
    // with the speed sense text, and each is set without touching the other.
    messageState = std::clamp(state, 0, 2);
    SetPaneIcon(PANE_USS, QString::fromLatin1(MESSAGE_ICONS[size_t(messageState)]));
}

void CovrixDlg::SetAllIcons()
{
    window->SetAllIcons();
    // The pane icons are sent again from the kept names, so nothing has to be computed anew.
    for (int pane = 0; pane < int(paneIcons.size()); ++pane)
        window->SetStatusPaneIcon(pane, paneIcons[size_t(pane)]);
    RefreshTransferRates(true);
}

// The window's own texts come first, then the texts composed here, which contain translated words
// and have to be built again.
void CovrixDlg::Localize()
{
    window->Localize();
    RefreshConnectionState();
    RefreshTransferRates(true);
    ShowUSSStatus();
}

void CovrixDlg::RefreshPerSecond()
{
    ShowUSSStatus();
    // Kad tells nobody when it connects or loses its contacts: the state is compared here.
    if (ConnectionSignature() != lastConnectionSignature)
        RefreshConnectionState();
}
