#include "web/server/WebServer.h"

#include "core/net/AddressText.h"
#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "core/text/Utf8Conversion.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/UniqueFd.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"
#include "web/server/GzipCompress.h"
#include "web/server/WebHost.h"
#include "web/server/WebRequestSite.h"
#include "web/server/WebStrings.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// Session ids travel in the links of every page: no page may hand them on to another site, be framed by one (its
// buttons then click through a disguise), be read as another type than it is, or stay in a cache after the session.
// Within the interface the browser names the page's origin, as the checks of where a request comes from need: with
// no referrer at all its forms would say "null".
const QByteArray PAGE_SAFETY_FIELDS =
    "Referrer-Policy: same-origin\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n";
const QByteArray PLAIN_FIELDS =
    "Server: Ovrix\r\nConnection: close\r\nContent-Type: text/html\r\n" + PAGE_SAFETY_FIELDS;
const QByteArray COMPRESSED_FIELDS = "Server: Ovrix\r\nConnection: close\r\nContent-Type: text/html\r\n"
                                     "Content-Encoding: gzip\r\n" +
                                     PAGE_SAFETY_FIELDS;
constexpr size_t FILE_PIECE = 2048;
constexpr qsizetype DOWNLOAD_HEADER_CAPACITY = 4096;

void SendPage(WebConnection& connection, const QString& page, bool compress)
{
    if (compress)
    {
        const QByteArray utf8 = page.toUtf8();
        std::vector<uint8_t> out(size_t(utf8.size()) + 1024);
        size_t length = out.size();
        if (GzipCompress(out.data(), &length, reinterpret_cast<const uint8_t*>(utf8.constData()),
                         size_t(utf8.size())) == 0)
        {
            WebSocketSendHttpReply(connection, COMPRESSED_FIELDS, reinterpret_cast<const char*>(out.data()), length);
            return;
        }
    }
    WebSocketSendText(page, connection, PLAIN_FIELDS);
}

// A file name as a header may carry it: no control characters, quotes or backslashes; the ASCII form has '_' for
// everything else, the full name goes percent-encoded as UTF-8.
QByteArray AsciiFileName(const QString& name)
{
    QByteArray out;
    for (const QChar c : name)
    {
        const char16_t u = c.unicode();
        out += (u < 0x20 || u >= 0x7F || u == u'"' || u == u'\\') ? '_' : char(u);
    }
    return out;
}

QByteArray Utf8FileName(const QString& name)
{
    QByteArray out;
    for (const char byte : name.toUtf8())
    {
        const auto b = uint8_t(byte);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                           QByteArray("!#$&+-.^_`|~").contains(char(b));
        out += plain ? QByteArray(1, char(b)) : "%" + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}
} // namespace

QString CWebServer::GetUrlParameter(const QString& url, const QString& name)
{
    const qsizetype question = url.indexOf(u'?');
    if (question < 0)
        return {};
    // A view: a large form is not copied again for each parameter asked of it. The fields are found by their '&'
    // alone, which is searched many times faster than a whole "&name=", since a large form is scanned once for
    // each parameter asked of it. The first field after an '&' wins over the leading one.
    const QStringView query = QStringView(url).mid(question + 1);
    const auto holdsName = [&](qsizetype at)
    { return query.sliced(at).startsWith(name) && query.sliced(at + name.size()).startsWith(u'='); };
    qsizetype start = -1;
    for (qsizetype amp = query.indexOf(u'&'); amp >= 0 && start < 0; amp = query.indexOf(u'&', amp + 1))
        if (holdsName(amp + 1))
            start = amp + 1 + name.size() + 1;
    if (start < 0 && holdsName(0))
        start = name.size() + 1;
    if (start < 0)
        return {};
    const qsizetype end = query.indexOf(u'&', start);
    QString value = query.mid(start, end < 0 ? -1 : end - start).toString();
    value.replace(u'+', u' ');
    return DecodeUtf8InWideString(DecodeUrlEscapes(value, true));
}

QByteArray CWebServer::ParseFileHash(const QString& text)
{
    uint8_t hash[16] = {};
    if (!DecodeHashFromHex(text, hash))
        return {};
    return QByteArray(reinterpret_cast<const char*>(hash), sizeof hash);
}

QString CWebServer::BuildLoginPage(const WebRequest& request) const
{
    if (!request.server)
        return {};
    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[Login]", STRING_WEB_LOGIN},
        {"[EnterPassword]", STRING_WEB_ENTER_PASSWORD},
        {"[LoginNow]", STRING_WEB_LOGIN_NOW},
        {"[WebControl]", STRING_WEB_INTERFACE},
    };
    MarkerValues markers = {
        {QStringLiteral("[CharSet]"), QStringLiteral("utf-8")},
        {QStringLiteral("[OvrixAppName]"), QStringLiteral("Ovrix")},
        {QStringLiteral("[version]"), CServiceRegistry::GetVersionText()},
        {QStringLiteral("[FailedLogin]"),
         HasBadLogin(request.clientIp)
             ? QStringLiteral("<p class=\"failed\">") + LoadWebString(STRING_WEB_FAILED_LOGIN) + "</p>"
             : QStringLiteral("&nbsp;")},
    };
    AddLabelMarkers(markers, LABELS, &LoadWebString);
    return ReplaceMarkers(GetTemplates()->sLogin, markers);
}

