#include "TestPaths.h"
#include "kademlia/KadStartedNode.h"
#include "kademlia/search/SearchManager.h"
#include "TestWait.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace Kademlia;

const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
// The independent node is known to ours under a public address; the datagrams really go over loopback.
constexpr uint32_t PEER_IP = 0x50505050;

QString Dotted(uint32_t ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xFF).arg((ip >> 8) & 0xFF).arg(ip & 0xFF);
}

std::vector<QJsonObject> JsonLines(const QByteArray& output)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// Our node's node-lookup request and answer against the test node written from the packet tables, over a real
// datagram socket on loopback: each side decodes what the other encoded.
class KadLookupWire : public ::testing::Test, public KadStartedNode
{
protected:
    KadLookupWire()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        // The UDP firewall test starts its lookup with the first datagram: here, on the empty table, so that it asks
        // none of the contacts a test adds.
        node->GetUDPFirewallTester().Connected();
    }

    // Our next datagram as the datagram port would send it, unobfuscated (the test node reads plain datagrams).
    void SendOurs(const CKadTestContext::SSent& sent, uint16_t port)
    {
        socket.writeDatagram(sent.datagram, QHostAddress::LocalHost, port);
    }

    QNetworkDatagram ReceiveFromPeer()
    {
        WaitUntil([&] { return socket.hasPendingDatagrams(); }, 15000);
        return socket.hasPendingDatagrams() ? socket.receiveDatagram() : QNetworkDatagram();
    }

    QTemporaryDir folder;
    QUdpSocket socket;
};

TEST_F(KadLookupWire, OurLookupAsksTheIndependentNodeAndTakesItsAnswer)
{
    ASSERT_TRUE(folder.isValid());
    // The independent node knows 30 nodes, each of its own /24.
    struct SKnown
    {
        CKadUInt128 id;
        uint32_t ip;
    };
    std::vector<SKnown> known;
    QByteArray contactsFile;
    for (uint32_t k = 1; k <= 30; ++k)
    {
        CKadUInt128 id;
        id.SetValueRandom();
        const uint32_t ip = 0x51000001u | (k << 8);
        known.push_back({id, ip});
        contactsFile += (id.ToHexString() + QStringLiteral(" %1 4672 4662 8\n").arg(Dotted(ip))).toLatin1();
    }
    const QString contactsPath = folder.filePath(QStringLiteral("contacts"));
    const QString portPath = folder.filePath(QStringLiteral("port"));
    {
        QFile file(contactsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contactsFile);
    }
    CKadUInt128 peerID;
    peerID.SetValueRandom();
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {KADNODE, QStringLiteral("serve"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1:0"),
                QStringLiteral("--id"), peerID.ToHexString(), QStringLiteral("--contacts"), contactsPath,
                QStringLiteral("--port-file"), portPath, QStringLiteral("--seconds"), QStringLiteral("30")});
    ASSERT_TRUE(WaitUntil([&] { return QFile(portPath).size() > 0; }, 15000)) << "the test node did not start";
    QFile portFile(portPath);
    ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
    const uint16_t peerPort = uint16_t(portFile.readAll().trimmed().toUInt());
    ASSERT_NE(peerPort, 0);

    // Our table holds only the independent node, so our lookup asks it first.
    bool verified = true;
    ASSERT_TRUE(engine.GetRoutingZone()->Add(peerID, PEER_IP, peerPort, 4662, 8, KadUDPKeyPair{}, verified, false,
                                             false, false));
    CKadUInt128 target;
    target.SetValueRandom();
    CSearch* search = engine.GetSearchManager().PrepareLookup(CSearch::NODECOMPLETE, true, target);
    ASSERT_NE(search, nullptr);
    std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].ip, PEER_IP);
    SendOurs(sent[0], peerPort);
    const QNetworkDatagram answer = ReceiveFromPeer();
    ASSERT_FALSE(answer.data().isEmpty()) << "no answer from the test node";
    // Eleven records are packed: the datagram port inflates them before the listener reads them.
    EXPECT_EQ(uint8_t(answer.data().at(0)), 0xE5);
    EXPECT_EQ(Receive(Unpacked(answer.data()), PEER_IP, peerPort), "");

    // It decoded our request as the table lays it out...
    peer.terminate();
    peer.waitForFinished(10000);
    bool seen = false;
    for (const QJsonObject& line : JsonLines(peer.readAllStandardOutput()))
        if (line["dir"].toString() == QStringLiteral("in") &&
            line["name"].toString() == QStringLiteral("KADEMLIA2_REQ"))
        {
            seen = true;
            const QJsonObject fields = line["fields"].toObject();
            EXPECT_EQ(fields["count"].toInt(), 11);
            EXPECT_EQ(fields["target"].toString().toUpper(), target.ToHexString());
            EXPECT_EQ(fields["check"].toString().toUpper(), peerID.ToHexString());
        }
    EXPECT_TRUE(seen) << "the test node logged no request of ours";

    // ...and our lookup took its eleven nodes nearest the target, by XOR as we count them ourselves.
    std::map<CKadUInt128, const SKnown*> byDistance;
    for (const SKnown& k : known)
    {
        CKadUInt128 distance(k.id);
        distance.Xor(target);
        byDistance.emplace(distance, &k);
    }
    size_t checked = 0;
    for (const auto& [distance, k] : byDistance)
    {
        if (checked++ == 11)
            break;
        const bool inLookup = search->GetPossible().contains(distance) || search->GetTried().contains(distance);
        EXPECT_TRUE(inLookup) << k->id.ToHexString().toStdString();
        const CContact* inTable = engine.GetRoutingZone()->GetContact(k->id);
        if (inTable)
        {
            EXPECT_EQ(inTable->GetIPAddress(), k->ip);
            EXPECT_EQ(inTable->GetUDPPort(), 4672);
            EXPECT_EQ(inTable->GetVersion(), 8);
        }
    }
    EXPECT_TRUE(search->GetResponded().contains(AtDistance(target, peerID)));
}

