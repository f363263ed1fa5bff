/*
 * Builds search requests with BuildSearchPacket and compares the bytes, written as hex, with the
 * expected encoding. A request is a tree in prefix order: an operator comes first and its two
 * operands follow, so limits are joined by putting further ANDs in the stream. The fixture's Body
 * runs the builder and turns a failure into text, which lets the tests compare success and error
 * alike. The record is passed by reference because the builder also writes to it, as the checks on
 * booleanExpression and keyword show.
 */
#include "LogCapture.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "servers/search/SearchPacket.h"
#include "servers/search/SearchParameters.h"

#include <gtest/gtest.h>

namespace
{
class SearchPacketTest : public ::testing::Test
{
protected:
    void SetUp() override { CPreferenceStore::SetDefaults(); }

    // The body as hex, or "error: <message>".
    static QByteArray Body(SearchParameters& record, bool allow64 = false, bool* wrote64 = nullptr)
    {
        CSafeMemFile out(100);
        QString error;
        // A false return is an error even when the message is empty. A true return with no bytes
        // means that there is nothing to send, so "error: " and "" are different outcomes.
        if (!BuildSearchPacket(record, out, allow64, wrote64, &error))
            return "error: " + error.toUtf8();
        return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength())).toHex(' ');
    }
    static SearchParameters Server(const QString& expression)
    {
        SearchParameters record;
        record.expression = expression;
        record.searchType = SearchTypeEd2kServer;
        return record;
    }
};

TEST_F(SearchPacketTest, WordsSideBySideAreOneTermOfWords)
{
    SearchParameters record = Server(QStringLiteral("foo bar"));
    // 01 marks a text term and 07 00 is its length, low byte first, followed by the seven bytes of
    // "foo bar".
    EXPECT_EQ(Body(record), "01 07 00 66 6f 6f 20 62 61 72");
    EXPECT_EQ(record.booleanExpression, QStringLiteral("foo bar")) << "the parsed text is taken from the expression";
}

TEST_F(SearchPacketTest, LimitsJoinTheExpressionByAndWithTheBoundsMadeStrict)
{
    SearchParameters record = Server(QStringLiteral("foo bar"));
    record.minSize = 1048576;
    record.fileType = "Audio";
    // A minimum of 1048576 is sent as "greater than 1048575", which is 0x000FFFFF and appears as
    // ff ff 0f 00. The 01 after it is the comparison and 01 00 02 names the size field.
    EXPECT_EQ(Body(record), "00 00 01 07 00 66 6f 6f 20 62 61 72 00 00 02 05 00 41 75 64 69 6f 01 00 03 03 ff ff 0f 00 "
                            "01 01 00 02");

    // Every limit, in the order they are added: each new one goes in front.
    SearchParameters all = Server(QStringLiteral("x"));
    all.extension = QStringLiteral("avi");
    all.availability = 5;
    all.maxSize = 10;
    all.fileType = "Arc";
    all.codec = QStringLiteral("c");
    EXPECT_EQ(Body(all), "00 00 01 01 00 78 "                // AND x
                         "00 00 02 01 00 63 01 00 d5 "       // AND codec
                         "00 00 02 03 00 50 72 6f 01 00 03 " // AND type "Pro" (archives are programs to servers)
                         "00 00 03 0b 00 00 00 02 01 00 02 " // AND size < 11
                         "00 00 03 04 00 00 00 01 01 00 15 " // AND sources > 4
                         "02 03 00 61 76 69 01 00 04");      // extension
}

TEST_F(SearchPacketTest, SixtyFourBitSizesOnlyWhereTheServerTakesThem)
{
    SearchParameters small = Server(QStringLiteral("a"));
    small.minSize = 5368709120ull;
    bool wrote64 = false;
    // The bound 5368709120 - 1 does not fit in 32 bits, so it is capped at ff ff ff ff. With 64
    // bits allowed, the same bound is written in full as 0x13FFFFFFF, under type 08 instead of 03.
    EXPECT_EQ(Body(small, false, &wrote64), "00 00 01 01 00 61 03 ff ff ff ff 01 01 00 02");
    EXPECT_FALSE(wrote64);
    SearchParameters large = Server(QStringLiteral("a"));
    large.minSize = 5368709120ull;
    EXPECT_EQ(Body(large, true, &wrote64), "00 00 01 01 00 61 08 ff ff ff 3f 01 00 00 00 01 01 00 02");
    EXPECT_TRUE(wrote64);
}