QString CWebServer::BuildPageFooter(const WebRequest& request) const
{
    return request.server ? GetTemplates()->sFooter : QString();
}

QString CWebServer::AddLinkXmlReply(const WebRequest& request)
{
    const QString link = GetUrlParameter(request.url, QStringLiteral("c"));
    const uint32_t category = uint32_t(ParseSessionId(GetUrlParameter(request.url, QStringLiteral("cat"))));
    bool taken = false;
    CallHost(request, [link, category, &taken](IWebHost& h) { taken = h.OnWebEd2kLink(link, category); });
    // A script that adds links reads this answer alone: a link the program refused must not read as added.
    if (!taken)
        return QStringLiteral("<status result=\"FAILED\" reason=\"INVALID_LINK\"><description>") +
               LoadResourceString(STRING_WEB_LINK_INVALID) + QStringLiteral("</description><filename>") +
               EscapeHtml(link) + QStringLiteral("</filename></status>");
    return QStringLiteral("<status result=\"OK\"><description>") + LoadResourceString(STRING_WEB_LINK_ADDED) +
           QStringLiteral("</description><filename>") + EscapeHtml(link) + QStringLiteral("</filename></status>");
}

QString CWebServer::WrongPasswordXmlReply(const WebRequest& request) const
{
    if (!request.server)
        return {};
    return QStringLiteral("<status result=\"FAILED\" reason=\"WRONG_PASSWORD\"><description>") +
           LoadResourceString(STRING_WEB_LINK_WRONG_PASSWORD) + QStringLiteral("</description></status>");
}

void CWebServer::SendFile(const WebRequest& request, const QString& fileHash)
{
    const QByteArray hash = ParseFileHash(fileHash);
    if (hash.isEmpty())
        return;
    WebConnection& connection = *request.connection;
    struct Found
    {
        bool found = false;
        QString path;
        QString name;
    };
    auto found = std::make_shared<Found>();
    // The shared files belong to the main thread: what the download needs is copied there.
    mainThread->Run(
        [found, hash]
        {
            CKnownFile* file =
                theApp.sharedfiles
                    ? theApp.sharedfiles->FindFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()))
                    : nullptr;
            if (!file)
                return;
            found->found = true;
            found->path = file->GetFilePath();
            found->name = file->GetFileName();
        },
        connection.stopEvent);
    if (!found->found)
        return;
    CUniqueFd fd(found->path, O_RDONLY);
    struct stat info
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 404 File not found\r\n");
        WebSocketDisconnect(connection);
        return;
    }
    const int64_t limit = GetSettings().maxFileUploadSizeMB;
    if (limit != 0 && info.st_size > limit * int64_t(1048576))
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 403 Forbidden\r\n");
        WebSocketDisconnect(connection);
        return;
    }
    const QByteArray ascii = AsciiFileName(found->name);
    const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Description: \"" +
                              ascii + "\"\r\nContent-Disposition: attachment; filename=\"" + ascii +
                              "\"; filename*=UTF-8''" + Utf8FileName(found->name) +
                              "\r\nContent-Transfer-Encoding: binary\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(qlonglong(info.st_size)) + "\r\n\r\n";
    if (header.size() > DOWNLOAD_HEADER_CAPACITY)
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 500 Internal Server Error\r\n");
        WebSocketDisconnect(connection);
        return;
    }
    WebSocketSendData(connection, header.constData(), size_t(header.size()));
    char piece[FILE_PIECE];
    int64_t left = info.st_size;
    while (left > 0 && connection.valid)
    {
        const ssize_t got = ::read(fd.Get(), piece, size_t(std::min<int64_t>(left, int64_t(sizeof piece))));
        if (got <= 0)
        {
            // Fewer bytes than announced: the peer must not take a cut file for the whole one.
            connection.valid = false;
            return;
        }
        WebSocketSendData(connection, piece, size_t(got));
        left -= got;
    }
    WebSocketDisconnect(connection);
}

