#include "files/partfile/PartFileData.h"

#include "core/crypto/MD4.h"
#include "core/log/DebugTrace.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/DownloadPeer.h"
#include "files/known/KnownFile.h"
#include "platform/Clock.h"
#include "platform/Volume.h"
#include "core/settings/PreferenceStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

// How much of a part is read and hashed at a time when it is checked.
constexpr uint64_t PART_CHECK_PIECE = 1024 * 1024;

bool Verbose()
{
    return CLogService::Instance().Options().verbose;
}

} // namespace

CPartFileData::CPartFileData(IPartFileDataOwner& dataOwner, SDownloadState state)
    : owner(dataOwner), ranges(state.ranges), partHashesNeeded(state.partHashesNeeded),
      corruptedParts(state.corruptedParts), transferred(state.transferred), compressionGain(state.compressionGain),
      lostToCorruption(state.lostToCorruption), lastFlush(GetTickCount())
{
    writer.SetAllocationDone(
        [this](const std::optional<CFileException>& error)
        {
            if (error)
                HandleWriteException(*error);
        });
}

void CPartFileData::FlushBeforeClosing()
{
    // A running allocation would keep the buffer from being written; stopping it loses no data.
    writer.CancelAllocation();
    WriteBufferedData(true);
}

bool CPartFileData::OpenDataFile()
{
    return writer.IsOpen() || writer.Open(owner.GetDataFilePath());
}

uint32_t CPartFileData::StoreReceivedBlock(uint64_t bytesOnWire, const uint8_t* data, uint64_t start, uint64_t end,
                                           Requested_Block_Struct* block, const IDownloadPeer* sender)
{
    transferred += bytesOnWire;
    const uint64_t length = end - start + 1;
    if (bytesOnWire < length)
    {
        compressionGain += length - bytesOnWire;
        CPreferenceStore::AddSavedFromCompression(length - bytesOnWire);
    }

    // Made only for a line that is written: every received block passes here.
    const auto senderInfo = [sender] { return sender ? sender->DbgGetClientInfo() : QString(); };
    if (ranges.IsRangeComplete(start, end))
    {
        if (Verbose())
            WriteDebugLog("PrcBlkPkt: Already written block %s; File=%s; %s", FormatByteRangeDebug(start, end),
                          owner.GetFileName(), senderInfo());
        return 0;
    }
    const uint64_t startPart = start / ED2K_PART_SIZE;
    const uint64_t endPart = end / ED2K_PART_SIZE;
    // Data touching a verified part would overwrite good bytes.
    if (ranges.IsRangeComplete(ranges.PartStart(startPart), ranges.PartEnd(startPart)))
    {
        WriteDebugLogError("PrcBlkPkt: Received data touches already hashed chunk - ignored (start) %s; File=%s; %s",
                           FormatByteRangeDebug(start, end), owner.GetFileName(), senderInfo());
        return 0;
    }
    if (endPart != startPart && ranges.IsRangeComplete(ranges.PartStart(endPart), ranges.PartEnd(endPart)))
    {
        WriteDebugLogError("PrcBlkPkt: Received data touches already hashed chunk - ignored (end) %s; File=%s; %s",
                           FormatByteRangeDebug(start, end), owner.GetFileName(), senderInfo());
        return 0;
    }

    blackBox.RecordReceived(start, end, sender ? sender->GetConnectIP() : 0);

    ranges.InsertBufferedData(data, start, end, block ? block->end : end);
    ranges.FillGap(start, end);
    owner.OnProgressChanged();

    if (block && ranges.IsRequestedBlock(block))
        block->transferred += length;
    if (!ranges.HasGaps())
        WriteBufferedData(true);
    return static_cast<uint32_t>(length);
}

bool CPartFileData::IsFlushDue() const
{
    const uint32_t now = GetTickCount();
    const uint32_t since = now < lastFlush ? now : lastFlush;
    return ranges.GetBufferedBytes() > settings.fileBufferSize || now > since + settings.fileBufferTimeLimitMs;
}

