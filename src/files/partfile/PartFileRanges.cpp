/*
 * Keeps the books on which bytes of a download are missing, requested or buffered, and picks from
 * them the blocks to ask of a peer. Gaps are an unsorted list of inclusive ranges that don't
 * overlap, requested blocks are raw pointers to blocks owned elsewhere, and buffered ranges are
 * sorted by their end. PickBlocksToRequest lists the parts a peer can supply, ranks them, takes
 * the lowest rank and cuts blocks from that part. Buffered ranges are inserted, marked in flight
 * for a write and then released, and the byte counts per part change with each insertion and
 * release.
 */
#include "files/partfile/PartFileRanges.h"

#include "core/log/Log.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/DownloadPeer.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Room set aside for the rest of a block: the blocks asked for end at the boundaries of AICH blocks, so one buffer
// holds a whole block, and a tick's worth of ranges stays a few hundred at full speed. The buffers freed by a flush
// stay on the heap for the next ones (RetainHeapForTransfers).
constexpr uint64_t MAX_BUFFER_RESERVE = AICH_BLOCK_SIZE;

// Calls add(part, bytes) for every part the range [start, end] of a file of fileSize bytes touches.
template <class Add>
void ForEachPartIn(uint64_t fileSize, uint64_t start, uint64_t end, Add add)
{
    // Without this the subtraction below would wrap round for an empty file.
    if (fileSize == 0)
        return;
    end = std::min(end, fileSize - 1);
    // With parts of 100 bytes and a file of 300, the range 150 to 320 is cut to 299 and gives
    // add(1, 50) and add(2, 100). Bytes past the file's end are dropped, so callers can index
    // arrays sized by the part count.
    for (uint64_t part = start / ED2K_PART_SIZE; start <= end; ++part)
    {
        const uint64_t stop = std::min(end, (part + 1) * ED2K_PART_SIZE - 1);
        add(part, stop - start + 1);
        start = stop + 1;
    }
}

bool Overlaps(uint64_t aStart, uint64_t aEnd, uint64_t bStart, uint64_t bEnd)
{
    // Both ends are inclusive, so sharing a single byte is an overlap and merely touching is not.
    return aStart <= bEnd && aEnd >= bStart;
}

uint64_t OverlapSize(uint64_t aStart, uint64_t aEnd, uint64_t bStart, uint64_t bEnd)
{
    if (!Overlaps(aStart, aEnd, bStart, bEnd))
        return 0;
    return std::min(aEnd, bEnd) - std::max(aStart, bStart) + 1;
}

// Merges [start, end] into the list; false when one gap already holds it.
bool AddGapTo(std::vector<Gap_Struct>& gaps, uint64_t start, uint64_t end)
{
    // Each gap that overlaps the new range is taken out and the range grows to cover it; the
    // result goes in at the end, so the list has no order. Adding 50-149 to a gap 0-99 leaves one
    // gap 0-149, while adding 100-199 leaves two that touch.
    for (auto it = gaps.begin(); it != gaps.end();)
    {
        // A gap with the same start takes this branch even if it reaches further, so it is
        // replaced by an equal one and the call returns true.
        if (it->start >= start && it->start <= end)
        {
            end = std::max(end, it->end);
            it = gaps.erase(it);
        }
        else if (it->end >= start && it->end <= end)
        {
            start = it->start;
            it = gaps.erase(it);
        }
        else if (it->start <= start && it->end >= end)
            return false;
        else
            ++it;
    }
    gaps.push_back(Gap_Struct{start, end});
    return true;
}

} // namespace