void CWebServer::ProcessURL(const WebRequest& request)
{
    if (!request.server || !request.connection || !theApp.IsRunning())
        return;
    WebConnection& connection = *request.connection;
    const Settings current = GetSettings();
    // Only a browser that lists gzip can read a packed page.
    bool compress = current.useGzip && request.acceptsGzip;

    int32_t sessionId = ParseSessionId(GetUrlParameter(request.url, QStringLiteral("ses")));
    const QString w = GetUrlParameter(request.url, QStringLiteral("w"));
    // Refused before anything counts: neither a failed login nor a command comes from another site.
    if (!IsRequestForThisInterface(request, current.allowedHostNames) ||
        ((w == u"password" || sessionId != 0) && !IsRequestFromThisInterface(request)))
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n");
        WebSocketDisconnect(connection);
        return;
    }
    // The lock stops the guessing of passwords; a session opened before it goes on.
    if (CountBadLogins(request.clientIp) >= 5 && (w == u"password" || !IsSessionValid(request, sessionId)))
    {
        SendPage(connection, LoadWebString(STRING_WEB_ACCESS_DENIED), false);
        return;
    }
    bool linkRequest = false;
    bool linkPasswordRight = false;
    if (w == u"password")
    {
        linkRequest = !GetUrlParameter(request.url, QStringLiteral("c")).isEmpty();
        const QString typed = GetUrlParameter(request.url, QStringLiteral("p"));
        const QString address = IPToString(request.clientIp);
        if (CheckPassword(typed, true))
        {
            linkPasswordRight = true;
            if (!linkRequest)
            {
                sessionId = AddSession(true);
                CallHost(request, [](IWebHost& h) { h.OnWebAction({EWebAction::UpdateMyInfo}); });
                WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_WEB_ADMIN_LOGIN) + " (" + address + ")");
            }
            ClearBadLogins(request.clientIp);
        }
        else if (current.useLowRightsUser && !current.guestPassword.isEmpty() && CheckPassword(typed, false))
        {
            // A guest may not add links: the link request becomes a normal login.
            linkRequest = false;
            sessionId = AddSession(false);
            CallHost(request, [](IWebHost& h) { h.OnWebAction({EWebAction::UpdateMyInfo}); });
            WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_WEB_GUEST_LOGIN) + " (" + address + ")");
            ClearBadLogins(request.clientIp);
        }
        else
        {
            WriteLogWarningFlags(LogFlagStatusBar, LoadResourceString(STRING_WEB_FAILED_LOGIN) + " (" + address + ")");
            AddBadLogin(request.clientIp);
            if (CountBadLogins(request.clientIp) >= 5)
            {
                SendPage(connection, LoadWebString(STRING_WEB_ACCESS_DENIED), false);
                return;
            }
        }
        compress = false;
    }
    if (w == u"logout")
        RemoveSession(request, sessionId);
    if (linkRequest || !IsSessionValid(request, sessionId))
    {
        const QString page = !linkRequest        ? BuildLoginPage(request)
                             : linkPasswordRight ? AddLinkXmlReply(request)
                                                 : WrongPasswordXmlReply(request);
        SendPage(connection, page, false);
        return;
    }
    const bool admin = IsSessionAdmin(request, SessionText(sessionId));
    if (w == u"close" && admin && current.allowAdminHiLevelFunc)
    {
        theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
        RemoveSession(request, sessionId);
        SendPage(connection, BuildLoginPage(request), false);
        // The close ends the program, this thread with it: it is not waited for.
        if (host)
            mainThread->Post([target = host] { target->OnWebClose(); });
        return;
    }
    if ((w == u"shutdown" || w == u"reboot") && admin)
    {
        RemoveSession(request, sessionId);
        SendPage(connection, BuildLoginPage(request), false);
        // The host logs who asked.
        SWebAction action(EWebAction::ShutdownComputer, w == u"shutdown" ? 1 : 2);
        action.text = IPToString(request.clientIp);
        CallHost(request, [action](IWebHost& h) { h.OnWebAction(action); });
        return;
    }
    if (w == u"commentlist")
    {
        // A window of its own: the list alone.
        const QString list = BuildCommentListPage(request);
        if (!list.isEmpty())
        {
            SendPage(connection, list, false);
            return;
        }
    }
    if (w == u"getfile" && admin)
    {
        SendFile(request, GetUrlParameter(request.url, QStringLiteral("filehash")));
        if (!connection.canSend)
            return;
    }
    if (w.isEmpty())
        compress = false;
    QString page = BuildPageHeader(request, sessionId);
    if (w == u"server")
        page += BuildServerListPage(request);
    if (w == u"shared")
        page += BuildSharedFilesPage(request);
    if (w == u"search")
        page += BuildSearchPage(request);
    if (w == u"graphs")
        page += BuildGraphsPage(request);
    if (w == u"log")
        page += BuildLogPage(request);
    if (w == u"sinfo")
        page += BuildServerInfoPage(request);
    if (w == u"debuglog")
        page += BuildDebugLogPage(request);
    if (w == u"myinfo")
        page += BuildMyInfoPage(request);
    if (w == u"stats")
        page += BuildStatisticsPage(request);
    if (w == u"transfer")
        page += BuildTransferPage(request);
    if (w == u"kad")
        page += BuildKadPage(request);
    if (w == u"options")
    {
        page += BuildOptionsPage(request);
        compress = false;
    }
    page += BuildPageFooter(request);
    SendPage(connection, page, compress);
}
