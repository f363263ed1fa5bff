#include "TestPaths.h"
#include "peers/EncryptedStreamSocket.h"

#include "TestWait.h"
#include "LoopbackCapture.h"
#include "ObfuscationReference.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "platform/net/LoopbackSockets.h"
#include "core/settings/PreferenceStore.h"
#include "peers/SocketErrorCode.h"

#include <QJsonArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
const QByteArray OWN_HASH = QByteArray::fromHex("5a5b5c5d5e5f606162636465666768ff");

// eD2k packets as the framing above the layer hands them over, one write each.
QList<QByteArray> Packets()
{
    QList<QByteArray> packets;
    for (int i = 0; i < 8; ++i)
    {
        // The header is the protocol byte, a little-endian length and the opcode. The length
        // counts the opcode plus what follows: 0x11 = 17 = 1 + 16, so a packet takes 22 bytes on
        // the wire.
        QByteArray packet = QByteArray::fromHex("e31100000058");
        packet += QByteArray(16, char(0x40 + i));
        packets.append(packet);
    }
    // Length 5 covers the opcode and four data bytes, 10 bytes in total. The whole list therefore
    // joins to 8 * 22 + 10 = 186 bytes.
    packets.append(QByteArray::fromHex("c50500000060aabbccdd"));
    return packets;
}

// A peer connection over the obfuscation layer: queues packets until payload may go out, encrypts each once,
// and keeps what arrives decrypted.
class CObfuscatedPeer final : public CEncryptedStreamSocket
{
public:
    QByteArray received;
    std::vector<int> errors;
    bool closed = false;
    // The listener owns the sockets it accepted, so they live until the listener is destroyed.
    std::vector<std::unique_ptr<CObfuscatedPeer>> accepted;

    void Write(const QList<QByteArray>& packets)
    {
        queued += packets;
        Flush();
    }
    void Flush()
    {
        // A packet sits in queued as plain bytes and in current once encrypted. The loop goes on
        // while either holds data, so a half-sent packet is finished before the next one is taken.
        while (IsReadyForPayload() && (!queued.isEmpty() || !current.isEmpty()))
        {
            if (current.isEmpty())
            {
                current = queued.takeFirst();
                // Encrypts in place, and only when a new packet was taken. If Send takes 10 of 22
                // bytes, the 12 left in current are already encrypted and must go out as they are;
                // a second pass would garble the stream.
                EncryptOutgoing(reinterpret_cast<uint8_t*>(current.data()), size_t(current.size()));
            }
            const int sent = Send(current.constData(), int(current.size()));
            // Nothing was taken, so current keeps the unsent rest and a later OnSend or OnReceive
            // resumes from there.
            if (sent <= 0)
                return;
            current.remove(0, sent);
        }
    }

protected:
    void OnSend(int error) override
    {
        // The base class goes first, so Flush sees the state it leaves behind.
        CEncryptedStreamSocket::OnSend(error);
        Flush();
    }
    void OnReceive(int) override
    {
        QByteArray buffer(4096, Qt::Uninitialized);
        const int count = Receive(buffer.data(), int(buffer.size()));
        if (count > 0)
            received.append(buffer.constData(), count);
        Flush(); // an initiator may send once the answer arrived
    }
    void OnAccept(int) override
    {
        auto socket = std::make_unique<CObfuscatedPeer>();
        socket->SetRandomSource(CScriptedRandom().Source());
        // If Accept fails, the new socket is destroyed at the end of this function and the list
        // stays unchanged.
        if (Accept(*socket))
        {
            socket->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
            accepted.push_back(std::move(socket));
        }
    }
    void OnClose(int) override { closed = true; }
    void OnError(int errorCode) override
    {
        errors.push_back(errorCode);
        // Closing here is what the other end notices: its OnClose sets closed, which the refused
        // case waits for.
        Close();
    }

private:
    QList<QByteArray> queued;
    QByteArray current;
};

struct SConnectionCase
{
    const char* name;
    bool obfuscated;      // the connecting side asks for obfuscation
    bool requireOnListen; // the accepting side requires it
    bool delivered;
};

class EncryptedStreamSocketLoopback : public ::testing::TestWithParam<SConnectionCase>
{
protected:
    EncryptedStreamSocketLoopback()
    {
        // Clears what an earlier case set, since the store outlives the fixture.
        CPreferenceStore::SetDefaults();
        UserHash hash{};
        std::copy(OWN_HASH.begin(), OWN_HASH.end(), hash.begin());
        CPreferenceStore::SetUserHash(hash);
    }
};

const SConnectionCase connectionCases[] = {
    {"Obfuscated", true, false, true},
    {"ObfuscatedWhereRequired", true, true, true},
    {"Plain", false, false, true},
    {"PlainWhereObfuscationIsRequired", false, true, false},
};
} // namespace

