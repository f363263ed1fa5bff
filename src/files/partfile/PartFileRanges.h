#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <vector>

class IDownloadPeer;

// A missing byte range; end is the last missing byte.
struct Gap_Struct
{
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const Gap_Struct&) const = default;
};

// A range asked of one peer. The peer owns it; the download's list only refers to it.
struct Requested_Block_Struct
{
    uint64_t start = 0;
    uint64_t end = 0;
    std::array<uint8_t, 16> fileHash{};
    uint64_t transferred = 0;
};

// Received bytes not written to the data file yet.
struct PartFileBufferedData
{
    std::vector<uint8_t> data;
    uint64_t start = 0;
    uint64_t end = 0;
    // Handed to the disk worker: its bytes are being written and no more may join them.
    bool inFlight = false;
};

// What block selection needs to know of a download beyond its ranges.
struct SBlockPickContext
{
    // How many sources offer each part.
    const std::vector<uint16_t>* partFrequency = nullptr;
    uint32_t sourceCount = 0;
    uint32_t a4afSourceCount = 0;
    // The sources currently sending data.
    std::vector<const IDownloadPeer*> downloadingSources;
    // The user asked for the parts a preview needs first, and the file can be previewed.
    bool previewWanted = false;
    // 0 to 0x7FFF; tests replace it to make ties repeatable.
    std::function<int()> random;
};

// The facts a part's rank is computed from during block selection.
struct SChunkFacts
{
    uint16_t frequency = 0;            // f: sources offering the part
    uint32_t rareBound = 3;            // e: very rare up to e, rare up to 2e, common up to 4e
    uint64_t done = 0;                 // D: bytes present or requested, at most one part
    bool critical = false;             // C: needed for a preview
    bool requested = false;            // R: some block of it is requested
    bool lastAsked = false;            // L: the peer was last asked blocks of it
    uint32_t time = 2000;              // T: time estimate for the rest of the part
    uint32_t missingAtDownloaders = 0; // V: downloading sources that lack the part
    uint32_t sourceCount = 0;
    uint32_t a4afSourceCount = 0;
    int random = 0; // a draw of 0 to 0x7FFF, used for common parts
};

// Lower is asked first. All in unsigned 16-bit arithmetic, wrapping as the original formula does.
uint16_t ComputeChunkRank(const SChunkFacts& facts);

// The missing ranges, the requested blocks and the buffered received data of a download, with the arithmetic on
// them and the choice of the next blocks to ask a peer for. All ranges are inclusive.
class CPartFileRanges final
{
public:
    void SetFile(uint64_t size, const std::array<uint8_t, 16>& hash, const QString& name);
    uint64_t GetFileSize() const { return fileSize; }
    uint16_t GetPartCount() const;
    uint64_t PartStart(uint64_t part) const;
    uint64_t PartEnd(uint64_t part) const; // last byte

    // Gaps. AddGap returns false when the range was already inside one gap.
    bool AddGap(uint64_t start, uint64_t end);
    void FillGap(uint64_t start, uint64_t end);
    bool IsRangeComplete(uint64_t start, uint64_t end, bool alsoBuffered = false) const;
    bool IsPureGap(uint64_t start, uint64_t end) const;
    uint64_t GetTotalGapSizeInRange(uint64_t start, uint64_t end) const;
    uint64_t GetTotalGapSizeInPart(uint64_t part) const;
    uint64_t GetTotalGapSize() const;
    bool HasGaps() const { return !gaps.empty(); }
    // The stretches between the gaps, ascending; onDisk counts buffered ranges as gaps too.
    void GetFilledRanges(std::vector<Gap_Struct>& filled, bool onDisk = false) const;
    const std::vector<Gap_Struct>& GetGapList() const { return gaps; }
    void ClearGaps() { gaps.clear(); }

    // Requested blocks.
    bool IsAlreadyRequested(uint64_t start, uint64_t end, bool alsoBuffered = false) const;
    void AddRequestedBlock(Requested_Block_Struct* block) { requestedBlocks.push_back(block); }
    bool RemoveRequestedBlock(uint64_t start, uint64_t end);
    bool IsRequestedBlock(const Requested_Block_Struct* block) const;
    bool HasRequestedBlocks() const { return !requestedBlocks.empty(); }
    const std::vector<Requested_Block_Struct*>& GetRequestedBlocks() const { return requestedBlocks; }
    bool GetNextEmptyBlockInPart(uint16_t part, Requested_Block_Struct* block) const;
    bool ShrinkToAvoidCollision(uint64_t& start, uint64_t& end) const;
    // Fills blocks (newly made, owned by the caller from then on, also entered in the requested list) up to count.
    bool PickBlocksToRequest(IDownloadPeer& peer, const SBlockPickContext& context,
                             std::vector<std::unique_ptr<Requested_Block_Struct>>& blocks, uint16_t count);

    // Buffered data, sorted by end. Received bytes [start, end] join the range they follow when it has room; a new
    // range gets room up to expectedEnd, where the data is expected to go on (the end of the requested block), so
    // that the pieces of one block share one buffer.
    void InsertBufferedData(const uint8_t* data, uint64_t start, uint64_t end, uint64_t expectedEnd);
    const std::deque<PartFileBufferedData>& BufferedData() const { return bufferedData; }
    uint64_t GetBufferedBytes() const { return bufferedBytes; }
    bool HasBufferedDataIn(uint64_t start, uint64_t end) const;
    // Every buffered range becomes part of the batch being written.
    void MarkBufferedDataInFlight();
    // The first count ranges of the batch reached the file and leave the list; the rest of the batch, not written
    // after an error, is buffered as before.
    void ReleaseWrittenBufferedData(size_t count);
    void ClearBufferedData();
    // The gaps as they are on disk: buffered ranges count as missing until written.
    std::vector<Gap_Struct> GetGapsOnDisk() const;

private:
    struct SChunk
    {
        uint16_t part = 0;
        uint16_t rank = 0;
    };

    void BuildChunkList(const IDownloadPeer& peer, const SBlockPickContext& context, std::vector<SChunk>& chunks) const;
    // Bytes in gaps and requested, per part, gathered in one walk of each list.
    struct SPartTotals
    {
        std::vector<uint64_t> gapBytes;
        std::vector<uint64_t> requestedBytes;
    };
    SPartTotals GatherPartTotals() const;
    SChunkFacts ChunkFacts(uint16_t part, uint16_t lastAsked, const SBlockPickContext& context,
                           const SPartTotals& totals) const;
    static size_t ChooseChunk(const std::vector<SChunk>& chunks, const std::function<int()>& random);
    void CountBufferedBytes(uint64_t start, uint64_t end, bool added);

    uint64_t fileSize = 0;
    std::array<uint8_t, 16> fileHash{};
    QString fileName;
    std::vector<Gap_Struct> gaps;
    std::vector<Requested_Block_Struct*> requestedBlocks;
    // A deque, not a list: block selection looks through these ranges for every part it considers, and a walk
    // over scattered list nodes was most of its time.
    std::deque<PartFileBufferedData> bufferedData;
    uint64_t bufferedBytes = 0;
    // Buffered bytes per part, kept as ranges come and go: block selection asks it of every part.
    std::vector<uint64_t> bufferedPerPart;
    // The longest range buffered since the list was last empty, which bounds the search for ranges in a stretch.
    uint64_t longestBuffered = 0;
};
