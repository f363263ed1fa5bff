#pragma once

#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <vector>

namespace Kademlia
{
class CRoutingZone;
class IKadNodeContext;

// The node's own identity and the state the Kademlia code shares: the Kad ID (kept in preferencesKad.dat), the
// public address other nodes report, the TCP firewall check, the voted external UDP port, the network size
// estimates and statistics about other nodes' firewalls. Built when the engine starts; writes its file when it
// goes.
class CKadPrefs final
{
public:
    static constexpr time_t CONNECTION_TIMEOUT_S = 1200;
    static constexpr size_t EXTERNAL_PORT_VOTERS = 3;

    explicit CKadPrefs(const IKadNodeContext& nodeContext);
    ~CKadPrefs();
    CKadPrefs(const CKadPrefs&) = delete;
    CKadPrefs& operator=(const CKadPrefs&) = delete;

    CKadUInt128 GetKadID() const { return kadID; }
    CKadUInt128 GetClientHash() const { return clientHash; }
    // Host order: the first octet is the most significant byte.
    uint32_t GetIPAddress() const { return ip; }
    // A change takes two equal reports in a row.
    void SetIPAddress(uint32_t newIP);

    void SetLastContact();
    time_t GetLastContact() const { return lastContact; }
    bool IsConnected() const;
    bool HasLostConnection() const;

    bool GetFirewalled() const;
    void IncRecheckIP() { ++recheckIP; }
    bool GetRecheckIP() const { return recheckIP < 4; }
    void IncFirewalled() { ++firewalled; }
    // Starts a new TCP firewall check cycle.
    void SetRecheckIP();
    void FirewallCheckDone();

    // Whether a buddy search is wanted; asking clears the wish.
    bool GetFindBuddy();
    void SetFindBuddy(bool value = true) { findBuddy = value; }
    bool GetPublish() const { return publish; }
    void SetPublish(bool value) { publish = value; }

    uint8_t GetTotalFile() const { return totalFile; }
    uint8_t GetTotalStoreSrc() const { return totalStoreSrc; }
    uint8_t GetTotalStoreKey() const { return totalStoreKey; }
    uint8_t GetTotalSource() const { return totalSource; }
    uint8_t GetTotalNotes() const { return totalNotes; }
    uint8_t GetTotalStoreNotes() const { return totalStoreNotes; }
    void SetTotalFile(uint8_t value) { totalFile = value; }
    void SetTotalStoreSrc(uint8_t value) { totalStoreSrc = value; }
    void SetTotalStoreKey(uint8_t value) { totalStoreKey = value; }
    void SetTotalSource(uint8_t value) { totalSource = value; }
    void SetTotalNotes(uint8_t value) { totalNotes = value; }
    void SetTotalStoreNotes(uint8_t value) { totalStoreNotes = value; }

    uint32_t GetKademliaUsers() const { return kademliaUsers; }
    void SetKademliaUsers(uint32_t value) { kademliaUsers = value; }
    uint32_t GetKademliaFiles() const { return kademliaFiles; }
    // The files estimate from the users estimate and what servers and the own store know of files per user.
    void SetKademliaFiles(uint32_t storedKeywords = 0);

    // The verify key this node hands to the node at targetIP (host order); never 0.
    uint32_t GetUDPVerifyKey(uint32_t targetIP) const;

    bool GetUseExternKadPort() const { return useExternKadPort; }
    void SetUseExternKadPort(bool value) { useExternKadPort = value; }
    uint16_t GetExternalKadPort() const { return externKadPort; }
    uint16_t GetInternKadPort() const;
    // One reporter's view of our UDP port; the vote closes at three reporters or at the first agreement.
    void SetExternKadPort(uint16_t port, uint32_t fromIP);
    // True while the vote is still open; with reset, the vote starts over.
    bool FindExternKadPort(bool reset = false);

    void StatsIncUDPFirewalledNodes(bool isFirewalled);
    void StatsIncTCPFirewalledNodes(bool isFirewalled);
    float StatsGetFirewalledRatio(bool udp) const;
    // The share of contacts of version 8 or up in the routing table, recounted at most once a minute.
    float StatsGetKadV8Ratio(const CRoutingZone& routingZone);

    const QString& GetFileName() const { return fileName; }

private:
    void ReadFile();
    void WriteFile() const;
    time_t Now() const;

    const IKadNodeContext& context;
    QString fileName;
    time_t lastContact = 0;
    CKadUInt128 kadID;
    CKadUInt128 clientHash;
    uint32_t ip = 0;
    uint32_t ipLast = 0;
    uint32_t recheckIP = 0;
    uint32_t firewalled = 0;
    uint32_t kademliaUsers = 0;
    uint32_t kademliaFiles = 0;
    uint8_t totalFile = 0;
    uint8_t totalStoreSrc = 0;
    uint8_t totalStoreKey = 0;
    uint8_t totalSource = 0;
    uint8_t totalNotes = 0;
    uint8_t totalStoreNotes = 0;
    bool publish = false;
    bool findBuddy = false;
    bool lastFirewallState = true;
    bool useExternKadPort = true;
    uint16_t externKadPort = 0;
    std::vector<uint32_t> externPortIPs;
    std::vector<uint16_t> externPorts;
    uint32_t statsUDPOpenNodes = 0;
    uint32_t statsUDPFirewalledNodes = 0;
    uint32_t statsTCPOpenNodes = 0;
    uint32_t statsTCPFirewalledNodes = 0;
    time_t statsKadV8LastChecked = 0;
    float statsKadV8Ratio = 0.0f;
};
} // namespace Kademlia
