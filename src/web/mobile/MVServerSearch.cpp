/*
 * Runs the phone's server search, adds a chosen result to the downloads and fetches a preview
 * picture. Search and preview are answered later: the request stores its socket in waitingSocket
 * and starts the command timer, and SearchFinished or PreviewFinished sends the answer when the
 * result comes or the time runs out. Whichever comes first clears pendingCommand, so the other
 * does nothing. The results sent stay in searchResults, where a download request finds them by
 * index until the next search.
 */
#include "web/mobile/MVServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/stats/Statistics.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "servers/catalog/Server.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchPacket.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"
#include "web/mobile/MVData.h"
#include "web/mobile/MVPacket.h"
#include "web/mobile/MVSocket.h"

#include <QBuffer>

#include <algorithm>

namespace
{

constexpr uint8_t SEARCH_FOUND = 1;
constexpr uint8_t SEARCH_NOT_CONNECTED = 2;
constexpr uint8_t SEARCH_TIMED_OUT = 3;
constexpr uint8_t SEARCH_NOTHING_FOUND = 4;

constexpr uint8_t PREVIEW_DOWNLOAD_LIST = 1;
constexpr uint8_t PREVIEW_FINISHED_LIST = 2;
// The phone picks the position in steps: step 0 is 50 seconds, step 3 is 200.
constexpr double PREVIEW_STEP_SECONDS = 50.0;

// The file type a search asks for, by the phone's number.
QByteArray SearchFileType(uint8_t type)
{
    switch (type)
    {
    case 1:
        return "Arc";
    case 2:
        return "Audio";
    case 3:
        return "Iso";
    case 4:
        return "Pro";
    case 5:
        return "Video";
    case 6:
        return "OvrixCollection";
    default:
        return {};
    }
}
} // namespace

void CMVServer::ProcessSearchRequest(CMVSocket& socket, CMVData& data)
{
    // Dropped before anything can fail, so that a later download request cannot pick a result of
    // the previous search by its index.
    searchResults.clear();
    SearchParameters record;
    record.expression = data.ReadString();
    record.fileType = SearchFileType(data.ReadByte());
    record.searchType = SearchTypeEd2kServer;

    CServerConnect* connection = theApp.serverconnect.get();
    if (!connection || !connection->IsConnected() || !theApp.searchlist)
    {
        CMVPacket answer(MVOP_SEARCH_ANSWER);
        answer.WriteUInt8(SEARCH_NOT_CONNECTED);
        socket.SendPacket(answer);
        return;
    }
    const CServer* server = connection->GetCurrentServer();
    // Passed on to the packet builder: true only when the current server announces support for
    // large files.
    const bool allow64 = server && (server->GetTCPFlags() & SRV_TCPFLG_LARGEFILES) != 0;
    CSafeMemFile body(100);
    bool has64 = false;
    // No header lines have gone out yet, so this error can still be sent as a complete answer.
    if (!BuildSearchPacket(record, body, allow64, &has64, nullptr) || body.GetLength() == 0)
        return SendError(socket, MVOP_BAD_REQUEST);

    // Set before anything is sent on this socket: should sending the first lines fail and close
    // it, ForgetSocket clears the pointer again and SearchFinished has nobody to answer.
    waitingSocket = &socket;
    StartCommandTimer(CommandSearchAnswer, ANSWER_TIMEOUT_MS);
    // Servers no longer send the old program type, so it filters nothing.
    theApp.searchlist->NewSearch(nullptr, record.fileType == "Pro" ? QByteArray() : record.fileType, MOBILE_SEARCH_ID,
                                 record.searchType, record.expression, true);
    std::unique_ptr<Packet> packet = Packet::PacketFromMemFile(body, PROT_EDONKEY, OP_SEARCHREQUEST);
    theStats.AddUpOverheadServer(packet->GetSize());
    connection->SendPacket(packet.get(), false);
    // The answer's length is known only once the server answered: the first lines go now.
    socket.SendHeaderLines("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Type: " + GetContentType() + "\r\n");
}

