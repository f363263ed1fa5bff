/*
 * Gives a node under test its whole surroundings: time, identity, file paths, the client list and
 * the outgoing datagram port. The node reads its settings from public fields that a test may
 * change between calls, and what it sends or asks for is copied into vectors the test inspects
 * afterwards. The context owns both the clock and the client side and links them whenever the node
 * fetches the client side, so both count the same ticks. The recorders are mutable because the
 * node reaches them through const methods. Nothing here empties the vectors, so a test that wants
 * only new entries must clear or swap them out first.
 */
#pragma once

#include "kademlia/node/KadClientSide.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadClientServices.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/routing/Contact.h"

#include "core/io/Packet.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

// A node's surroundings set by the test: a clock that moves only when told, its own file and identity.
class CKadTestClock final : public Kademlia::IKadClock
{
public:
    uint32_t GetTickCount() const override { return tick; }
    time_t GetTime() const override { return time; }
    // Ticks count milliseconds, time counts whole seconds, and each call drops its own remainder:
    // Advance(1500) adds 1500 ticks and 1 second, while two calls of Advance(500) add 1000 ticks
    // and no second.
    void Advance(uint32_t milliseconds)
    {
        tick += milliseconds;
        time += milliseconds / 1000;
    }

    uint32_t tick = 0;
    time_t time = 1700000000;
};

// The client list as the test sets it: what the node asked of it is recorded, its answers are fields.
class CKadTestClientSide final : public Kademlia::IKadClientSide
{
public:
    // What the node handed over: the peer's address and ports (host order) and its user hash.
    struct SPeer
    {
        uint32_t ip = 0;
        uint16_t udpPort = 0;
        uint16_t tcpPort = 0;
        Kademlia::CKadUInt128 id;
        uint8_t connectOptions = 0;
        Kademlia::CKadUInt128 buddyID;
    };
    struct SCallback
    {
        Kademlia::CKadUInt128 buddyID;
        Kademlia::CKadUInt128 fileID;
        uint32_t ip = 0;
        uint16_t tcpPort = 0;
    };

    // Noting an address again replaces its entry: the window restarts at the current tick and the
    // acknowledgement count returns to 0, so each new request lets the same address acknowledge
    // once more.
    void NoteKadFirewallCheckIP(uint32_t ip) override { noted[ip] = {Now(), 0}; }
    bool IsKadFirewallCheckIP(uint32_t ip) const override
    {
        const auto found = noted.find(ip);
        // The window is open at 179999 ms and closed at 180000 ms. The unsigned difference stays
        // right when the tick counter wraps around. Without a clock no address counts as asked,
        // even a noted one.
        return found != noted.end() && clock && Now() - found->second.first < 180000;
    }
    bool AcknowledgeKadFirewallCheck(uint32_t ip) override
    {
        // The window check comes first, so the lookups with [] below find an existing entry and do
        // not insert one for an unknown address.
        if (!IsKadFirewallCheckIP(ip) || noted[ip].second > 0)
            return false;
        // The raised count makes a second acknowledgement fail until the address is noted again.
        ++noted[ip].second;
        return true;
    }
    bool AddKadFirewallRequest(const Kademlia::CContact& contact, uint8_t connectOptions) override
    {
        // Recorded before the answer is given, so a refused request shows up in the vector too.
        // The request brings no buddy ID, so that field is set to zero.
        firewallRequests.push_back(Peer(contact, connectOptions, Kademlia::CKadUInt128(0u)));
        return acceptFirewallRequests;
    }
    bool IncomingBuddy(const Kademlia::CContact& contact, const Kademlia::CKadUInt128& buddyID) override
    {
        incomingBuddies.push_back(Peer(contact, 0, buddyID));
        return acceptBuddies;
    }
    void RequestBuddy(const Kademlia::CContact& contact, uint8_t connectOptions) override
    {
        requestedBuddies.push_back(Peer(contact, connectOptions, Kademlia::CKadUInt128(0u)));
    }
    bool RequestUDPFirewallCheck(const Kademlia::CContact& contact) override
    {
        udpCheckRequests.push_back(Peer(contact, 0, Kademlia::CKadUInt128(0u)));
        return acceptUDPChecks;
    }
    uint8_t GetBuddyStatus() const override { return buddyStatus; }
    ECallbackRelay RelayCallback(const Kademlia::CKadUInt128& buddyID, const Kademlia::CKadUInt128& fileID,
                                 uint32_t requesterIP, uint16_t requesterTCPPort) override
    {
        // Callbacks grow only when the test has chosen Sent; with another outcome the node gets
        // that value back and nothing is recorded.
        if (relay == ECallbackRelay::Sent)
            callbacks.push_back({buddyID, fileID, requesterIP, requesterTCPPort});
        return relay;
    }
    uint8_t GetOwnConnectOptions() const override { return ownConnectOptions; }
    void AddBannedIP(uint32_t ip) override { banned.insert(ip); }
    bool IsBannedIP(uint32_t ip) const override { return banned.contains(ip); }

    // Copies the values out of the contact, so a record stays readable after the routing table has
    // dropped or changed that contact.
    static SPeer Peer(const Kademlia::CContact& contact, uint8_t options, const Kademlia::CKadUInt128& buddyID)
    {
        return {contact.GetIPAddress(),
                contact.GetUDPPort(),
                contact.GetTCPPort(),
                contact.GetClientID(),
                options,
                buddyID};
    }

    uint32_t Now() const { return clock ? clock->GetTickCount() : 0; }

