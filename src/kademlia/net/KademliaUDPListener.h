#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "kademlia/net/PacketTracking.h"
#include "kademlia/utils/KadTag.h"
#include "core/crypto/KadUInt128.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>

class Packet;

namespace Kademlia
{
class CContact;
class CDataIO;
class CKadClientSearcher;
class CKadEngine;
class CKadPrefs;
class IKadNodeContext;

// One received datagram as the handlers see it: the payload after the 2-byte header.
struct SKadPacketIn
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t ip = 0; // host order
    uint16_t port = 0;
    bool validReceiverKey = false;
    KadUDPKeyPair senderKey;
};

// The one entry and the one exit of the node's datagrams. What arrives passes the DNS-port rule and the flood
// limits, then its opcode's size and request checks before any field is read; a datagram that breaks them is
// thrown out as a text (the socket logs and drops it). Every send is tracked, large payloads are packed, and the
// datagram goes to the client UDP socket with the receiver's verify key while our public address is the one it was
// given for.
class CKademliaUDPListener final : public CPacketTracking
{
public:
    static constexpr uint32_t PACK_THRESHOLD = 200;
    // Contacts an answer to a bootstrap request carries.
    static constexpr uint32_t BOOTSTRAP_ANSWER_CONTACTS = 20;

    CKademliaUDPListener(CKadEngine& engine, const IKadNodeContext& context);
    ~CKademliaUDPListener() override;

    // A whole datagram (0xE4 first, at least 2 bytes) from ip:port in host order.
    void ProcessPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, bool validReceiverKey,
                       KadUDPKeyPair senderKey);
    // A second-generation bootstrap asks for contacts only; the legacy one sends our details.
    void SendBootstrapRequest(uint32_t ip, uint16_t port, bool kad2, uint8_t kadVersion, const CKadUInt128* targetID);
    // A second-generation bootstrap request to a host the user named: a text starting with a letter is looked up
    // (the first IPv4 address; nothing when it does not resolve), any other must be a dotted address. The answer
    // of a lookup that comes after the listener went is dropped.
    void BootstrapFromHostName(const QString& host, uint16_t port);

    // Our hello-like details in the form the receiver's version reads: the legacy 25-byte record for version 0,
    // else the second-generation hello (obfuscated towards version 6 and up).
    void SendOwnDetails(uint8_t opcode, uint32_t ip, uint16_t port, uint8_t kadVersion, KadUDPKeyPair targetKey,
                        const CKadUInt128* targetID, bool requestAckPacket);
    void SendPayload(const uint8_t* data, uint32_t length, uint8_t opcode, uint32_t ip, uint16_t port,
                     KadUDPKeyPair targetKey, const CKadUInt128* targetID);
    // A buffer that holds the 2-byte header and the payload; the opcode is its second byte.
    void SendPrebuiltPacket(const uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port, KadUDPKeyPair targetKey,
                            const CKadUInt128* targetID);
    void SendEmptyPacket(uint8_t opcode, uint32_t ip, uint16_t port, KadUDPKeyPair targetKey,
                         const CKadUInt128* targetID);

    // Asks the node to connect to our TCP port; its answers count for a while.
    void SendFirewallCheckRequest(uint32_t ip, uint16_t port, KadUDPKeyPair senderKey, uint8_t contactVersion);

    // Proves that an old node (no verify keys, no hello acks) is at its address: it must name its own ID back.
    void SendLegacyChallenge(uint32_t ip, uint16_t port, const CKadUInt128& contactID, bool kad2);

    // A source publish of the file to the contact, in the form its version reads (obfuscated from version 6).
    void SendSourcePublish(const CContact& contact, const CKadUInt128& fileID, const CKadUInt128& sourceID,
                           const TagList& tags);

    // Asks the node at ip:udpPort (host order) for its ID with a hello; the answer from ip with that TCP port, or a
    // timeout after 60 s, reaches the requester.
    bool FindNodeIDByIP(CKadClientSearcher& requester, uint32_t ip, uint16_t tcpPort, uint16_t udpPort);
    // Forgets the requester's pending requests without a call (none: no requester's) and reports a timeout for
    // those that expired.
    void ExpireNodeIDRequests(const CKadClientSearcher* requester);

    // The opcode's name, or none for an opcode outside the protocol.
    static const char* GetOpcodeName(uint8_t opcode);

