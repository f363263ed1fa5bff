#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/utils/IOException.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "platform/net/HostLookup.h"

#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Kademlia;

constexpr uint32_t PEER_IP = 0x01020304;
constexpr uint16_t PEER_PORT = 4672;

// A datagram laid out from the wire tables: header, then the payload's fields.
QByteArray Datagram(uint8_t opcode, const QByteArray& payload = QByteArray())
{
    return QByteArray(1, char(0xE4)) + char(opcode) + payload;
}

void PutID(CFixtureBytes& out, const CKadUInt128& id)
{
    for (int i = 0; i < 4; ++i)
        out.U32(id.GetChunk(i));
}

CKadUInt128 GetID(const QByteArray& bytes, int offset)
{
    CKadUInt128 id;
    unsigned char be[16];
    for (int word = 0; word < 4; ++word)
    {
        const uint32_t value = qFromLittleEndian<uint32_t>(bytes.constData() + offset + 4 * word);
        qToBigEndian(value, be + 4 * word);
    }
    id.SetValueBE(be);
    return id;
}

// The second-generation hello: ID, TCP port, version, then the UDP-port tag (16-bit integer named 0xFC) and the
// options tag (8-bit integer named 0xF2) when given.
QByteArray Hello2(const CKadUInt128& id, uint8_t version, std::optional<uint16_t> portTag = {},
                  std::optional<uint8_t> options = {})
{
    CFixtureBytes out;
    PutID(out, id);
    out.U16(4662).U8(version).U8(uint8_t((portTag ? 1 : 0) + (options ? 1 : 0)));
    if (portTag)
        out.U8(0x08).U16(1).U8(0xFC).U16(*portTag);
    if (options)
        out.U8(0x09).U16(1).U8(0xF2).U8(*options);
    return out.data;
}

class KademliaUDPListenerTest : public ::testing::Test, public RoutingTestNode
{
protected:
    KademliaUDPListenerTest()
    {
        context->publicIP = 0x0A0B0C0D;
        engine.StartNew();
        // The UDP firewall test starts its lookup with the first datagram: here, on the empty table, so that it asks
        // none of the contacts a test adds.
        node->GetUDPFirewallTester().Connected();
    }

    // The datagram as the socket hands it over; the text of a refusal, empty when it was taken.
    std::string Receive(const QByteArray& datagram, uint32_t ip = PEER_IP, uint16_t port = PEER_PORT,
                        bool validReceiverKey = false, uint32_t senderKey = 0)
    {
        try
        {
            engine.ProcessPacket(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size()), ip,
                                 port, validReceiverKey, senderKey, context->publicIP);
        }
        catch (const QString& text)
        {
            return text.toStdString();
        }
        catch (const CIOException&)
        {
            return "end of data";
        }
        return {};
    }

    std::vector<CKadTestContext::SSent> TakeSent()
    {
        std::vector<CKadTestContext::SSent> sent;
        sent.swap(context->sent);
        return sent;
    }

    CKadEngine& engine = node->GetEngine();
    CKademliaUDPListener& listener() { return *engine.GetUDPListener(); }
    CRoutingZone& routing() { return *engine.GetRoutingZone(); }
    CKadUInt128 peerID = MakeID("1", 7);
};

