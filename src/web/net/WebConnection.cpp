/*
 * Collects the bytes of one connection into a request, has the server answer it and sends the
 * reply. WebSocketOnReceived finds the header, charges the memory and, once the body is whole,
 * calls WebSocketProcessRequest, which builds the target, calls the server and ends the sending
 * side. Replies pass through WebSocketSendData, which queues what the socket does not take;
 * WebSocketFlushQueue sends that later, in order. A failure only clears the connection's valid
 * flag, after which the functions that receive and send do nothing more. The count of held request
 * bytes is the one state shared between connections.
 */
#include "web/net/WebConnection.h"

#include "web/net/HttpHeader.h"
#include "platform/Clock.h"
#include "web/server/WebServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include <poll.h>
#include <sys/socket.h>

namespace
{
constexpr size_t REPLY_HEADER_CAPACITY = 4096;
constexpr size_t HEADER_LINE_CAPACITY = 256;

// The sum of chargedBytes over all live connections: raised in ChargeRequestBytes, lowered in the
// destructor. Atomic because each connection runs on its own thread.
std::atomic<size_t> heldRequestBytes{0};

bool WouldBlock(int error)
{
    // An interrupted call counts as a full socket: nothing was sent, so the bytes stay queued and
    // the connection stays valid.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void ShutDownSending(WebConnection& connection)
{
    if (::shutdown(connection.socket, SHUT_WR) != 0)
        connection.valid = false;
}

// Waits until the socket takes more bytes, the interface stops or the connection idles too long.
bool WaitUntilWritable(WebConnection& connection)
{
    // Without a stop event only the first entry is polled; the second keeps its initial revents of
    // 0, so the test for a stop stays false.
    pollfd fds[2] = {{connection.socket, POLLOUT, 0}, {connection.stopEvent, POLLIN, 0}};
    const int ready = ::poll(fds, connection.stopEvent >= 0 ? 2 : 1, WEB_IDLE_TIMEOUT_MS);
    // A timeout gives 0 and a failed poll -1. A stop wins even when the socket is writable at the
    // same moment.
    if (ready <= 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLNVAL)))
        return false;
    return (fds[0].revents & (POLLOUT | POLLHUP)) != 0;
}
// Makes room for a request buffer of the given size; false when the bytes all connections hold would pass the bound.
bool ChargeRequestBytes(WebConnection& connection, size_t bufferSize)
{
    // A buffer of 100 KiB needs 36 KiB beyond the free 64; with 10 KiB already charged, 26 KiB
    // more are claimed. The charge never shrinks while the connection lives.
    const size_t needed = bufferSize > WEB_FREE_REQUEST_BYTES ? bufferSize - WEB_FREE_REQUEST_BYTES : 0;
    if (needed <= connection.chargedBytes)
        return true;
    const size_t more = needed - connection.chargedBytes;
    size_t held = heldRequestBytes.load();
    do
    {
        // A failed exchange reloads held, so the bound is tested again with what other threads
        // added meanwhile. A separate test and add could let two connections pass it together.
        if (held + more > WEB_MAX_HELD_REQUEST_BYTES)
            return false;
    } while (!heldRequestBytes.compare_exchange_weak(held, held + more));
    connection.chargedBytes = needed;
    return true;
}

// The request cannot be held now: the client learns at once, and what it sent so far is dropped.
void RefuseForLackOfMemory(WebConnection& connection)
{
    static constexpr char REPLY[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // Swapping with an empty vector releases the memory, where clear would keep the capacity.
    decltype(connection.recvBuffer)().swap(connection.recvBuffer);
    WebSocketSendData(connection, REPLY, sizeof REPLY - 1);
    WebSocketDisconnect(connection);
}
} // namespace

WebConnection::WebConnection(CWebServer* owner, int socketFd, int stopFd)
    : server(owner), socket(socketFd), stopEvent(stopFd), lastActivity(CClock::GetTickCount64())
{
    deadline.Start(lastActivity);
}