void CPartFileData::WriteBufferedData(bool force, bool checkIncompleteCorrupted, bool noRecoveryRequest)
{
    lastFlush = GetTickCount();
    try
    {
        if (!ranges.BufferedData().empty())
        {
            if (!OpenDataFile())
                throw CFileException(CFileException::fileNotFound, errno, owner.GetDataFilePath());
            // A data file deleted or replaced under the download would take every byte written from now on with it,
            // and part.met would claim them.
            if (!writer.IsStillAtItsPath())
                throw CFileException(CFileException::fileNotFound, ENOENT, owner.GetDataFilePath());
        }
        const CPartFileWriter::SWriteOutcome outcome =
            writer.WriteBufferedData(ranges, force, settings, owner.GetTempFolder());
        if (outcome.result != CPartFileWriter::EWriteResult::Written)
            return;
        CheckTouchedParts(outcome.touchedParts, checkIncompleteCorrupted, noRecoveryRequest);
        owner.SavePartMet();
        if (!ranges.HasGaps())
            owner.OnNoGapLeft();
        if (outcome.diskChecked && (writer.IsSparse() || outcome.grew))
        {
            const bool needsSpace = writer.IsSparse() || writer.GetLength() < ranges.GetFileSize();
            if (needsSpace && GetFreeDiskSpace(owner.GetTempFolder()) < settings.minFreeDiskSpace)
                owner.OnWriteFailed(IPartFileDataOwner::EWriteFailure::OutOfSpace);
        }
    }
    catch (const CFileException& error)
    {
        HandleWriteException(error);
    }
    catch (const std::exception&)
    {
        SetWriteError();
    }
}

void CPartFileData::HandleWriteException(const CFileException& error)
{
    const bool diskFull = error.GetCause() == CFileException::diskFull;
    const QString name = owner.GetFileName();
    if (diskFull)
    {
        const QString text = FormatPrintf(LoadResourceString(169), name);
        WriteLogError(text);
        owner.OnImportantError(text);
        if (settings.checkDiskspace)
        {
            owner.OnWriteFailed(settings.minFreeDiskSpace > 0 ? IPartFileDataOwner::EWriteFailure::OutOfSpace
                                                              : IPartFileDataOwner::EWriteFailure::CheckAllDisks);
            return;
        }
        owner.OnWriteFailed(IPartFileDataOwner::EWriteFailure::DiskFullPaused);
        return;
    }
    WriteLogError(FormatPrintf(LoadResourceString(171), name, QString::fromUtf8(error.what())));
    owner.OnWriteFailed(IPartFileDataOwner::EWriteFailure::Error);
}

void CPartFileData::SetWriteError()
{
    WriteLogError(FormatPrintf(LoadResourceString(171), owner.GetFileName(), LoadResourceString(250)));
    owner.OnWriteFailed(IPartFileDataOwner::EWriteFailure::Error);
}

void CPartFileData::RemoveCorrupted(uint16_t part)
{
    corruptedParts.erase(std::remove(corruptedParts.begin(), corruptedParts.end(), part), corruptedParts.end());
}

uint64_t CPartFileData::PartLengthOnDisk(uint16_t part) const
{
    const uint64_t partStart = ranges.PartStart(part);
    const uint64_t length = writer.GetLength();
    return length <= partStart ? 0 : std::min(ED2K_PART_SIZE, length - partStart);
}

bool CPartFileData::HashSinglePart(uint16_t part)
{
    const uint64_t size = ranges.GetFileSize();
    const bool checkedByFileHash = ranges.GetPartCount() == 1 && size != ED2K_PART_SIZE;
    const std::vector<Hash16>& partHashes = owner.GetPartHashes();
    if (!checkedByFileHash && part >= partHashes.size())
    {
        WriteLogWarning(FormatPrintf(LoadResourceString(176), owner.GetFileName()));
        partHashesNeeded = true;
        return true;
    }
    if (!OpenDataFile())
        return false;
    // A piece at a time through one small buffer: each piece is still in the cache when it is hashed, and no
    // part-sized buffer is cleared and filled for every check.
    const uint64_t length = PartLengthOnDisk(part);
    const uint64_t partStart = ranges.PartStart(part);
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(std::min(length, PART_CHECK_PIECE)));
    CMD4 md4;
    for (uint64_t done = 0; done < length;)
    {
        const uint64_t piece = std::min(length - done, PART_CHECK_PIECE);
        writer.Read(partStart + done, buffer.get(), piece);
        md4.Add(buffer.get(), size_t(piece));
        done += piece;
    }
    md4.Finish();
    const Hash16& expected = checkedByFileHash ? owner.GetFileHash() : partHashes[part];
    return std::memcmp(md4.GetHash(), expected.data(), expected.size()) == 0;
}