// Turns the facts about a part into a rank; ChooseChunk takes the lowest. The cases are tested in
// order and the first that fits decides. Not requested, not last asked and not critical cost a
// point each in several cases, so they mostly settle near ties, while a higher done percentage
// lowers the rank in all cases.
uint16_t ComputeChunkRank(const SChunkFacts& c)
{
    // Every term is reduced modulo 2^16 at the end, which is what stepwise unsigned 16-bit arithmetic gives.
    const int64_t f = c.frequency;
    const int64_t e = c.rareBound;
    const int64_t notR = c.requested ? 0 : 1;
    const int64_t notL = c.lastAsked ? 0 : 1;
    const int64_t notC = c.critical ? 0 : 1;
    const int64_t done = static_cast<int64_t>(std::min(c.done, ED2K_PART_SIZE));
    // Rounded up, so a single byte done already counts as 1 percent; only a part with nothing done
    // gives 0.
    const int64_t p = std::min<int64_t>(100, (done * 100 + static_cast<int64_t>(ED2K_PART_SIZE) - 1) /
                                                 static_cast<int64_t>(ED2K_PART_SIZE));
    const int64_t t = c.time;
    const int64_t v = c.missingAtDownloaders;
    int64_t rank = 0;
    // When no more sources are here than are held by other files, a part already begun gets a low
    // rank so that it is finished first. The smallest sum is 0, since p is at most 100.
    if (done > 0 && c.sourceCount <= c.a4afSourceCount)
        rank = f + (c.critical ? 0 : 200) + notL + notR - p + t + 100;
    else if (f <= e)
        rank = 3100 + 75 * f + notR + notL + notC - p + v;
    else if (c.critical)
        rank = (c.requested && !c.lastAsked ? 20000 : 10000) + 100 - p;
    else if (f <= 2 * e)
        rank = 10201 + 25 * f + notR + notL - p + v;
    else if (f <= 4 * e)
    {
        const int64_t spread = 4 * e - 2 * e;
        // Scales the random number, 0 to 0x7FFF, to 1 to spread + 1, rounding to nearest. With e =
        // 3 the spread is 6 and r runs from 1 to 7.
        const int64_t r = (static_cast<int64_t>(c.random) * spread + 0x3FFF) / 0x7FFF + 1;
        // Each missing percent weighs 5 here and an untouched part pays 500 more, so among common
        // parts the ones nearly done come first. The part last asked skips the random share and
        // stays ahead of its equals.
        rank = f + (c.lastAsked ? 0 : r) + 5 * (100 - p) + (c.requested ? 20101 : 20201 + spread) +
               (done == 0 ? 500 : 0) + t;
    }
    else
        rank = 30100 + notR + notL - p + t;
    return static_cast<uint16_t>(rank);
}

// Sets only the identity of the file; gaps, requested blocks and buffered data stay as they are.
void CPartFileRanges::SetFile(uint64_t size, const std::array<uint8_t, 16>& hash, const QString& name)
{
    fileSize = size;
    fileHash = hash;
    fileName = name;
}

uint16_t CPartFileRanges::GetPartCount() const
{
    // Rounds up: one byte more than a full part makes two parts, an exact multiple adds no empty
    // one, and an empty file has none.
    return static_cast<uint16_t>((fileSize + ED2K_PART_SIZE - 1) / ED2K_PART_SIZE);
}

uint64_t CPartFileRanges::PartStart(uint64_t part) const
{
    return part * ED2K_PART_SIZE;
}

uint64_t CPartFileRanges::PartEnd(uint64_t part) const
{
    // The last part ends with the file. An empty file would make the subtraction wrap, so callers
    // have to rule it out.
    return std::min(PartStart(part) + ED2K_PART_SIZE - 1, fileSize - 1);
}

bool CPartFileRanges::AddGap(uint64_t start, uint64_t end)
{
    return AddGapTo(gaps, start, end);
}

void CPartFileRanges::FillGap(uint64_t start, uint64_t end)
{
    for (auto it = gaps.begin(); it != gaps.end();)
    {
        // A gap wholly inside the filled range disappears; the cases after it trim one side or
        // split the gap.
        if (it->start >= start && it->end <= end)
        {
            it = gaps.erase(it);
            continue;
        }
        if (it->start >= start && it->start <= end)
            it->start = end + 1;
        else if (it->end >= start && it->end <= end)
            it->end = start - 1;
        else if (it->start < start && it->end > end)
        {
            // Filling 100-199 in a gap 0-999 leaves 0-99 and 200-999. Since gaps don't overlap, no
            // other can be touched, and the return is needed because push_back may invalidate the
            // iterator.
            const uint64_t oldEnd = it->end;
            it->end = start - 1;
            gaps.push_back(Gap_Struct{end + 1, oldEnd});
            return;
        }
        ++it;
    }
}

// Any shared byte with a gap makes the range incomplete. With alsoBuffered set, bytes still
// waiting in memory do so too.
bool CPartFileRanges::IsRangeComplete(uint64_t start, uint64_t end, bool alsoBuffered) const
{
    end = std::min(end, fileSize - 1);
    for (const Gap_Struct& gap : gaps)
        if (Overlaps(gap.start, gap.end, start, end))
            return false;
    return !alsoBuffered || !HasBufferedDataIn(start, end);
}

