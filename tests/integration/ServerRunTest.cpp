/*
 * Runs the whole program against a scripted server: one test follows the login, the file offers
 * and a disconnect and reconnect by command line, the other has the server request callbacks to a
 * listening Python peer. Config files and preferences are written before Start. What happens next
 * happens in other processes, so the tests wait for log lines, recorded packets or the peer's exit
 * before they judge the result.
 */
#include "TestPaths.h"
#include "ServerRunHelpers.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Gives the value of the first tag with this name as text, whatever its JSON type, so one helper
// serves names and sizes; a missing tag gives an empty text.
QString FileTag(const QJsonObject& entry, const QString& name)
{
    for (const QJsonValue tag : entry["tags"].toArray())
        if (tag["name"].toString() == name)
            return tag["value"].toVariant().toString();
    return {};
}

TEST(ServerRun, AutoconnectOffersTheSharedFilesAndTheCommandLineDisconnectsAndConnects)
{
    CScriptedServer server({}, 120);
    COvrixProcess program;
    const QString shared = QDir(program.Home()).filePath("shared") + "/";
    ASSERT_TRUE(QDir().mkpath(shared));
    program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
    const QStringList names{QStringLiteral("notes.txt"), QStringLiteral("clip.avi"), QStringLiteral("data.bin")};
    std::map<QString, QString> hashes;
    for (qsizetype i = 0; i < names.size(); ++i)
    {
        // Sizes 3000, 4000 and 5000 with seeds 7, 8 and 9: the contents must differ, because the
        // map below holds one entry per hash.
        WriteFile(shared + names[i], PseudoRandomBytes(size_t(3000 + 1000 * i), uint32_t(7 + i)));
        // Lower case, to match the hashes in the server's packet log.
        hashes[Ed2kHash(shared + names[i]).toLower()] = names[i];
    }
    WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    program.SetPreference("Ovrix", "Nick", "run tester");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.WaitForLogLine(
        QStringLiteral("Connection established on: Scripted (localhost:%1)").arg(server.Port())));
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is 16777343")));

    // The files are offered as hashing finishes: all of them, as complete files of a compressing server.
    ASSERT_TRUE(WaitUntil([&] { return OfferedFiles(server).size() == hashes.size(); }, 60000))
        << OfferedFiles(server).size();
    for (const auto& [hash, entry] : OfferedFiles(server))
    {
        ASSERT_TRUE(hashes.count(hash)) << hash.toStdString();
        const QString& name = hashes[hash];
        // Fixed marks fill the id and port fields here; the client's real port is checked in the
        // login packet below.
        EXPECT_EQ(entry["client_id"].toVariant().toUInt(), 0xFBFBFBFBu) << name.toStdString();
        EXPECT_EQ(entry["port"].toInt(), 0xFBFB);
        EXPECT_EQ(FileTag(entry, "name"), name);
        EXPECT_EQ(FileTag(entry, "size").toLongLong(), QFileInfo(shared + name).size());
    }
    // A hash that was not offered would yield an empty entry here, and so a failed comparison
    // instead of a crash.
    EXPECT_EQ(FileTag(OfferedFiles(server)[Ed2kHash(shared + "notes.txt").toLower()], "type"), QStringLiteral("Doc"));
    EXPECT_EQ(FileTag(OfferedFiles(server)[Ed2kHash(shared + "clip.avi").toLower()], "type"), QStringLiteral("Video"));
    const auto login = server.Packets(QStringLiteral("OP_LoginRequest"));
    // Exactly one login so far, so that entry [1] further down is surely the one of the reconnect.
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["fields"].toObject()["port"].toInt(), program.TcpPort());

    // Disconnected by command, then connected again: the second login names the id the server gave.
    ASSERT_EQ(program.RunAgain({QStringLiteral("disconnect")}), 0);
    // The disconnect must have been taken up before the connect command is sent.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: disconnect")));
    ASSERT_EQ(program.RunAgain({QStringLiteral("connect")}), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.Packets(QStringLiteral("OP_LoginRequest")).size() == 2; }, 30000));
    EXPECT_EQ(
        server.Packets(QStringLiteral("OP_LoginRequest"))[1]["fields"].toObject()["client_id"].toVariant().toUInt(),
        16777343u);
    // The new connection is offered every file again.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            // Adds up the counts of the offers from both connections, so 3 files must reach 6.
            // OfferedFiles could not show this: it is keyed by hash and would stay at 3.
            size_t entries = 0;
            for (const QJsonObject& offer : server.Packets(QStringLiteral("OP_OfferFiles")))
                entries += size_t(offer["fields"].toObject()["count"].toInt());
            return entries >= 2 * hashes.size();
        },
        30000));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}

} // namespace

