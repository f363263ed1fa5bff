#pragma once

#include "servers/search/SearchFile.h"
#include "servers/search/SearchWindow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <array>
#include <memory>
#include <vector>

class CFileDataIO;
class CTag;
class CUpDownClient;
namespace Kademlia
{
class CEntry;
}

// The results of one search, in list order; the list owns them. Each file's top-level result and the answers
// listed under it are found by the file's hash.
struct SearchListsStruct
{
    struct FileEntry
    {
        CSearchFile* parent = nullptr;
        std::vector<CSearchFile*> children;
        // Answers merged into the file, its first included.
        uint32_t answers = 1;
    };

    uint32_t searchID = 0;
    // Answers of another type are dropped; empty takes every type.
    QByteArray fileType;
    std::list<std::unique_ptr<CSearchFile>> results;
    std::unordered_map<FileHash, FileEntry, FileHashHasher> files;
    uint32_t answers = 0;
};

// Answers of one server to global UDP searches, and how many of them were rated spam.
struct UDPServerRecord
{
    uint32_t results = 0;
    uint32_t spamResults = 0;
};

// One top-level result as the web interface lists it.
struct SearchFileStruct
{
    QString fileName;
    QString fileType;
    QString fileHash;
    QString sortKey;
    uint64_t size = 0;
    uint32_t sourceCount = 0;
    uint32_t completeSourceCount = 0;
};

// The one store of all search results of the running client: a result list per search, every kind of answer
// turned into results, answers for the same file merged, what each search found counted, the bookkeeping of a
// global UDP search, and the open searches kept across restarts in StoredSearches.met. Runs on the main thread.
class CSearchResults final
{
public:
    static constexpr uint8_t STORED_SEARCHES_HEADER = 0x0F;
    static constexpr uint8_t STORED_SEARCHES_VERSION = 1;
    static constexpr const char* STORED_SEARCHES_FILE = "StoredSearches.met";
    // A spam-rated result counts at most this much towards a search's stop limit.
    static constexpr uint32_t SPAM_RESULT_COUNT_LIMIT = 5;
    // A search whose result count or number of answers passes this ends and takes no further answers.
    static constexpr uint32_t MAX_RESULT_COUNT = 65535;
    // Answers for one file beyond this are dropped: no real file is named by so many.
    static constexpr uint32_t MAX_ANSWERS_PER_FILE = 1000;

    // Decides whether a Kademlia answer satisfies the search that asked for it: name, size and the extra tags.
    using KadResultFilter = std::function<bool(const QString& name, uint64_t size, const std::vector<CTag>& tags)>;

    explicit CSearchResults(QString configFolder);
    ~CSearchResults();
    CSearchResults(const CSearchResults&) = delete;
    CSearchResults& operator=(const CSearchResults&) = delete;

    // The search window's tabs; null goes back to keeping the open searches here.
    void SetSearchWindow(ISearchWindow* searchWindow);
    ISearchWindow& GetSearchWindow() const { return *window; }
    // The list that shows the results; null shows them nowhere.
    void SetResultList(ISearchListView* list) { outputList = list; }
    // The results of one answer come between these two calls: the list takes them in together.
    void BeginResults();
    void EndResults();

    // A mobile search runs beside the others: it leaves the current search alone, and the connected server's next
    // answer is its own.
    void NewSearch(ISearchListView* list, const QByteArray& fileType, uint32_t searchID, int searchType,
                   const QString& expression, bool mobile);
    bool IsMobileSearchPending() const { return mobileSearchActive; }
    // Filters, merges and keeps a result; a result that is not kept is deleted.
    bool AddToList(std::unique_ptr<CSearchFile> file, bool clientResponse, uint32_t fromUDPServer);

    // A server's search answer over TCP. A short record throws CFileException; the results before it stay.
    uint32_t ProcessSearchAnswer(const uint8_t* data, uint32_t size, uint32_t serverIP, uint16_t serverPort,
                                 bool* moreResultsAvailable);
    // One result of a server's UDP answer.
    uint32_t ProcessUDPSearchAnswer(CFileDataIO& packet, uint32_t serverIP, uint16_t serverPort);
    // A peer's list of its shared files (of one folder when directory is given).
    uint32_t ProcessSharedFilesAnswer(const uint8_t* data, uint32_t size, const CUpDownClient& client,
                                      const QString* directory);
    // One Kademlia keyword answer; with a filter, an answer it refuses is dropped.
    void KadSearchKeywordResult(uint32_t searchID, const uint8_t* fileHash, const QString& name, uint64_t size,
                                const QString& type, uint32_t kadPublishInfo, const std::vector<CTag>& extraTags,
                                const KadResultFilter& filter = {});

    void AddResultCount(uint32_t searchID, const uint8_t* fileHash, uint32_t count, bool spam);
    void SentUDPRequestNotification(uint32_t searchID, uint32_t serverIP);
    uint32_t GetFoundFileCount(uint32_t searchID) const;
    uint32_t GetResultCount(uint32_t searchID) const;
    // The search has reached its limit: further answers are dropped.
    bool IsSearchFull(uint32_t searchID) const;
    uint32_t GetReceivedUDPAnswers(uint32_t searchID) const;
    uint32_t GetRequestedUDPAnswers(uint32_t searchID) const;
    std::list<std::unique_ptr<CSearchFile>>& GetResultListForSearch(uint32_t searchID);
    const std::map<uint32_t, UDPServerRecord>& GetUDPServerRecords() const { return udpServerRecords; }

