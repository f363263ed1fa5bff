#pragma once

#include "core/log/Log.h"
#include "core/settings/PreferenceKeys.h"
#include "platform/InstanceChannel.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class CAppStatisticsSources;
class CClientCreditsList;
class CAbstractFile;
class CClientList;
class CClientListPeers;
class CClientUDPSocket;
class CDownloadQueue;
class CPartFileConvert;
class CFirewallRules;
class CPeerCacheLocator;
class CUploadQueue;
class CAppDownloadList;
class CIPFilterTable;
class CInstanceLock;
class CKnownFilesStore;
class CListenSocket;
class CMainTimer;
class CServerCatalog;
class CServerConnect;
class CSearchResults;
class CEd2kSearch;
class CFriendRegistry;
class CScheduleTable;
class CPreviewApps;
class CWebServices;
class CSharedFileIndex;
class CSleepInhibitor;
class CovrixDlg;
class UploadBandwidthThrottler;
class LastCommonRouteFinder;
class CAppThrottlerSources;
class CTerminationSignals;
class CWebServer;
class CMVServer;
class CAppServerOutput;
class CAppWebHost;
class IMainTimerSteps;
class IQuestionBox;

namespace Kademlia
{
class CKadNode;
}

enum EAppState : uint32_t
{
    APP_STATE_RUNNING = 0,
    APP_STATE_SHUTTINGDOWN = 1,
    APP_STATE_DONE = 2,
};

// The process's application object: runs the start-up, owns every long-lived service, runs the main dialog
// and offers the small process-wide helpers (the log queue of other threads, the online signature, versions).
class CovrixApp final
{
public:
    static constexpr uint32_t VERSION_MJR = OVRIX_VERSION_MAJOR;
    static constexpr uint32_t VERSION_MIN = OVRIX_VERSION_MINOR;
    static constexpr char VERSION_UPDATE = 'a' + OVRIX_VERSION_UPDATE;
    static constexpr uint32_t VERSION_BUILD_NR = OVRIX_VERSION_BUILD;
    static constexpr uint32_t VERSION_BUILD = 0x20025;
    static constexpr uint32_t CUR_VERSION_SHORT = 0x49;
    static constexpr uint32_t CUR_VERSION_CHECK = 0x49C;

    CovrixApp();
    ~CovrixApp();
    CovrixApp(const CovrixApp&) = delete;
    CovrixApp& operator=(const CovrixApp&) = delete;

    // The whole run: start-up, the main dialog until it closes, and the end. Returns the process exit code.
    int InitInstance();
    void ExitInstance();

    // Before the settings load: reads the switches and the argument of the command line and finds the running copy
    // for this user and port. A later start hands its argument to that copy; the first keeps a link or collection
    // for its main dialog. True when this process must end now.
    bool HandleCommandLineAndInstances();
    // The link or collection of the own command line, once; the main dialog takes it when its start-up has ended.
    std::optional<SCopyData> TakePendingArgument();
    // Started by the autostart entry ("-AutoStart").
    bool IsAutoStarted() const { return autoStarted; }

    // "0.49c / Tesk+ Public" and "0.49c.37".
    static QString GetVersionText();
    static QString GetVersionLong();

    uint32_t GetAppState() const { return appState.load(); }
    void SetAppState(uint32_t state) { appState.store(state); }
    bool IsRunning() const { return GetAppState() == APP_STATE_RUNNING; }
    // Lets the services go in the closing routine's order; the ones already gone are skipped.
    void DeleteServices();

    // Callable from any thread; the main timer writes the lines every tick, in order.
    void QueueLogLineEx(uint32_t flags, const QString& text);
    void QueueLogLine(bool statusBar, const QString& text);
    void QueueDebugLogLine(bool statusBar, const QString& text);
    template <typename... Args> void QueueLogLine(bool statusBar, const char* format, const Args&... args)
    {
        QueueLogLine(statusBar, FormatPrintf(format, args...));
    }
    template <typename... Args> void QueueDebugLogLine(bool statusBar, const char* format, const Args&... args)
    {
        QueueDebugLogLine(statusBar, FormatPrintf(format, args...));
    }
    void HandleLogQueues();
    void HandleDebugLogQueue();
    void ClearLogQueue();

    // Writes onlinesig.dat in the configuration base folder when "OnlineSignature" is on.
    void UpdateOnlineSignature();
    // The transfer figures the signature and the main timer show; 0 until the queues are built.
    uint32_t GetUploadRate() const;
    uint32_t GetDownloadRate() const;
    uint32_t GetWaitingUserCount() const;

    // Our address as the networks see it (first byte lowest, 0 when unknown) and our client id: the address
    // for a high id, a server-assigned number below 0x1000000 for a low id, 1 when only a firewalled
    // Kademlia connection exists, 0 without any network.
    uint32_t GetPublicIP(bool ignoreKademlia = false) const;
    void SetPublicIP(uint32_t ip);
    uint32_t GetID() const;
    bool IsConnected() const;
    bool IsFirewalled() const;
    // Whether a low-id peer registered at the given server can be reached by a callback.
    bool CanDoCallback(uint32_t clientServerIP, uint16_t clientServerPort) const;
    // Nothing is connected and no peer is known: ports may be bound again at once.
    bool IsNetworkIdle() const;
    // The file's link with our own address as its source; empty, with a log line, without a high id.
    QString MakeEd2kLinkWithOwnSource(const CAbstractFile& file) const;

