/*
 * Checks the conversions between UTF-8 and UTF-16, above all what they do with bad input. The
 * strict decoder refuses malformed bytes with -1, while the lenient ones fall back to reading
 * single bytes or the local code page. Encoding never fails and puts a replacement character where
 * a surrogate has no partner. The remaining tests cover text that was decoded wrongly before, and
 * escaping.
 */
#include "core/text/Utf8Conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
struct DecodeCase
{
    std::vector<unsigned char> bytes;
    std::u16string expected; // empty with ok false: strict decoding fails
    bool ok;
};

TEST(Utf8Conversion, StrictDecodingRefusesEveryMalformedForm)
{
    // The valid cases include a zero in the middle, kept by the s suffix, and both ends of the
    // surrogate pair range used here: F0 9F 98 80 is U+1F600, or D83D DE00. Overlong forms spell a
    // character in more bytes than it needs: E0 9F BF would be U+07FF, which fits in two.
    const DecodeCase cases[] = {
        {{0x41, 0x00, 0x42}, u"A\0B"s, true},
        {{0xC3, 0xA9}, u"\u00e9", true},
        {{0xE2, 0x82, 0xAC}, u"\u20ac", true},
        {{0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00", true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, u"\xDBFF\xDFFF", true},
        {{0x80}, u"", false}, // continuation byte first
        {{0xBF, 0x41}, u"", false},
        {{0xC0, 0x80}, u"", false}, // overlong two-byte forms
        {{0xC1, 0xBF}, u"", false},
        {{0xE0, 0x9F, 0xBF}, u"", false},             // overlong three-byte form
        {{0xF0, 0x8F, 0xBF, 0xBF}, u"", false},       // overlong four-byte form
        {{0xF4, 0x90, 0x80, 0x80}, u"", false},       // above U+10FFFF
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, u"", false}, // five-byte sequence
        {{0xFF}, u"", false},
        {{0x41, 0xC3}, u"", false}, // sequence runs past the input
        {{0xE2, 0x82}, u"", false},
        {{0xC3, 0x41}, u"", false}, // bad continuation byte
        {{0xE2, 0xC2, 0xAC}, u"", false},
    };
    for (const DecodeCase& c : cases)
    {
        char16_t out[8];
        const ptrdiff_t n = DecodeUtf8Strict(out, 8, c.bytes.data(), c.bytes.size());
        if (!c.ok)
            EXPECT_EQ(n, -1) << testing::PrintToString(c.bytes);
        else
            EXPECT_EQ(std::u16string(out, size_t(n)), c.expected) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8Conversion, SurrogatePairStopsWhenOnlyOneUnitIsLeft)
{
    const unsigned char bytes[] = {0x41, 0xF0, 0x9F, 0x98, 0x80};
    char16_t out[2] = {};
    // After the A one unit is free, but the emoji needs two. Decoding stops with the count so far
    // instead of writing half a pair.
    EXPECT_EQ(DecodeUtf8Strict(out, 2, bytes, sizeof bytes), 1);
    EXPECT_EQ(out[0], u'A');
}

TEST(Utf8Conversion, FallbackTakesBytesUpToTheFirstZero)
{
    const unsigned char bytes[] = {0xFF, 0x41, 0x00, 0x42};
    char16_t out[8];
    const ptrdiff_t n = DecodeUtf8OrBytes(out, 8, bytes, sizeof bytes);
    // FF cannot occur in UTF-8, so each byte becomes one character. Unlike strict decoding, this
    // path ends at the zero and leaves out the B.
    EXPECT_EQ(std::u16string(out, size_t(n)), u"\u00ffA");
}

TEST(Utf8Conversion, EncodingRoundTripsAndReplacesLoneSurrogates)
{
    EXPECT_EQ(WideToUtf8(QString::fromUtf16(u"a\u00e9\u20ac\U0001F600")),
              QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    // A low surrogate without a high one before it, and a high one at the end. The final 0 ends
    // the text for fromUtf16.
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800, 0};
    // The literal is split because a b directly after \xBD would be read as another hex digit.
    EXPECT_EQ(WideToUtf8(QString::fromUtf16(lone)), QByteArray("a\xEF\xBF\xBD"
                                                               "b\xEF\xBF\xBD"));
    EXPECT_EQ(ToUtf8String(QStringLiteral("abc")), QByteArray("abc"));
}

TEST(Utf8Conversion, Utf8ToWideFallsBackToTheLocalCodePage)
{
    EXPECT_EQ(Utf8ToWide(QByteArray("\xC3\xA9")), QString::fromUtf16(u"\u00e9"));
    // E9 announces a three-byte sequence but a t follows, so this is not UTF-8. The result relies
    // on a code page that has é at E9, as 1252 does.
    EXPECT_EQ(Utf8ToWide(QByteArray("\xE9t\xE9")), QString::fromUtf16(u"\u00e9t\u00e9"));
    EXPECT_EQ(Utf8ToWide(QByteArray()), QString());
}

TEST(Utf8Conversion, DecodesUtf8HiddenInAWideString)
{
    EXPECT_EQ(DecodeUtf8InWideString(QString::fromLatin1("\xC3\xA9")), QString::fromUtf16(u"\u00e9"));
    // U+0416 does not fit in a byte, so the text cannot be UTF-8 stored one byte per character and
    // comes back unchanged.
    const QString wide = QString::fromUtf16(u"\u0416\u00c3\u00a9");
    EXPECT_EQ(DecodeUtf8InWideString(wide), wide);
}

TEST(Utf8Conversion, EscapesEveryByteFrom127Up)
{
    const struct
    {
        const char16_t* text;
        const char* escaped;
    } cases[] = {
        {u"a\u00e9~", "a%C3%A9~"},
        {u"\u007f", "%7F"},
        {u"100% ok", "100% ok"},
        {u"\u65e5", "%E6%97%A5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeNonAsciiUtf8(QString::fromUtf16(c.text)), QLatin1String(c.escaped));
}

TEST(Utf8Conversion, QuestionMarkShowsALossyRoundTrip)
{
    EXPECT_TRUE(HasNoQuestionMark(QStringLiteral("name.avi")));
    // Only the character is looked for, so a name that really contains a question mark counts as
    // lossy too.
    EXPECT_FALSE(HasNoQuestionMark(QStringLiteral("na?me")));
}
} // namespace
