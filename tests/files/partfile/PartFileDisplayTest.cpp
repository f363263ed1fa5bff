/*
 * Pins down how a download is shown: the seconds left, the progress spans with their text and
 * colour forms, the painted bar, and two encodings of the state of its parts. A CProgressSpans is
 * filled first with gaps and requested ranges, next to a frequency list with one source count per
 * part; ProgressString and PaintProgressBar then read it. Painting goes to a CSpanBarRecord, which
 * can be asked afterwards for the colour at a byte. Range ends are inclusive, so the last byte of
 * a part is ED2K_PART_SIZE - 1. Expected colours are literal numbers, so a change of palette has
 * to be made here too.
 */
#include "core/io/SafeMemFile.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFileDisplay.h"
#include "files/partfile/SpanBarCanvas.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
TEST(TimeLeft, EstimatesFromRateAndAverage)
{
    // The result is the smaller of two estimates, one from the current rate and one from completed
    // / active; a zero rate or no active time drops that estimate. With 1,000,000 bytes left, an
    // average of 1,000 bytes/s gives 1,000 s and a rate of 10,000 gives 100 s. Fractions are cut:
    // 1,999,400,000 / 1,000,000 gives 1,999.
    const struct
    {
        uint64_t size;
        uint64_t completed;
        uint32_t rate;
        uint32_t active;
        int64_t expected;
    } cases[] = {
        {1010000, 10000, 0, 10, -1},         // nothing arrives, too little done for an average
        {1600000, 600000, 0, 600, 1000},     // only the average: 1,000,000 bytes at 1,000 bytes/s
        {1600000, 600000, 500, 600, 1000},   // average is the smaller
        {1600000, 600000, 10000, 600, 100},  // current rate is the smaller
        {1600000, 600000, 0, 0, -1},         // no active time
        {1600000, 511999, 100, 600, 10880},  // below 512,000 bytes only the current rate counts
        {2000000000, 600000, 0, 600000, -1}, // an average beyond 15 days is unknown
        {2000000000, 600000, 1, 300000, -1}, // ... also when it beats a slower current rate
        {2000000000, 600000, 1000000, 600000, 1999},
        {100, 200, 10, 0, 0}, // more received than the size never goes negative
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(EstimateSecondsLeft(c.size, c.completed, c.rate, c.active), c.expected)
            << c.size << " " << c.completed << " " << c.rate << " " << c.active;
    }
    EXPECT_EQ(SecondsLeftAtRate(1000, 0, 0), -1);
    EXPECT_EQ(SecondsLeftAtRate(1000, 0, 10), 100);
}

TEST(ProgressSpans, GapsAreCutAtPartBordersWithTheirPartsAvailability)
{
    const std::vector<uint16_t> frequency{0, 3, 12};
    CProgressSpans spans(3 * ED2K_PART_SIZE, frequency);

    spans.AddGap(ED2K_PART_SIZE - 10, 2 * ED2K_PART_SIZE + 4);
    // The third argument counts the bytes already received from the front of the block, so 100-199
    // with 40 received leaves 140-199.
    spans.AddRequested(100, 199, 40);
    spans.AddRequested(300, 399, 100); // all received: nothing left to show

    const std::vector<CProgressSpans::SSpan>& got = spans.GetSpans();
    // Three pieces of the gap and one requested span. ASSERT stops the test here, as the indexing
    // below would run past the end of a shorter list.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(std::make_pair(got[0].start, got[0].end), std::make_pair(ED2K_PART_SIZE - 10, ED2K_PART_SIZE - 1));
    EXPECT_EQ(got[0].frequency, 0);
    EXPECT_EQ(std::make_pair(got[1].start, got[1].end), std::make_pair(ED2K_PART_SIZE, 2 * ED2K_PART_SIZE - 1));
    EXPECT_EQ(got[1].frequency, 3);
    EXPECT_EQ(std::make_pair(got[2].start, got[2].end), std::make_pair(2 * ED2K_PART_SIZE, 2 * ED2K_PART_SIZE + 4));
    EXPECT_EQ(got[2].frequency, 12);
    EXPECT_EQ(got[3].kind, CProgressSpans::EKind::Requested);
    EXPECT_EQ(std::make_pair(got[3].start, got[3].end), std::make_pair(uint64_t(140), uint64_t(199)));
}

