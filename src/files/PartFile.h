/*
 * Describes a download that is stored as a data file plus a part.met, and the constants and types
 * its state is built from. Objects come from the two static factories, which return one even when
 * setup fails, so callers look at GetStatus. AddGap and FillGap change the missing ranges and
 * refresh the completed size in memory; writing them to disk takes a SavePartMet call.
 */
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// Forward declarations are enough for references and for the unique_ptr members below.
class CED2KFileLink;
class CFileDataIO;
class CTag;

// Unit of the part hashes and of GetPartCount: a file of 20,000,000 bytes has two full parts and a
// third of 544,000 bytes.
constexpr uint64_t ED2K_PART_SIZE = 9728000;
constexpr uint64_t AICH_BLOCK_SIZE = 184320;
// Sizes up to this one fit a 32-bit tag; one byte more makes IsLargeFile true and switches
// part.met to 64-bit size tags.
constexpr uint64_t OLD_MAX_EMULE_FILE_SIZE = 4290048000ULL;
// Exclusive limit for new downloads.
constexpr uint64_t MAX_EMULE_FILE_SIZE = 274877906944ULL;

// First byte of part.met. WritePartMet chooses between this and the large-file value by size
// alone.
constexpr uint8_t PARTFILE_VERSION = 0xE0;
// ApplyTag ignores the priority tags of files with this version.
constexpr uint8_t PARTFILE_SPLITTEDVERSION = 0xE1;
constexpr uint8_t PARTFILE_VERSION_LARGEFILE = 0xE2;

// A missing byte range; end is the last missing byte.
struct Gap_Struct
{
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const Gap_Struct&) const = default;
};

// While a file waits for hashing or is being hashed, SavePartMet refuses to write.
enum PartFileStatus : int32_t
{
    StatusReady = 0,
    StatusEmpty = 1,
    StatusWaitingForHash = 2,
    StatusHashing = 3,
    StatusError = 4,
    StatusInsufficientSpace = 5,
    StatusPaused = 7,
    StatusCompleting = 8,
    StatusComplete = 9
};

// What the download queue passes in until the settings and the queue own these decisions.
struct PartFileContext
{
    // Given without a trailing slash, since the file name is joined to it with one.
    QString tempFolder;
    bool sparsePartFiles = true;
    bool autoDownloadPriority = true;
    // Answers whether a file with this hash is already shared or downloading.
    bool (*isFileAlreadyKnown)(const uint8_t* hash) = nullptr;
};

// A download in progress: a numbered data file "%03i.part" in a temporary folder with its metadata beside it in
// "%03i.part.met", kept with two backup copies.
class CPartFile final
{
public:
    CPartFile();
    // Defined in the source file, where CTag is complete; the unique_ptr members could not delete
    // it here.
    ~CPartFile();
    CPartFile(const CPartFile&) = delete;
    CPartFile& operator=(const CPartFile&) = delete;

    static std::unique_ptr<CPartFile> CreateFromFileLink(const CED2KFileLink& link, uint32_t category,
                                                         const PartFileContext& context);
    static std::unique_ptr<CPartFile> CreateFromLinkText(const QString& linkText, uint32_t category,
                                                         const PartFileContext& context);

    // −2 cannot be opened, −1 unknown version or corrupt name tag, 0 other failure, 1 loaded, 2 header read
    // (headerFormat then says which layout was found).
    int LoadPartMet(const QString& folder, const QString& partMetName, int* headerFormat = nullptr);
    bool SavePartMet(bool keepExistingBackup = false);

    void AddGap(uint64_t start, uint64_t end);
    void FillGap(uint64_t start, uint64_t end);
    const std::list<Gap_Struct>& GetGapList() const { return gaps; }
    uint64_t GetCompletedSize() const { return completedSize; }

    const QString& GetFileName() const { return fileName; }
    uint64_t GetFileSize() const { return fileSize; }
    const std::array<uint8_t, 16>& GetFileHash() const { return fileHash; }
    const std::vector<std::array<uint8_t, 16>>& GetPartHashes() const { return partHashes; }
    uint16_t GetPartCount() const;
    uint16_t GetED2KPartHashCount() const;
    bool IsLargeFile() const { return fileSize > OLD_MAX_EMULE_FILE_SIZE; }
    bool ArePartHashesNeeded() const { return partHashesNeeded; }

