/*
 * Follows IP filter lists from text or binary files through merging and look-up to the saved file.
 * Most tests write files into a temporary folder and open a CIPFilterTable on it; the table reads
 * ipfilter.dat from that folder when constructed, and its destructor writes a modified table back.
 * The readers and the merge are also called directly where a test needs their counts or works
 * without files. The filter level is a shared setting, which the file fixture resets before each
 * test.
 */
#include "TestFiles.h"
#include "TestNames.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/PreferenceStore.h"
#include "core/ipfilter/IPFilterFormats.h"
#include "core/ipfilter/IPFilterMerge.h"
#include "LogCapture.h"
#include "platform/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

namespace
{
uint32_t Ip(const char* dotted)
{
    bool ok = false;
    const uint32_t address = QHostAddress(QString::fromLatin1(dotted)).toIPv4Address(&ok);
    EXPECT_TRUE(ok) << dotted;
    return address;
}

// Look-ups take the address in network order, so the tests pass it through here, while range
// bounds use Ip.
uint32_t Net(const char* dotted)
{
    return qToBigEndian(Ip(dotted));
}

// A range as the tests write it down, with dotted addresses for readable tables. The hit count has
// no place here, so ExpectRanges does not compare it.
struct SRange
{
    const char* start;
    const char* end;
    uint32_t level;
    QByteArray description;
};

// Compares position by position, so the order of the ranges is part of the expectation.
void ExpectRanges(const IPFilterList& actual, const std::vector<SRange>& expected)
{
    // Keeps the loop from indexing past a shorter list. A failed ASSERT leaves just this helper;
    // the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i]->start, Ip(expected[i].start));
        EXPECT_EQ(actual[i]->end, Ip(expected[i].end));
        EXPECT_EQ(actual[i]->level, expected[i].level);
        EXPECT_EQ(actual[i]->description, expected[i].description);
    }
}

class IPFilterFiles : public ::testing::Test
{
protected:
    // "FilterLevel" at its default.
    void SetUp() override { CPreferenceStore::SetValue(EPref::FilterLevel, qlonglong(127)); }

    // Returns the full path, so a call can stand directly as the argument of LoadFromFile.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        WriteFile(path, bytes);
        return path;
    }

    QByteArray Read(const QString& name) { return ReadFile(dir.filePath(name)); }

    // Each test gets a new folder, so a table starts empty unless the test has written
    // ipfilter.dat. Tables are locals of the test body and are destroyed before the folder, which
    // leaves their closing save a place to write to.
    QTemporaryDir dir;
};

// ---- text formats ----

struct STextCase
{
    const char* name;
    // Part of the input: a .p2p extension in either case, or a name such as guarding.p2p.txt,
    // selects the PeerGuardian format at once, and .prefix selects the filter.dat format. With
    // a.dat or a.txt the first line that fits a format decides for the rest of the file, and later
    // lines of the other format are dropped.
    const char* fileName;
    QByteArray content;
    std::vector<SRange> expected;
};

// GoogleTest finds this overload by argument type and prints the case name instead of a dump of
// the object's bytes.
void PrintTo(const STextCase& c, std::ostream* os)
{
    *os << c.name;
}

class IPFilterTextFormats : public IPFilterFiles, public ::testing::WithParamInterface<STextCase>
{
};

TEST_P(IPFilterTextFormats, LoadsTheRangesOfTheFile)
{
    // The folder holds no ipfilter.dat yet, so the ranges found afterwards come from the loaded
    // file alone.
    CIPFilterTable table(dir.path());
    table.LoadFromFile(Write(QString::fromLatin1(GetParam().fileName), GetParam().content), false);
    ExpectRanges(table.GetIPFilter(), GetParam().expected);
}

// Exactly one piece of an over-long line as the reader cuts it, so the range behind it begins the
// next piece and is parsed like a line of its own.
const QByteArray LONG_GARBAGE(1023, 'x');