// What reaches the handlers, and what is refused before any field is read.
TEST_F(KademliaUDPListenerTest, EntryRules)
{
    struct SCase
    {
        const char* name;
        QByteArray datagram;
        uint16_t port;
        uint32_t senderKey;
        std::string refusal;
        int answers;
    };
    const SCase cases[] = {
        {"ping", Datagram(KADEMLIA2_PING), PEER_PORT, 0, "", 1},
        {"ping from the DNS port, not obfuscated", Datagram(KADEMLIA2_PING), 53, 0, "", 0},
        {"ping from the DNS port, obfuscated", Datagram(KADEMLIA2_PING), 53, 0x1234, "", 1},
        {"legacy hello without its record", Datagram(KADEMLIA_HELLO_REQ), PEER_PORT, 0,
         "***NOTE: Received wrong size (0) packet in Kademlia::CKademliaUDPListener::Process_KADEMLIA_HELLO_REQ", 0},
        {"hello without its fields", Datagram(KADEMLIA2_HELLO_REQ), PEER_PORT, 0, "end of data", 0},
        {"pong nobody asked for", Datagram(KADEMLIA2_PONG, Bytes({0x40, 0x12})), PEER_PORT, 0,
         "***NOTE: Received unrequested response packet, size (2) in Kademlia::CKademliaUDPListener::Process_"
         "KADEMLIA2_PONG",
         0},
        {"legacy hello answer nobody asked for, of a wrong size too", Datagram(KADEMLIA_HELLO_RES), PEER_PORT, 0,
         "***NOTE: Received unrequested response packet, size (0) in Kademlia::CKademliaUDPListener::Process_"
         "KADEMLIA_HELLO_RES",
         0},
        {"search answer too short", Datagram(KADEMLIA_SEARCH_RES, QByteArray(36, '\0')), PEER_PORT, 0,
         "***NOTE: Received wrong size (36) packet in Kademlia::CKademliaUDPListener::Process_KADEMLIA_SEARCH_RES", 0},
        {"firewall ack with a payload", Datagram(KADEMLIA_FIREWALLED_ACK_RES, Bytes({0})), PEER_PORT, 0,
         "***NOTE: Received wrong size (1) packet in Kademlia::CKademliaUDPListener::Process_"
         "KADEMLIA_FIREWALLED_ACK_RES",
         0},
        {"opcode outside the protocol", Datagram(0x02), PEER_PORT, 0, "Unknown opcode 02", 0},
        {"opcode outside the protocol", Datagram(0xFF, Bytes({1, 2})), PEER_PORT, 0, "Unknown opcode ff", 0},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(Receive(c.datagram, PEER_IP, c.port, false, c.senderKey), c.refusal) << c.name;
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        EXPECT_EQ(int(sent.size()), c.answers) << c.name;
        if (!sent.empty())
        {
            // The pong names the port the ping came from, and goes back there.
            EXPECT_EQ(sent[0].datagram, Datagram(KADEMLIA2_PONG, CFixtureBytes().U16(c.port).data)) << c.name;
            EXPECT_EQ(sent[0].port, c.port) << c.name;
        }
    }
    EXPECT_NE(engine.GetPrefs()->GetLastContact(), 0) << "the node heard from the network";
}

// A massive flood bans the sender in the client list; from then on its datagrams are not even contact.
TEST_F(KademliaUDPListenerTest, FlooderIsBannedAndNoLongerCountsAsContact)
{
    for (int i = 0; i < 11; ++i)
        Receive(Datagram(KADEMLIA2_PING));
    EXPECT_TRUE(context->clientSide.IsBannedIP(PEER_IP));
    const time_t contactBefore = engine.GetPrefs()->GetLastContact();
    TakeSent();

    context->clock.Advance(100000);
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_REQ, Hello2(peerID, 8))), "");
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(engine.GetPrefs()->GetLastContact(), contactBefore);
    EXPECT_EQ(routing().GetNumContacts(), 0u);

    Receive(Datagram(KADEMLIA2_PING), PEER_IP + 1);
    EXPECT_EQ(engine.GetPrefs()->GetLastContact(), context->clock.time) << "others are still heard";
    EXPECT_EQ(TakeSent().size(), 1u);
}

// Payloads above 200 bytes leave packed, and a plain zlib restores them; the verify key goes only with the
// address it was given for.
TEST_F(KademliaUDPListenerTest, PackingAndReceiverKeys)
{
    QByteArray prebuilt = Datagram(KADEMLIA2_RES, QByteArray(199, 'a'));
    listener().SendPrebuiltPacket(reinterpret_cast<const uint8_t*>(prebuilt.constData()), 201, PEER_IP, PEER_PORT,
                                  KadUDPKeyPair{0x77, context->publicIP}, nullptr);
    const QByteArray payload(200, 'b');
    listener().SendPayload(reinterpret_cast<const uint8_t*>(payload.constData()), 200, KADEMLIA2_RES, PEER_IP,
                           PEER_PORT, KadUDPKeyPair{0x77, 0x0A0B0C0E}, nullptr);
    const std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);

    EXPECT_EQ(uint8_t(sent[0].datagram.at(0)), 0xE5);
    EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), KADEMLIA2_RES);
    std::vector<uint8_t> inflated(1000);
    uLongf inflatedSize = uLongf(inflated.size());
    const QByteArray packed = sent[0].datagram.mid(2);
    ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, reinterpret_cast<const Bytef*>(packed.constData()),
                         uLong(packed.size())),
              Z_OK);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(inflated.data()), int(inflatedSize)), QByteArray(199, 'a'));
    EXPECT_EQ(sent[0].receiverVerifyKey, 0x77u);

    EXPECT_EQ(sent[1].datagram, Datagram(KADEMLIA2_RES, payload));
    EXPECT_EQ(sent[1].receiverVerifyKey, 0u) << "given for another address of ours";
}

