#pragma once

#include "kademlia/search/Search.h"
#include "kademlia/utils/KadTag.h"
#include "core/crypto/KadUInt128.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>

namespace Kademlia
{
class CKadClientSearcher;
class CKadEngine;

// The running lookups of one node, at most one per target: it starts them by kind, hands them the answers about
// their targets, drives each once a second and ends it by its kind's lifetime and answer limit.
class CSearchManager final
{
public:
    using SearchMap = std::map<CKadUInt128, std::unique_ptr<CSearch>>;

    explicit CSearchManager(CKadEngine& engine);
    ~CSearchManager();
    CSearchManager(const CSearchManager&) = delete;
    CSearchManager& operator=(const CSearchManager&) = delete;

    // A new lookup of the kind for the target, registered under it; with start it asks its first contacts at
    // once, else it waits for its Go. None while the target is looked up already, or for a keyword publish while
    // the keyword rests overloaded.
    CSearch* PrepareLookup(uint32_t type, bool start, const CKadUInt128& target);
    // A keyword search for the words of the expression, with the encoded search terms. Throws the text for the
    // user when no word is long enough, when the first word is searched already, or when the lookup failed.
    CSearch* PrepareFindKeywords(const QString& expression, uint32_t length, const uint8_t* data);
    // Registers and starts the lookup; false (and it goes) when its target is looked up already.
    bool StartSearch(std::unique_ptr<CSearch> search);
    // A node lookup; with complete, it asks until the nearest nodes answered.
    bool FindNode(const CKadUInt128& id, bool complete);
    // The address of the node with this ID, for the requester.
    void FindNodeSpecial(const CKadUInt128& id, CKadClientSearcher* requester);
    // Nodes to test our datagram port with; stops the lookups of an earlier test.
    void FindNodeFWCheckUDP();
    void CancelNodeFWCheckUDPSearch();
    // The requester waits no longer.
    void CancelNodeSpecial(CKadClientSearcher* requester);

    bool IsSearching(const CKadUInt128& target) const { return searches.contains(target); }
    bool IsSearching(uint32_t searchID) const;
    // Searches restored from the last run keep their ids: new ones start at searchID, when that is higher.
    void SetNextSearchID(uint32_t searchID);
    bool IsFWCheckUDPSearch(const CKadUInt128& target) const;
    CSearch* GetSearch(const CKadUInt128& target) const;
    const SearchMap& GetSearches() const { return searches; }

    // With delay the lookup stops asking and ends 15 seconds later; else it ends now.
    void StopSearch(uint32_t searchID, bool delay);
    void StopAllSearches();

    // A routing answer about the target from ip:port (host order); dropped without its lookup.
    void ProcessResponse(const CKadUInt128& target, uint32_t ip, uint16_t port, LookupContactList contacts);
    // A search answer about the target; dropped without its lookup.
    void ProcessResult(const CKadUInt128& target, const CKadUInt128& answer, TagList& info);
    // A publish answer; a keyword publish also counts the load the node reported.
    void ProcessPublishResult(const CKadUInt128& target, uint32_t load, bool loadResponse);
    // The running lookups of the kinds publishing and downloading watch, into the preferences.
    void UpdateStats();
    // The once-a-second step of every lookup.
    void JumpStart();

    // The keywords of a text: its pieces between the separators " ()[]{}<>,._-!?:;\/", those of 3 UTF-8 bytes
    // or more, lower-cased, each once in the order of its last occurrence; a final three-letter piece (an
    // extension) is dropped when another word remains.
    static void GetWords(const QString& text, QStringList& words);
    // The 19 characters keywords are split at, which a keyword therefore never holds.
    static const QString& KeywordSeparators();
    static bool IsKeywordSeparator(QChar c) { return KeywordSeparators().contains(c); }

private:
    SearchMap::iterator EndSearch(SearchMap::iterator it);
    // Below the ids of the peers' lists and never the mobile search's; after the last it starts at 1 again.
    uint32_t TakeSearchID();
    std::unique_ptr<CSearch> NewSearch(uint32_t type, const CKadUInt128& target) const;

    CKadEngine& engine;
    SearchMap searches;
    uint32_t nextID = 0;
};
} // namespace Kademlia
