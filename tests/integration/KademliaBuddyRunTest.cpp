#include "KadLab.h"
#include "LoopbackCapture.h"
#include "RouterLab.h"
#include "ServerRunHelpers.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace
{
// The IDs are chosen so that the hidden node's buddy ID (its own ID with every bit inverted) lies next to the
// buddy's ID, where its buddy lookup ends.
const QString HIDDEN_ID = QStringLiteral("0000000100000002000000030000000f");
const QString BUDDY_ID = QStringLiteral("fffffffefffffffdfffffffcffffffff");
constexpr qsizetype FILE_SIZE = 2 * 1000 * 1000;

// Each bound covers a step that waits for the program's own timers: the hidden node's UDP test gives up after six
// minutes, and only then does its buddy search start.
constexpr int BUDDY_WAIT_MS = 420000;
constexpr int STEP_WAIT_MS = 180000;

struct SLabNode
{
    QString id;
    QString address;
    COvrixProcess program;
};

void Configure(SLabNode& node, const QStringList& launcher)
{
    node.program.SetLauncher(launcher);
    SetKadLabPreferences(node.program, node.address);
    // Plain connections, so that tshark reads the buddy's relayed callback and the transfer.
    node.program.SetPreference("Ovrix", "CryptLayerSupported", "0");
}

void WriteContacts(const SLabNode& node, const std::vector<const SLabNode*>& contacts)
{
    std::vector<SKadLabContact> known;
    for (const SLabNode* contact : contacts)
        known.push_back({contact->id, contact->address, contact->program.UdpPort(), contact->program.TcpPort()});
    WriteKadLabFiles(node.program, node.id, known);
}

bool StartNode(SLabNode& node)
{
    return node.program.Start() && node.program.WaitUntilReady();
}

// Whether a host of the lab holds an established TCP connection to the address, by its namespace's socket table.
bool HasConnectionTo(const QStringList& launcher, const QString& address)
{
    QStringList command = launcher;
    command << QStringLiteral("ss") << QStringLiteral("-Htn") << QStringLiteral("state")
            << QStringLiteral("established") << QStringLiteral("dst") << address;
    const QString program = command.takeFirst();
    return !RunTool(program, command).trimmed().isEmpty();
}

// The buddy line each side's log shows once the buddy is connected.
QString ConnectedBuddyLine(const QString& address)
{
    return QStringLiteral("Buddy: Connected (%1:").arg(address);
}

// A node behind a masquerading router finds itself firewalled over TCP and UDP and looks for a buddy (five minutes
// after its start, or once its UDP test has given up): an open node whose ports are verified takes it, and the two
// keep a connection. A third program
// wants a file only the hidden node shares; it knows the hidden node only as a source behind that buddy, asks the
// buddy for a callback, the buddy relays it, and the hidden node connects out to it and uploads the file.
TEST(KademliaBuddyRun, AHiddenNodeIsReachedThroughItsBuddy)
{
    // The buddy to be, in a /24 of its own; three nodes share the next /24, and three more have one each (the last
    // is the downloader).
    const QStringList publicAddresses = {
        QStringLiteral("198.18.1.1"), QStringLiteral("198.18.2.1"), QStringLiteral("198.18.2.2"),
        QStringLiteral("198.18.2.3"), QStringLiteral("198.18.3.1"), QStringLiteral("198.18.4.1"),
        QStringLiteral("198.18.5.1"),
    };
    CRouterLab lab(publicAddresses);
    if (!lab.IsReady())
        GTEST_SKIP() << "no namespaces with a router can be made here (needs root, ip and nft): "
                     << lab.Errors().toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const QStringList publicSide = lab.Launcher(CRouterLab::Public);
    const QStringList ids = {BUDDY_ID,
                             QStringLiteral("20000000111111112222222233333333"),
                             QStringLiteral("40000000444444445555555566666666"),
                             QStringLiteral("60000000777777778888888899999999"),
                             QStringLiteral("80000000aaaaaaaabbbbbbbbcccccccc"),
                             QStringLiteral("a0000000ddddddddeeeeeeeeffffffff"),
                             QStringLiteral("c0000000123456789abcdef012345678")};
    std::vector<std::unique_ptr<SLabNode>> nodes;
    for (int i = 0; i < publicAddresses.size(); ++i)
    {
        nodes.push_back(std::make_unique<SLabNode>());
        nodes.back()->id = ids[i];
        nodes.back()->address = publicAddresses[i];
        Configure(*nodes.back(), publicSide);
    }
    SLabNode& buddy = *nodes[0];
    SLabNode& a = *nodes[1];
    SLabNode& b = *nodes[2];
    SLabNode& c = *nodes[3];
    SLabNode& e = *nodes[4];
    SLabNode& f = *nodes[5];
    SLabNode& downloader = *nodes[6];
    SLabNode hidden{HIDDEN_ID, QString::fromLatin1(CRouterLab::PRIVATE_HOST), {}};
    Configure(hidden, lab.Launcher(CRouterLab::Private));

    // A table keeps two nodes of one /24: the buddy starts knowing a and b, so c, whom they know, stays a stranger
    // to it and can test its UDP port (a node we talk to proves nothing about our port). The first contact of a
    // file is greeted last: a and b greet c first, and c greets a. Nobody knows the buddy at first, and the hidden
    // node does not know it either: its buddy lookup finds it.
    WriteContacts(buddy, {&a, &b});
    WriteContacts(a, {&e, &c, &b});
    WriteContacts(b, {&f, &c, &a});
    WriteContacts(c, {&downloader, &a, &b});
    WriteContacts(e, {&a, &f, &downloader});
    WriteContacts(f, {&b, &e, &downloader});
    WriteContacts(downloader, {&c, &e, &f});
    WriteContacts(hidden, {&e, &a});
    const QString name = QStringLiteral("harbour at dusk.bin");
    const QString hash = ShareRandomFile(hidden.program, name, FILE_SIZE, 41);
    ASSERT_FALSE(hash.isEmpty());

    std::vector<SLabNode*> everyone;
    for (auto& node : nodes)
        everyone.push_back(node.get());
    everyone.push_back(&hidden);
    const auto logs = [&]
    {
        std::string text;
        for (const SLabNode* node : everyone)
            text +=
                "\n--- " + node->address.toStdString() + ":\n" + node->program.ReadLog(true).right(6000).toStdString();
        return text;
    };
    QElapsedTimer sinceFirstStart;
    sinceFirstStart.start();
    for (SLabNode* node : {&a, &b, &e, &f, &downloader, &hidden, &c})
        ASSERT_TRUE(StartNode(*node)) << node->program.StandardError().toStdString();
    // The nodes greet one contact a minute, a and b c first: once that is through, they answer a lookup with c, and
    // the buddy's firewall test finds it there. c starts last, so that its own first lookup of its neighbourhood,
    // three minutes after its start, comes after the buddy's test: then c still does not know the buddy.
    RunEventsFor(std::max(0, 70000 - int(sinceFirstStart.elapsed())));
    ASSERT_TRUE(StartNode(buddy)) << buddy.program.StandardError().toStdString();

    // c verifies the buddy's UDP port. What the hidden node's partners send to the router's address is dropped
    // there, since the hidden node never sent them a datagram the router could match it with; six minutes without
    // a result make the hidden node UDP-firewalled, which the test decides only while it is TCP-firewalled.
    EXPECT_TRUE(WaitUntil(
        [&] { return buddy.program.ReadLog(true).contains(QStringLiteral("New KAD Firewallstate (UDP): Open")); },
        STEP_WAIT_MS))
        << logs();
    ASSERT_TRUE(WaitUntil(
        [&] { return hidden.program.ReadLog(true).contains(QStringLiteral("Setting UDP status to firewalled")); },
        BUDDY_WAIT_MS))
        << logs();

    // The buddy: both sides show the other as their connected buddy.
    ASSERT_TRUE(WaitUntil([&] { return hidden.program.ReadLog(true).contains(ConnectedBuddyLine(buddy.address)); },
                          BUDDY_WAIT_MS))
        << logs();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return buddy.program.ReadLog(true).contains(
                ConnectedBuddyLine(QString::fromLatin1(CRouterLab::ROUTER_ADDRESS)));
        },
        60000))
        << logs();

    // The hidden node's buddy went from connecting straight to connected: a connection under way is no lost buddy.
    QStringList states;
    for (const QString& line : hidden.program.ReadLog(true).split(u'\n'))
        if (const qsizetype at = line.indexOf(QStringLiteral("Buddy: ")); at >= 0)
            states.append(line.mid(at + 7).section(u' ', 0, 0).trimmed());
    EXPECT_EQ(states, (QStringList{QStringLiteral("Connecting"), QStringLiteral("Connected")}));

    // tshark, not our code, reads the buddy's connection and the callback's on the router's public link, and the
    // plain Kademlia datagrams to the buddy.
    CLoopbackCapture buddyLink(buddy.program.TcpPort(), folder.filePath("buddy.pcapng"), false, publicSide,
                               CRouterLab::PUBLIC_LINK);
    CLoopbackCapture callbackLink(downloader.program.TcpPort(), folder.filePath("callback.pcapng"), false, publicSide,
                                  CRouterLab::PUBLIC_LINK);
    CLoopbackCapture toBuddy(buddy.program.UdpPort(), folder.filePath("kad.pcapng"), true, publicSide,
                             QStringLiteral("lo"), QStringLiteral("(udp[8] & 0xfe) == 0xe4"));
    ASSERT_TRUE(buddyLink.IsStarted() && callbackLink.IsStarted() && toBuddy.IsStarted());

    // The hidden node's UDP test may have asked the downloader over TCP; the downloader would ask for the file over
    // that connection and never need the callback. Idle connections end after 40 seconds.
    const QStringList privateSide = lab.Launcher(CRouterLab::Private);
    QDeadlineTimer quiet(120000);
    while (HasConnectionTo(privateSide, downloader.address) && !quiet.hasExpired())
        RunEventsFor(1000);
    ASSERT_FALSE(HasConnectionTo(privateSide, downloader.address)) << logs();

    // The hidden node publishes itself as a source behind its buddy; the downloader's source lookup finds it there.
    const QString link = QStringLiteral("ed2k://|file|%1|%2|%3|/").arg(name).arg(FILE_SIZE).arg(hash);
    ASSERT_EQ(downloader.program.RunAgain({link}), 0);
    const QString arrived = QDir(downloader.program.Home()).filePath(QStringLiteral("incoming/")) + name;
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(arrived); }, STEP_WAIT_MS)) << logs();
    EXPECT_EQ(Ed2kHash(arrived), hash);

    for (SLabNode* node : everyone)
        EXPECT_TRUE(node->program.Stop(SIGTERM));

    // A capture with a malformed frame outlives the test, for a look at that frame.
    const auto expectWellFormed = [&folder](const CLoopbackCapture& capture)
    {
        const QStringList malformed = capture.MalformedFrames();
        if (!malformed.isEmpty())
            folder.setAutoRemove(false);
        EXPECT_TRUE(malformed.isEmpty()) << "tshark finds frames " << malformed.join(u' ').toStdString() << " of "
                                         << capture.Path().toStdString() << " malformed (the file is kept)";
    };

    // The callback request went to the buddy as a plain datagram, the buddy relayed it over its connection to the
    // hidden node, and the hidden node's own connection carried the file.
    toBuddy.StopAfterFrames(1);
    EXPECT_TRUE(toBuddy.ReadField(QStringLiteral("edonkey.message.type")).contains(QStringLiteral("0x52")));
    expectWellFormed(toBuddy);
    buddyLink.StopAfterFrames(1);
    EXPECT_TRUE(buddyLink.ReadField(QStringLiteral("edonkey.message.type")).contains(QStringLiteral("0x99")));
    expectWellFormed(buddyLink);
    callbackLink.StopAfterFrames(1);
    const QStringList transfer = callbackLink.ReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_TRUE(transfer.contains(QStringLiteral("0x01"))) << transfer.join(u' ').toStdString();
    expectWellFormed(callbackLink);
}
} // namespace