// A node greets us: it enters the table under the UDP port its tag names, gets our hello asking for an ack, a
// ping for the external-port vote and a request to test our TCP port; its ack with our key verifies it.
TEST_F(KademliaUDPListenerTest, HelloRequestAddsAnswersAndAckVerifies)
{
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_REQ, Hello2(peerID, 8, 5555)), PEER_IP, PEER_PORT, false, 0x4444), "");
    const CContact* contact = routing().GetContact(peerID);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->GetUDPPort(), 5555);
    EXPECT_EQ(contact->GetTCPPort(), 4662);
    EXPECT_EQ(contact->GetVersion(), 8);
    EXPECT_FALSE(contact->IsIpVerified());
    EXPECT_TRUE(contact->GetReceivedHelloPacket());
    EXPECT_EQ(contact->GetUDPKey().key, 0x4444u);

    std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    const QByteArray hello = sent[0].datagram;
    EXPECT_EQ(uint8_t(hello.at(1)), KADEMLIA2_HELLO_RES);
    EXPECT_EQ(sent[0].port, 5555);
    EXPECT_EQ(GetID(hello, 2), engine.GetPrefs()->GetKadID());
    EXPECT_EQ(sent[0].receiverVerifyKey, 0x4444u);
    ASSERT_TRUE(sent[0].hasTarget);
    EXPECT_EQ(sent[0].target, peerID);
    // TCP-firewalled (nothing tested us yet; the datagram port counts as open until a test decides), asking for
    // the ack.
    EXPECT_EQ(hello.mid(21), QByteArray::fromHex("01090100f206"));
    EXPECT_EQ(sent[1].datagram, Datagram(KADEMLIA2_PING));
    EXPECT_EQ(uint8_t(sent[2].datagram.at(1)), KADEMLIA_FIREWALLED2_REQ);
    EXPECT_EQ(sent[2].port, 5555);

    CFixtureBytes ack;
    PutID(ack, peerID);
    ack.U8(0);
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_RES_ACK, ack.data), PEER_IP, 5555, false), "");
    EXPECT_FALSE(contact->IsIpVerified()) << "without our key the ack proves nothing";
    // The answer is on record once: a second ack counts as unrequested.
    EXPECT_NE(Receive(Datagram(KADEMLIA2_HELLO_RES_ACK, ack.data), PEER_IP, 5555, true), "");

    listener().SendOwnDetails(KADEMLIA2_HELLO_RES, PEER_IP, 5555, 8, KadUDPKeyPair{}, &peerID, true);
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_RES_ACK, ack.data), PEER_IP, 5555, true), "");
    EXPECT_TRUE(contact->IsIpVerified());

    // The pong to our ping votes on our external port.
    TakeSent();
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_PONG, CFixtureBytes().U16(31000).data), PEER_IP, 5555), "");
    EXPECT_TRUE(engine.GetPrefs()->FindExternKadPort(false)) << "one vote of three";
}

TEST_F(KademliaUDPListenerTest, HelloTagsAndFirewalledSenders)
{
    struct SCase
    {
        const char* name;
        QByteArray hello;
        bool added;
        uint16_t contactPort;
        QByteArray answerTags; // after our version byte
    };
    const SCase cases[] = {
        {"a port tag of 0 keeps the datagram's port", Hello2(peerID, 8, 0), true, PEER_PORT,
         QByteArray::fromHex("01090100f206")},
        {"a UDP-firewalled node is answered but not kept", Hello2(peerID, 8, {}, 0x01), false, 0,
         QByteArray::fromHex("01090100f202")},
        {"a TCP-firewalled node is kept", Hello2(peerID, 8, {}, 0x02), true, PEER_PORT,
         QByteArray::fromHex("01090100f206")},
        {"a version-5 node hears no options", Hello2(peerID, 5), true, PEER_PORT, QByteArray::fromHex("00")},
    };
    for (const SCase& c : cases)
    {
        engine.Stop();
        engine.StartNew();
        EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_REQ, c.hello)), "") << c.name;
        const CContact* contact = routing().GetContact(peerID);
        ASSERT_EQ(contact != nullptr, c.added) << c.name;
        if (contact)
        {
            EXPECT_EQ(contact->GetUDPPort(), c.contactPort) << c.name;
        }
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        ASSERT_GE(sent.size(), 1u) << c.name;
        EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), KADEMLIA2_HELLO_RES) << c.name;
        EXPECT_EQ(sent[0].datagram.mid(21), c.answerTags) << c.name;
        EXPECT_EQ(sent[0].hasTarget, uint8_t(c.hello.at(18)) >= 6) << c.name << ": obfuscated from version 6";
    }
}

