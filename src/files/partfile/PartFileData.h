#pragma once

#include "files/partfile/CorruptionBlackBox.h"
#include "files/partfile/PartFileDiskWork.h"
#include "files/partfile/PartFileRanges.h"
#include "files/partfile/PartFileWriter.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class CAICHFileHashSet;
class IDownloadPeer;
class IDownloadPeerList;

// What the receiving side of a download tells and asks the download that owns it.
class IPartFileDataOwner
{
public:
    virtual ~IPartFileDataOwner() = default;

    virtual QString GetFileName() const = 0;
    virtual QString GetTempFolder() const = 0;
    virtual QString GetDataFilePath() const = 0;
    virtual const std::array<uint8_t, 16>& GetFileHash() const = 0;
    virtual const std::vector<std::array<uint8_t, 16>>& GetPartHashes() const = 0;
    // The gap list changed: the list row and the progress bar are rebuilt.
    virtual void OnProgressChanged() {}
    // Saves part.met with the gaps as they are on disk (CPartFileData::GetGapsOnDisk).
    virtual bool SavePartMet() = 0;
    // A part passed its hash check: an empty download becomes ready and shared.
    virtual void OnPartVerified(uint16_t) {}
    // A part that had no gap failed its check and is missing again: the sources that have it are wanted again.
    virtual void OnPartNeededAgain(uint16_t) {}
    // The last gap is gone and everything is on disk: the completion may start.
    virtual void OnNoGapLeft() {}
    // A batch is on disk, or more is buffered than may wait: the next batch may start now, when a flush is due and
    // the data file is free.
    virtual void OnReadyForNextBatch() {}
    enum class EWriteFailure
    {
        OutOfSpace,     // pause as out of space
        CheckAllDisks,  // disk full without a minimum free space: the queue re-checks every download
        DiskFullPaused, // disk full while the space checks are off: paused
        Error,          // any other error: error state, paused
    };
    virtual void OnWriteFailed(EWriteFailure failure) = 0;
    // An error the user should learn of at once, beside the log.
    virtual void OnImportantError(const QString&) {}
    virtual bool IsRecoveryRequestPending(uint16_t) const { return false; }
    virtual IDownloadPeerList* GetPeerList() = 0;
    virtual std::vector<IDownloadPeer*> GetSources() const = 0;
};

// Receiving data into a download: received blocks are checked, recorded with their sender and buffered; buffered
// data is written in batches; every part whose last byte reached the disk is checked against its hash, and a
// corrupt part is mended from the hash tree's recovery data, keeping the good blocks. Main thread only; the
// batches of the tick's flush are written and their parts hashed by the disk worker, whose verdicts come back
// here. A batch stays in the buffered list until then, so nothing counts it as on disk before it is checked.
class CPartFileData final
{
public:
    using Hash16 = std::array<uint8_t, 16>;

    // The download's own state that receiving reads and changes; it outlives this object.
    struct SDownloadState
    {
        CPartFileRanges& ranges;
        uint64_t& transferred;
        uint64_t& compressionGain;
        uint64_t& lostToCorruption;
        std::vector<uint16_t>& corruptedParts;
        bool& partHashesNeeded;
    };

    CPartFileData(IPartFileDataOwner& owner, SDownloadState state);
    void SetAICHHashSet(CAICHFileHashSet* hashSet) { aichHashSet = hashSet; }
    void SetSettings(const SDataFileSettings& value) { settings = value; }
    const SDataFileSettings& GetSettings() const { return settings; }
    void SetICH(bool value) { ich = value; }

    CPartFileRanges& Ranges() { return ranges; }
    const CPartFileRanges& Ranges() const { return ranges; }
    CCorruptionBlackBox& BlackBox() { return blackBox; }
    CPartFileWriter& Writer() { return writer; }
    const CPartFileWriter& Writer() const { return writer; }
    // Gaps with the still-buffered ranges counted as missing: what part.met may claim.
    std::vector<Gap_Struct> GetGapsOnDisk() const { return ranges.GetGapsOnDisk(); }

    uint32_t StoreReceivedBlock(uint64_t bytesOnWire, const uint8_t* data, uint64_t start, uint64_t end,
                                Requested_Block_Struct* block, const IDownloadPeer* sender);
    // The flush rule of every tick: more buffered than the buffer size, or the time limit passed.
    bool IsFlushDue() const;
    // Not forced, the batch goes to the disk worker, and nothing happens while one is in flight; forced, the batch
    // in flight is finished and the rest written here and now.
    void WriteBufferedData(bool force = false, bool checkIncompleteCorrupted = false, bool noRecoveryRequest = false);
    // At shut-down and before the download goes away: everything buffered is written, even while growing.
    void FlushBeforeClosing();
    bool IsDiskWorkInFlight() const { return diskWork.IsBusy(); }
    // Before anything else touches the data file: the batch in flight is written and its verdicts applied.
    void FinishDiskWork() { diskWork.Finish(); }
    // A cancelled download: the batch in flight ends, and nothing buffered is written.
    void DiscardBufferedData();

    bool HashSinglePart(uint16_t part);
    void RequestAICHRecovery(uint16_t part);
    void ProcessAICHRecoveryData(uint16_t part);

    uint64_t GetTransferred() const { return transferred; }
    uint64_t GetCompressionGain() const { return compressionGain; }
    uint64_t GetLostToCorruption() const { return lostToCorruption; }
    uint32_t GetPartsSavedByICH() const { return partsSavedByICH; }
    const std::vector<uint16_t>& GetCorruptedParts() const { return corruptedParts; }
    bool ArePartHashesNeeded() const { return partHashesNeeded; }

    // Tests and the preview replace the source of randomness of the recovery choice.
    std::function<uint32_t()> random;

private:
    // Whether a trusted hash tree can tell the good blocks of a corrupt part from the bad ones.
    bool HasTrustedMasterHash() const;
    // A corrupt part that one peer delivered whole was spoilt by that peer: without a trusted hash tree nothing
    // else can judge it, and the part would be asked of it again and again.
    void JudgeSoleSender(uint16_t part);
    // What a flush decided before its batch went to the disk, needed again when the batch is back.
    struct SFlush
    {
        bool grew = false;
        bool diskChecked = false;
        bool checkIncompleteCorrupted = false;
        bool noRecoveryRequest = false;
        std::vector<bool> touchedParts;
    };

    template <typename Work> void Guarded(const Work& work);
    SDiskBatch TakeBatch(SFlush& flush);
    void ApplyBatch(const SFlush& flush, const SDiskBatchResult& result);
    bool IsListedCorrupted(uint16_t part) const;
    // The hash a part is checked against; none while the part hashes are missing.
    std::optional<Hash16> ExpectedHash(uint16_t part) const;
    void CheckTouchedParts(const SFlush& flush, const SDiskBatchResult& checked);
    void HandleWriteException(const CFileException& error);
    void SetWriteError();
    void RemoveCorrupted(uint16_t part);

    bool OpenDataFile();

    IPartFileDataOwner& owner;
    CPartFileRanges& ranges;
    CCorruptionBlackBox blackBox;
    CPartFileWriter writer;
    // After the writer: the worker ends before the file it writes goes.
    CPartFileDiskWork diskWork;
    SDataFileSettings settings;
    bool ich = true;
    CAICHFileHashSet* aichHashSet = nullptr;

    bool& partHashesNeeded;
    std::vector<uint16_t>& corruptedParts;
    uint64_t& transferred;
    uint64_t& compressionGain;
    uint64_t& lostToCorruption;
    uint32_t partsSavedByICH = 0;
    uint32_t lastFlush = 0;
};