    // The clipboard. Text the program copied itself is never offered back by the watcher.
    bool CopyTextToClipboard(const QString& text);
    QString CopyTextFromClipboard() const;
    bool IsEd2kFileLinkInClipboard() const;
    bool IsEd2kServerLinkInClipboard() const;
    // Every eD2k file link of the text becomes a download in the category; anything else is logged.
    // False when a piece of the text is no file link (each is logged).
    bool AddLinksFromText(const QString& text, uint32_t category);
    void PasteLinksFromClipboard(uint32_t category);
    // Offers new file links found on the clipboard for download, once per clipboard text.
    void SearchClipboard();
    // Where the questions to the user go; the headless default answers no.
    void SetQuestionBox(IQuestionBox* box);

    // While transfers run or a network is connected the machine must not fall asleep; once idle it may again.
    void ResetStandByIdleTimer();

    // A limit the user has just set (web interface, phone, command line) is what the scheduler restores from now
    // on, not the value of the schedule it replaced.
    void KeepUserSetting(EPref id);

    // All settings and side files, with the log's settings taken from them.
    void LoadSettings();

    // The services, created by the start-up in this order and deleted by the main dialog's closing routine.
    void CreateServices();
    // The program's ports in the system firewall, for this session.
    std::unique_ptr<CFirewallRules> firewallRules;
    std::unique_ptr<LastCommonRouteFinder> lastCommonRouteFinder;
    std::unique_ptr<CAppThrottlerSources> throttlerSources;
    std::unique_ptr<UploadBandwidthThrottler> uploadBandwidthThrottler;
    std::unique_ptr<CClientList> clientlist;
    // The client list as the downloads judge senders of corrupt data through it.
    std::unique_ptr<CClientListPeers> clientListPeers;
    std::unique_ptr<CFriendRegistry> friendlist;
    std::unique_ptr<CKnownFilesStore> knownfiles;
    std::unique_ptr<CServerCatalog> serverlist;
    // What the server connection shows; it outlives the connection.
    std::unique_ptr<CAppServerOutput> serverOutput;
    std::unique_ptr<CServerConnect> serverconnect;
    std::unique_ptr<CSearchResults> searchlist;
    // The eD2k side of the searches the windows and the web interface start.
    std::unique_ptr<CEd2kSearch> ed2kSearch;
    std::unique_ptr<CSharedFileIndex> sharedfiles;
    std::unique_ptr<CListenSocket> listensocket;
    std::unique_ptr<CClientUDPSocket> clientudp;
    std::unique_ptr<CClientCreditsList> clientcredits;
    std::unique_ptr<CDownloadQueue> downloadqueue;
    // The import of foreign downloads into the download queue; its window opens it.
    std::unique_ptr<CPartFileConvert> partFileConvert;
    // What a download list window would show, until there is one.
    std::unique_ptr<CAppDownloadList> downloadList;
    std::unique_ptr<CUploadQueue> uploadqueue;
    std::unique_ptr<CMainTimer> mainTimer; // owned by the upload queue once that exists
    // The user's schedules of limits and category commands; checked by the main timer.
    std::unique_ptr<CScheduleTable> scheduler;
    // The preview applications of PreviewApps.dat, which the downloads of their file types start.
    std::unique_ptr<CPreviewApps> previewApps;
    // The web-search links of webservices.dat that the file menus offer.
    std::unique_ptr<CWebServices> webServices;
    std::unique_ptr<CIPFilterTable> ipfilter;
    // The web interface; the main dialog's start-up starts it when it is enabled. Its actions go to the host,
    // which outlives it.
    std::unique_ptr<CAppWebHost> webHost;
    std::unique_ptr<CWebServer> webserver;
    // Finds the provider's eD2k cache; the main dialog's start-up starts it.
    std::unique_ptr<CPeerCacheLocator> peercache;
    // The mobile remote control; started with the web interface when it is enabled.
    std::unique_ptr<CMVServer> mvserver;
    // The program's Kademlia node; it exists from the start, its engine runs only while Kademlia is connected.
    std::unique_ptr<Kademlia::CKadNode> kademlia;

    CovrixDlg* ovrixdlg = nullptr;

private:
    void ArmCrashDumps();
    void CloseSingleInstance();
    void OpenLogFiles();
    void OpenFirewallPorts();

    bool IsServerHighID() const;

    std::atomic<uint32_t> appState = APP_STATE_RUNNING;
    uint32_t publicIP = 0;
    QString lastClipboardText;
    bool searchingClipboard = false;
    IQuestionBox* questionBox = nullptr;
    std::unique_ptr<CSleepInhibitor> sleepInhibitor;
    std::unique_ptr<IMainTimerSteps> timerSteps;
    std::unique_ptr<CAppStatisticsSources> statisticsSources;
    std::unique_ptr<CTerminationSignals> terminationSignals;
    std::unique_ptr<CInstanceLock> instanceLock;
    // Held on the configuration folder: copies whose private folders differ (a session without
    // XDG_RUNTIME_DIR) still never run on one set of state files.
    std::unique_ptr<CInstanceLock> configLock;
    std::unique_ptr<CInstanceChannel> instanceChannel;
    std::optional<SCopyData> pendingArgument;
    bool autoStarted = false;
    int instanceExitCode = 0;
};

extern CovrixApp theApp;