// A hello answer asks for our ack with bit 2 of its options, which a node below version 8 cannot mean.
TEST_F(KademliaUDPListenerTest, AckOnlyForNodesThatCanAskForIt)
{
    struct SCase
    {
        uint8_t version;
        uint32_t senderKey;
        bool acked;
        // Our public IP, 0 while we do not know it yet: the key the node just gave us holds all the same.
        uint32_t publicIP = 0x0A0B0C0D;
    };
    const SCase cases[] = {{8, 0x99, true}, {7, 0x99, false}, {8, 0, false}, {8, 0x99, true, 0}};
    for (const SCase& c : cases)
    {
        engine.Stop();
        context->publicIP = c.publicIP;
        engine.StartNew();
        listener().SendOwnDetails(KADEMLIA2_HELLO_REQ, PEER_IP, PEER_PORT, c.version, KadUDPKeyPair{}, &peerID, false);
        TakeSent();
        EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_RES, Hello2(peerID, c.version, {}, 0x04)), PEER_IP, PEER_PORT, true,
                          c.senderKey),
                  "");
        ASSERT_NE(routing().GetContact(peerID), nullptr);
        EXPECT_TRUE(routing().GetContact(peerID)->IsIpVerified()) << "our key came back";
        bool acked = false;
        for (const CKadTestContext::SSent& sent : TakeSent())
            if (uint8_t(sent.datagram.at(1)) == KADEMLIA2_HELLO_RES_ACK)
            {
                acked = true;
                EXPECT_EQ(sent.datagram.size(), 2 + 17);
                EXPECT_EQ(GetID(sent.datagram, 2), engine.GetPrefs()->GetKadID());
                EXPECT_EQ(uint8_t(sent.datagram.at(18)), 0);
                EXPECT_EQ(sent.receiverVerifyKey, c.senderKey) << "the node checks its own key in our ack";
            }
        EXPECT_EQ(acked, c.acked) << int(c.version) << " " << c.senderKey << " " << c.publicIP;
    }
}

