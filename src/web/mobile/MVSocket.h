#pragma once

#include "platform/Clock.h"
#include "platform/net/AsyncSocketEx.h"
#include "web/net/RequestDeadline.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <deque>

class CMVPacket;
class CMVServer;

// Bounds of one request: without them one phone could make the program hold any amount of memory. No request
// of the protocol comes near them.
constexpr uint32_t MV_MAX_HEADER_LENGTH = 64 * 1024;
constexpr uint32_t MV_MAX_BODY_LENGTH = 64 * 1024;
// A connection that neither receives nor sends for this long is closed: a phone that connects and sends nothing,
// or never closes after its answer, cannot hold it for ever. Delayed answers come well within it.
constexpr uint32_t MV_IDLE_TIMEOUT_MS = 60000;

// One connection of a phone, on the main thread: assembles the HTTP requests, hands each to the server and sends
// the binary answers with their HTTP header. After a complete answer the sending side is shut down a second or
// two later (the listener's housekeeping), which ends the exchange for the phone.
class CMVSocket final : public CAsyncSocketEx
{
public:
    explicit CMVSocket(CMVServer* server) : owner(server) { requestDeadline.Start(CClock::GetTickCount64()); }
    ~CMVSocket() override;

    void Close() override;
    // Sends the answer or queues it behind one being sent; true when it went out whole at once.
    bool SendPacket(const CMVPacket& packet);
    // Header lines of a delayed answer, sent ahead of it; they do not end the exchange.
    void SendHeaderLines(const QByteArray& lines);

    bool IsClosed() const { return closed; }
    bool IsIdle(uint32_t now) const { return now - lastActivity >= MV_IDLE_TIMEOUT_MS; }
    // Whether the request being received is too slow: its header or its body did not come in time.
    bool IsRequestLate(uint64_t now) const { return requestDeadline.IsPast(now); }
    // The housekeeping: shuts the sending side down once its time has come.
    void ShutDownWhenDue(uint32_t now);

    // Request assembly, for the socket's notifications and the fuzzer: the bytes received (appended to the
    // buffer); at most one complete request is handed on per call.
    void OnBytesReceived(const char* data, size_t length);
    size_t GetBufferedLength() const { return size_t(receiveBuffer.size()); }

protected:
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;

private:
    void OnRequestReceived(const QByteArray& header, const QByteArray& body);
    // False after an error (the socket is closed then).
    bool SendBytes(const QByteArray& bytes, bool endsAnswer, bool atHead);
    void ArmShutdown();

    bool closed = false;
    uint32_t lastActivity = CClock::GetTickCount(); // the last byte received or sent, or the accept
    uint32_t shutdownTick = 0; // 0: no shutdown pending
    CRequestDeadline requestDeadline;
    QByteArray receiveBuffer;
    uint32_t headerLength = 0;  // including the blank line; 0 until it was found
    uint32_t contentLength = 0; // 0 when none was announced
    CMVServer* owner = nullptr;
    QByteArray sendBuffer; // the rest of the answer being sent
    bool sendBufferEndsAnswer = false;
    struct Pending
    {
        QByteArray bytes;
        bool endsAnswer = true;
    };
    std::deque<Pending> answerQueue;
};