WebConnection::~WebConnection()
{
    // The buffer goes before its charge is returned; otherwise another thread could claim the room
    // while the memory is still in use.
    decltype(recvBuffer)().swap(recvBuffer);
    sendQueue.clear();
    heldRequestBytes.fetch_sub(chargedBytes);
}

size_t GetWebHeldRequestBytes()
{
    return heldRequestBytes.load();
}

WebTargetText WebRequestTarget(QByteArrayView header, QByteArrayView body)
{
    QByteArrayView text;
    bool form = false;
    if (header.startsWith("GET"))
    {
        // Only the request line: header fields never leak into the target.
        const qsizetype lineEnd = header.indexOf('\n');
        // "GET /a?b=1 HTTP/1.1" becomes "/a?b=1": what stands between the first blank and the
        // next, or the end of the line.
        text = (lineEnd < 0 ? header : header.first(lineEnd)).trimmed();
        qsizetype blank = text.indexOf(' ');
        if (blank >= 0)
            text = text.sliced(blank + 1);
        blank = text.indexOf(' ');
        if (blank >= 0)
            text = text.first(blank);
    }
    else if (header.startsWith("POST"))
    {
        text = body.trimmed();
        form = true;
    }
    else
        return {};
    // The form "a=1" becomes "?a=1": one extra place at the front for the mark, with the copy
    // aligned to the end.
    WebTargetText target(size_t(text.size()) + (form ? 1 : 0));
    if (form)
        target[0] = u'?';
    // Reading as uint8_t keeps high bytes intact: 0xE9 becomes U+00E9, while a signed char would
    // widen to 0xFFE9.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::copy(bytes, bytes + text.size(), target.end() - text.size());
    return target;
}

QString WebTargetAddress(const WebTargetText& target)
{
    return QString::fromRawData(reinterpret_cast<const QChar*>(target.data()), qsizetype(target.size()));
}

bool IsStaticFileTarget(QStringView target)
{
    if (target.size() <= 4 || target.contains(u".."))
        return false;
    // The ending is tested on the whole target, query included, so "/a.png?x=1" is no static file
    // and goes to ProcessURL.
    for (const char16_t* ending : {u".gif", u".jpg", u".png", u".ico", u".css", u".bmp", u".js", u".jpeg"})
        if (target.endsWith(QStringView(ending), Qt::CaseInsensitive))
            return true;
    return false;
}

