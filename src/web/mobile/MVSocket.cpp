/*
 * Cuts whole HTTP requests out of a phone's connection, hands them to the server object and sends
 * the answers back. OnReceive collects bytes until header and body are complete; OnRequestReceived
 * then checks the session and picks the handler by opcode. Outgoing bytes leave in order:
 * sendBuffer holds the rest of a partly sent block, and answerQueue holds the blocks after it.
 * When the last queued answer is out, ArmShutdown sets a tick at which ShutDownWhenDue closes the
 * sending side.
 */
#include "web/mobile/MVSocket.h"

#include "core/io/FileException.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "web/mobile/MVData.h"
#include "web/mobile/MVPacket.h"
#include "web/mobile/MVServer.h"
#include "web/net/HttpHeader.h"

#include <new>

namespace
{
constexpr int RECEIVE_CHUNK = 10240;
constexpr uint32_t SHUTDOWN_DELAY_MS = 1000;

} // namespace

CMVSocket::~CMVSocket()
{
    // The server may hold this socket as the one waiting for a delayed answer and would otherwise
    // keep a dangling pointer.
    if (owner)
        owner->ForgetSocket(this);
}

void CMVSocket::Close()
{
    CAsyncSocketEx::Close();
    closed = true;
    if (owner)
        owner->ForgetSocket(this);
}

void CMVSocket::OnClose(int /*error*/)
{
    Close();
}

void CMVSocket::OnReceive(int error)
{
    if (error != 0)
    {
        Close();
        return;
    }
    char buffer[RECEIVE_CHUNK];
    const int received = Receive(buffer, RECEIVE_CHUNK);
    // The end of the stream arrives as OnClose.
    if (received <= 0)
        return;
    lastActivity = CClock::GetTickCount();
    try
    {
        OnBytesReceived(buffer, size_t(received));
    }
    catch (const std::bad_alloc&)
    {
        // Without memory for the request the stream cannot be followed any further, so the
        // connection ends.
        ShutDown(SHUT_RDWR);
        Close();
    }
}

void CMVSocket::OnBytesReceived(const char* data, size_t length)
{
    if (closed)
        return;
    // The first byte of a request that follows a whole one starts that request's time.
    if (!requestDeadline.IsRunning())
        requestDeadline.Start(CClock::GetTickCount64());
    receiveBuffer.append(data, qsizetype(length));
    const size_t held = size_t(receiveBuffer.size());
    if (headerLength == 0)
    {
        // 0 means the end of the header has not arrived. Waiting goes on only while the bytes held
        // stay within the header limit.
        headerLength = FindHttpHeaderEnd(receiveBuffer.constData(), held);
        if (headerLength == 0 && held <= MV_MAX_HEADER_LENGTH)
            return;
        if (headerLength == 0 || headerLength > MV_MAX_HEADER_LENGTH)
            contentLength = MV_MAX_BODY_LENGTH + 1;
        else
            contentLength =
                ReadHttpContentLength(receiveBuffer.constData(), headerLength, MV_MAX_BODY_LENGTH).value_or(0);
        requestDeadline.OnHeaderComplete(CClock::GetTickCount64(), contentLength);
    }
    // Without a length the body is what came with the header.
    if (contentLength == 0)
        contentLength = uint32_t(std::min<size_t>(held - headerLength, MV_MAX_BODY_LENGTH + 1));
    if (contentLength > MV_MAX_BODY_LENGTH)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("MobileVrix request larger than %u bytes, connection closed", unsigned(MV_MAX_BODY_LENGTH));
        ShutDown(SHUT_RDWR);
        Close();
        return;
    }
    if (size_t(headerLength) + contentLength > held)
        return;
    const QByteArray header = receiveBuffer.left(headerLength);
    // With a header of 120 bytes, a length of 10 and 150 bytes held, the body is bytes 120 to 129
    // and 20 bytes stay in the buffer.
    const QByteArray body = receiveBuffer.mid(headerLength, contentLength);
    // What follows belongs to the next request, which waits for more data.
    receiveBuffer.remove(0, qsizetype(headerLength) + contentLength);
    // Reset before the request is handled, so the next one starts afresh whatever the handler
    // does.
    headerLength = 0;
    contentLength = 0;
    // The next request, when one follows on this connection, has its own time.
    if (receiveBuffer.isEmpty())
        requestDeadline.Stop();
    else
        requestDeadline.Start(CClock::GetTickCount64());
    OnRequestReceived(header, body);
}

