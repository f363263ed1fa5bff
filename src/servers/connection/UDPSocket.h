#pragma once

#include "peers/EncryptedDatagramSocket.h"
#include "core/io/Opcodes.h"
#include "peers/net/ThrottledControlSocket.h"
#include "platform/net/AsyncSocketEx.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CFileDataIO;
class CServer;
class CServerConnect;
class Packet;
class QHostInfo;

// One datagram waiting for the throttler, addressed and ready as it goes on the wire.
struct SServerUDPPacket
{
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 0;
    uint32_t ip = 0;   // first byte lowest
    uint16_t port = 0; // host order
};

// A datagram waiting for its server's host name to resolve.
struct SRawServerPacket
{
    std::vector<uint8_t> data;
    uint16_t port = 0;
};

// One host-name look-up with the datagrams waiting on it.
struct SServerDNSRequest
{
    explicit SServerDNSRequest(const CServer& server);

    uint32_t created = 0; // tick
    int task = 0;         // the look-up's number
    std::unique_ptr<CServer> server;
    std::vector<SRawServerPacket> packets;
};

// The one socket for datagrams with the eD2k servers: status pings and description requests, global searches and
// source requests go out through it, obfuscated with a server's UDP key when it gave one, after a look-up for
// servers known by host name, and leave through the upload throttler's queue; what comes back (status and
// description answers, search results, found sources) is de-obfuscated and dispatched. The server connection owns
// it. Everything but SendControlData runs on the main thread.
class CUDPSocket final : public CAsyncSocketEx, public CEncryptedDatagramSocket, public ThrottledControlSocket
{
public:
    // A look-up without an answer this long is dropped with its datagrams at the next send.
    static constexpr uint32_t DNS_REQUEST_TIMEOUT_MS = 120000;
    // Longer datagrams are dropped.
    static constexpr uint32_t RECEIVE_BUFFER_SIZE = 5000;

    // Why received datagrams were dropped unprocessed.
    enum EDropReason : int
    {
        DROP_UNKNOWN_SENDER = 0, // not from a known server's UDP ports
        DROP_OVERSIZED,          // longer than the receive buffer
        DROP_MALFORMED,          // too short, not plain after the de-obfuscation, or failing its handler
        DROP_REASONS
    };

    explicit CUDPSocket(CServerConnect& owner);
    ~CUDPSocket() override;
    CUDPSocket(const CUDPSocket&) = delete;
    CUDPSocket& operator=(const CUDPSocket&) = delete;

    // Binds ServerUDPPort (65535: any port) on the bind address; false, logged, when that fails or the port is 0.
    bool Create();
    uint16_t GetBoundPort() const;

    // Builds a datagram to the server from the packet or, without one, from the raw bytes, and queues it, after
    // a look-up for a server known by host name. Port 0: the server's UDP port, or its obfuscation port for an
    // obfuscated datagram. The caller keeps the packet and the raw bytes.
    void SendPacket(const Packet* packet, const CServer& server, uint16_t port = 0, const uint8_t* raw = nullptr,
                    uint32_t rawLength = 0);
    // Queues a datagram for the throttler.
    void SendBuffer(uint32_t ip, uint16_t port, std::unique_ptr<uint8_t[]> data, uint32_t size);
    SendResult SendControlData(uint32_t maxBytes, uint32_t minFragment) override;

    // One received datagram from ip:port (first byte lowest, port in host order) as it came off the wire.
    void ProcessDatagram(uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port);
    // The handlers of plain server datagrams: payload after the two header bytes. False for an unknown opcode
    // and for an answer that failed before it was taken.
    bool ProcessPacket(const uint8_t* payload, uint32_t size, uint8_t opcode, uint32_t ip, uint16_t udpPort);
    // The answer of a look-up.
    void DnsLookupDone(int task, const QHostInfo& answer);

    uint32_t GetDropped(EDropReason reason) const { return dropped[reason]; }
    size_t GetQueuedCount() const;
    size_t GetPendingLookupCount() const { return dnsRequests.size(); }
    // The datagrams waiting on look-ups, over all of them.
    size_t GetWaitingOnLookupCount() const;

protected:
    void OnReceive(int error) override;
    void OnSend(int error) override;

private:
    // 1 sent, -1 the send would block (sending pauses until OnSend), 0 failed otherwise (logged).
    int SendTo(const uint8_t* data, uint32_t size, uint32_t ip, uint16_t port);
    void AskForTurn();
    void ProcessServerStatus(const uint8_t* payload, uint32_t size, CServer* server);
    void ProcessServerDescription(const uint8_t* payload, uint32_t size, CServer* server);
    void ProcessSearchResults(CFileDataIO& data, uint32_t ip, uint16_t serverPort);
    void ProcessFoundSources(CFileDataIO& data, uint32_t ip, uint16_t serverPort);
    void DebugLogError(const QString& failure, uint8_t opcode, uint32_t size, uint32_t ip, uint16_t udpPort) const;

    CServerConnect& serverConnect;
    std::list<std::unique_ptr<SServerDNSRequest>> dnsRequests;
    // Look-ups whose requests were given up: their answers are passed over. A running look-up is not aborted;
    // its answer goes nowhere once the guard is gone.
    std::set<int> droppedTasks;
    int lastTask = 0;
    std::unique_ptr<QObject> lookupContext = std::make_unique<QObject>();
    // Guards sendQueue and wouldBlock between the main thread and the throttler's; taken before the throttler's
    // own lock.
    mutable std::mutex sendLocker;
    bool wouldBlock = false;
    std::deque<std::unique_ptr<SServerUDPPacket>> sendQueue;
    uint32_t dropped[DROP_REASONS] = {};
};
