#pragma once

#include "core/registry/MainDialog.h"
#include "core/registry/MainWindow.h"
#include "platform/InstanceChannel.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

class CAICHSyncThread;
class ICollectionViewer;
class IKadWindow;
class QEventLoop;
class QHostInfo;

// The main dialog's logic: it runs the heavy start-up in steps from its 300 ms timer and owns the closing
// routine, which saves everything and deletes the application object's services in order. Its window, when
// there is a display, comes on top of this through IMainWindow.
class CovrixDlg final : public QObject, public IMainDialog
{
    Q_OBJECT

public:
    static constexpr int STARTUP_TIMER_MS = 300;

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
    // Starts connecting to the enabled networks (the command "connect").
    void StartConnection();
    // Writes status.log in the configuration base folder: connection state, rates, one line per download.
    void WriteStatusFile() const;

    void OnClose() override;
    // With ConfirmExit on, the window asks string 216; without a window closing is always allowed.
    bool QueryExitAllowed() const;
    void OnConsoleThreadEvent(int event) override;
    void OnSysColorChange() override { window->SetAllIcons(); }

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
    // The UPnP time-out: due on the one clock (0: none pending), looked at by a short timer while pending.
    uint64_t upnpTimeoutDue = 0;
    QTimer upnpClockTimer;
    bool connectDeferredForUPnP = false;
};