void CMVServer::SearchFinished(bool timedOut)
{
    // The server's answer and the timer both lead here. The second to arrive finds the command
    // cleared and returns, so the phone gets one answer.
    if (pendingCommand != CommandSearchAnswer)
        return;
    KillCommandTimer();
    pendingCommand = CommandNone;
    // The phone has gone. The timer is already cleared, so a new request can start.
    if (!waitingSocket)
        return;
    CMVPacket answer(MVOP_SEARCH_ANSWER);
    // ProcessSearchRequest has sent the status line and content type; a second set would end up in
    // the middle of the header.
    answer.headerSent = true;
    const uint32_t found = !timedOut && theApp.searchlist ? theApp.searchlist->GetFoundFileCount(MOBILE_SEARCH_ID) : 0;
    if (timedOut)
        answer.WriteUInt8(SEARCH_TIMED_OUT);
    else if (found == 0)
        answer.WriteUInt8(SEARCH_NOTHING_FOUND);
    else
    {
        // The results with most sources, most first; the rest of the search is dropped.
        const uint32_t wanted = std::min<uint32_t>(found, MAX_SEARCH_RESULTS);
        // The list was emptied when the search began, so it fills from zero: 50 files found give
        // 20 entries, 7 found give 7. It can end up shorter when no further result is handed over.
        while (searchResults.size() < wanted)
        {
            std::unique_ptr<CSearchFile> best = theApp.searchlist->DetachBestResult();
            if (!best)
                break;
            searchResults.push_back(std::move(best));
        }
        // Comes after the loop, because the results to keep must have been detached by then.
        theApp.searchlist->RemoveResults(MOBILE_SEARCH_ID);
        answer.WriteUInt8(SEARCH_FOUND);
        answer.WriteUInt8(uint8_t(searchResults.size()));
        for (const std::unique_ptr<CSearchFile>& result : searchResults)
        {
            answer.WriteString(result->GetFileName());
            answer.WriteUInt16(uint16_t(std::min<uint32_t>(result->GetSourceCount(), 0xFFFF)));
            answer.WriteUInt64(result->GetFileSize());
        }
    }
    CMVSocket* socket = waitingSocket;
    // Cleared before sending, so that nothing can answer this request again.
    waitingSocket = nullptr;
    socket->SendPacket(answer);
}

void CMVServer::ProcessSearchDownloadRequest(CMVSocket& socket, CMVData& data)
{
    const uint8_t index = data.ReadByte();
    if (index >= searchResults.size() || !theApp.downloadqueue)
        return SendError(socket, MVOP_BAD_REQUEST);
    const CSearchFile& result = *searchResults[index];
    theApp.downloadqueue->AddFromSearchResult(result, 2, 0);
    CMVPacket answer(MVOP_SEARCH_DOWNLOAD_ANSWER);
    // The queue is asked after the attempt instead of trusting it: 1 means the file is there now,
    // also when it was there before.
    answer.WriteUInt8(theApp.downloadqueue->FindFileByHash(result.GetFileHash().data()) ? 1 : 0);
    socket.SendPacket(answer);
}

void CMVServer::ProcessPreviewRequest(CMVSocket& socket, CMVData& data)
{
    const uint8_t list = data.ReadByte();
    const uint8_t index = data.ReadByte();
    const uint16_t maxWidth = data.ReadUInt16();
    const uint8_t step = data.ReadByte();
    CKnownFile* file = nullptr;
    // The index counts in the list the phone saw last. For finished files the known files are
    // asked again, as the entry may have gone since that list was sent.
    if (list == PREVIEW_DOWNLOAD_LIST)
        file = GetShownDownload(index);
    else if (list == PREVIEW_FINISHED_LIST && index < finishedFiles.size() && theApp.knownfiles &&
             theApp.knownfiles->ContainsFile(finishedFiles[index]))
        file = const_cast<CKnownFile*>(finishedFiles[index]);
    // A running timer means that a search, another preview or the closing of the program is
    // pending. A preview is refused then, because it would take over that command's timer.
    if (!file || commandDue != 0)
        return SendError(socket, MVOP_BAD_REQUEST);

    // PreviewFinished acts only with the command and the socket in place, so both are set before
    // the grab starts. A grab that cannot start is then answered at once instead of after 20
    // seconds.
    StartCommandTimer(CommandPreviewAnswer, ANSWER_TIMEOUT_MS);
    waitingSocket = &socket;
    // No requesting peer: the frames come back to this server.
    if (!file->StartFrameGrab(1, (step + 1) * PREVIEW_STEP_SECONDS, true,
                              std::min<uint16_t>(maxWidth, MAX_PREVIEW_WIDTH), nullptr))
        PreviewFinished({});
}

void CMVServer::PreviewFinished(const std::vector<QImage>& images)
{
    if (pendingCommand != CommandPreviewAnswer)
        return;
    KillCommandTimer();
    pendingCommand = CommandNone;
    if (!waitingSocket)
        return;
    CMVSocket* socket = waitingSocket;
    waitingSocket = nullptr;
    CMVPacket answer(MVOP_PREVIEW_ANSWER);
    QByteArray png;
    // One picture is sent, the first. No pictures, a null one and a failed conversion all leave
    // png empty and share the answer below.
    if (!images.empty() && !images.front().isNull())
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!images.front().save(&buffer, "PNG"))
            png.clear();
    }
    // A picture that cannot be had is told as none, so that the phone does not wait for ever.
    if (png.isEmpty())
        answer.WriteUInt8(0);
    else
    {
        answer.WriteUInt8(1);
        answer.WriteUInt32(uint32_t(png.size()));
        answer.WriteBytes(png);
    }
    socket->SendPacket(answer);
}
