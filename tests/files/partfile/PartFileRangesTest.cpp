/*
 * Tests the bookkeeping of a download's byte ranges: what is missing, what has been requested,
 * what waits in memory to be written, and which blocks a peer is asked for next. MakeRanges builds
 * a CPartFileRanges whose missing bytes are just the gaps it is given. Gaps, requested blocks and
 * buffered data are separate records, so a byte can have been received and still be missing on
 * disk. The picker ranks the parts that a peer has, cuts free blocks from the part with the lowest
 * rank and registers them, so that the next peer gets others. The last test compares the buffer
 * searches with a plain walk over random ranges.
 */
#include "files/partfile/PartFileRanges.h"

#include "LogCapture.h"
#include "StandInPeer.h"
#include "files/hashing/AICHHashTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace
{

// A part is not a whole number of blocks: 9,728,000 / 184,320 is about 52.8, so the last block of
// a part is a shorter one.
constexpr uint64_t P = ED2K_PART_SIZE;
constexpr uint64_t B = AICH_BLOCK_SIZE;

// Puts gaps in order of their start before a comparison, so that the order in which the list holds
// them does not decide a test.
std::vector<Gap_Struct> Sorted(std::vector<Gap_Struct> gaps)
{
    std::sort(gaps.begin(), gaps.end(), [](const Gap_Struct& a, const Gap_Struct& b) { return a.start < b.start; });
    return gaps;
}

// Bytes outside the given gaps count as received, so an empty list means a complete file. SetFile
// comes first, since it sets the size that ranges are measured against; the name it takes turns up
// in log messages.
CPartFileRanges MakeRanges(uint64_t size, std::vector<Gap_Struct> gaps)
{
    CPartFileRanges ranges;
    ranges.SetFile(size, {}, QStringLiteral("file.bin"));
    for (const Gap_Struct& gap : gaps)
        ranges.AddGap(gap.start, gap.end);
    return ranges;
}

struct GapCase
{
    const char* name;
    std::vector<Gap_Struct> initial;
    bool fill; // FillGap, else AddGap
    Gap_Struct range;
    std::vector<Gap_Struct> expected;
};

// Both ends belong to a range, so filling 150-160 in 100-300 leaves 100-149 and 161-300. Adding
// 15-55 across three gaps gives one gap from the smallest start to the largest end, 10-60. Gaps
// that only touch stay two.
const GapCase gapCases[] = {
    {"AddMergesOverlap", {{150, 300}}, false, {100, 199}, {{100, 300}}},
    {"AddInsideChangesNothing", {{100, 300}}, false, {120, 130}, {{100, 300}}},
    {"AddSwallowsSeveral", {{10, 20}, {30, 40}, {50, 60}}, false, {15, 55}, {{10, 60}}},
    {"AddTouchingStaysApart", {{100, 199}}, false, {200, 299}, {{100, 199}, {200, 299}}},
    {"FillSplits", {{100, 300}}, true, {150, 160}, {{100, 149}, {161, 300}}},
    {"FillCutsFront", {{100, 300}}, true, {50, 149}, {{150, 300}}},
    {"FillCutsBack", {{100, 300}}, true, {250, 400}, {{100, 249}}},
    {"FillRemovesWhole", {{100, 300}, {400, 500}}, true, {100, 300}, {{400, 500}}},
    {"FillAcrossTwo", {{100, 300}, {400, 500}}, true, {200, 450}, {{100, 199}, {451, 500}}},
};

class PartFileGapTest : public ::testing::TestWithParam<GapCase>
{
};

TEST_P(PartFileGapTest, KeepsGapsApart)
{
    const GapCase& c = GetParam();
    CPartFileRanges ranges = MakeRanges(1000, c.initial);
    // AddGap returns a value and FillGap does not; the cast makes both branches void, as the
    // conditional operator requires.
    c.fill ? ranges.FillGap(c.range.start, c.range.end) : (void)ranges.AddGap(c.range.start, c.range.end);
    EXPECT_EQ(Sorted(ranges.GetGapList()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileGapTest, ::testing::ValuesIn(gapCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(PartFileRangesTest, QueriesOverGaps)
{
    CPartFileRanges ranges = MakeRanges(1000, {{100, 199}, {500, 999}});
    EXPECT_TRUE(ranges.IsRangeComplete(0, 99));
    EXPECT_FALSE(ranges.IsRangeComplete(0, 100));
    EXPECT_TRUE(ranges.IsPureGap(500, 5000)); // clipped to the last byte
    EXPECT_FALSE(ranges.IsPureGap(150, 550));
    // This adds 50 bytes of the first gap (150-199) and 100 of the second (500-599).
    EXPECT_EQ(ranges.GetTotalGapSizeInRange(150, 599), 150u);
    EXPECT_EQ(ranges.GetTotalGapSize(), 600u);
    std::vector<Gap_Struct> filled;
    ranges.GetFilledRanges(filled);
    EXPECT_EQ(filled, (std::vector<Gap_Struct>{{0, 99}, {200, 499}}));

    const std::vector<uint8_t> bytes(10, 0x5A);
    // Bytes 20-29 are in no gap. With true as the last argument, data that is still in the buffer
    // counts as not there, which splits the filled range 0-99 around it.
    ranges.InsertBufferedData(bytes.data(), 20, 29, 29);
    EXPECT_TRUE(ranges.IsRangeComplete(0, 99));
    EXPECT_FALSE(ranges.IsRangeComplete(0, 99, true));
    filled.clear();
    ranges.GetFilledRanges(filled, true);
    EXPECT_EQ(filled, (std::vector<Gap_Struct>{{0, 19}, {30, 99}, {200, 499}}));
}

TEST(PartFileRangesTest, BufferedDataStaysSortedAndCountsAsMissingOnDisk)
{
    CPartFileRanges ranges = MakeRanges(1000, {{900, 999}});
    const std::vector<uint8_t> bytes(100, 0x5A);
    // The order is mixed on purpose. The last argument is the end of the block a piece belongs to;
    // here it equals the end of the range, so no room is left for a following piece, and each
    // range keeps a buffer of its own even where two touch.
    for (const Gap_Struct& r : std::vector<Gap_Struct>{{300, 399}, {100, 199}, {500, 599}, {0, 49}, {200, 299}})
        ranges.InsertBufferedData(bytes.data(), r.start, r.end, r.end);
    std::vector<uint64_t> starts;
    for (const PartFileBufferedData& item : ranges.BufferedData())
        starts.push_back(item.start);
    EXPECT_EQ(starts, (std::vector<uint64_t>{0, 100, 200, 300, 500}));
    EXPECT_EQ(ranges.GetBufferedBytes(), 450u);
    // What is missing on disk is the gap at 900-999 together with the five buffered ranges;
    // neighbours are not joined.
    EXPECT_EQ(Sorted(ranges.GetGapsOnDisk()),
              (std::vector<Gap_Struct>{{0, 49}, {100, 199}, {200, 299}, {300, 399}, {500, 599}, {900, 999}}));
}

TEST(PartFileRangesTest, PiecesOfOneBlockShareOneBufferInOrder)
{
    CPartFileRanges ranges = MakeRanges(2000000, {{0, 1999999}});
    std::vector<uint8_t> piece(10240);
    // The eighteen pieces of a block ending at 184319 fill the room the first one set aside; a piece of the next
    // block starts another buffer, and so does a piece that does not follow.
    for (uint64_t i = 0; i < 19; ++i)
    {
        std::fill(piece.begin(), piece.end(), uint8_t(i + 1));
        // Eighteen pieces of 10,240 bytes are 184,320, so piece 17 ends at 184,319 and fills the
        // first buffer to its last byte.
        ranges.InsertBufferedData(piece.data(), i * 10240, i * 10240 + 10239, i < 18 ? 184319 : 368639);
    }
    ranges.InsertBufferedData(piece.data(), 500000, 510239, 600000);
    std::vector<Gap_Struct> held;
    for (const PartFileBufferedData& item : ranges.BufferedData())
    {
        held.push_back({item.start, item.end});
        // The data must be as long as what has arrived, not as the room set aside for the block,
        // or bytes that nobody sent would go to disk with it.
        EXPECT_EQ(item.data.size(), item.end - item.start + 1);
    }
    EXPECT_EQ(held, (std::vector<Gap_Struct>{{0, 184319}, {184320, 194559}, {500000, 510239}}));
    // Each piece sits where its offset says: piece n is filled with n + 1.
    const PartFileBufferedData& first = ranges.BufferedData().front();
    for (uint64_t i = 0; i < 18; ++i)
    {
        EXPECT_EQ(first.data[i * 10240], uint8_t(i + 1));
        EXPECT_EQ(first.data[i * 10240 + 10239], uint8_t(i + 1));
    }
    EXPECT_EQ(std::next(ranges.BufferedData().begin())->data.front(), 19);
    EXPECT_EQ(ranges.GetBufferedBytes(), 20u * 10240);
}

TEST(PartFileRangesTest, PiecesOfABlockBelowOthersStillShareOneBuffer)
{
    // A block of a later part arrived first: the pieces of the earlier block go before it and still join up.
    CPartFileRanges ranges = MakeRanges(30000000, {{0, 29999999}});
    std::vector<uint8_t> piece(10240, 0x11);
    // Part 2 starts at 19,456,000, so this piece lies far above the others and stays at the end of
    // the list. Joining has to look at the entry before the place of insertion, not just at the
    // last one.
    ranges.InsertBufferedData(piece.data(), 20000000, 20010239, 20184319);
    for (uint64_t i = 0; i < 3; ++i)
    {
        std::fill(piece.begin(), piece.end(), uint8_t(i + 1));
        ranges.InsertBufferedData(piece.data(), i * 10240, i * 10240 + 10239, 184319);
    }
    std::vector<Gap_Struct> held;
    for (const PartFileBufferedData& item : ranges.BufferedData())
        held.push_back({item.start, item.end});
    // Three joined pieces end at 3 x 10,240 - 1 = 30,719, and the third begins at offset 20,480 of
    // the shared buffer.
    EXPECT_EQ(held, (std::vector<Gap_Struct>{{0, 30719}, {20000000, 20010239}}));
    EXPECT_EQ(ranges.BufferedData().front().data[2 * 10240], 3);
}

TEST(PartFileRangesTest, OverlappingBufferedRangesAreAllFound)
{
    // A peer that sent bytes twice leaves ranges that overlap; the list stays sorted by end, and a search that
    // starts from the end finds a wide range that begins before a narrow one.
    CPartFileRanges ranges = MakeRanges(1000, {{0, 999}});
    const std::vector<uint8_t> bytes(300, 0x5A);
    ranges.InsertBufferedData(bytes.data(), 100, 200, 200);
    // Between them the two ranges hold 50-300. The query 0-49 ends one byte before that and
    // 301-999 begins one byte after it, while 40-60 meets only the wide range, which comes second
    // in the list.
    ranges.InsertBufferedData(bytes.data(), 50, 300, 300);
    struct
    {
        uint64_t start, end;
        bool held;
    } const cases[] = {{40, 60, true}, {0, 49, false}, {201, 300, true}, {301, 999, false}, {150, 150, true}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(ranges.IsAlreadyRequested(c.start, c.end, true), c.held) << c.start << "-" << c.end;
        EXPECT_FALSE(ranges.IsRangeComplete(c.start, c.end, true)) << "every range here is still a gap";
    }
    // With the gaps gone, only buffered data can make a range incomplete, so each answer is now
    // the reverse of held.
    ranges.FillGap(0, 999);
    for (const auto& c : cases)
        EXPECT_EQ(ranges.IsRangeComplete(c.start, c.end, true), !c.held) << c.start << "-" << c.end;
}

TEST(PartFileRangesTest, RemoveRequestedBlockTakesEveryBlockHoldingTheRange)
{
    CPartFileRanges ranges = MakeRanges(1000, {{0, 999}});
    Requested_Block_Struct wide{0, 500}, narrow{100, 200}, other{600, 700};
    for (Requested_Block_Struct* b : {&wide, &narrow, &other})
        ranges.AddRequestedBlock(b);
    // 100-200 is the narrow block itself and also lies inside 0-500, so both go. The later call
    // for 650-800 reaches past the end of 600-700; a block that holds just some of the range stays
    // on the list.
    EXPECT_TRUE(ranges.RemoveRequestedBlock(100, 200));
    EXPECT_FALSE(ranges.IsRequestedBlock(&wide));
    EXPECT_FALSE(ranges.IsRequestedBlock(&narrow));
    EXPECT_TRUE(ranges.IsRequestedBlock(&other));
    EXPECT_FALSE(ranges.RemoveRequestedBlock(650, 800));
}

TEST(PartFileRangesTest, NextEmptyBlockEndsOnBlockBoundaries)
{
    CLogCapture log;
    CPartFileRanges ranges = MakeRanges(2 * P, {{0, 500000}});
    Requested_Block_Struct first;
    ASSERT_TRUE(ranges.GetNextEmptyBlockInPart(0, &first));
    EXPECT_EQ(first.start, 0u);
    EXPECT_EQ(first.end, B - 1);
    // The gap still covers 0-500000, so it is this entry in the requested list that moves the next
    // search on to B.
    ranges.AddRequestedBlock(&first);
    Requested_Block_Struct second;
    ASSERT_TRUE(ranges.GetNextEmptyBlockInPart(0, &second));
    EXPECT_EQ(second.start, B);
    EXPECT_EQ(second.end, 2 * B - 1);
    EXPECT_FALSE(ranges.GetNextEmptyBlockInPart(1, nullptr));
}

// A range that is in the way, and what must be left of the candidate 0 to B - 1. The result is
// looked at only when ok is true.
struct ShrinkCase
{
    const char* name;
    Gap_Struct requested;
    bool buffered;
    bool ok;
    Gap_Struct result;
};

// The obstacle 1000-5000 leaves the front, 0-999; 0-5000 has no front and leaves the rest, 5001 to
// B - 1. With 1-5000 the front would be byte 0 alone, and the attempt fails instead of handing out
// one byte.
const ShrinkCase shrinkCases[] = {
    {"CutBeforeLaterBlock", {1000, 5000}, false, true, {0, 999}},
    {"StartAfterEarlierBlock", {0, 5000}, false, true, {5001, B - 1}},
    {"OneByteWouldRemain", {1, 5000}, false, false, {}},
    {"CoversAll", {0, B - 1}, false, false, {}},
    {"CutBeforeBufferedData", {1000, 5000}, true, true, {0, 999}},
};

class PartFileShrinkTest : public ::testing::TestWithParam<ShrinkCase>
{
};

TEST_P(PartFileShrinkTest, AvoidsCollisions)
{
    const ShrinkCase& c = GetParam();
    CPartFileRanges ranges = MakeRanges(P, {{0, P - 1}});
    Requested_Block_Struct block{c.requested.start, c.requested.end};
    if (c.buffered)
    {
        const std::vector<uint8_t> bytes(c.requested.end - c.requested.start + 1);
        ranges.InsertBufferedData(bytes.data(), c.requested.start, c.requested.end, c.requested.end);
    }
    else
        ranges.AddRequestedBlock(&block);
    // Both variables are input and output: they carry the candidate in and the shortened range
    // out.
    uint64_t start = 0;
    uint64_t end = B - 1;
    ASSERT_EQ(ranges.ShrinkToAvoidCollision(start, end), c.ok);
    if (c.ok)
    {
        EXPECT_EQ((Gap_Struct{start, end}), c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileShrinkTest, ::testing::ValuesIn(shrinkCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(PartFileRangesTest, CollidingCandidateIsShrunkAndLogged)
{
    // The capture has to exist before the search, which logs its message while it runs.
    CLogCapture log;
    CPartFileRanges ranges = MakeRanges(P, {{0, P - 1}});
    Requested_Block_Struct taken{1000, 5000};
    ranges.AddRequestedBlock(&taken);
    Requested_Block_Struct block;
    ASSERT_TRUE(ranges.GetNextEmptyBlockInPart(0, &block));
    EXPECT_EQ(block.end, 999u);
    EXPECT_TRUE(log.Contains("Shrunk interval to prevent collision with already requested block: Old interval "
                             "0-184319. New interval: 0-999. File file.bin."));
}

// The expected sums stay written out, so that each term can be matched to the fact behind it.
struct RankCase
{
    const char* name;
    SChunkFacts facts;
    uint16_t rank;
};

// The rare bound is a tenth of the sources, rounded up, but at least 3: 30 sources give 3, and 41
// would give 5. The defaults let a row name only the facts that matter to it.
SChunkFacts Facts(uint16_t f, uint64_t done, bool critical, bool requested, bool lastAsked, uint32_t sources = 30,
                  uint32_t a4af = 0, int random = 0, uint32_t time = 2000, uint32_t v = 0)
{
    SChunkFacts facts;
    facts.frequency = f;
    facts.rareBound = std::max<uint32_t>(3, (sources + 9) / 10);
    facts.done = done;
    facts.critical = critical;
    facts.requested = requested;
    facts.lastAsked = lastAsked;
    facts.sourceCount = sources;
    facts.a4afSourceCount = a4af;
    facts.random = random;
    facts.time = time;
    facts.missingAtDownloaders = v;
    return facts;
}

// With 30 sources e = 3: very rare up to 3, rare up to 6, common up to 12.
const RankCase rankCases[] = {
    // a: something done and every source is an A4AF one
    {"StartedAllA4af", Facts(5, P / 2, false, false, false, 2, 2), 5 + 200 + 1 + 1 - 50 + 2000 + 100},
    {"StartedAllA4afCritical", Facts(5, P / 2, true, true, true, 2, 2), 5 + 0 + 0 + 0 - 50 + 2000 + 100},
    {"VeryRare", Facts(3, 0, false, false, false, 30, 0, 0, 2000, 2), 3100 + 225 + 1 + 1 + 1 - 0 + 2},
    {"VeryRareHalfDone", Facts(3, P / 2, false, true, true), 3100 + 225 + 0 + 0 + 1 - 50},
    {"CriticalNotRequested", Facts(20, 1, true, false, false), 10000 + 100 - 1},
    {"CriticalRequestedElsewhere", Facts(20, 0, true, true, false), 20000 + 100},
    {"CriticalRequestedLastAsked", Facts(20, 0, true, true, true), 10000 + 100},
    {"Rare", Facts(6, 0, false, false, false, 30, 0, 0, 2000, 1), 10201 + 150 + 1 + 1 + 1},
    {"CommonFresh", Facts(12, 0, false, false, false, 30, 0, 0x7FFF), 12 + 7 + 500 + 20201 + 6 + 500 + 2000},
    {"CommonRequestedLastAsked", Facts(7, P, false, true, true), 7 + 0 + 0 + 20101 + 0 + 2000},
    {"CommonRandomZero", Facts(12, 0, false, false, false, 30, 0, 0), 12 + 1 + 500 + 20201 + 6 + 500 + 2000},
    {"AboveCommon", Facts(13, 0, false, false, false), 30100 + 1 + 1 + 2000},
    // 30100 + 2000 + 1 + 1 - 100 + 40000 wraps past 65535
    {"AboveCommonWraps", Facts(13, P, false, true, true, 30, 0, 0, 40000), static_cast<uint16_t>(30100 - 100 + 40000)},
    {"DoneIsCappedAtOnePart", Facts(13, 2 * P, false, true, true, 30, 0, 0, 0), 30100 - 100},
};

class PartFileRankTest : public ::testing::TestWithParam<RankCase>
{
};

TEST_P(PartFileRankTest, Formula)
{
    // A lower rank is picked first. For VeryRare it is 3100 + 75 x 3 for the frequency, 1 each for
    // not critical, not requested and not asked last, and 2 for the downloaders missing it: 3,330.
    // Progress takes off up to 100, rounded up, so a single byte already takes 1 and two parts
    // take no more than one. The rank has 16 bits: 30,100 - 100 + 40,000 = 70,000 comes out as
    // 4,464.
    EXPECT_EQ(ComputeChunkRank(GetParam().facts), GetParam().rank);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileRankTest, ::testing::ValuesIn(rankCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A download of five parts with nothing received. At 30 sources, part 3 with frequency 3 is very
// rare and the others with 13 lie above common, so part 3 comes first unless a test changes the
// numbers.
class PartFilePickTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ranges = MakeRanges(5 * P, {{0, 5 * P - 1}});
        // The context holds a pointer, so a test that assigns new values to frequency changes what
        // the picker sees without setting the context up again.
        context.partFrequency = &frequency;
        context.sourceCount = 30;
        // Draws come from the queue, and as 0 once it is empty, which makes each pick repeatable.
        context.random = [this] { return draws.empty() ? 0 : TakeDraw(); };
    }
    // Needs a draw in the queue, as front() on an empty vector is undefined; the callback set
    // above looks first.
    int TakeDraw()
    {
        const int value = draws.front();
        draws.erase(draws.begin());
        return value;
    }

    CPartFileRanges ranges;
    std::vector<uint16_t> frequency{13, 13, 13, 3, 13};
    std::vector<int> draws;
    SBlockPickContext context;
    std::vector<std::unique_ptr<Requested_Block_Struct>> blocks;
};

TEST_F(PartFilePickTest, PeerWithoutPartMapGetsNothing)
{
    // The peer lists each of the five parts, so only the absent part map can be the reason for the
    // refusal.
    CStandInPeer peer(1, {0, 1, 2, 3, 4});
    peer.partMap = false;
    EXPECT_FALSE(ranges.PickBlocksToRequest(peer, context, blocks, 3));
    EXPECT_TRUE(blocks.empty());
}

TEST_F(PartFilePickTest, RarestPartFirstInConsecutiveBlocks)
{
    CStandInPeer peer(1, {0, 1, 2, 3, 4});
    ASSERT_TRUE(ranges.PickBlocksToRequest(peer, context, blocks, 3));
    ASSERT_EQ(blocks.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(blocks[i]->start, 3 * P + i * B);
        EXPECT_EQ(blocks[i]->end, 3 * P + (i + 1) * B - 1);
        // The lookup is by pointer, so the object in blocks is the very one that was registered.
        EXPECT_TRUE(ranges.IsRequestedBlock(blocks[i].get()));
    }
    EXPECT_EQ(peer.lastAskedPart, 3);

    // A second peer is not given the same blocks.
    CStandInPeer other(2, {3});
    std::vector<std::unique_ptr<Requested_Block_Struct>> more;
    ASSERT_TRUE(ranges.PickBlocksToRequest(other, context, more, 1));
    // Three blocks of part 3 are taken, so the fourth is the first free one. This peer has no
    // other part to turn to.
    EXPECT_EQ(more[0]->start, 3 * P + 3 * B);
}

TEST_F(PartFilePickTest, OwnOlderPeerContinuesItsLastPart)
{
    CStandInPeer peer(1, {0, 1, 2, 3, 4});
    peer.ownKind = true;
    // At 0xA85B the peer stays with the part it was last asked for, although part 3 has the lower
    // rank; at 0xA85C, tested below, the rank decides.
    peer.version = 0xA85B;
    peer.lastAskedPart = 1;
    ASSERT_TRUE(ranges.PickBlocksToRequest(peer, context, blocks, 1));
    EXPECT_EQ(blocks[0]->start, P);

    CStandInPeer newer(2, {0, 1, 2, 3, 4});
    newer.ownKind = true;
    newer.version = 0xA85C;
    newer.lastAskedPart = 1;
    std::vector<std::unique_ptr<Requested_Block_Struct>> more;
    ASSERT_TRUE(ranges.PickBlocksToRequest(newer, context, more, 1));
    EXPECT_EQ(more[0]->start / P, 3u);
}

TEST_F(PartFilePickTest, PreviewNeedsTheLastPartFirst)
{
    // The last part without a request ranks 10,100 (critical), below the rare part 3 (10,353); the first part is
    // done. Without a preview the rare part comes first.
    frequency = {20, 20, 20, 6, 20};
    for (bool preview : {true, false})
    {
        // The gap begins at P, so part 0 is complete and cannot be chosen. That leaves the preview
        // flag to decide between parts 4 and 3.
        CPartFileRanges fresh = MakeRanges(5 * P, {{P, 5 * P - 1}});
        context.previewWanted = preview;
        CStandInPeer peer(1, {0, 1, 2, 3, 4});
        std::vector<std::unique_ptr<Requested_Block_Struct>> picked;
        ASSERT_TRUE(fresh.PickBlocksToRequest(peer, context, picked, 1));
        EXPECT_EQ(picked[0]->start / P, preview ? 4u : 3u);
    }
}

TEST_F(PartFilePickTest, TiesAreBrokenByTheRandomDraw)
{
    // Parts 0 and 1 share the lowest rank; a draw of 0 takes the first, 0x7FFF the second.
    frequency = {3, 3, 13, 13, 13};
    std::map<uint64_t, int> chosen;
    for (int draw : {0, 0x3FFF, 0x4000, 0x7FFF})
    {
        CPartFileRanges fresh = MakeRanges(5 * P, {{0, 5 * P - 1}});
        // Only one value is queued, so the tie-break must be the first to ask for a draw; a later
        // request would get 0. With two candidates the draws divide at 0x4000: 0x3FFF x 2 stays
        // below 0x8000 and gives the first part, 0x4000 x 2 reaches it and gives the second.
        draws = {draw};
        CStandInPeer peer(1, {0, 1, 2, 3, 4});
        std::vector<std::unique_ptr<Requested_Block_Struct>> picked;
        ASSERT_TRUE(fresh.PickBlocksToRequest(peer, context, picked, 1));
        ++chosen[picked[0]->start / P];
    }
    EXPECT_EQ(chosen, (std::map<uint64_t, int>{{0, 2}, {1, 2}}));
}

TEST_F(PartFilePickTest, AWholeGapPartSkipsWhatIsRequestedOrBufferedInIt)
{
    // The rare part 3 is one whole gap (as after a failed part check) while a range in it is still requested or
    // waits in the write buffer: its first free block comes after the range, and a part wholly covered is passed
    // over for the next rank (part 0, on a draw of 0).
    struct Case
    {
        bool buffered;
        uint64_t end;
        uint64_t expectedStart;
    };
    // The first block of part 3 is taken in two cases and the whole part in the other two.
    // Buffered or requested must make no difference to the block that is picked.
    for (const Case& c : {Case{true, 3 * P + B - 1, 3 * P + B}, Case{false, 3 * P + B - 1, 3 * P + B},
                          Case{true, 4 * P - 1, 0}, Case{false, 4 * P - 1, 0}})
    {
        SCOPED_TRACE(testing::Message() << "buffered " << c.buffered << ", end " << c.end);
        CPartFileRanges fresh = MakeRanges(5 * P, {{0, 5 * P - 1}});
        Requested_Block_Struct held{3 * P, c.end, {}, 0};
        const std::vector<uint8_t> bytes(c.end - 3 * P + 1, 0x5A);
        // Neither call changes the gaps, which still cover the whole file, so the picker has to
        // consult the buffer and the requested list as well.
        if (c.buffered)
            fresh.InsertBufferedData(bytes.data(), 3 * P, c.end, c.end);
        else
            fresh.AddRequestedBlock(&held);
        CStandInPeer peer(1, {0, 1, 2, 3, 4});
        std::vector<std::unique_ptr<Requested_Block_Struct>> picked;
        ASSERT_TRUE(fresh.PickBlocksToRequest(peer, context, picked, 1));
        EXPECT_EQ(picked[0]->start, c.expectedStart);
    }
}

TEST_F(PartFilePickTest, FillsAcrossPartsUntilNothingIsLeft)
{
    CPartFileRanges small = MakeRanges(2 * B + 10, {{0, 2 * B + 9}});
    std::vector<uint16_t> one{1};
    // The context now points at a list with one entry, to match the single part of this small
    // file.
    context.partFrequency = &one;
    CStandInPeer peer(1, {0});
    // Two full blocks and a rest of ten bytes are all there is. Getting three blocks when ten were
    // asked for still counts as success; with those three registered, the call at the end finds
    // nothing and returns false.
    ASSERT_TRUE(small.PickBlocksToRequest(peer, context, blocks, 10));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2]->start, 2 * B);
    EXPECT_EQ(blocks[2]->end, 2 * B + 9);
    EXPECT_FALSE(small.PickBlocksToRequest(peer, context, blocks, 1));
}

} // namespace

// The generator starts from a fixed seed, so a round that fails can be repeated.
TEST(PartFileRangesTest, BufferedSearchesAgreeWithAWalkOfEveryRange)
{
    // Random ranges, some overlapping, some only touching, of lengths up to two blocks; every search for buffered
    // data and the gaps on disk are checked against a plain walk of what was inserted, also after part of the list
    // was written.
    std::mt19937 random(7);
    const uint64_t size = 3 * P;
    for (int round = 0; round < 20; ++round)
    {
        CPartFileRanges ranges = MakeRanges(size, {{0, size - 1}});
        std::vector<Gap_Struct> inserted;
        const auto insert = [&](int count)
        {
            for (int i = 0; i < count; ++i)
            {
                const uint64_t start = random() % size;
                // A range has at least one byte, and one that would run past the file is cut at
                // its last byte.
                const uint64_t end = std::min(size - 1, start + random() % (2 * B));
                const std::vector<uint8_t> bytes(end - start + 1);
                ranges.InsertBufferedData(bytes.data(), start, end, end);
                inserted.push_back({start, end});
            }
        };
        const auto check = [&]
        {
            std::vector<bool> missing(size, false);
            for (const Gap_Struct& r : inserted)
                std::fill(missing.begin() + r.start, missing.begin() + r.end + 1, true);
            for (int query = 0; query < 200; ++query)
            {
                const uint64_t start = random() % size;
                const uint64_t end = std::min(size - 1, start + random() % B);
                const bool held = std::any_of(inserted.begin(), inserted.end(), [&](const Gap_Struct& r)
                                              { return r.start <= end && r.end >= start; });
                ASSERT_EQ(ranges.HasBufferedDataIn(start, end), held) << start << "-" << end;
                // No block is registered as requested in this test, so with true this answer rests
                // on the buffer alone, like the one above.
                ASSERT_EQ(ranges.IsAlreadyRequested(start, end, true), held) << start << "-" << end;
            }
            // As long as the file is one gap, the gaps on disk would cover all of it; once it is
            // filled, they come from the buffer alone. The first check of a round fills it for
            // good, so the second has nothing left to fill.
            ranges.FillGap(0, size - 1);
            std::vector<bool> onDisk(size, false);
            for (const Gap_Struct& gap : ranges.GetGapsOnDisk())
            {
                ASSERT_LE(gap.start, gap.end);
                for (uint64_t b = gap.start; b <= gap.end; ++b)
                {
                    // Buffered ranges may overlap, but the gaps made from them must not, or bytes
                    // would be counted as missing twice.
                    ASSERT_FALSE(onDisk[b]) << "byte " << b << " is in two gaps";
                    onDisk[b] = true;
                }
            }
            ASSERT_EQ(onDisk, missing);
        };
        insert(40);
        check();
        // A batch is written; the ranges that arrived meanwhile stay.
        ranges.MarkBufferedDataInFlight();
        // These ten arrive after the marking, so they are not in flight and must survive the
        // release.
        insert(10);
        std::vector<Gap_Struct> kept;
        size_t written = 0;
        for (const PartFileBufferedData& item : ranges.BufferedData())
            if (!item.inFlight)
                kept.push_back({item.start, item.end});
            else
                ++written;
        // The release is told how many buffers were in flight. They are counted from the list
        // itself, since it holds marked and unmarked ones mixed by position.
        ranges.ReleaseWrittenBufferedData(written);
        // The check reads inserted by reference, so from here on it expects just the ranges that
        // were kept and fails if a written one is still found.
        inserted = kept;
        check();
    }
}
