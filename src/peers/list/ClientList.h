#pragma once

#include "files/queue/DeadSources.h"
#include "peers/list/ClientListStats.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Kademlia
{
class CContact;
class CKadUInt128;
} // namespace Kademlia

class CClientCredits;
class CClientReqSocket;
class CUpDownClient;
class IUploadClient;

// Every peer object of the program, and what is remembered about peers beyond them: banned addresses, the ports
// and credits seen from each address, the pending connection attempts and the clients of Kademlia checks with the
// current buddy. The main timer calls Process once a second.
class CClientList final
{
public:
    static constexpr uint32_t BAN_TIME_MS = 7200000;
    static constexpr uint32_t BAN_CLEANUP_MS = 1200000;
    static constexpr uint32_t TRACKED_TIME_MS = 7200000;
    static constexpr uint32_t TRACKED_CLEANUP_MS = 3600000;
    static constexpr uint32_t CLIENT_CLEANUP_MS = 2040000;
    static constexpr uint32_t CONNECT_TIMEOUT_MS = 45000;
    static constexpr uint32_t KAD_IP_KEEP_MS = 180000;

    enum EBuddyStatus : uint8_t
    {
        BUDDY_DISCONNECTED = 0,
        BUDDY_CONNECTING = 1,
        BUDDY_CONNECTED = 2,
    };

    // The ports seen from one address, each with the credits of the user hash last seen on it.
    struct CDeletedClient
    {
        struct PORTANDHASH
        {
            uint16_t port = 0;
            const CClientCredits* credits = nullptr;
        };
        std::vector<PORTANDHASH> ports;
        uint32_t inserted = 0;
        int32_t badRequests = 0;
    };

    CClientList();
    // Deletes what is still listed.
    ~CClientList();
    CClientList(const CClientList&) = delete;
    CClientList& operator=(const CClientList&) = delete;

    // The list owns the client from here on.
    void AddClient(CUpDownClient* client, bool skipDupTest = false);
    // Called by the client's destructor.
    void RemoveClient(CUpDownClient* client);
    bool ContainsClient(const CUpDownClient* client) const;
    // At shut-down.
    void DeleteAll();
    size_t GetClientCount() const { return clients.size(); }
    const std::list<CUpDownClient*>& GetClients() const { return clients; }
    // Offers the peers' addresses to the upload speed sense while it wants hosts; true when it has enough.
    bool GiveSpeedSenseHosts() const;
    // Whether a peer that a file or a worker thread holds on to is still a listed client.
    bool IsValidClient(const IUploadClient* client) const;

    // A newly identified client that is a peer already listed is replaced by that one: the caller's pointer then
    // points at the listed client, which takes over the connection the hello came on, and the new object is gone.
    // False when there is no such peer, or when the listed one is another connected peer with the same hash.
    bool MergeWithKnownClient(CUpDownClient*& client, CClientReqSocket* sender);

    CUpDownClient* FindClientByIP(uint32_t ip) const;
    CUpDownClient* FindClientByIPAndTCPPort(uint32_t ip, uint16_t port) const;
    CUpDownClient* FindClientByIPAndUDPPort(uint32_t ip, uint16_t port) const;
    CUpDownClient* FindClientByIPAndKadPort(uint32_t ip, uint16_t port) const;
    // An IP or port of 0 matches any.
    CUpDownClient* FindClientByUserHash(const uint8_t* hash, uint32_t ip = 0, uint16_t port = 0) const;

    // Addresses are first byte lowest; a ban lasts BAN_TIME_MS from its last entry.
    void AddBannedIP(uint32_t ip);
    bool IsBannedIP(uint32_t ip) const;
    void RemoveBannedIP(uint32_t ip);
    size_t GetBannedCount() const { return bannedList.size(); }
    // Counts the known clients by kind and version; returns how many are known.
    uint32_t GetStatistics(ClientListStats& stats, ClientVersionMaps& versions) const;

