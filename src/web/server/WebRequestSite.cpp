#include "web/server/WebRequestSite.h"

#include "web/net/WebConnection.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace
{
// The host of a "Host" field: the port, and the brackets of an IPv6 address, taken off; lower case.
QByteArray HostName(const QByteArray& field)
{
    QByteArray host = field.trimmed().toLower();
    if (host.startsWith('['))
    {
        const qsizetype close = host.indexOf(']');
        return close < 0 ? QByteArray() : host.mid(1, close - 1);
    }
    const qsizetype colon = host.lastIndexOf(':');
    if (colon >= 0)
        host.truncate(colon);
    // A name with the root's dot reaches the same machine.
    while (host.endsWith('.'))
        host.chop(1);
    return host;
}
} // namespace

bool IsRequestForThisInterface(const WebRequest& request, const std::vector<QByteArray>& allowedHostNames)
{
    if (request.host.isEmpty())
        return true;
    const QByteArray host = HostName(request.host);
    if (host.isEmpty())
        return false;
    if (host == "localhost" || !QHostAddress(QString::fromLatin1(host)).isNull())
        return true;
    return std::find(allowedHostNames.begin(), allowedHostNames.end(), host) != allowedHostNames.end();
}

bool IsRequestFromThisInterface(const WebRequest& request)
{
    if (!request.fetchSite.isEmpty() && request.fetchSite != "same-origin" && request.fetchSite != "none")
        return false;
    if (request.origin.isEmpty())
        return true;
    // "null" is the origin of a sandboxed or local page: never one of ours.
    const QUrl origin(QString::fromLatin1(request.origin));
    if (!origin.isValid() || origin.host().isEmpty())
        return false;
    const QUrl requested(QStringLiteral("http://") + QString::fromLatin1(request.host.trimmed()));
    return origin.scheme() == u"http" && origin.host() == requested.host() && origin.port(80) == requested.port(80);
}
