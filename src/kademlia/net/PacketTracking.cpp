/*
 * Keeps short-lived records of Kad traffic so that answers can be matched to requests and floods
 * of incoming requests dropped. Outgoing requests and legacy challenges sit in two time-ordered
 * lists, pruned at the old end when something is added, and lookups check the age themselves.
 * Incoming requests are counted per address and kind in a map, with an allowance that refills over
 * time; exceeding it drops the packet, and exceeding it fivefold also bans the address. The flood
 * check starts the map's cleanup itself when the interval has passed.
 */
#include "kademlia/net/PacketTracking.h"

#include "core/log/Log.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadClientSide.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/utils/KadAddress.h"

#include <algorithm>

namespace Kademlia
{
namespace
{
struct SRequestLimit
{
    uint8_t countedAs;
    uint32_t perMinute;
};

// Older forms of a request count under the newer opcode; 0 per minute: not counted.
SRequestLimit RequestLimit(uint8_t opcode)
{
    // Forms that share a countedAs value share one counter, so a sender cannot double its
    // allowance by mixing them.
    switch (opcode)
    {
    case KADEMLIA_BOOTSTRAP_REQ:
    case KADEMLIA2_BOOTSTRAP_REQ:
        return {KADEMLIA2_BOOTSTRAP_REQ, 2};
    // These two are counted together as well, under KADEMLIA_FIREWALLED_REQ.
    case KADEMLIA_FIREWALLED_REQ:
    case KADEMLIA_FIREWALLED2_REQ:
        return {KADEMLIA_FIREWALLED_REQ, 2};
    case KADEMLIA_FINDBUDDY_REQ:
    case KADEMLIA2_PING:
    case KADEMLIA2_PUBLISH_SOURCE_REQ:
        return {opcode, 2};
    case KADEMLIA_PUBLISH_NOTES_REQ:
    case KADEMLIA2_PUBLISH_NOTES_REQ:
        return {KADEMLIA2_PUBLISH_NOTES_REQ, 2};
    case KADEMLIA_HELLO_REQ:
    case KADEMLIA2_HELLO_REQ:
        return {KADEMLIA2_HELLO_REQ, 3};
    // A legacy search for sources has this opcode too, so it uses up the keyword search allowance
    // and not the one for sources.
    case KADEMLIA_SEARCH_REQ:
    case KADEMLIA2_SEARCH_KEY_REQ:
        return {KADEMLIA2_SEARCH_KEY_REQ, 3};
    case KADEMLIA2_SEARCH_SOURCE_REQ:
        return {opcode, 3};
    case KADEMLIA_SEARCH_NOTES_REQ:
    case KADEMLIA2_SEARCH_NOTES_REQ:
        return {KADEMLIA2_SEARCH_NOTES_REQ, 3};
    case KADEMLIA_PUBLISH_REQ:
    case KADEMLIA2_PUBLISH_KEY_REQ:
        return {KADEMLIA2_PUBLISH_KEY_REQ, 3};
    case KADEMLIA_REQ:
    case KADEMLIA2_REQ:
        return {KADEMLIA2_REQ, 10};
    case KADEMLIA_CALLBACK_REQ:
        return {opcode, 1};
    // Opcodes not listed above pass the flood check without leaving a record.
    default:
        return {opcode, 0};
    }
}

// The later of two ticks, across the wrap.
uint32_t Later(uint32_t a, uint32_t b)
{
    // The signed difference orders ticks less than 2^31 ms (about 24.8 days) apart. With a = 5
    // just after the wrap and b = 0xFFFFFFFB, a - b is 10, so a is the later one.
    return int32_t(a - b) >= 0 ? a : b;
}
} // namespace

CPacketTracking::CPacketTracking(const IKadClock& nodeClock, IKadClientSide& clientSide)
    : clock(nodeClock), bans(clientSide), lastTrackInCleanup(nodeClock.GetTickCount())
{
}

CPacketTracking::~CPacketTracking() = default;

bool CPacketTracking::IsTrackedOutListRequestPacket(uint8_t opcode)
{
    switch (opcode)
    {
    case KADEMLIA_BOOTSTRAP_REQ:
    case KADEMLIA2_BOOTSTRAP_REQ:
    case KADEMLIA_HELLO_REQ:
    case KADEMLIA2_HELLO_REQ:
    // A response among the requests: it is remembered when sent, so that a reply to it can be
    // matched.
    case KADEMLIA2_HELLO_RES:
    case KADEMLIA_REQ:
    case KADEMLIA2_REQ:
    case KADEMLIA_SEARCH_NOTES_REQ:
    case KADEMLIA2_SEARCH_NOTES_REQ:
    case KADEMLIA_PUBLISH_REQ:
    case KADEMLIA_PUBLISH_NOTES_REQ:
    case KADEMLIA2_PUBLISH_KEY_REQ:
    case KADEMLIA2_PUBLISH_SOURCE_REQ:
    case KADEMLIA2_PUBLISH_NOTES_REQ:
    case KADEMLIA_FINDBUDDY_REQ:
    case KADEMLIA_CALLBACK_REQ:
    case KADEMLIA2_PING:
        return true;
    default:
        return false;
    }
}

void CPacketTracking::AddTrackedOutPacket(uint32_t ip, uint8_t opcode)
{
    if (!IsTrackedOutListRequestPacket(opcode))
        return;
    const uint32_t now = clock.GetTickCount();
    listTrackedRequests.push_front({ip, now, opcode});
    // New entries go in front, so the oldest is at the back and the loop can stop at the first one
    // that is still young enough.
    while (!listTrackedRequests.empty() && now - listTrackedRequests.back().inserted > TRACK_TIME_MS)
        listTrackedRequests.pop_back();
}

bool CPacketTracking::IsOnOutTrackList(uint32_t ip, uint8_t opcode, bool dontRemove)
{
    const uint32_t now = clock.GetTickCount();
    for (auto it = listTrackedRequests.begin(); it != listTrackedRequests.end(); ++it)
    {
        // Pruning happens only when a request is added, so expired entries can still be in the
        // list and must be passed over here.
        if (it->ip != ip || it->opcode != opcode || now - it->inserted >= TRACK_TIME_MS)
            continue;
        // Erasing invalidates the iterator, which is harmless only because the function returns at
        // once. The same request sent twice has two entries, so it can match two answers.
        if (!dontRemove)
            listTrackedRequests.erase(it);
        return true;
    }
    return false;
}

bool CPacketTracking::HasActiveLegacyChallenge(uint32_t ip) const
{
    const uint32_t now = clock.GetTickCount();
    // The opcode is not compared: one pending challenge of any kind is enough for this address.
    return std::any_of(listChallengeRequests.begin(), listChallengeRequests.end(),
                       [&](const TrackChallenge_Struct& entry)
                       { return entry.ip == ip && now - entry.inserted < TRACK_TIME_MS; });
}

void CPacketTracking::AddLegacyChallenge(const CKadUInt128& contactID, const CKadUInt128& challenge, uint32_t ip,
                                         uint8_t opcode)
{
    const uint32_t now = clock.GetTickCount();
    listChallengeRequests.push_back({ip, now, opcode, contactID, challenge});
    // This list grows at the back, the reverse of listTrackedRequests, so expired entries leave
    // from the front.
    while (!listChallengeRequests.empty() && now - listChallengeRequests.front().inserted > TRACK_TIME_MS)
        listChallengeRequests.pop_front();
}

bool CPacketTracking::IsLegacyChallenge(const CKadUInt128& challenge, uint32_t ip, uint8_t opcode,
                                        CKadUInt128& contactID)
{
    const uint32_t now = clock.GetTickCount();
    bool wrongAnswer = false;
    for (auto it = listChallengeRequests.begin(); it != listChallengeRequests.end(); ++it)
    {
        if (it->ip != ip || it->opcode != opcode || now - it->inserted >= TRACK_TIME_MS)
            continue;
        if (it->challenge == 0u || it->challenge == challenge)
        {
            contactID = it->contactID;
            listChallengeRequests.erase(it);
            return true;
        }
        // The search goes on, since a later challenge to the same address and opcode may match.
        // The warning appears only if none did, and contactID is then left as it was.
        wrongAnswer = true;
    }
    if (wrongAnswer)
        WriteDebugLogWarning("Kad: IsLegacyChallenge: Wrong challenge answer received, client not verified (%s)",
                             KadIPToString(ip));
    return false;
}

bool CPacketTracking::InTrackListIsAllowedPacket(uint32_t ip, uint8_t opcode)
{
    const SRequestLimit limit = RequestLimit(opcode);
    if (limit.perMinute == 0)
        return true;
    // The time in which one request is given back: 2 per minute gives 30000 ms, 10 gives 6000 ms.
    // The division is in whole seconds, so a limit that does not divide 60 is rounded, and one
    // above 60 would make the step 0 and the division below fail.
    const uint32_t stepMs = 60 / limit.perMinute * 1000;
    const uint32_t now = clock.GetTickCount();
    // Must run before the record is looked up: a cleanup afterwards could erase the record that
    // the reference points to.
    if (now - lastTrackInCleanup > CLEANUP_INTERVAL_MS)
        InTrackListCleanup();

    TrackPacketsIn_Struct& record = mapTrackPacketsIn.try_emplace(ip, TrackPacketsIn_Struct{ip, now, {}}).first->second;
    auto entry =
        std::find_if(record.trackedRequests.begin(), record.trackedRequests.end(),
                     [&](const TrackedRequestIn_Struct& request) { return request.opcode == limit.countedAs; });
    if (entry == record.trackedRequests.end())
    {
        record.trackedRequests.push_back({1, now, limit.countedAs, false});
        record.lastExpire = Later(record.lastExpire, now + stepMs);
        return true;
    }

    // One request of the allowance comes back every step.
    const uint32_t elapsed = now - entry->firstAdded;
    if (entry->count > 0 && elapsed > stepMs)
    {
        const uint32_t steps = elapsed / stepMs;
        // More steps have passed than requests are counted, so the allowance is full again and the
        // period restarts now. This also keeps the unsigned subtraction below from wrapping.
        if (entry->count < steps)
        {
            entry->count = 0;
            entry->firstAdded = now;
        }
        else
        {
            entry->count -= steps;
            // Moves on by whole steps only, so the remainder is not lost. At 2 per minute, 45 s
            // after firstAdded, one request is given back and 15 s already count towards the next.
            entry->firstAdded += steps * stepMs;
        }
    }
    // Dropped requests count too, so a sender that does not slow down stays blocked and moves
    // towards the ban.
    entry->count++;
    // The tick at which the whole count will have been given back: 3 requests at 30000 ms each
    // expire 90000 ms after firstAdded. Later keeps the furthest tick over all kinds of this
    // address.
    record.lastExpire = Later(record.lastExpire, entry->firstAdded + stepMs * entry->count);

    // At 2 per minute this is passed when the count reaches 11. It must be tested before the plain
    // limit, whose branch would otherwise only drop the packet.
    if (entry->count > 5 * limit.perMinute)
    {
        WriteDebugLogWarning("Kad: Massive request flood detected for opcode 0x%X (0x%X) from IP %s - Banning IP",
                             unsigned(limit.countedAs), unsigned(opcode), KadIPToString(ip));
        bans.AddBannedIP(ip);
        return false;
    }
    if (entry->count <= limit.perMinute)
    {
        // Back within the limit, so the next flood is logged again; during one flood the message
        // appears once.
        entry->logged = false;
        return true;
    }
    if (!entry->logged)
    {
        WriteDebugLog("Kad: Request flood detected for opcode 0x%X (0x%X) from IP %s - Droping packets with this "
                      "opcode",
                      unsigned(limit.countedAs), unsigned(opcode), KadIPToString(ip));
        entry->logged = true;
    }
    return false;
}

void CPacketTracking::InTrackListCleanup()
{
    const uint32_t now = clock.GetTickCount();
    const size_t before = mapTrackPacketsIn.size();
    // A record goes only when its latest expiry has passed. Removing it earlier would hand the
    // sender a fresh allowance.
    std::erase_if(mapTrackPacketsIn, [now](const auto& item) { return int32_t(item.second.lastExpire - now) < 0; });
    lastTrackInCleanup = now;
    WriteDebugLog("Cleaned up Kad Incoming Requests Tracklist, entries before: %u, after %u", unsigned(before),
                  unsigned(mapTrackPacketsIn.size()));
}
} // namespace Kademlia
