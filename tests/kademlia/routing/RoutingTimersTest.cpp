#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Kademlia;

// The engine runs the leaves' small timers once a minute on the node's clock: each round asks the contact unheard
// of for longest with the hello its version reads, and a contact that stays silent is dropped two minutes later.
TEST(KadRoutingTimers, SmallTimerProbesInTurnAndDropsTheSilent)
{
    RoutingTestNode test;
    CKadTestContext& context = *test.context;
    context.publicIP = 0x0A0B0C0D;
    CKadEngine& engine = test.node->GetEngine();
    engine.StartNew();
    CRoutingZone& root = *engine.GetRoutingZone();
    const CKadUInt128 ownID = engine.GetPrefs()->GetKadID();

    struct SContact
    {
        uint8_t version;
        bool fromFile;
        KadUDPKeyPair key;
    };
    const SContact contacts[] = {
        {0, false, {}},
        {1, true, {}},
        {5, false, {0x1111, 0x0A0B0C0D}},
        {6, false, {0x2222, 0x0A0B0C0D}},
        {8, false, {0x3333, 0x01010101}},
    };
    std::vector<CKadUInt128> ids;
    for (uint32_t i = 0; i < std::size(contacts); ++i)
    {
        CKadUInt128 id(ownID);
        id.Xor(CKadUInt128(i + 1));
        ids.push_back(id);
        bool verified = true;
        ASSERT_TRUE(root.Add(id, RoutingTestNode::OwnSubnet(i), uint16_t(5000 + i), 4662, contacts[i].version,
                             contacts[i].key, verified, false, contacts[i].fromFile, false));
    }

    const time_t start = context.clock.time;
    struct SSeen
    {
        time_t at;
        CKadTestContext::SSent sent;
    };
    std::vector<SSeen> seen;
    for (int second = 0; second <= 12 * 60; ++second)
    {
        engine.Process();
        for (const CKadTestContext::SSent& sent : context.sent)
        {
            // The engine's pings for the external-port vote go to contacts of version 6 and up only.
            const uint8_t opcode = uint8_t(sent.datagram.at(1));
            if (opcode == KADEMLIA2_PING)
                EXPECT_TRUE(sent.ip == RoutingTestNode::OwnSubnet(3) || sent.ip == RoutingTestNode::OwnSubnet(4));
            // The zones' random lookups and the self lookup ask for nodes: they probe nobody.
            else if (opcode != KADEMLIA_REQ && opcode != KADEMLIA2_REQ)
                seen.push_back({context.clock.time - start, sent});
        }
        context.sent.clear();
        ++context.clock.time;
    }

    // The first contact was in front when its first round set the expiries: it moved to the end unasked.
    struct SExpected
    {
        time_t at;
        uint32_t contact;
        uint8_t opcode;
        int payloadSize;
        bool target;
        uint32_t receiverKey;
    };
    const SExpected expected[] = {
        {60, 1, KADEMLIA_HELLO_REQ, 25, false, 0},     // read from the file: known not to speak the newer hello
        {180, 2, KADEMLIA2_HELLO_REQ, 20, false, 0},   // version 5: no key, no obfuscation
        {300, 3, KADEMLIA2_HELLO_REQ, 20, true, 0x2222},
        {420, 4, KADEMLIA2_HELLO_REQ, 25, true, 0},    // its key was given for another address of ours
        {540, 0, KADEMLIA_HELLO_REQ, 25, false, 0},
        {540, 0, KADEMLIA2_HELLO_REQ, 20, false, 0},   // once also asked with the newer hello
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i)
    {
        const SExpected& e = expected[i];
        const CKadTestContext::SSent& sent = seen[i].sent;
        EXPECT_EQ(seen[i].at, e.at) << i;
        EXPECT_EQ(sent.ip, RoutingTestNode::OwnSubnet(e.contact)) << i;
        EXPECT_EQ(sent.port, 5000 + e.contact) << i;
        ASSERT_EQ(uint8_t(sent.datagram.at(0)), 0xE4) << i;
        EXPECT_EQ(uint8_t(sent.datagram.at(1)), e.opcode) << i;
        EXPECT_EQ(sent.datagram.size() - 2, e.payloadSize) << i;
        EXPECT_EQ(sent.hasTarget, e.target) << i;
        if (e.target)
        {
            EXPECT_EQ(sent.target, ids[e.contact]) << i;
        }
        EXPECT_EQ(sent.receiverVerifyKey, e.receiverKey) << i;
    }
    // The newer hello: our ID, TCP port, version 8, then the tags. To a version-8 node it tells that we are
    // TCP-firewalled (nothing has tested us yet; the datagram port counts as open until a test decides).
    const QByteArray hello = seen[3].sent.datagram;
    EXPECT_EQ(qFromLittleEndian<uint16_t>(hello.constData() + 18), 4662);
    EXPECT_EQ(uint8_t(hello.at(20)), 8);
    EXPECT_EQ(uint8_t(hello.at(21)), 1) << "one tag";
    EXPECT_EQ(hello.mid(22), QByteArray::fromHex("090100f202")) << "an 8-bit tag named 0xF2 holding 2";
    EXPECT_EQ(uint8_t(seen[1].sent.datagram.at(21)), 0) << "no tags for version 5";

    EXPECT_EQ(root.GetNumContacts(), 0u) << "nobody answered";
}
} // namespace
