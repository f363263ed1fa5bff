#pragma once

#include "files/hashing/AICHFileHashSet.h"
#include "files/known/ShareableFile.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class CFileCollection;
class ISpanBarCanvas;
class CFileDataIO;
class IUploadClient;
class Packet;
class CKnownFile;
class CKnownFilesStore;
class CPartFile;

inline constexpr uint64_t MAX_HASHED_FILE_SIZE = 1ull << 38;
// A download's metadata file holds a header, tags, a gap list and part hashes: a few hundred kilobytes for the
// largest download. Anything far beyond is no metadata file and is never read whole.
inline constexpr qint64 MAX_METADATA_FILE_SIZE = 64ll << 20;

// A Kademlia publishing time further ahead than this from now is left over from an old run or a clock that was
// wrong.
inline constexpr uint32_t KADEMLIAREPUBLISHTIMES = 18000;

// Tag ids of the file record and the media tags.
enum : uint8_t
{
    FT_FILENAME = 0x01,
    FT_FILESIZE = 0x02,
    FT_FILETYPE = 0x03,
    FT_FILEFORMAT = 0x04,
    FT_RETIRED_16 = 0x16,
    FT_RETIRED_20 = 0x20,
    FT_ULPRIORITY = 0x19,
    FT_KADLASTPUBLISHSRC = 0x21,
    FT_FLAGS = 0x22,
    FT_KADLASTPUBLISHNOTES = 0x26,
    FT_AICH_HASH = 0x27,
    FT_FILEHASH = 0x28,
    FT_LASTSHARED = 0x34,
    FT_FILESIZE_HI = 0x3A,
    FT_ATTRANSFERRED = 0x50,
    FT_ATREQUESTED = 0x51,
    FT_ATACCEPTED = 0x52,
    FT_ATTRANSFERREDHI = 0x54,
    FT_MEDIA_ARTIST = 0xD0,
    FT_MEDIA_ALBUM = 0xD1,
    FT_MEDIA_TITLE = 0xD2,
    FT_MEDIA_LENGTH = 0xD3,
    FT_MEDIA_BITRATE = 0xD4,
    FT_MEDIA_CODEC = 0xD5,
    FT_FILECOMMENT = 0xF6,
    FT_FILERATING = 0xF7,
};

enum : uint8_t
{
    PR_LOW = 0,
    PR_NORMAL = 1,
    PR_HIGH = 2,
    PR_VERYHIGH = 3,
    PR_VERYLOW = 4,
    PR_AUTO = 5,
};

// Upload statistics of one file, this run and all time; every change also reaches the store's totals.
class FileTransferStats final
{
public:
    explicit FileTransferStats(CKnownFile* ownerFile) : owner(ownerFile) {}

    void AddRequest();
    void AddAccepted();
    void AddTransferred(uint64_t bytes);
    void Merge(const FileTransferStats& other);

    uint32_t GetRequests() const { return requested; }
    uint32_t GetAccepts() const { return accepted; }
    uint64_t GetTransferred() const { return transferred; }
    uint32_t GetAllTimeRequests() const { return allTimeRequested; }
    uint32_t GetAllTimeAccepts() const { return allTimeAccepted; }
    uint64_t GetAllTimeTransferred() const { return allTimeTransferred; }
    void SetAllTimeRequests(uint32_t value) { allTimeRequested = value; }
    void SetAllTimeAccepts(uint32_t value) { allTimeAccepted = value; }
    void SetAllTimeTransferred(uint64_t value) { allTimeTransferred = value; }

private:
    CKnownFile* owner;
    uint32_t requested = 0;
    uint32_t accepted = 0;
    uint64_t transferred = 0;
    uint32_t allTimeRequested = 0;
    uint64_t allTimeTransferred = 0;
    uint32_t allTimeAccepted = 0;
};

// A file whose eD2k hash is known: hashed from disk or read from its stored record.
class CKnownFile : public CShareableFile
{
public:
    explicit CKnownFile(bool autoUploadPriorityForNewFiles = true);
    CKnownFile(const CKnownFile&) = delete;
    CKnownFile& operator=(const CKnownFile&) = delete;
    ~CKnownFile() override;
    const CKnownFile* AsKnownFile() const override { return this; }

