#pragma once

#include "files/partfile/CompletionMove.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFileCompletion.h"
#include "files/partfile/PartFileData.h"
#include "files/partfile/PartFileDisplay.h"
#include "files/partfile/PartFileStatus.h"
#include "files/partfile/PartFileRanges.h"
#include "files/queue/DeadSources.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CED2KFileLink;
class CSearchFile;
class CUpDownClient;
class CFileDataIO;
class CTag;
class ISpanBarCanvas;

inline constexpr uint8_t PARTFILE_VERSION = 0xE0;
inline constexpr uint8_t PARTFILE_SPLITTEDVERSION = 0xE1;
inline constexpr uint8_t PARTFILE_VERSION_LARGEFILE = 0xE2;

// What LoadPartMet gives back.
enum EPartMetLoadResult : int
{
    PartMetCannotOpen = -2,
    PartMetCorrupt = -1, // an unknown version or a damaged name tag: the ".bak" copy may still load
    PartMetFailed = 0,
    PartMetLoaded = 1,
    PartMetHeaderRead = 2 // asked for the header only: name and size were read, the format is given
};

// The layout LoadPartMet found when asked for the header only.
enum PartMetFormat : int
{
    PartMetFormatUnknown = 0,
    PartMetFormatNative = 1,
    PartMetFormatSplitted = 2,
    PartMetFormatNativeAsSplitted = 3,
    PartMetFormatForeign = 4
};

// What the download queue and the settings decide for a part file, with the settings' defaults.
struct PartFileContext
{
    // The folder of a new download made outside a download queue, which picks one itself.
    QString tempFolder;
    // The new download goes into tempFolder even where a queue would pick the folder: imports go into the first.
    bool intoTempFolder = false;
    // Whether the temporary and incoming folders can hold files over 4 GB.
    bool canStoreLargeFiles = true;
    // Whether the client is connected to a network: the active time of a new download starts counting.
    bool connected = false;
    // DAPPref: new downloads get automatic download priority.
    bool autoDownloadPriority = true;
    // UAPPref: new downloads get automatic upload priority.
    bool autoUploadPriority = true;
    // AutoFilenameCleanup: names of new downloads are tidied up.
    bool autoFilenameCleanup = false;
    // CommitFiles: 2 commits part.met to disk on every save, 1 only while shutting down.
    int commitFiles = 1;
    bool shuttingDown = false;
    // Verbose: the minor file-system complaints reach the debug log.
    bool verbose = false;
    // Whether a file with this hash is already shared or being downloaded.
    std::function<bool(const uint8_t* hash)> isFileAlreadyKnown;
};

// A download in progress: a numbered data file "%03i.part" in a temporary folder with its metadata beside it in
// "%03i.part.met", kept with a ".bak" copy and written through a ".backup" file.
class CPartFile final : public CKnownFile
{
public:
    explicit CPartFile(const PartFileContext& fileContext = {});
    ~CPartFile() override;

    // A download of a search result: its hash, name, size, media and type tags and the notes found for it.
    static std::unique_ptr<CPartFile> CreateFromSearchResult(const CSearchFile& result, uint32_t category,
                                                             const PartFileContext& context);
    static std::unique_ptr<CPartFile> CreateFromFileLink(const CED2KFileLink& link, uint32_t category,
                                                         const PartFileContext& context);
    static std::unique_ptr<CPartFile> CreateFromLinkText(const QString& linkText, uint32_t category,
                                                         const PartFileContext& context);
    // Loads folder/partMetName, falling back to its ".bak" and ".backup" copies when it fails in any way; a
    // download recovered from a copy is saved again at once. Null when no copy loads.
    static std::unique_ptr<CPartFile> LoadWithRecovery(const QString& folder, const QString& partMetName,
                                                       const PartFileContext& context);

