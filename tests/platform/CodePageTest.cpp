/*
 * Converts text between UTF-16 and the bytes of the active code page, both ways. The code page is
 * state shared by the whole process, so the fixture puts the default back after each test; a test
 * that selects none relies on that.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace
{
class CodePageTest : public ::testing::Test
{
protected:
    void TearDown() override { CCodePage::SetActiveCodePage(CCodePage::DEFAULT_CODE_PAGE); }
};

struct CodePageCase
{
    unsigned codePage;
    const char16_t* text;
    QByteArray bytes;
};

TEST_F(CodePageTest, ConvertsBothWaysInTheActiveCodePage)
{
    // In the 932 case the last byte, 0x7B, is also ASCII '{': only a converter that pairs it with
    // its lead byte gets the text back.
    const CodePageCase cases[] = {
        {1252, u"abc", QByteArray("abc")},
        {1252, u"\u00e9\u20ac\u00ff", QByteArray("\xE9\x80\xFF")},
        {1251, u"\u0416\u0436", QByteArray("\xC6\xE6")},
        {932, u"a\u65e5\u672c", QByteArray("a\x93\xFA\x96\x7B")},
        {65001, u"\u00e9", QByteArray("\xC3\xA9")},
    };
    for (const CodePageCase& c : cases)
    {
        SCOPED_TRACE(c.codePage);
        CCodePage::SetActiveCodePage(c.codePage);
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(CCodePage::FromWide(text), c.bytes);
        EXPECT_EQ(CCodePage::ToWide(c.bytes), text);
    }
}

TEST_F(CodePageTest, EnglishIsTheDefault)
{
    EXPECT_EQ(CCodePage::GetActiveCodePage(), 1252u);
}

TEST_F(CodePageTest, CharactersWithoutAFormBecomeQuestionMarks)
{
    // A character outside the code page, an astral character, a lone surrogate; and bytes 1252 leaves undefined.
    EXPECT_EQ(CCodePage::FromWide(QString::fromUtf16(u"a\u65e5b")), QByteArray("a?b"));
    // Two UTF-16 units, yet one question mark: a surrogate pair counts as one character.
    EXPECT_EQ(CCodePage::FromWide(QString::fromUtf16(u"x\U0001F600y")), QByteArray("x?y"));
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(CCodePage::FromWide(QString::fromUtf16(lone)), QByteArray("a?b"));
    // The literal is split because \x would otherwise take the b as a further hex digit.
    EXPECT_EQ(CCodePage::ToWide(QByteArray("a\x81"
                                           "b")),
              QStringLiteral("a?b"));
    CCodePage::SetActiveCodePage(932);
    EXPECT_EQ(CCodePage::ToWide(QByteArray("a\x93")), QStringLiteral("a?")); // a lead byte cut off at the end
}

TEST_F(CodePageTest, BufferConversionReportsTheSpaceNeeded)
{
    CCodePage::SetActiveCodePage(932);
    const QString text = QString::fromUtf16(u"\u65e5\u672c\u65e5\u672c");
    char out[3] = {};
    // Four characters of two bytes each need 8, reported although the buffer holds 3. The third
    // byte has room for only half a character, so just the first two are compared.
    EXPECT_EQ(CCodePage::FromWide(text, out, sizeof out), 8u);
    EXPECT_EQ(QByteArray(out, 2), QByteArray("\x93\xFA"));
}

TEST_F(CodePageTest, UnknownCodePageFallsBackToEnglish)
{
    CCodePage::SetActiveCodePage(4242);
    EXPECT_EQ(CCodePage::FromWide(QString::fromUtf16(u"\u00e9")), QByteArray("\xE9"));
}
} // namespace