TEST_F(SearchPacketTest, OperatorsKeepTheParsedTree)
{
    SearchParameters record = Server(QStringLiteral("a OR b"));
    EXPECT_EQ(Body(record), "00 01 01 01 00 61 01 01 00 62");
    SearchParameters typed = Server(QStringLiteral("a @size>=2 @type=video"));
    // The size 2 is counted in units of 1048576 bytes: 2 * 1048576 - 1 = 0x1FFFFF, sent as ff ff
    // 1f 00. The two leading ANDs nest to the left, as (a AND size) AND type.
    EXPECT_EQ(Body(typed), "00 00 00 00 01 01 00 61 03 ff ff 1f 00 01 01 00 02 02 05 00 56 69 64 65 6f 01 00 03");
}

TEST_F(SearchPacketTest, ABoundThatEveryFileMeetsIsLeftOut)
{
    // Sent as "> 2^64 - 1" it would match no file at all.
    SearchParameters alone = Server(QStringLiteral("a @size>=0"));
    EXPECT_EQ(Body(alone), "01 01 00 61");
    SearchParameters inside = Server(QStringLiteral("a @size>=0 @type=video"));
    EXPECT_EQ(Body(inside), "00 00 01 01 00 61 02 05 00 56 69 64 65 6f 01 00 03");
    SearchParameters either = Server(QStringLiteral("a OR @size>=0"));
    // An OR with a side that holds for every file holds for every file too, so the whole
    // expression disappears, whereas an AND keeps its other side.
    EXPECT_EQ(Body(either), "") << "nothing narrows the search: nothing is sent";
}

TEST_F(SearchPacketTest, KademliaKeepsItsKeywordOutOfTheBody)
{
    SearchParameters music;
    music.searchType = SearchTypeKademlia;
    music.expression = QStringLiteral("music rock");
    music.keyword = QStringLiteral("music");
    EXPECT_EQ(Body(music), "01 04 00 72 6f 63 6b");
    EXPECT_EQ(music.keyword, QStringLiteral("music"));

    CLogCapture log;
    SearchParameters longer;
    longer.searchType = SearchTypeKademlia;
    longer.expression = QStringLiteral("abc longerword");
    longer.keyword = QStringLiteral("abc");
    // The longer word takes over as keyword, so the short one it displaces has to go into the
    // body, or it would be lost from the search.
    EXPECT_EQ(Body(longer), "01 03 00 61 62 63");
    EXPECT_EQ(longer.keyword, QStringLiteral("longerword"));
    EXPECT_TRUE(log.Contains(QStringLiteral("KadSearch: Keyword was rearranged, using longerword instead of abc")));

    // Only the keyword typed: the limits alone, without an AND.
    SearchParameters alone;
    alone.searchType = SearchTypeKademlia;
    alone.expression = QStringLiteral("music");
    alone.keyword = QStringLiteral("music");
    alone.minBitrate = 128;
    EXPECT_EQ(Body(alone), "03 7f 00 00 00 01 01 00 d4");
}

TEST_F(SearchPacketTest, BadExpressionsGiveTheLastParserError)
{
    SearchParameters empty = Server(QString());
    EXPECT_EQ(Body(empty), "error: ") << "nothing to search is no error message";
    // Twelve terms joined by eleven ORs are refused, while the eleven terms with ten ORs below
    // still pass.
    SearchParameters complex = Server(QStringLiteral("a OR b OR c OR d OR e OR f OR g OR h OR i OR j OR k OR l"));
    EXPECT_EQ(Body(complex), "error: Failed to parse search expression\n\nExpression too complex");
    SearchParameters ten = Server(QStringLiteral("a OR b OR c OR d OR e OR f OR g OR h OR i OR j OR k"));
    EXPECT_NE(Body(ten).left(6), "error:");
    SearchParameters open = Server(QStringLiteral("(a"));
    EXPECT_EQ(Body(open), "error: Failed to parse search expression\n\nMissing closing ')'");
}
} // namespace
