#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/utils/IOException.h"
#include "TestBytes.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The datagrams of the TCP firewall check, the buddy and the callback, laid out from the wire tables, against a
// node whose client list is the test's.
namespace
{
using namespace Kademlia;

constexpr uint32_t PEER_IP = 0x01020304;
constexpr uint16_t PEER_PORT = 4672;
constexpr uint16_t PEER_TCP_PORT = 4711;

QByteArray Datagram(uint8_t opcode, const QByteArray& payload = QByteArray())
{
    return QByteArray(1, char(0xE4)) + char(opcode) + payload;
}

CFixtureBytes& PutID(CFixtureBytes& out, const CKadUInt128& id)
{
    for (int i = 0; i < 4; ++i)
        out.U32(id.GetChunk(i));
    return out;
}

CKadUInt128 Inverted(CKadUInt128 id)
{
    return id.Xor(CKadUInt128(true));
}

class KademliaFirewallMessagesTest : public ::testing::Test, public RoutingTestNode
{
protected:
    KademliaFirewallMessagesTest()
    {
        context->publicIP = 0x0A0B0C0D;
        engine.StartNew();
    }

    std::string Receive(const QByteArray& datagram, uint32_t ip = PEER_IP, uint32_t senderKey = 0)
    {
        try
        {
            engine.ProcessPacket(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size()), ip,
                                 PEER_PORT, false, senderKey, context->publicIP);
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

    // Reachable over TCP (two acknowledged checks) and over UDP (a decided test), as a buddy must be.
    void MakeReachable()
    {
        for (uint32_t checker : {0x05000001u, 0x05000101u})
        {
            listener().SendFirewallCheckRequest(checker, PEER_PORT, KadUDPKeyPair{}, 8);
            ASSERT_EQ(Receive(Datagram(KADEMLIA_FIREWALLED_ACK_RES), checker), "");
        }
        ASSERT_FALSE(prefs().GetFirewalled());
        for (uint32_t voter : {0x06000001u, 0x06000101u, 0x06000201u})
            prefs().SetExternKadPort(uint16_t(5000 + (voter >> 8)), voter);
        tester().AddPossibleTestContact(MakeID("1", 9), 0x07000001, PEER_PORT, PEER_TCP_PORT, CKadUInt128(0u), 8,
                                        KadUDPKeyPair{}, false);
        tester().ProcessCheckResult(true, false, 0x07000001, context->udpPort);
        ASSERT_FALSE(tester().IsUDPFirewalled(true));
        ASSERT_TRUE(tester().IsVerified());
        TakeSent();
        clientSide().udpCheckRequests.clear();
    }

    CKadEngine& engine = node->GetEngine();
    CKademliaUDPListener& listener() { return *engine.GetUDPListener(); }
    CKadPrefs& prefs() { return *engine.GetPrefs(); }
    CKadUDPFirewallTester& tester() { return node->GetUDPFirewallTester(); }
    CKadTestClientSide& clientSide() { return context->clientSide; }
};

// The request form follows the contact's version; the contact's address is noted so that its answers count.
TEST_F(KademliaFirewallMessagesTest, CheckRequestsFollowTheVersionAndNoteTheAddress)
{
    const CKadUInt128 ownHash = context->clientHash;
    clientSide().ownConnectOptions = 0x03;
    listener().SendFirewallCheckRequest(PEER_IP, PEER_PORT, KadUDPKeyPair{0x1234, context->publicIP}, 6);
    listener().SendFirewallCheckRequest(0x01020305, PEER_PORT, KadUDPKeyPair{0x1234, context->publicIP}, 7);
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    CFixtureBytes legacy;
    legacy.U16(context->tcpPort);
    EXPECT_EQ(sent[0].datagram, Datagram(KADEMLIA_FIREWALLED_REQ, legacy.data));
    CFixtureBytes second;
    second.U16(context->tcpPort);
    PutID(second, ownHash).U8(0x03);
    EXPECT_EQ(sent[1].datagram, Datagram(KADEMLIA_FIREWALLED2_REQ, second.data));
    for (const auto& datagram : sent)
    {
        EXPECT_EQ(datagram.receiverVerifyKey, 0x1234u);
        EXPECT_FALSE(datagram.hasTarget) << "never obfuscated by the receiver's ID";
    }
    EXPECT_TRUE(clientSide().IsKadFirewallCheckIP(PEER_IP));
    EXPECT_TRUE(clientSide().IsKadFirewallCheckIP(0x01020305));
}

// Someone asks us to test its TCP port: the client list connects, and we tell the asker its address.
TEST_F(KademliaFirewallMessagesTest, ACheckRequestGoesToTheClientListAndIsAnsweredWhenTaken)
{
    const CKadUInt128 askerHash = MakeID("0101", 3);
    CFixtureBytes second;
    second.U16(PEER_TCP_PORT);
    PutID(second, askerHash).U8(0x05);
    CFixtureBytes legacy;
    legacy.U16(PEER_TCP_PORT);
    struct SCase
    {
        const char* name;
        QByteArray datagram;
        bool accepted;
        CKadUInt128 id;
        uint8_t options;
    };
    const SCase cases[] = {
        {"second generation", Datagram(KADEMLIA_FIREWALLED2_REQ, second.data), true, askerHash, 0x05},
        {"legacy", Datagram(KADEMLIA_FIREWALLED_REQ, legacy.data), true, CKadUInt128(0u), 0},
        {"refused by the client list", Datagram(KADEMLIA_FIREWALLED2_REQ, second.data), false, askerHash, 0x05},
    };
    // Each from an address of its own: the flood limits hold a third request from one address.
    uint32_t ip = PEER_IP;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        clientSide().firewallRequests.clear();
        clientSide().acceptFirewallRequests = c.accepted;
        ASSERT_EQ(Receive(c.datagram, ++ip, 0x4321), "");
        ASSERT_EQ(clientSide().firewallRequests.size(), 1u);
        const auto& request = clientSide().firewallRequests[0];
        EXPECT_EQ(request.ip, ip);
        EXPECT_EQ(request.udpPort, PEER_PORT);
        EXPECT_EQ(request.tcpPort, PEER_TCP_PORT);
        EXPECT_EQ(request.id, c.id);
        EXPECT_EQ(request.connectOptions, c.options);
        const auto sent = TakeSent();
        if (!c.accepted)
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        CFixtureBytes answer;
        answer.U32(ip);
        EXPECT_EQ(sent[0].datagram, Datagram(KADEMLIA_FIREWALLED_RES, answer.data));
        EXPECT_EQ(sent[0].receiverVerifyKey, 0x4321u);
    }
}

// The answer to our check counts only from a node asked less than 180 s ago; the address it names is adopted
// when two answers agree, and four answers end the checks.
TEST_F(KademliaFirewallMessagesTest, CheckAnswersCountOnlyFromAskedNodesWithinTheirWindow)
{
    CFixtureBytes answer;
    answer.U32(0x0A0B0C0D);
    const QByteArray datagram = Datagram(KADEMLIA_FIREWALLED_RES, answer.data);
    EXPECT_EQ(Receive(datagram), "Received unrequested firewall response packet in "
                                 "Kademlia::CKademliaUDPListener::Process_KADEMLIA_FIREWALLED_RES");

    listener().SendFirewallCheckRequest(PEER_IP, PEER_PORT, KadUDPKeyPair{}, 8);
    context->clock.Advance(179000);
    EXPECT_EQ(Receive(datagram), "");
    EXPECT_EQ(prefs().GetIPAddress(), 0x0A0B0C0Du) << "a first report is taken while no address is known";
    context->clock.Advance(2000);
    EXPECT_NE(Receive(datagram), "") << "181 s after the request";

    // The known address only raises the counter: after four answers the hellos ask no more.
    for (uint32_t asked = 0; asked < 3; ++asked)
    {
        listener().SendFirewallCheckRequest(PEER_IP, PEER_PORT, KadUDPKeyPair{}, 8);
        ASSERT_TRUE(prefs().GetRecheckIP());
        EXPECT_EQ(Receive(datagram), "");
    }
    EXPECT_EQ(prefs().GetIPAddress(), 0x0A0B0C0Du);
    EXPECT_FALSE(prefs().GetRecheckIP());
}

// Two acknowledgements make the node reachable over TCP: they count once for each check we asked for, and from
// nobody else.
TEST_F(KademliaFirewallMessagesTest, AcknowledgementsCountOncePerAskedCheck)
{
    const QByteArray ack = Datagram(KADEMLIA_FIREWALLED_ACK_RES);
    ASSERT_TRUE(prefs().GetFirewalled());
    EXPECT_EQ(Receive(ack, 0x01020305), "");
    EXPECT_EQ(Receive(ack, 0x01020306), "");
    EXPECT_TRUE(prefs().GetFirewalled()) << "two empty datagrams from nodes nobody asked";

    listener().SendFirewallCheckRequest(PEER_IP, PEER_PORT, KadUDPKeyPair{}, 6);
    EXPECT_EQ(Receive(ack), "");
    EXPECT_EQ(Receive(ack), "");
    EXPECT_TRUE(prefs().GetFirewalled()) << "one asked node acknowledged twice";

    listener().SendFirewallCheckRequest(0x01020305, PEER_PORT, KadUDPKeyPair{}, 6);
    EXPECT_EQ(Receive(ack, 0x01020305), "");
    EXPECT_FALSE(prefs().GetFirewalled());
}

// The hellos ask their sender for a check while fewer than four answers came.
TEST_F(KademliaFirewallMessagesTest, HellosAskForACheckWhileAnswersAreMissing)
{
    CFixtureBytes hello;
    PutID(hello, MakeID("1", 5)).U16(PEER_TCP_PORT).U8(8).U8(0);
    ASSERT_EQ(Receive(Datagram(KADEMLIA2_HELLO_REQ, hello.data), PEER_IP, 0x99), "");
    auto sent = TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(uint8_t(sent.back().datagram[1]), KADEMLIA_FIREWALLED2_REQ);
    EXPECT_EQ(sent.back().receiverVerifyKey, 0x99u);
    EXPECT_TRUE(clientSide().IsKadFirewallCheckIP(PEER_IP));

    CFixtureBytes legacy;
    PutID(legacy, MakeID("1", 6)).U32(0x01020306).U16(PEER_PORT).U16(PEER_TCP_PORT).U8(0);
    ASSERT_EQ(Receive(Datagram(KADEMLIA_HELLO_REQ, legacy.data), 0x01020306), "");
    sent = TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(uint8_t(sent.back().datagram[1]), KADEMLIA_FIREWALLED_REQ);

    for (int i = 0; i < 4; ++i)
        prefs().IncRecheckIP();
    ASSERT_EQ(Receive(Datagram(KADEMLIA2_HELLO_REQ, hello.data), PEER_IP, 0x99), "");
    for (const auto& datagram : TakeSent())
        EXPECT_NE(uint8_t(datagram.datagram[1]), KADEMLIA_FIREWALLED2_REQ);
}

// Only a node reachable both ways becomes a buddy; the answer carries our options only towards a sender key.
TEST_F(KademliaFirewallMessagesTest, ABuddyRequestIsTakenOnlyByAReachableNode)
{
    const CKadUInt128 searcherHash = MakeID("0011", 1);
    const CKadUInt128 buddyID = Inverted(MakeID("0111", 2));
    CFixtureBytes request;
    PutID(PutID(request, buddyID), searcherHash).U16(PEER_TCP_PORT);
    const QByteArray datagram = Datagram(KADEMLIA_FINDBUDDY_REQ, request.data);

    ASSERT_EQ(Receive(datagram), "");
    EXPECT_TRUE(clientSide().incomingBuddies.empty()) << "we are TCP-firewalled ourselves";
    MakeReachable();
    clientSide().buddyStatus = 2;
    ASSERT_EQ(Receive(datagram), "");
    EXPECT_TRUE(clientSide().incomingBuddies.empty()) << "we have a buddy already";
    clientSide().buddyStatus = 0;

    // The flood limits take two requests a minute from one address: the others come from addresses of their own.
    clientSide().ownConnectOptions = 0x07;
    uint32_t ip = PEER_IP;
    for (const uint32_t senderKey : {0u, 0x55u})
    {
        SCOPED_TRACE(senderKey);
        clientSide().incomingBuddies.clear();
        ASSERT_EQ(Receive(datagram, ++ip, senderKey), "");
        ASSERT_EQ(clientSide().incomingBuddies.size(), 1u);
        const auto& incoming = clientSide().incomingBuddies[0];
        EXPECT_EQ(incoming.ip, ip);
        EXPECT_EQ(incoming.tcpPort, PEER_TCP_PORT);
        EXPECT_EQ(incoming.udpPort, PEER_PORT);
        EXPECT_EQ(incoming.id, searcherHash);
        EXPECT_EQ(incoming.buddyID, buddyID);
        const auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        CFixtureBytes answer;
        PutID(PutID(answer, buddyID), context->clientHash).U16(context->tcpPort);
        if (senderKey != 0)
            answer.U8(0x07);
        EXPECT_EQ(sent[0].datagram, Datagram(KADEMLIA_FINDBUDDY_RES, answer.data));
        EXPECT_EQ(sent[0].datagram.size(), senderKey ? 2 + 35 : 2 + 34);
    }

    clientSide().acceptBuddies = false;
    ASSERT_EQ(Receive(datagram, ++ip, 0x55), "");
    EXPECT_TRUE(TakeSent().empty()) << "the client list refused";
}

// An answer to our buddy search names the buddy by our inverted ID; others are dropped without a word.
TEST_F(KademliaFirewallMessagesTest, ABuddyAnswerMustNameOurInvertedID)
{
    const CKadUInt128 buddyHash = MakeID("1100", 4);
    const auto answer = [&](const CKadUInt128& check, bool withOptions)
    {
        CFixtureBytes out;
        PutID(PutID(out, check), buddyHash).U16(PEER_TCP_PORT);
        if (withOptions)
            out.U8(0x03);
        return Datagram(KADEMLIA_FINDBUDDY_RES, out.data);
    };
    const CKadUInt128 ownCheck = Inverted(prefs().GetKadID());
    EXPECT_NE(Receive(answer(ownCheck, false)), "") << "nobody was asked";

    struct SCase
    {
        const char* name;
        CKadUInt128 check;
        bool withOptions;
        bool taken;
        uint8_t options;
    };
    const SCase cases[] = {
        {"34 bytes", ownCheck, false, true, 0},
        {"35 bytes", ownCheck, true, true, 0x03},
        {"our ID without inversion", prefs().GetKadID(), true, false, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        clientSide().requestedBuddies.clear();
        listener().SendPayload(nullptr, 0, KADEMLIA_FINDBUDDY_REQ, PEER_IP, PEER_PORT, KadUDPKeyPair{}, nullptr);
        ASSERT_EQ(Receive(answer(c.check, c.withOptions)), "");
        ASSERT_EQ(clientSide().requestedBuddies.size(), c.taken ? 1u : 0u);
        if (!c.taken)
            continue;
        const auto& buddy = clientSide().requestedBuddies[0];
        EXPECT_EQ(buddy.id, buddyHash);
        EXPECT_EQ(buddy.ip, PEER_IP);
        EXPECT_EQ(buddy.tcpPort, PEER_TCP_PORT);
        EXPECT_EQ(buddy.udpPort, PEER_PORT);
        EXPECT_EQ(buddy.connectOptions, c.options);
    }
}

// The UDP test holds back the partners its lookup found while our external port is voted on; the pong that closes
// the vote sends the first of them its request, although no further partner is offered.
TEST_F(KademliaFirewallMessagesTest, PartnersFoundDuringThePortVoteAreAskedWhenItCloses)
{
    tester().AddPossibleTestContact(MakeID("1", 9), 0x07000001, PEER_PORT, PEER_TCP_PORT, CKadUInt128(0u), 8,
                                    KadUDPKeyPair{}, false);
    ASSERT_TRUE(clientSide().udpCheckRequests.empty());
    const QByteArray pong = Datagram(KADEMLIA2_PONG, CFixtureBytes().U16(31000).data);
    for (uint32_t voter : {0x06000001u, 0x06000101u})
        listener().SendEmptyPacket(KADEMLIA2_PING, voter, PEER_PORT, KadUDPKeyPair{}, nullptr);
    ASSERT_EQ(Receive(pong, 0x06000001), "");
    EXPECT_TRUE(clientSide().udpCheckRequests.empty()) << "one vote";
    ASSERT_EQ(Receive(pong, 0x06000101), "");
    EXPECT_FALSE(prefs().FindExternKadPort(false)) << "two agreeing votes close it";
    ASSERT_EQ(clientSide().udpCheckRequests.size(), 1u);
    EXPECT_EQ(clientSide().udpCheckRequests[0].ip, 0x07000001u);
}

// A callback wish for our firewalled node goes to it with the requester's address as we saw it.
TEST_F(KademliaFirewallMessagesTest, ACallbackRequestIsRelayedToTheBuddy)
{
    const CKadUInt128 buddyID = MakeID("1010", 8);
    const CKadUInt128 fileID = MakeID("0001", 9);
    CFixtureBytes request;
    PutID(PutID(request, buddyID), fileID).U16(PEER_TCP_PORT);
    const QByteArray datagram = Datagram(KADEMLIA_CALLBACK_REQ, request.data);

    // One request a minute from an address passes the flood limits: each comes from an address of its own.
    clientSide().relay = IKadClientSide::ECallbackRelay::NoBuddy;
    EXPECT_EQ(Receive(datagram, PEER_IP), "") << "no buddy: no error";
    clientSide().relay = IKadClientSide::ECallbackRelay::NoSocket;
    EXPECT_EQ(Receive(datagram, PEER_IP + 1),
              "Kademlia::CKademliaUDPListener::Process_KADEMLIA_CALLBACK_REQ: Buddy has no valid socket.");
    clientSide().relay = IKadClientSide::ECallbackRelay::Sent;
    EXPECT_EQ(Receive(datagram, PEER_IP + 2), "");
    ASSERT_EQ(clientSide().callbacks.size(), 1u);
    EXPECT_EQ(clientSide().callbacks[0].buddyID, buddyID);
    EXPECT_EQ(clientSide().callbacks[0].fileID, fileID);
    EXPECT_EQ(clientSide().callbacks[0].ip, PEER_IP + 2);
    EXPECT_EQ(clientSide().callbacks[0].tcpPort, PEER_TCP_PORT);
    EXPECT_TRUE(TakeSent().empty()) << "nothing goes back by datagram";
}
} // namespace
