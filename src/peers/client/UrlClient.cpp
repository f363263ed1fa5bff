/*
 * Fetches parts of a file from a web server over HTTP, within the same download machinery that
 * serves ordinary peers. A URL is split into host, port and request target, and once the
 * connection stands, one range request goes out for the next run of pending blocks. The range is
 * kept in members, because the response is accepted only if it confirms exactly those bounds. A
 * redirection replaces the stored URL and connects anew. Failures while requesting or reading a
 * response are thrown as QString texts.
 */
#include "peers/client/UrlClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/RawPacket.h"
#include "core/net/AddressText.h"
#include "core/stats/Statistics.h"
#include "files/partfile/PartFile.h"
#include "peers/http/HttpClientDownSocket.h"
#include "peers/http/HttpHeaderValue.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"

#include <QUrl>
#include <QtEndian>

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>

namespace
{
QString Latin(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}
} // namespace

CUrlClient::CUrlClient() : CUpDownClient(nullptr, 0, 0, 0, 0, false)
{
    clientSoft = SO_URL;
}

CUrlClient::~CUrlClient() = default;

// Returns false before any member changes, so a refused URL leaves the earlier address whole. An
// ip of 0 means unknown: a dotted host is parsed instead, and a host name yields INADDR_NONE,
// which makes Connect go by name.
bool CUrlClient::SetSourceUrl(const QString& url, uint32_t ip)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) != 0 ||
        parsed.host().isEmpty() || !parsed.userName().isEmpty() || !parsed.password().isEmpty() ||
        parsed.path().isEmpty())
        return false;
    hostName = parsed.host(QUrl::FullyEncoded).toLatin1();
    // The request line carries the whole URL, scheme and host included.
    requestUrl = parsed.toEncoded();
    // Not a real offset; it stands until SendHttpBlockRequests sets the start of a range.
    dataPosition = UINT64_MAX;
    const QString shown = parsed.toString();
    SetUserName(&shown);
    connectIP = ip != 0 ? ip : ParseDottedIPv4(QString::fromLatin1(hostName)).value_or(INADDR_NONE);
    userIDHybrid = qFromBigEndian(connectIP);
    userPort = uint16_t(parsed.port(80));
    return true;
}

CClientReqSocket* CUrlClient::CreateConnectionSocket(CListenSocket& owner)
{
    return new CHttpClientDownSocket(owner);
}

void CUrlClient::Connect()
{
    if (connectIP != 0 && connectIP != INADDR_NONE)
    {
        CUpDownClient::Connect();
        return;
    }
    // A server named by its host: the socket resolves the name.
    socket->SetConnectionState(SS_Half);
    socket->Connect(hostName, userPort);
}

void CUrlClient::OnSocketConnected(int errorCode)
{
    if (errorCode != 0)
        return;
    // A web server says no hello: the connection standing ends the attempt, or its time-out would drop the source.
    connectingState = CONN_NONE;
    if (theApp.clientlist)
        theApp.clientlist->RemoveConnectingClient(this);
    // Request failures arrive as thrown texts and end here, as an error state and a closed socket,
    // instead of reaching the socket's caller.
    try
    {
        SendHttpBlockRequests();
    }
    catch (const QString& text)
    {
        SetDownloadState(DS_ERROR);
        if (socket)
            socket->Disconnect(text);
    }
}

void CUrlClient::SetRequestedFile(CPartFile* file)
{
    CUpDownClient::SetRequestedFile(file);
    if (!file)
        return;
    // A web server has every part.
    partCount = file->GetPartCount();
    partStatus.assign(partCount, 1);
    completeSource = true;
}

// No cancel message is sent; closing the connection ends the transfer. The state is reset first,
// so that Disconnected no longer sees a request in progress on this socket.
void CUrlClient::CancelTransfer(std::unique_ptr<Packet> /*packet*/)
{
    if (auto* http = dynamic_cast<CHttpClientReqSocket*>(socket))
    {
        http->SetHttpState(CHttpClientReqSocket::HttpNone);
        http->ClearHttpHeaders();
        http->SafeDelete();
    }
}

bool CUrlClient::Disconnected(const QString& reason, bool fromSocket)
{
    const auto* http = dynamic_cast<const CHttpClientReqSocket*>(socket);
    // Only a connection lost while a response was due or its body was arriving forgets the last
    // asking; an idle one keeps it.
    if (http && reqFile &&
        (http->GetHttpState() == CHttpClientReqSocket::HttpAwaitingResponse ||
         http->GetHttpState() == CHttpClientReqSocket::HttpReceivingBody))
        ForgetLastAsked(reqFile);
    return CUpDownClient::Disconnected(QStringLiteral("CUrlClient::Disconnected") + reason, fromSocket);
}

