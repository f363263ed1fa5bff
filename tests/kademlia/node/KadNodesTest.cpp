#include "TestPaths.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/utils/IOException.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace
{
using namespace Kademlia;

// Two nodes of one process that reach each other through their datagram outlets: what one sends, the other
// receives as the datagram port would hand it over, with the verify keys that obfuscation carries (the sender's
// key whenever the datagram is obfuscated, the receiver's key as given) and packed payloads inflated.
class KadNodePair : public ::testing::Test
{
protected:
    struct SNode
    {
        RoutingTestNode test;
        uint32_t ip = 0;
        CKadEngine& Engine() { return test.node->GetEngine(); }
        CKadTestContext& Context() { return *test.context; }
    };

    KadNodePair()
    {
        a.ip = 0x01020304;
        b.ip = 0x05060708;
        for (SNode* node : {&a, &b})
        {
            node->Context().publicIP = qToBigEndian(node->ip);
            node->Context().nodesFile = node->test.folder.filePath(QStringLiteral("nodes.dat"));
        }
        b.Context().udpPort = 4673;
    }

    // Everything sent so far reaches its receiver, answers included, until nothing is left in flight.
    void Deliver()
    {
        for (int round = 0; round < 20; ++round)
        {
            bool any = false;
            for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}})
            {
                std::vector<CKadTestContext::SSent> sent;
                sent.swap(from->Context().sent);
                for (const CKadTestContext::SSent& datagram : sent)
                {
                    any = true;
                    ASSERT_EQ(datagram.ip, to->ip);
                    ASSERT_EQ(datagram.port, to->Context().udpPort);
                    ++received[size_t(to == &b)][uint8_t(datagram.datagram.at(1))];
                    QByteArray plain = datagram.datagram;
                    if (uint8_t(plain.at(0)) == 0xE5)
                    {
                        std::vector<uint8_t> inflated(65536);
                        uLongf size = uLongf(inflated.size());
                        ASSERT_EQ(uncompress(inflated.data(), &size,
                                             reinterpret_cast<const Bytef*>(plain.constData() + 2),
                                             uLong(plain.size() - 2)),
                                  Z_OK);
                        plain = QByteArray(1, char(0xE4)) + plain.at(1) +
                                QByteArray(reinterpret_cast<const char*>(inflated.data()), int(size));
                    }
                    const bool obfuscated = datagram.hasTarget || datagram.receiverVerifyKey != 0;
                    const uint32_t senderKey = obfuscated ? from->Engine().GetPrefs()->GetUDPVerifyKey(to->ip) : 0;
                    const bool validReceiverKey =
                        datagram.receiverVerifyKey != 0 &&
                        to->Engine().GetPrefs()->GetUDPVerifyKey(from->ip) == datagram.receiverVerifyKey;
                    try
                    {
                        to->Engine().ProcessPacket(reinterpret_cast<const uint8_t*>(plain.constData()),
                                                   uint32_t(plain.size()), from->ip, from->Context().udpPort,
                                                   validReceiverKey, senderKey, to->Context().publicIP);
                    }
                    catch (const QString& text)
                    {
                        ADD_FAILURE() << text.toStdString();
                    }
                    catch (const CIOException&)
                    {
                        ADD_FAILURE() << "read past a datagram of " << int(uint8_t(plain.at(1)));
                    }
                }
            }
            if (!any)
                return;
        }
    }

    // Seconds of both nodes' one clock, each second processed and its datagrams delivered.
    void Run(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
        {
            a.Context().clock.time += 1;
            a.Context().clock.tick += 1000;
            b.Context().clock.time += 1;
            b.Context().clock.tick += 1000;
            a.Engine().Process();
            b.Engine().Process();
            Deliver();
        }
    }

    SNode a;
    SNode b;
    // Per receiver (0: a, 1: b), datagrams by opcode.
    std::map<uint8_t, int> received[2];
};

