/*
 * Keeps the age and expiry of one known node. UpdateType sets both when the node is heard from,
 * and CheckingType moves the contact one type towards dropping before a probe. Times come from the
 * clock given to the constructor, and the zone's small timer reads type and expiry to choose
 * between waiting, probing and removal.
 */
#include "kademlia/routing/Contact.h"

#include "kademlia/node/KadClock.h"

namespace Kademlia
{
CContact::CContact(const IKadClock& nodeClock, const CKadUInt128& id, const CKadUInt128& reference, uint32_t address,
                   uint16_t udp, uint16_t tcp, uint8_t kadVersion, KadUDPKeyPair key, bool verified)
    : clock(&nodeClock), clientID(id), distance(id), ip(address), tcpPort(tcp), udpPort(udp), version(kadVersion),
      ipVerified(verified), udpKey(key)
{
    distance.Xor(reference);
    lastTypeSet = created = Now();
}

// The shown flag stays false, so the end of a copy is not reported to the view.
CContact::CContact(const CContact& other)
    : clock(other.clock), clientID(other.clientID), distance(other.distance), ip(other.ip), tcpPort(other.tcpPort),
      udpPort(other.udpPort), inUse(other.inUse), lastTypeSet(other.lastTypeSet), expires(other.expires),
      created(other.created), type(other.type), version(other.version), checkKad2(other.checkKad2),
      ipVerified(other.ipVerified), receivedHello(other.receivedHello), udpKey(other.udpKey)
{
}

time_t CContact::Now() const
{
    return clock->GetTime();
}

void CContact::SetClientID(const CKadUInt128& id, const CKadUInt128& ownID)
{
    clientID = id;
    distance = ownID;
    distance.Xor(id);
}

void CContact::SetIPAddress(uint32_t newIP)
{
    if (ip == newIP)
        return;
    ipVerified = false;
    ip = newIP;
}

time_t CContact::GetLastSeen() const
{
    if (expires == 0)
        return 0;
    // Takes off the lifetime UpdateType added: type 2 expiring at now + 3600 gives now.
    switch (type)
    {
    case 0:
        return expires - 7200;
    case 1:
        return expires - 5400;
    case 2:
        return expires - 3600;
    default:
        return 0;
    }
}

void CContact::UpdateType()
{
    const time_t now = Now();
    // Whole hours: 3599 seconds of age give type 2, 3600 give type 1, 7200 give type 0.
    const time_t hours = (now - created) / 3600;
    if (hours <= 0)
    {
        type = 2;
        expires = now + 3600;
    }
    else if (hours == 1)
    {
        type = 1;
        expires = now + 5400;
    }
    else
    {
        type = TYPE_BEST;
        expires = now + 7200;
    }
}

void CContact::CheckingType()
{
    const time_t now = Now();
    if (now - lastTypeSet < 10 || type == TYPE_DROPPING)
        return;
    lastTypeSet = now;
    // Leaves 120 seconds for an answer, after which UpdateType sets a longer expiry.
    expires = now + 120;
    ++type;
}

bool CContact::CheckIfKad2()
{
    const bool pending = checkKad2;
    checkKad2 = false;
    return pending;
}
} // namespace Kademlia
