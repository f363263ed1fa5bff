#include "TestPaths.h"
#include "LoopbackCapture.h"
#include "ServerRunHelpers.h"
#include "TestBytes.h"
#include "TestWait.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString PEERS = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/");
// Kademlia takes no LAN or loopback address as a contact, so the nodes meet on addresses of the benchmark range.
const QString PREFIX = QStringLiteral("198.18.0.");
const QString PROGRAM = PREFIX + "1";
const QString NODE = PREFIX + "2";
const QString OTHER = PREFIX + "3";
constexpr uint16_t NODE_PORT = 4700;
// A node of version 5 is greeted without obfuscation, so that the test node reads every datagram.
const QString NODE_ID = QStringLiteral("0123456789abcdef0123456789abcdef");

uint32_t HostOrder(const QString& dotted)
{
    const QStringList parts = dotted.split(u'.');
    return parts[0].toUInt() << 24 | parts[1].toUInt() << 16 | parts[2].toUInt() << 8 | parts[3].toUInt();
}

// The ID text of the test node (four words, word 0 first) in the wire form: each word little-endian.
QByteArray WireID(const QString& text)
{
    CFixtureBytes out;
    for (int word = 0; word < 4; ++word)
        out.U32(text.mid(8 * word, 8).toUInt(nullptr, 16));
    return out.data;
}

QString IDText(const QByteArray& wire)
{
    QString text;
    for (int word = 0; word < 4; ++word)
        text += QStringLiteral("%1").arg(qFromLittleEndian<uint32_t>(wire.constData() + 4 * word), 8, 16, QChar(u'0'));
    return text;
}

// The JSON lines the test node printed.
QList<QJsonObject> Lines(const QByteArray& output)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

bool Has(const QList<QJsonObject>& lines, const QString& dir, const QString& name, const QString& peer)
{
    for (const QJsonObject& line : lines)
        if (line["dir"].toString() == dir && line["name"].toString() == name &&
            line[dir == u"in" ? "from" : "to"].toString().startsWith(peer + ":"))
            return true;
    return false;
}

