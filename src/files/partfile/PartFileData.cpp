/*
 * Takes received blocks into a memory buffer, writes them to the data file in batches and checks
 * each finished part against its hash. StoreReceivedBlock closes the gap at once, so a range can
 * count as complete while its bytes are still only in memory. WriteBufferedData turns the buffer
 * into a batch, run by the disk worker or, when forced, on the calling thread, and ApplyBatch
 * takes the result back. A part that fails its hash becomes a gap again, and AICH recovery then
 * tries to win back its good blocks. Write failures reach the owner through OnWriteFailed, which
 * is told what kind of failure it was.
 */
#include "files/partfile/PartFileData.h"

#include "core/crypto/MD4.h"
#include "core/log/DebugTrace.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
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

CPartFileData::CPartFileData(IPartFileDataOwner& dataOwner, SDownloadState state)
    : owner(dataOwner), ranges(state.ranges), partHashesNeeded(state.partHashesNeeded),
      corruptedParts(state.corruptedParts), transferred(state.transferred), compressionGain(state.compressionGain),
      lostToCorruption(state.lostToCorruption), lastFlush(GetTickCount())
{
    // A failed allocation is handled like a failed write. The callback captures this object, so
    // the object must stay in place while the writer can still call it.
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
    // Forced, so a batch on the worker is finished first and the rest is written on this thread
    // instead of being handed over.
    WriteBufferedData(true);
}

bool CPartFileData::OpenDataFile()
{
    return writer.IsOpen() || writer.Open(owner.GetDataFilePath());
}