void CPartFileData::CheckTouchedParts(const std::vector<bool>& touched, bool checkIncompleteCorrupted,
                                      bool noRecoveryRequest)
{
    for (size_t index = touched.size(); index-- > 0;)
    {
        if (!touched[index])
            continue;
        const auto part = static_cast<uint16_t>(index);
        const uint64_t partStart = ranges.PartStart(part);
        const uint64_t partEnd = ranges.PartEnd(part);
        const bool listed = std::find(corruptedParts.begin(), corruptedParts.end(), part) != corruptedParts.end();
        if (ranges.IsRangeComplete(partStart, partEnd))
        {
            if (!HashSinglePart(part))
            {
                WriteLogWarning(FormatPrintf(LoadResourceString(167), unsigned(part), owner.GetFileName()));
                ranges.AddGap(partStart, partEnd);
                owner.OnProgressChanged();
                if (!listed)
                    corruptedParts.push_back(part);
                // Counted before the recovery, which may give bytes back at once from data already in memory.
                lostToCorruption += partEnd - partStart + 1;
                CPreferenceStore::AddLostFromCorruption(partEnd - partStart + 1);
                if (!HasTrustedMasterHash())
                    JudgeSoleSender(part);
                if (!noRecoveryRequest)
                    RequestAICHRecovery(part);
                continue;
            }
            if (!partHashesNeeded && Verbose())
                WriteDebugLog("Finished part %u of \"%s\"", unsigned(part), owner.GetFileName());
            blackBox.MarkVerified(partStart, partEnd);
            RemoveCorrupted(part);
            owner.OnPartVerified(part);
            continue;
        }
        if (listed && (ich || checkIncompleteCorrupted) && HashSinglePart(part))
        {
            // The old bytes of the corrupt part and the new ones make a good part.
            ++partsSavedByICH;
            CPreferenceStore::AddPartsSavedByICH(1);
            const uint64_t saved = ranges.GetTotalGapSizeInPart(part);
            ranges.FillGap(partStart, partEnd);
            ranges.RemoveRequestedBlock(partStart, partEnd);
            owner.OnProgressChanged();
            blackBox.MarkVerified(partStart, partEnd);
            RemoveCorrupted(part);
            WriteLog(
                FormatPrintf(LoadResourceString(168), unsigned(part), owner.GetFileName(), FormatByteSize64(saved)));
            if (lostToCorruption >= saved)
                lostToCorruption -= saved;
            CPreferenceStore::ReduceLostFromCorruption(saved);
            owner.OnPartVerified(part);
        }
    }
}

bool CPartFileData::HasTrustedMasterHash() const
{
    return aichHashSet && aichHashSet->HasValidMasterHash() &&
           (aichHashSet->GetStatus() == AICHStatusTrusted || aichHashSet->GetStatus() == AICHStatusVerified);
}

void CPartFileData::JudgeSoleSender(uint16_t part)
{
    IDownloadPeerList* peers = owner.GetPeerList();
    const uint64_t partStart = ranges.PartStart(part);
    const uint64_t partEnd = ranges.PartEnd(part);
    if (!peers || blackBox.SoleSenderOf(part, partEnd - partStart + 1) == 0)
        return;
    blackBox.MarkPartCorrupted(partStart, partEnd);
    blackBox.JudgeSenders(part, *peers);
}

void CPartFileData::RequestAICHRecovery(uint16_t part)
{
    if (!HasTrustedMasterHash())
    {
        WriteDebugLog("Unable to request AICH Recoverydata because we have no trusted Masterhash");
        return;
    }
    const uint64_t size = ranges.GetFileSize();
    const uint64_t partStart = ranges.PartStart(part);
    if (size <= AICH_BLOCK_SIZE || ranges.PartEnd(part) - partStart + 1 <= AICH_BLOCK_SIZE)
        return;
    if (owner.IsRecoveryRequestPending(part))
    {
        WriteDebugLog("RequestAICHRecovery: Already a request for this part pending");
        return;
    }
    if (aichHashSet->IsPartDataAvailable(partStart))
    {
        WriteDebugLog("Found PartRecoveryData in memory");
        ProcessAICHRecoveryData(part);
        return;
    }

    const CAICHHash& master = aichHashSet->GetMasterHash();
    std::vector<IDownloadPeer*> candidates;
    bool anyHighID = false;
    for (IDownloadPeer* source : owner.GetSources())
    {
        if (source->IsSupportingAICH() && source->HasAICHMasterHash() && !source->IsAICHRequestPending() &&
            std::memcmp(source->GetAICHMasterHash(), master.GetRawHash(), CAICHHash::HASHSIZE) == 0)
        {
            candidates.push_back(source);
            anyHighID = anyHighID || !source->HasLowID();
        }
    }
    if (anyHighID)
        std::erase_if(candidates, [](const IDownloadPeer* source) { return source->HasLowID(); });
    if (candidates.empty())
    {
        WriteDebugLog("Unable to request AICH Recoverydata because found no client who supports it and has the same "
                      "hash as the trusted one");
        return;
    }
    const uint32_t draw = random ? random() : static_cast<uint32_t>(std::rand());
    IDownloadPeer* chosen = candidates[draw % candidates.size()];
    WriteDebugLog("Requesting AICH Hash (%s) from client %s", anyHighID ? "HighId" : "LowID",
                  chosen->DbgGetClientInfo());
    chosen->SendAICHRequest(part);
}