TEST_F(KademliaUDPListenerTest, BootstrapBothWays)
{
    for (uint32_t k = 0; k < 30; ++k)
    {
        // Spread around the own ID, where the table keeps most.
        CKadUInt128 id = engine.GetPrefs()->GetKadID();
        id.Xor(MakeID(k % 2 ? "1" : "0", k));
        bool verified = true;
        routing().Add(id, OwnSubnet(k + 10), uint16_t(6000 + k), 4662, 8, KadUDPKeyPair{}, verified, false, false,
                      false);
    }
    const uint32_t known = routing().GetNumContacts();
    ASSERT_GT(known, 20u);

    // Asked for contacts: twenty and our own details; the asker does not join the table.
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_BOOTSTRAP_REQ), PEER_IP, PEER_PORT, false, 0x55), "");
    std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    QByteArray answer = sent[0].datagram;
    if (uint8_t(answer.at(0)) == 0xE5)
    {
        std::vector<uint8_t> inflated(4096);
        uLongf size = uLongf(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(answer.constData() + 2),
                             uLong(answer.size() - 2)),
                  Z_OK);
        answer = answer.left(2) + QByteArray(reinterpret_cast<const char*>(inflated.data()), int(size));
    }
    EXPECT_EQ(uint8_t(answer.at(1)), KADEMLIA2_BOOTSTRAP_RES);
    ASSERT_EQ(answer.size(), 2 + 16 + 2 + 1 + 2 + 25 * 20);
    EXPECT_EQ(GetID(answer, 2), engine.GetPrefs()->GetKadID());
    EXPECT_EQ(uint8_t(answer.at(20)), 8);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(answer.constData() + 21), 20);
    for (int i = 0; i < 20; ++i)
    {
        const CContact* listed = routing().GetContact(GetID(answer, 23 + 25 * i));
        ASSERT_NE(listed, nullptr) << i;
        EXPECT_EQ(qFromLittleEndian<uint32_t>(answer.constData() + 23 + 25 * i + 16), listed->GetIPAddress());
        EXPECT_EQ(uint8_t(answer.at(23 + 25 * i + 24)), 8);
    }
    EXPECT_EQ(sent[0].receiverVerifyKey, 0x55u);
    EXPECT_EQ(routing().GetNumContacts(), known);

    // Our own request: at most one in ten seconds, and only its answer is taken.
    engine.Stop();
    engine.StartNew();
    engine.Bootstrap(PEER_IP, PEER_PORT, true);
    engine.Bootstrap(PEER_IP, PEER_PORT, true);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].datagram, Datagram(KADEMLIA2_BOOTSTRAP_REQ));
    context->clock.time += 11;
    engine.Bootstrap(PEER_IP, PEER_PORT, true);
    EXPECT_EQ(TakeSent().size(), 1u);

    CFixtureBytes reply;
    PutID(reply, peerID);
    reply.U16(4662).U8(8).U16(3);
    for (uint32_t k = 0; k < 3; ++k)
    {
        PutID(reply, MakeID("0", 100 + k));
        reply.U32(OwnSubnet(100 + k)).U16(7000).U16(4662).U8(8);
    }
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_BOOTSTRAP_RES, reply.data), PEER_IP, PEER_PORT, true, 0x66), "");
    EXPECT_EQ(routing().GetNumContacts(), 4u);
    EXPECT_TRUE(routing().GetContact(peerID)->IsIpVerified()) << "it carried our key";
    EXPECT_TRUE(routing().GetContact(MakeID("0", 101))->IsIpVerified()) << "the first contacts of an empty table";
    // Two requests went out, so two answers count; a third is refused.
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_BOOTSTRAP_RES, reply.data), PEER_IP, PEER_PORT, true, 0x66), "");
    EXPECT_NE(Receive(Datagram(KADEMLIA2_BOOTSTRAP_RES, reply.data), PEER_IP, PEER_PORT, true, 0x66), "");

    // A legacy answer whose size disagrees with its count adds nothing and is no error.
    listener().SendBootstrapRequest(PEER_IP, PEER_PORT, false, 0, nullptr);
    CFixtureBytes legacy;
    legacy.U16(1);
    PutID(legacy, MakeID("1", 200));
    legacy.U32(OwnSubnet(200)).U16(7000).U16(4662).U8(0).U8(0);
    EXPECT_EQ(Receive(Datagram(KADEMLIA_BOOTSTRAP_RES, legacy.data)), "");
    EXPECT_EQ(routing().GetContact(MakeID("1", 200)), nullptr);
}

