#pragma once

#include "core/io/Packet.h"
#include "peers/EncryptedDatagramSocket.h"
#include "peers/net/ThrottledControlSocket.h"
#include "platform/net/AsyncSocketEx.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CSafeMemFile;

// One datagram waiting in the client UDP socket's send queue.
struct UDPPack
{
    std::unique_ptr<Packet> packet;
    uint32_t ip = 0;   // first byte lowest
    uint16_t port = 0; // host order
    uint32_t queued = 0;
    bool encrypt = false;
    bool kad = false;
    uint32_t receiverVerifyKey = 0;
    std::array<uint8_t, 16> target{}; // the receiver's user hash or Kademlia ID; zeros when not obfuscating
};

// The one socket on the client UDP port. It carries the client datagrams (re-asks and their answers, relayed
// re-asks, direct callbacks, the port test) and Kademlia's, in both directions. What arrives is filtered by
// sender, de-obfuscated and dispatched by protocol byte; what goes out waits in a queue that the upload throttler
// drains as control data, and what waited 30 s is given up.
class CClientUDPSocket final : public CAsyncSocketEx, public CEncryptedDatagramSocket, public ThrottledControlSocket
{
public:
    // A datagram older than this when its turn comes is dropped unsent.
    static constexpr uint32_t UDP_MAX_QUEUE_TIME = 30000;
    // Larger datagrams are not read whole (and are dropped).
    static constexpr uint32_t RECEIVE_BUFFER_SIZE = 5000;
    static constexpr int SOCKET_RECEIVE_BUFFER = 65536;

    // Why received datagrams were dropped unprocessed.
    enum EDropReason : int
    {
        DROP_FILTERED = 0, // the IP filter
        DROP_BANNED,
        DROP_OVERSIZED, // longer than the receive buffer
        DROP_MALFORMED, // empty, too short, wrongly obfuscated, unknown protocol or failing its handler
        DROP_REASONS
    };

    CClientUDPSocket() = default;
    ~CClientUDPSocket() override;

    // Binds the "UDPPort" setting on the bind address; port 0 creates nothing and succeeds.
    bool Create();
    // Creates the socket again when the port setting changed; false when it did not.
    bool Rebind();
    uint16_t GetConnectedPort() const { return port; }

    // Queues a datagram for the throttler; `target` (16 bytes, may be null) keys its obfuscation. Always true.
    bool SendPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port, bool encrypt, const uint8_t* target,
                    bool kad, uint32_t receiverVerifyKey);
    SendResult SendControlData(uint32_t maxBytes, uint32_t minFragment) override;

    // One received datagram from ip:port (first byte lowest, port in host order), still as it came off the wire.
    void ProcessDatagram(uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port);
    // The client datagrams (protocol 0xC5): payload after the two header bytes. False for an unknown opcode.
    bool ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t ip, uint16_t port);

    // Answers by UDP a waiting peer's re-ask for `hash` that came by UDP or, relayed by our buddy, by TCP; `data`
    // is positioned after the hash.
    void AnswerReask(const uint8_t* hash, CSafeMemFile& data, uint32_t ip, uint16_t port, bool viaBuddy);

    uint32_t GetDropped(EDropReason reason) const { return dropped[reason]; }
    size_t GetQueuedCount() const;

protected:
    void OnReceive(int error) override;
    void OnSend(int error) override;

private:
    void ProcessKadPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, uint32_t receiverKey,
                          uint32_t senderKey);
    void ProcessReaskAnswer(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t ip, uint16_t port);
    void ProcessReaskCallback(const uint8_t* data, uint32_t size, uint32_t ip, uint16_t port);
    void ProcessDirectCallback(const uint8_t* data, uint32_t size, uint32_t ip);
    // False when the send would block: the datagram then stays queued.
    bool SendTo(const uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port);
    void AskForTurn();

    // Guards the queue and wouldBlock between the main thread and the throttler's.
    mutable std::mutex queueLock;
    std::deque<std::unique_ptr<UDPPack>> controlPacketQueue;
    bool wouldBlock = false;
    uint16_t port = 0;
    uint32_t dropped[DROP_REASONS] = {};
};