    bool IsPartFile() const override { return status != StatusComplete; }
    // A rename may move the download in or out of the category the list shows.
    void SetFileNameAndKeywords(const QString& name, bool replaceInvalidChars = false,
                                bool removeControlChars = false) override;
    // The comments and ratings of the sources count beside those of the Kademlia notes.
    void UpdateRatingCommentAvailability(bool forceRedraw) override;

    // Preview and frame grab (PartFilePreview.cpp). Each needs the data it looks at on disk, and keeps the
    // buffered writes away from a data file it reads or has closed.
    bool IsArchiveFile(bool byContent = false) const;
    bool IsPreviewableKind() const;
    bool CanPreview() const;
    bool StartPreview();
    // The preview thread has made its copy; the data file may be written again.
    void PreviewCopyFinished();
    // The content type by the bytes on disk (CONTENT_*), else, when allowed, by the extension.
    int GetContentType(bool allowExtension = true) const;

    // Archive recovery (PartFileArchive.cpp). At most one runs per download.
    bool IsArchiveRecoveryRunning() const { return archiveRecoveryRunning; }
    void SetArchiveRecoveryRunning(bool running) { archiveRecoveryRunning = running; }
    // The ranges on disk, ascending, inclusive; buffered data counts as missing.
    void GetFilledRanges(std::vector<Gap_Struct>& filled) const;
    // The data file's number ("001" of "001.part"), which names the files written beside it.
    QString GetFileNumberName() const;
    // On the main thread when a recovery has ended; a rebuilt archive to open is opened and kept until the
    // download ends or the next recovery starts.
    void OnArchiveRecoveryFinished(const QString& archiveToOpen);
    void RemoveArchivePreview();
    bool IsDataFileInUse() const { return dataFileInUse; }
    // Held weakly by calls queued from other threads, which do nothing once the download is gone.
    std::weak_ptr<CPartFile*> GetCompletionToken() const { return completion.GetToken(); }
    // Whether the inclusive range is written to the data file (buffered data counts as missing).
    bool IsRangeComplete(uint64_t start, uint64_t end) const;
    bool StartFrameGrab(uint8_t frameCount, double startSeconds, bool reduceColors, uint16_t maxWidth,
                        IUploadClient* requester) override;
    void OnImageGrabbed(const std::vector<QImage>& frames, IUploadClient* requester) override;
    // Sources whose comment holds a word of the comment filter lose comment and rating.
    void ApplyCommentFilter();

    // Given headerFormat, only the header is read and headerFormat receives a PartMetFormat.
    EPartMetLoadResult LoadPartMet(const QString& metFolder, const QString& partMetName, int* headerFormat = nullptr);
    bool SavePartMet(bool keepExistingBackup = false);
    // A new numbered data file and part.met for the name, size and hash set; status StatusError when it fails.
    void CreateNewPartFiles(uint32_t category);
    // Counters an older layout kept with another meaning start again from zero.
    void ResetImportedCounters();

    void AddGap(uint64_t start, uint64_t end);
    void FillGap(uint64_t start, uint64_t end);
    const std::vector<Gap_Struct>& GetGapList() const { return ranges.GetGapList(); }
    CPartFileRanges& GetRanges() { return ranges; }
    uint64_t GetCompletedSize() const { return completedSize; }
    float GetPercentCompleted() const { return percentCompleted; }
    void UpdateCompletionCounters();
    void SetCompletedFromGapTotal(uint64_t total);

