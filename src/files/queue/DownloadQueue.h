#pragma once

#include "core/crypto/CKey.h"
#include "files/queue/DownloadSourceStats.h"
#include "files/queue/SourceHostnameResolveWnd.h"
#include "peers/net/DownloadBucket.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CED2KFileLink;
class CKnownFile;
class CPartFile;
class CSafeMemFile;
class CServer;
class CSearchFile;
class CUpDownClient;
struct PartFileContext;

// Every download in progress. It loads them at start, makes new ones from links and search results, admits
// their sources, drives them on each main tick, guards the free disk space and keeps downloads.txt. Main thread
// only.
class CDownloadQueue final
{
public:
    // Byte counts of the recent ticks, for the average download rate.
    struct TransferredData
    {
        uint32_t dataLen = 0;
        uint32_t timestamp = 0;
    };

    // Commands a category applies to its downloads.
    enum EFileCommand : int
    {
        MP_CANCEL = 10201,
        MP_STOP = 10202,
        MP_PAUSE = 10203,
        MP_RESUME = 10204,
    };

    CDownloadQueue();
    ~CDownloadQueue();
    CDownloadQueue(const CDownloadQueue&) = delete;
    CDownloadQueue& operator=(const CDownloadQueue&) = delete;

    // Loads the downloads of every temporary folder and writes downloads.txt.
    void Init();

    // A new download for the link in the category, or only the link's sources when the file is downloading.
    void AddFromFileLink(const CED2KFileLink& link, uint32_t category);
    // paused: 0 no, 1 yes, 2 as "AddNewFilesPaused" says.
    void AddFromLinkText(const QString& linkText, int paused, uint32_t category);
    void AddFromSearchResult(const CSearchFile& result, int paused, uint32_t category);
    void AddDownload(std::unique_ptr<CPartFile> file, bool paused);
    // The file is shared, known or downloading already.
    bool IsFileAlreadyKnown(const uint8_t* hash, bool log = true) const;

    // The source admission. A new client is deleted when refused; a known one never is.
    bool CheckAndAddSource(CPartFile* file, CUpDownClient* source);
    bool CheckAndAddKnownSource(CPartFile* file, CUpDownClient* source);
    // A source found by a Kademlia source search; the IP is in host order.
    void AddKademliaSource(uint32_t searchID, const uint8_t* kadID, const uint8_t* buddyID, uint8_t type, uint32_t ip,
                           uint16_t tcpPort, uint16_t udpPort, uint32_t buddyIP, uint16_t buddyPort,
                           uint8_t connectOptions);
    // Takes the client out of every download; true when it was a source of one. The availability of parts is
    // counted again where it was a source.
    bool RemoveSource(CUpDownClient* client, bool updateAvailability = true);

    // Hands the download over to the caller; null when the queue does not hold it.
    std::unique_ptr<CPartFile> RemoveFile(CPartFile* file);
    // A download leaves the batch of source requests to the connected server.
    void RemoveLocalServerRequest(CPartFile* file);
    // The download joins the next batch of source requests to the connected server.
    void AddLocalServerRequest(CPartFile* file);

    // Source requests to servers (DownloadQueueServerRequests.cpp): the connected server is asked by TCP in
    // batches every five minutes, the other servers of the catalog by UDP, one datagram a second, in rounds
    // through all servers and downloads that start 25 minutes after the last ended.
    void SendLocalServerSourceRequest();
    // A new server connection: the batch may go at once, and every active download asks again.
    void ResetLocalServerRequests();
    void SendNextUdpSourceRequest();
    // One request to the current UDP server; false without one.
    bool SendGlobalSourcePacket(CSafeMemFile& buffer, bool secondFormat, uint32_t files, uint32_t largeFiles);
    // Whether a request of that many files (large ones among them) may take no further file.
    bool IsUdpPacketFull(uint32_t files, uint32_t largeFiles) const;
    void EndUdpSourceRound();
    const CServer* GetCurrentUdpServer() const { return currentUdpServer; }
    // The catalog is about to delete the record: the UDP source requests no longer point at it.
    void ServerRemoved(const CServer* server);
    uint32_t GetUdpServersAsked() const { return udpServersAsked; }
    uint32_t GetLastUdpRoundEnd() const { return lastUdpRoundEnd; }
    size_t GetLocalServerRequestCount() const { return localServerRequests.size(); }

    // Every main tick.
    void Process();

    void CheckDiskspace(bool outOfSpaceNow = false);
    void CheckDiskspaceTimed();
    // Index of the temporary folder for a new download.
    size_t GetOptimalTempDir(uint32_t category, uint64_t fileSize) const;
    void SortByPriority();
    // A network came or went: the active time of the ready and empty downloads starts or stops counting.
    void SetActiveByConnection(bool connected);
    bool ExportPartFileList();

    CPartFile* FindFileByHash(const uint8_t* hash) const;
    CPartFile* GetFileByIndex(size_t index) const;
    bool ContainsFile(const CKnownFile* file) const;
    CPartFile* GetFileByKadSearchID(uint32_t id) const;
    size_t GetFileCount() const { return filelist.size(); }
    // Every download's sources lose the comments the comment filter now hides.
    void ApplyCommentFilterToAll();
    // Downloads whose status is ready or empty, and paused ones.
    size_t GetReadyCount() const;
    size_t GetPausedCount() const;

