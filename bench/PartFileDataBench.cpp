/*
 * Measures four steps of a download: picking blocks among many sources, picking the next block for
 * one source, storing and writing received data, and checking a finished part. The two picking
 * benchmarks use CPartFileRanges alone with CBenchPeer as the source. The other two put a
 * CPartFileData on top, with CBenchDownload as its owner, and write a real file in a temporary
 * folder. In each, SetFile comes first and AddGap then marks the whole file as missing, before any
 * range is filled or stored.
 */
#include "core/crypto/MD4.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/DownloadPeer.h"
#include "files/partfile/PartFileData.h"
#include "files/partfile/PartFileRanges.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <set>

namespace
{

// A source that answers from three plain fields and constants. Through the interface only
// lastAsked can change, so a pick can leave its mark on the next pick for the same peer.
class CBenchPeer final : public IDownloadPeer
{
public:
    uint32_t GetConnectIP() const override { return ip; }
    bool HasLowID() const override { return false; }
    QString DbgGetClientInfo() const override { return {}; }
    void Ban(const QString&) override {}
    bool HasPartMap() const override { return true; }
    // The bounds check comes first, so a part past the end of the list, or any part while the list
    // is empty, counts as not available.
    bool IsPartAvailable(uint32_t part) const override { return part < parts.size() && parts[part]; }
    uint16_t GetLastAskedPart() const override { return lastAsked; }
    void SetLastAskedPart(uint16_t part) override { lastAsked = part; }
    bool IsOwnClientKind() const override { return false; }
    uint32_t GetVersion() const override { return 0; }
    uint32_t GetDownloadDatarate() const override { return 20000; }
    bool IsSupportingAICH() const override { return false; }
    bool HasAICHMasterHash() const override { return false; }
    const uint8_t* GetAICHMasterHash() const override { return nullptr; }
    bool IsAICHRequestPending() const override { return false; }
    void SendAICHRequest(uint16_t) override {}

