#include "LogCapture.h"
#include "kademlia/KadStartedNode.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/search/SearchManager.h"
#include "core/settings/PreferenceStore.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace Kademlia;

constexpr uint32_t PEER_IP = 0x01020304;
constexpr uint16_t PEER_PORT = 4672;

class KadLookupMessages : public ::testing::Test, public KadStartedNode
{
protected:
    KadLookupMessages()
    {
        // The UDP firewall test starts its lookup with the first datagram: here, on the empty table, so that it asks
        // none of the contacts added below.
        node->GetUDPFirewallTester().Connected();
        for (uint32_t k = 1; k <= 120; ++k)
        {
            CKadUInt128 id;
            id.SetValueRandom();
            if (CContact* contact = AddContact(id, k, uint8_t(2 + k % 7)))
                contacts.emplace(contact->GetClientID(), contact);
        }
        target.SetValueRandom();
    }

    QByteArray Request(uint8_t count, const CKadUInt128& check) const
    {
        CFixtureBytes out;
        out.U8(count);
        PutID(out, target);
        PutID(out, check);
        return out.data;
    }

    // The table's contacts nearest the target, by brute force.
    std::vector<CContact*> Nearest(size_t count) const
    {
        std::map<CKadUInt128, CContact*> byDistance;
        for (auto& [id, contact] : contacts)
        {
            CKadUInt128 distance(id);
            distance.Xor(target);
            byDistance.emplace(distance, contact);
        }
        std::vector<CContact*> nearest;
        for (auto& [distance, contact] : byDistance)
            if (nearest.size() < count)
                nearest.push_back(contact);
        return nearest;
    }

    // Our routing request to the peer, so that its answer is one we asked for.
    void AskPeer(uint8_t opcode)
    {
        CFixtureBytes out;
        out.U8(11);
        PutID(out, target);
        PutID(out, CKadUInt128(7u));
        engine.GetUDPListener()->SendPayload(reinterpret_cast<const uint8_t*>(out.data.constData()), 33, opcode,
                                             PEER_IP, PEER_PORT, KadUDPKeyPair{}, nullptr);
        TakeSent();
    }

    std::map<CKadUInt128, CContact*> contacts;
    CKadUInt128 target;
};

// A request names how many contacts it wants in the low five bits of its first byte; it is answered from the
// table, nearest first, with each contact's version, back to the sender with its key.
TEST_F(KadLookupMessages, RequestIsAnsweredWithTheNearestContacts)
{
    struct SCase
    {
        uint8_t countByte;
        size_t answered;
    };
    ASSERT_GE(contacts.size(), 40u);
    for (const SCase& c : {SCase{0x02, 2}, SCase{0x0B, 11}, SCase{0x3F, 31}, SCase{0xE4, 4}})
    {
        ASSERT_EQ(Receive(Datagram(KADEMLIA2_REQ, Request(c.countByte, ownID)), PEER_IP, PEER_PORT, 0x5555), "");
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u) << int(c.countByte);
        CFixtureBytes expected;
        PutID(expected, target);
        expected.U8(uint8_t(c.answered));
        for (const CContact* contact : Nearest(c.answered))
        {
            PutID(expected, contact->GetClientID());
            expected.U32(contact->GetIPAddress()).U16(contact->GetUDPPort()).U16(contact->GetTCPPort());
            expected.U8(contact->GetVersion());
        }
        EXPECT_EQ(Unpacked(sent[0].datagram).mid(2), expected.data) << int(c.countByte);
        EXPECT_EQ(uint8_t(sent[0].datagram.at(0)), c.answered > 7 ? 0xE5 : 0xE4) << "packed above 200 bytes";
        EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), KADEMLIA2_RES);
        EXPECT_EQ(sent[0].ip, PEER_IP);
        EXPECT_EQ(sent[0].port, PEER_PORT);
        EXPECT_FALSE(sent[0].hasTarget);
        EXPECT_EQ(sent[0].receiverVerifyKey, 0x5555u);
    }
}