    void TrackClient(const CUpDownClient* client);
    void TrackBadRequest(const CUpDownClient* client, int32_t delta);
    int32_t GetBadRequests(const CUpDownClient* client) const;
    size_t GetTrackedClientCount(uint32_t ip) const;
    size_t GetTrackedCount() const { return trackedClientsList.size(); }
    // False when another user hash (credits record) was last seen on this address and port.
    bool IsSameHashOnPort(uint32_t ip, uint16_t port, const CClientCredits* credits) const;

    void AddConnectingClient(CUpDownClient* client);
    void RemoveConnectingClient(const CUpDownClient* client);
    bool IsConnecting(const CUpDownClient* client) const;

    void AddKadFirewallCheckIP(uint32_t ip);
    bool IsKadFirewallCheckIP(uint32_t ip) const;
    // A node we asked for a TCP firewall check reports success: true once for each of our requests to it.
    bool AcknowledgeKadFirewallCheck(uint32_t ip);
    // What Kademlia asks of the client side; the contact's address is in host order, its ID the peer's user hash.
    bool AddKadFirewallRequest(const Kademlia::CContact& contact, uint8_t connectOptions);
    void RequestBuddy(const Kademlia::CContact& contact, uint8_t connectOptions);
    bool IncomingBuddy(const Kademlia::CContact& contact, const Kademlia::CKadUInt128& buddyID);
    bool RequestUDPFirewallCheck(const Kademlia::CContact& contact);
    void AddDirectCallbackIP(uint32_t ip);
    // False while the address asked for a direct callback within KAD_IP_KEEP_MS.
    bool AllowDirectCallback(uint32_t ip) const;

    void AddToKadList(CUpDownClient* client);
    void RemoveFromKadList(CUpDownClient* client);
    bool IsInKadList(const CUpDownClient* client) const;
    CUpDownClient* GetBuddy() const { return buddy; }
    uint8_t GetBuddyStatus() const { return buddyStatus; }
    // The address of the peer that relays callbacks to us while we are firewalled; 0 without one.
    uint32_t GetBuddyIP() const;

    // Once a second.
    void Process();
    // Every few minutes, from the download queue: sources waiting for one download that another one needs more
    // move there.
    void ProcessA4AFClients();

    // Sources found useless for any download.
    CDeadSources& GetGlobalDeadSourceList() { return globalDeadSourceList; }
    const CDeadSources& GetGlobalDeadSourceList() const { return globalDeadSourceList; }

private:
    struct IPANDTICS
    {
        uint32_t ip = 0;
        uint32_t inserted = 0;
        bool acknowledged = false;
    };
    struct CONNECTINGCLIENT
    {
        CUpDownClient* client = nullptr;
        uint32_t connectionStart = 0;
    };

    void CleanUpBans();
    void CleanUpTrackedClients();
    void ProcessKadClients();
    void ProcessBuddy();
    // The check connection to us stands: tell the node that asked for it.
    void ConfirmFirewallCheck(CUpDownClient* client);
    void CleanUpClients();
    void TimeOutConnectionAttempts();
    static void AddRecentIP(std::vector<IPANDTICS>& list, uint32_t ip);
    static bool IsRecentIP(const std::vector<IPANDTICS>& list, uint32_t ip);
    bool IsOwnAddress(const Kademlia::CContact& contact) const;
    // A new client for the contact's address and TCP port, listed in both lists.
    CUpDownClient* AddKadClient(const Kademlia::CContact& contact, uint8_t kadState);
    // The buddy and its state; a change is shown where the buddy state is shown.
    void SetBuddy(CUpDownClient* client, EBuddyStatus status);

    std::list<CUpDownClient*> clients;
    std::vector<CUpDownClient*> kadList;
    std::unordered_map<uint32_t, uint32_t> bannedList;
    std::unordered_map<uint32_t, std::unique_ptr<CDeletedClient>> trackedClientsList;
    uint32_t lastBannCleanUp = 0;
    uint32_t lastTrackedCleanUp = 0;
    uint32_t lastClientCleanUp = 0;
    CUpDownClient* buddy = nullptr;
    uint8_t buddyStatus = BUDDY_DISCONNECTED;
    std::vector<IPANDTICS> firewallCheckRequests;
    std::vector<IPANDTICS> directCallbackRequests;
    std::vector<CONNECTINGCLIENT> connectingClients;
    CDeadSources globalDeadSourceList;
};
