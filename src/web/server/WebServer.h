#pragma once

#include "platform/MainThreadCalls.h"
#include "web/server/TemplateFill.h"
#include "web/server/WebListSettings.h"
#include "web/server/WebTemplates.h"

#include <QString>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CServer;
class CUpDownClient;
class IWebHost;
struct SWebAction;
enum class EWebAction : int;
struct DownloadFiles;
struct STransferCommands;
struct UploadUsers;
struct WebRequest;

// One logged-in browser.
struct Session
{
    int64_t lastAccess = 0; // seconds of the clock
    int32_t id = 0;         // never 0, drawn from the cryptographic generator
    bool admin = false;
    int32_t lastCategory = 0;
    std::shared_ptr<WebListView> guestView; // a guest's view of the lists, made on the main thread at first use
};

// One point of the traffic graphs.
struct UpDown
{
    double dataDown = 0; // KB/s
    double dataUp = 0;
    uint32_t connections = 0;
};

// One failed login.
struct BadLogin
{
    uint32_t ip = 0;   // network byte order
    uint64_t tick = 0; // milliseconds of the clock
};

// The one object behind the web interface: its settings, its page template and the date and tag of its static
// files. The transport's threads read it while the main thread changes it, so what they share is held under a
// lock and handed out as copies.
class CWebServer final
{
public:
    // What the connection threads need of the preferences, taken on the main thread (the preference store is
    // the main thread's alone).
    struct Settings
    {
        bool enabled = false;
        uint16_t port = 4711;
        QString bindAddress;
        std::vector<uint32_t> allowedIps; // network byte order; empty allows every address
        // Host names besides "localhost" that requests may name, lower case: those through which a proxy or the
        // user's own name for the machine reaches the interface. Any other name may be a page's own domain that
        // was made to point at this machine.
        std::vector<QByteArray> allowedHostNames;
        bool useGzip = true;
        int64_t maxFileUploadSizeMB = 5;
        QString webFolder;    // static files
        QString templateFile; // the page template
        // The shipped files stand in for the ones the web folder and the default template path lack.
        bool useShippedFiles = true;
        QString adminPassword; // stored digests
        QString guestPassword;
        bool useLowRightsUser = false;
        int64_t webTimeoutMins = 5;
        bool allowAdminHiLevelFunc = false;
        int32_t categoryFilter = 0;    // the view filter of category 0, for new sessions
        int64_t pageRefreshTime = 120; // seconds

        static Settings FromPreferences();
    };

    CWebServer();
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Brings the interface in line with "Enabled": loads the template and starts the transport, or stops it.
    void StartServer();
    // Starts the transport again after a change of port, bind address or allowed addresses.
    void RestartServer();
    bool IsRunning() const { return running; }

    // Takes the settings (from the preferences unless given): called on the main thread after every change. A
    // change of port, bind address or allowed addresses restarts the transport of a running interface.
    void ApplySettings();
    void ApplySettings(const Settings& given);
    Settings GetSettings() const;

    // Template (main thread).
    void ReloadTemplates();
    static QString LoadTemplateSection(const QString& whole, const QString& name);
    std::shared_ptr<const WebTemplates> GetTemplates() const;
    QString GetLastModified() const;
    QString GetETag() const;

    // Texts made fit for a page.
    static QString LoadWebString(uint32_t id);
    static QString EscapeHtml(const QString& text, bool script = false);
    // Outside text for a page: escaped, and with its brackets written as entities, so that it never reads as a
    // marker wherever it goes.
    static QString EscapePageText(const QString& text);

    // The list display settings and column arrays of the preferences file, written back when the object goes.
    void LoadListSettings(const QString& iniFile);
    WebListSettings listSettings;

    // The view of the lists a session's pages read and change (main thread).
    WebListViewAccess ListViewOf(const QString& sessionIdText);

    // The main window's side of the actions; the headless program's until a window exists.
    void SetHost(IWebHost* webHost) { host = webHost; }