    // Paused and out-of-space downloads report so unless asked for the stored status.
    PartFileStatus GetStatus(bool ignorePause = false) const;
    bool IsPaused() const { return paused; }
    bool IsStopped() const { return stopped; }
    bool ArePartHashesNeeded() const { return partHashesNeeded; }
    uint8_t GetDownPriority() const { return downPriority; }
    bool IsAutoDownPriority() const { return autoDownPriority; }
    void SetAutoDownPriority(bool on) { autoDownPriority = on; }
    // A category that no longer exists is replaced by 0.
    uint32_t GetCategory();
    void SetCategory(uint32_t index);
    const std::vector<uint16_t>& GetCorruptedParts() const { return corruptedParts; }
    uint64_t GetTransferred() const { return transferred; }
    uint64_t GetCompressionGain() const { return compressionGain; }
    uint64_t GetLostDueToCorruption() const { return lostToCorruption; }
    uint32_t GetLastSeenComplete() const { return lastSeenComplete; }
    uint32_t GetActiveTime() const { return activeTime; }
    bool GetPreviewPrio() const { return previewFirst; }
    // Whether the parts a preview needs come first; kept in part.met.
    void SetPreviewPrio(bool on);
    uint32_t GetPrivateMaxSources() const { return sourceLimit; }
    // 0 takes the global limit.
    void SetPrivateMaxSources(uint32_t limit) { sourceLimit = limit; }
    // When sources were last asked of peers for this file (or last arrived from one).
    uint32_t GetLastSourceRequest() const { return lastSourceRequest; }
    void SetLastSourceRequest(uint32_t tick) { lastSourceRequest = tick; }
    const std::vector<uint16_t>& GetPartFrequency() const { return partFrequency; }

    // The next blocks to ask the peer for (PartFileGaps.cpp). The pick context gives the source counts, the downloading
    // sources and, as previewWanted, whether the file is of a previewable kind.
    bool PickBlocksToRequest(IDownloadPeer& peer, SBlockPickContext pick,
                             std::vector<std::unique_ptr<Requested_Block_Struct>>& blocks, uint16_t count);

    // Receiving data: buffered writing and the part checks (PartFileBuffer.cpp).
    uint32_t StoreReceivedBlock(uint64_t bytesOnWire, const uint8_t* data, uint64_t start, uint64_t end,
                                Requested_Block_Struct* block, const IDownloadPeer* sender);
    void WriteBufferedData(bool force = false, bool checkIncompleteCorrupted = false, bool noRecoveryRequest = false);
    bool IsFlushDue() const { return receiving.IsFlushDue() && !dataFileInUse; }
    bool HashSinglePart(uint16_t part) { return receiving.HashSinglePart(part); }
    void RequestAICHRecovery(uint16_t part) { receiving.RequestAICHRecovery(part); }
    void ProcessAICHRecoveryData(uint16_t part) { receiving.ProcessAICHRecoveryData(part); }
    // The result of hashing the whole data file again (PartFileCheck.cpp); the hashed file is deleted here.
    void OnRehashFinished(std::unique_ptr<CKnownFile> hashed);
    uint64_t GetNeededAllocation() const;
    void GetSizeToTransferAndNeededSpace(uint64_t& sizeToTransfer, uint64_t& neededSpace) const;
    CPartFileData& GetReceiving() { return receiving; }
    bool IsInsufficientSpace() const { return insufficientSpace; }
    bool IsDataFileSparse() const { return receiving.Writer().IsSparse(); }

    const QString& GetPartMetFileName() const { return partMetName; }
    const QString& GetFullName() const { return partMetPath; }
    QString GetTempFolder() const;

    // Completion, pause, stop, resume and deletion.
    void BeginCompletion(bool hashingDone);
    static int CompletionThreadProc(CPartFile* file);
    bool RunCompletion();
    static void FinishCompletionOnGuiThread(CPartFile* file, uint32_t flags);
    // The progress of the completion move; called on the completion thread.
    void SetFileOperationProgress(uint64_t total, uint64_t done);
    void PauseFile(bool outOfSpace = false, bool resort = true);
    void StopFile(bool cancel = false, bool resort = true);
    void ResumeFile(bool resort = true);
    void ResumeFromInsufficientSpace();
    // Destroys the download when the queue held it; the caller must not use it afterwards.
    void DeleteDownload();
    void CheckAutoStop();
    void SetDownloadPriority(uint8_t priority, bool resort = true);
    // The automatic flag with the priority it starts from; part.met is saved when only the flag changed too.
    void SetDownloadPriority(bool automatic, uint8_t priority, bool resort);
    bool CanPause() const;
    bool CanStop() const;
    bool CanResume() const;
    bool IsCompletionFailed() const { return completionFailed; }
    EPartFileOp GetFileOp() const { return completion.GetOperation(); }
    uint32_t GetFileOpProgress() const { return completion.GetProgress(); }
    uint32_t GetLastPause() const { return lastPause; }
    bool IsDeleteWhenAllocated() const { return deleteWhenAllocated; }
    bool IsCompletionRunning() const { return completion.IsMoveRunning(); }
    // Waits for a running completion thread.
    void WaitForCompletionThread();

