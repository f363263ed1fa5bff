#pragma once

#include "servers/catalog/ServerListView.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class CServer;

// The list of known eD2k servers with its files in the configuration folder: server.met (the binary list),
// staticservers.dat (the user's static servers) and the list fetched from the addresses of addresses.dat. It
// decides which servers may join, keeps three independent rotations (connection attempts, global searches,
// status pings), orders by priority and sums counts for the statistics. The catalog owns every record in it.
class CServerCatalog final
{
public:
    static constexpr const char* SERVER_MET = "server.met";
    static constexpr const char* SERVER_MET_OLD = "server_met.old";
    static constexpr const char* SERVER_MET_DOWNLOAD = "server_met.download";
    static constexpr const char* STATIC_SERVERS = "staticservers.dat";
    static constexpr uint8_t MET_HEADER = 0xE0;
    static constexpr uint8_t MET_HEADER_OLD = 0x0E;
    static constexpr uint32_t SAVE_INTERVAL_MS = 1020000;
    // A server is pinged again this long after its last ping (spread back by up to an hour), and 20 s after an
    // obfuscated ping that got no answer.
    static constexpr uint32_t UDP_PING_INTERVAL_SECONDS = 16200;
    static constexpr uint32_t UDP_PING_SPREAD_SECONDS = 3600;
    static constexpr uint32_t CRYPT_PING_RETRY_SECONDS = 20;
    // The high half of every plain status ping's challenge; the low half is random.
    static constexpr uint16_t PING_CHALLENGE_MARKER = 0x55AA;

    // Bounds of one list download from an address: a list is small, so a larger body or a transfer that does not
    // end is not a list.
    struct SDownloadLimits
    {
        int64_t maxBytes = 16 * 1024 * 1024;
        int timeoutMs = 120000;
    };

    struct SStatistics
    {
        uint32_t servers = 0;
        uint32_t failedServers = 0;
        uint32_t users = 0;
        uint32_t files = 0;
        uint32_t lowIDUsers = 0;
        uint32_t totalUsers = 0;
        uint32_t totalFiles = 0;
        float occupancy = 0;
    };

    // The files live in configFolder.
    explicit CServerCatalog(QString configFolder);
    // Saves server.met (once the start-up load ran), then deletes every record.
    ~CServerCatalog();
    CServerCatalog(const CServerCatalog&) = delete;
    CServerCatalog& operator=(const CServerCatalog&) = delete;

    // The server-list window's rows; null goes back to none.
    void SetView(IServerListView* listView);
    void SetDownloadLimits(const SDownloadLimits& limits) { downloadLimits = limits; }

    // The start-up load; true when some list could be read.
    bool Init();
    // Reads a server.met. Without merge the list is replaced, but only once the file's header proved it to be one.
    // False when the file could not be opened or has a wrong version.
    bool AddServerMetToList(const QString& path, bool merge);
    void AddServersFromTextFile(const QString& path);
    bool SaveServermetToFile();
    bool SaveStaticServers();
    // Downloads a new list from the addresses of addresses.dat to server_met.download.
    void AutoUpdate();
    // Downloads a server.met from an address (a server-list link) and merges it; false, logged, when that failed.
    bool UpdateServerMetFromURL(const QString& address);
    // Every second: saves server.met when it is due and the start-up load ran. Before that the list holds
    // nothing of the file, so a save would replace it by an empty one.
    void Process();

    // Admission of a record. On success the catalog owns it and `server` is empty; otherwise the caller keeps it.
    bool AddServer(std::unique_ptr<CServer>& server, bool addTail);
    // The server-list window's add: at the tail, or with randomPlacement at the head with chance 1/(count + 1).
    bool AddServerToList(std::unique_ptr<CServer>& server, bool randomPlacement);
    // A server a peer or another server told us of: named by its address, preference 2, added at the tail;
    // false when the list refuses it.
    bool AddLearntServer(uint32_t ip, uint16_t port);
    // The window's remove, which ends in RemoveServer.
    void RemoveServerFromList(CServer* server);
    void RemoveServer(CServer* server);
    // Removes every server that failed as often as DeadServerRetry allows.
    void RemoveDeadServers();