    // Categories and grouped commands.
    void SetAutoCategory(CPartFile& file);
    void MoveCategory(uint32_t from, uint32_t to);
    void ResetCategory(uint32_t deleted);
    void SetCategoryPriority(uint32_t category, uint8_t priority);
    void RemoveAutoPriorityInCategory(uint32_t category);
    // category: -1 every download, -2 those without category, 0 those the current filter shows.
    void ApplyFileCommandToCategory(int category, int command);
    void StartNextFile(int category, bool fallBack);
    void StartNextFileByPreference(uint32_t category);
    // The "resume" command: every download held by a full disk or a failed completion goes on (a completion is
    // tried again), and so does the paused one that comes first in the download order.
    void ResumeFromCommand();

    // Lookups and statistics.
    // The program's download rate in bytes per second: the mean of the rates of the last ten seconds.
    uint32_t GetDownloadRate() const { return averageDownload; }
    // The sources of all downloads by state and origin, added up.
    void GetSourceStatistics(DownloadSourceStats& stats) const;
    // What the ready and empty downloads still need of the disk.
    SDiskSpaceInfo GetDiskSpaceInfo() const;
    uint32_t GetTotalSourceCount() const;
    // UDP re-asks sent for downloads, and those left unanswered.
    void AddUDPFileReasks() { ++udpFileReasks; }
    void AddFailedUDPFileReasks() { ++failedUDPFileReasks; }
    uint32_t GetUDPFileReasks() const { return udpFileReasks; }
    uint32_t GetFailedUDPFileReasks() const { return failedUDPFileReasks; }
    CUpDownClient* GetDownloadClientByIpAndUdpPort(uint32_t ip, uint16_t udpPort) const;
    // Hands every ready download to the shared-file index again (after a rescan emptied it).
    void AddPartFilesToShare();
    bool IsKadSearchAllowed() const;
    void SetLastKadSearchTime(uint32_t tick) { lastKadSearch = tick; }

    CSourceHostnameResolveWnd& GetHostnameResolver() { return hostnameResolver; }
    // Queues a host-name source of a link for the given download; nothing when either is missing.
    void ResolveLinkHostname(const SUnresolvedHostname* hostEntry, CPartFile* file);

    // The bucket of the download limit, refilled on every tick; the connections of transferring sources hold it.
    const std::shared_ptr<CDownloadBucket>& GetDownloadBucket() const { return downloadBucket; }

    // What a new download is created with, from the settings as they are now.
    PartFileContext MakePartFileContext() const;

private:
    void LoadFolder(const QString& folder);
    void AddLoadedFile(std::unique_ptr<CPartFile> file);
    // Appends the download to the list and to the look-up by hash.
    CPartFile& Enlist(std::unique_ptr<CPartFile> file);
    bool IsDeadSource(const CPartFile& file, const CUpDownClient& client) const;
    // Whether the obfuscation settings or the source's own demand leave the source out; a source left out for
    // required obfuscation is logged once.
    bool IsRefusedForObfuscation(const CUpDownClient& client);
    CPartFile* FindPausedPreferred(int category, bool anyCategory) const;
    // The catalog's next server after the current UDP one that is neither the connected one nor dead; none ends
    // the round.
    bool TakeNextUdpServer(const CServer* connected);

    std::vector<std::unique_ptr<CPartFile>> filelist;
    // The same downloads by hash: every packet for a file finds its download without a walk of the list.
    std::unordered_map<CCKey, CPartFile*> byHash;
    std::vector<CPartFile*> localServerRequests;
    uint32_t nextLocalRequest = 0;
    CServer* currentUdpServer = nullptr;
    const CPartFile* lastUdpFile = nullptr;
    uint32_t udpFilesRequested = 0; // from the current UDP server in this round
    uint32_t udpServersAsked = 0;
    uint32_t lastUdpRoundEnd = 0;
    // Tick of the last server status ping; 0 before the first.
    uint32_t lastUdpStatTick = 0;
    uint32_t averageDownload = 0;
    uint32_t udpFileReasks = 0;
    uint32_t failedUDPFileReasks = 0;
    uint32_t lastDiskSpaceCheck = 0;
    uint32_t tickCounter = 0;
    uint32_t creationTick = 0;
    uint64_t sampleSum = 0;
    std::vector<TransferredData> rateSamples;
    std::shared_ptr<CDownloadBucket> downloadBucket = std::make_shared<CDownloadBucket>();
    CSourceHostnameResolveWnd hostnameResolver;
    uint32_t lastKadSearch = 0;
    // The client list's periodic check for sources that would serve another download better; none ran yet
    // while empty.
    std::optional<uint32_t> lastA4AFCheck;
    // The sources (client id and port) whose refusal for required obfuscation was logged; forgotten when full.
    static constexpr size_t MAX_LOGGED_REFUSALS = 100000;
    std::unordered_set<uint64_t> obfuscationRefusalsLogged;
};
