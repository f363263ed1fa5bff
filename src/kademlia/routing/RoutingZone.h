#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "kademlia/routing/RoutingBin.h"
#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <memory>

namespace Kademlia
{
class CContact;
class CDataIO;
class CKadEngine;
class CRoutingTable;
class IKadNodeContext;

// The routing table: a binary tree over the XOR distance to the own Kad ID. Inner zones have two subzones, leaves
// one bin. The tree splits where the own neighbourhood needs detail and merges where contacts thin out; every leaf
// probes and drops its contacts on its small timer and refills itself by a random lookup on its big timer. The root
// reads nodes.dat when it is built and writes it when it goes.
class CRoutingZone final
{
public:
    // Zones split only down to this level; near zones (index below 5 or level below 4) split whatever their index.
    static constexpr uint32_t MAX_SPLIT_LEVEL = 126;
    static constexpr uint32_t NEAR_INDEX = 5;
    static constexpr uint32_t NEAR_LEVEL = 4;
    // Two sibling leaves merge while they hold fewer contacts than this together.
    static constexpr uint32_t MERGE_BELOW = 5;
    static constexpr uint32_t FILE_CONTACTS = 200;
    static constexpr uint32_t FILE_TOP_DEPTH = 5;
    static constexpr size_t BOOTSTRAP_CONTACTS = 50;

    // The root. An empty file name keeps the table in memory only.
    CRoutingZone(CKadEngine& engine, const IKadNodeContext& context, const CKadUInt128& ownID, QString fileName);
    // The root writes nodes.dat; subzones that a split or merge removes never do.
    ~CRoutingZone();
    CRoutingZone(const CRoutingZone&) = delete;
    CRoutingZone& operator=(const CRoutingZone&) = delete;

    // True when the zone took the contact (contact is then empty); false leaves it with the caller. A known ID is
    // updated only with update set, which is cleared when nothing was updated.
    bool Add(std::unique_ptr<CContact>& contact, bool& update, bool& outIpVerified);
    // True when the contact entered or updated the table.
    bool Add(const CKadUInt128& id, uint32_t ip, uint16_t udpPort, uint16_t tcpPort, uint8_t version,
             KadUDPKeyPair udpKey, bool& ipVerified, bool update, bool fromFile, bool fromHello);
    // Add after refusing bad addresses, the IP filter and the DNS port of old nodes.
    bool AddUnfiltered(const CKadUInt128& id, uint32_t ip, uint16_t udpPort, uint16_t tcpPort, uint8_t version,
                       KadUDPKeyPair udpKey, bool& ipVerified, bool update, bool fromHello);
    bool IsAcceptableContact(const CContact* contact) const;
    bool VerifyContact(const CKadUInt128& id, uint32_t ip);

    CContact* GetContact(const CKadUInt128& id) const;
    CContact* GetContact(uint32_t ip, uint16_t port, bool tcpPort) const;
    CContact* GetRandomContact(uint32_t maxType, uint32_t minKadVersion) const;
    // distance is target XOR the own ID; with inUse every contact left in the result is held for the caller.
    void GetClosestTo(uint32_t maxType, const CKadUInt128& target, const CKadUInt128& distance, uint32_t maxRequired,
                      ContactMap& result, bool emptyFirst = true, bool inUse = false) const;
    uint32_t getBoostStrapContacts(ContactArray& result, uint32_t maxRequired) const;
    void TopDepth(int depth, ContactArray& result, bool emptyFirst = true) const;
    uint32_t GetNumContacts() const;
    void GetNumContacts(uint32_t& inRange, uint32_t& below, uint8_t minVersion) const;
    void SetAllContactsVerified();
    uint32_t EstimateCount() const;

    // True when it started a random lookup.
    bool OnBigTimer();
    void OnSmallTimer();
    // Merges sibling leaves that thinned out; the number of merges.
    uint32_t Consolidate();

    // nodes.dat, or the given file (a downloaded one).
    void readFile(const QString& specificFile = QString());
    // Reads a nodes.dat from its first byte; a short read throws. What is damaged about the file, or empty.
    QString ReadNodes(CDataIO& file);
    void writeFile();

    bool IsLeaf() const { return bin != nullptr; }
    uint32_t GetLevel() const { return level; }
    const CKadUInt128& GetZoneIndex() const { return zoneIndex; }
    CRoutingZone* GetSubZone(int side) const { return subZones[side].get(); }
    time_t GetNextBigTimer() const { return nextBigTimer; }
    time_t GetNextSmallTimer() const { return nextSmallTimer; }
    void SetNextBigTimer(time_t value) { nextBigTimer = value; }
    void SetNextSmallTimer(time_t value) { nextSmallTimer = value; }
    CRoutingTable& GetTable() const { return table; }

private:
    CRoutingZone(CRoutingZone* superZone, uint32_t level, const CKadUInt128& zoneIndex, CRoutingTable& table);
    void Init(CRoutingZone* superZone, uint32_t level, const CKadUInt128& zoneIndex);
    bool CanSplit() const;
    void Split();
    std::unique_ptr<CRoutingZone> GenSubZone(unsigned side);
    void StartTimer();
    void StopTimer();
    bool IsNear() const;
    void RandomLookup() const;
    const CRoutingZone* RandomBin() const;
    CRoutingBin& LeafFor(const CKadUInt128& distance) const;
    // Whether the address (host order) and UDP port of a contact read from a file or a hello may enter.
    bool PassesFilters(uint32_t ip, uint16_t udpPort, uint8_t version, bool fromFile) const;
    QString ReadBootstrapNodes(CDataIO& file);
    void SetAsideNodesFile(const QString& path, const QString& reason);

    std::unique_ptr<CRoutingTable> ownedTable; // the root's
    // The root's: a damaged nodes.dat that could not be kept aside is not overwritten in this run.
    bool keepNodesFile = false;
    CRoutingTable& table;
    time_t nextBigTimer = 0;
    time_t nextSmallTimer = 0;
    std::unique_ptr<CRoutingZone> subZones[2];
    CRoutingZone* superZone = nullptr;
    uint32_t level = 0;
    CKadUInt128 zoneIndex;
    std::unique_ptr<CRoutingBin> bin;
};
} // namespace Kademlia