namespace
{
// The outside peer that waits for one connection and reports the hellos.
class CListeningPeer final
{
public:
    // Asks the script for port 0 and learns the real one from the port file. The constructor
    // returns once the port is known, so Port() can go straight into the server's arguments; if
    // the wait runs out, the expectation fails and the port stays 0.
    CListeningPeer()
    {
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/hello_peer.py"),
                       QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("--port-file"), folder.filePath("port"),
                       QStringLiteral("--timeout"), QStringLiteral("25")});
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                // A text that is empty or no number converts to 0, which keeps the wait going.
                port = uint16_t(ReadFile(folder.filePath("port")).trimmed().toUInt());
                return port != 0;
            }));
    }
    ~CListeningPeer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    uint16_t Port() const { return port; }
    // The exit code once it ended: 0 greeted, 4 nobody came.
    int Finish()
    {
        // The 40 seconds exceed the script's own timeout of 25, so a peer that nobody contacts can
        // still end by itself and report 4.
        EXPECT_TRUE(process.waitForFinished(40000));
        output = process.readAllStandardOutput();
        return process.exitCode();
    }
    // Empty until Finish has run, so read it only after that.
    QByteArray output;

private:
    // Declared before the process and thus destroyed after it, as the script writes its port file
    // in here.
    QTemporaryDir folder;
    QProcess process;
    uint16_t port = 0;
};

TEST(ServerRun, CallbackRequestsReachThePeerUnlessItsAddressIsFiltered)
{
    // The values are the script's exit codes and are compared with them as numbers.
    enum EOutcome
    {
        Greeted = 0,    // a plain hello
        Obfuscated = 2, // not a packet: the peer asked for obfuscation, a handshake came
        NobodyCame = 4,
    };
    struct
    {
        const char* what;
        const char* form; // after IP:PORT
        bool filtered;
        EOutcome outcome;
    } const cases[] = {
        {"short form", "", false, Greeted},
        {"with user hash", ":0:0123456789abcdef0123456789abcdef", false, Greeted},
        {"with user hash, obfuscation requested", ":3:0123456789abcdef0123456789abcdef", false, Obfuscated},
        {"filtered", "", true, NobodyCame},
    };
    // Each case gets a fresh peer, server and program, so no log line or filter carries over to
    // the next.
    for (const auto& c : cases)
    {
        // The peer comes first because the server's arguments need its port.
        CListeningPeer peer;
        // The callback is last in the order, after the id change.
        CScriptedServer server({QStringLiteral("--order"), QStringLiteral("message,idchange,status,callback"),
                                QStringLiteral("--callback-requested"),
                                QStringLiteral("127.0.0.1:%1%2").arg(peer.Port()).arg(QLatin1String(c.form))});
        COvrixProcess program;
        WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
        // The range holds just the peer's address; its description, "callback block", comes back
        // in the log line expected below.
        if (c.filtered)
            program.WriteConfigFile("ipfilter.dat", "127.0.0.1 - 127.0.0.1 , 0 , callback block\n");
        program.SetPreference("Ovrix", "Autoconnect", "1");
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is"))) << c.what;
        // Blocks until the script has ended, which in the filtered case means its full timeout.
        EXPECT_EQ(peer.Finish(), int(c.outcome)) << c.what << ": " << peer.output.toStdString();
        if (c.outcome == Obfuscated)
        {
            EXPECT_TRUE(peer.output.contains("protocol byte at stream byte 0")) << peer.output.toStdString();
        }
        if (c.filtered)
        {
            // A peer left alone proves little, as the request might never have arrived; this line
            // shows that it came and that the filter stopped it.
            EXPECT_TRUE(WaitUntil(
                [&]
                {
                    return program.ReadLog(true).contains(
                        QStringLiteral("Ignored callback request (IP=127.0.0.1) - IP filter (callback block)"));
                }))
                << program.ReadLog(true).right(2000).toStdString();
        }
        else if (c.outcome == Greeted)
        {
            EXPECT_TRUE(peer.output.contains("OP_HELLO")) << peer.output.toStdString();
        }
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0);
    }
}
} // namespace
