#include "TestPaths.h"
#include "TestServices.h"
#include "../peers/client/ClientFixture.h"
#include "TestWait.h"
#include "LoopbackCapture.h"
#include "TestFiles.h"
#include "core/registry/ServiceRegistry.h"
#include "integration/OvrixProcess.h"
#include "integration/ServerRunHelpers.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString PEER = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/hello_peer.py");

QStringList TagNames(const QJsonObject& hello)
{
    QStringList names;
    for (const QJsonValue tag : hello["tags"].toArray())
        names.append(tag["name"].toString());
    return names;
}

QJsonObject Parse(const QByteArray& output)
{
    const QJsonDocument document = QJsonDocument::fromJson(output);
    EXPECT_TRUE(document.isObject()) << output.toStdString();
    return document.object();
}

// The outside peer greets a running program; what the program answers shows what it made of the peer.
TEST(PythonHelloPeerRun, AnOutsidePeerGreetsTheProgramAndReadsItsAnswer)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Nick"), QStringLiteral("far side"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CLoopbackCapture capture(program.TcpPort(), folder.filePath(QStringLiteral("hello.pcapng")));
    ASSERT_TRUE(capture.IsStarted());

    // A name with "<", the mod tag and no extended-version tag: the answer must carry the name marker and the mod
    // tag, and a client of our kind by its hash gets our extended info first.
    QProcess peer;
    peer.start(QStringLiteral("python3"),
               {PEER, QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(program.TcpPort()),
                QStringLiteral("--name"), QStringLiteral("py <peer>"), QStringLiteral("--udp-port"),
                QStringLiteral("4672"), QStringLiteral("--mod-tag"), QStringLiteral("7"),
                QStringLiteral("--no-ext-version")});
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000));
    const QJsonObject result = Parse(peer.readAllStandardOutput());
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(result["outcome"].toString(), QStringLiteral("answered"));
    EXPECT_TRUE(result["deviations"].toArray().isEmpty())
        << QJsonDocument(result["deviations"].toArray()).toJson().toStdString();
    const QJsonObject hello = result["received"].toObject()["fields"].toObject();
    EXPECT_EQ(hello["fields"]["name"].toString().left(9), QStringLiteral("far side ")) << "a blank and the marker";
    EXPECT_TRUE(hello["fields"]["name"].toString().contains(u'<'));
    EXPECT_EQ(hello["fields"]["port"].toInt(), 0) << "the port is in the header, not a tag";
    EXPECT_EQ(TagNames(hello), (QStringList{"name", "version", "udp_ports", "misc_options1", "misc_options2",
                                            "extended_version", "mod_tag"}));
    EXPECT_EQ(hello["fields"]["mod_tag"].toInt(), 1500);
    EXPECT_EQ(hello["port"].toInt(), program.TcpPort());
    EXPECT_EQ(hello["fields"]["udp_ports"]["udp_port"].toInt(), program.UdpPort());
    EXPECT_TRUE(result.contains("info")) << "extended info for a client of our kind without the version tag";
    EXPECT_TRUE(result["info_deviations"].toArray().isEmpty());

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(capture.StopAndReadField(QStringLiteral("_ws.malformed")).isEmpty());
    EXPECT_EQ(capture.ReadField(QStringLiteral("edonkey.message.type")), (QStringList{"0x01", "0x01", "0x4c"}));
}
QStringList PacketNames(const QJsonObject& result)
{
    QStringList names;
    for (const QJsonValue packet : result["packets"].toArray())
        names.append(packet["opcode_name"].toString());
    return names;
}

// Connected with a low id whose server told us no address, the program asks a peer that answers address requests
// (misc options bit 3) for the address the peer sees, and takes the answer; a peer without the bit is not asked.
TEST(PythonHelloPeerRun, APeerThatAnswersAddressRequestsTellsAProgramWithoutAddressItsOwn)
{
    CScriptedServer server({QStringLiteral("--client-id"), QStringLiteral("1234")}, 120);
    COvrixProcess program;
    WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is 1234"))) << program.ReadLog().toStdString();

    const auto greet = [&](const QStringList& extra)
    {
        QProcess peer;
        peer.start(QStringLiteral("python3"),
                   QStringList{PEER, QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(program.TcpPort()),
                               QStringLiteral("--linger"), QStringLiteral("2")} +
                       extra);
        EXPECT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000));
        return Parse(peer.readAllStandardOutput());
    };
    const QJsonObject silent = greet({QStringLiteral("--opt"), QStringLiteral("peercache=0")});
    EXPECT_EQ(silent["outcome"].toString(), QStringLiteral("answered"));
    EXPECT_FALSE(PacketNames(silent).contains(QStringLiteral("OP_PUBLICIP_REQ"))) << "the peer does not answer them";

    // The answer goes out after the hello exchange, by when the request is on its way.
    const QJsonObject asked = greet({QStringLiteral("--user-hash"), QStringLiteral("0102030405060708090a0b0c0d0e0f10"),
                                     QStringLiteral("--send"), QStringLiteral("0xc5:0x98:c6336407")});
    EXPECT_EQ(asked["outcome"].toString(), QStringLiteral("answered"));
    EXPECT_TRUE(PacketNames(asked).contains(QStringLiteral("OP_PUBLICIP_REQ")))
        << PacketNames(asked).join(u' ').toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] { return program.ReadLog(true).contains(QStringLiteral("My public IP Address is: 198.51.100.7")); },
        10000));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