    // Not owned. It is null until the context's GetClientSide runs for the first time; up to then
    // Now() gives 0 and the firewall window counts as closed.
    const Kademlia::IKadClock* clock = nullptr; // the node's
    bool acceptFirewallRequests = true;
    bool acceptBuddies = true;
    bool acceptUDPChecks = true;
    uint8_t buddyStatus = 0;
    ECallbackRelay relay = ECallbackRelay::NoBuddy;
    uint8_t ownConnectOptions = 0x01;
    // Address → (tick noted, acknowledgements taken).
    std::map<uint32_t, std::pair<uint32_t, int>> noted;
    std::vector<SPeer> firewallRequests;
    std::vector<SPeer> incomingBuddies;
    std::vector<SPeer> requestedBuddies;
    std::vector<SPeer> udpCheckRequests;
    std::vector<SCallback> callbacks;
    std::set<uint32_t> banned; // host order
};

class CKadTestContext final : public Kademlia::IKadNodeContext
{
public:
    const Kademlia::IKadClock& GetClock() const override { return clock; }
    QString GetPrefsFilePath() const override { return prefsFile; }
    // Beside the preferences file.
    QString GetConfigDir() const override { return QFileInfo(prefsFile).path(); }
    Kademlia::CKadUInt128 GetClientHash() const override { return clientHash; }
    uint16_t GetInternKadPort() const override { return udpPort; }
    QByteArray GetUDPVerifySecret() const override { return secret; }
    uint32_t GetServerAverageFiles() const override { return serverAverageFiles; }
    QString GetNodesFilePath() const override { return nodesFile; }
    uint16_t GetClientTCPPort() const override { return tcpPort; }
    uint32_t GetPublicIP() const override { return publicIP; }
    // The description is written only for a filtered address; otherwise the caller's string stays
    // as it was.
    bool IsIPFiltered(uint32_t ip, QString& description) const override
    {
        if (!filtered.contains(ip))
            return false;
        description = QStringLiteral("test range");
        return true;
    }
    bool GetLogFilteredIPs() const override { return true; }
    bool GetFilterBadIPs() const override { return filterBadIPs; }
    Kademlia::IKadClientServices& GetClientServices() const override
    {
        // Without services from the test, the interface's own default answers.
        return services ? *services : IKadNodeContext::GetClientServices();
    }
    void SendKadPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port, uint32_t receiverVerifyKey,
                       const Kademlia::CKadUInt128* targetID) const override
    {
        // The packet is destroyed when this call returns, so header and payload are copied into
        // one array: byte 0 is the protocol, byte 1 the opcode, and the payload starts at byte 2.
        SSent item{QByteArray(reinterpret_cast<const char*>(packet->GetUdpHeader()), Packet::UDP_HEADER_SIZE) +
                       QByteArray(reinterpret_cast<const char*>(packet->GetPayload()), int(packet->GetSize())),
                   ip,
                   port,
                   receiverVerifyKey,
                   targetID != nullptr,
                   targetID ? *targetID : Kademlia::CKadUInt128()};
        sent.push_back(item);
    }
    Kademlia::IKadClientSide& GetClientSide() const override
    {
        // Checked on every call, so a test can switch the failure on before a start and off again
        // for a later one.
        if (clientSideFails)
            throw std::runtime_error("the client side is not there");
        // The client side points at this context's own clock, so a copied context would keep using
        // the clock of its source until its own GetClientSide is called.
        clientSide.clock = &clock;
        return clientSide;
    }
    void KadSearchEnded(uint32_t type, const Kademlia::CKadUInt128& target, uint32_t searchID) const override
    {
        ended.push_back(SEnded{type, target, searchID});
    }
    void KadKeywordSearchFinished(uint32_t searchID) const override { keywordSearchesFinished.push_back(searchID); }
    // Stores the clock's seconds, not its ticks, so calls less than a second apart can leave equal
    // entries.
    void RecheckUPnPMappings() const override { upnpRechecks.push_back(clock.time); }

    CKadTestClock clock;
    QString prefsFile;
    Kademlia::CKadUInt128 clientHash{0x12345678u};
    uint16_t udpPort = 4672;
    QByteArray secret = QByteArray::fromHex("009e604a6e419cd6a010ed980eea3d8a");
    uint32_t serverAverageFiles = 0;
    QString nodesFile; // empty: the table stays in memory
    uint16_t tcpPort = 4662;
    uint32_t publicIP = 0;
    std::set<uint32_t> filtered; // network order
    bool filterBadIPs = true;
    // The file-sharing side a test gives the node; none answers nothing.
    Kademlia::IKadClientServices* services = nullptr;

    // What the node handed to the datagram port: the datagram with its 2-byte header, and where it went.
    struct SSent
    {
        QByteArray datagram;
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t receiverVerifyKey = 0;
        bool hasTarget = false;
        Kademlia::CKadUInt128 target;
    };
    // In sending order. Tests usually swap it with an empty vector, so that the next check sees
    // only what was sent since.
    mutable std::vector<SSent> sent;
    mutable CKadTestClientSide clientSide;
    // The listener, the last part a start builds, cannot reach the client side.
    bool clientSideFails = false;
    // When the node asked the port mapping to re-check.
    mutable std::vector<time_t> upnpRechecks;

    struct SEnded
    {
        uint32_t type = 0;
        Kademlia::CKadUInt128 target;
        uint32_t searchID = 0;
    };
    mutable std::vector<SEnded> ended;
    mutable std::vector<uint32_t> keywordSearchesFinished;
};
