#include "integration/OvrixProcess.h"
#include "peers/ObfuscationReference.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

namespace
{
// Bytes 5 and 14 carry this client's marks.
const QByteArray USER_HASH = QByteArray::fromHex("2122232425") + char(14) + QByteArray::fromHex("2728292a2b2c2d2e") +
                             char(111) + QByteArray::fromHex("30");

// preferences.dat byte by byte: version 20, the user hash, then the window placement as eleven 32-bit numbers.
QByteArray PreferencesDat()
{
    QByteArray bytes(1, char(20));
    bytes += USER_HASH;
    for (const int32_t value : {44, 0, 0, 0, 0, 0, 0, 10, 10, 700, 500})
        for (int i = 0; i < 4; ++i)
            bytes += char((value >> (8 * i)) & 0xFF);
    return bytes;
}

bool StartWithOurUserHash(COvrixProcess& program)
{
    program.WriteConfigFile(QStringLiteral("preferences.dat"), PreferencesDat());
    return !::testing::Test::HasFatalFailure() && program.Start() && program.WaitUntilReady();
}
} // namespace

// A running instance answers an obfuscated hello that reaches it a few bytes at a time, keyed by its user hash.
TEST(ObfuscatedConnection, RunningInstanceAnswersAHandshakeSplitOverReads)
{
    COvrixProcess program;
    ASSERT_TRUE(StartWithOurUserHash(program)) << program.StandardError().toStdString();
    QJsonObject request{{"command", "stream-initiator"},
                        {"userHash", Hex(USER_HASH)},
                        {"marker", 0x3C},
                        {"keyPart", 0x600DF00D},
                        {"padding", "0102030405"}};
    const QByteArray hello = FromHex(RunObfuscationReference(request)["hello"]);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), program.TcpPort());
    ASSERT_TRUE(socket.waitForConnected(10000));
    for (int i = 0; i < hello.size(); i += 4)
    {
        socket.write(hello.mid(i, 4));
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        QThread::msleep(20); // lets each piece arrive in a read of its own
    }
    QByteArray answer;
    QJsonObject seen;
    QDeadlineTimer deadline(20000);
    while (!seen["complete"].toBool() && !deadline.hasExpired() && socket.waitForReadyRead(1000))
    {
        answer += socket.readAll();
        request["fromReceiver"] = Hex(answer);
        seen = RunObfuscationReference(request);
    }
    ASSERT_TRUE(seen["complete"].toBool()) << "answer so far: " << answer.toHex().toStdString();
    EXPECT_TRUE(seen["magicOk"].toBool());
    EXPECT_EQ(seen["methodSelected"].toInt(), 0);
    EXPECT_LE(seen["paddingLength"].toInt(), 128);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(program.Stop());
}

// With obfuscation required, an instance closes a connection that starts as a plain eD2k packet.
TEST(ObfuscatedConnection, RequiredObfuscationClosesAPlainConnection)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("CryptLayerRequested"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("CryptLayerRequired"), QStringLiteral("1"));
    ASSERT_TRUE(StartWithOurUserHash(program)) << program.StandardError().toStdString();

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), program.TcpPort());
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write(QByteArray::fromHex("e30600000001c0ffee42aa"));
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForDisconnected(1000);
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(socket.readAll().isEmpty());
    EXPECT_TRUE(program.Stop());
}