bool CUrlClient::SendHttpBlockRequests()
{
    lastBlockReceived = GetTickCount();
    if (!reqFile)
        throw QStringLiteral("Failed to send block requests - No 'reqfile' attached");
    FillPendingBlocks(BLOCKS_PER_REQUEST);
    // With nothing left to fetch here, no request is sent and another file is tried for this
    // source.
    if (pendingBlocks.empty())
    {
        SetDownloadState(DS_NONEEDEDPARTS);
        SwapToBetterFile(QStringLiteral("A4AF for NNP file. UrlClient::SendHttpBlockRequests()"), false, false, true,
                         true);
        return false;
    }
    // One request asks for one gap-free run: the blocks after the first gap go back to the download.
    auto pending = pendingBlocks.begin();
    // Block ends are inclusive. Blocks 0-99, 100-199 and 300-399 give the range 0-199, and the
    // third is released.
    uint64_t start = (*pending)->block->start;
    uint64_t end = (*pending)->block->end;
    for (++pending; pending != pendingBlocks.end() && (*pending)->block->start == end + 1; ++pending)
        end = (*pending)->block->end;
    while (pending != pendingBlocks.end())
    {
        // The offsets are read from the entry, so it may be erased only after this call.
        reqFile->GetRanges().RemoveRequestedBlock((*pending)->block->start, (*pending)->block->end);
        pending = pendingBlocks.erase(pending);
    }
    rangeStart = start;
    rangeEnd = end;
    dataPosition = rangeStart;

    auto* http = dynamic_cast<CHttpClientReqSocket*>(socket);
    if (!http)
        throw QStringLiteral("Failed to send block requests - No HTTP socket");
    // HTTP range bounds are inclusive too, so the block ends go in unchanged: bytes=0-199 asks for
    // 200 bytes.
    const QByteArray request =
        "GET " + requestUrl + " HTTP/1.0\r\nAccept: */*\r\nRange: bytes=" + QByteArray::number(qulonglong(rangeStart)) +
        '-' + QByteArray::number(qulonglong(rangeEnd)) + "\r\nConnection: Keep-Alive\r\nHost: " + hostName + "\r\n\r\n";
    auto packet = std::make_unique<CRawPacket>(request);
    // The size is taken while the packet is still owned here; release() gives it up on the next
    // line.
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    http->SendPacket(packet.release(), true, true);
    http->SetHttpState(CHttpClientReqSocket::HttpAwaitingResponse);
    http->ClearHttpHeaders();
    return true;
}

// Returns true when the body of the requested range follows, and false when a redirection has
// started a new connection. Every other outcome throws.
bool CUrlClient::HandleDownloadResponse(const QList<QByteArray>& headerLines)
{
    if (!reqFile)
        throw QStringLiteral("Failed to process received HTTP data block - No 'reqfile' attached");
    const unsigned status = ReadHttpStatus(headerLines);
    // A 200 is let through as well, but it still needs a matching Content-Range further down.
    const bool data = status == 200 || status == 206;
    const bool redirection = status == 301 || status == 302;
    if (!data && !redirection)
        throw QStringLiteral("Unexpected HTTP status code \"%1\"").arg(status);
    const QString noRange = QStringLiteral("Unexpected HTTP response - No valid HTTP content range found");
    if (headerLines.size() < 2)
        throw noRange;

    bool rangeConfirmed = false;
    bool redirectionAccepted = false;
    const uint64_t fileSize = reqFile->GetFileSize();
    // Entry 0 is the status line, so the header fields begin at 1.
    for (qsizetype i = 1; i < headerLines.size(); ++i)
    {
        const QByteArray& line = headerLines[i];
        QByteArray value;
        if (data && HttpHeaderValue(line, "Content-Length:", value))
        {
            bool ok = false;
            const uint64_t length = value.trimmed().toULongLong(&ok);
            // Either the range's length or the whole file's is accepted: for bytes 0-199 of a
            // 1000-byte file, 200 or 1000.
            if (!ok || (length != rangeEnd - rangeStart + 1 && length != fileSize))
                throw QStringLiteral("Unexpected HTTP header field \"%1\"").arg(Latin(line));
        }
        else if (data && HttpHeaderValue(line, "Content-Range:", value))
        {
            unsigned long long first = 0;
            unsigned long long last = 0;
            unsigned long long total = 0;
            // Blanks in the format match any amount of white space, even none, so "bytes
            // 0-199/1000" parses. A total given as "*" leaves only two numbers read and throws.
            if (std::sscanf(value.constData(), " bytes %llu - %llu / %llu", &first, &last, &total) != 3 ||
                first != rangeStart || last != rangeEnd || total != fileSize)
                throw QStringLiteral("Unexpected HTTP header field \"%1\"").arg(Latin(line));
            rangeConfirmed = true;
        }
        else if (HttpHeaderValue(line, "Server:", value))
        {
            if (clientSoftware.isEmpty())
                clientSoftware = QString::fromLocal8Bit(value.trimmed());
        }
        else if (redirection && HttpHeaderValue(line, "Location:", value))
        {
            const QString target = QString::fromLocal8Bit(value.trimmed());
            // The 0 makes the address come from the new URL. A target without scheme and host,
            // such as "/file", is refused.
            if (!SetSourceUrl(target, 0))
                throw QStringLiteral("Failed to process HTTP redirection URL \"%1\"").arg(target);
            redirectionAccepted = true;
        }
    }

    if (redirectionAccepted)
    {
        // Counted before the comparison, so exactly MAX_REDIRECTIONS redirections are followed and
        // the next one throws.
        if (++redirectCount > MAX_REDIRECTIONS)
            throw QStringLiteral("Max. HTTP redirection count exceeded");
        socket->SafeDelete();
        // The old connection is marked already, so its reader takes the false below for no fault. A failed attempt
        // may have freed this client: nothing of it is touched after.
        if (TryToConnect(true, false))
            return false;
        throw QStringLiteral("Failed to connect to redirected URL");
    }
    if (data && rangeConfirmed)
    {
        SetDownloadState(DS_DOWNLOADING);
        return true;
    }
    // Reached by a data response without Content-Range and by a redirection without Location.
    throw noRange;
}