    // ---- Per tick and sources (PartFileSources.cpp)

    // The download rate in bytes per second. reducedDownload is the factor in percent while the download rate is
    // limited (0: no limit); a counter of 10 or more makes the full pass over the sources.
    uint32_t Process(uint32_t reducedDownload, uint32_t counter);
    void AddServerSources(CFileDataIO& sources, uint32_t serverIP, uint16_t serverPort, bool withObfuscation);
    void AddExchangedSources(CFileDataIO& sources, uint8_t version, bool secondVersion, CUpDownClient* sender);
    void AddSourceFromUrl(uint32_t ip, const QString& url);
    std::unique_ptr<Packet> CreateSourceExchangeAnswer(const IUploadClient& requester, uint8_t version,
                                                       uint16_t options) override;
    static bool CanAddSource(uint32_t userID, uint16_t port, uint32_t serverIP, uint16_t serverPort,
                             uint32_t* droppedLowIDs = nullptr, bool ed2kID = true);
    void UpdatePartAvailability() override;
    void CountAvailableParts();
    uint16_t GetAvailablePartCount() const { return availablePartCount; }
    void RemoveAllSources();
    void RemoveNoNeededPartsSources();
    // A part that had no gap is missing again: the sources that had nothing more for us and have it are told.
    void OnPartNeededAgain(uint16_t part);
    void RemoveFullQueueSources();
    void RemoveHighQueueRankSources();
    void AddDownloadingSource(CUpDownClient* client);
    void RemoveDownloadingSource(CUpDownClient* client);
    void UpdateAutoDownPriority();
    // max(500, usable sources + 300), in 16 bits.
    uint32_t GetSourceLimit() const;
    uint32_t GetSourceLimit90() const;
    uint32_t GetSourceLimit75() const;
    uint32_t GetSourceCount() const { return uint32_t(srcList.size()); }
    uint32_t GetSourceCountByState(uint8_t state) const { return state < stateCounts.size() ? stateCounts[state] : 0; }
    uint32_t GetDownloadingSourceCount() const { return uint32_t(downloadingSourceList.size()); }
    uint32_t GetInactiveSourceCount() const;
    uint32_t GetUsableSourceCount() const;
    // The peers attached to this download, those attached to another one that offer this one too, and those
    // sending data now. The client list owns them all.
    std::list<CUpDownClient*>& GetSourceList() { return srcList; }
    std::list<CUpDownClient*>& GetA4AFSourceList() { return a4afSrcList; }
    const std::list<CUpDownClient*>& GetSourceList() const { return srcList; }
    const std::list<CUpDownClient*>& GetA4AFSourceList() const { return a4afSrcList; }
    const std::list<CUpDownClient*>& GetDownloadingSourceList() const { return downloadingSourceList; }
    // What block selection needs of the sources.
    SBlockPickContext MakeBlockPickContext() const;
    bool IsSwapPauseOver() const;
    void SetLastSwapTo(uint32_t tick) { lastSwapTo = tick; }
    // The running Kademlia source search, 0 when none.
    uint32_t GetKadFileSearchID() const { return kadFileSearchID; }
    void SetKadFileSearchID(uint32_t id) { kadFileSearchID = id; }
    bool IsLocalSrcRequestQueued() const { return localSrcRequestQueued; }
    void SetLocalSrcRequestQueued(bool queued) { localSrcRequestQueued = queued; }
    void SetLastLocalServerRequest(uint32_t tick) { lastLocalServerRequest = tick; }
    uint32_t GetLastLocalServerRequest() const { return lastLocalServerRequest; }
    void SetPartHashesNeeded(bool needed) { partHashesNeeded = needed; }
    // The receive budget of one transferring source while the download rate is limited.
    static uint32_t ComputeReceiveLimit(uint32_t rate, uint32_t reduced);
    CDeadSources& GetDeadSources() { return deadSources; }
    const CDeadSources& GetDeadSources() const { return deadSources; }

