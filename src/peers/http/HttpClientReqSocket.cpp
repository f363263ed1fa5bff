/*
 * Runs HTTP over a peer socket. RawBytesReceived passes each chunk to ProcessRawData, which
 * gathers header lines until the blank one, lets the virtual handlers judge the response or
 * request, and then forwards body bytes as they come. Errors travel as exceptions or a false
 * result back to RawBytesReceived, which turns them into one OnHttpFault call. On the way out,
 * only raw packets pass.
 */
#include "peers/http/HttpClientReqSocket.h"

#include "core/io/FileException.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "peers/client/UpDownClient.h"

#include <new>

CHttpClientReqSocket::CHttpClientReqSocket(CListenSocket& owner) : CClientReqSocket(owner)
{
    // HTTP goes out plain, whatever the peer connections use.
    SetObfuscation(false, nullptr, false);
}

// The three belong together: a leftover partial line would be glued to the next header, and an old
// byte count would use up its limit.
void CHttpClientReqSocket::ClearHttpHeaders()
{
    currentHeaderLine.clear();
    headerLines.clear();
    headerBytes = 0;
}

namespace
{
bool IsRaw(const Packet& packet)
{
    return packet.GetProtocol() == 0 && packet.GetOpcode() == 0;
}
} // namespace

void CHttpClientReqSocket::SendPacket(Packet* packet, bool deleteAfter, bool isControl, uint32_t payloadSize,
                                      bool sendNow)
{
    // Other packets are dropped silently. They are freed only with deleteAfter; otherwise the
    // caller still owns them.
    if (IsRaw(*packet))
    {
        CClientReqSocket::SendPacket(packet, deleteAfter, isControl, payloadSize, sendNow);
        return;
    }
    if (deleteAfter)
        delete packet;
}

void CHttpClientReqSocket::SendFileData(std::vector<SFileDataPacket> packets)
{
    std::erase_if(packets, [](const SFileDataPacket& entry) { return !IsRaw(*entry.packet); });
    if (!packets.empty())
        CClientReqSocket::SendFileData(std::move(packets));
}

void CHttpClientReqSocket::OnConnect(int error)
{
    CClientReqSocket::OnConnect(error);
    if (CUpDownClient* linked = LinkedClient())
        linked->OnSocketConnected(error);
}

// Returns the offset of the first body byte, or -1 while the blank line is still to come. An
// unfinished line is kept in currentHeaderLine between calls. For "HTTP/1.1 200 OK", CR LF, CR LF,
// "abc" the first line feed has index 16, 15 characters are stored, and the result is 19.
int64_t CHttpClientReqSocket::CollectHeaderLines(const uint8_t* data, uint32_t size)
{
    uint32_t position = 0;
    while (position < size)
    {
        const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(data + position, '\n', size - position));
        if (!lineFeed)
        {
            currentHeaderLine.append(reinterpret_cast<const char*>(data + position), qsizetype(size - position));
            // Limits a line still waiting for its end; completed lines are limited by their total
            // below.
            if (currentHeaderLine.size() > MAX_PARTIAL_LINE)
                throw QStringLiteral("Received HTTP header line exceeds limit");
            return -1;
        }
        const auto index = uint32_t(lineFeed - (data + position));
        // Lines end in CR LF: the byte before the LF is the CR, also when the two came in different reads.
        if (index > 0)
            currentHeaderLine.append(reinterpret_cast<const char*>(data + position), qsizetype(index - 1));
        else if (currentHeaderLine.endsWith('\r'))
            currentHeaderLine.chop(1);
        position += index + 1;
        if (currentHeaderLine.isEmpty())
            return position;
        headerLines.append(currentHeaderLine);
        headerBytes += int32_t(currentHeaderLine.size());
        currentHeaderLine.clear();
        if (headerBytes > MAX_HEADER_BYTES)
            throw QStringLiteral("Received HTTP headers exceed limit");
    }
    return -1;
}

bool CHttpClientReqSocket::ProcessRawData(const uint8_t* data, uint32_t size)
{
    switch (httpState)
    {
    case HttpAwaitingResponse:
    {
        const int64_t bodyStart = CollectHeaderLines(data, size);
        if (bodyStart < 0)
            return true;
        // Two bytes for the blank line, then two for each line's CR LF, which the stored lines
        // lack: one line of 15 characters gives 2 + 15 + 2 = 19.
        uint32_t overhead = 2;
        for (const QByteArray& line : headerLines)
            overhead += uint32_t(line.size()) + 2;
        theStats.AddDownOverheadFileRequest(overhead);
        const int64_t remaining = int64_t(size) - bodyStart;
        if (remaining < 0)
            throw QStringLiteral("Internal HTTP header/body parsing error");
        const QByteArray& first = headerLines.isEmpty() ? QByteArray() : headerLines.first();
        if (first.size() >= 4 && first.startsWith("HTTP"))
        {
            if (!ProcessHttpResponse())
                return false;
            // Switched only after the handler accepted the headers, and before the rest of this
            // chunk is delivered as body. The body handler's result is not used, so it reports
            // faults by throwing.
            httpState = HttpReceivingBody;
            if (remaining > 0)
                ProcessHttpResponseBody(data + bodyStart, uint32_t(remaining));
            return true;
        }
        // A request must end with its headers: bytes after the blank line make the result false,
        // although the handler has already run.
        if (first.size() >= 3 && first.startsWith("GET"))
            return ProcessHttpRequest() && remaining == 0;
        throw QStringLiteral("Invalid HTTP header received");
    }
    case HttpReceivingBody:
        ProcessHttpResponseBody(data, size);
        return true;
    case HttpNone:
    default:
        theStats.AddDownOverheadFileRequest(size);
        throw QStringLiteral("Invalid HTTP socket state");
    }
}

void CHttpClientReqSocket::RawBytesReceived(const uint8_t* data, uint32_t size)
{
    QString error;
    bool done = false;
    try
    {
        done = ProcessRawData(data, size);
    }
    catch (const std::bad_alloc&)
    {
        error = QStringLiteral("Error: HTTP socket: Memory exception; %1").arg(DbgGetClientInfo());
    }
    catch (const CFileException& exception)
    {
        error = QStringLiteral("Error: HTTP socket: File exception - %1")
                    .arg(QString::fromLocal8Bit(exception.what()).left(512));
    }
    catch (const QString& text)
    {
        error = QStringLiteral("Error: HTTP socket: %1; %2").arg(text, DbgGetClientInfo());
    }
    if (!error.isEmpty() && thePrefs.GetBool(EPref::Verbose))
        WriteDebugLog("%s", error);
    // True without an error also covers headers that are still incomplete. False without an error
    // text goes on as a fault with a general message.
    if (done && error.isEmpty())
        return;
    // A handler that replaced the connection (a redirection) has marked it already: that is no fault.
    if (IsMarkedForDeletion())
        return;
    if (thePrefs.GetBool(EPref::Verbose))
        for (const QByteArray& line : headerLines)
            WriteDebugLog("<%s", QString::fromLatin1(line));
    OnHttpFault(error.isEmpty() ? QStringLiteral("Error: HTTP socket") : error);
}

void CHttpClientReqSocket::OnHttpFault(const QString& error)
{
    // The client is put into its error state before the connection is closed; without a client
    // only the disconnect remains.
    if (CUpDownClient* linked = LinkedClient())
        linked->SetDownloadState(DS_ERROR, QStringLiteral("Unspecified"));
    Disconnect(error);
}