TEST_F(KadLookupWire, IndependentLookupReadsOurAnswer)
{
    for (uint32_t k = 1; k <= 40; ++k)
    {
        CKadUInt128 id;
        id.SetValueRandom();
        AddContact(id, k, uint8_t(6 + k % 3));
    }
    CKadUInt128 target;
    target.SetValueRandom();
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {KADNODE, QStringLiteral("lookup"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1:0"),
                QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(socket.localPort()),
                QStringLiteral("--target"), target.ToHexString(), QStringLiteral("--check"), ownID.ToHexString(),
                QStringLiteral("--count"), QStringLiteral("11"), QStringLiteral("--wait"), QStringLiteral("3")});
    const QNetworkDatagram request = ReceiveFromPeer();
    ASSERT_FALSE(request.data().isEmpty()) << "no request from the test node";
    const uint16_t peerPort = uint16_t(request.senderPort());
    EXPECT_EQ(Receive(request.data(), PEER_IP, peerPort), "");
    const std::vector<CKadTestContext::SSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    SendOurs(sent[0], peerPort);
    ASSERT_TRUE(peer.waitForFinished(20000));

    // The answer as the test node decoded it: our eleven contacts nearest the target, nearest first.
    const std::vector<CContact*> expected = NearestAdded(target, 11);
    bool seen = false;
    for (const QJsonObject& line : JsonLines(peer.readAllStandardOutput()))
        if (line["dir"].toString() == QStringLiteral("in") &&
            line["name"].toString() == QStringLiteral("KADEMLIA2_RES"))
        {
            seen = true;
            const QJsonObject fields = line["fields"].toObject();
            EXPECT_EQ(fields["target"].toString().toUpper(), target.ToHexString());
            const QJsonArray contacts = fields["contacts"].toArray();
            ASSERT_EQ(size_t(contacts.size()), expected.size());
            for (qsizetype i = 0; i < contacts.size(); ++i)
            {
                const QJsonObject c = contacts[i].toObject();
                EXPECT_EQ(c["id"].toString().toUpper(), expected[size_t(i)]->GetClientID().ToHexString()) << i;
                EXPECT_EQ(c["ip"].toString(), Dotted(expected[size_t(i)]->GetIPAddress())) << i;
                EXPECT_EQ(c["udp_port"].toInt(), expected[size_t(i)]->GetUDPPort()) << i;
                EXPECT_EQ(c["tcp_port"].toInt(), expected[size_t(i)]->GetTCPPort()) << i;
                EXPECT_EQ(c["version"].toInt(), expected[size_t(i)]->GetVersion()) << i;
            }
        }
    EXPECT_TRUE(seen) << "the test node decoded no answer of ours";
}
} // namespace
