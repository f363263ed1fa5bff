#pragma once

#include "TestBytes.h"
#include "TestWait.h"
#include "core/io/Packet.h"
#include "peers/net/OVSocket.h"
#include "platform/net/LoopbackSockets.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

// A packet socket that keeps what it received and the errors it was told of; an error closes it, as a peer
// connection does.
class CTestPacketSocket final : public COVSocket
{
public:
    struct SReceived
    {
        uint8_t protocol;
        uint8_t opcode;
        QByteArray payload;
    };
    std::vector<SReceived> packets;
    std::vector<int> errors;
    int connectError = -1;
    bool closed = false;
    // Runs on the main thread when the file data queued ran low (SetFileDataLowWater).
    std::function<void()> onFileDataLow;
    // Runs after each packet is kept, inside the read that brought it.
    std::function<void()> onPacket;

    // Out of the throttler before this class goes, so that its thread never calls a half-destroyed socket.
    ~CTestPacketSocket() override { LeaveThrottler(); }

    // For the framing fuzz target and tests that feed bytes without a connection.
    void Feed(const uint8_t* bytes, size_t size)
    {
        std::vector<uint8_t> buffer(GetPendingHeaderSize() + size);
        if (size > 0)
            memcpy(buffer.data() + GetPendingHeaderSize(), bytes, size);
        ProcessReceivedData(buffer.data(), uint32_t(size));
    }
    void Feed(const QByteArray& bytes)
    {
        Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }

protected:
    bool PacketReceived(Packet* packet) override
    {
        packets.push_back({packet->GetProtocol(), packet->GetOpcode(),
                           QByteArray(reinterpret_cast<const char*>(packet->GetPayload()), int(packet->GetSize()))});
        if (onPacket)
            onPacket();
        return true;
    }
    void OnError(int errorCode) override
    {
        errors.push_back(errorCode);
        state = SS_Disconnected;
        ShutDown(SHUT_RDWR);
    }
    void OnConnect(int error) override { connectError = error; }
    void OnFileDataLow() override
    {
        if (onFileDataLow)
            onFileDataLow();
    }
    void OnClose(int error) override
    {
        closed = true;
        COVSocket::OnClose(error);
    }
};

// Accepts every connection into a socket of type T that asks for read, write and close notifications.
template <typename T> class CTestAcceptor final : public CAsyncSocketEx
{
public:
    std::vector<std::unique_ptr<T>> accepted;

    uint16_t Listen()
    {
        if (!Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1") || !CAsyncSocketEx::Listen())
            return 0;
        sockaddr_in local{};
        GetSockName(local);
        return ntohs(local.sin_port);
    }

protected:
    void OnAccept(int) override
    {
        auto socket = std::make_unique<T>();
        if (Accept(*socket))
        {
            socket->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
            accepted.push_back(std::move(socket));
        }
    }
};

// A packet socket connected to a raw reader that the listener took.
struct SSendingPair
{
    CRecordingSocket listener;
    CTestPacketSocket sender;

    CRecordingSocket& Reader() { return *listener.accepted.front(); }

    bool Connect()
    {
        const uint16_t port = ListenOnLoopback(listener);
        if (port == 0 || !sender.Create())
            return false;
        sender.Connect("127.0.0.1", port);
        return WaitUntil([&]
                         { return sender.GetSocketState() == COVSocket::SS_Connected && !listener.accepted.empty(); });
    }
};

inline QByteArray PayloadPattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed + i / 509) & 0xFF);
    return bytes;
}

inline Packet* MakePacket(uint8_t opcode, const QByteArray& payload, uint8_t protocol = PROT_EDONKEY,
                          bool fromPartFile = false)
{
    auto* packet = new Packet(opcode, uint32_t(payload.size()), protocol, fromPartFile);
    if (!payload.isEmpty())
        memcpy(packet->GetPayload(), payload.constData(), size_t(payload.size()));
    return packet;
}