bool CPartFileRanges::IsPureGap(uint64_t start, uint64_t end) const
{
    end = std::min(end, fileSize - 1);
    // One gap must hold the whole range. Two gaps that touch, such as 0-99 and 100-199, do not
    // make 50-150 a pure gap, because AddGap keeps them apart.
    return std::any_of(gaps.begin(), gaps.end(),
                       [&](const Gap_Struct& gap) { return gap.start <= start && gap.end >= end; });
}

uint64_t CPartFileRanges::GetTotalGapSizeInRange(uint64_t start, uint64_t end) const
{
    uint64_t total = 0;
    // The sum is right only because gaps never overlap; otherwise bytes would count twice.
    for (const Gap_Struct& gap : gaps)
        total += OverlapSize(gap.start, gap.end, start, end);
    return total;
}

uint64_t CPartFileRanges::GetTotalGapSizeInPart(uint64_t part) const
{
    return GetTotalGapSizeInRange(PartStart(part), PartEnd(part));
}

uint64_t CPartFileRanges::GetTotalGapSize() const
{
    uint64_t total = 0;
    for (const Gap_Struct& gap : gaps)
        total += gap.end - gap.start + 1;
    return total;
}

// Appends to the list without clearing it. Counted for the disk, buffered ranges are treated as
// missing.
void CPartFileRanges::GetFilledRanges(std::vector<Gap_Struct>& filled, bool onDisk) const
{
    std::vector<Gap_Struct> sorted = onDisk ? GetGapsOnDisk() : gaps;
    std::sort(sorted.begin(), sorted.end(), [](const Gap_Struct& a, const Gap_Struct& b) { return a.start < b.start; });
    uint64_t next = 0;
    // The walk needs the sorted copy, and next is the first byte not yet dealt with. In a file of
    // 1000 bytes, gaps 0-99 and 500-599 give 100-499 and then 600-999 from the check after the
    // loop.
    for (const Gap_Struct& gap : sorted)
    {
        if (gap.start > next)
            filled.push_back(Gap_Struct{next, gap.start - 1});
        next = std::max(next, gap.end + 1);
    }
    if (fileSize > 0 && next <= fileSize - 1)
        filled.push_back(Gap_Struct{next, fileSize - 1});
}

bool CPartFileRanges::IsAlreadyRequested(uint64_t start, uint64_t end, bool alsoBuffered) const
{
    for (const Requested_Block_Struct* block : requestedBlocks)
        if (Overlaps(block->start, block->end, start, end))
            return true;
    if (alsoBuffered && HasBufferedDataIn(start, end))
    {
        WriteDebugLog("CPartFile::IsAlreadyRequested, collision with buffered data found");
        return true;
    }
    return false;
}

// Drops the blocks that contain the whole range, so a piece of a block is enough to name it. Only
// the pointers go; the blocks themselves are not freed here.
bool CPartFileRanges::RemoveRequestedBlock(uint64_t start, uint64_t end)
{
    const auto removed =
        std::remove_if(requestedBlocks.begin(), requestedBlocks.end(),
                       [&](const Requested_Block_Struct* block) { return block->start <= start && block->end >= end; });
    const bool any = removed != requestedBlocks.end();
    requestedBlocks.erase(removed, requestedBlocks.end());
    return any;
}

bool CPartFileRanges::IsRequestedBlock(const Requested_Block_Struct* block) const
{
    // Compares addresses without reading the block, so it can be asked about a pointer whose block
    // may be gone.
    return std::find(requestedBlocks.begin(), requestedBlocks.end(), block) != requestedBlocks.end();
}

// Cuts the range until it clears all requested and buffered ranges; false when nothing usable is
// left. Both arguments may have changed even then, so callers pass copies. Since the range only
// shrinks, a range it has cleared can't collide again.
bool CPartFileRanges::ShrinkToAvoidCollision(uint64_t& start, uint64_t& end) const
{
    const auto avoid = [&](uint64_t otherStart, uint64_t otherEnd)
    {
        if (!Overlaps(otherStart, otherEnd, start, end))
            return true;
        // The piece before the obstacle is kept and what lies behind it is given up: 0-179 against
        // 100-149 becomes 0-99. A remainder of one byte counts as no room.
        if (otherStart > start)
        {
            end = otherStart - 1;
            return end != start;
        }
        if (otherEnd >= end)
            return false;
        start = otherEnd + 1;
        return start != end;
    };
    for (const Requested_Block_Struct* block : requestedBlocks)
        if (!avoid(block->start, block->end))
            return false;
    for (const PartFileBufferedData& item : bufferedData)
        if (!avoid(item.start, item.end))
            return false;
    return true;
}

