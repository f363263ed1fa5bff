#pragma once

#include "core/crypto/KadUInt128.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace Kademlia
{
class IKadClientSide;
class IKadClock;

// One request we sent: answers to it are accepted for three minutes.
struct TrackPackets_Struct
{
    uint32_t ip = 0;
    uint32_t inserted = 0;
    uint8_t opcode = 0;
};

// One challenge sent to an old-protocol node whose identity still has to be confirmed.
struct TrackChallenge_Struct
{
    uint32_t ip = 0;
    uint32_t inserted = 0;
    uint8_t opcode = 0;
    CKadUInt128 contactID;
    CKadUInt128 challenge;
};

struct TrackedRequestIn_Struct
{
    uint32_t count = 0;
    uint32_t firstAdded = 0;
    uint8_t opcode = 0;
    bool logged = false;
};

// The requests of one sending address, counted per kind.
struct TrackPacketsIn_Struct
{
    uint32_t ip = 0;
    uint32_t lastExpire = 0;
    std::vector<TrackedRequestIn_Struct> trackedRequests;
};

// What the node asked of whom, the pending legacy challenges, and the count of incoming requests per address and
// kind that drops floods. Addresses are in host order (first octet most significant); times are ticks of the
// node's clock, compared by unsigned difference so that the 49.7-day wrap changes nothing.
class CPacketTracking
{
public:
    static constexpr uint32_t TRACK_TIME_MS = 180000;
    static constexpr uint32_t CLEANUP_INTERVAL_MS = 720000;

    // A massive flood bans the address in the client side's list.
    CPacketTracking(const IKadClock& nodeClock, IKadClientSide& clientSide);
    virtual ~CPacketTracking();
    CPacketTracking(const CPacketTracking&) = delete;
    CPacketTracking& operator=(const CPacketTracking&) = delete;

    // Remembers a request whose answer we expect; other opcodes are not tracked.
    void AddTrackedOutPacket(uint32_t ip, uint8_t opcode);
    // Whether we asked this address with this request in the last three minutes; the entry is used up unless
    // dontRemove.
    bool IsOnOutTrackList(uint32_t ip, uint8_t opcode, bool dontRemove = false);
    bool HasActiveLegacyChallenge(uint32_t ip) const;
    // A challenge of 0 accepts any answer of the address to that opcode.
    void AddLegacyChallenge(const CKadUInt128& contactID, const CKadUInt128& challenge, uint32_t ip, uint8_t opcode);
    // Whether the answer matches a pending challenge; hands out the contact it was sent to and uses it up.
    bool IsLegacyChallenge(const CKadUInt128& challenge, uint32_t ip, uint8_t opcode, CKadUInt128& contactID);

    // The flood check of an incoming datagram; false: drop it. A massive flood bans the address through the
    // client list, so that the address is not heard on either network for the ban's time.
    bool InTrackListIsAllowedPacket(uint32_t ip, uint8_t opcode);
    void InTrackListCleanup();

    static bool IsTrackedOutListRequestPacket(uint8_t opcode);

private:
    const IKadClock& clock;
    IKadClientSide& bans;
    std::list<TrackPackets_Struct> listTrackedRequests;     // newest first
    std::list<TrackChallenge_Struct> listChallengeRequests; // oldest first
    std::unordered_map<uint32_t, TrackPacketsIn_Struct> mapTrackPacketsIn;
    uint32_t lastTrackInCleanup;
};
} // namespace Kademlia
