/*
 * Checks the search form's rules without a window: texts go in, and numbers, a SearchParameters
 * record or an error text come out. One table runs three parsers over the same strings, so that
 * their different units and formats stand side by side. The other tests fill an SInput and pass it
 * to Validate, which yields a record or null and also rewrites rows it had to clean or drop, so
 * both the record and the input are looked at afterwards.
 */
#include "gui/search/SearchParamsRules.h"
#include "servers/search/SearchParameters.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using namespace SearchParamsRules;

struct SParseCase
{
    const char* text;
    // In bytes. A bare number counts in megabytes, so "1.5" gives 1.5 * 1048576 = 1572864, and the
    // suffixes step by 1024.
    std::optional<uint64_t> size;
    // Here the suffixes step by 1000, so "5k" is 5000 where the size rule gives 5120. A fraction
    // is rounded: "1.5" becomes 2.
    std::optional<uint64_t> count;
    // In seconds. Here "m" means minutes, so "90m" is 5400, and "1:02:03" is 3600 + 120 + 3 =
    // 3723.
    std::optional<uint64_t> duration;
};

// Each text read by the three rules; nullopt is a syntax error.
const SParseCase PARSE_CASES[] = {
    {"", 0, 0, 0},
    {"1.5", 1572864, 2, 2},
    {"700k", 716800, 700000, std::nullopt},
    {"2g", 2147483648ull, 2000000000, std::nullopt},
    {"2 G", 2147483648ull, 2000000000, std::nullopt},
    {"300b", 300, std::nullopt, std::nullopt},
    {"12x", std::nullopt, std::nullopt, std::nullopt},
    {"-1", std::nullopt, std::nullopt, std::nullopt},
    {"-5k", std::nullopt, std::nullopt, std::nullopt},
    {"5k", 5120, 5000, std::nullopt},
    {"1:30", std::nullopt, std::nullopt, 90},
    {"1:02:03", std::nullopt, std::nullopt, 3723},
    {"1 : 02 : 03", std::nullopt, std::nullopt, 3723},
    {"-1:00", std::nullopt, std::nullopt, std::nullopt},
    {"90m", 94371840, 90000000, 5400},
    {"30h", std::nullopt, std::nullopt, 108000},
    {"45s", std::nullopt, std::nullopt, 45},
    // Past 32 bits in each part: computed whole, never wrapped.
    {"4294967295:0:0", std::nullopt, std::nullopt, 15461882262000ull},
    {"99999999999999999999g", std::nullopt, std::nullopt, std::nullopt},
};

TEST(SearchParamsRulesTest, EachRuleReadsItsFormatsAndRefusesTheRest)
{
    for (const SParseCase& test : PARSE_CASES)
    {
        const QString text = QString::fromLatin1(test.text);
        EXPECT_EQ(ParseSize(text), test.size) << test.text;
        EXPECT_EQ(ParseCount(text), test.count) << test.text;
        EXPECT_EQ(ParseDuration(text), test.duration) << test.text;
    }
}

// The spaces around the words are there to be trimmed: the record of a valid search holds "foo
// bar".
SInput Input(int method = SearchTypeEd2kServer)
{
    SInput input;
    input.expression = QStringLiteral("  foo bar ");
    input.method = method;
    return input;
}

