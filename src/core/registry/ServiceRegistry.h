#pragma once

#include "core/log/Log.h"
#include "core/settings/PreferenceKeys.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class CAbstractFile;
class CClientCreditsList;
class CClientList;
class CClientUDPSocket;
class CDownloadQueue;
class CEd2kSearch;
class CFriendRegistry;
class CIPFilterTable;
class CKnownFilesStore;
class CListenSocket;
class CMVServer;
class CPartFileConvert;
class CPeerCacheLocator;
class CScheduleTable;
class CSearchResults;
class CServerCatalog;
class CServerConnect;
class CSharedFileIndex;
class CUploadQueue;
class CWebServer;
class IMainDialog;
class LastCommonRouteFinder;
class UploadBandwidthThrottler;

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

// What every part of the program reaches of the running program: its long-lived services and the few facts about
// the whole (running, connected, firewalled, our address and id, the log queue of other threads). The application
// object fills it at start-up and empties it at the end; nothing here knows how a service is built.
class CServiceRegistry
{
public:
    static constexpr uint32_t VERSION_MJR = OVRIX_VERSION_MAJOR;
    static constexpr uint32_t VERSION_MIN = OVRIX_VERSION_MINOR;
    static constexpr char VERSION_UPDATE = 'a' + OVRIX_VERSION_UPDATE;
    static constexpr uint32_t VERSION_BUILD_NR = OVRIX_VERSION_BUILD;
    static constexpr uint32_t VERSION_BUILD = 0x20025;
    static constexpr uint32_t CUR_VERSION_SHORT = 0x49;
    static constexpr uint32_t CUR_VERSION_CHECK = 0x49C;

    CServiceRegistry(const CServiceRegistry&) = delete;
    CServiceRegistry& operator=(const CServiceRegistry&) = delete;

    // "0.49c / Tesk+ Public" and "0.49c.37".
    static QString GetVersionText();
    static QString GetVersionLong();

    uint32_t GetAppState() const { return appState.load(); }
    void SetAppState(uint32_t state) { appState.store(state); }
    bool IsRunning() const { return GetAppState() == APP_STATE_RUNNING; }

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

    // Our address as the networks see it (first byte lowest, 0 when unknown) and our client id: the address
    // for a high id, a server-assigned number below 0x1000000 for a low id, 1 when only a firewalled
    // Kademlia connection exists, 0 without any network.
    virtual uint32_t GetPublicIP(bool ignoreKademlia = false) const = 0;
    virtual void SetPublicIP(uint32_t ip) = 0;
    virtual uint32_t GetID() const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsFirewalled() const = 0;
    // Whether a low-id peer registered at the given server can be reached by a callback.
    virtual bool CanDoCallback(uint32_t clientServerIP, uint16_t clientServerPort) const = 0;
    // The file's link with our own address as its source; empty, with a log line, without a high id.
    virtual QString MakeEd2kLinkWithOwnSource(const CAbstractFile& file) const = 0;
    // The transfer figures the signature and the main timer show; 0 until the queues are built.
    virtual uint32_t GetUploadRate() const = 0;
    virtual uint32_t GetDownloadRate() const = 0;
    // The name of the shared, downloading or known file with this hash; a null text when there is none.
    virtual QString GetFileNameByHash(const uint8_t* hash) const = 0;
    // Writes onlinesig.dat in the configuration base folder when "OnlineSignature" is on.
    virtual void UpdateOnlineSignature() = 0;
    // A limit the user has just set (web interface, phone, command line) is what the scheduler restores from now
    // on, not the value of the schedule it replaced.
    virtual void KeepUserSetting(EPref id) = 0;

    // The services, in the order the start-up creates them; empty before it and after the closing routine.
    std::unique_ptr<LastCommonRouteFinder> lastCommonRouteFinder;
    std::unique_ptr<UploadBandwidthThrottler> uploadBandwidthThrottler;
    std::unique_ptr<CClientList> clientlist;
    std::unique_ptr<CFriendRegistry> friendlist;
    std::unique_ptr<CKnownFilesStore> knownfiles;
    std::unique_ptr<CServerCatalog> serverlist;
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
    std::unique_ptr<CUploadQueue> uploadqueue;
    // The user's schedules of limits and category commands; checked by the main timer.
    std::unique_ptr<CScheduleTable> scheduler;
    std::unique_ptr<CIPFilterTable> ipfilter;
    // The web interface; the main dialog's start-up starts it when it is enabled.
    std::unique_ptr<CWebServer> webserver;
    // The mobile remote control; started with the web interface when it is enabled.
    std::unique_ptr<CMVServer> mvserver;
    // Finds the provider's cache and says whether the peers may use it.
    std::unique_ptr<CPeerCacheLocator> peercache;
    // The program's Kademlia node; it exists from the start, its engine runs only while Kademlia is connected.
    std::unique_ptr<Kademlia::CKadNode> kademlia;

    // The main dialog while it runs.
    IMainDialog* ovrixdlg = nullptr;

protected:
    CServiceRegistry() = default;
    // Only the application object, which knows every service's type, lets them go.
    ~CServiceRegistry() = default;

private:
    std::atomic<uint32_t> appState = APP_STATE_RUNNING;
};

// The running program's registry: the application object.
extern CServiceRegistry& theApp;
