#include "TestPaths.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString PEERS = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/");

struct SRun
{
    int exitCode = -1;
    QJsonObject result;
    QByteArray errors;
};

SRun RunPeer(const QString& script, const QStringList& arguments)
{
    QProcess peer;
    peer.start(QStringLiteral("python3"), QStringList{PEERS + script} + arguments);
    SRun run;
    if (!WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000))
    {
        peer.kill();
        peer.waitForFinished(5000);
        return run;
    }
    run.exitCode = peer.exitCode();
    run.result = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    run.errors = peer.readAllStandardError();
    return run;
}

// The outside peers of the UDP side against a running program, which shares one file.
class PythonUDPPeerRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString shared = QDir(program.Home()).filePath("shared") + "/";
        ASSERT_TRUE(QDir().mkpath(shared));
        WriteFile(shared + "offered.bin", PseudoRandomBytes(300000, 7));
        hash = QString::fromLatin1(RunTool("rhash", {"-p", "%{ed2k}", shared + "offered.bin"})).trimmed();
        program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
        // A first run makes the user hash the obfuscated datagrams are keyed with; preferences.dat keeps it after
        // a version byte.
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(program.Stop(SIGTERM));
        userHash = QString::fromLatin1(program.ReadConfigFile("preferences.dat").mid(1, 16).toHex());
        ASSERT_EQ(userHash.size(), 32);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(WaitUntil([&] { return program.ReadConfigFile("known.met").size() > 5; }, 60000));
    }
    void TearDown() override
    {
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0);
    }
    QString UdpAddress() const { return QStringLiteral("127.0.0.1:%1").arg(program.UdpPort()); }

    COvrixProcess program;
    QString hash;
    QString userHash;
};

TEST_F(PythonUDPPeerRunTest, PortTestIsAnsweredAndAWrongDatagramIsNot)
{
    const QStringList addresses{
        "--tcp", QStringLiteral("127.0.0.1:%1").arg(program.TcpPort()), "--udp", UdpAddress(), "--timeout", "5"};
    const SRun right = RunPeer("porttest.py", addresses);
    EXPECT_EQ(right.exitCode, 0) << right.errors.toStdString();
    EXPECT_EQ(right.result["outcome"].toString(), "replied");
    const SRun wrong = RunPeer("porttest.py", addresses + QStringList{"--udp-payload", "13"});
    EXPECT_EQ(wrong.exitCode, 4) << wrong.errors.toStdString();
    EXPECT_EQ(wrong.result["reply"], QJsonValue());
}

struct SReaskCase
{
    const char* name;
    bool sharedHash;
    bool obfuscated;
    const char* answer; // null: none
};

class PythonReaskRunTest : public PythonUDPPeerRunTest, public ::testing::WithParamInterface<SReaskCase>
{
};

// A peer that does not wait with us, plain or obfuscated for our hash: another file is "not found"; for the shared
// file, with the queue far from full, it hears nothing.
const SReaskCase REASK_CASES[] = {
    {"UnknownFile", false, false, "OP_FILENOTFOUND"},
    {"UnknownFileObfuscated", false, true, "OP_FILENOTFOUND"},
    {"SharedFile", true, false, nullptr},
    {"SharedFileObfuscated", true, true, nullptr},
};

TEST_P(PythonReaskRunTest, StrangerIsAnswered)
{
    const SReaskCase& c = GetParam();
    QStringList arguments{"--to",      UdpAddress(),        "--hash", c.sharedHash ? hash : QString(32, u'5'),
                          "--timeout", c.answer ? "5" : "1"};
    if (c.obfuscated)
        arguments << "--obfuscate-for" << userHash << "--own-ip"
                  << "127.0.0.1";
    const SRun run = RunPeer("udp_reasker.py", arguments);
    EXPECT_EQ(run.result["sent"]["obfuscated"].toBool(), c.obfuscated);
    if (!c.answer)
    {
        EXPECT_EQ(run.exitCode, 4) << QJsonDocument(run.result).toJson().toStdString();
        return;
    }
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.result["answer"]["opcode_name"].toString(), QString::fromLatin1(c.answer))
        << QJsonDocument(run.result).toJson().toStdString();
    // Answers to a peer we do not know go plain.
    EXPECT_FALSE(run.result["answer"]["obfuscated"].toBool());
}

INSTANTIATE_TEST_SUITE_P(Cases, PythonReaskRunTest, ::testing::ValuesIn(REASK_CASES), ByCaseName());
} // namespace
