#pragma once

#include "ClientFixture.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "peers/client/UpDownClient.h"
#include "peers/sockets/ClientReqSocket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <zlib.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>

// The far end of one loopback connection to a client of ours that downloads: it reads the frames our client
// sends and answers in the layouts of the wire tables, built here byte by byte. Answers that our packet dispatch
// hands to the download side are given to the client's handlers directly, as the dispatch would.
class CDownloadPeerLink final
{
public:
    struct SFrame
    {
        uint8_t protocol = 0;
        uint8_t opcode = 0;
        QByteArray payload;
    };

    CDownloadPeerLink() { listening = server.listen(QHostAddress::LocalHost, 0); }

    bool IsListening() const { return listening; }
    uint16_t Port() const { return server.serverPort(); }

    // Accepts our client's connection and answers its hello with a hello of the given tags.
    bool Greet(CUpDownClient& client, const std::vector<SHelloTag>& tags = {})
    {
        if (!WaitUntil([&] { return server.hasPendingConnections(); }, 10000))
        {
            ADD_FAILURE() << "no connection";
            return false;
        }

        link.reset(server.nextPendingConnection());
        SFrame hello;
        if (!Next(client, hello, OP_HELLO))
            return false;
        QByteArray answer = HelloBody(PeerHash(14, 111, 0x40), 0x0100007F, Port(), tags);
        link->write(Frame(PROT_EDONKEY, OP_HELLOANSWER, answer));
        return true;
    }

    // The next frame our client sends; frames of other opcodes before it are skipped when an opcode is asked for.
    bool Next(CUpDownClient& client, SFrame& frame, int opcode = -1, int boundMilliseconds = 20000)
    {
        bool found = false;
        WaitUntil(
            [&]
            {
                Flush(client);
                while (!found && ParseOne(frame))
                    found = opcode < 0 || frame.opcode == opcode;
                return found;
            },
            boundMilliseconds);
        return found;
    }

    // Our client's control packets go out when the throttler's loop runs; the test runs it for this socket.
    static void Flush(CUpDownClient& client)
    {
        if (CClientReqSocket* socket = client.GetSocket())
            socket->SendControlData(1u << 30, 0);
    }

    QTcpSocket* Socket() const { return link.get(); }

private:
    bool ParseOne(SFrame& frame)
    {
        if (link)
            inbox.append(link->readAll());

        if (inbox.size() < 6)
            return false;
        uint32_t length = 0;
        std::memcpy(&length, inbox.constData() + 1, 4);
        if (uint32_t(inbox.size()) < 5 + length)
            return false;
        frame.protocol = uint8_t(inbox[0]);
        frame.opcode = uint8_t(inbox[5]);
        frame.payload = inbox.mid(6, qsizetype(length) - 1);
        inbox.remove(0, 5 + qsizetype(length));
        return true;
    }

    QTcpServer server;
    bool listening = false;
    std::unique_ptr<QTcpSocket> link;
    QByteArray inbox;
};

// Little-endian field writers for the payloads the tests build.
inline void PutLE(QByteArray& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline uint64_t GetLE(const QByteArray& in, int offset, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(uint8_t(in[offset + i])) << (8 * i);
    return value;
}

inline QByteArray ZlibCompress(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 9);
    out.resize(qsizetype(size));
    return out;
}