TEST_F(KadLookupMessages, RequestsThatGetNoAnswer)
{
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_REQ, Request(0x20, ownID)), PEER_IP, PEER_PORT),
              "***NOTE: Received wrong type (0x00) in Kademlia::CKademliaUDPListener::Process_KADEMLIA2_REQ");
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_REQ, Request(2, CKadUInt128(5u))), PEER_IP + 1, PEER_PORT), "")
        << "meant for another node: dropped silently";
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_REQ, Request(2, ownID).left(32)), PEER_IP + 2, PEER_PORT), "end of data");
    EXPECT_EQ(Receive(Datagram(KADEMLIA_REQ, Request(2, ownID).left(32)), PEER_IP + 3, PEER_PORT),
              "***NOTE: Received wrong size (32) packet in Kademlia::CKademliaUDPListener::Process_KADEMLIA_REQ");
    EXPECT_TRUE(TakeSent().empty());
}

// A legacy request is answered in the legacy form (the contact's type, no key); while our TCP port is checked,
// the asker is asked to test it and greeted with our legacy details too.
TEST_F(KadLookupMessages, LegacyRequestGetsTheLegacyAnswer)
{
    ASSERT_TRUE(engine.GetPrefs()->GetRecheckIP());
    ASSERT_EQ(Receive(Datagram(KADEMLIA_REQ, Request(3, ownID)), PEER_IP, PEER_PORT, 0x5555), "");
    std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), KADEMLIA_FIREWALLED_REQ);
    sent.erase(sent.begin());
    EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), KADEMLIA_HELLO_REQ);
    EXPECT_EQ(sent[0].datagram.size(), 2 + 25);
    EXPECT_EQ(uint8_t(sent[1].datagram.at(1)), KADEMLIA_RES);
    EXPECT_EQ(sent[1].receiverVerifyKey, 0u);
    const std::vector<CContact*> nearest = Nearest(3);
    ASSERT_EQ(sent[1].datagram.size(), 2 + 17 + 3 * 25);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(GetID(sent[1].datagram, 2 + 17 + 25 * i), nearest[i]->GetClientID());
        EXPECT_EQ(uint8_t(sent[1].datagram.at(2 + 17 + 25 * i + 24)), nearest[i]->GetType()) << "type, not version";
    }
}

// Answers go to the routing table and, filtered, to the lookup of their target; what a node may not pass on is
// left out.
TEST_F(KadLookupMessages, AnswerRecordsAreFilteredIntoTableAndLookup)
{
    // Near our own ID, where the table splits to take every contact.
    target = AtDistance(ownID, Bit(30));
    ASSERT_NE(engine.GetSearchManager().PrepareLookup(CSearch::NODECOMPLETE, true, target), nullptr);
    TakeSent();
    context->filtered.insert(qToBigEndian(0x60000001u));
    const auto id = [&](uint32_t k) { return AtDistance(target, Bit(60, k)); };
    const std::vector<SRecord> records = {
        {id(1), 0x50000001, 4672, 4662, 8}, // taken
        {id(2), 0x7F000001, 4672, 4662, 8}, // loopback
        {id(3), 0x50000101, 0, 4662, 8},    // no port
        {id(4), 0x60000001, 4672, 4662, 8}, // IP filter
        {id(5), 0x50000201, 53, 4662, 5},   // DNS port from an old node
        {id(6), 0x50000301, 53, 4662, 6},   // DNS port from a node that obfuscates: taken
        {ownID, 0x50000401, 4672, 4662, 8}, // ourselves
        {id(7), 0x50000001, 4673, 4662, 8}, // the address of the first again: refused by the table
        {id(8), 0x0000001F, 4672, 4662, 8}, // 0.0.0.31, refused even when bad addresses are let through
        {id(9), 0x0D0C0B0A, 4672, 4662, 8}, // our own public address
    };
    CPreferenceStore::SetValue(EPref::FilterBadIPs, qlonglong(0));
    // The answer comes from a node the lookup asked.
    const CContact* asked = engine.GetSearchManager().GetSearch(target)->GetTried().begin()->second;
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_RES, Answer(target, records)), asked->GetIPAddress(), asked->GetUDPPort()),
              "");
    const CSearch* search = engine.GetSearchManager().GetSearch(target);
    for (uint32_t k : {1u, 6u})
    {
        EXPECT_TRUE(search->GetPossible().contains(Bit(60, k))) << k;
        const CContact* inTable = engine.GetRoutingZone()->GetContact(id(k));
        ASSERT_NE(inTable, nullptr) << k;
        EXPECT_FALSE(inTable->IsIpVerified()) << k;
    }
    CPreferenceStore::SetValue(EPref::FilterBadIPs, qlonglong(1));
    for (uint32_t k : {2u, 3u, 4u, 5u, 7u, 8u, 9u})
    {
        EXPECT_FALSE(search->GetPossible().contains(Bit(60, k))) << k;
        EXPECT_EQ(engine.GetRoutingZone()->GetContact(id(k)), nullptr) << k;
    }
    EXPECT_EQ(search->GetPossible().count(AtDistance(target, ownID)), 0u);
    EXPECT_EQ(search->GetAnswers(), 1u);
}

