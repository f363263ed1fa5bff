#pragma once

#include "core/log/LogSink.h"
#include "core/registry/MainDialog.h"
#include "core/registry/MainWindow.h"
#include "platform/InstanceChannel.h"

#include <QFont>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CAICHSyncThread;
class CMountWatcher;
class CSleepWatcher;
class ICollectionViewer;
class IKadWindow;
class QEventLoop;
class QHostInfo;

// The main dialog's logic: it runs the heavy start-up in steps from its 300 ms timer and owns the closing
// routine, which saves everything and deletes the application object's services in order. Its window, when
// there is a display, comes on top of this through IMainWindow.
class CovrixDlg final : public QObject, public IMainDialog, public ILogSink
{
    Q_OBJECT

public:
    static constexpr int STARTUP_TIMER_MS = 300;
    // The child windows by their template ids.
    static constexpr int TRANSFER_WND = 134;
    static constexpr int SERVER_WND = 136;
    static constexpr int CHAT_WND = 165;

    CovrixDlg();
    ~CovrixDlg() override;

    // Initialises the dialog and runs the event loop until the closing routine ends it.
    int DoModal();
    // The window the dialog drives; null goes back to the headless one. Set before DoModal.
    void SetWindow(IMainWindow* mainWindow);
    IMainWindow& GetWindow() const { return *window; }
    void OnInitDialog();

    // One start-up step a call.
    void StartupTimer();
    void FinishStartup();
    uint8_t GetStartupStep() const { return startupStep; }
    bool IsStartupBegun() const { return startupBegun; }
    bool IsStartupTimerActive() const { return startupTimer.isActive(); }

    // The version this client compares with the version check's answer, which carries 24 bits of it.
    static constexpr uint32_t VERSION_CHECK_VALUE = 0x310226;
    // Looks the VersionCheckHost setting up (nothing while it is empty); unless forced, only when the last check
    // is Check4NewVersionDelay days old.
    void StartVersionCheck(bool force);
    // The first IPv4 address of the answer is the newest version, with the mirror alert level in its last octet.
    void OnVersionLookupDone(const QHostInfo& answer);

    bool OnCopyData(const SCopyData& record) override;
    // The window that shows an opened collection; without one the log shows it.
    void SetCollectionViewer(ICollectionViewer* viewer) { collectionViewer = viewer; }
    // The window that takes node-list links; without one they go unused.
    void SetKadWindow(IKadWindow* kad) { kadWindow = kad; }
    // Decodes one eD2k link and hands it on by its kind; a link that cannot be read is logged.
    void HandleLinkText(const QString& text);
    // ---- Commands and menus

    // The toolbar's window buttons (16130 to 16137) and the template ids of their windows; 0 and -1 for none.
    static int GetWindowForButton(int command);
    static int GetButtonForWindow(int windowId);
    static bool IsWindowButtonCommand(int command) { return GetWindowForButton(command) != 0; }
    // The window button `step` (±1) away from the current one in the toolbar's order, wrapping round and
    // skipping the other buttons; -1 when the current one is not there or no window button is.
    static int GetNextWindowButton(const std::vector<int>& buttonOrder, int currentCommand, int step);
    // The window for a main-menu command (10210 to 10216, 10229); 0 for other commands.
    static int GetWindowForMenuCommand(int command);
    // The commands of buttons, menus and keys that the dialog's logic runs; false for those it does not know.
    bool OnCommand(int command);
    // The one way to the options: the sheet at a page's template id (-1: where it was left); -1 when it was open
    // already and only came to the front.
    int ShowPreferencesPage(int page);

    // Connects the networks the settings enable or that were connected before a suspend; while UPnP is still
    // busy the first request waits for its result.
    void ConnectNetworks();
    void DisconnectNetworks();
    // Disconnects when connected or connecting, else connects (the connect button).
    void ToggleConnection();
    // The speed commands: 10501 to 10512 upload, 10521 to 10531 download, 10533 all to minimum, 10534 all to
    // maximum.
    void OnUploadLimitCommand(int command);
    void OnDownloadLimitCommand(int command);
    void OnAllSpeedCommand(int command);
    // Capacity − 4 above 14 KB/s, else capacity − 3.
    static int GetRecommendedUploadLimit(int uploadCapacity);
    // After a language change: the frame's texts, the status panes and the connect button again.
    void Localize();
    // The answer of the systray menu window: the entry the user picked.
    void OnSystrayMenuResult(int command);
    // Power: suspend disconnects, and resume reconnects what was connected.
    void OnSuspend();
    void OnResume();
    // A volume came or went: what is known of volumes is read again.
    void OnDeviceChange();
    // Writes status.log in the configuration base folder: connection state, rates, one line per download.
    void WriteStatusFile() const;

    void OnClose() override;
    // With ConfirmExit on, the window asks string 216; without a window closing is always allowed.
    bool QueryExitAllowed() const;
    void OnConsoleThreadEvent(int event) override;
    void OnSysColorChange() override { SetAllIcons(); }

    // ---- Status bar, tray icon, title, pop-ups and log output