TEST(ProgressString, DigitsByAvailability)
{
    // Ten parts, ten characters: each part's gap shows its digit.
    const std::vector<uint16_t> frequency{0, 1, 2, 3, 4, 7, 8, 9, 10, 0};
    CProgressSpans spans(10 * ED2K_PART_SIZE, frequency);
    for (uint64_t part = 0; part < 9; ++part)
        spans.AddGap(part * ED2K_PART_SIZE, (part + 1) * ED2K_PART_SIZE - 1);
    spans.AddRequested(0, ED2K_PART_SIZE - 1, 0);

    // Part 0 reads 2 because the requested range covers its gap, and part 9 reads 1 because it has
    // no gap. Between them the digit rises with the sources: 1 gives 4, 2 and 3 give 5, 4 gives 6,
    // 7 gives 7, 8 and 9 give 8, 10 gives 9. The text is two characters longer than the count
    // asked for, and both extra ones are 1.
    EXPECT_EQ(ProgressString(spans, 10, false), "2455678891"
                                                "11");
}

TEST(ProgressString, CompleteFileAndSmallGaps)
{
    const std::vector<uint16_t> frequency{5};
    CProgressSpans spans(1000, frequency);
    // The flag turns the four characters of the file to 0, but not the two closing ones.
    EXPECT_EQ(ProgressString(spans, 4, true), "000011");
    EXPECT_EQ(ProgressString(spans, 4, false), "111111");

    // Four characters for 1,000 bytes stand for 250 each, so byte 999 lands on index 3, and five
    // sources give the digit 6.
    spans.AddGap(999, 999); // one byte still shows on the character it falls on
    EXPECT_EQ(ProgressString(spans, 4, false), "111611");
    // A size of 0 leaves no bytes to spread over the characters; the text still has its full
    // length, 3 + 2.
    EXPECT_EQ(ProgressString(CProgressSpans(0, frequency), 3, false), "11111");
}

struct SColourCase
{
    bool highContrast;
    bool active;
    bool flat;
    SProgressColours expected;
};

TEST(ProgressColours, FollowContrastActivityAndRelief)
{
    // Outside high contrast, an inactive bar takes half of each channel plus 0x40 for the base,
    // gap and requested colours: 0x68 becomes 0x34 + 0x40 = 0x74. In high contrast a gap or
    // requested channel of 0xFF drops to 0x80. The done and background colours do not depend on
    // activity.
    const SColourCase cases[] = {
        {false, true, true, {0x00E000, 0xE0E0E0, 0x686868, 0x0000FF, 0x00D0FF}},
        {false, true, false, {0x009600, 0xE0E0E0, 0x000000, 0x0000FF, 0x00D0FF}},
        {false, false, true, {0x00E000, 0xE0E0E0, 0x747474, 0x4040BF, 0x40A8BF}},
        {false, false, false, {0x009600, 0xE0E0E0, 0x404040, 0x4040BF, 0x40A8BF}},
        {true, true, false, {0x00FF00, 0xC0C0C0, 0x000000, 0x0000FF, 0x00FFFF}},
        {true, false, true, {0x00FF00, 0xC0C0C0, 0x808080, 0x000080, 0x008080}},
    };
    for (const SColourCase& c : cases)
    {
        const SProgressColours got = GetProgressColours(c.highContrast, c.active, c.flat);
        SCOPED_TRACE(testing::Message() << c.highContrast << c.active << c.flat);
        EXPECT_EQ(got.done, c.expected.done);
        EXPECT_EQ(got.background, c.expected.background);
        EXPECT_EQ(got.base, c.expected.base);
        EXPECT_EQ(got.gapWithoutSources, c.expected.gapWithoutSources);
        EXPECT_EQ(got.requested, c.expected.requested);
    }
}