void WebSocketOnReceived(WebConnection& connection, const char* data, size_t length)
{
    // The connection serves one request: what arrives after its reply can never be answered.
    if (!connection.valid || !connection.canSend)
        return;
    if (length > 0)
    {
        if (!ChargeRequestBytes(connection, size_t(connection.recvBuffer.size()) + length))
            return RefuseForLackOfMemory(connection);
        connection.recvBuffer.insert(connection.recvBuffer.end(), data, data + length);
    }
    if (connection.headerLength == 0)
    {
        connection.headerLength = FindHttpHeaderEnd(connection.recvBuffer.data(), connection.recvBuffer.size());
        if (connection.headerLength == 0)
        {
            if (connection.recvBuffer.size() > WEB_MAX_HEADER_LENGTH)
                connection.valid = false;
            return;
        }
        // The end of the header can come in the same piece that passes the bound, so a complete
        // header is measured too.
        if (connection.headerLength > WEB_MAX_HEADER_LENGTH)
        {
            connection.valid = false;
            return;
        }
        const std::optional<uint32_t> announced =
            ReadHttpContentLength(connection.recvBuffer.data(), connection.headerLength, WEB_MAX_BODY_LENGTH);
        connection.contentLength = announced.value_or(0);
        // A length of 0 and no length at all both leave contentLength at 0; this flag tells them
        // apart, since only a form without a length waits for the peer to close.
        connection.lengthAnnounced = announced.has_value();
        connection.deadline.OnHeaderComplete(CClock::GetTickCount64(), connection.contentLength);
        if (connection.contentLength <= WEB_MAX_BODY_LENGTH)
        {
            // The whole request in one buffer, never grown by doubling.
            const size_t whole = size_t(connection.headerLength) + connection.contentLength;
            // A header of 1 KiB with a body of 200 KiB asks for 201 + 3 * 200 = 801 KiB, of which
            // 737 are charged. Claiming it all now means a refusal comes before the body is
            // received.
            if (!ChargeRequestBytes(connection, whole + WEB_BODY_COPIES_WHILE_ANSWERED * connection.contentLength))
                return RefuseForLackOfMemory(connection);
            connection.recvBuffer.reserve(whole);
        }
    }
    const size_t held = connection.recvBuffer.size();
    // A form sent without a length ends where the peer closes its side: it waits for that, within the bound.
    if (connection.canReceive && !connection.lengthAnnounced && held >= 4 &&
        std::equal(connection.recvBuffer.begin(), connection.recvBuffer.begin() + 4, "POST"))
    {
        if (held - connection.headerLength > WEB_MAX_BODY_LENGTH)
            connection.valid = false;
        return;
    }
    // The peer has closed its side, so whatever follows the header is the body. Capping at one
    // past the bound lets an oversized body fail the next check instead of being cut to fit.
    if (!connection.canReceive && connection.contentLength == 0)
        connection.contentLength = uint32_t(std::min<size_t>(held - connection.headerLength, WEB_MAX_BODY_LENGTH + 1));
    if (connection.contentLength > WEB_MAX_BODY_LENGTH)
    {
        connection.valid = false;
        return;
    }
    // The body is incomplete. headerLength stays set, so the next call skips the header search.
    if (size_t(connection.headerLength) + connection.contentLength > held)
        return;
    const size_t used = size_t(connection.headerLength) + connection.contentLength;
    // Stopped before the answer is produced, so that the server's own time does not count against
    // the client.
    connection.deadline.Stop();
    WebSocketProcessRequest(connection, connection.recvBuffer.data(), connection.headerLength,
                            connection.recvBuffer.data() + connection.headerLength, connection.contentLength);
    // The request is read in place, so its bytes may go only after it was answered.
    if (connection.canReceive && held > used)
        connection.recvBuffer.erase(connection.recvBuffer.begin(), connection.recvBuffer.begin() + ptrdiff_t(used));
    else
        connection.recvBuffer.clear();
    connection.headerLength = 0;
    connection.contentLength = 0;
    connection.lengthAnnounced = false;
}

void WebSocketProcessRequest(WebConnection& connection, const char* header, size_t headerLength, const char* body,
                             size_t bodyLength)
{
    // The header and body are read in place; the one copy of a large form is the target's text, which goes with
    // this call.
    const WebTargetText target = WebRequestTarget(QByteArrayView(header, qsizetype(headerLength)),
                                                  QByteArrayView(body, qsizetype(bodyLength)));
    WebRequest request;
    request.url = WebTargetAddress(target);
    request.server = connection.server;
    request.connection = &connection;
    request.clientIp = connection.clientIp;
    request.acceptsGzip = HttpAcceptsGzip(header, headerLength);
    request.host = ReadHttpHeaderField(header, headerLength, "Host").value_or(QByteArray());
    // Only a missing Origin falls back to the Referer; one that is present but empty is kept.
    request.origin = ReadHttpHeaderField(header, headerLength, "Origin")
                         .value_or(ReadHttpHeaderField(header, headerLength, "Referer").value_or(QByteArray()));
    request.fetchSite = ReadHttpHeaderField(header, headerLength, "Sec-Fetch-Site").value_or(QByteArray()).toLower();
    if (connection.server)
    {
        if (IsStaticFileTarget(request.url))
            connection.server->ProcessFileRequest(request);
        else
            connection.server->ProcessURL(request);
    }
    // Sending ends as soon as the server's method returns, so the whole reply must be handed over
    // by then: WebSocketSendData drops anything later.
    WebSocketDisconnect(connection);
}

