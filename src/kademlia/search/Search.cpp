/*
 * Runs one iterative lookup towards target over maps keyed by XOR distance, nearest first. Go
 * seeds possible from the routing table and sends the first requests; ProcessResponse adds the
 * contacts of an answer and asks the promising ones at once; JumpStart steps in after a silence,
 * asks the next untried contact and hands those that answered to StorePacket. The maps hold plain
 * pointers: inUse records the table contacts whose hold the destructor releases, and deleteList
 * owns those that came with answers.
 */
#include "kademlia/search/Search.h"

#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadAddress.h"

#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <map>

namespace Kademlia
{
namespace
{
constexpr uint32_t FILES_PER_PUBLISH_PACKET = 50;
constexpr uint32_t SUBNET_MASK = 0xFFFFFF00;
constexpr uint32_t MAX_PER_SUBNET = 2;
// The average load above which a keyword is overloaded, and how long it rests at 100 %.
constexpr uint32_t OVERLOAD_THRESHOLD = 20;
constexpr uint8_t VERSION_KAD2 = 2;
} // namespace

// Now() reads engine and lastResponse copies created, so the class must declare the three in that
// order. Starting lastResponse here gives the first requests the full ANSWER_WAIT_S before
// JumpStart moves on.
CSearch::CSearch(CKadEngine& kadEngine) : engine(kadEngine), created(Now()), lastResponse(created) {}

CSearch::~CSearch()
{
    engine.GetView().RemoveSearchItem(*this);
    // Only lookups that run to a node near their target tell how dense the network is there.
    if (type != NODE && type != FINDBUDDY && type != NODESPECIAL && type != NODEFWCHECKUDP &&
        closestDistanceFound != 0u)
        engine.RecordLookupDistance(closestDistanceFound.GetChunk(0));
    // A requester still set at this point gets NOT_FOUND, so it is not left waiting for a lookup
    // that is gone.
    if (requester)
        requester->KadSearchIPByNodeIDResult(CKadClientSearcher::NOT_FOUND, 0, 0);
    engine.GetContext().KadSearchEnded(type, target, searchID);
    // Gives back the hold that GetClosestTo took for Go; a contact from an answer is not in this
    // map.
    for (auto& [distance, contact] : inUse)
        contact->DecUse();
    if (type == STOREKEYWORD && engine.IsRunning())
    {
        const uint32_t load = GetNodeLoad();
        CIndexed* indexed = engine.GetIndexed();
        // The average must exceed the threshold: a total of 130 from 6 answers gives 21 and is
        // stored, 120 from 6 gives 20 and is not.
        if (load > OVERLOAD_THRESHOLD && indexed && indexed->IsLoaded())
            indexed->StoreLoad(target, CIndexed::KeywordOverloadedUntil(uint32_t(Now()), load));
    }
}

time_t CSearch::Now() const
{
    return engine.GetContext().GetClock().GetTime();
}

// Copies the bytes and replaces any earlier term, so the caller's buffer is not needed afterwards.
void CSearch::SetSearchTermData(uint32_t length, const uint8_t* data)
{
    searchTermData.assign(data, data + length);
}

// In seconds. PrepareToStop also uses it to work out how far back to move created.
time_t CSearch::GetLifetime() const
{
    switch (type)
    {
    case STOREFILE:
    case STOREKEYWORD:
        return 140;
    case STORENOTES:
    case FINDBUDDY:
        return 100;
    default:
        return 45;
    }
}

// The number goes out in each request and is also the limit for the answer. The 0 of an unlisted
// type makes SendFindValue send nothing.
uint32_t CSearch::GetRequestContactCount() const
{
    switch (type)
    {
    case FILE:
    case KEYWORD:
    case NOTES:
    case FINDSOURCE:
        return 2;
    case STOREFILE:
    case STOREKEYWORD:
    case STORENOTES:
    case FINDBUDDY:
        return 4;
    case NODE:
    case NODECOMPLETE:
    case NODESPECIAL:
    case NODEFWCHECKUDP:
        return 11;
    default:
        WriteDebugLogError("Invalid search type. (CSearch::GetRequestContactCount())");
        return 0;
    }
}

// One contact too many discards the whole answer: a FILE search accepts 2 contacts and ignores an
// answer with 3.
bool CSearch::IsOversizedAnswer(size_t count, uint32_t ip) const
{
    if (count <= GetRequestContactCount())
        return false;
    WriteDebugLogWarning("Node %s sent more contacts than requested on a routing query, ignoring response",
                         KadIPToString(ip));
    return true;
}

uint32_t CSearch::GetAnswerCount() const
{
    if (fileIDs.empty())
        return answers;
    // Rounds the number of packets per node up, then divides by it: 120 files take (120 + 49) / 50
    // = 3 packets, so 7 answers count as 2. The list is not empty here, so the divisor is at least
    // 1.
    return answers / ((uint32_t(fileIDs.size()) + FILES_PER_PUBLISH_PACKET - 1) / FILES_PER_PUBLISH_PACKET);
}

uint32_t CSearch::GetNodeLoad() const
{
    return loadAnswers == 0 ? 0 : totalLoad / loadAnswers;
}

void CSearch::Go()
{
    const auto shown = qScopeGuard([this] { ShowProgress(); });
    if (possible.empty())
    {
        CKadUInt128 distance(engine.GetPrefs()->GetKadID());
        distance.Xor(target);
        engine.GetRoutingZone()->GetClosestTo(CContact::TYPE_NEW, target, distance, START_CANDIDATES, possible, true,
                                              true);
        // With no known contact nothing is sent; possible stays empty and the next JumpStart stops
        // the search.
        if (possible.empty())
            return;
    }
    for (auto& [distance, contact] : possible)
        inUse.emplace(distance, contact);
    const uint32_t count = type == NODE ? 1 : std::min<uint32_t>(ALPHA, uint32_t(possible.size()));
    auto it = possible.begin();
    for (uint32_t i = 0; i < count; ++i, ++it)
    {
        // The entry in tried is what lets ProcessResponse recognise the sender of an answer by
        // address and port.
        tried.emplace(it->first, it->second);
        SendFindValue(it->second);
    }
}

void CSearch::SendFindValue(CContact* contact)
{
    if (stopping)
        return;
    const uint32_t count = GetRequestContactCount();
    if (count == 0)
        return;
    try
    {
        // One count byte and two IDs of 16 bytes fill the 33 exactly.
        uint8_t payload[33];
        CByteIO out(payload, sizeof payload);
        out.WriteUInt8(uint8_t(count));
        out.WriteUInt128(target);
        out.WriteUInt128(contact->GetClientID());
        ++routingRequestsSent;
        CKademliaUDPListener* listener = engine.GetUDPListener();
        const uint8_t version = contact->GetVersion();
        if (version < VERSION_KAD2)
            listener->SendPayload(payload, sizeof payload, KADEMLIA_REQ, contact->GetIPAddress(), contact->GetUDPPort(),
                                  KadUDPKeyPair{}, nullptr);
        else if (version >= VERSION_OBFUSCATION)
        {
            const CKadUInt128 id = contact->GetClientID();
            listener->SendPayload(payload, sizeof payload, KADEMLIA2_REQ, contact->GetIPAddress(),
                                  contact->GetUDPPort(), contact->GetUDPKey(), &id);
        }
        else
            listener->SendPayload(payload, sizeof payload, KADEMLIA2_REQ, contact->GetIPAddress(),
                                  contact->GetUDPPort(), KadUDPKeyPair{}, nullptr);
    }
    catch (const CIOException& error)
    {
        WriteDebugLog("Exception in CSearch::SendFindValue (IO error(%i))", error.cause);
    }
    catch (...)
    {
        WriteDebugLog("Exception in CSearch::SendFindValue");
    }
}

void CSearch::ProcessResponse(uint32_t ip, uint16_t port, LookupContactList contacts)
{
    const auto shown = qScopeGuard([this] { ShowProgress(); });
    std::vector<CContact*> received;
    received.reserve(contacts.size());
    for (std::unique_ptr<CContact>& contact : contacts)
    {
        received.push_back(contact.get());
        // Ownership moves before any return below, because possible, tried and best keep only the
        // raw pointers.
        deleteList.push_back(std::move(contact));
    }
    try
    {
        // Returning ahead of the lastResponse update means an oversized answer does not put off
        // JumpStart.
        if (IsOversizedAnswer(received.size(), ip))
            return;
        lastResponse = Now();
        if (type == NODEFWCHECKUDP)
        {
            ++answers;
            return;
        }
        if (type == NODE)
        {
            // A plain node lookup only refreshes a zone: the answer already put its contacts into the table.
            ++answers;
            // With possible empty the next JumpStart stops the search, so one answer is enough for
            // this type.
            possible.clear();
            return;
        }

        const auto sender =
            std::find_if(tried.begin(), tried.end(),
                         [&](const auto& entry)
                         { return entry.second->GetIPAddress() == ip && entry.second->GetUDPPort() == port; });
        if (sender == tried.end())
            return;
        const CKadUInt128 fromDistance = sender->first;
        responded.emplace(fromDistance, sender->second);

        // One answer may not steer the lookup to one host or one network: the sender counts as the first.
        std::map<uint32_t, uint32_t> ips{{ip, 1}};
        // The mask keeps the upper 24 bits of the host-order address. Since the sender is counted
        // already, its own subnet has room for one more contact and any other for two.
        std::map<uint32_t, uint32_t> subnets{{ip & SUBNET_MASK, 1}};
        for (CContact* contact : received)
        {
            const CKadUInt128& distance = contact->GetDistance();
            if (possible.contains(distance) || tried.contains(distance))
                continue;
            if (ips.contains(contact->GetIPAddress()))
            {
                WriteDebugLogWarning("Multiple KadIDs pointing to same IP (%s) in KADEMLIA(2)_RES answer - ignored, "
                                     "sent by %s",
                                     KadIPToString(contact->GetIPAddress()), KadIPToString(ip));
                continue;
            }
            ips.emplace(contact->GetIPAddress(), 1);
            const uint32_t subnet = contact->GetIPAddress() & SUBNET_MASK;
            // A subnet not met before starts at 0 through operator[]. LAN addresses are exempt
            // from the limit.
            uint32_t& inSubnet = subnets[subnet];
            if (inSubnet >= MAX_PER_SUBNET && !IsLANIP(qToBigEndian(contact->GetIPAddress())))
            {
                WriteDebugLogWarning("More than 2 KadIDs pointing to same Subnet (%s) in KADEMLIA(2)_RES answer - "
                                     "ignored, sent by %s",
                                     KadIPToString(subnet), KadIPToString(ip));
                continue;
            }
            ++inSubnet;
            // From here on the contact remains a candidate even if it is not asked now; JumpStart
            // can reach it later.
            possible.emplace(distance, contact);
            if (distance >= fromDistance)
                continue;
            // best holds at most ALPHA contacts. When it is full and its farthest distance is 9, a
            // contact at 7 replaces that one and is asked at once, while one at 9 or 12 waits in
            // possible. The replaced contact stays in tried, so its answer still counts.
            if (best.size() >= ALPHA)
            {
                const auto farthest = std::prev(best.end());
                if (farthest->first <= distance)
                    continue;
                best.erase(farthest);
            }
            best.emplace(distance, contact);
            tried.emplace(distance, contact);
            SendFindValue(contact);
        }
        if (type == NODECOMPLETE || type == NODESPECIAL)
            ++answers;
    }
    catch (...)
    {
        WriteDebugLog("Exception in CSearch::ProcessResponse");
    }
}

void CSearch::JumpStart()
{
    const auto shown = qScopeGuard([this] { ShowProgress(); });
    if (possible.empty())
    {
        PrepareToStop();
        return;
    }
    if (Now() - lastResponse < ANSWER_WAIT_S)
        return;
    // Each pass takes the nearest candidate. With 2 answered, 5 silent and 8 untried, the loop
    // stores at 2, drops 5, asks 8 and returns. The 8 stays in possible, so a later call can judge
    // it by whether it answered.
    while (!possible.empty())
    {
        const auto closest = possible.begin();
        CContact* contact = closest->second;
        if (!tried.contains(closest->first))
        {
            tried.emplace(closest->first, contact);
            SendFindValue(contact);
            return;
        }
        // The distance is copied because the erase destroys the key it comes from; the contact
        // itself lives on outside the map.
        const CKadUInt128 distance = closest->first;
        possible.erase(closest);
        if (responded.contains(distance))
            StorePacket(*contact, distance);
    }
}

// Only the first call has an effect; without the test each later JumpStart on an empty possible
// would move the end further away. Once stopping is set, SendFindValue sends nothing more.
void CSearch::PrepareToStop()
{
    if (stopping)
        return;
    // Places created so that the lifetime runs out STOP_GRACE_S from now: for a type with 45
    // seconds at time 1000 it becomes 955 + STOP_GRACE_S.
    created = Now() - GetLifetime() + STOP_GRACE_S;
    stopping = true;
    ShowProgress();
}

void CSearch::ShowProgress() const
{
    engine.GetView().UpdateSearchItem(*this);
}
} // namespace Kademlia