TEST(ProgressColours, GapColourByFrequency)
{
    // The middle channel is 210 (0xD2) for one source and falls by 22 with each further one: ten
    // sources give 210 - 198 = 12, or 0x0C. At eleven it would drop below zero and is held at 0.
    // High contrast has no such ramp and switches between 5 and 6 sources.
    const struct
    {
        bool highContrast;
        bool active;
        uint16_t frequency;
        uint32_t expected;
    } cases[] = {
        {false, true, 1, 0xFFD200},   {false, true, 10, 0xFF0C00}, {false, true, 11, 0xFF0000},
        {false, true, 200, 0xFF0000}, {false, false, 1, 0xBFA940}, {false, false, 10, 0xBF4640},
        {false, false, 11, 0xBF4040}, {true, true, 5, 0xFFFF00},   {true, true, 6, 0xFF0000},
        {true, false, 1, 0x808000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetGapColour(c.highContrast, c.active, c.frequency), c.expected) << c.frequency;
}

TEST(ProgressColours, UploadAvailabilityByFrequency)
{
    // Zero sources have a colour outside the ramp; from 1 up the values are those of an active gap
    // without high contrast.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0x0000FF}, {1, 0xFFD200}, {10, 0xFF0C00}, {11, 0xFF0000}, {1000, 0xFF0000}};
    for (const auto& [frequency, expected] : cases)
        EXPECT_EQ(GetUploadAvailabilityColour(frequency), expected) << frequency;
}

TEST(ProgressBar, DownloadingBarPaintsBaseGapsRequestedAndTheStrip)
{
    const std::vector<uint16_t> frequency{0, 2};
    CProgressSpans spans(2 * ED2K_PART_SIZE, frequency);
    spans.AddGap(0, 999);
    spans.AddGap(ED2K_PART_SIZE, ED2K_PART_SIZE + 999);
    // This block lies inside the second gap, and its first 100 bytes have arrived, so the
    // requested colour covers bytes 100-499 of the part. Requested spans must be painted after the
    // gaps, or the gap would hide them.
    spans.AddRequested(ED2K_PART_SIZE, ED2K_PART_SIZE + 499, 100);
    CSpanBarRecord bar;
    SProgressBarState state;
    state.active = true;
    state.completed = 2 * ED2K_PART_SIZE - 2000;
    state.fileOperationPercent = 40;

    const double percent = PaintProgressBar(bar, spans, state);

    EXPECT_EQ(bar.GetFileSize(), 2 * ED2K_PART_SIZE);
    EXPECT_EQ(bar.ColourAt(0), 0x0000FFu);
    EXPECT_EQ(bar.ColourAt(1000), 0x686868u);
    EXPECT_EQ(bar.ColourAt(ED2K_PART_SIZE), 0xFFBC00u);
    EXPECT_EQ(bar.ColourAt(ED2K_PART_SIZE + 100), 0x00D0FFu);
    EXPECT_EQ(bar.ColourAt(ED2K_PART_SIZE + 500), 0xFFBC00u);
    EXPECT_EQ(bar.GetDrawnFlat(), true);
    // The first strip is the completed share; the second is there because a file operation stands
    // at 40 percent, which is turned into a share of 1.
    ASSERT_EQ(bar.GetStrips().size(), 2u);
    EXPECT_DOUBLE_EQ(bar.GetStrips()[0].share, double(state.completed) / double(2 * ED2K_PART_SIZE));
    EXPECT_EQ(bar.GetStrips()[0].colour, 0x00E000u);
    EXPECT_EQ(bar.GetStrips()[0].background, 0xE0E0E0u);
    EXPECT_DOUBLE_EQ(bar.GetStrips()[1].share, 0.4);
    EXPECT_EQ(bar.GetStrips()[1].colour, PROGRESS_OPERATION_COLOUR);
    EXPECT_NEAR(percent, 99.99, 0.01);
}

TEST(ProgressBar, CompleteAndUnusableBars)
{
    const std::vector<uint16_t> frequency{1};
    CProgressSpans spans(1000, frequency);
    // The gap is there to be ignored: neither of the two kinds of bar below may show it.
    spans.AddGap(0, 499);

    CSpanBarRecord complete;
    SProgressBarState state;
    state.kind = SProgressBarState::EKind::Complete;
    state.flat = false;
    // The kind alone decides the 100 percent; state.completed has not been set at this point.
    EXPECT_EQ(PaintProgressBar(complete, spans, state), 100.0);
    EXPECT_EQ(complete.ColourAt(0), 0x009600u);
    EXPECT_EQ(complete.ColourAt(999), 0x009600u);
    EXPECT_TRUE(complete.GetStrips().empty());

    CSpanBarRecord unusable;
    state.kind = SProgressBarState::EKind::Unusable;
    state.completed = 500;
    // An unusable bar is one rectangle, so no single byte has a colour, yet its percentage still
    // comes from completed: 500 of 1,000.
    EXPECT_EQ(PaintProgressBar(unusable, spans, state), 50.0);
    EXPECT_EQ(unusable.GetRectangle(), PROGRESS_UNUSABLE_COLOUR);
    EXPECT_FALSE(unusable.ColourAt(0).has_value());
}

TEST(PartDisplayStatus, CompletePartsThirdsAndSources)
{
    // Part 0 complete, part 1 missing its middle third with 7 sources, part 2 (short, 1,000 bytes) missing.
    const uint64_t size = 2 * ED2K_PART_SIZE + 1000;
    const uint64_t part1 = ED2K_PART_SIZE;
    // A third of a part is 9,728,000 / 3, cut to 3,242,666, so the first gap starts on the first
    // byte of the middle third. One byte earlier would make the first third incomplete as well.
    const std::vector<std::pair<uint64_t, uint64_t>> gaps{{part1 + 3242666, part1 + 3242666 + 10},
                                                          {2 * ED2K_PART_SIZE, size - 1}};
    const auto isComplete = [&](uint64_t start, uint64_t end)
    {
        for (const auto& [gapStart, gapEnd] : gaps)
        {
            if (gapStart <= end && gapEnd >= start)
                return false;
        }
        return true;
    };
    const std::vector<uint16_t> frequency{0, 7, 100};

    // One byte per part, then a zero byte. Bit 0 marks a whole part, bits 1 to 3 its finished
    // thirds, and the upper four bits a source level: 7 sources give 3, and 100 gives 15, the most
    // that four bits hold.
    const QByteArray status = PartDisplayStatus(size, 3, frequency, isComplete);

    // 1; 2 + 8 + 16 * 3; the short part's thirds beyond its end count as complete: 4 + 8 + 16 * 15.
    EXPECT_EQ(status, QByteArray("\x01\x3a\xfc\x00", 4));
}

TEST(PartMap, BitsOfCompletePartsBelowThePartCount)
{
    // 9,728,000 bytes: one real part, two eD2k parts; the second bit stays clear.
    for (const bool partDone : {false, true})
    {
        CSafeMemFile out;
        // The callback says yes to part 1, so the clear second bit can only come from the third
        // argument, which limits the parts that are asked about. The count written in front is
        // still 2, low byte first.
        WritePartMapBits(out, 2, 1, [&](uint16_t part) { return part == 0 ? partDone : true; });
        const QByteArray bytes(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
        EXPECT_EQ(bytes, QByteArray("\x02\x00", 2) + char(partDone ? 0x01 : 0x00));
    }

    CSafeMemFile out;
    WritePartMapBits(out, 10, 10, [](uint16_t part) { return part % 3 == 0; });
    const QByteArray bytes(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
    // The lowest bit comes first: parts 0, 3 and 6 give 1 + 8 + 64 = 0x49, and part 9 is bit 1 of
    // the second byte. The length is passed because the expected bytes include a zero.
    EXPECT_EQ(bytes, QByteArray("\x0a\x00\x49\x02", 4));
}
} // namespace