void WebSocketFlushQueue(WebConnection& connection)
{
    while (connection.valid && !connection.sendQueue.empty())
    {
        WebSendChunk& chunk = connection.sendQueue.front();
        if (chunk.endMarker)
        {
            ShutDownSending(connection);
            connection.sendQueue.pop_front();
            continue;
        }
        const ssize_t sent = ::send(connection.socket, chunk.buffer.data() + chunk.data, chunk.Length(), MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (!WouldBlock(errno))
                connection.valid = false;
            return;
        }
        if (sent == 0)
            return;
        chunk.data += size_t(sent);
        connection.queuedBytes -= size_t(sent);
        connection.lastActivity = CClock::GetTickCount64();
        // The socket took only a part, say 300 of 1000 bytes: the chunk stays at the head and the
        // next flush goes on at byte 300.
        if (chunk.Length() > 0)
            return;
        connection.sendQueue.pop_front();
    }
}

void WebSocketSendData(WebConnection& connection, const char* data, size_t length)
{
    if (!connection.valid || !connection.canSend || length == 0)
        return;
    // Direct sending is allowed only with an empty queue; otherwise these bytes would overtake
    // earlier ones.
    if (connection.sendQueue.empty())
    {
        // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(connection.socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && !WouldBlock(errno))
        {
            connection.valid = false;
            return;
        }
        if (sent > 0)
        {
            connection.lastActivity = CClock::GetTickCount64();
            data += sent;
            length -= size_t(sent);
        }
        if (length == 0)
            return;
    }
    WebSendChunk chunk;
    // The rest is copied, so the caller's buffer need not outlive the call.
    chunk.buffer.assign(data, data + length);
    connection.sendQueue.push_back(std::move(chunk));
    connection.queuedBytes += length;
    while (connection.valid && connection.queuedBytes > WEB_MAX_QUEUED_BYTES)
    {
        if (!WaitUntilWritable(connection))
        {
            connection.valid = false;
            return;
        }
        WebSocketFlushQueue(connection);
    }
}

bool WebSocketSendHttpHeader(WebConnection& connection, const QByteArray& headerFields, uint64_t bodyLength)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\n" + headerFields +
                            "Content-Length: " + QByteArray::number(qulonglong(bodyLength)) + "\r\n\r\n";
    // A header that does not fit is never sent cut short, and nothing follows it.
    if (size_t(head.size()) >= REPLY_HEADER_CAPACITY)
        return false;
    WebSocketSendData(connection, head.constData(), size_t(head.size()));
    return true;
}

void WebSocketSendHttpReply(WebConnection& connection, const QByteArray& headerFields, const char* body,
                            size_t bodyLength)
{
    if (WebSocketSendHttpHeader(connection, headerFields, bodyLength))
        WebSocketSendData(connection, body, bodyLength);
}

void WebSocketSendHeaderLine(WebConnection& connection, const char* line)
{
    const QByteArray text = QByteArray(line) + "\r\n";
    // A line that reaches 256 bytes with its line break is dropped whole, and the caller is not
    // told.
    if (size_t(text.size()) >= HEADER_LINE_CAPACITY)
        return;
    WebSocketSendData(connection, text.constData(), size_t(text.size()));
}

void WebSocketSendText(const QString& page, WebConnection& connection, const QByteArray& headerFields)
{
    // Converted first because Content-Length counts bytes, not characters: "é" takes two.
    const QByteArray utf8 = page.toUtf8();
    WebSocketSendHttpReply(connection, headerFields, utf8.constData(), size_t(utf8.size()));
}

void WebSocketDisconnect(WebConnection& connection)
{
    if (!connection.valid || !connection.canSend)
        return;
    // Cleared first, so a second call returns at the top and the sending side is ended once.
    connection.canSend = false;
    if (!connection.sendQueue.empty())
    {
        // Shutting down now would make the sends of the queued bytes fail; the marker leaves it to
        // WebSocketFlushQueue.
        WebSendChunk marker;
        marker.endMarker = true;
        connection.sendQueue.push_back(std::move(marker));
    }
    else
        ShutDownSending(connection);
}