// This process greets the outside peer: the peer reads our hello by the wire tables, and we read its answer.
TEST(PythonHelloPeerRun, OurHelloIsReadByAnOutsidePeerAndItsAnswerByUs)
{
    CTestServices services;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString portFile = folder.filePath(QStringLiteral("port"));
    QProcess peer;
    peer.start(QStringLiteral("python3"),
               {PEER, QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--port-file"), portFile,
                QStringLiteral("--name"), QStringLiteral("listening py"), QStringLiteral("--udp-port"),
                QStringLiteral("4999"), QStringLiteral("--timeout"), QStringLiteral("20"), QStringLiteral("--linger"),
                QStringLiteral("3")});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(portFile).trimmed().toUInt() != 0; }, 20000));
    const uint16_t port = uint16_t(ReadFile(portFile).trimmed().toUInt());

    CPreferenceStore::SetDefaults();
    thePrefs.SetValue(EPref::Nick, QStringLiteral("near"));
    thePrefs.SetValue(EPref::Port, 4662);
    thePrefs.SetValue(EPref::UDPPort, 4672);
    // A user hash with the marks of a client of our kind (bytes 5 and 14), as the program makes one. The dissector
    // looks for OP_HELLO's size byte only after such a hash; with any other it reads the hash from the size byte
    // on and reports the hello as malformed, whoever wrote it.
    const auto ownHash = PeerHash(14, 111, 0x9C);
    UserHash userHash{};
    std::copy(ownHash.begin(), ownHash.end(), userHash.begin());
    CPreferenceStore::SetUserHash(userHash);
    services.Make(&CServiceRegistry::uploadBandwidthThrottler);
    services.Make(&CServiceRegistry::listensocket);
    services.Make(&CServiceRegistry::clientlist);
    CLoopbackCapture capture(port, folder.filePath(QStringLiteral("hello.pcapng")));
    ASSERT_TRUE(capture.IsStarted());
    auto* client = new CUpDownClient(nullptr, port, PEER_IP, 0, 0, true);
    theApp.clientlist->AddClient(client);
    ASSERT_TRUE(client->TryToConnect());
    // Our view of the peer, read while the peer still lingers on the connection.
    ASSERT_TRUE(WaitUntil([&] { return !client->GetClientSoftVer().isEmpty() || !client->GetSocket(); }, 20000));
    ASSERT_TRUE(theApp.clientlist->ContainsClient(client));
    ASSERT_NE(client->GetUserName(), nullptr);
    EXPECT_EQ(*client->GetUserName(), QStringLiteral("listening py"));
    EXPECT_EQ(client->GetUDPPort(), 4999);
    EXPECT_EQ(client->GetUserPort(), port);
    EXPECT_FALSE(client->IsHelloAnswerPending());
    EXPECT_TRUE(client->ExtProtocolAvailable());
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000));

    // The peer's view of us.
    const QJsonObject result = Parse(peer.readAllStandardOutput());
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_TRUE(result["deviations"].toArray().isEmpty())
        << QJsonDocument(result["deviations"].toArray()).toJson().toStdString();
    const QJsonObject hello = result["received"].toObject()["fields"].toObject();
    EXPECT_EQ(hello["hash_size"].toInt(), 16);
    EXPECT_EQ(hello["user_hash"].toString(), QByteArray(reinterpret_cast<const char*>(ownHash.data()), 16).toHex());
    EXPECT_EQ(hello["port"].toInt(), 4662);
    EXPECT_EQ(hello["fields"]["name"].toString(), QStringLiteral("near"));
    EXPECT_EQ(TagNames(hello), (QStringList{"name", "version", "udp_ports", "misc_options1", "mod_version",
                                            "misc_options2", "extended_version"}))
        << "the peer's name is not known yet, so our mod version goes with it";
    EXPECT_EQ(hello["fields"]["udp_ports"]["udp_port"].toInt(), 4672);

    services.Remove(&CServiceRegistry::clientlist);
    WaitUntil([] { return false; }, 500);
    EXPECT_TRUE(capture.StopAndReadField(QStringLiteral("_ws.malformed")).isEmpty());

    EXPECT_EQ(capture.ReadField(QStringLiteral("edonkey.message.type")), (QStringList{"0x01", "0x4c"}));
    services.Remove(&CServiceRegistry::listensocket);
    services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
    CPreferenceStore::SetDefaults();
}
} // namespace
