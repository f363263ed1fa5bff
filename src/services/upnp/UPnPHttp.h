#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QUrl>

#include <atomic>
#include <optional>

// How long a request may take and how much its answer may hold.
struct SHttpLimits
{
    int timeoutMs = 4000;
    qsizetype maxBody = 256 * 1024;
    qsizetype maxHeader = 16 * 1024;
};

// The small blocking HTTP/1.1 client of our UPnP control point and the cache search, for their worker threads:
// plain http to an address literal only, one request per connection, every request bounded in time and size.
class CUPnPHttp final
{
public:
    using SLimits = SHttpLimits;
    static constexpr int REQUEST_TIMEOUT_MS = SLimits{}.timeoutMs;
    static constexpr qsizetype MAX_BODY = SLimits{}.maxBody;
    static constexpr qsizetype MAX_HEADER = SLimits{}.maxHeader;

    struct SResponse
    {
        int status = 0;
        QList<QByteArray> headerLines; // after the status line, trimmed
        QByteArray body;
    };

    // GET (empty body) or POST; nothing on a transport error, a time-out, an oversized or malformed answer, or
    // when cancel is set.
    static std::optional<SResponse> Request(const QUrl& url, const QByteArray& soapAction, const QByteArray& body,
                                            const std::atomic<bool>& cancel, const SLimits& limits = {});

    // A URL the gateway gave may only lead over http to the address that answered the search.
    static bool IsAllowedUrl(const QUrl& url, const QHostAddress& gateway);

    // The body of a complete answer (headers and body as received); nothing when it is malformed or too large.
    static std::optional<SResponse> ParseResponse(const QByteArray& raw, const SLimits& limits = {});
};