// Both start and end are inclusive. Returns the number of bytes accepted, or 0 when the data was
// dropped; dropped data still counts in transferred and in the compression figures.
uint32_t CPartFileData::StoreReceivedBlock(uint64_t bytesOnWire, const uint8_t* data, uint64_t start, uint64_t end,
                                           Requested_Block_Struct* block, const IDownloadPeer* sender)
{
    transferred += bytesOnWire;
    const uint64_t length = end - start + 1;
    // Fewer bytes on the wire than in the range means the block came compressed: 4000 bytes that
    // unpack to the range 0 to 10239 give a length of 10240 and a gain of 6240.
    if (bytesOnWire < length)
    {
        compressionGain += length - bytesOnWire;
        CPreferenceStore::AddSavedFromCompression(length - bytesOnWire);
    }

    // Made only for a line that is written: every received block passes here.
    const auto senderInfo = [sender] { return sender ? sender->DbgGetClientInfo() : QString(); };
    if (ranges.IsRangeComplete(start, end))
    {
        if (CPreferenceStore::GetVerbose())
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
    // Needed only for a block that crosses a part boundary, where the second part may be complete
    // although the first is not.
    if (endPart != startPart && ranges.IsRangeComplete(ranges.PartStart(endPart), ranges.PartEnd(endPart)))
    {
        WriteDebugLogError("PrcBlkPkt: Received data touches already hashed chunk - ignored (end) %s; File=%s; %s",
                           FormatByteRangeDebug(start, end), owner.GetFileName(), senderInfo());
        return 0;
    }

    // Remembers which address sent which bytes, so that a part found corrupt later can be traced
    // to its senders. Data without a sender is recorded under address 0.
    blackBox.RecordReceived(start, end, sender ? sender->GetConnectIP() : 0);

    ranges.InsertBufferedData(data, start, end, block ? block->end : end);
    // From here on the range counts as present although it is not on disk yet. Code that needs the
    // bytes in the file must also look at the buffered data or force a write.
    ranges.FillGap(start, end);
    owner.OnProgressChanged();

    // The block is credited only while it is still listed as requested.
    if (block && ranges.IsRequestedBlock(block))
        block->transferred += length;
    // The last gap is closed, so the rest is written at once instead of waiting for the next due
    // flush; ApplyBatch can then report that no gap is left.
    if (!ranges.HasGaps())
        WriteBufferedData(true);
    else if (ranges.GetBufferedBytes() > settings.maxBufferedBytes)
    {
        // Holds the buffer to its limit. Waiting for the batch under way lets ApplyBatch release
        // what it wrote; only if that is not enough is the owner told that another batch can go.
        diskWork.Finish();
        if (ranges.GetBufferedBytes() > settings.maxBufferedBytes)
            owner.OnReadyForNextBatch();
    }
    return static_cast<uint32_t>(length);
}

// Either too many buffered bytes or too much time makes a flush due. With a time limit of 60000 ms
// and a last flush at tick 100000, the time alone makes it due from tick 160001.
bool CPartFileData::IsFlushDue() const
{
    const uint32_t now = GetTickCount();
    const uint32_t since = now < lastFlush ? now : lastFlush;
    return ranges.GetBufferedBytes() > settings.fileBufferSize || now > since + settings.fileBufferTimeLimitMs;
}

// Turns exceptions from the work into a reported write failure, so they do not reach the caller.
// The file exception has its own handler because only it can tell a full disk from other errors.
template <typename Work> void CPartFileData::Guarded(const Work& work)
{
    try
    {
        work();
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

// A forced call waits for the worker and then writes on the calling thread, so the result has been
// applied when it returns. An unforced call only starts a batch, and does nothing while one is
// under way. The other two flags travel with the batch to the checks that follow the write.
void CPartFileData::WriteBufferedData(bool force, bool checkIncompleteCorrupted, bool noRecoveryRequest)
{
    if (force)
        diskWork.Finish();
    else if (diskWork.IsBusy())
        return; // the next tick looks again, with the flush still due
    lastFlush = GetTickCount();
    Guarded(
        [&]
        {
            // With nothing buffered the file is neither opened nor checked at its path.
            if (!ranges.BufferedData().empty())
            {
                if (!OpenDataFile())
                    throw CFileException(CFileException::fileNotFound, errno, owner.GetDataFilePath());
                // A data file deleted or replaced under the download would take every byte written from now on
                // with it, and part.met would claim them.
                if (!writer.IsStillAtItsPath())
                    throw CFileException(CFileException::fileNotFound, ENOENT, owner.GetDataFilePath());
            }
            const CPartFileWriter::SWriteOutcome outcome =
                writer.PrepareWrite(ranges, force, settings, owner.GetTempFolder());
            // When the writer is not ready, the data stays buffered for a later call.
            if (outcome.result != CPartFileWriter::EWriteResult::Ready)
                return;
            SFlush flush{outcome.grew, outcome.diskChecked, checkIncompleteCorrupted, noRecoveryRequest, {}};
            SDiskBatch batch = TakeBatch(flush);
            if (force)
            {
                ApplyBatch(flush, SDiskBatchResult::Run(writer, batch));
                return;
            }
            // The disk is kept busy while data comes faster than a tick's flush would take it.
            diskWork.Start(writer, std::move(batch),
                           [this, flush](const SDiskBatchResult& result, bool waitedFor)
                           {
                               ApplyBatch(flush, result);
                               // The owner is asked for the next batch only when nobody waited for
                               // this one. A caller that waited goes on with its own work, such as
                               // a forced write, and must not find a new batch started in between.
                               if (!waitedFor)
                                   owner.OnReadyForNextBatch();
                           });
        });
}

void CPartFileData::DiscardBufferedData()
{
    // The batch goes first, because its pieces point into the buffered data that the next line
    // clears.
    diskWork.Discard();
    ranges.ClearBufferedData();
}

bool CPartFileData::IsListedCorrupted(uint16_t part) const
{
    return std::find(corruptedParts.begin(), corruptedParts.end(), part) != corruptedParts.end();
}

// The pieces hold pointers into the buffered items, not copies, so those items must stay unchanged
// until ApplyBatch releases them.
SDiskBatch CPartFileData::TakeBatch(SFlush& flush)
{
    SDiskBatch batch;
    batch.fileSize = ranges.GetFileSize();
    batch.commitToDisk = settings.commitToDisk;
    std::vector<bool>& touched = flush.touchedParts;
    touched.assign(ranges.GetPartCount(), false);
    ranges.MarkBufferedDataInFlight();
    for (const PartFileBufferedData& item : ranges.BufferedData())
    {
        // An item that crosses a boundary marks both parts. With parts of 9,728,000 bytes, an item
        // from 9,727,000 to 9,729,000 is one piece of 2001 bytes and touches parts 0 and 1.
        batch.pieces.push_back({item.start, item.data.data(), item.end - item.start + 1});
        for (uint64_t part = item.start / ED2K_PART_SIZE; part <= item.end / ED2K_PART_SIZE && part < touched.size();
             ++part)
            touched[part] = true;
    }
    // The parts the checks after the write will hash, as they are now; no data can join a complete part meanwhile.
    for (size_t index = touched.size(); index-- > 0;)
    {
        const auto part = static_cast<uint16_t>(index);
        // Two kinds of touched part are worth hashing: a complete one, and an incomplete one
        // listed as corrupted, whose old bytes may already be good together with the new ones.
        if (!touched[index] || !(ranges.IsRangeComplete(ranges.PartStart(part), ranges.PartEnd(part)) ||
                                 (IsListedCorrupted(part) && (ich || flush.checkIncompleteCorrupted))))
            continue;
        // Without a known hash no check is queued. CheckTouchedParts then finds no verdict and
        // turns to HashSinglePart, which records that the part hashes are needed.
        if (const std::optional<Hash16> expected = ExpectedHash(part))
            batch.checks.push_back({part, ranges.PartStart(part), *expected});
    }
    return batch;
}

void CPartFileData::ApplyBatch(const SFlush& flush, const SDiskBatchResult& result)
{
    // Done before the errors are looked at: pieces written ahead of a failure leave the buffer,
    // and the others remain for another try.
    ranges.ReleaseWrittenBufferedData(result.piecesWritten);
    if (result.fileError)
    {
        HandleWriteException(*result.fileError);
        return;
    }
    if (result.otherError)
    {
        SetWriteError();
        return;
    }
    Guarded(
        [&]
        {
            // The checks come before the save, so that part.met records the gaps and corrupted
            // parts they leave behind.
            CheckTouchedParts(flush, result);
            owner.SavePartMet();
            // Data received while the batch was on its way is still buffered: the completion waits for it.
            if (!ranges.HasGaps() && ranges.BufferedData().empty())
                owner.OnNoGapLeft();
            if (flush.diskChecked && (writer.IsSparse() || flush.grew))
            {
                // A sparse file, or one shorter than the download, still takes disk space as it
                // fills. A file that is neither already has its full size, so low free space does
                // not hold it up.
                const bool needsSpace = writer.IsSparse() || writer.GetLength() < ranges.GetFileSize();
                if (needsSpace && GetFreeDiskSpace(owner.GetTempFolder()) < settings.minFreeDiskSpace)
                    owner.OnWriteFailed(IPartFileDataOwner::EWriteFailure::OutOfSpace);
            }
        });
}

// Sorts failures for the owner. A full disk with space checks on gives OutOfSpace when a minimum
// of free space is set and CheckAllDisks when it is 0; with checks off it gives DiskFullPaused.
// Anything else is an Error.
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

// Used for failures that carry no file error, so the log line gets a general text in place of a
// cause.
void CPartFileData::SetWriteError()
{
    WriteLogError(FormatPrintf(LoadResourceString(171), owner.GetFileName(), LoadResourceString(250)));
    owner.OnWriteFailed(IPartFileDataOwner::EWriteFailure::Error);
}

void CPartFileData::RemoveCorrupted(uint16_t part)
{
    // Does nothing for a part that is not listed, so callers need not ask first.
    corruptedParts.erase(std::remove(corruptedParts.begin(), corruptedParts.end(), part), corruptedParts.end());
}

std::optional<CPartFileData::Hash16> CPartFileData::ExpectedHash(uint16_t part) const
{
    // In eD2k, the hash of a file smaller than one part is the hash of that part. A file of
    // exactly 9,728,000 bytes is different: its file hash is built from a list of hashes, so the
    // part's own hash must come from that list.
    if (ranges.GetPartCount() == 1 && ranges.GetFileSize() != ED2K_PART_SIZE)
        return owner.GetFileHash();
    const std::vector<Hash16>& partHashes = owner.GetPartHashes();
    if (part >= partHashes.size())
        return std::nullopt;
    return partHashes[part];
}

// A part whose hash is not known cannot be judged. It is let through as good, and partHashesNeeded
// records that the hashes are missing. A data file that cannot be opened counts as a mismatch.
bool CPartFileData::HashSinglePart(uint16_t part)
{
    const std::optional<Hash16> expected = ExpectedHash(part);
    if (!expected)
    {
        WriteLogWarning(FormatPrintf(LoadResourceString(176), owner.GetFileName()));
        partHashesNeeded = true;
        return true;
    }
    if (!OpenDataFile())
        return false;
    return writer.PartHashEquals(ranges.PartStart(part), ranges.GetFileSize(), *expected);
}

// Judges the parts touched by the batch, each in one of three ways: a complete part that fails
// becomes a gap, a complete part that passes is verified, and an incomplete part listed as
// corrupted is tried with its old bytes.
void CPartFileData::CheckTouchedParts(const SFlush& flush, const SDiskBatchResult& checked)
{
    // The disk worker hashed what the batch completed; a part it did not hash is hashed here.
    const auto partIsGood = [&](uint16_t part)
    {
        const std::optional<bool> verdict = checked.VerdictOf(part);
        return verdict ? *verdict : HashSinglePart(part);
    };
    const std::vector<bool>& touched = flush.touchedParts;
    for (size_t index = touched.size(); index-- > 0;)
    {
        const auto part = static_cast<uint16_t>(index);
        const uint64_t partStart = ranges.PartStart(part);
        const uint64_t partEnd = ranges.PartEnd(part);
        // Data of the part received while the batch was on its way is not on disk yet: the part is judged with the
        // batch that writes it, as it could be neither good nor bad now.
        if (!touched[index] || ranges.HasBufferedDataIn(partStart, partEnd))
            continue;
        const bool listed = IsListedCorrupted(part);
        if (ranges.IsRangeComplete(partStart, partEnd))
        {
            if (!partIsGood(part))
            {
                WriteLogWarning(FormatPrintf(LoadResourceString(167), unsigned(part), owner.GetFileName()));
                // The hash covers the whole part and cannot say which bytes are wrong, so all of
                // it becomes a gap. AICH recovery may close the good blocks again.
                ranges.AddGap(partStart, partEnd);
                owner.OnProgressChanged();
                owner.OnPartNeededAgain(part);
                if (!listed)
                    corruptedParts.push_back(part);
                // Counted before the recovery, which may give bytes back at once from data already in memory.
                lostToCorruption += partEnd - partStart + 1;
                CPreferenceStore::AddLostFromCorruption(partEnd - partStart + 1);
                // With a trusted master hash, recovery can find the bad blocks and their senders
                // one by one. Without it, blame is possible only when the whole part came from one
                // sender.
                if (!HasTrustedMasterHash())
                    JudgeSoleSender(part);
                // ProcessAICHRecoveryData forces a write with this flag set. Without the flag, a
                // part failing in that write could start the recovery again from within itself.
                if (!flush.noRecoveryRequest)
                    RequestAICHRecovery(part);
                continue;
            }
            // While the part hashes are missing, the part may have passed without being compared,
            // so it is not logged as finished.
            if (!partHashesNeeded && CPreferenceStore::GetVerbose())
                WriteDebugLog("Finished part %u of \"%s\"", unsigned(part), owner.GetFileName());
            blackBox.MarkVerified(partStart, partEnd);
            RemoveCorrupted(part);
            owner.OnPartVerified(part);
            continue;
        }
        if (listed && (ich || flush.checkIncompleteCorrupted) && partIsGood(part))
        {
            // The old bytes of the corrupt part and the new ones make a good part.
            ++partsSavedByICH;
            CPreferenceStore::AddPartsSavedByICH(1);
            // Read before FillGap, which would make it 0. If 2,000,000 bytes of a 9,728,000-byte
            // part were received again and the hash now matches, 7,728,000 bytes need no second
            // download.
            const uint64_t saved = ranges.GetTotalGapSizeInPart(part);
            ranges.FillGap(partStart, partEnd);
            // The rest of the part is no longer wanted, so blocks still requested in it are
            // withdrawn.
            ranges.RemoveRequestedBlock(partStart, partEnd);
            owner.OnProgressChanged();
            blackBox.MarkVerified(partStart, partEnd);
            RemoveCorrupted(part);
            WriteLog(
                FormatPrintf(LoadResourceString(168), unsigned(part), owner.GetFileName(), FormatByteSize64(saved)));
            // The whole part was counted as lost when it failed, so the saved bytes are taken off
            // again. The test keeps the counter from dropping below zero.
            if (lostToCorruption >= saved)
                lostToCorruption -= saved;
            CPreferenceStore::ReduceLostFromCorruption(saved);
            owner.OnPartVerified(part);
        }
    }
}

// A valid master hash alone is not enough: its status must be trusted or verified before block
// hashes may decide which data is good.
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
    // A result of 0 names no sender. If several senders contributed, the failed hash cannot tell
    // which of them sent the bad bytes, so nobody is judged.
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
    // AICH hashes blocks of 184,320 bytes. A last part of 100,000 bytes is a single block, so
    // recovery could not narrow the damage down any further.
    if (size <= AICH_BLOCK_SIZE || ranges.PartEnd(part) - partStart + 1 <= AICH_BLOCK_SIZE)
        return;
    if (owner.IsRecoveryRequestPending(part))
    {
        WriteDebugLog("RequestAICHRecovery: Already a request for this part pending");
        return;
    }
    // Recovery data already in memory is used at once, without asking a source.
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
        // A source qualifies only if it reports the same master hash, since block hashes from
        // another tree could not be checked against ours, and if it has no AICH request open
        // already.
        if (source->IsSupportingAICH() && source->HasAICHMasterHash() && !source->IsAICHRequestPending() &&
            std::memcmp(source->GetAICHMasterHash(), master.GetRawHash(), CAICHHash::HASHSIZE) == 0)
        {
            candidates.push_back(source);
            anyHighID = anyHighID || !source->HasLowID();
        }
    }
    // Sources with a low ID cannot be connected to directly, so they remain candidates only when
    // no source with a high ID was found.
    if (anyHighID)
        std::erase_if(candidates, [](const IDownloadPeer* source) { return source->HasLowID(); });
    if (candidates.empty())
    {
        WriteDebugLog("Unable to request AICH Recoverydata because found no client who supports it and has the same "
                      "hash as the trusted one");
        return;
    }
    const uint32_t draw = random ? random() : static_cast<uint32_t>(std::rand());
    // The list is known not to be empty here, which the modulo relies on. With 2 candidates, a
    // draw of 7 picks index 1.
    IDownloadPeer* chosen = candidates[draw % candidates.size()];
    WriteDebugLog("Requesting AICH Hash (%s) from client %s", anyHighID ? "HighId" : "LowID",
                  chosen->DbgGetClientInfo());
    chosen->SendAICHRequest(part);
}

// Compares the part on disk with the verified hash tree block by block, closes the gaps of the
// matching blocks and leaves the others to be downloaded again.
void CPartFileData::ProcessAICHRecoveryData(uint16_t part)
{
    if (part >= ranges.GetPartCount() || !aichHashSet)
        return;
    // The comparison reads the file, so everything buffered must be written first. This write also
    // tries incomplete corrupted parts, which may already complete this one, and it asks for no
    // recovery.
    WriteBufferedData(true, true, true);
    if (!OpenDataFile())
        return;

    const uint64_t partStart = ranges.PartStart(part);
    uint64_t length = ED2K_PART_SIZE;
    // Near the end of the file the length is cut to what exists. In a file of 20,000,000 bytes,
    // part 2 starts at 19,456,000 and has 544,000 bytes; a part beyond the end of the file has
    // none.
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
    // Built with the same size, branch side and base size as the verified tree, so that the same
    // offset finds matching blocks in both.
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
    // Offsets count from the start of the part, as both trees begin there. A length of 544,000
    // gives two blocks of 184,320 bytes and a last one of 175,360.
    for (uint64_t offset = 0; offset < length; offset += AICH_BLOCK_SIZE)
    {
        const uint64_t blockLength = std::min(AICH_BLOCK_SIZE, length - offset);
        const CAICHHashTree* good = verifiedTree->FindHash(offset, blockLength);
        const CAICHHashTree* mine = onDisk.FindHash(offset, blockLength);
        // A block without a hash on both sides is neither closed nor blamed on anyone.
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
    // Judged only after the loop, when all blocks of the part that could be compared have been
    // marked.
    if (IDownloadPeerList* peers = owner.GetPeerList())
        blackBox.JudgeSenders(part, *peers);
    if (lostToCorruption >= recovered)
        lostToCorruption -= recovered;
    CPreferenceStore::ReduceLostFromCorruption(recovered);

    if (ranges.IsRangeComplete(partStart, partStart + length - 1, true))
    {
        // Matching blocks must also add up to the part's MD4 hash. If they do not, the AICH hash
        // set cannot be relied on: its status becomes an error, which HasTrustedMasterHash
        // rejects, and the whole part becomes a gap again.
        if (!HashSinglePart(part))
        {
            WriteDebugLog("Processing AICH Recovery data: The part (%u) got completed while recovering - but MD4 says "
                          "it corrupt! Setting hashset to error state, deleting part",
                          unsigned(part));
            aichHashSet->SetStatus(AICHStatusError);
            ranges.AddGap(partStart, partStart + length - 1);
            owner.OnProgressChanged();
            owner.OnPartNeededAgain(part);
            return;
        }
        WriteDebugLog("Processing AICH Recovery data: The part (%u) got completed while recovering and MD4 agrees",
                      unsigned(part));
        RemoveCorrupted(part);
        owner.OnPartVerified(part);
        // The gaps were closed here and not by a received block, so the end of the download must
        // be reported here as well.
        if (!ranges.HasGaps())
            owner.OnNoGapLeft();
    }
    // A part recovered only in places stays listed as corrupted, so later writes to it can try its
    // hash before the last gap is closed.
    owner.SavePartMet();
    WriteLog(FormatPrintf(LoadResourceString(1348), FormatByteSize64(recovered), FormatByteSize64(length),
                          unsigned(part), owner.GetFileName()));
}