    void SetFileSize(uint64_t size) override;
    void UpdateRatingCommentAvailability(bool forceRedraw) override;
    QString BuildInfoText() const override;
    virtual void SetFileNameAndKeywords(const QString& name, bool replaceInvalidChars = false,
                                        bool removeControlChars = false);
    // Counts per part how many asking peers hold it and, once a minute, estimates the complete copies.
    virtual void UpdatePartAvailability();
    // The sources of this file for the requester, or null when there are none to tell.
    virtual std::unique_ptr<Packet> CreateSourceExchangeAnswer(const IUploadClient& requester, uint8_t version,
                                                               uint16_t options);

    // With a progress target, the download shows how far the hashing of its data file has come.
    bool HashFromDisk(const QString& directory, const QString& name, bool extractMetaData = true,
                      CPartFile* progressTarget = nullptr);
    bool ComputeAICHOnly();
    static void CreateHash(const uint8_t* data, uint64_t length, uint8_t* md4Out, CAICHHashTree* node);
    static void CreateMD4FromBuffer(const uint8_t* data, uint64_t length, uint8_t* md4Out);

    bool ReadKnownRecord(CFileDataIO& file);
    bool WriteKnownRecord(CFileDataIO& file, bool partiallyPurgeSetting = true);
    bool ReadHashset(CFileDataIO& file, bool checkAgainstCurrent);
    bool SetPartHashes(const std::vector<FileHash>& hashes);
    const uint8_t* GetPartHashAt(size_t index) const;
    const std::vector<FileHash>& GetPartHashes() const { return partHashes; }
    void UpdateMetaDataTags(bool extractMetaData = true);
    void RemoveMetaDataTags(uint8_t onlyType = 0);

    uint32_t GetUtcFileDate() const { return fileDate; }
    void SetUtcFileDate(uint32_t date) { fileDate = date; }
    uint16_t GetPartCount() const { return partCount; }
    uint16_t GetED2KPartCount() const { return ed2kPartCount; }
    uint16_t GetPartHashCount() const { return partHashCount; }
    bool IsLargeFile() const { return GetFileSize() > OLD_MAX_FILE_SIZE; }
    const std::vector<uint16_t>& GetPartAvailability() const { return availPartFrequency; }
    // The share bar: every part this file offers, coloured by how many asking peers hold it.
    virtual void DrawUploadAvailabilityBar(ISpanBarCanvas& canvas, bool onlyGrey, bool flat) const;

    CAICHFileHashSet& GetAICHHashset() { return hashSet; }
    const CAICHFileHashSet& GetAICHHashset() const { return hashSet; }
    FileTransferStats& Statistic() { return statistic; }
    const FileTransferStats& Statistic() const { return statistic; }

    // The peers that asked for this file, waiting or being served; with automatic priority their number sets it.
    const std::vector<IUploadClient*>& GetUploadClients() const { return uploadClients; }
    void AddUploadingClient(IUploadClient* client);
    void RemoveUploadingClient(IUploadClient* client);
    void UpdateAutoUploadPriority();
    uint16_t GetCompleteSourcesCount() const { return completeSourcesCount; }
    uint16_t GetCompleteSourcesCountLo() const { return completeSourcesCountLo; }
    uint16_t GetCompleteSourcesCountHi() const { return completeSourcesCountHi; }