// A program joins through a node that a bootstrap-only nodes.dat names: it asks the node for contacts, keeps it,
// greets it on its small timer, answers a hello and a ping from a third address, refuses what a bad node sends
// there, and writes the node into nodes.dat when it stops. The test node is written from the wire tables, not from
// our code.
TEST(KademliaRun, ProgramBootstrapsGreetsAndKeepsItsContact)
{
    CTestNetwork network(3, PREFIX);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess node;
    node.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList launcher = network.Launcher();
    node.start(launcher.first(),
               launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), PEERS + "kadnode.py", "serve",
                                             "--bind", QStringLiteral("%1:%2").arg(NODE).arg(NODE_PORT), "--id",
                                             NODE_ID, "--version", "5", "--seconds", "280"});
    ASSERT_TRUE(node.waitForStarted(10000));
    QByteArray nodeOutput;
    const auto nodeLines = [&]
    {
        nodeOutput += node.readAllStandardOutput();
        return Lines(nodeOutput);
    };
    ASSERT_TRUE(WaitUntil([&] { return nodeLines().size() >= 1; }, 20000)) << node.readAllStandardError().data();

    COvrixProcess program;
    program.SetLauncher(launcher);
    program.SetPreference("Ovrix", "BindAddr", PROGRAM);
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "NetworkED2K", "0");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    CFixtureBytes nodesDat;
    nodesDat.U32(0).U32(3).U32(1).U32(1).Raw(WireID(NODE_ID)).U32(HostOrder(NODE)).U16(NODE_PORT).U16(4662).U8(5);
    program.WriteConfigFile("nodes.dat", nodesDat.data);
    // tshark, not our code, decodes what the program sends and receives.
    CLoopbackCapture capture(program.UdpPort(), folder.filePath("kad.pcapng"), true, launcher);
    ASSERT_TRUE(capture.IsStarted());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());

    // It asks the node for contacts and, once it has answered, greets it on its own.
    ASSERT_TRUE(WaitUntil([&] { return Has(nodeLines(), "in", "KADEMLIA2_BOOTSTRAP_REQ", PROGRAM); }, 30000))
        << program.ReadLog(true).right(3000).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Has(nodeLines(), "in", "KADEMLIA2_HELLO_REQ", PROGRAM); }, 200000))
        << program.ReadLog(true).right(3000).toStdString();
    // The node prints its answer after the request.
    EXPECT_TRUE(WaitUntil([&] { return Has(nodeLines(), "out", "KADEMLIA2_HELLO_RES", PROGRAM); }, 10000));

    // From a third address: a hello and a ping are answered; answers nobody asked for, unknown opcodes and wrong
    // sizes are not.
    const auto runTool = [&](const QStringList& arguments)
    {
        QProcess tool;
        tool.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"),
                                                                   PEERS + "kadnode.py"} +
                                         arguments);
        if (!tool.waitForFinished(60000))
        {
            tool.kill();
            tool.waitForFinished(5000);
        }
        return Lines(tool.readAllStandardOutput());
    };
    const QString to = QStringLiteral("%1:%2").arg(PROGRAM).arg(program.UdpPort());
    const QList<QJsonObject> hello =
        runTool({"hello", "--bind", OTHER + ":4800", "--to", to, "--version", "5", "--wait", "3"});
    ASSERT_TRUE(Has(hello, "in", "KADEMLIA2_HELLO_RES", PROGRAM)) << program.ReadLog(true).right(3000).toStdString();
    const QList<QJsonObject> ping = runTool({"ping", "--bind", OTHER + ":4801", "--to", to, "--wait", "3"});
    bool ponged = false;
    for (const QJsonObject& line : ping)
        if (line["name"].toString() == u"KADEMLIA2_PONG")
            ponged = line["fields"].toObject()["port"].toInt() == 4801;
    EXPECT_TRUE(ponged);

    // Bootstrap request and answer, both hellos, the hello from the third address and its answer, ping and pong:
    // every datagram is a Kademlia one and nothing is malformed.
    capture.StopAfterFrames(8);
    const QStringList protocols = capture.ReadField(QStringLiteral("edonkey.protocol"));
    const QStringList types = capture.ReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_GE(protocols.size(), 8) << types.join(u' ').toStdString();
    for (const QString& protocol : protocols)
        EXPECT_EQ(protocol, QStringLiteral("0xe4")) << protocols.join(u' ').toStdString();
    EXPECT_TRUE(capture.ReadField(QStringLiteral("_ws.malformed")).isEmpty());
    for (const char* type : {"0x01", "0x09", "0x11", "0x19", "0x60", "0x61"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type << ": " << types.join(u' ').toStdString();
    const QList<QJsonObject> hostile =
        runTool({"hostile", "--bind", OTHER + ":4802", "--to", to, "--kind", "unrequested", "--kind",
                 "unknown-opcode", "--kind", "wrong-size", "--wait", "3"});
    for (const QJsonObject& line : hostile)
        EXPECT_NE(line["dir"].toString(), u"in") << QJsonDocument(line).toJson().toStdString();
    const QString log = program.ReadLog(true);
    EXPECT_TRUE(log.contains("Received unrequested response packet")) << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains("Unknown opcode 02"));
    EXPECT_TRUE(log.contains("Received wrong size"));

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    node.kill();
    node.waitForFinished(5000);

    // The node greeted the program with the program's own ID, and the program kept the node.
    const QByteArray prefs = program.ReadConfigFile("preferencesKad.dat");
    ASSERT_EQ(prefs.size(), 23);
    const QString programID = IDText(prefs.mid(6, 16));
    for (const QJsonObject& line : Lines(nodeOutput))
        if (line["dir"].toString() == u"in" && line["name"].toString() == u"KADEMLIA2_HELLO_REQ")
        {
            EXPECT_EQ(line["fields"].toObject()["id"].toString().toLower(), programID);
        }
    const QByteArray nodes = program.ReadConfigFile("nodes.dat");
    ASSERT_GE(nodes.size(), 12 + 34);
    EXPECT_EQ(nodes.left(8), CFixtureBytes().U32(0).U32(2).data);
    bool kept = false;
    for (int i = 0; i < int(qFromLittleEndian<uint32_t>(nodes.constData() + 8)) && 12 + 34 * (i + 1) <= nodes.size();
         ++i)
    {
        const QByteArray entry = nodes.mid(12 + 34 * i, 34);
        kept = kept || (entry.left(16) == WireID(NODE_ID) &&
                        qFromLittleEndian<uint32_t>(entry.constData() + 16) == HostOrder(NODE) &&
                        qFromLittleEndian<uint16_t>(entry.constData() + 20) == NODE_PORT);
    }
    EXPECT_TRUE(kept);
}
} // namespace
