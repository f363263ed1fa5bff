/*
 * Checks how IRC text with control codes becomes runs of text with colours, effects and links, and
 * how the same text is stripped to plain characters. The tests feed short strings to the static
 * functions of CIrcTextRenderer and compare the result run by run, without any window. Rendering
 * and stripping have to read the codes alike, so some inputs appear in both tables.
 */
#include "gui/irc/IrcTextRenderer.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t DEFAULT = SIrcTextRun::NOT_SET;

TEST(IrcTextRenderer, ColourCodesReadOneOrTwoDigitsAsTheTableAllows)
{
    // Colours are written blue-green-red, so red is 0x0000FF. The highest colour is 15: in "16x"
    // the code takes the 1 and leaves "6x" as text. A comma without a digit after it stays text.
    // The literals are split after \x03 because a hex escape would swallow the digits that follow.
    const struct
    {
        const char* text;
        const char* runText;
        uint32_t fore;
        uint32_t back;
    } cases[] = {
        {"\x03"
         "04,12red",
         "red", 0x0000FF, 0xFF0000},
        {"\x03"
         "16x",
         "6x", 0x000000, DEFAULT},
        {"\x03"
         "4x",
         "x", 0x0000FF, DEFAULT},
        {"\x03"
         "09,0y",
         "y", 0x00FF00, 0xFFFFFF},
        {"\x03"
         "4,x",
         ",x", 0x0000FF, DEFAULT},
        {"\x03"
         "hello",
         "hello", DEFAULT, DEFAULT},
        {"\x03"
         "15,15grey",
         "grey", 0xC0C0C0, 0xC0C0C0},
    };
    for (const auto& c : cases)
    {
        const auto runs = CIrcTextRenderer::Render(QString::fromLatin1(c.text));
        // One run means that the code itself leaves no empty run behind.
        ASSERT_EQ(runs.size(), 1u) << c.text;
        EXPECT_EQ(runs[0].text, QString::fromLatin1(c.runText)) << c.text;
        EXPECT_EQ(runs[0].textColour, c.fore) << c.text;
        EXPECT_EQ(runs[0].backColour, c.back) << c.text;
    }
}

TEST(IrcTextRenderer, EffectsToggleAndResetRestoresTheLineColour)
{
    // A second \x02 ends bold but leaves underline on, so the runs are "b" bold, "bu" both, "u"
    // underlined and "plain" without effects. The reset goes back to the line colour passed in,
    // not to NOT_SET.
    const auto runs = CIrcTextRenderer::Render(QStringLiteral("\x02"
                                                              "b\x1f"
                                                              "bu\x02"
                                                              "u\x0f"
                                                              "plain"),
                                               0x008000);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].effects, uint32_t(SIrcTextRun::Bold));
    EXPECT_EQ(runs[1].effects, uint32_t(SIrcTextRun::Bold | SIrcTextRun::Underline));
    EXPECT_EQ(runs[2].effects, uint32_t(SIrcTextRun::Underline));
    EXPECT_EQ(runs[3].effects, 0u);
    EXPECT_EQ(runs[3].textColour, 0x008000u);
}

TEST(IrcTextRenderer, LinksEndAtBlanksAndCodesWithoutTrailingPunctuation)
{
    const struct
    {
        const char* text;
        const char* link;
        const char* target;
    } cases[] = {
        {"see http://example.org/a. now", "http://example.org/a", "http://example.org/a"},
        {"get ed2k://|file|a.txt|10|0123456789ABCDEF0123456789ABCDEF|/ now",
         "ed2k://|file|a.txt|10|0123456789ABCDEF0123456789ABCDEF|/",
         "ed2k://|file|a.txt|10|0123456789ABCDEF0123456789ABCDEF|/"},
        {"at www.example.org!", "www.example.org", "http://www.example.org"},
        {"(https://x.org/q?a=1)\x02", "https://x.org/q?a=1", "https://x.org/q?a=1"},
        {"mail mailto:me@example.org,", "mailto:me@example.org", "mailto:me@example.org"},
    };
    for (const auto& c : cases)
    {
        QStringList links;
        QStringList targets;
        for (const SIrcTextRun& run : CIrcTextRenderer::Render(QString::fromLatin1(c.text)))
            if (!run.link.isEmpty())
                links.append(run.text), targets.append(run.link);
        EXPECT_EQ(links, QStringList{QString::fromLatin1(c.link)}) << c.text;
        EXPECT_EQ(targets, QStringList{QString::fromLatin1(c.target)}) << c.text;
    }
    // Other schemes make no link, nor does a prefix with nothing after it.
    for (const char* text : {"javascript:alert(1)", "file:///etc/passwd", "www.", "http://"})
        for (const SIrcTextRun& run : CIrcTextRenderer::Render(QString::fromLatin1(text)))
            EXPECT_TRUE(run.link.isEmpty()) << text;
}

TEST(IrcTextRenderer, StrippingKeepsTheTextTheRendererShows)
{
    // The digits follow the renderer's rule, so "16six" leaves "6six". A code at the very end,
    // with nothing to apply to, vanishes too.
    const struct
    {
        const char* text;
        const char* plain;
    } cases[] = {
        {"\x03"
         "04,12topic",
         "topic"},
        {"\x03"
         "hello",
         "hello"},
        {"\x02"
         "bold\x0f and \x1funder\x16",
         "bold and under"},
        {"\x03"
         "16six",
         "6six"},
        {"end\x03", "end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CIrcTextRenderer::StripFormatting(QString::fromLatin1(c.text)), QString::fromLatin1(c.plain))
            << c.text;
}

TEST(IrcTextRenderer, LineColoursFollowTheLinesStart)
{
    // A leading dash alone does not make a line an error: "-a:b- notice" is one, "-plain" keeps
    // the default.
    EXPECT_EQ(CIrcTextRenderer::LineColour(QStringLiteral("* a joins")), CIrcTextRenderer::LINE_COLOUR_STAR);
    EXPECT_EQ(CIrcTextRenderer::LineColour(QStringLiteral("-a:b- notice")), CIrcTextRenderer::LINE_COLOUR_ERROR);
    EXPECT_EQ(CIrcTextRenderer::LineColour(QStringLiteral("-plain")), DEFAULT);
    EXPECT_EQ(CIrcTextRenderer::LineColour(QStringLiteral("text")), DEFAULT);
}
} // namespace