    // What came of a server the user named by its address.
    enum class EUserAdd
    {
        Added,
        // Listed already; it took the given name, when one was given.
        AlreadyListed,
        // Not admitted (invalid, LAN or filtered address).
        Refused,
    };
    // A server the user typed or pasted: preference High with ManualHighPrio, named by its address when no name
    // is given, added at the tail and logged; a refused one is logged as a warning. A listed one takes a given name unless it starts with "Server".
    EUserAdd AddServerByUser(uint16_t port, const QString& address, const QString& name);
    // Marks the server static and writes staticservers.dat; logged only once the file holds it.
    bool AddToStaticList(CServer* server);
    // True at once for a server that is not static.
    bool RemoveFromStaticList(CServer* server);
    bool Contains(const CServer* server) const { return IndexOf(server) >= 0; }
    void RemoveAllServers();
    void RemoveDuplicatesByIP(const CServer* server);
    void RemoveDuplicatesByAddress(const CServer* server);

    size_t GetServerCount() const { return list.size(); }
    // Throws std::invalid_argument for an index out of range.
    CServer* GetServerAt(size_t index) const;
    // The index of the record; for one not in the list the last index; -1 for an empty list.
    int GetPositionOfServer(const CServer* server) const;
    // Port 0 matches any port.
    CServer* FindServerByAddress(const QString& address, uint16_t port) const;
    CServer* FindServerByIPPort(uint32_t ip, uint16_t port) const;
    CServer* FindServerByIP(uint32_t ip) const;
    // The server a datagram from this address and UDP port came from.
    CServer* FindServerByIPUDP(uint32_t ip, uint16_t udpPort) const;

    // Connection rotation: null once serverPos reached the end, which ends one pass through the list.
    CServer* GetNextServer(bool onlyObfuscated);
    void SetServerPosition(uint32_t position) { serverPos = position < list.size() ? position : 0; }
    uint32_t GetServerPostion() const { return serverPos; }
    CServer* GetNextSearchServer();
    void SetSearchServerPosition(uint32_t position) { searchServerPos = position < list.size() ? position : 0; }
    CServer* GetNextStatServer();
    CServer* GetSuccessorServer(const CServer* server) const;

    void MoveServersByPriority();
    void GetUserSortedServers();
    void MoveServerToEnd(const CServer* server);
    static bool IsGoodServer(const CServer& server);

    void GetUserFileTotals(uint32_t& users, uint32_t& files) const;
    SStatistics GetStatistics() const;
    uint32_t GetAvgFile() const;
    uint32_t GetDeletedServerCount() const { return delServerCount; }
    uint8_t GetServerMetVersion() const { return serverMetVersion; }
    // Offers the servers' addresses to the upload speed sense as hosts to trace.
    void GiveServersForTraceRoute() const;
    // Re-dates the servers' UDP obfuscation keys once our public address changed.
    void CheckForExpiredUDPKeys();
    // One status ping to the next server due, obfuscated first when possible; a due server that failed as
    // often as DeadServerRetry allows is removed instead. Every 5 s while the server UDP socket exists.
    void ServerStats();

private:
    QString PathOf(const char* name) const;
    int IndexOf(const CServer* server) const;
    // The server at position, which then moves on by one, round the list.
    CServer* NextInRotation(uint32_t& position);
    // Downloads one address into target when what arrives starts like a server list; false otherwise, with the
    // reason in the debug log.
    bool DownloadList(const QString& address, const QString& target, const QString& title);

    uint32_t serverPos = 0;
    uint32_t searchServerPos = 0;
    uint32_t pingServerPos = 0;
    uint8_t serverMetVersion = 0;
    std::vector<std::unique_ptr<CServer>> list;
    uint32_t delServerCount = 0;
    uint32_t lastSaveTick = 0;
    bool initialised = false;

    QString folder;
    IServerListView headlessView;
    IServerListView* view = &headlessView;
    SDownloadLimits downloadLimits;
};