    uint8_t GetUpPriority() const { return upPriority; }
    bool IsAutoUpPriority() const { return autoUpPriority; }
    void SetUpPriority(uint8_t priority) { upPriority = priority; }
    void SetAutoUpPriority(bool automatic) { autoUpPriority = automatic; }
    QString GetUploadPriorityText() const;
    uint32_t GetMetaDataVer() const { return metaDataVer; }
    uint32_t GetLastPublishTimeKadSrc() const { return lastPublishTimeKadSrc; }
    void SetLastPublishTimeKadSrc(uint32_t time, uint32_t buddyIP);
    uint32_t GetLastPublishBuddy() const { return lastBuddyIP; }
    uint32_t GetLastPublishTimeKadNotes() const { return lastPublishTimeKadNotes; }
    void SetLastPublishTimeKadNotes(uint32_t time) { lastPublishTimeKadNotes = time; }
    uint32_t GetLastSeen() const { return lastSeen; }
    void SetLastSeen(uint32_t time) { lastSeen = time; }
    bool ShouldPartiallyPurge(bool partiallyPurgeSetting = true) const;
    bool PublishNotes();
    // Whether this file's sources are due for publishing in Kademlia; a firewalled client publishes through its
    // buddy, again at once when the buddy changed.
    bool PublishSources();
    // The Kademlia keywords of the name, rebuilt by every rename.
    const QStringList& GetKeywords() const { return keywords; }
    // The collection a shared collection file holds, when it was read and carries an author.
    CFileCollection* GetCollection() const { return collection.get(); }
    void SetCollection(std::unique_ptr<CFileCollection> fileCollection);
    bool IsOfferedToServer() const { return offeredToServer; }
    void SetOfferedToServer(bool offered);
    bool IsMovie() const;
    // Frames of a video for the peer's preview, or without a requester for the mobile remote control; false for a
    // file that is no video.
    virtual bool StartFrameGrab(uint8_t frameCount, double startSeconds, bool reduceColors, uint16_t maxWidth,
                                IUploadClient* requester);
    virtual void OnImageGrabbed(const std::vector<QImage>& frames, IUploadClient* requester);
    // Saves part.met when asked and the file is a download.
    void SavePartMetIf(bool save);
    void SetFileComment(const QString& text);
    void SetFileRating(uint32_t value);
    // The peers that asked for the file get our new comment and rating with their next request.
    void MarkUploadClientsCommentDirty();

    // The store whose totals this file's statistics feed; null for a file no store holds.
    void SetStore(CKnownFilesStore* value) { store = value; }
    CKnownFilesStore* GetStore() const { return store; }

protected:
    // The complete-copies estimate of a download, which counts its sources instead of its asking peers.
    uint32_t GetCompleteSourcesTime() const { return completeSourcesTime; }
    void SetCompleteSourcesEstimate(uint16_t count, uint16_t low, uint16_t high, uint32_t nextTime)
    {
        completeSourcesCount = count;
        completeSourcesCountLo = low;
        completeSourcesCountHi = high;
        completeSourcesTime = nextTime;
    }

private:
    void ClearPartHashes() { partHashes.clear(); }
    void ApplyRecordTag(std::unique_ptr<CTag> tag);
    bool AddUniqueMetaTag(std::unique_ptr<CTag> tag);
    void UpdateMp3MetaData(const QString& path);
    void RedrawSharedRow() const;

    uint32_t fileDate = 0xFFFFFFFF;
    FileTransferStats statistic{this};
    uint32_t completeSourcesTime;
    uint16_t completeSourcesCount = 1;
    uint16_t completeSourcesCountLo = 1;
    uint16_t completeSourcesCountHi = 1;
    std::vector<IUploadClient*> uploadClients;
    std::vector<uint16_t> availPartFrequency;
    std::vector<FileHash> partHashes;
    CAICHFileHashSet hashSet{this};
    uint16_t partCount = 0;
    uint16_t ed2kPartCount = 0;
    uint16_t partHashCount = 0;
    uint8_t upPriority = PR_NORMAL;
    bool autoUpPriority = false;
    bool offeredToServer = false;
    uint32_t lastPublishTimeKadSrc = 0;
    uint32_t lastPublishTimeKadNotes = 0;
    uint32_t lastBuddyIP = 0;
    QStringList keywords;
    std::unique_ptr<CFileCollection> collection;
    uint32_t metaDataVer = 0;
    uint32_t lastSeen = 0;
    CKnownFilesStore* store = nullptr;
};

QString FormatSecondsAsTime(uint32_t seconds);