// Finds the first stretch of a part that is missing and neither requested nor buffered. A null
// block only asks whether there is one. Nothing is recorded as requested; the caller does that.
bool CPartFileRanges::GetNextEmptyBlockInPart(uint16_t part, Requested_Block_Struct* block) const
{
    const uint64_t partStart = PartStart(part);
    if (fileSize == 0 || partStart >= fileSize)
        return false;
    const uint64_t partEnd = PartEnd(part);
    uint64_t position = partStart;
    for (;;)
    {
        const Gap_Struct* first = nullptr;
        // Gaps are unsorted, so the lowest one from position on has to be searched for in each
        // round.
        for (const Gap_Struct& gap : gaps)
            if (Overlaps(gap.start, gap.end, position, partEnd) && (!first || gap.start < first->start))
                first = &gap;
        if (!first)
            return false;

        uint64_t blockStart = std::max(first->start, position);
        if (blockStart > partEnd)
            return false;
        // Blocks stop at the next AICH boundary counted from the start of the part. If AICH blocks
        // had 1000 bytes, a gap starting at byte 1500 of the part would give a block ending at
        // 1999 at the latest.
        const uint64_t aichEnd = partStart + ((blockStart - partStart) / AICH_BLOCK_SIZE + 1) * AICH_BLOCK_SIZE - 1;
        uint64_t blockEnd = std::min({first->end, partEnd, aichEnd});

        bool found = !IsAlreadyRequested(blockStart, blockEnd, true);
        if (!found)
        {
            // Works on copies because a failed attempt leaves its arguments changed, and blockEnd
            // is still needed to move on.
            uint64_t shrunkStart = blockStart;
            uint64_t shrunkEnd = blockEnd;
            if (ShrinkToAvoidCollision(shrunkStart, shrunkEnd))
            {
                WriteDebugLog("Shrunk interval to prevent collision with already requested block: Old interval "
                              "%llu-%llu. New interval: %llu-%llu. File %s.",
                              static_cast<unsigned long long>(blockStart), static_cast<unsigned long long>(blockEnd),
                              static_cast<unsigned long long>(shrunkStart), static_cast<unsigned long long>(shrunkEnd),
                              fileName);
                blockStart = shrunkStart;
                blockEnd = shrunkEnd;
                found = true;
            }
        }
        if (found)
        {
            if (block)
            {
                block->start = blockStart;
                block->end = blockEnd;
                block->fileHash = fileHash;
                block->transferred = 0;
            }
            return true;
        }
        if (blockEnd == partEnd)
            return false;
        // Goes past the occupied stretch. The position rises each time and the check above stops
        // it at the part's end, so the loop must finish.
        position = blockEnd + 1;
    }
}

// One pass over the gaps and one over the requested blocks serve all parts, instead of searching
// both lists again for each part.
CPartFileRanges::SPartTotals CPartFileRanges::GatherPartTotals() const
{
    SPartTotals totals;
    const uint16_t partCount = GetPartCount();
    totals.gapBytes.assign(partCount, 0);
    totals.requestedBytes.assign(partCount, 0);
    const auto into = [](std::vector<uint64_t>& perPart)
    { return [&perPart](uint64_t part, uint64_t bytes) { perPart[part] += bytes; }; };
    for (const Gap_Struct& gap : gaps)
        ForEachPartIn(fileSize, gap.start, gap.end, into(totals.gapBytes));
    for (const Requested_Block_Struct* block : requestedBlocks)
        ForEachPartIn(fileSize, block->start, block->end, into(totals.requestedBytes));
    return totals;
}