TEST(SearchParamsRulesTest, AValidSearchBecomesItsRecordWithTheCleanedValuesWrittenBack)
{
    SInput input = Input(SearchTypeKademlia);
    input.fileType = "Audio";
    input.values[ROW_MIN_SIZE] = QStringLiteral("1.5");
    input.values[ROW_MAX_SIZE] = QStringLiteral("2g");
    // Above the ceiling of 1000000, so the number in the record and the text in the row both come
    // back lowered to it.
    input.values[ROW_AVAILABILITY] = QStringLiteral("2000000");
    input.values[ROW_COMPLETE_SOURCES] = QStringLiteral("7");
    input.values[ROW_EXTENSION] = QStringLiteral(" .avi ");
    // 30 hours are 108000 seconds. The rule caps them at one day, 86400, and writes the row back
    // as "24:00:00".
    input.values[ROW_MIN_LENGTH] = QStringLiteral("30h");
    input.values[ROW_TITLE] = QStringLiteral(" Song ");

    QString error;
    const std::unique_ptr<SearchParameters> record = Validate(input, &error);
    ASSERT_TRUE(record) << error.toStdString();
    EXPECT_EQ(record->expression, QStringLiteral("foo bar"));
    EXPECT_EQ(record->searchType, SearchTypeKademlia);
    EXPECT_EQ(record->fileType, QByteArray("Audio"));
    EXPECT_EQ(record->minSize, 1572864u);
    EXPECT_EQ(record->minSizeText, QStringLiteral("1.5"));
    EXPECT_EQ(record->maxSize, 2147483648u);
    EXPECT_EQ(record->availability, 1000000u);
    EXPECT_EQ(input.values[ROW_AVAILABILITY], QStringLiteral("1000000"));
    EXPECT_EQ(record->extension, QStringLiteral("avi"));
    EXPECT_EQ(input.values[ROW_EXTENSION], QStringLiteral("avi"));
    EXPECT_EQ(record->minLength, 86400u);
    EXPECT_EQ(input.values[ROW_MIN_LENGTH], QStringLiteral("24:00:00"));
    EXPECT_EQ(record->completeSources, 0u) << "Kademlia knows no complete sources";
    EXPECT_EQ(record->title, QStringLiteral("Song"));
}

// A text that does not apply to the method is left out of the record without making the search
// invalid. The null error pointer is part of the check: a caller that wants no message may pass
// none.
TEST(SearchParamsRulesTest, TheServerMethodsIgnoreTheMediaTexts)
{
    SInput input = Input(SearchTypeEd2kGlobal);
    input.values[ROW_TITLE] = QStringLiteral("Song");
    input.values[ROW_ARTIST] = QStringLiteral("Band");
    input.values[ROW_COMPLETE_SOURCES] = QStringLiteral("3");
    const std::unique_ptr<SearchParameters> record = Validate(input, nullptr);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->title.isEmpty());
    EXPECT_TRUE(record->artist.isEmpty());
    EXPECT_EQ(record->completeSources, 3u);
}

// With 10 MB against 5 MB the search stays valid. The maximum is emptied in three places, the
// number, its text and the input row, so that the form and the record keep agreeing.
TEST(SearchParamsRulesTest, AMaximumBelowTheMinimumIsDropped)
{
    SInput input = Input();
    input.values[ROW_MIN_SIZE] = QStringLiteral("10");
    input.values[ROW_MAX_SIZE] = QStringLiteral("5");
    const std::unique_ptr<SearchParameters> record = Validate(input, nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->maxSize, 0u);
    EXPECT_TRUE(record->maxSizeText.isEmpty());
    EXPECT_TRUE(input.values[ROW_MAX_SIZE].isEmpty());
}

TEST(SearchParamsRulesTest, BadInputIsExplainedAndMakesNoRecord)
{
    struct SCase
    {
        int row;
        const char* value;
        const char* name;
    };
    const SCase cases[] = {
        {ROW_MIN_SIZE, "12x", "Min. Size [MB]"},
        {ROW_MIN_SIZE, "-1", "Min. Size [MB]"},
        {ROW_MAX_SIZE, "1q", "Max. Size [MB]"},
        {ROW_AVAILABILITY, "-3", "Availability"},
        {ROW_MIN_BITRATE, "fast", "Min. Bitrate [kBit/s]"},
        {ROW_MIN_LENGTH, "1:x", "Min. Length [hh:mm:ss]"},
    };
    for (const SCase& test : cases)
    {
        SInput input = Input();
        input.values[size_t(test.row)] = QString::fromLatin1(test.value);
        QString error;
        EXPECT_FALSE(Validate(input, &error)) << test.value;
        EXPECT_EQ(error, QStringLiteral("Failed to parse search expression\n\nSyntax error in '%1' search attribute")
                             .arg(QString::fromLatin1(test.name)))
            << test.value;
    }

    // A "?" is refused before any row is read.
    SInput question = Input();
    question.expression = QStringLiteral("what?");
    // This row would fail as well, so the error text tells which of the two checks came first.
    question.values[ROW_MIN_SIZE] = QStringLiteral("12x");
    QString error;
    EXPECT_FALSE(Validate(question, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("'?' character"))) << error.toStdString();
}
} // namespace