// A line without a level gets 100. Numbers are cut to their low byte: 256 = 0x100 becomes 0 and
// 511 = 0x1FF becomes 255. PeerGuardian lines are split at the last colon, so a description may
// hold colons itself, and the PGIPDB marks around it are removed. "junk" fits neither format and
// so decides nothing, which leaves the choice to the line after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, IPFilterTextFormats,
    ::testing::Values(
        STextCase{"LevelAndDescription",
                  "a.dat",
                  "1.2.3.0 - 1.2.3.255 , 000 , Example\n",
                  {{"1.2.3.0", "1.2.3.255", 0, "Example"}}},
        STextCase{"NoLevel", "a.dat", "1.2.3.0 - 1.2.3.255\n", {{"1.2.3.0", "1.2.3.255", 100, ""}}},
        STextCase{"LevelWithoutSecondComma", "a.dat", "1.2.3.0 - 1.2.3.255 , 7\n", {{"1.2.3.0", "1.2.3.255", 7, ""}}},
        STextCase{"NoBlanksAndCrLf",
                  "a.dat",
                  "1.2.3.0-1.2.3.255,5,  Two  words \r\n",
                  {{"1.2.3.0", "1.2.3.255", 5, "Two  words "}}},
        STextCase{
            "NumbersKeepTheirLowByte", "a.dat", "1.2.3.256 - 1.2.3.511 , 1 , x\n", {{"1.2.3.0", "1.2.3.255", 1, "x"}}},
        STextCase{"DescriptionEndsAtNul",
                  "a.dat",
                  QByteArray("1.2.3.0 - 1.2.3.255 , 1 , ab") + '\0' + "cd\n",
                  {{"1.2.3.0", "1.2.3.255", 1, "ab"}}},
        STextCase{"CommentsAndShortLinesAreSkipped",
                  "a.dat",
                  "# comment 9.9.9.9 - 9.9.9.9\n// 8.8.8.8 - 8.8.8.8\n1.2\n\n1.2.3.0 - 1.2.3.255\n",
                  {{"1.2.3.0", "1.2.3.255", 100, ""}}},
        STextCase{"MarkupInFrontOfTheFirstLine",
                  "a.dat",
                  "<html><body><pre>1.2.3.0 - 1.2.3.255 , 10 , Web\n",
                  {{"1.2.3.0", "1.2.3.255", 10, "Web"}}},
        STextCase{"PieceAfterAnOverLongLine",
                  "a.dat",
                  LONG_GARBAGE + "1.2.3.0 - 1.2.3.255\n",
                  {{"1.2.3.0", "1.2.3.255", 100, ""}}},
        STextCase{
            "ReversedRangeIsKept", "a.dat", "9.0.0.0 - 1.0.0.0 , 5 , back\n", {{"9.0.0.0", "1.0.0.0", 5, "back"}}},
        STextCase{
            "PeerGuardian", "a.txt", "Some range:1.2.3.0 - 1.2.3.255\n", {{"1.2.3.0", "1.2.3.255", 100, "Some range"}}},
        STextCase{"PeerGuardianWithoutBlanks",
                  "a.txt",
                  "Some range:1.2.3.0-1.2.3.255\n",
                  {{"1.2.3.0", "1.2.3.255", 100, "Some range"}}},
        STextCase{"PeerGuardianByExtensionSplitsAtTheLastColon",
                  "list.P2P",
                  " PGIPDB a:b PGIPDB :1.2.3.0-1.2.3.255\n",
                  {{"1.2.3.0", "1.2.3.255", 100, "a:b"}}},
        STextCase{"FirstDecidingLineFixesFilterDat",
                  "a.dat",
                  "1.0.0.0 - 1.0.0.1\nName:2.0.0.0-2.0.0.1\n3.0.0.0 - 3.0.0.1 , 5 , d\n",
                  {{"1.0.0.0", "1.0.0.1", 100, ""}, {"3.0.0.0", "3.0.0.1", 5, "d"}}},
        STextCase{"FirstDecidingLineFixesPeerGuardian",
                  "a.dat",
                  "junk\nName:2.0.0.0-2.0.0.1\n3.0.0.0 - 3.0.0.1 , 5 , d\n",
                  {{"2.0.0.0", "2.0.0.1", 100, "Name"}}},
        STextCase{"GuardingNameMeansPeerGuardian",
                  "guarding.p2p.txt",
                  "1.0.0.0 - 1.0.0.1\nName:2.0.0.0-2.0.0.1\n",
                  {{"2.0.0.0", "2.0.0.1", 100, "Name"}}},
        STextCase{"PrefixExtensionMeansFilterDat",
                  "list.prefix",
                  "Name:2.0.0.0-2.0.0.1\n1.0.0.0 - 1.0.0.1\n",
                  {{"1.0.0.0", "1.0.0.1", 100, ""}}}),
    ByCaseName());

