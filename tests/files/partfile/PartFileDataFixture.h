/*
 * Runs the receiving side of a download in a temporary folder, with a stub in the place of its
 * owner. The stub answers the data object's questions from plain fields a test can set, and
 * records the callbacks, so that a test compares what was saved, verified or reported as failed.
 * Both sides work on the same ranges: Start fills them through the stub, and the tests read them
 * through the data object. SetUp must have linked the two first; then a test calls Start, stores
 * blocks and flushes. The full-disk variant moves the data file onto a small file system of its
 * own.
 */
#pragma once

#include "LogCapture.h"
#include "StandInPeer.h"
#include "TestBytes.h"
#include "TestFileSystems.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/crypto/SHA.h"
#include "core/settings/PreferenceStore.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/hashing/AICHHashTree.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFileData.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The receiving side of a download in a temporary folder, with a stand-in for the download around it.

inline constexpr uint64_t P = ED2K_PART_SIZE;
inline constexpr uint64_t B = AICH_BLOCK_SIZE;

// The download around the receiving side: remembers what part.met would claim and what happened.
class CTestDownload final : public IPartFileDataOwner
{
public:
    QString GetFileName() const override { return QStringLiteral("movie.avi"); }
    QString GetTempFolder() const override { return folder; }
    QString GetDataFilePath() const override { return folder + QStringLiteral("/001.part"); }
    const FileHash& GetFileHash() const override { return fileHash; }
    const std::vector<FileHash>& GetPartHashes() const override { return partHashes; }
    bool SavePartMet() override
    {
        ++saves;
        // Copies the gaps as they are on disk, not the download's current ones, in which buffered
        // bytes no longer count as missing. The copy stays as it was at the last save while the
        // ranges go on changing.
        savedGaps = data->GetGapsOnDisk();
        return true;
    }
    void OnPartVerified(uint16_t part) override { verified.push_back(part); }
    void OnNoGapLeft() override { ++completions; }
    // As the download does when a flush is due; off, the tests start every batch themselves.
    void OnReadyForNextBatch() override
    {
        if (flushWhenReady)
            data->WriteBufferedData();
    }
    void OnWriteFailed(EWriteFailure failure) override { failures.push_back(failure); }
    IDownloadPeerList* GetPeerList() override { return &peers; }
    std::vector<IDownloadPeer*> GetSources() const override { return sources; }

    QString folder;
    FileHash fileHash{};
    std::vector<FileHash> partHashes;
    CPartFileRanges ranges;
    uint64_t transferred = 0;
    uint64_t compressionGain = 0;
    uint64_t lostToCorruption = 0;
    std::vector<uint16_t> corruptedParts;
    bool partHashesNeeded = false;
    // Set in SetUp. SavePartMet dereferences it, so no save may come before that.
    CPartFileData* data = nullptr;
    bool flushWhenReady = false;
    int saves = 0;
    int completions = 0;
    std::vector<Gap_Struct> savedGaps;
    std::vector<uint16_t> verified;
    std::vector<EWriteFailure> failures;
    CStandInPeerList peers;
    std::vector<IDownloadPeer*> sources;
};

inline std::vector<uint8_t> MakeSource(uint64_t size, uint32_t seed)
{
    return PseudoRandomBytes<std::vector<uint8_t>>(size_t(size), seed);
}

// One MD4 hash for each part, the last over what remains: 2 * P + 1,000,000 bytes give three
// hashes, the third over 1,000,000 bytes. A size of exactly 2 * P gives two, with no closing hash
// of an empty part.
inline std::vector<FileHash> PartHashesOf(const std::vector<uint8_t>& source)
{
    std::vector<FileHash> hashes;
    for (uint64_t start = 0; start < source.size(); start += P)
    {
        FileHash hash{};
        CKnownFile::CreateMD4FromBuffer(source.data() + start, std::min<uint64_t>(P, source.size() - start),
                                        hash.data());
        hashes.push_back(hash);
    }
    return hashes;
}

class PartFileDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        download.folder = dir.path();
        download.data = &data;
    }

    // Up to one part, the file hash is the MD4 of all the data, and no part hashes are made even
    // if asked for. Above that, only part hashes are made. The size must not be 0, because the
    // gap's inclusive end is size - 1.
    void Start(uint64_t size, bool withPartHashes = true, uint32_t seed = 1)
    {
        source = MakeSource(size, seed);
        if (size <= P)
            CKnownFile::CreateMD4FromBuffer(source.data(), size, download.fileHash.data());
        if (withPartHashes && size > P)
            download.partHashes = PartHashesOf(source);
        download.ranges.SetFile(size, download.fileHash, download.GetFileName());
        download.ranges.AddGap(0, size - 1);
    }

    QString dataPath() const { return dir.filePath(QStringLiteral("001.part")); }

    // Both ends are inclusive. The bytes are taken at the file offset, so a replacement buffer
    // must be laid out like the whole file, not hold just the block. The result is 0 for a block
    // that was dropped.
    uint32_t Store(uint64_t start, uint64_t end, const IDownloadPeer* sender = nullptr,
                   const std::vector<uint8_t>* from = nullptr)
    {
        const std::vector<uint8_t>& bytes = from ? *from : source;
        return data.StoreReceivedBlock(end - start + 1, bytes.data() + start, start, end, nullptr, sender);
    }

    void StoreAll(const IDownloadPeer* sender = nullptr, const std::vector<uint8_t>* from = nullptr)
    {
        for (uint64_t start = 0; start < source.size(); start += B)
            Store(start, std::min<uint64_t>(start + B, source.size()) - 1, sender, from);
    }

    // The flush of a tick, then the event loop until the disk worker's batch is back.
    void FlushAndWait()
    {
        data.WriteBufferedData();
        ASSERT_TRUE(WaitUntil([&] { return !data.IsDiskWorkInFlight(); }));
    }

    // Compares whole files, so everything must be received and flushed before the call.
    bool DataFileMatchesSource()
    {
        const QString expected = dir.filePath(QStringLiteral("source.bin"));
        WriteFile(expected, View(source.data(), source.size()));
        return SameFileContent(expected, dataPath());
    }

    QTemporaryDir dir;
    CTestDownload download;
    // Declared after the stub because its initializer takes the stub's members; being destroyed in
    // reverse order, it also goes while its owner still exists.
    CPartFileData data{download,
                       {download.ranges, download.transferred, download.compressionGain, download.lostToCorruption,
                        download.corruptedParts, download.partHashesNeeded}};
    std::vector<uint8_t> source;
};

// A download in a folder on a tmpfs of 1 MiB, which the test can grow.
class PartFileFullDiskTest : public PartFileDataTest
{
protected:
    void SetUp() override
    {
        PartFileDataTest::SetUp();
        small = dir.filePath(QStringLiteral("small"));
        ASSERT_TRUE(QDir().mkpath(small));
        disk = std::make_unique<CSmallFileSystem>(small, "size=1m");
        if (!disk->IsUsable())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        // Replaces the folder set by the base class. The skip above returns before this line, and
        // the test body does not run then.
        download.folder = small;
    }
    void TearDown() override
    {
        // The data file lies on the small file system, so it is closed before the object that
        // holds the mount goes.
        data.Writer().Close();
        disk.reset();
    }

    // A 3,000,000-byte download with 2,500,000 bytes buffered, more than the 1 MB file system holds.
    void BufferMoreThanTheDiskHolds()
    {
        // The 25 blocks of 100,000 bytes stay below the buffer size set here, so no flush falls
        // due by size. The last 500,000 bytes are left missing: the only part stays incomplete and
        // no hash check mixes into the disk tests.
        Start(3000000);
        SDataFileSettings settings;
        settings.fileBufferSize = 10000000;
        data.SetSettings(settings);
        for (uint64_t start = 0; start < 2500000; start += 100000)
            Store(start, start + 99999);
    }

    QString small;
    std::unique_ptr<CSmallFileSystem> disk;
};