    // Status, progress, order and display.
    void SetStatus(PartFileStatus newStatus);
    void UpdateListItem();
    void RefreshListRow(bool force = false);
    // What the status column and the sort and filters by status go by.
    SStatusFigures GetStatusFigures() const;
    QString GetStatusText() const;
    int GetStatusSortRank() const;
    uint32_t GetDownloadRate() const { return downloadRate; }
    uint32_t GetTransferringSrcCount() const { return stateCounts[0]; }
    int64_t SecondsLeftAtCurrentRate() const;
    int64_t EstimateSecondsLeft() const;
    // True when the second file should be downloaded before the first.
    static bool IsRightFilePreferred(CPartFile* first, CPartFile* second);
    void WritePartMap(CFileDataIO& writer) const;
    QString GetProgressString(int width) const;
    QByteArray GetPartDisplayStatus() const;
    // Returns the completed percent the bar shows.
    double DrawProgressBar(ISpanBarCanvas& canvas, bool flat);
    // The parts this download can offer others, by how widely the sources hold them.
    void DrawUploadAvailabilityBar(ISpanBarCanvas& canvas, bool onlyGrey, bool flat) const override;
    bool IsVisibleInCategory(uint32_t categoryIndex);
    QString BuildInfoText() const override;
    // Opens the finished file with the desktop's application for its type; a failure is logged.
    void OpenCompletedFile() const;
    uint32_t GetRefreshJitter() const { return refreshJitter; }
    // The active time counts while the download may transfer and a network is connected: starting does nothing
    // while disconnected or already counting, stopping adds the time since the start.
    void StartActiveTime();
    void StopActiveTime();

private:
    void InitFields();
    void InitFromFileLink(const CED2KFileLink& link, uint32_t category);
    void ReadHeader(CFileDataIO& file, uint8_t version, bool& splitted);
    void ApplyTag(std::unique_ptr<CTag> tag, bool headerOnly, uint8_t version,
                  std::vector<std::pair<uint64_t, uint64_t>>& gapTags);
    void ReadTrailingPartHashes(CFileDataIO& file);
    void BuildGaps(const std::vector<std::pair<uint64_t, uint64_t>>& gapTags);
    bool OpenDataFile();
    void CheckStatusAfterLoad(uint8_t version);
    void WritePartMet(CFileDataIO& file) const;
    EPartMetLoadResult ImportForeignPartMet(const QString& path, int* headerFormat);
    void LogVerbose(const QString& text) const;
    void ResortQueue(bool resort);
    // Buffering, growth and the free-space checks follow the settings as they are now.
    void ApplyDataFileSettings();
    bool StartRehash();
    SCompletionMoveJob MakeCompletionJob();
    void ProcessSourceSearches(uint32_t now);
    // The peers outlive a download that goes away (the client list goes last): none may point at it afterwards.
    void DetachSources();