    // The result with most sources of the mobile remote control's search, which the caller then owns.
    std::unique_ptr<CSearchFile> DetachBestResult();
    CSearchFile* GetSearchFileByHash(const uint8_t* fileHash) const;
    // Where a result's new preview frames are shown: the windows open one for each answer; headless, nowhere.
    using PreviewViewer = std::function<void(CSearchFile& result)>;
    static void SetPreviewViewer(PreviewViewer viewer) { previewViewer() = std::move(viewer); }
    static void ShowPreviews(CSearchFile& result)
    {
        if (previewViewer())
            previewViewer()(result);
    }
    void SetNotesSearchRunning(const uint8_t* fileHash, bool running);
    bool AddNotes(const Kademlia::CEntry& note, const uint8_t* fileHash);
    void DownloadByHash(const uint8_t* fileHash, uint32_t category);
    void RemoveResult(CSearchFile* result);
    void RemoveResults(uint32_t searchID);
    void RemoveAllSearches();
    void ShowResults(uint32_t searchID);
    void GetWebList(std::vector<SearchFileStruct>& rows, int sortColumn) const;

    // The spam filter: every result gets a rating from what the user marked as spam before (names, similar names,
    // hashes, sizes, servers and sources) and from the servers' share of spam answers; 60 or more is spam. The
    // learning is kept in SearchSpam.met, loaded by the first rating or marking.
    static constexpr const char* SPAM_FILTER_FILE = "SearchSpam.met";
    static constexpr uint8_t SPAM_FILTER_HEADER = 0x0F;
    // Rates a result with its parent and siblings, or with markAsNotSpam learns its hash as good and clears them.
    void DoSpamRating(CSearchFile& file, bool clientFile, bool markAsNotSpam, bool updateRow, uint32_t fromUDPServer);
    // The points of a result's name; with markAsNotSpam the learned names that match it are forgotten.
    uint32_t GetSpamFilenameRatings(const CSearchFile& file, bool markAsNotSpam);
    void MarkFileAsSpam(CSearchFile& file);
    // The result list's spam command over the selected results of one search: while one of them is not spam,
    // those that are not are learned as spam; otherwise all are learned as no spam. The search is rated again.
    void ToggleSpam(const std::vector<CSearchFile*>& selected);
    // Rates the top-level results of a search again, those already spam only unless expectHigher, the clean
    // ones only unless expectLower.
    void RecalculateSpamRatings(uint32_t searchID, bool expectHigher, bool expectLower, bool updateRows);
    void LoadSpamFilter();
    // At the end, and only when the learning was read whole (or was not there): a file that could not be read
    // is kept as it is rather than replaced by the little learnt since.
    void SaveSpamFilter();
    bool IsSpamFilterLoaded() const { return spamFilterLoaded; }

    // Writes the open searches; nothing before the stored ones were loaded, so that closing during the start-up
    // does not write an empty list over them.
    void StoreSearches();
    void LoadSearches();

    const QStringList& GetSearchWords() const { return searchWords; }

private:
    static PreviewViewer& previewViewer()
    {
        static PreviewViewer viewer;
        return viewer;
    }
    SearchListsStruct* FindList(uint32_t searchID);
    const SearchListsStruct* FindList(uint32_t searchID) const;
    QString NameWithoutKeywords(const CSearchFile& file, bool useSearchWords) const;
    SearchListsStruct& FindOrAddList(uint32_t searchID);
    // The search's list takes answers of the type, its counts start at 0.
    void OpenList(uint32_t searchID, const QByteArray& fileType);
    uint32_t PeerSearchID(const CUpDownClient& client);
    bool IsFull(const SearchListsStruct& search) const;
    // The answers listed under a top-level result; empty for one without them.
    const std::vector<CSearchFile*>& ChildrenOf(const CSearchFile& parent) const;
    static void RecomputeParent(const std::vector<CSearchFile*>& children, CSearchFile& parent);

    std::list<SearchListsStruct> searchLists;
    std::map<uint32_t, uint32_t> foundFiles;
    std::map<uint32_t, uint32_t> resultCount;
    std::map<uint32_t, uint32_t> receivedUDPAnswers;
    std::map<uint32_t, uint32_t> requestedUDPAnswers;
    ISearchListView* outputList = nullptr;
    // The lists that were told of the answers under way, innermost last.
    std::vector<ISearchListView*> batchLists;
    uint32_t currentSearchID = NO_SEARCH_ID;
    bool mobileSearchActive = false;
    QStringList searchWords;
    std::vector<uint32_t> requestedServers;
    std::vector<uint32_t> answeredServers;
    std::map<uint32_t, UDPServerRecord> udpServerRecords;

    QStringList spamFileNames;
    QStringList spamSimilarNames;
    std::set<uint32_t> spamServerIPs;
    std::set<uint32_t> spamSourceIPs;
    // true: known spam, false: known good.
    std::map<std::array<uint8_t, 16>, bool> knownHashes;
    std::vector<uint64_t> spamFileSizes;
    bool spamFilterLoaded = false;
    bool spamFilterReadFailed = false;

    std::map<QByteArray, uint32_t> peerSearchIDs;
    uint32_t nextPeerSearchID = PEER_SEARCH_ID_BASE;

    bool storedSearchesLoaded = false;
    QString folder;
    CHeadlessSearchWindow headlessWindow;
    ISearchWindow* window = &headlessWindow;
};
