/*
 * Checks the records that trace corrupt data back to its sender. RecordReceived notes which
 * address delivered which bytes, MarkVerified and MarkCorrupted give a verdict on the recorded
 * bytes in a range, and JudgeSenders weighs the bad data of an address against all its judged
 * data, then reports or bans. The order matters, since marking works on what was recorded before
 * and judging on what was marked. Input ranges are offsets in the file, while the records are kept
 * per part and count from the start of that part.
 */
#include "files/partfile/CorruptionBlackBox.h"

#include "LogCapture.h"
#include "StandInPeer.h"
#include "TestNames.h"
#include "files/hashing/AICHHashTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace
{

struct Received
{
    uint64_t start;
    // The end is inclusive: 0 to 999 are 1000 bytes.
    uint64_t end;
    uint32_t ip;
};

using Row = std::tuple<uint64_t, uint64_t, uint32_t, uint8_t>; // start, end, ip, status

// Sorts by start, so that a comparison does not depend on the order in which splits and merges
// leave the records. The status is 0 as received, 1 once verified and 2 once corrupted.
std::vector<Row> Rows(const CCorruptionBlackBox& box, uint16_t part)
{
    std::vector<Row> rows;
    for (const CCBBRecord& record : box.RecordsOfPart(part))
        rows.emplace_back(record.start, record.end, record.senderIP, record.status);
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct RecordCase
{
    const char* name;
    std::vector<Received> received;
    std::vector<Row> part0;
};

constexpr uint64_t P = ED2K_PART_SIZE;

// For bytes not yet judged the newest sender wins: 200 to 299 from sender 2 inside 0 to 999 from
// sender 1 leaves sender 1 with 0 to 199 and 300 to 999. Ranges that touch are joined only if the
// sender is the same. The last row covers P + 1 bytes, because its end is inclusive, and that is
// more than one part can hold.
const RecordCase recordCases[] = {
    {"AdjacentFromOneSenderMerge", {{0, 999, 1}, {1000, 1999, 1}}, {{0, 1999, 1, 0}}},
    {"AdjacentInFrontMerge", {{1000, 1999, 1}, {0, 999, 1}}, {{0, 1999, 1, 0}}},
    {"AdjacentFromTwoSendersStayApart", {{0, 999, 1}, {1000, 1999, 2}}, {{0, 999, 1, 0}, {1000, 1999, 2, 0}}},
    {"NewerDataSplitsOlderRecord", {{0, 999, 1}, {200, 299, 2}}, {{0, 199, 1, 0}, {200, 299, 2, 0}, {300, 999, 1, 0}}},
    {"NewerDataTrimsBothNeighbours",
     {{0, 499, 1}, {500, 999, 3}, {400, 599, 2}},
     {{0, 399, 1, 0}, {400, 599, 2, 0}, {600, 999, 3, 0}}},
    {"NewerDataReplacesWholeRecord", {{100, 199, 1}, {0, 999, 2}}, {{0, 999, 2, 0}}},
    {"SameSenderInsideOwnRecordAddsNothing", {{0, 999, 1}, {200, 299, 1}}, {{0, 999, 1, 0}}},
    {"ReversedRangeIgnored", {{500, 499, 1}}, {}},
    {"WholePartOrMoreIgnored", {{0, P, 1}}, {}},
};

class CorruptionBlackBoxRecordTest : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(CorruptionBlackBoxRecordTest, KeepsOneSenderPerByte)
{
    CCorruptionBlackBox box;
    for (const Received& r : GetParam().received)
        box.RecordReceived(r.start, r.end, r.ip);
    EXPECT_EQ(Rows(box, 0), GetParam().part0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptionBlackBoxRecordTest, ::testing::ValuesIn(recordCases), ByCaseName());

TEST(CorruptionBlackBoxTest, DataAcrossAPartEndIsRecordedInBothParts)
{
    CCorruptionBlackBox box;
    // These 200 bytes lie half on each side of the part end. The second half is recorded with
    // offsets that start again at 0.
    box.RecordReceived(P - 100, P + 99, 7);
    EXPECT_EQ(Rows(box, 0), (std::vector<Row>{{P - 100, P - 1, 7, 0}}));
    EXPECT_EQ(Rows(box, 1), (std::vector<Row>{{0, 99, 7, 0}}));
}

TEST(CorruptionBlackBoxTest, JudgedRecordsAreNeitherOverwrittenNorMerged)
{
    CCorruptionBlackBox box;
    box.RecordReceived(0, 999, 1);
    box.MarkVerified(0, 999);
    // Bytes 500 to 999 are already verified for sender 1. The verified record is not trimmed and
    // the new one keeps its full range, so the two rows overlap.
    box.RecordReceived(500, 1499, 2);
    box.RecordReceived(1500, 1999, 1);
    EXPECT_EQ(Rows(box, 0), (std::vector<Row>{{0, 999, 1, 1}, {500, 1499, 2, 0}, {1500, 1999, 1, 0}}));
}

TEST(CorruptionBlackBoxTest, MarkingCutsRecordsToTheRange)
{
    CLogCapture log;
    CCorruptionBlackBox box;
    box.RecordReceived(0, 999, 1);
    // Marking the middle of a record splits it in three, and the outer pieces stay unjudged.
    box.MarkVerified(200, 299);
    EXPECT_EQ(Rows(box, 0), (std::vector<Row>{{0, 199, 1, 0}, {200, 299, 1, 1}, {300, 999, 1, 0}}));

    // The range has 550 bytes, but 250 to 299 were verified before and keep that status. That
    // leaves 300 to 799, the 500 bytes in the message.
    box.MarkCorrupted(250, 799);
    EXPECT_EQ(Rows(box, 0), (std::vector<Row>{{0, 199, 1, 0}, {200, 299, 1, 1}, {300, 799, 1, 2}, {800, 999, 1, 0}}));
    EXPECT_TRUE(
        log.Contains("Found and marked 500 recorded bytes of 550 as corrupted in the CorruptionBlackBox records"));
}

struct LimitCase
{
    const char* name;
    bool corrupt; // MarkCorrupted, else MarkVerified
    uint64_t start;
    uint64_t end;
    bool handled;
};

// A corrupt range may cover one AICH block at most and a verified one a whole part. Neither may
// cross a part end, however short it is: P - 10 to P + 10 are just 21 bytes.
const LimitCase limitCases[] = {
    {"CorruptWholeBlock", true, 0, AICH_BLOCK_SIZE - 1, true}, {"CorruptOneByteMore", true, 0, AICH_BLOCK_SIZE, false},
    {"CorruptAcrossParts", true, P - 10, P + 10, false},       {"VerifyWholePart", false, 0, P - 1, true},
    {"VerifyAcrossParts", false, P - 10, P + 10, false},
};

class CorruptionBlackBoxLimitTest : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(CorruptionBlackBoxLimitTest, RangesBeyondOneUnitAreIgnored)
{
    CCorruptionBlackBox box;
    box.RecordReceived(P - 20, P - 1, 1);
    box.RecordReceived(0, 19, 1);
    const LimitCase& c = GetParam();
    c.corrupt ? box.MarkCorrupted(c.start, c.end) : box.MarkVerified(c.start, c.end);
    const uint8_t expected = !c.handled ? 0 : c.corrupt ? 2 : 1;
    // The rows are sorted by start, so the front one is the record of bytes 0 to 19.
    EXPECT_EQ(std::get<3>(Rows(box, 0).front()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptionBlackBoxLimitTest, ::testing::ValuesIn(limitCases), ByCaseName());

class CorruptionBlackBoxJudgeTest : public ::testing::Test
{
protected:
    CLogCapture log;
    CCorruptionBlackBox box;
    // Addresses entered in byIP belong to a known client, which is then banned itself; for others
    // the address is banned.
    CStandInPeerList peers;
};

TEST_F(CorruptionBlackBoxJudgeTest, SmallShareIsOnlyReportedAndTracked)
{
    // 1000 bad bytes count as a whole block: 184320 against 400000 good ones is 31 percent.
    CStandInPeer sender(0x0100007F);
    peers.byIP[sender.ip] = &sender;
    box.RecordReceived(0, 999, sender.ip);
    box.RecordReceived(P, P + 399999, sender.ip);
    box.MarkCorrupted(0, AICH_BLOCK_SIZE - 1);
    box.MarkVerified(P, P + 399999);
    // The call names part 0, yet the good data counted for the sender lies in part 1, so the other
    // parts enter the verdict too.
    box.JudgeSenders(0, peers);

    EXPECT_TRUE(sender.banReason.isEmpty());
    EXPECT_TRUE(peers.banned.empty());
    EXPECT_EQ(peers.tracked.count(&sender), 1u);
    // The second figure is the total, not the good data alone: 184320 + 400000 = 584320 bytes, or
    // 570.63 KB.
    EXPECT_TRUE(log.Contains("CorruptionBlackBox: Reporting: Found client which probably send 180.00 KB of 570.63 KB "
                             "corrupted data, but it is within the acceptable limit, stand-in peer 16777343"))
        << log.lines.join('\n').toStdString();
}

TEST_F(CorruptionBlackBoxJudgeTest, SenderOfOnlyBadDataIsBanned)
{
    CStandInPeer known(0x0200007F);
    peers.byIP[known.ip] = &known;
    const uint32_t unknownIP = 0x0300007F;
    box.RecordReceived(0, 999, known.ip);
    // Lies between the two ranges of the known sender and keeps them apart; if they touched, they
    // would merge and count as one block instead of two.
    box.RecordReceived(1000, 1999, unknownIP);
    box.RecordReceived(2000, 2999, known.ip);
    box.MarkCorrupted(0, AICH_BLOCK_SIZE - 1);
    box.JudgeSenders(0, peers);

    EXPECT_EQ(known.banReason, QStringLiteral("Identified as sender of corrupt data"));
    EXPECT_EQ(peers.tracked.count(&known), 1u);
    // Only the unknown address appears here, because the known sender was banned through its
    // client object.
    EXPECT_EQ(peers.banned, std::set<uint32_t>{unknownIP});
    // Each of the known sender's two bad records counts as a whole block.
    EXPECT_TRUE(log.Contains("CorruptionBlackBox: Banning: Found client which send 360.00 KB of 360.00 KB corrupted "
                             "data, stand-in peer 33554559"));
    EXPECT_TRUE(log.Contains("CorruptionBlackBox: Banning: Found client which send 180.00 KB of 180.00 KB corrupted "
                             "data, 127.0.0.3"))
        << log.lines.join('\n').toStdString();
}

TEST_F(CorruptionBlackBoxJudgeTest, AlreadyBannedAddressIsSkipped)
{
    const uint32_t ip = 0x0400007F;
    peers.banned.insert(ip);
    box.RecordReceived(0, 999, ip);
    box.MarkCorrupted(0, 999);
    box.JudgeSenders(0, peers);
    EXPECT_TRUE(log.Contains("CorruptionBlackBox: Suspicous IP (127.0.0.4) is already banned, skipping recheck"));
    // The block holds nothing but bad data, so without the skip this address would get a verdict.
    EXPECT_FALSE(log.Contains("Banning"));
}

TEST_F(CorruptionBlackBoxJudgeTest, ClearForgetsEveryRecord)
{
    box.RecordReceived(0, 999, 5);
    box.MarkCorrupted(0, 999);
    box.Clear();
    // Address 5 sent only corrupt data and would be banned here if its record had outlived Clear.
    box.JudgeSenders(0, peers);
    EXPECT_TRUE(Rows(box, 0).empty());
    EXPECT_TRUE(peers.banned.empty());
}

} // namespace
