#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>

#include <atomic>
#include <optional>

// The small blocking HTTP/1.1 client of our UPnP control point, for its worker thread: plain http to an address
// literal only, one request per connection, every request bounded in time and size.
class CUPnPHttp final
{
public:
    static constexpr int REQUEST_TIMEOUT_MS = 4000;
    static constexpr qsizetype MAX_BODY = 256 * 1024;

    struct SResponse
    {
        int status = 0;
        QByteArray body;
    };

    // GET (empty body) or POST; nothing on a transport error, a time-out, an oversized or malformed answer, or
    // when cancel is set.
    static std::optional<SResponse> Request(const QUrl& url, const QByteArray& soapAction, const QByteArray& body,
                                            const std::atomic<bool>& cancel);

    // A URL the gateway gave may only lead over http to the address that answered the search.
    static bool IsAllowedUrl(const QUrl& url, const QHostAddress& gateway);

    // The body of a complete answer (headers and body as received); nothing when it is malformed or too large.
    static std::optional<SResponse> ParseResponse(const QByteArray& raw);
};
