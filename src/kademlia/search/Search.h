#pragma once

#include "kademlia/routing/Contact.h"
#include "kademlia/net/SearchTermNode.h"
#include "kademlia/node/KadClientServices.h"
#include "kademlia/routing/RoutingBin.h"
#include "kademlia/utils/KadTag.h"
#include "core/crypto/KadUInt128.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <vector>

namespace Kademlia
{
class CKadClientSearcher;
class CKadEngine;

// Contacts a lookup received in routing answers; it owns them until it goes.
using LookupContactList = std::vector<std::unique_ptr<CContact>>;

// One iterative lookup towards a target: it asks the nearest contacts of the own table for nearer nodes (three at
// a time, one for a plain node lookup), keeps asking the nearer nodes they name, and sends the nodes near the
// target that answered the request of its kind (a search, a publish, a buddy or callback request, or nothing for
// node lookups). The search manager drives it once a second and ends it by its kind's lifetime.
class CSearch final
{
public:
    enum EType : uint32_t
    {
        NODE = 0,
        NODECOMPLETE = 1,
        FILE = 2,
        KEYWORD = 3,
        NOTES = 4,
        STOREFILE = 5,
        STOREKEYWORD = 6,
        STORENOTES = 7,
        FINDBUDDY = 8,
        FINDSOURCE = 9,
        NODESPECIAL = 10,
        NODEFWCHECKUDP = 11,
    };
    static constexpr uint32_t UNSET = 0xFFFFFFFF;
    // Requests in flight at a time.
    static constexpr uint32_t ALPHA = 3;
    // Candidates taken from the own table at the start.
    static constexpr uint32_t START_CANDIDATES = 50;
    // A step waits this long after the last routing answer.
    static constexpr time_t ANSWER_WAIT_S = 3;
    // A stopped lookup lives on this long to take late answers.
    static constexpr time_t STOP_GRACE_S = 15;

    explicit CSearch(CKadEngine& engine);
    ~CSearch();
    CSearch(const CSearch&) = delete;
    CSearch& operator=(const CSearch&) = delete;

    // Asks the first contacts of the own table.
    void Go();
    // One step: at most one routing request, then the kind's request to every answered contact that lies nearer
    // than the first one not asked yet.
    void JumpStart();
    // A routing answer from ip:port (host order) with the contacts it named, their distances to this target.
    void ProcessResponse(uint32_t ip, uint16_t port, LookupContactList contacts);
    // A search answer about this target (the answer ID and its tags); filled in by the kinds that search.
    void ProcessResult(const CKadUInt128& answer, TagList& info);
    // No more requests; the lookup ends 15 seconds later.
    void PrepareToStop();
    // The node's view shows the counters and the state as they are now.
    void ShowProgress() const;
    // How many contacts a routing request asks for: 2, 4 or 11 by kind; 0 for an unknown kind.
    uint32_t GetRequestContactCount() const;
    // Whether a routing answer from ip naming this many contacts is refused for naming more than were asked for;
    // such an answer gives nothing, not even to the routing table.
    bool IsOversizedAnswer(size_t count, uint32_t ip) const;
    // Answers counted towards the kind's limit: per packet of up to 50 files for a keyword publish.
    uint32_t GetAnswerCount() const;
    // The average load of the publish answers; 0 without any.
    uint32_t GetNodeLoad() const;
    // The lifetime of the kind in seconds.
    time_t GetLifetime() const;

    void SetSearchTermData(uint32_t length, const uint8_t* data);
    void AddFileID(const CKadUInt128& id) { fileIDs.push_back(id); }
    void SetGUIName(const QString& name) { guiName = name; }
    void SetTarget(const CKadUInt128& value) { target = value; }
    void SetSearchType(uint32_t value) { type = value; }
    void SetSearchID(uint32_t value) { searchID = value; }
    void SetRequester(CKadClientSearcher* value) { requester = value; }
    // A publish answer: one more answer, and for a keyword publish its load.
    void AddAnswer() { ++answers; }
    void AddLoad(uint32_t load)
    {
        totalLoad += load;
        ++loadAnswers;
    }

    const CKadUInt128& GetTarget() const { return target; }
    uint32_t GetSearchType() const { return type; }
    uint32_t GetSearchID() const { return searchID; }
    time_t GetCreatedTime() const { return created; }
    bool Stopping() const { return stopping; }
    uint32_t GetAnswers() const { return answers; }
    uint32_t GetRequestsSent() const { return requestsSent; }
    uint32_t GetRoutingRequestsSent() const { return routingRequestsSent; }
    uint32_t GetTotalLoad() const { return totalLoad; }
    uint32_t GetLoadAnswers() const { return loadAnswers; }
    CKadClientSearcher* GetRequester() const { return requester; }
    const QString& GetGUIName() const { return guiName; }
    QStringList& GetWords() { return words; }
    const std::list<CKadUInt128>& GetFileIDs() const { return fileIDs; }
    const std::vector<uint8_t>& GetSearchTermData() const { return searchTermData; }
    const CKadUInt128& GetClosestDistanceFound() const { return closestDistanceFound; }
    // The candidates, the contacts asked and those that answered, by distance to the target.
    const ContactMap& GetPossible() const { return possible; }
    const ContactMap& GetTried() const { return tried; }
    const ContactMap& GetResponded() const { return responded; }

private:
    time_t Now() const;
    // The routing request to one contact.
    void SendFindValue(CContact* contact);
    // The request of the kind to an answered contact at this distance from the target.
    void StorePacket(CContact& contact, const CKadUInt128& distance);
    // The tag list of one shared file in a keyword publish.
    static void PreparePacketForTags(CDataIO& out, const IKadClientServices::SSharedFile& file);
    // The tags of our source publish: how others reach us for the file; false when they cannot (firewalled
    // without a buddy).
    bool SourceTags(const IKadClientServices::SSharedFile& file, uint8_t version, TagList& tags) const;
    void ProcessResultFile(const CKadUInt128& answer, const TagList& info);
    void ProcessResultKeyword(const CKadUInt128& answer, const TagList& info);
    void ProcessResultNotes(const CKadUInt128& answer, const TagList& info);

    CKadEngine& engine;
    bool stopping = false;
    time_t created = 0;
    uint32_t type = UNSET;
    uint32_t answers = 0;
    uint32_t requestsSent = 0;
    uint32_t routingRequestsSent = 0;
    uint32_t totalLoad = 0;
    uint32_t loadAnswers = 0;
    time_t lastResponse = 0;
    uint32_t searchID = UNSET;
    std::vector<uint8_t> searchTermData;
    // Built from the search terms with the first keyword result.
    SearchTermPtr searchTerms;
    CKadClientSearcher* requester = nullptr;
    CKadUInt128 target;
    QStringList words;
    QString guiName;
    std::list<CKadUInt128> fileIDs;
    ContactMap possible;
    ContactMap tried;
    ContactMap responded;
    ContactMap best;
    LookupContactList deleteList;
    ContactMap inUse;
    CKadUInt128 closestDistanceFound;
};
} // namespace Kademlia