void CPartFileData::ProcessAICHRecoveryData(uint16_t part)
{
    if (part >= ranges.GetPartCount() || !aichHashSet)
        return;
    WriteBufferedData(true, true, true);
    if (!OpenDataFile())
        return;

    const uint64_t partStart = ranges.PartStart(part);
    uint64_t length = ED2K_PART_SIZE;
    if (partStart + ED2K_PART_SIZE > writer.GetLength())
        length = writer.GetLength() > partStart ? writer.GetLength() - partStart : 0;
    if (length == 0 || ranges.IsRangeComplete(partStart, partStart + length - 1, true))
    {
        WriteDebugLog("Processing AICH Recovery data: The part (%u) is already complete, canceling", unsigned(part));
        return;
    }
    const CAICHHashTree* verified = aichHashSet->GetHashTree().FindHash(partStart, length);
    if (!verified || !verified->HasValidHash())
    {
        WriteDebugLog("Processing AICH Recovery data: Unable to get verified hash from hashset (should never happen)");
        return;
    }
    CAICHHashTree onDisk(verified->GetDataSize(), verified->IsLeftBranch(), verified->GetBaseSize());
    std::vector<uint8_t> data(length);
    writer.Read(partStart, data.data(), length);
    CKnownFile::CreateHash(data.data(), length, nullptr, &onDisk);
    if (!onDisk.HasValidHash())
    {
        WriteDebugLog("Processing AICH Recovery data: Failed to retrieve AICH Hashset of corrupt part");
        return;
    }

    uint64_t recovered = 0;
    auto* verifiedTree = const_cast<CAICHHashTree*>(verified);
    for (uint64_t offset = 0; offset < length; offset += AICH_BLOCK_SIZE)
    {
        const uint64_t blockLength = std::min(AICH_BLOCK_SIZE, length - offset);
        const CAICHHashTree* good = verifiedTree->FindHash(offset, blockLength);
        const CAICHHashTree* mine = onDisk.FindHash(offset, blockLength);
        if (!good || !mine || !good->HasValidHash() || !mine->HasValidHash())
            continue;
        const uint64_t blockStart = partStart + offset;
        const uint64_t blockEnd = blockStart + blockLength - 1;
        if (good->GetHash() == mine->GetHash())
        {
            ranges.FillGap(blockStart, blockEnd);
            ranges.RemoveRequestedBlock(blockStart, blockEnd);
            recovered += blockLength;
            blackBox.MarkVerified(blockStart, blockEnd);
        }
        else
            blackBox.MarkCorrupted(blockStart, blockEnd);
    }
    owner.OnProgressChanged();
    if (IDownloadPeerList* peers = owner.GetPeerList())
        blackBox.JudgeSenders(part, *peers);
    if (lostToCorruption >= recovered)
        lostToCorruption -= recovered;
    CPreferenceStore::ReduceLostFromCorruption(recovered);

    if (ranges.IsRangeComplete(partStart, partStart + length - 1, true))
    {
        if (!HashSinglePart(part))
        {
            WriteDebugLog("Processing AICH Recovery data: The part (%u) got completed while recovering - but MD4 says "
                          "it corrupt! Setting hashset to error state, deleting part",
                          unsigned(part));
            aichHashSet->SetStatus(AICHStatusError);
            ranges.AddGap(partStart, partStart + length - 1);
            owner.OnProgressChanged();
            return;
        }
        WriteDebugLog("Processing AICH Recovery data: The part (%u) got completed while recovering and MD4 agrees",
                      unsigned(part));
        RemoveCorrupted(part);
        owner.OnPartVerified(part);
        if (!ranges.HasGaps())
            owner.OnNoGapLeft();
    }
    owner.SavePartMet();
    WriteLog(FormatPrintf(LoadResourceString(1348), FormatByteSize64(recovered), FormatByteSize64(length),
                          unsigned(part), owner.GetFileName()));
}
