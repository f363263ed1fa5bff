#pragma once

#include "peers/EncryptedStreamSocket.h"
#include "peers/net/ThrottledFileSocket.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CAsyncProxySocketLayer;
class CDownloadBucket;
class Packet;

// One TCP connection as a stream of eD2k packets: incoming bytes are framed into packets (protocol byte, 32-bit
// length of opcode and payload, opcode), outgoing packets wait in a control queue and a file-data queue until
// the upload throttler lets them go. Notifications arrive on the main thread; the throttler's thread calls only
// the ThrottledFileSocket operations, which take the send lock.
class COVSocket : public CEncryptedStreamSocket, public ThrottledFileSocket
{
public:
    // The largest payload a received packet may carry.
    static constexpr uint32_t MAX_PACKET_SIZE = 2000000;

    enum SocketState : uint8_t
    {
        SS_NotConnected = 0,
        SS_Connected = 1,
        SS_Disconnected = 0xFF,
    };

    COVSocket();
    ~COVSocket() override;

    // With deleteAfter the socket takes the packet; without it the socket queues its own copy. A control packet
    // is handed to the throttler; payloadSize is the file data a file-data packet carries. sendNow writes up to
    // 1024 bytes of control data at once.
    virtual void SendPacket(Packet* packet, bool deleteAfter = true, bool isControl = true, uint32_t payloadSize = 0,
                            bool sendNow = false);
    // A file-data packet and the file data it carries.
    struct SFileDataPacket
    {
        std::unique_ptr<Packet> packet;
        uint32_t payloadSize = 0;
    };
    // Queues a block's file-data packets behind the file data already waiting, in their order, under one lock and
    // with one wake of the throttler, so that the throttler's thread is not stirred once per packet.
    virtual void SendFileData(std::vector<SFileDataPacket> packets);
    // Raw-data sockets (HTTP) get every received byte through RawBytesReceived instead of packets.
    virtual bool TakesRawBytes() const { return false; }
    virtual uint32_t GetTimeOut() const { return timeOut; }
    virtual void SetTimeOut(uint32_t milliseconds) { timeOut = milliseconds; }
    bool Connect(const QByteArray& host, uint16_t port) override;
    bool Connect(const sockaddr* address, socklen_t length) override;
    // The byte-level send of the layer below stays callable beside the packet-level one.
    using CEncryptedStreamSocket::Send;
    virtual SendResult Send(uint32_t maxBytes, uint32_t minFragment, bool onlyControl);

    // The receive budget of the download that owns the connection. Raising or lifting it reads what it held back
    // later, from the event loop: never inside the caller, which may be reading this very socket's packets or may
    // touch a client that the held-back data ends.
    void SetDownloadLimit(uint32_t bytes);
    void DisableDownloadLimit();
    // While set, every read draws from the bucket of the download limit; null reads without it.
    void SetDownloadBucket(std::shared_ptr<CDownloadBucket> bucket);
    // A read held back by a limit goes on; the bucket calls it when it has bytes again.
    void ResumeReceive();
    // Drops the file data still queued (an upload ended).
    void DropQueuedPackets();
    // Once the file data queued behind the packet in progress falls below `bytes` while the throttler sends,
    // OnFileDataLow runs on the main thread (at most one call waits at a time), so that the queue is filled up
    // between ticks and a fast connection never runs dry. 0 switches it off.
    void SetFileDataLowWater(uint32_t bytes);
    void ClearQueues();
    uint64_t TakeSentBytesCompleteFile();
    uint64_t TakeSentBytesPartFile();
    uint32_t TakeSentPayload();

    QString GetFullErrorMessage(int errorCode) const;
    QString GetLastProxyError() const { return lastProxyError; }
    bool IsProxyConnectFailed() const { return proxyConnectFailed; }
    void ClearProxyConnectFailed() { proxyConnectFailed = false; }
    SocketState GetSocketState() const { return state.load(); }