// Two sockets on loopback with tshark watching the port: an obfuscated connection carries the packets both
// ways while the dissector finds no eD2k protocol byte on the wire; a plain one shows them.
TEST_P(EncryptedStreamSocketLoopback, PacketsCrossAndTheWireShowsWhatItShould)
{
    const SConnectionCase& c = GetParam();
    // One flag drives both settings, so a listener that requires encryption also requests it.
    CPreferenceStore::SetValue(EPref::CryptLayerRequested, c.requireOnListen);
    CPreferenceStore::SetValue(EPref::CryptLayerRequired, c.requireOnListen);
    QTemporaryDir folder;
    CObfuscatedPeer listener;
    const uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    CLoopbackCapture capture(port, folder.filePath(QStringLiteral("lo.pcapng")));
    ASSERT_TRUE(capture.IsStarted());

    CObfuscatedPeer client;
    ASSERT_TRUE(client.Create());
    // Fixed draws on both ends keep the wire the same on every run.
    CScriptedRandom random;
    client.SetRandomSource(random.Source());
    // Whether this end encrypts comes from the case, not from the settings above, which describe
    // the accepting side.
    client.SetObfuscation(c.obfuscated, reinterpret_cast<const uint8_t*>(OWN_HASH.constData()), false);
    // Connect is expected to return false because the connection is still being set up. The
    // packets written next wait in the queue until the callbacks flush them.
    ASSERT_FALSE(client.Connect("127.0.0.1", port));
    const QList<QByteArray> packets = Packets();
    client.Write(packets);
    const QByteArray sent = packets.join();

    if (!c.delivered)
    {
        // The accepted socket refuses the plain start with exactly one error and passes no payload
        // on; the client learns of it only through the closed connection.
        ASSERT_TRUE(WaitUntil([&] { return client.closed; }));
        ASSERT_EQ(listener.accepted.size(), 1u);
        EXPECT_EQ(listener.accepted.front()->errors, std::vector<int>{ERR_ENCRYPTION_NOTALLOWED});
        EXPECT_TRUE(listener.accepted.front()->received.isEmpty());
        return;
    }
    // TCP keeps no packet borders, so the joined bytes are compared. The emptiness check must come
    // first, as front() on an empty vector is undefined.
    ASSERT_TRUE(
        WaitUntil([&] { return !listener.accepted.empty() && listener.accepted.front()->received == sent; }));
    CObfuscatedPeer& server = *listener.accepted.front();
    EXPECT_EQ(server.GetStreamState(), c.obfuscated ? CStreamObfuscator::ECS_ENCRYPTING : CStreamObfuscator::ECS_NONE);
    server.Write(packets);
    ASSERT_TRUE(WaitUntil([&] { return client.received == sent; }));
    EXPECT_TRUE(client.errors.empty() && server.errors.empty());
    client.Close();
    server.Close();

    const QStringList protocolBytes = capture.StopAndReadProtocolBytes();
    if (c.obfuscated)
    {
        EXPECT_TRUE(protocolBytes.isEmpty()) << protocolBytes.join(u' ').toStdString();
    }
    else
    {
        // Eight 0xe3 packets and one 0xc5 packet cross in each direction, which gives 8 * 2 = 16
        // and 1 * 2 = 2.
        EXPECT_EQ(protocolBytes.count(QStringLiteral("0xe3")), 16);
        EXPECT_EQ(protocolBytes.count(QStringLiteral("0xc5")), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncryptedStreamSocketLoopback, ::testing::ValuesIn(connectionCases), ByCaseName());

// Towards a server on loopback (the reference peer as the server): the Diffie-Hellman handshake completes over the
// socket kit, the first packets go out behind our final handshake message and come back echoed.
TEST(EncryptedStreamSocket, ServerHandshakeWithTheReferenceServer)
{
    CPreferenceStore::SetDefaults();
    const QByteArray sent = Packets().join();
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral(OVRIX_SOURCE_DIR "/scripts/obfuscation_reference.py")});
    server.write(QJsonDocument(QJsonObject{{"command", "serve-as-server"}, {"payloadLength", sent.size()}})
                     .toJson(QJsonDocument::Compact));
    // Ends the script's standard input after the request has been written.
    server.closeWriteChannel();
    QByteArray output;
    QDeadlineTimer deadline(20000);
    while (!output.contains('\n') && !deadline.hasExpired())
        if (server.waitForReadyRead(200))
            output += server.readAllStandardOutput();
    // The first output line is the port. Text that is no number converts to 0, so a script that
    // failed to start is caught by the next check, which prints its error output.
    const uint16_t port = uint16_t(output.left(output.indexOf('\n')).toUInt());
    ASSERT_NE(port, 0) << server.readAllStandardError().toStdString();

    CObfuscatedPeer client;
    ASSERT_TRUE(client.Create());
    client.SetObfuscation(true, nullptr, true);
    ASSERT_FALSE(client.Connect("127.0.0.1", port));
    client.Write(Packets());
    // An error also ends the wait, so a failed handshake shows up at once in the checks below.
    ASSERT_TRUE(WaitUntil([&] { return client.received == sent || !client.errors.empty(); }));
    EXPECT_EQ(client.received, sent);
    EXPECT_TRUE(client.errors.empty());
    EXPECT_EQ(client.GetStreamState(), CStreamObfuscator::ECS_ENCRYPTING);

    ASSERT_TRUE(server.waitForFinished(20000));
    output += server.readAllStandardOutput();
    // What follows the port line is the server's JSON report, with the payload it decrypted given
    // as hex.
    const QJsonObject seen = QJsonDocument::fromJson(output.mid(output.indexOf('\n') + 1)).object();
    EXPECT_TRUE(seen["magicOk"].toBool());
    EXPECT_EQ(seen["methodSelected"].toInt(), 0);
    EXPECT_EQ(FromHex(seen["payload"]), sent);
    EXPECT_NE(seen["marker"].toInt(), 0xE3);
}
