#include "../peers/client/ClientFixture.h"
#include "TestServices.h"
#include "TestWait.h"
#include "LoopbackCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "integration/OvrixProcess.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace
{
const QString STATE = QStringLiteral("0x87");
const QString KEY = QStringLiteral("0x85");
const QString SIGNATURE = QStringLiteral("0x86");

// This test process is one peer with credits and a key pair of its own; a running program is the other.
class SecureIdentRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Nick"), QStringLiteral("far"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("LogSecureIdent"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));

        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Nick, QStringLiteral("near"));
        thePrefs.SetUserHash(PeerHash(14, 111)); // the marks of our kind of client
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::listensocket);
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("near")));
        services.Make(&CServiceRegistry::clientcredits, folder.filePath(QStringLiteral("near")));
        ASSERT_TRUE(theApp.clientcredits->IsSecureIdentAvailable());
    }
    void TearDown() override
    {
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::listensocket);
        services.Remove(&CServiceRegistry::clientcredits);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        if (program.IsRunning())
            program.Stop(SIGTERM);
        CPreferenceStore::SetDefaults();
    }

    void StartProgram()
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
    }

    // One connection to the program, until our side's view of its identity settles; the packet types of the
    // secure identification that went either way are returned once both sides closed.
    QStringList Exchange(const char* captureName, EIdentState expected)
    {
        services.Make(&CServiceRegistry::clientlist);
        CLoopbackCapture capture(program.TcpPort(), folder.filePath(QString::fromLatin1(captureName)));
        EXPECT_TRUE(capture.IsStarted());
        peer = new CUpDownClient(nullptr, program.TcpPort(), PEER_IP, 0, 0, true);
        theApp.clientlist->AddClient(peer);
        EXPECT_TRUE(peer->TryToConnect());
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                return peer->Credits() && peer->GetLastSignatureIP() == PEER_IP &&
                       peer->GetSecureIdentState() == IS_NOTHINGNEEDED;
            }))
            << "no signature of the program was checked";
        state = peer->Credits() ? peer->Credits()->GetIdentStateForIP(PEER_IP) : IDENT_NOT_AVAILABLE;
        EXPECT_EQ(state, expected);
        passed = peer->HasPassedSecureIdent();
        member = peer->IsCommunityMember();
        // Our signature went out before we learnt the outcome of theirs; a moment for the program to read it.
        WaitUntil([] { return false; }, 500);

        services.Remove(&CServiceRegistry::clientlist);
        peer = nullptr;
        QStringList ident;
        for (const QString& type : capture.StopAndReadField(QStringLiteral("edonkey.message.type")))
            if (type == STATE || type == KEY || type == SIGNATURE)
                ident.append(type);
        // The outside decoder reads every packet of the connection without fault.
        const QStringList malformed = capture.MalformedFrames();
        EXPECT_TRUE(malformed.isEmpty()) << malformed.join(u' ').toStdString();
        return ident;
    }

    QTemporaryDir folder;
    COvrixProcess program;
    CUpDownClient* peer = nullptr;
    EIdentState state = IDENT_NOT_AVAILABLE;
    bool passed = false;
    bool member = false;
    CTestServices services;
};

TEST_F(SecureIdentRun, TwoPeersIdentifyEachOtherAndKnowTheProgramAfterItsRestart)
{
    StartProgram();
    // Neither knew the other: each asks for key and signature and gets both.
    QStringList ident = Exchange("first.pcapng", IDENT_IDENTIFIED);
    EXPECT_TRUE(passed);
    EXPECT_TRUE(member) << "the program's hello answer came in our order";
    std::sort(ident.begin(), ident.end());
    EXPECT_EQ(ident, (QStringList{KEY, KEY, SIGNATURE, SIGNATURE, STATE, STATE})) << ident.join(u' ').toStdString();
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("[Community] Find User: near [Tesk+ Public]")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    const QString firstLog = program.ReadLog(true);
    EXPECT_FALSE(firstLog.contains(QStringLiteral("has failed the secure identification"))) << firstLog.toStdString();
    EXPECT_FALSE(firstLog.contains(QStringLiteral("received signature for client")));

    // Back from the same address with the same key: we hold its key and ask only for a signature, so its key is
    // not sent again; it forgot ours and asks for both.
    StartProgram();
    ident = Exchange("again.pcapng", IDENT_IDENTIFIED);
    EXPECT_TRUE(passed);
    std::sort(ident.begin(), ident.end());
    EXPECT_EQ(ident, (QStringList{KEY, SIGNATURE, SIGNATURE, STATE, STATE})) << ident.join(u' ').toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_FALSE(program.ReadLog(true).contains(QStringLiteral("has failed the secure identification")));
}

TEST_F(SecureIdentRun, AProgramWithANewKeyUnderAKnownHashFails)
{
    StartProgram();
    Exchange("first.pcapng", IDENT_IDENTIFIED);
    ASSERT_TRUE(program.Stop(SIGTERM));

    // Same user hash, another key pair: whoever it is cannot sign for the key bound to the hash.
    const QByteArray oldKey = program.ReadConfigFile(QStringLiteral("cryptkey.dat"));
    ASSERT_TRUE(QFile::remove(program.ConfigFile(QStringLiteral("cryptkey.dat"))));
    StartProgram();
    ASSERT_NE(program.ReadConfigFile(QStringLiteral("cryptkey.dat")), oldKey);
    Exchange("impostor.pcapng", IDENT_FAILED);
    EXPECT_FALSE(passed);
    ASSERT_TRUE(program.Stop(SIGTERM));
}
} // namespace