// A joins through B, named by a bootstrap-only nodes.dat: it asks B for contacts, keeps B, and greets it on its
// small timer; B keeps A. Each proved the other's address with the keys it handed out, so both hold each other
// as verified, and both write the other into nodes.dat when they stop.
TEST_F(KadNodePair, BootstrapAndGreetBothWays)
{
    b.Engine().StartNew();
    const CKadUInt128 idB = b.Engine().GetPrefs()->GetKadID();
    CFixtureBytes bootstrap;
    bootstrap.U32(0).U32(3).U32(1).U32(1);
    for (int i = 0; i < 4; ++i)
        bootstrap.U32(idB.GetChunk(i));
    bootstrap.U32(b.ip).U16(b.Context().udpPort).U16(4662).U8(KADEMLIA_VERSION);
    WriteFile(a.Context().nodesFile, bootstrap.data);
    a.Engine().StartNew();
    const CKadUInt128 idA = a.Engine().GetPrefs()->GetKadID();
    ASSERT_EQ(a.Engine().GetBootstrapList().size(), 1u);

    Run(3);
    EXPECT_EQ(received[1][KADEMLIA2_BOOTSTRAP_REQ], 1);
    EXPECT_EQ(received[0][KADEMLIA2_BOOTSTRAP_RES], 1);
    const CContact* bInA = a.Engine().GetRoutingZone()->GetContact(idB);
    ASSERT_NE(bInA, nullptr);
    EXPECT_TRUE(bInA->IsIpVerified()) << "B's answer carried the key A gave it";
    EXPECT_EQ(b.Engine().GetRoutingZone()->GetNumContacts(), 0u) << "a bootstrap request adds nobody";
    EXPECT_TRUE(a.Engine().IsConnected());

    // While the external-port vote is open, A pings a contact every 15 seconds; B's pong names A's port.
    Run(30);
    EXPECT_GE(received[1][KADEMLIA2_PING], 2);
    EXPECT_GE(received[0][KADEMLIA2_PONG], 2);
    EXPECT_TRUE(a.Engine().GetPrefs()->FindExternKadPort(false)) << "one voter of the three";

    // Within two rounds of A's small timer A greets B, and B answers.
    Run(150);
    EXPECT_GE(received[1][KADEMLIA2_HELLO_REQ], 1);
    EXPECT_GE(received[0][KADEMLIA2_HELLO_RES], 1);
    const CContact* aInB = b.Engine().GetRoutingZone()->GetContact(idA);
    ASSERT_NE(aInB, nullptr);
    EXPECT_TRUE(aInB->IsIpVerified()) << "A's hello carried the key B gave it";
    EXPECT_EQ(aInB->GetIPAddress(), a.ip);
    EXPECT_EQ(aInB->GetUDPPort(), a.Context().udpPort);
    EXPECT_EQ(aInB->GetVersion(), KADEMLIA_VERSION);
    ASSERT_NE(a.Engine().GetRoutingZone()->GetContact(idB), nullptr);
    EXPECT_LE(a.Engine().GetRoutingZone()->GetContact(idB)->GetType(), 2) << "B answered: no longer new";

    // Minutes later both still hold each other: each probe got its answer.
    Run(300);
    ASSERT_NE(a.Engine().GetRoutingZone()->GetContact(idB), nullptr);
    ASSERT_NE(b.Engine().GetRoutingZone()->GetContact(idA), nullptr);

    a.Engine().Stop();
    b.Engine().Stop();
    for (auto [node, other] : {std::pair{&a, idB}, std::pair{&b, idA}})
    {
        const QByteArray file = ReadFile(node->Context().nodesFile);
        ASSERT_EQ(file.size(), 12 + 34);
        EXPECT_EQ(file.left(12), CFixtureBytes().U32(0).U32(2).U32(1).data);
        CFixtureBytes id;
        for (int i = 0; i < 4; ++i)
            id.U32(other.GetChunk(i));
        EXPECT_EQ(file.mid(12, 16), id.data);
        EXPECT_EQ(uint8_t(file.at(12 + 33)), 1) << "verified";

        // A reader written from the file's table, not from our code, agrees.
        const QJsonObject read = QJsonDocument::fromJson(
                                     RunTool(QStringLiteral("/usr/bin/python3"),
                                             {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadfiles.py"),
                                              QStringLiteral("nodes"), node->Context().nodesFile}))
                                     .object();
        EXPECT_EQ(read["version"].toInt(), 2);
        const QJsonArray contacts = read["contacts"].toArray();
        ASSERT_EQ(contacts.size(), 1);
        const QJsonObject contact = contacts[0].toObject();
        EXPECT_EQ(contact["id"].toString().toUpper(), other.ToHexString());
        SNode& peer = node == &a ? b : a;
        EXPECT_EQ(contact["ip"].toString(), QStringLiteral("%1.%2.%3.%4")
                                                .arg(peer.ip >> 24)
                                                .arg((peer.ip >> 16) & 0xFF)
                                                .arg((peer.ip >> 8) & 0xFF)
                                                .arg(peer.ip & 0xFF));
        EXPECT_EQ(contact["udp_port"].toInt(), peer.Context().udpPort);
        EXPECT_EQ(contact["version"].toInt(), KADEMLIA_VERSION);
        EXPECT_TRUE(contact["verified"].toBool() || contact["verified"].toInt() == 1);
    }
}
} // namespace