TEST(IPFilterText, CountsLinesThatHoldNoRange)
{
    // Seven lines are parsed and two hold ranges. Three are rejected: "not a range", the one with
    // the x, and "1.2.3". The comment and the empty line make up the difference, 7 - 2 - 3 = 2,
    // and are not counted as rejected.
    IPFilterList ranges;
    const SIPFilterReadCounts counts = ReadIPFilterText(
        "# header\n1.0.0.0 - 1.0.0.1\nnot a range\n1.0.0.x - 1.0.0.9\n\n2.0.0.0 - 2.0.0.1 , 3 , ok\n1.2.3\n",
        EIPFilterFormat::Unknown, ranges);
    EXPECT_EQ(counts.parsed, 7u);
    EXPECT_EQ(counts.found, 2u);
    EXPECT_EQ(counts.rejected, 3u);
    EXPECT_EQ(ranges.size(), 2u);
}

// Skipped lines and records are reported in one warning with their number, and the rest still loads.
TEST_F(IPFilterFiles, SkippedLinesAndRecordsAreReportedInOneLine)
{
    // The binary file has one whole record and one whose end address stops after the first of four
    // bytes. It is reported with the same wording as text, hence "1 lines".
    const struct
    {
        const char* name;
        QByteArray content;
        const char* count;
        size_t ranges;
    } cases[] = {
        {"text.dat", "# header\n1.0.0.0 - 1.0.0.1\nnot a range\n1.0.0.x - 1.0.0.9\n\n2.0.0.0 - 2.0.0.1\n1.2.3\n",
         "3 lines", 2},
        {"cut.dat", QByteArray::fromHex("FFFFFFFF503242 01  6100 01000000 010000FF  6300 03000000 03"), "1 lines", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must exist before the load, since it collects the messages logged while it lives.
        CLogCapture capture;
        CIPFilterTable table(dir.path());
        EXPECT_EQ(table.LoadFromFile(Write(QString::fromLatin1(c.name), c.content), false), c.ranges);
        // The load may log other lines as well, so the reports are picked by their wording before
        // they are counted.
        QStringList reports;
        for (const QString& line : capture.lines)
            if (line.contains(QStringLiteral("could not be read and were skipped")))
                reports.append(line);
        // Also guards front() below, which must not be called on an empty list.
        ASSERT_EQ(reports.size(), 1) << reports.join('|').toStdString();
        EXPECT_TRUE(reports.front().startsWith(QString::fromLatin1(c.count))) << reports.front().toStdString();
        EXPECT_TRUE(reports.front().contains(QString::fromLatin1(c.name)));
    }
}

// ---- binary P2B ----

struct SBinaryCase
{
    const char* name;
    // Hex text with blanks between the fields; fromHex skips the blanks.
    QByteArray hex;
    std::vector<SRange> expected;
    // Records cut off by the end of the data: "6300 03000000 03" lacks three bytes of its end
    // address, and "6364" has no closing NUL. The records before the cut are kept. An unsupported
    // version or a missing version byte yields no ranges and no rejected records.
    uint32_t rejected;
};

void PrintTo(const SBinaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class IPFilterBinary : public IPFilterFiles, public ::testing::WithParamInterface<SBinaryCase>
{
};

TEST_P(IPFilterBinary, ReadsTheRecords)
{
    const QByteArray bytes = QByteArray::fromHex(GetParam().hex);
    CIPFilterTable table(dir.path());
    // The name has an ordinary text extension, so the binary format has to be recognised by the
    // mark at the start of the content.
    table.LoadFromFile(Write(QStringLiteral("list.dat"), bytes), false);
    ExpectRanges(table.GetIPFilter(), GetParam().expected);

    // A second read without the table, because the number of rejected records comes from the
    // reader itself.
    IPFilterList ranges;
    EXPECT_EQ(ReadIPFilterP2B(bytes, ranges).rejected, GetParam().rejected);
}

// Hex text, because it is pasted into a hex string, while NAME_255 holds the plain bytes that the
// description is compared with. The name is cut to 255 bytes but must be skipped in full: if the
// reader stopped at 255, the other 45 bytes would be taken for addresses and the record after it
// would be lost.
const QByteArray NAME_300 = QByteArray(300, 'n').toHex();
const QByteArray NAME_255 = QByteArray(255, 'n');

// Mark FF FF FF FF 'P' '2' 'B', version, then records: name, NUL, start and end big-endian.
INSTANTIATE_TEST_SUITE_P(
    Records, IPFilterBinary,
    ::testing::Values(SBinaryCase{"Version1Sorted",
                                  "FFFFFFFF503242 01  6200 02000000 020000FF  6100 01000000 010000FF",
                                  {{"1.0.0.0", "1.0.0.255", 100, "a"}, {"2.0.0.0", "2.0.0.255", 100, "b"}},
                                  0},
                      SBinaryCase{"Version2EmptyName",
                                  "FFFFFFFF503242 02  00 0A000000 0A0000FF",
                                  {{"10.0.0.0", "10.0.0.255", 100, ""}},
                                  0},
                      SBinaryCase{"Version3AddsNothing", "FFFFFFFF503242 03  6100 01000000 010000FF", {}, 0},
                      SBinaryCase{"MarkWithoutVersion", "FFFFFFFF503242", {}, 0},
                      SBinaryCase{"CutAddressKeepsTheRecordsBefore",
                                  "FFFFFFFF503242 01  6100 01000000 010000FF  6300 03000000 03",
                                  {{"1.0.0.0", "1.0.0.255", 100, "a"}},
                                  1},
                      SBinaryCase{"CutNameKeepsTheRecordsBefore",
                                  "FFFFFFFF503242 01  6100 01000000 010000FF  6364",
                                  {{"1.0.0.0", "1.0.0.255", 100, "a"}},
                                  1},
                      SBinaryCase{"LongNameKeeps255Bytes",
                                  "FFFFFFFF503242 02 " + NAME_300 + "00 05000000 05000009  6200 06000000 06000000",
                                  {{"5.0.0.0", "5.0.0.9", 100, NAME_255}, {"6.0.0.0", "6.0.0.0", 100, "b"}},
                                  0},
                      SBinaryCase{"ReversedRecordIsKept",
                                  "FFFFFFFF503242 01  7200 09000000 01000000",
                                  {{"9.0.0.0", "1.0.0.0", 100, "r"}},
                                  0}),
    ByCaseName());

// ---- merge ----

struct SMergeCase
{
    const char* name;
    // Order matters beyond sorting: when ranges of one level join, the description of the one with
    // the lower start survives, and of two equal ranges the first one's.
    std::vector<SRange> input;
    std::vector<SRange> expected;
    // Counts pairs with the same start and end. Ranges that merely overlap or touch are joined,
    // cut or dropped without being counted here.
    uint32_t duplicates;
    bool changed;
};

void PrintTo(const SMergeCase& c, std::ostream* os)
{
    *os << c.name;
}

class IPFilterMerge : public ::testing::TestWithParam<SMergeCase>
{
};

// Works on a list in memory, so it needs neither files nor a table. The list owns its ranges
// through unique_ptr, which lets the merge drop entries.
TEST_P(IPFilterMerge, LeavesSortedRangesWithoutOverlaps)
{
    IPFilterList ranges;
    for (const SRange& range : GetParam().input)
        ranges.push_back(
            std::make_unique<SIPFilter>(SIPFilter{Ip(range.start), Ip(range.end), range.level, range.description, 0}));
    const SIPFilterMergeCounts counts = SortAndMergeIPFilters(ranges);
    ExpectRanges(ranges, GetParam().expected);
    EXPECT_EQ(counts.duplicates, GetParam().duplicates);
    EXPECT_EQ(counts.Changed(), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IPFilterMerge,
    ::testing::Values(
        SMergeCase{"TouchingSameLevelJoin",
                   {{"10.0.0.10", "10.0.0.20", 100, "b"}, {"10.0.0.0", "10.0.0.9", 100, "a"}},
                   {{"10.0.0.0", "10.0.0.20", 100, "a"}},
                   0,
                   true},
        SMergeCase{"TouchingOtherLevelsStayApart",
                   {{"10.0.0.0", "10.0.0.9", 100, "a"}, {"10.0.0.10", "10.0.0.20", 50, "b"}},
                   {{"10.0.0.0", "10.0.0.9", 100, "a"}, {"10.0.0.10", "10.0.0.20", 50, "b"}},
                   0,
                   false},
        SMergeCase{"DuplicateKeepsTheLowerLevel",
                   {{"10.0.0.0", "10.0.0.9", 50, "first"}, {"10.0.0.0", "10.0.0.9", 20, "second"}},
                   {{"10.0.0.0", "10.0.0.9", 20, "first"}},
                   1,
                   true},
        SMergeCase{
            "OverlapSameLevelKeepsTheFirstDescription",
            {{"10.0.0.0", "10.0.0.50", 7, "a"}, {"10.0.0.20", "10.0.0.90", 7, "b"}, {"10.0.0.91", "10.0.1.0", 7, "c"}},
            {{"10.0.0.0", "10.0.1.0", 7, "a"}},
            0,
            true},
        SMergeCase{"LowerLevelInsideSplitsTheOuterRange",
                   {{"10.0.0.0", "10.0.0.100", 50, "outer"}, {"10.0.0.40", "10.0.0.60", 10, "inner"}},
                   {{"10.0.0.0", "10.0.0.39", 50, "outer"},
                    {"10.0.0.40", "10.0.0.60", 10, "inner"},
                    {"10.0.0.61", "10.0.0.100", 50, "outer"}},
                   0,
                   true},
        SMergeCase{"HigherLevelInsideIsDropped",
                   {{"10.0.0.0", "10.0.0.100", 10, "outer"}, {"10.0.0.40", "10.0.0.60", 50, "inner"}},
                   {{"10.0.0.0", "10.0.0.100", 10, "outer"}},
                   0,
                   true},
        SMergeCase{"OverlapOfHigherLevelKeepsItsTail",
                   {{"10.0.0.0", "10.0.0.50", 10, "low"}, {"10.0.0.40", "10.0.0.99", 50, "high"}},
                   {{"10.0.0.0", "10.0.0.50", 10, "low"}, {"10.0.0.51", "10.0.0.99", 50, "high"}},
                   0,
                   true},
        SMergeCase{"OverlapOfLowerLevelTakesTheOverlap",
                   {{"10.0.0.0", "10.0.0.50", 50, "high"}, {"10.0.0.40", "10.0.0.99", 10, "low"}},
                   {{"10.0.0.0", "10.0.0.39", 50, "high"}, {"10.0.0.40", "10.0.0.99", 10, "low"}},
                   0,
                   true},
        SMergeCase{"TopOfTheAddressSpace",
                   {{"255.255.255.0", "255.255.255.255", 5, "a"}, {"255.255.255.128", "255.255.255.255", 5, "b"}},
                   {{"255.255.255.0", "255.255.255.255", 5, "a"}},
                   0,
                   true},
        SMergeCase{"ReversedRangeInsideAnotherIsDropped",
                   {{"10.0.0.0", "10.0.0.100", 5, "a"}, {"10.0.0.50", "10.0.0.1", 5, "rev"}},
                   {{"10.0.0.0", "10.0.0.100", 5, "a"}},
                   0,
                   true},
        SMergeCase{
            "ReversedRangeOutsideStays",
            {{"10.0.0.0", "10.0.0.100", 5, "a"}, {"10.0.1.50", "10.0.1.1", 5, "rev"}, {"10.0.2.0", "10.0.2.9", 5, "b"}},
            {{"10.0.0.0", "10.0.0.100", 5, "a"}, {"10.0.1.50", "10.0.1.1", 5, "rev"}, {"10.0.2.0", "10.0.2.9", 5, "b"}},
            0,
            false}),
    ByCaseName());

// Whatever overlaps a filter list holds, the merged table gives every address the lowest level of the ranges
// that held it, so it blocks exactly what the list blocks at any filter level.
TEST(IPFilterMergeSweep, BlocksExactlyWhatTheInputBlocks)
{
    // The fixed seed makes each run use the same ranges, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        IPFilterList ranges;
        std::vector<SIPFilter> input;
        for (int i = 0; i < 40; ++i)
        {
            const auto start = uint32_t(random() % 2000);
            // Indices 0, 13, 26 and 39 subtract 0 to 4, which gives reversed ranges or, with 0, a
            // single address. With a start below 4 the subtraction can wrap to an end near the top
            // of the address space; the plain check below treats such a range like the others.
            const auto end = uint32_t(i % 13 == 0 ? start - random() % 5 : start + random() % 300);
            // Four possible levels, 0, 40, 80 and 120, make both equal and differing levels common
            // among 40 overlapping ranges. The index serves as description.
            input.push_back({start, end, uint32_t(random() % 4 * 40), QByteArray::number(i), 0});
            // The merge gets copies, so input still holds the untouched ranges to compare against.
            ranges.push_back(std::make_unique<SIPFilter>(input.back()));
        }
        SortAndMergeIPFilters(ranges);

        for (size_t i = 1; i < ranges.size(); ++i)
        {
            // Reversed ranges hold no address, so two of them side by side may overlap. In the
            // other pairs the larger bound of the first must lie below the start of the second.
            const bool bothReversed = ranges[i - 1]->start > ranges[i - 1]->end && ranges[i]->start > ranges[i]->end;
            if (!bothReversed)
            {
                EXPECT_LT(std::max(ranges[i - 1]->start, ranges[i - 1]->end), ranges[i]->start);
            }
        }
        // Starts stay below 2000 and lengths below 300, so apart from a wrapped end no range
        // reaches beyond 2298; the sweep also covers addresses behind the last range.
        for (uint32_t address = 0; address < 2400; ++address)
        {
            // The expected answer by brute force: the lowest level among the input ranges that
            // hold the address, or no value if none does. UINT32_MAX as the fallback lets the
            // first match set the minimum.
            std::optional<uint32_t> lowest;
            for (const SIPFilter& range : input)
                if (range.start <= address && address <= range.end)
                    lowest = std::min(lowest.value_or(UINT32_MAX), range.level);
            std::optional<uint32_t> found;
            for (const auto& range : ranges)
                if (range->start <= address && address <= range->end)
                {
                    // A second range holding the same address would make the answer depend on
                    // which one a look-up finds first.
                    EXPECT_FALSE(found.has_value()) << address;
                    found = range->level;
                }
            // Two empty optionals compare equal, so addresses that nobody blocks are checked too.
            // The assertion stops at the first wrong address instead of reporting up to 2400 of
            // them.
            ASSERT_EQ(found, lowest) << address;
        }
    }
}

// ---- lookup ----

TEST_F(IPFilterFiles, BlocksBelowTheFilterLevelAndCountsHits)
{
    // Written before the table is constructed, because the constructor loads it. The first range
    // has level 0, the second gets the default 100.
    Write(QStringLiteral("ipfilter.dat"), "1.2.3.0 - 1.2.3.255 , 000 , Example\n5.0.0.0 - 5.0.0.9\n");
    CIPFilterTable table(dir.path());
    // Before the first hit there is no range to describe.
    EXPECT_EQ(table.GetLastHitDescription(), QStringLiteral("Not available"));

    // A range blocks when its level is below the filter level. With 127 both ranges block; with
    // 100 the second no longer does, as 100 is not below 100, and asking for level 101 blocks it
    // again.
    EXPECT_TRUE(table.IsFiltered(Net("1.2.3.4")));
    EXPECT_EQ(table.GetIPFilter()[0]->hits, 1u);
    EXPECT_EQ(table.GetLastHitDescription(), QStringLiteral("Example"));

    EXPECT_TRUE(table.IsFiltered(Net("5.0.0.9")));
    // A changed setting holds from the next look-up on.
    CPreferenceStore::SetValue(EPref::FilterLevel, qlonglong(100));
    EXPECT_FALSE(table.IsFiltered(Net("5.0.0.9")));
    EXPECT_TRUE(table.IsFilteredAtLevel(Net("5.0.0.0"), 101));
    // Two of the three look-ups in this range were blocked, and the refused one is not counted.
    EXPECT_EQ(table.GetIPFilter()[1]->hits, 2u);
    // Hits change the ranges in memory but do not mark the table as needing a save.
    EXPECT_FALSE(table.IsModified());
}

TEST_F(IPFilterFiles, FindsTheRangeOfEachAddress)
{
    Write(QStringLiteral("ipfilter.dat"), "0.0.0.0 - 0.0.0.255 , 1 , low\n"
                                          "10.0.0.5 - 10.0.0.5 , 1 , one\n"
                                          "10.0.0.7 - 10.0.0.20 , 1 , mid\n"
                                          "255.255.255.0 - 255.255.255.255 , 1 , top\n");
    CIPFilterTable table(dir.path());
    const struct
    {
        const char* address;
        bool filtered;
    } cases[] = {
        {"0.0.0.0", false},        {"0.0.0.1", true},    {"0.0.1.0", false},         {"10.0.0.4", false},
        {"10.0.0.5", true},        {"10.0.0.6", false},  {"10.0.0.7", true},         {"10.0.0.20", true},
        {"10.0.0.21", false},      {"128.0.0.0", false}, {"255.255.254.255", false}, {"255.255.255.0", true},
        {"255.255.255.255", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.IsFiltered(Net(c.address)), c.filtered) << c.address;
    // The address is taken in network order: the host-order value of 10.0.0.5 is 5.0.0.10 on the wire.
    EXPECT_FALSE(table.IsFiltered(Ip("10.0.0.5")));
}

TEST_F(IPFilterFiles, EmptyTableFiltersNothing)
{
    CIPFilterTable table(dir.path());
    EXPECT_TRUE(table.GetIPFilter().empty());
    // Even the highest level blocks nothing when no range holds the address.
    EXPECT_FALSE(table.IsFilteredAtLevel(Net("1.2.3.4"), UINT32_MAX));
}

// ---- table operations, save ----

TEST_F(IPFilterFiles, LoadAddsToTheTableAndReloadReplacesIt)
{
    Write(QStringLiteral("ipfilter.dat"), "1.0.0.0 - 1.0.0.9 , 0 , default\n");
    CIPFilterTable table(dir.path());
    // The result is the size of the whole table: one default range plus one loaded. A missing file
    // leaves the table alone and returns that same size.
    EXPECT_EQ(table.LoadFromFile(Write(QStringLiteral("more.txt"), "more:2.0.0.0-2.0.0.9\n"), true), 2u);
    EXPECT_EQ(table.LoadFromFile(dir.filePath(QStringLiteral("missing.dat")), false), 2u);

    // Borrowed from the table, which owns the range. The pointer is dangling once
    // RemoveFilter(more) has succeeded, so it is not used after that.
    const SIPFilter* more = table.GetIPFilter()[1].get();
    // Not an entry of the table, so removing it must be refused.
    SIPFilter stranger;
    EXPECT_FALSE(table.RemoveFilter(&stranger));
    // Makes this range the last hit, which sets up the check after its removal.
    EXPECT_TRUE(table.IsFiltered(Net("2.0.0.1")));
    EXPECT_TRUE(table.RemoveFilter(more));
    // The last hit must be forgotten together with its range, or the description would come from a
    // destroyed object.
    EXPECT_EQ(table.GetLastHitDescription(), QStringLiteral("Not available"));
    EXPECT_FALSE(table.IsFiltered(Net("2.0.0.1")));

    // Unlike LoadFromFile, a reload empties the table first, so just the range of the default file
    // remains.
    EXPECT_EQ(table.ReloadFromDefaultFile(false), 1u);
    ExpectRanges(table.GetIPFilter(), {{"1.0.0.0", "1.0.0.9", 0, "default"}});
}

TEST_F(IPFilterFiles, MergedLoadIsWrittenBackAtDestruction)
{
    {
        CIPFilterTable table(dir.path());
        table.LoadFromFile(Write(QStringLiteral("import.dat"), "10.0.0.0 - 10.0.0.9 , 50 , first\n"
                                                               "10.0.0.0 - 10.0.0.9 , 20 , second\n"
                                                               "1.0.0.0 - 1.0.0.9 , 100 , Name\n"),
                           false);
        // The two equal ranges were merged, so the table no longer matches what was loaded.
        EXPECT_TRUE(table.IsModified());
        // Loading itself writes nothing to the default file.
        EXPECT_TRUE(Read(QStringLiteral("ipfilter.dat")).isEmpty());
    }
    // Ranges are written sorted, with addresses padded to 15 columns and levels to 3. The
    // duplicate keeps the first description with the lower level, 20.
    EXPECT_EQ(Read(QStringLiteral("ipfilter.dat")), QByteArray("1.0.0.0         - 1.0.0.9         , 100 , Name\n"
                                                               "10.0.0.0        - 10.0.0.9        ,  20 , first\n"));
}

// The rewrite of a merged table drops the lines that could not be read; the file as it was is kept once, and a
// later rewrite of the clean file leaves that copy alone.
TEST_F(IPFilterFiles, RewriteOfAFileWithUnreadableLinesKeepsItAsBackup)
{
    // The duplicate is what makes the table modified and so causes the rewrite; the middle line is
    // the one the rewrite would lose.
    const QByteArray original = "10.0.0.0 - 10.0.0.9 , 50 , first\n"
                                "not a range at all\n"
                                "10.0.0.0 - 10.0.0.9 , 20 , second\n";
    Write(QStringLiteral("ipfilter.dat"), original);
    {
        // Constructing and destroying the table is enough: the load merges and the destructor
        // saves.
        CIPFilterTable table(dir.path());
        EXPECT_TRUE(table.IsModified());
    }
    EXPECT_EQ(Read(QStringLiteral("ipfilter.dat.bak")), original);
    EXPECT_EQ(Read(QStringLiteral("ipfilter.dat")), QByteArray("10.0.0.0        - 10.0.0.9        ,  20 , first\n"));

    {
        // Reads the file just rewritten, which has no unreadable lines, so this save must not
        // replace the backup with the clean version.
        CIPFilterTable table(dir.path());
        table.AddIPRange(Ip("1.0.0.0"), Ip("1.0.0.9"), 7, "added");
        table.SaveToDefaultFile();
    }
    EXPECT_EQ(Read(QStringLiteral("ipfilter.dat.bak")), original);

    // Unreadable lines of an imported file are not the stored file's: nothing to keep.
    QFile::remove(dir.filePath(QStringLiteral("ipfilter.dat.bak")));
    {
        CIPFilterTable table(dir.path());
        table.LoadFromFile(Write(QStringLiteral("import.dat"), "junk\n1.0.0.0 - 1.0.0.9 , 3 , dup\n"), false);
        EXPECT_TRUE(table.IsModified());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ipfilter.dat.bak"))));
}

TEST_F(IPFilterFiles, SavesOneLinePerRangeThatReadsBack)
{
    // The first name contains a line feed. It is saved as a blank, since a real one would split
    // the entry over two lines and the file would not read back as the same range.
    Write(QStringLiteral("list.dat"), QByteArray::fromHex("FFFFFFFF503242 02"
                                                          "6C696E650A627265616B00 01020300 010203FF" // "line\nbreak"
                                                          "00 FFFFFF00 FFFFFFFF"));
    CIPFilterTable table(dir.path());
    table.LoadFromFile(dir.filePath(QStringLiteral("list.dat")), false);
    // The range is appended without sorting, so the save below writes it last. Its four-digit
    // level is wider than the column and must be written in full.
    table.AddIPRange(Ip("100.100.100.100"), Ip("100.100.100.101"), 1234, "wide");
    table.SaveToDefaultFile();
    EXPECT_EQ(Read(QStringLiteral("ipfilter.dat")), QByteArray("1.2.3.0         - 1.2.3.255       , 100 , line break\n"
                                                               "255.255.255.0   - 255.255.255.255 , 100 , \n"
                                                               "100.100.100.100 - 100.100.100.101 , 1234 , wide\n"));

    // Loading sorts again, which moves the added range between the other two. The empty
    // description survives the trip as well.
    EXPECT_EQ(table.ReloadFromDefaultFile(false), 3u);
    ExpectRanges(table.GetIPFilter(), {{"1.2.3.0", "1.2.3.255", 100, "line break"},
                                       {"100.100.100.100", "100.100.100.101", 1234, "wide"},
                                       {"255.255.255.0", "255.255.255.255", 100, ""}});
}

TEST_F(IPFilterFiles, FailedSaveKeepsTheOldFile)
{
    Write(QStringLiteral("ipfilter.dat"), "1.0.0.0 - 1.0.0.9 , 0 , old\n");
    CIPFilterTable table(dir.path());
    // Ranges of eight addresses with gaps of eight between them. At 50 bytes a line the 2000
    // entries take about 100000 bytes, far beyond the 4096 allowed below.
    for (uint32_t i = 0; i < 2000; ++i)
        table.AddIPRange(i * 16 + 1, i * 16 + 8, 0, "a range");

    // A file size limit makes the write fail half-way, as a full disk would.
    QString message;
    try
    {
        // Created after the old file was written and the table filled, and destroyed on leaving
        // the try block, before the checks read the folder.
        const CFileSizeLimit limit(4096);
        table.SaveToDefaultFile();
    }
    catch (const QString& error)
    {
        message = error;
    }

    // Also proves that the save threw, because the message would otherwise still be empty.
    EXPECT_EQ(message, QStringLiteral("Failed to save IP filter to file \"") + table.GetDefaultFilePath() +
                           QStringLiteral("\" - File too large"));
    // The old file keeps its exact bytes, without the padding a rewrite would add.
    EXPECT_EQ(Read(QStringLiteral("ipfilter.dat")), QByteArray("1.0.0.0 - 1.0.0.9 , 0 , old\n"));
    // The listing would reveal a partly written file left beside the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ipfilter.dat")});
}

TEST(IPFilterSave, MissingFolderThrows)
{
    QTemporaryDir dir;
    // The folder is never created. Constructing the table on it does not fail; the error comes
    // with the save.
    CIPFilterTable table(dir.filePath(QStringLiteral("absent")));
    table.AddIPRange(1, 2, 0, "x");
    EXPECT_THROW(table.SaveToDefaultFile(), QString);
}

// Ranges merged on load are saved when the table goes; that save cannot throw, so its failure goes to the log.
TEST(IPFilterSave, FailedClosingSaveIsLogged)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The two ranges overlap at the same level and join on load, which leaves the table modified
    // and makes its destructor save.
    WriteFile(folder + QStringLiteral("/ipfilter.dat"), "1.0.0.0 - 1.0.0.9 , 0 , a\n1.0.0.5 - 1.0.0.20 , 0 , b\n");
    // Declared outside the inner scope so that it outlives the table and catches the message
    // logged by the destructor.
    CLogCapture log;
    {
        CIPFilterTable table(folder);
        ASSERT_TRUE(table.IsModified());
        // The folder goes while the table still lives, so the closing save finds no place to
        // write. The assertions before it matter: an unmodified table would not try to save.
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to save IP filter to file \"") + folder +
                             QStringLiteral("/ipfilter.dat\" - No such file or directory")));
}
} // namespace
