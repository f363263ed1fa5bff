#include "peers/client/UpDownClient.h"

#include "core/settings/PreferenceStore.h"
#include "files/partfile/PartFile.h"
#include "peers/credits/ClientCredits.h"
#include "platform/Clock.h"

#include <algorithm>

bool CUpDownClient::HandleDownloadBody(const uint8_t* data, uint32_t size)
{
    ProcessHttpDataBlock(data, size);
    return true;
}

void CUpDownClient::ProcessHttpDataBlock(const uint8_t* data, uint32_t size)
{
    if (!reqFile)
        throw QStringLiteral("Failed to process HTTP data block - No 'reqfile' attached");
    const PartFileStatus status = reqFile->GetStatus();
    if (reqFile->IsStopped() || (status != StatusReady && status != StatusEmpty))
        throw QStringLiteral("Failed to process HTTP data block - File not ready for receiving data");
    if (dataPosition == UINT64_MAX)
        throw QStringLiteral("Failed to process HTTP data block - Unexpected file data");
    const uint64_t start = dataPosition;
    const uint64_t end = dataPosition + size - 1;
    dataPosition += size;
    if (downloadState != DS_DOWNLOADING && downloadState != DS_NONEEDEDPARTS)
        throw QStringLiteral("Failed to process HTTP data block - Invalid download state");
    lastBlockReceived = GetTickCount();
    if (size == 0 || end < start)
        throw QStringLiteral("Failed to process HTTP data block - Invalid block start/end offsets");

    CPreferenceStore::AddSessionTransferData(size, 0, clientSoft, clientSoft == SO_URL ? -2 : -1, false, false);
    bytesSinceRate += size;
    if (credits)
        credits->AddDownloaded(connectIP, size);

    // A read may end inside a block or run on into the next one: each piece goes to the block that holds it. Data
    // outside what we handed out never reaches the file.
    uint64_t pieceStart = start;
    while (pieceStart <= end)
    {
        const auto pending = std::find_if(pendingBlocks.begin(), pendingBlocks.end(),
                                          [pieceStart](const std::unique_ptr<Pending_Block_Struct>& item) {
                                              return item->block->start <= pieceStart && pieceStart <= item->block->end;
                                          });
        if (pending == pendingBlocks.end())
            break;
        Requested_Block_Struct& block = *(*pending)->block;
        const uint64_t pieceEnd = std::min(end, block.end);
        const auto pieceSize = uint32_t(pieceEnd - pieceStart + 1);
        lastBlockOffset = pieceStart;
        const uint32_t written =
            reqFile->StoreReceivedBlock(pieceSize, data + (pieceStart - start), pieceStart, pieceEnd, &block, this);
        // Nothing is taken of a piece the download has already, such as one of a part saved by a re-check or by its
        // hash tree while the range was on its way: the stream goes on through it and its block ends as usual.
        if (written > 0)
        {
            transferredDown += pieceSize;
            sessionPayloadDown += written;
            transferredInSession = true;
        }
        if (pieceEnd >= block.end)
        {
            reqFile->GetRanges().RemoveRequestedBlock(block.start, block.end);
            pendingBlocks.erase(pending);
        }
        if (pieceEnd == end)
            break;
        pieceStart = pieceEnd + 1;
    }
    // A body longer than asked is a server that does not keep to the range: the rest of it would be read as the
    // next answer.
    if (end > rangeEnd)
        throw QStringLiteral("Failed to process HTTP data block - Unexpected file data");
    if (pendingBlocks.empty())
    {
        dataPosition = UINT64_MAX;
        SendHttpBlockRequests();
    }
}
