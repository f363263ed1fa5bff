/*
 * Sends one HTTP request over a fresh TCP connection and turns the received bytes into status,
 * header lines and body. Request collects the bytes and tries ParseResponse after each read, which
 * hands chunked bodies to DecodeChunked. An incomplete answer and a malformed one both yield
 * nothing, so Request keeps reading until an answer parses, the peer closes, a limit is passed or
 * cancel is set. IsAllowedUrl is a separate check that callers make on a URL; Request does not
 * call it.
 */
#include "services/upnp/UPnPHttp.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <algorithm>

namespace
{
// Decodes a chunked body; nothing when it is malformed or grows past the limit.
std::optional<QByteArray> DecodeChunked(const QByteArray& data, qsizetype maxBody)
{
    QByteArray body;
    qsizetype position = 0;
    for (;;)
    {
        const qsizetype lineEnd = data.indexOf("\r\n", position);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        // The size is hexadecimal and may be followed by an extension after a semicolon, which is
        // dropped: "1a;x" means 26 bytes.
        const QByteArray sizeText = data.mid(position, lineEnd - position).split(';').first().trimmed();
        const qulonglong size = sizeText.toULongLong(&ok, 16);
        // The unsigned comparison comes first, so that the casts and the sum that follow work on a
        // size no larger than maxBody and cannot overflow.
        if (!ok || size > qulonglong(maxBody) || body.size() + qsizetype(size) > maxBody)
            return std::nullopt;
        position = lineEnd + 2;
        if (size == 0)
            return body;
        // The 2 is the line break after the chunk's data. Until both have arrived there is no
        // result.
        if (data.size() < position + qsizetype(size) + 2)
            return std::nullopt;
        body += data.mid(position, qsizetype(size));
        position += qsizetype(size) + 2;
    }
}
} // namespace

bool CUPnPHttp::IsAllowedUrl(const QUrl& url, const QHostAddress& gateway)
{
    // A host name instead of an address gives a null QHostAddress, which would equal a null
    // gateway; the last condition rules that out.
    return url.isValid() && url.scheme() == QLatin1String("http") && url.userInfo().isEmpty() &&
           QHostAddress(url.host()) == gateway && !gateway.isNull();
}

std::optional<CUPnPHttp::SResponse> CUPnPHttp::ParseResponse(const QByteArray& raw, const SLimits& limits)
{
    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    if (headerEnd < 0 || headerEnd > limits.maxHeader)
        return std::nullopt;
    // Splitting at the line feed leaves a carriage return on the lines, which the later trimming
    // removes.
    const QList<QByteArray> lines = raw.left(headerEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1."))
        return std::nullopt;
    SResponse response;
    bool ok = false;
    response.status = statusLine[1].toInt(&ok);
    if (!ok)
        return std::nullopt;
    std::optional<qsizetype> contentLength;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i)
    {
        response.headerLines.append(lines[i].trimmed());
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length")
        {
            const qlonglong length = value.toLongLong(&ok);
            // An announced length above the limit is refused as soon as the headers are in, before
            // the body is collected.
            if (!ok || length < 0 || length > limits.maxBody)
                return std::nullopt;
            contentLength = qsizetype(length);
        }
        else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            chunked = true;
    }
    const QByteArray rest = raw.mid(headerEnd + 4);
    // Chunked coding takes precedence over a length if the answer gives both.
    if (chunked)
    {
        std::optional<QByteArray> body = DecodeChunked(rest, limits.maxBody);
        if (!body)
            return std::nullopt;
        response.body = std::move(*body);
    }
    else if (contentLength)
    {
        // Too few bytes mean the answer is not complete yet; bytes beyond the length are cut off.
        if (rest.size() < *contentLength)
            return std::nullopt;
        response.body = rest.left(*contentLength);
    }
    else
        response.body = rest;
    // This matters for a body that ends with the connection; the other two kinds were held to the
    // limit above.
    if (response.body.size() > limits.maxBody)
        return std::nullopt;
    return response;
}

std::optional<CUPnPHttp::SResponse> CUPnPHttp::Request(const QUrl& url, const QByteArray& soapAction,
                                                       const QByteArray& body, const std::atomic<bool>& cancel,
                                                       const SLimits& limits)
{
    // QHostAddress parses address literals only, so a host name ends here and no name lookup takes
    // place.
    const QHostAddress host(url.host());
    if (host.isNull() || url.scheme() != QLatin1String("http"))
        return std::nullopt;
    // One deadline covers connecting, sending and receiving together.
    const QDeadlineTimer deadline(limits.timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(host, quint16(url.port(80)));
    // In short steps, so that a cancel is seen at once.
    while (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 250))))
        if (cancel || deadline.hasExpired() || socket.state() == QAbstractSocket::UnconnectedState)
            return std::nullopt;
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray hostHeader = url.host().toLatin1() + ':' + QByteArray::number(url.port(80));
    // The action alone selects the method. "Connection: close" asks the server to hang up after
    // the answer, which is what ends an answer without a length.
    QByteArray request = (soapAction.isEmpty() ? "GET " : "POST ") + path + " HTTP/1.1\r\nHost: " + hostHeader +
                         "\r\nConnection: close\r\n";
    if (!soapAction.isEmpty())
        request += "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + soapAction +
                   "\"\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray raw;
    for (;;)
    {
        if (cancel || deadline.hasExpired())
            return std::nullopt;
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 250))))
        {
            // A wait that merely ran out leaves the socket connected, and the loop goes round to
            // check cancel and the deadline again.
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        raw += socket.readAll();
        // The extra 64 KB leave room for chunk sizes and line breaks, which count in raw but not
        // in the body. With the default limits the total is 336 KB.
        if (raw.size() > limits.maxHeader + limits.maxBody + 64 * 1024)
            return std::nullopt;
        // An answer with a length is complete once it is all there; others end with the connection.
        if (std::optional<SResponse> complete = ParseResponse(raw, limits))
        {
            // Without a length or chunks, ParseResponse accepts whatever part of the body has come
            // so far, so such an answer must not be returned yet.
            const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
            const QByteArray head = raw.left(headerEnd).toLower();
            if (head.contains("content-length") || head.contains("chunked"))
                return complete;
        }
    }
    // An answer cut short of its announced length still fails in this last parse.
    raw += socket.readAll();
    return ParseResponse(raw, limits);
}
