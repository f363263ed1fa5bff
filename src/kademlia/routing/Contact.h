#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <ctime>

namespace Kademlia
{
class IKadClock;

// One known Kademlia node: an entry of the routing table, a candidate of a lookup or of a bootstrap. Besides its
// addresses it carries the ageing state that decides when it is probed and when it is dropped; while a lookup
// holds it (in-use count above 0) nothing may free it.
class CContact final
{
public:
    // Type 0 is known for two hours or more, 3 is new, 4 about to be dropped.
    static constexpr uint8_t TYPE_BEST = 0;
    static constexpr uint8_t TYPE_NEW = 3;
    static constexpr uint8_t TYPE_DROPPING = 4;

    // The distance is clientID XOR reference: the own Kad ID for a routing contact, the target for a lookup's.
    CContact(const IKadClock& clock, const CKadUInt128& clientID, const CKadUInt128& reference, uint32_t ip,
             uint16_t udpPort, uint16_t tcpPort, uint8_t version, KadUDPKeyPair udpKey, bool ipVerified);
    // Copies everything but the shown flag.
    CContact(const CContact& other);
    CContact& operator=(const CContact&) = delete;

    const CKadUInt128& GetClientID() const { return clientID; }
    // Recomputes the distance against the own Kad ID.
    void SetClientID(const CKadUInt128& id, const CKadUInt128& ownID);
    const CKadUInt128& GetDistance() const { return distance; }
    QString GetClientIDString() const { return clientID.ToHexString(); }
    QString GetDistanceString() const { return distance.ToBinaryString(); }

    // Host order: the first octet is the most significant byte.
    uint32_t GetIPAddress() const { return ip; }
    // A new address is not verified yet.
    void SetIPAddress(uint32_t newIP);
    uint16_t GetTCPPort() const { return tcpPort; }
    void SetTCPPort(uint16_t port) { tcpPort = port; }
    uint16_t GetUDPPort() const { return udpPort; }
    void SetUDPPort(uint16_t port) { udpPort = port; }
    uint8_t GetVersion() const { return version; }
    void SetVersion(uint8_t value) { version = value; }
    uint8_t GetType() const { return type; }
    KadUDPKeyPair GetUDPKey() const { return udpKey; }
    void SetUDPKey(KadUDPKeyPair key) { udpKey = key; }
    bool IsIpVerified() const { return ipVerified; }
    void SetIpVerified(bool value) { ipVerified = value; }
    bool GetReceivedHelloPacket() const { return receivedHello; }
    void SetReceivedHelloPacket() { receivedHello = true; }
    // Whether the node's view shows it: then its leaving the table is told to the view.
    bool IsShown() const { return shown; }
    void SetShown(bool value) { shown = value; }

    bool InUse() const { return inUse > 0; }
    uint32_t GetInUse() const { return inUse; }
    void IncUse() { ++inUse; }
    void DecUse()
    {
        if (inUse > 0)
            --inUse;
    }

    time_t GetCreatedTime() const { return created; }
    time_t GetExpireTime() const { return expires; }
    void SetExpireTime(time_t value) { expires = value; }
    time_t GetLastTypeSet() const { return lastTypeSet; }
    // When the node was last heard from, from its expiry and type; 0 when unknown.
    time_t GetLastSeen() const;

    // The node was heard from: its type follows its age.
    void UpdateType();
    // The node is about to be probed: one step nearer to being dropped, at most once in 10 seconds.
    void CheckingType();
    // Whether an old node still has to be asked once with the newer hello; true at most once.
    bool CheckIfKad2();

private:
    time_t Now() const;

    const IKadClock* clock;
    CKadUInt128 clientID;
    CKadUInt128 distance;
    uint32_t ip = 0;
    uint16_t tcpPort = 0;
    uint16_t udpPort = 0;
    uint32_t inUse = 0;
    time_t lastTypeSet = 0;
    time_t expires = 0;
    time_t created = 0;
    uint8_t type = TYPE_NEW;
    uint8_t version = 0;
    bool shown = false;
    bool checkKad2 = true;
    bool ipVerified = false;
    bool receivedHello = false;
    KadUDPKeyPair udpKey;
};
} // namespace Kademlia