    PartFileContext context;
    CPartFileRanges ranges;
    std::vector<uint16_t> partFrequency;
    std::vector<uint16_t> corruptedParts;
    QString partMetPath;
    QString partMetName;
    uint64_t completedSize = 0;
    float percentCompleted = 0;
    uint64_t transferred = 0;
    uint64_t compressionGain = 0;
    uint64_t lostToCorruption = 0;
    uint32_t lastSeenComplete = 0;
    uint32_t category = 0;
    uint32_t activeTime = 0;
    uint32_t activatedAt = 0;
    uint32_t sourceLimit = 0;
    int64_t dataFileDate = -1;
    uint32_t lastPause = 0;
    uint8_t downPriority = PR_NORMAL;
    bool autoDownPriority = false;
    PartFileStatus status = StatusEmpty;
    bool paused = false;
    bool stopped = false;
    // The log said that the sources wait for a network; set again after a connection.
    bool waitingForNetworkLogged = false;
    bool insufficientSpace = false;
    bool completionFailed = false;
    bool partHashesNeeded = true;
    bool progressChanged = true;
    bool previewFirst = false;

    // Download control.
    bool deleteWhenAllocated = false;
    uint32_t downloadRate = 0;
    // Sources by download state; index 0 counts those transferring.
    std::array<uint32_t, 17> stateCounts{};
    std::array<uint16_t, 7> sourceOrigins{};
    uint32_t lastLocalServerRequest = 0;
    uint32_t lastSourceRequest = 0;
    std::list<CUpDownClient*> srcList;
    std::list<CUpDownClient*> a4afSrcList;
    std::list<CUpDownClient*> downloadingSourceList;
    uint32_t kadFileSearchID = 0;
    bool localSrcRequestQueued = false;
    uint32_t lastSwapTo = 0;
    uint32_t lastNoNeededPurge = 0;
    uint32_t lastFullQueuePurge = 0;
    uint32_t lastHighQueueRankPurge = 0;
    uint32_t lastLowToLowPurge = 0;
    uint8_t secondsCounter = 0;
    uint16_t availablePartCount = 0;
    CDeadSources deadSources;
    uint32_t nextKadSearch = 0;
    uint8_t kadSearchCount = 0;
    uint32_t lastListRefresh = 0;
    uint32_t refreshJitter = uint32_t(std::rand() / 32);

    // What receiving asks of and tells this download (PartFileBuffer.cpp).
    class CReceivingOwner final : public IPartFileDataOwner
    {
    public:
        explicit CReceivingOwner(CPartFile& download) : file(download) {}
        QString GetFileName() const override { return file.GetFileName(); }
        QString GetTempFolder() const override { return file.GetTempFolder(); }
        QString GetDataFilePath() const override { return file.GetFilePath(); }
        const FileHash& GetFileHash() const override { return file.GetFileHash(); }
        const std::vector<FileHash>& GetPartHashes() const override { return file.GetPartHashes(); }
        void OnProgressChanged() override;
        bool SavePartMet() override { return file.SavePartMet(false); }
        void OnPartVerified(uint16_t part) override;
        void OnPartNeededAgain(uint16_t part) override;
        void OnWriteFailed(EWriteFailure failure) override;
        void OnImportantError(const QString& text) override;
        void OnNoGapLeft() override;
        void OnReadyForNextBatch() override;
        bool IsRecoveryRequestPending(uint16_t part) const override;
        IDownloadPeerList* GetPeerList() override;
        std::vector<IDownloadPeer*> GetSources() const override;

    private:
        CPartFile& file;
    };

    void ReopenAfterFrameGrab();

    // The data file is closed or read by a frame grab or a preview copy: nothing is flushed into it.
    bool dataFileInUse = false;
    bool archiveRecoveryRunning = false;
    QString archivePreviewPath;
    CReceivingOwner receivingOwner{*this};
    CPartFileData receiving{receivingOwner,
                            {ranges, transferred, compressionGain, lostToCorruption, corruptedParts, partHashesNeeded}};
    // Last, so that it goes first: its threads use the receiving side.
    friend class CPartFileCompletion;
    CPartFileCompletion completion{*this};
};