// What the user types into a bootstrap form: a name goes through the resolver, anything else must be a dotted
// address. Every try takes the ten-second turn, whether or not a datagram could go out; port 0 takes none.
TEST_F(KademliaUDPListenerTest, BootstrapFromATypedHost)
{
    struct SCase
    {
        const char* host;
        uint16_t port;
        std::optional<uint32_t> to; // host order; none: nothing goes out
    };
    const SCase cases[] = {
        {"1.2.3.4", 4672, 0x01020304},    {"1.2.3.4", 0, std::nullopt},
        {"1.2.3", 4672, std::nullopt},    {"256.1.2.3", 4672, std::nullopt},
        {"1.2.3.4x", 4672, std::nullopt}, {"", 4672, std::nullopt},
        {"localhost", 4673, 0x7F000001},  {"no-such-host.invalid", 4672, std::nullopt},
    };
    QObject lookups;
    for (const SCase& c : cases)
    {
        context->clock.time += 11;
        engine.BootstrapFromHost(QString::fromLatin1(c.host), c.port);
        if (c.to)
            ASSERT_TRUE(WaitUntil([&] { return !context->sent.empty(); })) << c.host;
        else if (QChar::fromLatin1(c.host[0]).isLetter())
        {
            // Same-name lookups are answered in turn: once ours is, the listener's was.
            bool answered = false;
            LookUpHost(QString::fromLatin1(c.host), lookups, [&](const QHostInfo&) { answered = true; });
            ASSERT_TRUE(WaitUntil([&] { return answered; }));
        }
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        ASSERT_EQ(sent.size(), c.to ? 1u : 0u) << c.host;
        if (!c.to)
            continue;
        EXPECT_EQ(sent[0].datagram, Datagram(KADEMLIA2_BOOTSTRAP_REQ)) << c.host;
        EXPECT_EQ(sent[0].ip, *c.to) << c.host;
        EXPECT_EQ(sent[0].port, c.port) << c.host;
        EXPECT_FALSE(sent[0].hasTarget);
    }

    // One turn in ten seconds, shared with the bootstrap a peer's hello asks for; a form without a port keeps it.
    context->clock.time += 11;
    engine.BootstrapFromHost(QStringLiteral("1.2.3.4"), 0);
    engine.BootstrapFromHost(QStringLiteral("1.2.3.4"), 4672);
    engine.Bootstrap(PEER_IP, PEER_PORT, true);
    engine.BootstrapFromHost(QStringLiteral("5.6.7.8"), 4672);
    ASSERT_EQ(TakeSent().size(), 1u);

    // A name still being looked up when Kademlia stops answers no one: the listener it would use is gone.
    context->clock.time += 11;
    engine.BootstrapFromHost(QStringLiteral("localhost"), 4672);
    engine.Stop();
    engine.StartNew();
    context->clock.time += 11;
    engine.BootstrapFromHost(QStringLiteral("localhost"), 4674);
    ASSERT_TRUE(WaitUntil([&] { return !context->sent.empty(); }));
    RunEventsFor(200);
    const std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 4674);
}
} // namespace

// A friend asks for the ID of the node at an address. The hello answer from that address and TCP port names it
// to the first request only; the second waits for an answer of its own and times out after 60 s; a request given
// up hears nothing. Once the node is in the table, the table answers at once.
TEST_F(KademliaUDPListenerTest, NodeIDByAddressComesFromTheHelloAnswer)
{
    class CRecordingSearcher final : public CKadClientSearcher
    {
    public:
        void KadSearchNodeIDByIPResult(EStatus status, const uint8_t* nodeID) override
        {
            CKadUInt128 id;
            if (nodeID)
                id.SetValueBE(nodeID);
            results.push_back({status, id});
        }
        void KadSearchIPByNodeIDResult(EStatus, uint32_t, uint16_t) override {}
        std::vector<std::pair<EStatus, CKadUInt128>> results;
    };
    CRecordingSearcher first;
    CRecordingSearcher second;
    CRecordingSearcher cancelled;
    const uint32_t address = qToBigEndian(PEER_IP);
    TakeSent();
    for (CRecordingSearcher* requester : {&first, &second, &cancelled})
        ASSERT_TRUE(engine.FindNodeIDByIP(*requester, address, 4662, PEER_PORT));
    const std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    for (const CKadTestContext::SSent& hello : sent)
    {
        EXPECT_EQ(uint8_t(hello.datagram.at(1)), KADEMLIA2_HELLO_REQ);
        EXPECT_EQ(hello.ip, PEER_IP);
        EXPECT_EQ(hello.port, PEER_PORT);
        EXPECT_FALSE(hello.hasTarget);
    }
    engine.CancelClientSearch(cancelled);

    EXPECT_EQ(Receive(Datagram(KADEMLIA2_HELLO_RES, Hello2(peerID, 8))), "");
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(first.results[0].first, CKadClientSearcher::FOUND);
    EXPECT_EQ(first.results[0].second, peerID);
    EXPECT_TRUE(second.results.empty());

    context->clock.Advance(59000);
    engine.Process();
    EXPECT_TRUE(second.results.empty());
    context->clock.Advance(1000);
    engine.Process();
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].first, CKadClientSearcher::TIMED_OUT);
    EXPECT_TRUE(cancelled.results.empty());

    ASSERT_NE(routing().GetContact(PEER_IP, 4662, true), nullptr);
    CRecordingSearcher known;
    TakeSent();
    ASSERT_TRUE(engine.FindNodeIDByIP(known, address, 4662, PEER_PORT));
    ASSERT_EQ(known.results.size(), 1u);
    EXPECT_EQ(known.results[0].second, peerID);
    for (const CKadTestContext::SSent& datagram : TakeSent())
        EXPECT_NE(uint8_t(datagram.datagram.at(1)), KADEMLIA2_HELLO_REQ);
}
