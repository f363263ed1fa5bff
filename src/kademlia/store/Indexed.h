#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "kademlia/store/Entry.h"
#include "kademlia/store/KeyEntry.h"
#include "kademlia/store/PublisherTracking.h"
#include "core/crypto/KadUInt128.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>

namespace Kademlia
{
class CKademliaUDPListener;
class IKadClock;
struct SearchTermNode;

// The store's maps are keyed by 16-byte ids, which are hashes already: their words mixed are hash enough.
struct CCKeyHash
{
    size_t operator()(const CKadUInt128& key) const noexcept;
};

template <typename T> using CCKeyMap = std::unordered_map<CKadUInt128, T, CCKeyHash>;

// What is stored as one id: a file under a keyword (one entry per file size), or a publishing node under a file
// (one entry). Newest entry first.
struct Source
{
    CKadUInt128 sourceID;
    std::list<std::unique_ptr<CEntry>> entryList;
};

// The files stored under one keyword; every entry of theirs is a CKeyEntry.
struct KeyHash
{
    CKadUInt128 keyID;
    CCKeyMap<Source> sourceMap;
};

// The sources or notes of one file, newest first.
struct SrcHash
{
    CKadUInt128 keyID;
    std::list<Source> sourceList;
};

// Until when we do not publish a keyword, because the nodes that store it were loaded.
struct Load
{
    CKadUInt128 keyID;
    uint32_t time = 0;
};

// What other nodes published on this node: files under keywords, sources and notes of files, and the load
// records that hold back our own keyword publishing, within limits that keep one popular id from flooding the
// node. Made at Kademlia start, when a worker thread reads the three index files; every operation of the main
// thread refuses (and publishing is allowed) until that thread has finished. Written back when destroyed at
// Kademlia stop, unless the reading had not finished: then the files stay as they were.
class CIndexed final
{
public:
    static constexpr uint32_t MAX_KEYWORD_ENTRIES = 60000;
    static constexpr uint32_t MAX_FILES_PER_KEYWORD = 50000;
    // A file already stored under a keyword gets no further entries once the keyword holds more files than this.
    static constexpr uint32_t MAX_FILES_PER_KEYWORD_UPDATE = 45000;
    static constexpr uint32_t MAX_SOURCES_PER_FILE = 3000;
    static constexpr uint32_t MAX_NOTES_PER_FILE = 150;
    static constexpr uint32_t CLEAN_INTERVAL_S = 1800;
    // How long a keyword stays unpublished after its publishing met a full load.
    static constexpr uint32_t FULL_LOAD_PAUSE_S = 604800;
    static constexpr uint32_t KEY_INDEX_EXPIRY_S = 86400;
    static constexpr uint32_t SOURCE_INDEX_EXPIRY_S = 18000;
    // Results of one search answer, however many are stored; notes have fewer.
    static constexpr uint32_t MAX_SEARCH_RESULTS = 300;
    static constexpr uint32_t MAX_NOTE_RESULTS = 150;
    // A search answer is split into datagrams of at most this many bytes, built in a buffer of the second size.
    static constexpr uint32_t ANSWER_DATAGRAM_SIZE = 1420;
    static constexpr uint32_t ANSWER_PACKET_BUFFER = 5120;
    // Sizes above this are large files, which nodes of the first generation cannot take.
    static constexpr uint64_t OLD_MAX_FILE_SIZE = 4290048000ULL;

    // Reads the index files of the node's configuration folder on a thread of its own; ownKadID is the node's id
    // at start, which key_index.dat must have been written under. The clock is read on that thread too.
    CIndexed(const IKadClock& kadClock, const QString& configDir, const CKadUInt128& ownKadID);
    ~CIndexed();
    CIndexed(const CIndexed&) = delete;
    CIndexed& operator=(const CIndexed&) = delete;