    PartFileStatus GetStatus() const { return status; }
    bool IsPaused() const { return paused; }
    uint8_t GetDownPriority() const { return downPriority; }
    bool IsAutoDownPriority() const { return autoDownPriority; }
    uint8_t GetUpPriority() const { return upPriority; }
    bool IsAutoUpPriority() const { return autoUpPriority; }
    uint32_t GetCategory() const { return category; }
    // Saves part.met at once, unless the download is complete.
    void SetCategory(uint32_t index);
    const std::vector<uint16_t>& GetCorruptedParts() const { return corruptedParts; }
    uint32_t GetKadFileSearchTime() const { return nextKadSourcePublish; }
    uint64_t GetTransferred() const { return transferred; }

    const QString& GetPartMetFileName() const { return partMetName; }
    const QString& GetFullName() const { return partMetPath; }
    QString GetFilePath() const;
    QString GetTempFolder() const;

private:
    void InitFields(const PartFileContext& context);
    bool InitFromFileLink(const CED2KFileLink& link, uint32_t category, const PartFileContext& context);
    bool CreateNewPartFiles(const PartFileContext& context);
    void SetFileSize(uint64_t size);
    bool ReadHashset(CFileDataIO& file);
    bool SetPartHashes(std::vector<std::array<uint8_t, 16>> hashes);
    void ApplyTag(std::unique_ptr<CTag> tag, bool headerOnly, uint8_t version, std::vector<Gap_Struct>& gapTags);
    void WritePartMet(CFileDataIO& file) const;
    void UpdateCompletionCounters();
    bool OpenDataFile();
    int ImportForeignPartMet(const QString& path, int* headerFormat);

    QString fileName;
    uint64_t fileSize = 0;
    std::array<uint8_t, 16> fileHash{};
    std::vector<std::array<uint8_t, 16>> partHashes;
    // Tags without a field of their own, kept so that they can be written back on saving.
    std::vector<std::unique_ptr<CTag>> tags;
    // Modification time of the data file at the last save, in seconds since the epoch; 0xFFFFFFFF
    // when there is none.
    uint32_t fileDate = 0xFFFFFFFF;
    QString fileType;

    QString folder;
    QString partMetName;
    // Full path of the metadata file, from which the data file path and the temporary folder are
    // derived.
    QString partMetPath;

    // Gaps do not overlap, but their order is arbitrary.
    std::list<Gap_Struct> gaps;
    // Derived from gaps and fileSize by UpdateCompletionCounters, so a change to the gaps must be
    // followed by that call.
    uint64_t completedSize = 0;
    uint64_t transferred = 0;
    uint64_t compressionGain = 0;
    uint64_t lostToCorruption = 0;
    time_t lastSeenComplete = 0;
    bool paused = false;
    bool stopped = false;
    // Stays true until a matching hashset is read or the file proves smaller than one part.
    bool partHashesNeeded = true;
    bool previewFirst = false;
    // Holds 0 to 2. Automatic mode is the separate flag below and replaces this number in the
    // saved tag.
    uint8_t downPriority = 1;
    bool autoDownPriority = false;
    // Holds 0 to 4, with its own automatic flag in the same way.
    uint8_t upPriority = 1;
    bool autoUpPriority = false;
    PartFileStatus status = StatusEmpty;
    uint32_t category = 0;
    uint32_t nextKadSourcePublish = 0;
    uint32_t lastBuddyIp = 0;
    uint32_t nextKadNotesPublish = 0;
    uint32_t activeTime = 0;
    uint64_t allTimeTransferred = 0;
    uint32_t allTimeRequests = 0;
    uint32_t allTimeAccepted = 0;
    uint32_t sourceLimit = 0;
    // Part indexes below GetPartCount, without duplicates.
    std::vector<uint16_t> corruptedParts;
    std::array<uint8_t, 20> aichMasterHash{};
    // Guards the hash above: WritePartMet stores that hash just when this is set.
    bool aichMasterVerified = false;
    // One counter per part, set to zero when the files are created.
    std::vector<uint16_t> partFrequency;
};
