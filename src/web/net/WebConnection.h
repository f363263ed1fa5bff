#pragma once

#include "platform/MappedAllocator.h"
#include "web/net/RequestDeadline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CWebServer;

// One piece of a reply still to be sent. An end marker shuts the sending side down once everything before it left.
struct WebSendChunk
{
    std::vector<char> buffer;
    size_t data = 0; // the next byte to send inside buffer
    bool endMarker = false;

    size_t Length() const { return buffer.size() - data; }
};

// Bounds of one request: without them one peer could make the program hold any amount of memory.
constexpr uint32_t WEB_MAX_HEADER_LENGTH = 64 * 1024;
constexpr uint32_t WEB_MAX_BODY_LENGTH = 1024 * 1024;
// Replies are produced on the connection's thread: past this many queued bytes the producer waits for the socket,
// so that a large file is streamed, never held whole.
constexpr size_t WEB_MAX_QUEUED_BYTES = 256 * 1024;
// A connection that neither receives nor sends for this long is closed: a slow client cannot hold a thread forever.
constexpr int WEB_IDLE_TIMEOUT_MS = 60000;
// Each connection may hold this much of received request bytes on its own; beyond it, the bytes all connections
// hold together are bounded, so that a burst of large requests takes a bounded amount of memory. A request that
// does not fit is answered "503" at once.
constexpr size_t WEB_FREE_REQUEST_BYTES = 64 * 1024;
constexpr size_t WEB_MAX_HELD_REQUEST_BYTES = 32 * 1024 * 1024;
// Answering a request holds its body this many times over at most (the address as text of twice its size, then a
// parameter taken out of it): the copies are charged with the request, so that a burst's peak stays within the bound.
constexpr size_t WEB_BODY_COPIES_WHILE_ANSWERED = 3;

// One accepted connection; lives on its thread's stack and is touched by that thread only.
struct WebConnection
{
    WebConnection(CWebServer* owner, int socketFd, int stopFd);
    ~WebConnection();
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    CWebServer* server = nullptr;
    std::deque<WebSendChunk> sendQueue;
    size_t queuedBytes = 0;
    std::vector<char, CMappedAllocator<char>> recvBuffer; // a large request's bytes go back to the system with it
    uint32_t headerLength = 0;  // including the blank line; 0 while its end has not been found
    uint32_t contentLength = 0; // 0 when none was announced
    bool lengthAnnounced = false;
    bool canReceive = true;     // false once the peer closed its sending side
    bool canSend = true;        // false once the reply is complete
    bool valid = true;          // false after any socket error or a request past the bounds
    int socket = -1;
    int stopEvent = -1; // readable once the interface stops
    uint32_t clientIp = 0;
    CRequestDeadline deadline; // runs from the accept until the request is complete
    uint64_t lastActivity = 0; // the tick of the last byte received or sent
    size_t chargedBytes = 0;   // what this connection holds of WEB_MAX_HELD_REQUEST_BYTES
};

// The request bytes all connections hold beyond their free share.
size_t GetWebHeldRequestBytes();

// What the transport hands to the request layer.
struct WebRequest
{
    // Read in place from the request's own memory (WebTargetText): valid only while the request is answered. A
    // plain copy shares that memory; what has to outlive the request is taken out of it (GetUrlParameter does).
    QString url;
    CWebServer* server = nullptr;
    WebConnection* connection = nullptr;
    uint32_t clientIp = 0; // network byte order
    bool acceptsGzip = false; // the browser asked for gzip-packed replies
    // Where the request says it goes and comes from: the "Host" field, and the site of the page that sent it (the
    // "Origin" field, or the "Referer" where there is none), with the browser's own "Sec-Fetch-Site" verdict. Empty
    // when the request has no such field.
    QByteArray host;
    QByteArray origin;
    QByteArray fetchSite;
};

// Request assembly: the received bytes (none when the peer closed its side); complete requests are processed.
void WebSocketOnReceived(WebConnection& connection, const char* data, size_t length);
void WebSocketProcessRequest(WebConnection& connection, const char* header, size_t headerLength, const char* body,
                             size_t bodyLength);
// The text of a request's target, each byte one character (Latin-1 keeps every byte: the percent escapes and UTF-8
// of the query are decoded later, parameter by parameter). A large form's text is a mapping of its own, so that it
// goes back to the system the moment its request is answered: a connection thread's heap would keep it for good.
using WebTargetText = std::vector<char16_t, CMappedAllocator<char16_t>>;

// The target text of a request as the request layer sees it: the path and query of a GET, "?" and the form fields
// of a POST, empty for anything else.
WebTargetText WebRequestTarget(QByteArrayView header, QByteArrayView body);
// The target as the request's address, read in place: it lives as long as the text.
QString WebTargetAddress(const WebTargetText& target);
// Whether a target names a static file (an image, style sheet or script ending, no "..").
bool IsStaticFileTarget(QStringView target);

// Sending. Bytes the socket does not take at once are queued; past WEB_MAX_QUEUED_BYTES the call waits until the
// socket takes more (or the interface stops).
void WebSocketSendData(WebConnection& connection, const char* data, size_t length);
void WebSocketSendHttpReply(WebConnection& connection, const QByteArray& headerFields, const char* body,
                            size_t bodyLength);
// The status line and header fields alone, the body to follow with WebSocketSendData; false when nothing was sent.
bool WebSocketSendHttpHeader(WebConnection& connection, const QByteArray& headerFields, uint64_t bodyLength);
void WebSocketSendHeaderLine(WebConnection& connection, const char* line);
void WebSocketSendText(const QString& page, WebConnection& connection, const QByteArray& headerFields);
void WebSocketDisconnect(WebConnection& connection);
// Sends from the head of the queue while the socket takes it.
void WebSocketFlushQueue(WebConnection& connection);