    // Sessions (any thread).
    int UpdateSessionCount();
    bool IsSessionValid(const WebRequest& request, int32_t sessionId);
    bool IsSessionAdmin(const WebRequest& request, const QString& sessionIdText);
    int32_t GetLastCategory(const WebRequest& request, int32_t sessionId);
    void SetLastCategory(const WebRequest& request, int32_t sessionId, int32_t category);
    bool RemoveSession(const WebRequest& request, int32_t sessionId);
    std::vector<Session> GetSessions() const;

    // The traffic graphs' points, oldest first, at most 500.
    void AddStatsPoint(double download, double upload, uint32_t connections);
    std::vector<UpDown> GetStatsPoints() const;

    // Request processing (connection threads).
    void ProcessFileRequest(const WebRequest& request);
    void ProcessURL(const WebRequest& request);
    QString BuildLoginPage(const WebRequest& request) const;
    QString BuildPageHeader(const WebRequest& request, int32_t sessionId);
    // The markers of the category drop-down list ("[CATBOXED2K]" for links, else "[CATBOX]"), the view menu
    // ("[CatBox]", "[Category]") and the move menu of the download named by the hash ("[SetCatBox]", its links
    // carrying catSel after the page's name). The selection is a category index or a filter id (-1 to -15); the
    // request only lends its stop descriptor.
    void AddCategoryBoxMarkers(MarkerValues& markers, const WebRequest& request, int selected, const QString& label,
                               bool jump, bool withFilters, const QString& session, const QString& fileHash,
                               bool forLinks, const QString& catSel) const;
    // The pages of the log panes, the my-info pane and the statistics tree.
    QString BuildLogPage(const WebRequest& request);
    QString BuildServerInfoPage(const WebRequest& request);
    QString BuildDebugLogPage(const WebRequest& request);
    QString BuildMyInfoPage(const WebRequest& request) const;
    QString BuildStatisticsPage(const WebRequest& request);
    // The options page: an administrator's submission changes the settings at once; then their values.
    QString BuildOptionsPage(const WebRequest& request);
    // The Kademlia page: an administrator's command, then the network's state and the bootstrap form.
    QString BuildKadPage(const WebRequest& request);
    // The traffic graphs' points for the template's script, with their scales.
    QString BuildGraphsPage(const WebRequest& request) const;
    // The comments and ratings of the download named by "filehash"; empty when the queue holds no such download.
    QString BuildCommentListPage(const WebRequest& request) const;
    QString BuildPageFooter(const WebRequest& request) const;
    // The transfer page: its commands, the download, upload and waiting lists.
    QString BuildTransferPage(const WebRequest& request);
    // The markers of the three lists: their finished lines, totals, the waiting queue's parts and headers.
    // catSel is what the lines' links carry of the category.
    void AddTransferListMarkers(MarkerValues& markers, const WebRequest& request,
                                const std::vector<DownloadFiles>& downloads, const std::vector<UploadUsers>& uploads,
                                bool admin, const QString& session, const QString& catSel);
    // Several lines about a client, for the upload list (main thread).
    static QString BuildClientInfoText(const CUpDownClient& client);
    // The markup of a download's bar, by its hash text; empty for a text that is no hash (main thread).
    QString BuildProgressBar(const QString& fileHash) const;
    // What a bar shows of a download: not partial (none, or finished) draws it full.
    struct SProgressBarFigures
    {
        bool partial = false;
        bool paused = false;
        QString colours; // one digit per pixel
        double percent = 0;
    };
    static QString RenderProgressBar(const WebTemplates& templates, const SProgressBarFigures& figures);
    // The server list with its commands, and the add-server box, which carries out its own commands first.
    QString BuildServerListPage(const WebRequest& request);
    QString BuildAddServerBox(const WebRequest& request);
    // The shared files with their upload priorities.
    QString BuildSharedFilesPage(const WebRequest& request);
    // Starts searches, queues chosen results for download and lists the results of the open searches.
    QString BuildSearchPage(const WebRequest& request);
    QString AddLinkXmlReply(const WebRequest& request);
    QString WrongPasswordXmlReply(const WebRequest& request) const;