void CMVSocket::OnRequestReceived(const QByteArray& header, const QByteArray& body)
{
    // Other HTTP methods are dropped without an answer.
    if (!header.startsWith("POST") || !owner)
        return;
    try
    {
        if (!owner->CheckSession(*this, body))
            return;
        const uint8_t opcode = uint8_t(body.at(0));
        // CheckSession has made sure of three bytes, so exactly three are left here: a request
        // without arguments. These three opcodes are recognised only at this length, and the ones
        // further down need at least one byte more.
        if (body.size() < 4)
        {
            switch (opcode)
            {
            case MVOP_STATUS_REQUEST:
                return owner->ProcessStatusRequest(*this);
            case MVOP_DOWNLOAD_LIST_REQUEST:
                return owner->ProcessDownloadListRequest(*this);
            case MVOP_FINISHED_LIST_REQUEST:
                return owner->ProcessFinishedListRequest(*this);
            default:
                return;
            }
        }
        // The reader starts behind the opcode and the two session bytes.
        CMVData data(reinterpret_cast<const unsigned char*>(body.constData()) + 3, size_t(body.size()) - 3);
        switch (opcode)
        {
        case MVOP_LOGIN_REQUEST:
            return owner->ProcessLoginRequest(*this, data);
        case MVOP_FILE_COMMAND:
            return owner->ProcessFileCommand(*this, data);
        case MVOP_DETAIL_REQUEST:
            return owner->ProcessDetailRequest(*this, data);
        case MVOP_PROGRAM_COMMAND:
            return owner->ProcessProgramCommand(*this, data);
        case MVOP_SEARCH_REQUEST:
            return owner->ProcessSearchRequest(*this, data);
        case MVOP_SEARCH_DOWNLOAD_REQUEST:
            return owner->ProcessSearchDownloadRequest(*this, data);
        case MVOP_PREVIEW_REQUEST:
            return owner->ProcessPreviewRequest(*this, data);
        case MVOP_CHANGE_LIMIT_REQUEST:
            return owner->ProcessChangeLimitRequest(*this, data);
        case MVOP_STATISTICS_REQUEST:
            return owner->ProcessStatisticsRequest(*this, data);
        default:
            return;
        }
    }
    catch (const CFileException&)
    {
        // The request ends here; no error answer is sent from this place.
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("Corrupt MobileVrix Packet received");
    }
    catch (...)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("Unexpected Error while processing MobileVrix Packet");
    }
}

bool CMVSocket::SendPacket(const CMVPacket& packet)
{
    const QByteArray& body = packet.GetData();
    QByteArray head;
    if (!packet.headerSent)
        head =
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: " + (owner ? owner->GetContentType() : "") + "\r\n";
    // This line and the blank one after it end the header, also for a delayed answer whose first
    // lines went out earlier.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return SendBytes(head + body, true, false);
}

void CMVSocket::SendHeaderLines(const QByteArray& lines)
{
    SendBytes(lines, false, false);
}

// True only when all bytes left in this call. False can also mean that they are kept for OnSend,
// so it is no sign of failure. atHead marks a block OnSend has just taken from the front of the
// queue.
bool CMVSocket::SendBytes(const QByteArray& bytes, bool endsAnswer, bool atHead)
{
    if (closed)
        return false;
    // Anything still waiting must go first, or the bytes of two blocks would mix. A block from the
    // front of the queue is itself next in line and skips this.
    if (!atHead && (!sendBuffer.isEmpty() || !answerQueue.empty()))
    {
        answerQueue.push_back({bytes, endsAnswer});
        return false;
    }
    const int sent = Send(bytes.constData(), int(bytes.size()));
    if (sent == SOCKET_ERROR)
    {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
        {
            Close();
            return false;
        }
        // Back to the front, since the blocks behind it were queued later.
        if (atHead)
            answerQueue.push_front({bytes, endsAnswer});
        else
            answerQueue.push_back({bytes, endsAnswer});
        return false;
    }
    lastActivity = CClock::GetTickCount();
    if (sent < bytes.size())
    {
        // sendBuffer is empty at this point, so nothing is overwritten. Of 1000 bytes with 600
        // sent, the last 400 wait for OnSend.
        sendBuffer = bytes.mid(sent);
        sendBufferEndsAnswer = endsAnswer;
        return false;
    }
    if (endsAnswer)
        ArmShutdown();
    return true;
}

void CMVSocket::OnSend(int error)
{
    if (closed)
        return;
    if (error != 0)
    {
        Close();
        return;
    }
    // The rest of a partly sent block goes before the queue, because its beginning is already on
    // the wire.
    if (!sendBuffer.isEmpty())
    {
        const int sent = Send(sendBuffer.constData(), int(sendBuffer.size()));
        if (sent == SOCKET_ERROR)
        {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                Close();
            return;
        }
        lastActivity = CClock::GetTickCount();
        sendBuffer.remove(0, sent);
        if (!sendBuffer.isEmpty())
            return;
        if (sendBufferEndsAnswer)
            ArmShutdown();
    }
    while (!answerQueue.empty() && !closed)
    {
        // Taken out before sending, because SendBytes puts the block back itself when the socket
        // would block.
        Pending next = std::move(answerQueue.front());
        answerQueue.pop_front();
        if (!SendBytes(next.bytes, next.endsAnswer, true))
            return;
    }
}

void CMVSocket::ArmShutdown()
{
    // With blocks still queued the connection has to stay open; the last answer to go out arms the
    // shutdown.
    if (!answerQueue.empty() || closed)
        return;
    shutdownTick = CClock::GetTickCount() + SHUTDOWN_DELAY_MS;
    // 0 means not armed, so a sum that wraps to it is moved on by one: 4294966296 + 1000 gives 0
    // in 32 bits and becomes 1.
    if (shutdownTick == 0)
        shutdownTick = 1;
}

void CMVSocket::ShutDownWhenDue(uint32_t now)
{
    // The signed difference holds across the wrap of the tick counter: with shutdownTick 500 and
    // now 4294967200 it is -596, so the time has not come.
    if (shutdownTick == 0 || closed || int32_t(now - shutdownTick) < 0)
        return;
    // Only the sending side is closed, so what the phone still sends can be received. Clearing the
    // tick keeps this from being repeated.
    ShutDown(SHUT_WR);
    shutdownTick = 0;
}
