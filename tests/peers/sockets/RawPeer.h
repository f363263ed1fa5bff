#pragma once

#include "TestWait.h"
#include "TestBytes.h"

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A peer on loopback that speaks the client protocol byte by byte, framed as the wire table says (protocol byte,
// 32-bit length of opcode and payload, opcode, payload), and reads what comes back while the event loop runs.
class CRawPeer final
{
public:
    struct SPacket
    {
        uint8_t protocol = 0;
        uint8_t opcode = 0;
        QByteArray payload;
    };

    // Connects to 127.0.0.1 on `port`, from the loopback address `from` when one is given.
    explicit CRawPeer(uint16_t port, const char* from = nullptr)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        const bool bound = from == nullptr || (inet_pton(AF_INET, from, &local.sin_addr) == 1 &&
                                               ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        connected = bound && ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~CRawPeer() { ::close(fd); }
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    bool IsConnected() const { return connected; }

    bool Send(uint8_t protocol, uint8_t opcode, const QByteArray& payload = {})
    {
        return SendRaw(Frame(protocol, opcode, payload));
    }
    bool SendRaw(const QByteArray& bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // The next packet from the other side, waiting for it while the event loop runs.
    bool Receive(SPacket& packet, int boundMilliseconds = 20000)
    {
        if (!WaitUntil([&] { return Poll(), !packets.empty() || closed; }, boundMilliseconds) || packets.empty())
            return false;
        packet = packets.front();
        packets.pop_front();
        return true;
    }
    // The next packet with that opcode; those before it are dropped.
    bool ReceiveOpcode(uint8_t opcode, SPacket& packet, int boundMilliseconds = 20000)
    {
        while (Receive(packet, boundMilliseconds))
            if (packet.opcode == opcode)
                return true;
        return false;
    }
    // The other side ended the connection.
    bool WaitForClose(int boundMilliseconds = 20000)
    {
        return WaitUntil([&] { return Poll(), closed; }, boundMilliseconds);
    }
    // Whatever came so far, without waiting.
    std::deque<SPacket>& Pending()
    {
        Poll();
        return packets;
    }
    bool IsClosed()
    {
        Poll();
        return closed;
    }
    // Every byte that came so far, framed or not.
    qsizetype BytesReceived()
    {
        Poll();
        return received;
    }

private:
    void Poll()
    {
        char buffer[65536];
        for (;;)
        {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
            {
                stream.append(buffer, qsizetype(got));
                received += got;
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed = true;
            break;
        }
        while (stream.size() >= 6)
        {
            uint32_t length = 0;
            std::memcpy(&length, stream.constData() + 1, 4);
            length = le32toh(length);
            if (uint32_t(stream.size()) < 5 + length)
                break;
            packets.push_back({uint8_t(stream[0]), uint8_t(stream[5]), stream.mid(6, qsizetype(length) - 1)});
            stream.remove(0, qsizetype(5 + length));
        }
    }

    int fd = -1;
    bool connected = false;
    bool closed = false;
    qsizetype received = 0;
    QByteArray stream;
    std::deque<SPacket> packets;
};