// An answer naming more contacts than the lookup asked for is a flood: none of its records reach the table.
TEST_F(KadLookupMessages, OversizedAnswerAddsNothing)
{
    target = AtDistance(ownID, Bit(30));
    CSearch* search = engine.GetSearchManager().PrepareLookup(CSearch::NODECOMPLETE, true, target);
    ASSERT_NE(search, nullptr);
    TakeSent();
    const CContact* asked = search->GetTried().begin()->second;
    const uint32_t before = engine.GetRoutingZone()->GetNumContacts();
    for (const uint32_t count : {search->GetRequestContactCount() + 1, search->GetRequestContactCount()})
    {
        std::vector<SRecord> records;
        for (uint32_t k = 1; k <= count; ++k)
            records.push_back({AtDistance(target, Bit(60, k)), 0x50000001 + (k << 8), 4672, 4662, 8});
        engine.GetUDPListener()->AddTrackedOutPacket(asked->GetIPAddress(), KADEMLIA2_REQ);
        CLogCapture log;
        EXPECT_EQ(Receive(Datagram(KADEMLIA2_RES, Answer(target, records)), asked->GetIPAddress(), asked->GetUDPPort()),
                  "");
        const bool oversized = count > search->GetRequestContactCount();
        if (oversized)
        {
            EXPECT_EQ(engine.GetRoutingZone()->GetNumContacts(), before) << count;
        }
        else
        {
            EXPECT_GT(engine.GetRoutingZone()->GetNumContacts(), before) << count;
        }
        EXPECT_EQ(log.Contains(QStringLiteral("sent more contacts than requested on a routing query, ignoring "
                                              "response")),
                  oversized)
            << count;
    }
}

// The size of an answer must match its count, unless it only answers a challenge; answers nobody asked for are
// refused before anything is read.
TEST_F(KadLookupMessages, AnswerSizesAndRequests)
{
    target = AtDistance(ownID, Bit(30));
    const std::vector<SRecord> two = {{AtDistance(target, Bit(60, 1)), 0x50000001, 4672, 4662, 2},
                                      {AtDistance(target, Bit(60, 2)), 0x50000101, 4672, 4662, 2}};
    struct SCase
    {
        const char* what;
        uint8_t request;
        QByteArray answer;
        std::string refusal;
    };
    const QByteArray legacy = Datagram(KADEMLIA_RES, Answer(target, two));
    const QByteArray kad2 = Datagram(KADEMLIA2_RES, Answer(target, two));
    const SCase cases[] = {
        {"legacy answer of two, 67 bytes", KADEMLIA_REQ, legacy, ""},
        {"legacy answer of two, 68 bytes", KADEMLIA_REQ, legacy + '\0',
         "***NOTE: Received wrong size (68) packet in Kademlia::CKademliaUDPListener::Process_KADEMLIA_RES"},
        {"answer of two, 66 bytes", KADEMLIA2_REQ, kad2.left(kad2.size() - 1),
         "***NOTE: Received wrong size (66) packet in Kademlia::CKademliaUDPListener::Process_KADEMLIA2_RES"},
        {"answer to a legacy request", KADEMLIA_REQ, kad2,
         "***NOTE: Received unrequested response packet, size (67) in Kademlia::CKademliaUDPListener::Process_"
         "KADEMLIA2_RES"},
        {"legacy answer shorter than its header", KADEMLIA_REQ, Datagram(KADEMLIA_RES, QByteArray(16, '\0')),
         "***NOTE: Received wrong size (16) packet in Kademlia::CKademliaUDPListener::Process_KADEMLIA_RES"},
    };
    for (const SCase& c : cases)
    {
        AskPeer(c.request);
        EXPECT_EQ(Receive(c.answer, PEER_IP, PEER_PORT), c.refusal) << c.what;
    }
    // The legacy records were offered to the table as version 2.
    const CContact* taken = engine.GetRoutingZone()->GetContact(two[0].id);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->GetVersion(), 2);
    AskPeer(KADEMLIA2_REQ);
    EXPECT_EQ(Receive(kad2, PEER_IP, PEER_PORT), "");
    EXPECT_EQ(Receive(kad2, PEER_IP, PEER_PORT),
              "***NOTE: Received unrequested response packet, size (67) in Kademlia::CKademliaUDPListener::Process_"
              "KADEMLIA2_RES")
        << "one answer per request";
}