    // ThrottledFileSocket
    SendResult SendControlData(uint32_t maxBytes, uint32_t minFragment) override;
    SendResult SendAllQueuedData(uint32_t maxBytes, uint32_t minFragment) override;
    uint32_t GetLastSendCallTick() const override { return lastSendCallTick; }
    uint32_t BytesNeededNow() override;
    bool IsSendBlocked() const override { return busy; }
    bool HasQueuedData() const override;

    void RemoveAllLayers() override;

protected:
    virtual void RawBytesReceived(const uint8_t* /*data*/, uint32_t /*size*/) {}
    // A complete packet; false drops the rest of the current read. The packet is deleted after the call.
    virtual bool PacketReceived(Packet* packet) = 0;
    // On the main thread; see SetFileDataLowWater.
    virtual void OnFileDataLow() {}

    int Receive(void* buffer, int length, int flags = 0) override;
    void OnClose(int errorCode) override;
    void OnReceive(int errorCode) override;
    void OnSend(int errorCode) override;
    int OnLayerCallback(const CAsyncSocketExLayer* layer, int type, int code, intptr_t param,
                        const char* text) override;

    // The socket is done: it is marked disconnected and leaves every list of the throttler, waiting for a send
    // pass under way. The most derived class calls it first thing in its destructor, so that the throttler's
    // thread never calls a socket that is partly destroyed.
    void LeaveThrottler();

    // Frames `count` received bytes that lie GetPendingHeaderSize() bytes into `buffer`: the header bytes kept
    // from the previous read go in front of them.
    void ProcessReceivedData(uint8_t* buffer, uint32_t count);
    uint32_t GetPendingHeaderSize() const { return pendingHeaderSize; }

    // Written under sendLock; read without it by the throttler's quick checks.
    std::atomic<SocketState> state = SS_NotConnected;

private:
    void PrepareProxyLayer();
    // Under sendLock.
    void QueueFileData(SFileDataPacket entry);
    bool HasControlData() const;
    // The socket can send again: control data it holds goes with the throttler's next pass.
    void QueueWaitingControl();
    void QueueForControl();
    // Under sendLock, on the throttler's thread.
    void CheckFileDataLow();
    void ReadHeldBackLater();

    uint32_t timeOut = 40000;
    bool proxyConnectFailed = false;
    std::unique_ptr<CAsyncProxySocketLayer> proxyLayer;
    QString lastProxyError;
    uint32_t downloadLimit = 0;
    bool downloadLimitEnabled = false;
    std::shared_ptr<CDownloadBucket> downloadBucket;
    bool pendingOnReceive = false;
    bool heldBackReadPosted = false;
    uint8_t pendingHeader[6] = {};
    uint32_t pendingHeaderSize = 0;
    std::unique_ptr<Packet> pendingPacket;
    uint32_t pendingPacketReceived = 0;

    std::unique_ptr<unsigned char[]> sendBuffer;
    uint32_t sendBufferLength = 0;
    uint32_t sendBufferSent = 0;
    std::deque<std::unique_ptr<Packet>> controlQueue;
    std::deque<SFileDataPacket> standardQueue;
    uint64_t standardQueuePayload = 0; // the payload of the packets in standardQueue
    uint32_t fileDataLowWater = 0;
    std::atomic<bool> fileDataLowPosted = false;
    bool currentIsControl = false;
    mutable std::mutex sendLock;
    uint64_t sentBytesCompleteFile = 0;
    uint64_t sentBytesPartFile = 0;
    uint64_t sentBytesControl = 0;
    bool currentIsFromPartFile = false;
    bool accelerateUpload = false;
    std::atomic<uint32_t> lastSendCallTick = 0;
    uint32_t lastSentTick = 0;
    uint32_t lastFinishedStandardTick = 0;
    uint32_t currentPayloadSize = 0;
    uint32_t payloadSentSinceLastCall = 0;
    std::atomic<bool> busy = false;
    bool hasSent = false;
    // Control data is waiting for the connection, its handshake or the write notification: the event that lets it
    // go queues the socket with the throttler again, not every pass of the throttler.
    bool controlWaitsForSocket = false;
};