SChunkFacts CPartFileRanges::ChunkFacts(uint16_t part, uint16_t lastAsked, const SBlockPickContext& context,
                                        const SPartTotals& totals) const
{
    SChunkFacts facts;
    const std::vector<uint16_t>& frequency = *context.partFrequency;
    facts.frequency = part < frequency.size() ? frequency[part] : 0;
    // A tenth of the sources, rounded up but at least 3: 25 sources give 3 and 45 give 5.
    facts.rareBound = std::max<uint32_t>(3, (context.sourceCount + 9) / 10);
    facts.sourceCount = context.sourceCount;
    facts.a4afSourceCount = context.a4afSourceCount;

    const uint64_t partStart = PartStart(part);
    const uint64_t partEnd = PartEnd(part);
    const uint16_t partCount = GetPartCount();
    // For a preview the first and last parts matter, and the one before the last as well when the
    // last is shorter than 3,242,665 bytes.
    facts.critical = context.previewWanted && (part == 0 || part + 1 == partCount ||
                                               (part + 2 == partCount && fileSize - (partEnd + 1) < 3242665));

    // Requested bytes count as done already. A block may still be listed after part of its gap was
    // filled, which counts those bytes twice, hence the cap below.
    const uint64_t done = (partEnd - partStart + 1) - totals.gapBytes[part] + totals.requestedBytes[part];
    facts.requested = totals.requestedBytes[part] > 0;
    facts.done = std::min(done, ED2K_PART_SIZE);
    facts.lastAsked = part == lastAsked;

    const std::vector<const IDownloadPeer*>& downloading = context.downloadingSources;
    if (downloading.size() > 1)
    {
        // Starts at 1 so that the division works when no downloading source has the part.
        uint64_t weight = 1;
        for (const IDownloadPeer* source : downloading)
        {
            if (source->IsPartAvailable(part))
                weight += source->GetDownloadDatarate() + 500ull;
            else
                ++facts.missingAtDownloaders;
        }
        // A rough time to fetch the rest, up to 2000. Two sources at 10,000 bytes per second give
        // a weight of 21,001, so an untouched part of 9,728,000 bytes gets 92.
        facts.time = static_cast<uint32_t>(std::min<uint64_t>(2000, (ED2K_PART_SIZE - facts.done) / (5 * weight)));
    }
    else
    {
        for (const IDownloadPeer* source : downloading)
            if (!source->IsPartAvailable(part))
                ++facts.missingAtDownloaders;
    }
    return facts;
}

// Lists the parts that the peer has, that still miss bytes and that have a free block, each with
// its rank. Leaving out parts without a free block is what lets PickBlocksToRequest come to an
// end.
void CPartFileRanges::BuildChunkList(const IDownloadPeer& peer, const SBlockPickContext& context,
                                     std::vector<SChunk>& chunks) const
{
    const uint16_t partCount = GetPartCount();
    const uint16_t lastAsked = peer.GetLastAskedPart();
    const SPartTotals totals = GatherPartTotals();
    for (uint16_t part = 0; part < partCount; ++part)
    {
        if (!peer.IsPartAvailable(part) || totals.gapBytes[part] == 0)
            continue;
        // A part that is one whole gap with nothing requested or buffered in it has its first block free; the
        // search below walks the requested and buffered ranges, for every part of a large download.
        const bool untouched = totals.gapBytes[part] == PartEnd(part) - PartStart(part) + 1 &&
                               totals.requestedBytes[part] == 0 &&
                               (part >= bufferedPerPart.size() || bufferedPerPart[part] == 0);
        if (!untouched && !GetNextEmptyBlockInPart(part, nullptr))
            continue;
        SChunkFacts facts = ChunkFacts(part, lastAsked, context, totals);
        // This and the next line repeat the case tests of ComputeChunkRank, so that a random
        // number is drawn just where the rank uses it. A change to the cases there has to be made
        // here too.
        const bool firstCase = facts.done > 0 && facts.sourceCount <= facts.a4afSourceCount;
        const bool common = facts.frequency > facts.rareBound * 2 && facts.frequency <= facts.rareBound * 4;
        if (!firstCase && !facts.critical && common)
            facts.random = context.random();
        chunks.push_back(SChunk{part, ComputeChunkRank(facts)});
    }
}

// Returns the index of a part with the lowest rank. The list must not be empty, as 0 would then be
// no valid index.
size_t CPartFileRanges::ChooseChunk(const std::vector<SChunk>& chunks, const std::function<int()>& random)
{
    uint16_t lowest = 0xFFFF;
    size_t ties = 0;
    for (const SChunk& chunk : chunks)
    {
        if (chunk.rank < lowest)
        {
            lowest = chunk.rank;
            ties = 1;
        }
        else if (chunk.rank == lowest)
            ++ties;
    }
    // Draws one of the ties, 1 to ties, from a random number of 0 to 0x7FFF. With two ties, 0 to
    // 0x3FFF takes the first and the rest the second.
    const size_t wanted = ties > 1 ? (static_cast<size_t>(random()) * (ties - 1) + 0x3FFF) / 0x7FFF + 1 : 1;
    size_t seen = 0;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].rank == lowest && ++seen == wanted)
            return i;
    return 0;
}

