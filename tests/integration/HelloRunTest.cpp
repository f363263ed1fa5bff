/*
 * Checks the greeting between peers against a running program, with this process as the other
 * side. The first test uses the project's own client classes, for which it sets up services and
 * preferences within this process, and compares both what the client learnt and the messages
 * captured on the wire. The second does without them and writes a malformed greeting, built by
 * hand, to a plain TCP socket.
 */
#include "../peers/client/ClientFixture.h"
#include "TestServices.h"
#include "TestWait.h"
#include "LoopbackCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "integration/OvrixProcess.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// This test process connects as one peer to a running program and greets it.
TEST(HelloRun, APeerConnectedByItsHighIdAnswersTheHelloAndIsIdentified)
{
    CTestServices services;
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Nick"), QStringLiteral("far <side>"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());

    // These are the preferences of the test process; the program has its own, set above through
    // its configuration.
    CPreferenceStore::SetDefaults();
    thePrefs.SetValue(EPref::Nick, QStringLiteral("near"));
    services.Make(&CServiceRegistry::uploadBandwidthThrottler);
    services.Make(&CServiceRegistry::listensocket);
    services.Make(&CServiceRegistry::clientlist);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Started before the connection is made, so that the first message is in the capture too.
    CLoopbackCapture capture(program.TcpPort(), folder.filePath(QStringLiteral("hello.pcapng")));
    ASSERT_TRUE(capture.IsStarted());
    auto* peer = new CUpDownClient(nullptr, program.TcpPort(), PEER_IP, 0, 0, true);
    theApp.clientlist->AddClient(peer);
    ASSERT_TRUE(peer->TryToConnect());
    // A lost socket also ends the wait, so that a refused connection fails at the checks below
    // without using up the 20 seconds.
    EXPECT_TRUE(WaitUntil([&] { return !peer->GetClientSoftVer().isEmpty() || !peer->GetSocket(); }, 20000));

    // The checks below read through the raw pointer, so the test stops here if the list no longer
    // holds the client.
    ASSERT_TRUE(theApp.clientlist->ContainsClient(peer));
    EXPECT_FALSE(peer->IsHelloAnswerPending());
    EXPECT_EQ(peer->GetClientSoft(), SO_OVRIX);
    EXPECT_EQ(peer->GetClientSoftVer(), QStringLiteral("Ovrix v0.49c"));
    ASSERT_NE(peer->GetUserName(), nullptr);
    EXPECT_EQ(*peer->GetUserName(), QStringLiteral("far <side>")) << "a name is taken as plain text";
    EXPECT_EQ(peer->GetUserPort(), program.TcpPort());
    // The UDP port was not given to the client's constructor, so it has to come from the peer's
    // answer.
    EXPECT_EQ(peer->GetUDPPort(), program.UdpPort());
    EXPECT_EQ(peer->GetConnectingState(), CONN_NONE);
    EXPECT_FALSE(theApp.clientlist->IsConnecting(peer));

    // Our side closes; the program closes its end in turn.
    services.Remove(&CServiceRegistry::clientlist);
    // The condition never holds: this runs the event loop for a full second, so that the closing
    // of the connection takes place before the capture is stopped.
    WaitUntil([] { return false; }, 1000);
    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    // One Hello (0x01) and one answer (0x4c) for the whole connection; a repeated greeting or any
    // further message would lengthen the list.
    EXPECT_EQ(types, (QStringList{QStringLiteral("0x01"), QStringLiteral("0x4c")})) << types.join(u' ').toStdString();

    // Taken down in the reverse of the order in which they were made.
    services.Remove(&CServiceRegistry::listensocket);
    services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    // The preferences are shared by the tests of this process; the nick set above must not reach
    // the next one.
    CPreferenceStore::SetDefaults();
}

TEST(HelloRun, ATruncatedHelloIsLoggedAndTheConnectionEnds)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());

    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, program.TcpPort());
    ASSERT_TRUE(peer.waitForConnected(5000));
    // OP_HELLO whose body ends inside the user hash.
    const QByteArray payload = QByteArray(1, char(16)) + QByteArray(10, char(0x41));
    // The frame is complete in itself, so the program does not wait for more bytes: the fault lies
    // in the body, which announces a hash of 16 bytes and brings 10.
    QByteArray frame(1, char(0xE3));
    // The length counts the opcode and the payload: 1 + 11 = 12, sent low byte first as 0C 00 00
    // 00. With the protocol byte and the length field the frame has 17 bytes.
    const quint32 length = quint32(payload.size() + 1);
    for (int i = 0; i < 4; ++i)
        frame.append(char((length >> (8 * i)) & 0xFF));
    frame.append(char(0x01));
    frame.append(payload);
    peer.write(frame);
    ASSERT_TRUE(peer.waitForBytesWritten(5000));
    // The state is asked first because waitForDisconnected returns false on a socket that is
    // already disconnected.
    EXPECT_TRUE(peer.state() == QAbstractSocket::UnconnectedState || peer.waitForDisconnected(20000))
        << "the program ends the connection";

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(program.ReadLog(true).contains(QStringLiteral("Invalid or corrupted packet received")))
        << program.ReadLog(true).toStdString();
}
} // namespace