// An old node proves its address by naming its own ID back for a random challenge: one challenge per address at
// a time, and its answer verifies the contact whatever else it holds.
TEST_F(KadLookupMessages, LegacyChallengeVerifiesTheContact)
{
    const CKadUInt128 oldID = AtDistance(ownID, Bit(3, 77));
    bool verified = false;
    ASSERT_TRUE(engine.GetRoutingZone()->Add(oldID, PEER_IP, PEER_PORT, 4662, 5, KadUDPKeyPair{}, verified, false,
                                             false, false));
    CKademliaUDPListener& listener = *engine.GetUDPListener();
    listener.SendLegacyChallenge(PEER_IP, PEER_PORT, oldID, true);
    std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const QByteArray request = sent[0].datagram;
    ASSERT_EQ(request.size(), 2 + 33);
    EXPECT_EQ(uint8_t(request.at(1)), KADEMLIA2_REQ);
    EXPECT_EQ(uint8_t(request.at(2)), 2);
    EXPECT_EQ(GetID(request, 2 + 17), oldID);
    EXPECT_FALSE(sent[0].hasTarget);
    EXPECT_EQ(sent[0].receiverVerifyKey, 0u);
    const CKadUInt128 challenge = GetID(request, 3);
    EXPECT_NE(challenge, CKadUInt128(0u));

    listener.SendLegacyChallenge(PEER_IP, PEER_PORT, oldID, false);
    EXPECT_TRUE(TakeSent().empty()) << "the first is still open";

    // Its answer lists contacts of a count its size does not match: it still proves the sender.
    const QByteArray answer = Answer(challenge, {}) + QByteArray(7, 'x');
    EXPECT_EQ(Receive(Datagram(KADEMLIA2_RES, answer), PEER_IP, PEER_PORT), "");
    EXPECT_TRUE(engine.GetRoutingZone()->GetContact(oldID)->IsIpVerified());
    listener.SendLegacyChallenge(PEER_IP, PEER_PORT, oldID, false);
    EXPECT_EQ(TakeSent().size(), 1u) << "answered: the address may be challenged again";
}

// A node of version 6 that greets us without proving its address with our key is challenged; one of version 8 is
// asked for an ack instead.
TEST_F(KadLookupMessages, HelloFromAnUnprovenOldNodeBringsAChallenge)
{
    for (uint8_t version : {uint8_t(6), uint8_t(8)})
    {
        const uint32_t ip = PEER_IP + version;
        CFixtureBytes hello;
        PutID(hello, AtDistance(ownID, Bit(2, version)));
        hello.U16(4662).U8(version).U8(0);
        ASSERT_EQ(Receive(Datagram(KADEMLIA2_HELLO_REQ, hello.data), ip, PEER_PORT, 0x4444), "");
        size_t challenges = 0;
        for (const CKadTestContext::SSent& sent : TakeSent())
            if (uint8_t(sent.datagram.at(1)) == KADEMLIA2_REQ)
            {
                ++challenges;
                EXPECT_EQ(GetID(sent.datagram, 2 + 17), AtDistance(ownID, Bit(2, version)));
            }
        EXPECT_EQ(challenges, version == 6 ? 1u : 0u) << int(version);
    }
}
} // namespace