private:
    static constexpr uint32_t NODE_ID_REQUEST_MS = 60000;
    struct SFetchNodeID
    {
        uint32_t ip = 0;
        uint16_t tcpPort = 0;
        uint32_t expires = 0;
        CKadClientSearcher* requester = nullptr;
    };

    using Handler = void (CKademliaUDPListener::*)(const SKadPacketIn& packet);
    struct SOpcodeRule;
    static const SOpcodeRule* FindRule(uint8_t opcode);

    void Send(std::unique_ptr<Packet> packet, bool pack, uint32_t ip, uint16_t port, KadUDPKeyPair targetKey,
              const CKadUInt128* targetID);
    CKadPrefs& Prefs() const;

    bool AddHelloContact2(const SKadPacketIn& packet, uint16_t& port, uint8_t& version, bool& ipVerified,
                          bool fromHelloRequest, bool* asksForAck, CKadUInt128& contactID);
    bool AddHelloContact(CKadUInt128* contactID, const SKadPacketIn& packet, bool& ipVerified);
    void SendBootstrapContacts(const SKadPacketIn& packet, bool kad2);
    void AddBootstrapContacts(CDataIO& records, uint16_t count, bool kad2, bool verified);

    void Process_KADEMLIA_BOOTSTRAP_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_BOOTSTRAP_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_BOOTSTRAP_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA2_BOOTSTRAP_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_HELLO_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_HELLO_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_HELLO_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA2_HELLO_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA2_HELLO_RES_ACK(const SKadPacketIn& packet);
    void Process_KADEMLIA2_PING(const SKadPacketIn& packet);
    void Process_KADEMLIA2_PONG(const SKadPacketIn& packet);
    void Process_KADEMLIA2_FIREWALLUDP(const SKadPacketIn& packet);

    void ProcessFirewalledRequest(const SKadPacketIn& packet, bool secondGeneration);
    void Process_KADEMLIA_FIREWALLED_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_FIREWALLED2_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_FIREWALLED_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_FIREWALLED_ACK_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_FINDBUDDY_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_FINDBUDDY_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_CALLBACK_REQ(const SKadPacketIn& packet);
    void GreetLegacyAsker(const SKadPacketIn& packet);
    void AnswerLookupRequest(const SKadPacketIn& packet, bool kad2);
    void TakeLookupAnswer(const SKadPacketIn& packet, bool kad2);
    void Process_KADEMLIA_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA2_RES(const SKadPacketIn& packet);

    void Process_KADEMLIA_SEARCH_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_SEARCH_KEY_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_SEARCH_SOURCE_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_SEARCH_NOTES_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_SEARCH_NOTES_REQ(const SKadPacketIn& packet);
    // Target, count and the results, each handed to the lookup of the target.
    void ProcessSearchResults(CDataIO& in);
    void Process_KADEMLIA_SEARCH_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA2_SEARCH_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_SEARCH_NOTES_RES(const SKadPacketIn& packet);

    // The gate of every publish: nothing while we cannot be reached over UDP, nor (with the bad-address filter)
    // for a target far from our ID. Reads the target.
    bool PublishTargetAccepted(CDataIO& in, CKadUInt128& target);
    void SendPublishAnswer(uint8_t opcode, const CKadUInt128& target, uint8_t load, uint32_t ip, uint16_t port,
                           KadUDPKeyPair key);
    void Process_KADEMLIA2_PUBLISH_KEY_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_PUBLISH_SOURCE_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_PUBLISH_NOTES_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_PUBLISH_NOTES_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA_PUBLISH_REQ(const SKadPacketIn& packet);
    void Process_KADEMLIA2_PUBLISH_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_PUBLISH_RES(const SKadPacketIn& packet);
    void Process_KADEMLIA_PUBLISH_NOTES_RES(const SKadPacketIn& packet);

    CKadEngine& engine;
    const IKadNodeContext& context;

    std::list<SFetchNodeID> nodeIDRequests;
    // Lives as long as the listener: host lookups still running when it goes answer no one.
    QObject hostLookupGuard;
};
} // namespace Kademlia