    uint32_t ip = 0;
    std::vector<bool> parts;
    uint16_t lastAsked = NO_PART;
};

// A 4 GiB download a third done in scattered ranges, 200 sources offering random parts, three blocks requested
// by each of them.
void BM_PickBlocksToRequest(benchmark::State& state)
{
    constexpr uint64_t size = 4ull << 30;
    constexpr uint32_t sourceCount = 200;
    CPartFileRanges ranges;
    ranges.SetFile(size, {}, QStringLiteral("big.iso"));
    ranges.AddGap(0, size - 1);
    // The fixed seed gives the same ranges and the same parts per source in every run, so that
    // results can be compared.
    std::mt19937_64 generator(3);
    for (int i = 0; i < 300; ++i)
    {
        const uint64_t start = generator() % size;
        // Range ends are inclusive, hence the cap at size - 1. A range may overlap earlier ones.
        ranges.FillGap(start, std::min(size - 1, start + generator() % (8 * ED2K_PART_SIZE)));
    }
    const uint16_t partCount = ranges.GetPartCount();
    std::vector<CBenchPeer> peers(sourceCount);
    std::vector<uint16_t> frequency(partCount, 0);
    for (uint32_t i = 0; i < sourceCount; ++i)
    {
        peers[i].ip = i + 1;
        peers[i].parts.resize(partCount);
        // Each source gets a part with a chance of two in three. frequency is raised in the same
        // step, so it agrees exactly with what the peers offer.
        for (uint16_t part = 0; part < partCount; ++part)
            if (generator() % 3 != 0)
            {
                peers[i].parts[part] = true;
                ++frequency[part];
            }
    }
    // The context stores addresses of frequency and of elements of peers. Neither vector may be
    // resized from here on, or those pointers would dangle.
    SBlockPickContext context;
    context.partFrequency = &frequency;
    context.sourceCount = sourceCount;
    for (uint32_t i = 0; i < 50; ++i)
        context.downloadingSources.push_back(&peers[i]);
    // Up to 600 blocks, three for each of the 200 sources, stay requested for the whole run, so
    // the measured picks have to work around them.
    std::vector<std::unique_ptr<Requested_Block_Struct>> held;
    for (CBenchPeer& peer : peers)
        ranges.PickBlocksToRequest(peer, context, held, 3);

    size_t next = 0;
    for (auto _ : state)
    {
        // Takes the sources in turn, so the time is a mean over their different part lists.
        CBenchPeer& peer = peers[next++ % sourceCount];
        std::vector<std::unique_ptr<Requested_Block_Struct>> blocks;
        ranges.PickBlocksToRequest(peer, context, blocks, 3);
        benchmark::DoNotOptimize(blocks.data());
        state.PauseTiming();
        // Takes the requests back outside the timing. Otherwise each pass would leave up to three
        // more blocks requested, and later passes would measure a different state from the first.
        for (const auto& block : blocks)
            ranges.RemoveRequestedBlock(block->start, block->end);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PickBlocksToRequest)->Unit(benchmark::kMicrosecond);

// One fast source of a 3000 MB download: every completed block asks for the next one, while a tick's worth of
// received blocks (56 of 180 KB, about 10 MB, in the parts the random choice visited) waits in the write buffer.
void BM_PickNextBlockFromOneSource(benchmark::State& state)
{
    constexpr uint64_t size = 3000ull << 20;
    constexpr uint64_t block = 184320;
    CPartFileRanges ranges;
    ranges.SetFile(size, {}, QStringLiteral("big.iso"));
    ranges.AddGap(0, size - 1);
    const uint16_t partCount = ranges.GetPartCount();
    std::mt19937_64 generator(5);
    const std::vector<uint8_t> bytes(block, 0x5A);
    for (int i = 0; i < 56; ++i)
    {
        // Picks a part, then one of its first 50 blocks. 50 blocks take 9,216,000 bytes of a
        // 9,728,000-byte part, so the block never crosses into the next part.
        const uint64_t start = (generator() % partCount) * ED2K_PART_SIZE + (generator() % 50) * block;
        // Drops a block that would run past the end of the file, which can happen in the last
        // part, and one that was drawn before. Fewer than 56 blocks may therefore be stored.
        if (start + block <= size && !ranges.IsRangeComplete(start, start + block - 1) &&
            !ranges.IsAlreadyRequested(start, start + block - 1, true))
        {
            // The block goes into the buffer and its gap is closed, but nothing here writes the
            // buffer out, so it stays filled through all passes.
            ranges.InsertBufferedData(bytes.data(), start, start + block - 1, start + block - 1);
            ranges.FillGap(start, start + block - 1);
        }
    }
    CBenchPeer peer;
    peer.parts.assign(partCount, true);
    std::vector<uint16_t> frequency(partCount, 1);
    SBlockPickContext context;
    context.partFrequency = &frequency;
    context.sourceCount = 1;
    context.downloadingSources.push_back(&peer);
    std::vector<std::unique_ptr<Requested_Block_Struct>> held;
    // Two blocks stay requested throughout, so each measured pick is the one that follows a
    // completed block while others are still under way.
    ranges.PickBlocksToRequest(peer, context, held, 2);
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<Requested_Block_Struct>> blocks;
        ranges.PickBlocksToRequest(peer, context, blocks, 1);
        benchmark::DoNotOptimize(blocks.data());
        state.PauseTiming();
        // Gives the block back, so that the next pass starts with the same two requests.
        for (const auto& picked : blocks)
            ranges.RemoveRequestedBlock(picked->start, picked->end);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PickNextBlockFromOneSource)->Unit(benchmark::kMicrosecond);

// A download with no peers or sources, whose SavePartMet reports success without writing anything.
// The hashes are handed out by reference, so this object must outlive the CPartFileData that uses
// it, and folder must be set before the data file path is asked for.
class CBenchDownload final : public IPartFileDataOwner
{
public:
    QString GetFileName() const override { return QStringLiteral("bench.bin"); }
    QString GetTempFolder() const override { return folder; }
    QString GetDataFilePath() const override { return folder + QStringLiteral("/001.part"); }
    const std::array<uint8_t, 16>& GetFileHash() const override { return hash; }
    const std::vector<std::array<uint8_t, 16>>& GetPartHashes() const override { return partHashes; }
    bool SavePartMet() override { return true; }
    void OnWriteFailed(EWriteFailure) override {}
    IDownloadPeerList* GetPeerList() override { return nullptr; }
    std::vector<IDownloadPeer*> GetSources() const override { return {}; }

    QString folder;
    std::array<uint8_t, 16> hash{};
    std::vector<std::array<uint8_t, 16>> partHashes;
};

// Blocks of 10 KB, as peers send them, into a 256 MB part file in the temporary folder, flushed whenever more than
// the buffer size is held. No part hashes are known, so the part checks cost nothing.
void BM_StoreAndWriteReceivedData(benchmark::State& state)
{
    constexpr uint64_t size = 256ull << 20;
    constexpr uint64_t blockSize = 10240;
    QTemporaryDir dir;
    std::vector<uint8_t> bytes(blockSize, 0x5A);
    CBenchDownload download;
    download.folder = dir.path();
    for (auto _ : state)
    {
        // New ranges and counters for each pass, so each one starts from an empty download. They
        // are declared before data, which is built from them, and so are destroyed after it.
        CPartFileRanges ranges;
        uint64_t transferred = 0, gain = 0, lost = 0;
        std::vector<uint16_t> corrupted;
        bool needed = false;
        CPartFileData data(download, {ranges, transferred, gain, lost, corrupted, needed});
        SDataFileSettings settings;
        // The benchmark's argument, 256 KiB or 4 MiB. The smaller buffer is first exceeded by the
        // 26th block (266,240 bytes), the larger by the 410th (4,198,400 bytes).
        settings.fileBufferSize = static_cast<uint64_t>(state.range(0));
        data.SetSettings(settings);
        ranges.SetFile(size, {}, download.GetFileName());
        ranges.AddGap(0, size - 1);
        for (uint64_t start = 0; start < size; start += blockSize)
        {
            data.StoreReceivedBlock(blockSize, bytes.data(), start, start + blockSize - 1, nullptr, nullptr);
            if (data.IsFlushDue())
                data.WriteBufferedData();
        }
        state.PauseTiming();
        // Removed with the clock stopped, so that each pass creates the data file anew instead of
        // writing over the old one.
        QFile::remove(download.GetDataFilePath());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_StoreAndWriteReceivedData)->Arg(262144)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The check of one complete part of 9,728,000 bytes against its hash, the data file in the page cache: what every
// part costs the receiving thread once its last byte is written.
void BM_CheckOnePart(benchmark::State& state)
{
    constexpr uint64_t size = 2 * ED2K_PART_SIZE;
    QTemporaryDir dir;
    CBenchDownload download;
    download.folder = dir.path();
    std::vector<uint8_t> bytes(size);
    std::mt19937_64 generator(7);
    for (uint8_t& byte : bytes)
        byte = uint8_t(generator());
    // The hashes are in place before any data is stored, and each covers exactly the bytes of its
    // own part, so that a check has something to match.
    download.partHashes.resize(2);
    CMD4::Hash(bytes.data(), ED2K_PART_SIZE, download.partHashes[0].data());
    CMD4::Hash(bytes.data() + ED2K_PART_SIZE, ED2K_PART_SIZE, download.partHashes[1].data());
    CPartFileRanges ranges;
    uint64_t transferred = 0, gain = 0, lost = 0;
    std::vector<uint16_t> corrupted;
    bool needed = false;
    CPartFileData data(download, {ranges, transferred, gain, lost, corrupted, needed});
    ranges.SetFile(size, {}, download.GetFileName());
    ranges.AddGap(0, size - 1);
    // Both parts arrive as one block of 19,456,000 bytes and are written out before the loop, so
    // the timed check finds them in the data file.
    data.StoreReceivedBlock(size, bytes.data(), 0, size - 1, nullptr, nullptr);
    data.WriteBufferedData(true);
    for (auto _ : state)
        if (!data.HashSinglePart(0))
            state.SkipWithError("the part does not match its hash");
    // Only part 0 is hashed in a pass, so one part's size is counted and not the whole file's.
    state.SetBytesProcessed(int64_t(state.iterations() * ED2K_PART_SIZE));
}
BENCHMARK(BM_CheckOnePart)->Unit(benchmark::kMillisecond);

} // namespace