    // Each takes the entry (and the caller's pointer goes empty) when it returns true; load is how full the id
    // is, 0 to 100, when the entry came that far. ignoreLoaded is for the reading thread.
    bool StoreKeyword(const CKadUInt128& fileID, const CKadUInt128& keyID, std::unique_ptr<CKeyEntry>& entry,
                      uint8_t& load, bool ignoreLoaded = false);
    bool StoreSource(const CKadUInt128& fileID, const CKadUInt128& sourceID, std::unique_ptr<CEntry>& entry,
                     uint8_t& load, bool ignoreLoaded = false);
    bool StoreNote(const CKadUInt128& fileID, const CKadUInt128& sourceID, std::unique_ptr<CEntry>& entry,
                   uint8_t& load);
    // The answers to a search for the files under a keyword (those that match the expression, when there is
    // one), for the sources of a file, or for its notes: sent through the listener to ip:port (host order), in
    // the second-generation form with kad2, from the start position on; trusted files first. Nothing is sent
    // while the store is loading or holds nothing that qualifies. An old client gets no large files.
    void SendKeywordResults(CKademliaUDPListener& listener, const CKadUInt128& keyID, SearchTermNode* expression,
                            uint32_t ip, uint16_t port, bool oldClient, bool kad2, uint16_t startPosition,
                            KadUDPKeyPair senderKey);
    // A non-zero file size passes over sources and notes of another known size.
    void SendSourceResults(CKademliaUDPListener& listener, const CKadUInt128& fileID, uint32_t ip, uint16_t port,
                           bool kad2, uint16_t startPosition, uint64_t fileSize, KadUDPKeyPair senderKey);
    void SendValidNoteResult(CKademliaUDPListener& listener, const CKadUInt128& fileID, uint32_t ip, uint16_t port,
                             bool kad2, uint64_t fileSize, KadUDPKeyPair senderKey);
    // A record until time (seconds since 1970); an existing one stays as it is.
    bool StoreLoad(const CKadUInt128& keyID, uint32_t time, bool ignoreLoaded = false);
    bool MayPublishKeyword(const CKadUInt128& keyID);
    // The keywords stored; 0 until loaded.
    uint32_t GetKeywordCount() const;
    // The entries indexed since start, by kind.
    uint32_t GetTotalIndexSource() const { return totalIndexSource; }
    uint32_t GetTotalIndexKeyword() const { return totalIndexKeyword; }
    uint32_t GetTotalIndexNotes() const { return totalIndexNotes; }
    uint32_t GetTotalIndexLoad() const { return totalIndexLoad; }
    // Drops expired keyword and source entries and day-old publishers; does its work at most every
    // CLEAN_INTERVAL_S.
    void clean();

    bool IsLoaded() const { return dataLoaded.load(std::memory_order_acquire); }

    // The end of the pause of a keyword whose publishing ended with this average load (0 to 100): a full week at
    // 100, in proportion below.
    static uint32_t KeywordOverloadedUntil(uint32_t now, uint32_t load);

private:
    class CLoadDataThread;

    uint32_t Now() const;
    void WriteFiles();
    uint32_t WriteLoadFile(CDataIO& file);
    uint32_t WriteSourceFile(CDataIO& file);
    uint32_t WriteKeyFile(CDataIO& file);

    const IKadClock& clock;
    const CKadUInt128 kadID;
    const QString keyFileName;
    const QString sourceFileName;
    const QString loadFileName;
    // Before the maps: keyword entries tell it about their publishers until they go.
    CPublisherTracking tracking;

    uint32_t totalIndexSource = 0;
    uint32_t totalIndexKeyword = 0;
    uint32_t totalIndexNotes = 0;
    uint32_t totalIndexLoad = 0;
    uint32_t nextClean = 0;

    CCKeyMap<KeyHash> keywordMap;
    CCKeyMap<SrcHash> sourceMap;
    CCKeyMap<SrcHash> notesMap;
    CCKeyMap<Load> loadMap;

    // The hand-over from the reading thread: it sets the flag with release ordering after its last change of the
    // maps, and the main thread reads it with acquire ordering before its first look at them.
    std::atomic<bool> dataLoaded{false};
    std::atomic<bool> abortLoading{false};
    // Last: started once everything it fills exists.
    std::thread loadThread;
};
} // namespace Kademlia
