#include "FuzzCheck.h"
#include "web/net/WebConnection.h"
#include "web/server/WebRequestSite.h"
#include "web/server/WebServer.h"

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

// The request reader of the web interface: the input arrives in pieces whose sizes its first byte chooses, the
// peer may close its side at the end, and every complete request is answered into a socket pair.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CWebServer server;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0)
        return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    const bool halfClose = (data[0] & 0x80) != 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    {
        WebConnection connection(&server, pair[0], -1);
        while (left > 0 && connection.valid)
        {
            const size_t n = left < piece ? left : piece;
            WebSocketOnReceived(connection, bytes, n);
            bytes += n;
            left -= n;
        }
        if (halfClose)
        {
            connection.canReceive = false;
            WebSocketOnReceived(connection, nullptr, 0);
        }
        Check(size_t(connection.recvBuffer.size()) <= WEB_MAX_HEADER_LENGTH + WEB_MAX_BODY_LENGTH + piece);
        Check(connection.headerLength <= WEB_MAX_HEADER_LENGTH);
    }
    ::close(pair[0]);
    ::close(pair[1]);
    // The query parser on the input as a target.
    const QString url = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (const char* name : {"ses", "w", "p", "c", "cat", "filehash"})
        CWebServer::GetUrlParameter(url, QString::fromLatin1(name));
    CWebServer::ParseSessionId(CWebServer::GetUrlParameter(url, QStringLiteral("ses")));
    // The checks of where a request goes and comes from, with the input as each of their fields.
    WebRequest site;
    site.host = site.origin = site.fetchSite = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    IsRequestForThisInterface(site, {QByteArrayLiteral("proxy.example")});
    IsRequestFromThisInterface(site);
    return 0;
}