    static QString GetUrlParameter(const QString& url, const QString& name);
    // Every value of a repeated parameter, each followed by '|'; the names compared without case.
    static QString GetUrlParameterList(const QString& url, const QString& name);
    // The 16 bytes of 32 hex digits; empty (matching no file) for anything else.
    static QByteArray ParseFileHash(const QString& text);
    // A session id as its text reads: a signed decimal, 0 for anything else.
    static int32_t ParseSessionId(const QString& text);
    // The session as every page and link writes it: the number it reads as, which needs no escape wherever it goes.
    static QString SessionText(int32_t sessionId) { return QString::number(sessionId); }
    static QString RequestSessionText(const WebRequest& request);

private:
    // The server commands by address (port 0 any port): the action for the catalog's server, nothing when there
    // is none. Main thread.
    void ConnectToServer(const QString& address, uint16_t port);
    void AddToStaticServers(const QString& address, uint16_t port);
    void RemoveFromStaticServers(const QString& address, uint16_t port);
    void RemoveServer(const QString& address, uint16_t port);
    void ActOnServer(EWebAction kind, const QString& address, uint16_t port) const;
    // Why the server of the add-server box cannot join the list, empty when it can: an address the list refuses
    // (loopback, LAN, filtered), a text that is no host name, or a server listed already. Main thread.
    static QString RefusedServerText(const CServer& server);
    // An action of the main window, called on the main thread.
    void Act(const SWebAction& action) const;

    void StopTransport();
    void SwitchOff();
    int32_t AddSession(bool admin);
    // Drops failed logins older than the lock period; the number left for the address.
    int CountBadLogins(uint32_t ip);
    bool HasBadLogin(uint32_t ip) const;
    void AddBadLogin(uint32_t ip);
    void ClearBadLogins(uint32_t ip);
    // The typed password against a stored digest; a match of the older form stores the new form.
    bool CheckPassword(const QString& typed, bool admin);
    bool CallHost(const WebRequest& request, std::function<void(IWebHost&)> call);
    // Runs the call on the main thread and waits for it, bounded by the request's stop descriptor.
    bool RunOnMainThread(const WebRequest& request, std::function<void()> call) const;
    void SendFile(const WebRequest& request, const QString& fileHash);
    // The transfer page's commands and list settings (main thread).
    void RunTransferCommands(const STransferCommands& commands, const WebListViewAccess& view);
    QString BuildLogPaneShared(const WebRequest& request, const QString& section, const QString& marker,
                               QString (*read)(), void (*clear)());

    mutable std::mutex mutex; // guards settings, templates, lastModified and eTag
    Settings settings;
    std::shared_ptr<const WebTemplates> templates = std::make_shared<WebTemplates>();
    QString lastModified;
    QString eTag;
    QString listSettingsFile;
    IWebHost* host = nullptr;
    // The main thread's end of the queued calls: made on it, and calls still queued when it goes are dropped.
    std::unique_ptr<CMainThreadCalls> mainThread = std::make_unique<CMainThreadCalls>();
    mutable std::mutex sessionsMutex;
    std::vector<Session> sessions;
    mutable std::mutex graphMutex;
    std::vector<UpDown> graphPoints;
    mutable std::mutex badLoginsMutex;
    std::vector<BadLogin> badLogins;
    std::atomic<bool> running{false};
    bool transportStarted = false;
};

// The text of a category filter id (-1 to -15), "?" for any other.
QString CategoryFilterName(int id);
// The keyword of a file's type for the pages' "[FileType]" markers.
QString GetFileTypeKeyword(const QString& fileName);
// A time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); empty when it cannot be converted.
QString FormatHttpDate(int64_t time);