    // The end of every log line: status bar (flag 0x20), panes, pop-up (unless 0x40) and files. Lines of other
    // threads are queued for the main timer.
    void OutputLogLine(uint32_t flags, const QString& text) override;
    void OutputServerMessage(uint32_t flags, const QString& text) override;
    void RefreshConnectionState() override;
    void UpdateUsersFilesPane() override;
    void ShowPopupNotification(int kind, const QString& text, const QString& link = {}) override;
    // A click on the pop-up: its link opens (web and mail addresses by the desktop, ed2k links here), then the
    // window that belongs to the kind of the pop-up shown last comes forward.
    void OnNotifierClicked(const QString& link);
    // Forced: the tray icon is drawn again and the panes are written even while the window is hidden.
    void RefreshTransferRates(bool force);
    void ShowUSSStatus();
    void LayoutStatusPanes();
    // 0 none, 1 a message, 2 messages pending: pane 4's icon and the tray icon's blinking.
    void SetMessageIndicator(int state);
    int GetMessageState() const { return messageState; }
    // Reloads the window's icons and shows them again.
    void SetAllIcons();
    // The preferences' font choices: the log font for the log and verbose panes, the message font for the
    // server-information pane, the chat sessions and IRC. Stored only when the font can be made (it names a face);
    // false leaves setting and panes as they were.
    bool ChangeLogFont(const QFont& font);
    bool ChangeMessageFont(const QFont& font);
    // From the main timer: every second the speed-sense pane and, while a message waits, the forced rates; the
    // connection state whenever Kad's changed.
    void RefreshPerSecond();
    bool ShowsRatesPerSecond() const { return messageState != 0; }
    void RefreshTransferRatesFromTimer() { RefreshTransferRates(messageState != 0); }

    // "Up: … | Down: …" of the last rates in KB/s.
    QString GetTransferRateText() const;
    // The download rate as a percentage of DownloadCapacity (KB/s), 0 to 100; a capacity of 0 gives 0.
    static int ComputeTrayMeterLevel(uint32_t downloadRate, int64_t downloadCapacityKB);
    // The level's bucket (0 idle, else 1 to 16) plus 100 when not connected, 50 when connected without firewall.
    static int ComputeTrayKey(int level, bool connected, bool firewalled);
    void RedrawTrayMeterIcon(int level);
    // What the status bar shows now (texts and icon names), for the window and the web.
    const QString& GetStatusPaneText(int pane) const { return paneTexts.at(pane); }
    const QString& GetStatusPaneIcon(int pane) const { return paneIcons.at(pane); }
    const QString& GetTrayToolTip() const { return trayToolTip; }
    const QString& GetTitleText() const { return titleText; }
    const QString& GetConnectButtonText() const { return connectButtonText; }

    // The connection icon: the eD2k state times 3 plus the Kad state, each Not (0), Low (1) or High (2).
    int ComputeConnectionIconIndex() const;
    // One rate in KB/s, with that direction's overhead when ShowOverhead is on; -1 takes the current rate. The
    // rate becomes the dialog's last one.
    QString FormatUploadRateText(int64_t rate = -1);
    QString FormatDownloadRateText(int64_t rate = -1);
    uint32_t GetLastUploadRate() const { return lastUploadRate; }
    uint32_t GetLastDownloadRate() const { return lastDownloadRate; }

    // The message of the port-mapping results and the owner's time-outs on the one clock.
    static constexpr uint32_t UM_UPNP_RESULT = 0x0400 + 286;
    static constexpr uint64_t UPNP_MAPPING_TIMEOUT_MS = 40000;
    static constexpr uint64_t UPNP_RECHECK_TIMEOUT_MS = 10000;
    // A new mapping run (reset) or the next implementation's try; a port of 0 is the configured one.
    void RequestUPnPMappings(bool reset, uint16_t tcpPort, uint16_t udpPort);
    bool RecheckUPnPMappings(bool wantResult) override;
    // wParam 0 success, 1 failure, 2 time-out; lParam 1 the result of a re-check.
    void OnUPnPResult(int wParam, int lParam);
    bool IsUPnPTimerPending() const { return upnpTimeoutDue != 0; }

protected:
    bool event(QEvent* event) override;

private:
    void NetworkStartupStep();
    void EndDialog();
    void ProcessCommand(const QString& text);
    void AddServerFromLink(const class CED2KServerLink& link);
    void OfferNodesList(const QString& address);
    void StartUPnPTimer(uint64_t milliseconds);
    void KillUPnPTimer();
    void CheckUPnPTimer();
    void UPnPTimeoutTimerProc();
    void CloseUPnP();

    QTimer startupTimer;
    uint8_t startupStep = 0;
    bool stepRunning = false;
    bool startupBegun = false;
    bool startupFinished = false;
    std::vector<SCopyData> heldCopyData;
    bool closing = false;
    bool exitQuestionOpen = false;
    bool ended = false;
    QEventLoop* modalLoop = nullptr;
    ICollectionViewer* collectionViewer = nullptr;
    IKadWindow* kadWindow = nullptr;
    IMainWindow* window = nullptr;
    std::unique_ptr<CAICHSyncThread> aichSyncThread;
    std::unique_ptr<CSleepWatcher> sleepWatcher;
    std::unique_ptr<CMountWatcher> mountWatcher;
    // The UPnP time-out: due on the one clock (0: none pending), looked at by a short timer while pending.
    uint64_t upnpTimeoutDue = 0;
    QTimer upnpClockTimer;
    bool connectDeferredForUPnP = false;
    // What was connected when the machine went to sleep; cleared by the next connect.
    bool ed2kConnectedBeforeSuspend = false;
    bool kadConnectedBeforeSuspend = false;
    // Bytes per second of the last rate sample.
    uint32_t lastUploadRate = 0;
    uint32_t lastDownloadRate = 0;

    void ApplyLogFont(const QFont& font);
    void ApplyMessageFont(const QFont& font);
    void SetPaneText(int pane, const QString& text);
    void SetPaneIcon(int pane, const QString& iconName);
    int ConnectionSignature() const;

    std::array<QString, 5> paneTexts;
    std::array<QString, 5> paneIcons;
    QString trayToolTip;
    QString titleText;
    QString connectButtonText;
    int messageState = 0;
    int lastPopupKind = 0;
    // The last level and state drawn into the tray icon; -1 draws the next one whatever it is.
    int trayKey = -1;
    bool blinkPhase = false;
    int lastConnectionSignature = -1;
};