// Appends up to count blocks and returns true if it added at least one, so fewer than asked is
// still a success. Blocks already in the list are kept and not counted.
bool CPartFileRanges::PickBlocksToRequest(IDownloadPeer& peer, const SBlockPickContext& context,
                                          std::vector<std::unique_ptr<Requested_Block_Struct>>& blocks, uint16_t count)
{
    if (count == 0 || !peer.HasPartMap() || !context.partFrequency)
        return false;
    const size_t before = blocks.size();
    // The mask keeps the number within the 0x7FFF that the scaling in the rank and the tie draw
    // relies on.
    const std::function<int()> random = context.random ? context.random : [] { return std::rand() & 0x7FFF; };
    SBlockPickContext pickContext = context;
    pickContext.random = random;

    uint16_t current = IDownloadPeer::NO_PART;
    // These peers go on with the part last asked for as long as it has a free block; for others a
    // part is chosen anew in each call.
    if (peer.IsOwnClientKind() && peer.GetVersion() < 0xA85C)
        current = peer.GetLastAskedPart();

    std::vector<SChunk> chunks;
    while (blocks.size() - before < count)
    {
        if (current != IDownloadPeer::NO_PART)
        {
            auto block = std::make_unique<Requested_Block_Struct>();
            if (GetNextEmptyBlockInPart(current, block.get()))
            {
                // The caller gets the block while a raw pointer to it stays here, so it must leave
                // requestedBlocks before its owner frees it. Recording it now also makes the next
                // search skip it.
                requestedBlocks.push_back(block.get());
                blocks.push_back(std::move(block));
                continue;
            }
            // The part has no free block left, so the next round picks another.
            current = IDownloadPeer::NO_PART;
            peer.SetLastAskedPart(IDownloadPeer::NO_PART);
        }
        // The ranks are worked out once and used until the list runs out, though requests made
        // meanwhile would change them. A list still empty after rebuilding means the peer has
        // nothing more to offer.
        if (chunks.empty())
            BuildChunkList(peer, pickContext, chunks);
        if (chunks.empty())
            break;
        const size_t chosen = ChooseChunk(chunks, random);
        current = chunks[chosen].part;
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(chosen));
        peer.SetLastAskedPart(current);
    }
    return blocks.size() > before;
}

// Copies received bytes into the buffer, where possible by extending the range just before them.
// It does not touch the gaps.
void CPartFileRanges::InsertBufferedData(const uint8_t* data, uint64_t start, uint64_t end, uint64_t expectedEnd)
{
    const uint64_t length = end - start + 1;
    bufferedBytes += length;
    CountBufferedBytes(start, end, true);
    // Sorted by end: before the first range that ends at or after the new one, where a walk from the tail stops. Two
    // ticks' worth of ranges are hundreds, and the blocks of different parts arrive interleaved, so it is searched.
    const auto position = std::partition_point(bufferedData.begin(), bufferedData.end(),
                                               [end](const PartFileBufferedData& item) { return item.end < end; });
    if (position != bufferedData.begin())
    {
        PartFileBufferedData& previous = *std::prev(position);
        // A range in flight must not grow: its release drops it whole, and the added bytes would
        // be lost unwritten. Growing only within the reserved room avoids moving the data.
        if (!previous.inFlight && previous.end + 1 == start &&
            previous.data.capacity() - previous.data.size() >= length)
        {
            previous.data.insert(previous.data.end(), data, data + length);
            // The order by end holds, because the next range ends at or after this one.
            previous.end = end;
            longestBuffered = std::max<uint64_t>(longestBuffered, previous.data.size());
            return;
        }
    }
    PartFileBufferedData item;
    // Makes room for the rest of the expected block so that later packets can be appended; an
    // expectedEnd below end is ignored.
    item.data.reserve(size_t(std::min(std::max(expectedEnd, end) - start + 1, MAX_BUFFER_RESERVE)));
    item.data.assign(data, data + length);
    item.start = start;
    item.end = end;
    longestBuffered = std::max(longestBuffered, length);
    bufferedData.insert(position, std::move(item));
}

