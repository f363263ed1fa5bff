/*
 * Checks the text helpers for URLs, network addresses, searching, splitting and system errors,
 * mostly as pairs of input and exact output. Most of the functions are free functions whose result
 * depends on the arguments alone. The exceptions are the locale comparison and the environment
 * expansion, whose tests set that process-wide state themselves. The splitting functions pass
 * their progress through a position variable that the caller keeps between calls.
 */
#include "core/net/AddressText.h"
#include "core/text/ErrorText.h"
#include "core/text/TextHelpers.h"
#include "core/text/UrlCoding.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace
{
TEST(UrlCoding, EncodesUtf8BytesAndBlanks)
{
    EXPECT_EQ(EncodeUrlComponent(QString::fromUtf8("a b/\u00E9")), QStringLiteral("a+b%2F%C3%A9"));
    // A tab counts as a blank and becomes a plus sign, and the tilde is escaped as well.
    EXPECT_EQ(EncodeUrlComponent(QStringLiteral("A\tz~9")), QStringLiteral("A+z%7E9"));
}

TEST(UrlCoding, DecodesEscapesDroppingControls)
{
    struct Case
    {
        const char* in;
        bool keepLineFeeds;
        QString out;
    };
    // Both cases of hex digits are accepted. Control characters are dropped after decoding; with
    // keepLineFeeds the line feed stays, but the carriage return still goes. Incomplete or non-hex
    // escapes are kept as they stand.
    const Case cases[] = {
        {"a%20b", false, QStringLiteral("a b")},
        {"%41%4a%4A", false, QStringLiteral("AJJ")},
        {"x%0Ay%09z", false, QStringLiteral("xyz")},
        {"x%0Ay%0D", true, QStringLiteral("x\ny")},
        {"%C3%A9", false, QString::fromUtf8("\u00C3\u00A9")}, // bytes, not UTF-8
        {"100%", false, QStringLiteral("100%")},
        {"%4", false, QStringLiteral("%4")},
        {"%G1%", false, QStringLiteral("%G1%")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeUrlEscapes(QString::fromLatin1(c.in), c.keepLineFeeds), c.out) << c.in;
}

TEST(UrlCoding, EncodeThenDecodeRoundTripsAscii)
{
    const QString text = QStringLiteral("name with [brackets] & 100%.mp3");
    QString encoded = EncodeUrlComponent(text);
    // The encoder writes blanks as plus signs, so these are turned into %20 escapes for the
    // decoder. A plus sign in the original text could not be confused with them if it were
    // escaped, but this text has none.
    encoded.replace(QLatin1Char('+'), QLatin1String("%20"));
    EXPECT_EQ(DecodeUrlEscapes(encoded), text);
}

TEST(AddressText, DottedFormAndLowIds)
{
    const uint32_t ip = 1u | 2u << 8 | 3u << 16 | 4u << 24;
    EXPECT_EQ(IPToString(ip), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(IPToString8(0xFFFFFFFFu), QByteArray("255.255.255.255"));
    EXPECT_EQ(IPPortToString(ip, 4662), QStringLiteral("1.2.3.4:4662"));
    EXPECT_EQ(FormatHostPort(QStringLiteral("example.org"), 80), QStringLiteral("example.org:80"));
    // Ids below 2^24 are low ids and shown as numbers. 16777216 is the first one shown as an
    // address: only its highest byte is set, which gives 0.0.0.1.
    EXPECT_EQ(ClientIDToString(16777215), QStringLiteral("LowID=16777215"));
    EXPECT_EQ(ClientIDToString(0), QStringLiteral("LowID=0"));
    EXPECT_EQ(ClientIDToString(16777216), QStringLiteral("0.0.0.1"));
    EXPECT_EQ(ClientIDToString(ip), QStringLiteral("1.2.3.4"));
}

// Only the strict dotted form is an address: the shorthand and hexadecimal forms some parsers take are host names.
TEST(AddressText, ParsesOnlyTheStrictDottedForm)
{
    const struct
    {
        const char* text;
        std::optional<uint32_t> ip;
    } cases[] = {
        {"1.2.3.4", 0x04030201u},   {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0u},
        {"1.2.3", std::nullopt},    {"0x7f.0.0.1", std::nullopt},     {"1.2.3.256", std::nullopt},
        {"1.2.3.4 ", std::nullopt}, {"server.example", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDottedIPv4(QString::fromLatin1(c.text)), c.ip) << c.text;
}

TEST(TextHelpers, AbbreviateMiddle)
{
    const QString text = QStringLiteral("abcdefghijklmnopqrst");
    // The limit of 12 counts the letters kept, 4 from the front and 8 from the end; the dots come
    // on top and make 15 characters.
    EXPECT_EQ(AbbreviateMiddle(text, 12), QStringLiteral("abcd...mnopqrst"));
    // A limit of 9 leaves the text whole, as does one equal to its length of 20.
    EXPECT_EQ(AbbreviateMiddle(text, 9), text);
    EXPECT_EQ(AbbreviateMiddle(text, 20), text);
}

TEST(TextHelpers, AmpersandsAndSearch)
{
    // Every ampersand goes, also doubled ones, so the blanks on both sides of the pair end up next
    // to each other.
    EXPECT_EQ(RemoveAmpersands(QStringLiteral("&File && more")), QStringLiteral("File  more"));
    EXPECT_EQ(DoubleAmpersands(QStringLiteral("A&B")), QStringLiteral("A&&B"));
    EXPECT_EQ(FindStringNoCase(QStringLiteral("Hello World"), QStringLiteral("WORLD")), 6);
    EXPECT_EQ(FindStringNoCase(QStringLiteral("Hello"), QStringLiteral("x")), -1);
    EXPECT_EQ(CompareLocaleStringNoCase(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    EXPECT_EQ(CompareLocaleStringNoCase(QStringLiteral("abc"), QStringLiteral("abd")), -1);
    std::vector<QString> texts{QStringLiteral("b"), QStringLiteral("C"), QStringLiteral("a")};
    SortStringArray(texts);
    // Case is ignored: by character code the capital C would come first.
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")}));
}

// Comparisons follow the locale in force, also when one was made before the locale changed.
TEST(TextHelpers, LocaleComparisonFollowsTheCurrentLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const int inC = CompareLocaleStringNoCase(QStringLiteral("\u00C9mile"), QStringLiteral("Fritz"));
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const int inFrench = CompareLocaleStringNoCase(QStringLiteral("\u00C9mile"), QStringLiteral("Fritz"));
    // The default locale belongs to the whole process, so it is put back before the results are
    // checked.
    QLocale::setDefault(before);
    EXPECT_EQ(inC, 1) << "the C locale orders by character code";
    EXPECT_EQ(inFrench, -1) << "the French locale orders an accented E with the E";
}

TEST(TextHelpers, LevenshteinDistance)
{
    struct Case
    {
        const char* a;
        const char* b;
        int distance;
    };
    // With one empty text the distance is the length of the other. "kitten" needs two replacements
    // and one insertion; "flaw" loses its f and gains an n.
    const Case cases[] = {{"", "", 0},         {"abc", "", 3},     {"", "ab", 2}, {"kitten", "sitting", 3},
                          {"flaw", "lawn", 2}, {"same", "same", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetLevenshteinDistance(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.distance)
            << c.a << "/" << c.b;
}

TEST(TextHelpers, NextLineAndToken)
{
    const QString text = QStringLiteral("one\ntwo\n\nlast");
    int position = 0;
    QStringList pieces;
    // GetNextLine moves the position on and sets it to -1 after the last piece. Empty lines are
    // returned as pieces, so an empty result does not mean the end.
    while (position != -1)
        pieces << GetNextLine(position, text);
    EXPECT_EQ(pieces, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("last")}));
    EXPECT_TRUE(GetNextLine(position, text).isEmpty());

    position = 0;
    const QString list = QStringLiteral("a,b;c");
    // The separators are a set of single characters, either of which ends a token.
    EXPECT_EQ(GetNextToken(list, QStringLiteral(",;"), position), QStringLiteral("a"));
    EXPECT_EQ(GetNextToken(list, QStringLiteral(",;"), position), QStringLiteral("b"));
    EXPECT_EQ(GetNextToken(list, QStringLiteral(",;"), position), QStringLiteral("c"));
    EXPECT_EQ(position, -1);
}

TEST(TextHelpers, ExpandEnvironmentVariables)
{
    setenv("OVRIX_TEST_EXPAND", "value", 1);
    unsetenv("OVRIX_TEST_MISSING");
    QString text = QStringLiteral("x=%OVRIX_TEST_EXPAND%/%OVRIX_TEST_MISSING%");
    // The result tells whether anything was replaced, not whether every name was known.
    EXPECT_TRUE(ExpandEnvironmentVariables(text));
    EXPECT_EQ(text, QStringLiteral("x=value/%OVRIX_TEST_MISSING%"));
    // The braces mark where the name ends, so the x after them is not part of it. Unknown names
    // and $5 stay as they are.
    QString shell = QStringLiteral("$OVRIX_TEST_EXPAND/${OVRIX_TEST_EXPAND}x $OVRIX_TEST_MISSING $5");
    EXPECT_TRUE(ExpandEnvironmentVariables(shell));
    EXPECT_EQ(shell, QStringLiteral("value/valuex $OVRIX_TEST_MISSING $5"));
    QString untouched = QStringLiteral("%OVRIX_TEST_MISSING% 50%");
    EXPECT_FALSE(ExpandEnvironmentVariables(untouched));
    EXPECT_EQ(untouched, QStringLiteral("%OVRIX_TEST_MISSING% 50%"));
}

TEST(TextHelpers, RegularExpressionMatch)
{
    EXPECT_TRUE(RegularExpressionMatch(QStringLiteral("a.c"), QStringLiteral("abc")));
    // The pattern has to cover the whole text; a match in the middle is not enough.
    EXPECT_FALSE(RegularExpressionMatch(QStringLiteral("a.c"), QStringLiteral("xabcx")));
    // A pattern that does not compile matches nothing, not even a text identical to it.
    EXPECT_FALSE(RegularExpressionMatch(QStringLiteral("(unclosed"), QStringLiteral("(unclosed")));
}

TEST(ErrorText, SystemMessages)
{
    EXPECT_EQ(GetSystemErrorText(ENOENT), QStringLiteral("No such file or directory"));
    EXPECT_EQ(GetSystemErrorMessage(ENOENT, true), QStringLiteral("Error 2: No such file or directory"));
    // A code the system has no message for leaves just the number.
    EXPECT_EQ(GetSystemErrorMessage(999999), QStringLiteral("Error 999999"));
    // Negative codes are shown as 32-bit hexadecimal, where -2 is 0xfffffffe.
    EXPECT_EQ(GetSystemErrorMessage(-2), QStringLiteral("Error 0xfffffffe"));
}
} // namespace

namespace
{
TEST(UrlCoding, Ed2kLinks)
{
    const uint8_t hash[16] = {0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x6A, 0xE9, 0x31,
                              0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x89, 0xC0};
    // The bar separates the fields of the link, so it is dropped from the name. Blanks become %20
    // here, not plus signs, and the size needs more than 32 bits.
    EXPECT_EQ(MakeEd2kFileLink(QString::fromUtf8("my caf\u00E9|x.txt"), 5000000000ull, hash),
              QStringLiteral("ed2k://|file|my%20caf%C3%A9x.txt|5000000000|31D6CFE0D16AE931B73C59D7E0C089C0|"));
    EXPECT_EQ(MakeEd2kFileLink(QStringLiteral("a"), 1, hash, true).right(2), QStringLiteral("|/"));
    // The angle brackets are dropped from the name and the ampersand becomes an HTML entity in
    // both places. The blank is escaped only inside the address.
    EXPECT_EQ(MakeEd2kHtmlLink(QStringLiteral("R&B <mix>.mp3"), 3, hash),
              QStringLiteral("<a href=\"ed2k://|file|R&amp;B%20mix.mp3|3|31D6CFE0D16AE931B73C59D7E0C089C0|\">"
                             "R&amp;B mix.mp3</a>"));
}
} // namespace