void CPartFileRanges::CountBufferedBytes(uint64_t start, uint64_t end, bool added)
{
    // The table is empty at first and after ClearBufferedData, so it is sized on demand.
    if (bufferedPerPart.size() < GetPartCount())
        bufferedPerPart.resize(GetPartCount(), 0);
    ForEachPartIn(fileSize, start, end,
                  [&](uint64_t part, uint64_t bytes)
                  {
                      if (part < bufferedPerPart.size())
                          bufferedPerPart[part] = added ? bufferedPerPart[part] + bytes : bufferedPerPart[part] - bytes;
                  });
}

bool CPartFileRanges::HasBufferedDataIn(uint64_t start, uint64_t end) const
{
    // Sorted by end, and no range is longer than the longest ever buffered: the ranges that may reach into [start,
    // end] end between start and end + that length, so only those are looked at, even when a range overlaps another.
    auto item = std::partition_point(bufferedData.begin(), bufferedData.end(),
                                     [start](const PartFileBufferedData& range) { return range.end < start; });
    // The minimum keeps the sum from wrapping. With a longest range of 100, a query for 500-599
    // looks only at ranges ending from 500 to 699.
    const uint64_t lastPossibleEnd = end + std::min(longestBuffered, UINT64_MAX - end);
    // A range within these ends may still start after the query, so its start is checked as well.
    for (; item != bufferedData.end() && item->end <= lastPossibleEnd; ++item)
        if (item->start <= end)
            return true;
    return false;
}

void CPartFileRanges::MarkBufferedDataInFlight()
{
    // All that is buffered now forms the batch; what comes in later becomes ranges of its own,
    // since InsertBufferedData does not extend marked ones.
    for (PartFileBufferedData& item : bufferedData)
        item.inFlight = true;
}

// Drops the first count ranges in flight, those written, and closes the gaps they leave in the
// list. With A and C in flight, B between them and a count of 1, A goes, B stays and C waits for
// the next write.
void CPartFileRanges::ReleaseWrittenBufferedData(size_t count)
{
    // Ranges received meanwhile may sit between those of the batch; the order of all stays as it is.
    auto kept = bufferedData.begin();
    for (auto item = bufferedData.begin(); item != bufferedData.end(); ++item)
    {
        if (item->inFlight && count > 0)
        {
            --count;
            bufferedBytes -= item->end - item->start + 1;
            CountBufferedBytes(item->start, item->end, false);
            continue;
        }
        // Ranges of the batch beyond count were not written, so they turn back into ordinary
        // buffered ones.
        item->inFlight = false;
        if (kept != item)
            *kept = std::move(*item);
        ++kept;
    }
    bufferedData.erase(kept, bufferedData.end());
    // Only an empty buffer resets the longest length; until then it may be larger than any range
    // left, which costs HasBufferedDataIn a few more looks but no hits.
    if (bufferedData.empty())
        longestBuffered = 0;
}

// Drops ranges in flight too, and resets the totals with them, since they must match the list.
void CPartFileRanges::ClearBufferedData()
{
    bufferedData.clear();
    bufferedBytes = 0;
    bufferedPerPart.clear();
    longestBuffered = 0;
}

// Counts buffered bytes as missing, as they are not written yet. Gaps 0-99 with buffered 100-199
// and 150-249 give 0-99 and 100-249.
std::vector<Gap_Struct> CPartFileRanges::GetGapsOnDisk() const
{
    // With nothing buffered the list comes back in its own order, so callers that need it sorted
    // must sort it.
    if (bufferedData.empty())
        return gaps;
    // Ranges that share a byte become one; ranges that only touch stay apart, as AddGap keeps them.
    std::vector<Gap_Struct> all = gaps;
    for (const PartFileBufferedData& item : bufferedData)
        all.push_back(Gap_Struct{item.start, item.end});
    std::sort(all.begin(), all.end(), [](const Gap_Struct& a, const Gap_Struct& b) { return a.start < b.start; });
    std::vector<Gap_Struct> onDisk;
    for (const Gap_Struct& range : all)
    {
        if (!onDisk.empty() && range.start <= onDisk.back().end)
            onDisk.back().end = std::max(onDisk.back().end, range.end);
        else
            onDisk.push_back(range);
    }
    return onDisk;
}
