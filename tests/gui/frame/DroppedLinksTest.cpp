/*
 * Checks how dropped HTML, dropped plain text and shortcut files are turned into ed2k links. The
 * functions of CDroppedLinks are called directly, without a window or a drag. For HTML and text,
 * tables of cases pair an input with the exact list expected, order and duplicates included.
 */
#include "TestFiles.h"
#include "TestNames.h"
#include "gui/frame/DroppedLinks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
const char* const FILE_LINK = "ed2k://|file|a.txt|5|0123456789ABCDEF0123456789ABCDEF|/";
const char* const SERVER_LINK = "ed2k://|server|1.2.3.4|4661|/";

// One input and its result, shared by the HTML and the text suite.
struct SDropCase
{
    const char* what;
    // Read as UTF-8 before it is handed over.
    const char* data;
    // In the order of the input; empty when nothing may be taken.
    QStringList links;
};

class HtmlDropTest : public testing::TestWithParam<SDropCase>
{
};

// An anchor's href wins over the text. The text is searched when there is no anchor, not when the
// anchors merely lead elsewhere: a single web link gives an empty list even if an ed2k link is
// written inside it.
TEST_P(HtmlDropTest, FindsTheLinksOfAnchorsOrElseOfTheText)
{
    EXPECT_EQ(CDroppedLinks::FromHtml(QString::fromUtf8(GetParam().data)), GetParam().links);
}

// The first case has hrefs in double quotes, in single quotes and without quotes, and a tag in
// capitals. Where the text is searched, words end at blanks and at tags, so a <br> parts two
// links. Input without any markup gives nothing here, though the same words inside a paragraph
// would.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlDropTest,
    testing::Values(
        SDropCase{"anchors in order, web links left out",
                  "<html><body><a href=\"ed2k://|file|a.txt|5|0123456789ABCDEF0123456789ABCDEF|/\">a</a>"
                  "<a href='http://example.invalid/'>web</a><A HREF=ed2k://|server|1.2.3.4|4661|/>s</A></body></html>",
                  {FILE_LINK, SERVER_LINK}},
        SDropCase{"entities in an href are decoded",
                  "<a href=\"ed2k://|file|a&amp;b.txt|5|00|/\">x</a>",
                  {"ed2k://|file|a&b.txt|5|00|/"}},
        SDropCase{"only a web link: the text is not looked at",
                  "<a href=\"http://example.invalid/\">see ed2k://|file|a.txt|5|0123456789ABCDEF0123456789ABCDEF|/</a>",
                  {}},
        SDropCase{"no link: the words of the text",
                  "<p>take ed2k://|file|a.txt|5|0123456789ABCDEF0123456789ABCDEF|/ and<br>ed2k://|server|1.2.3.4|4661|/"
                  "</p>",
                  {FILE_LINK, SERVER_LINK}},
        SDropCase{"fragment markers are cut off",
                  "<!--StartFragment-->ed2k://|server|1.2.3.4|4661|/<!--EndFragment-->",
                  {SERVER_LINK}},
        SDropCase{
            "script and style text is never a link",
            "<script>var l='ed2k://|server|9.9.9.9|1|/';</script><style>x{}</style><img src=\"http://127.0.0.1/x\">",
            {}},
        SDropCase{"an area is a link but no anchor", "<map><area href=\"ed2k://|server|1.2.3.4|4661|/\"></map>", {}},
        SDropCase{"no markup at all", "ed2k://|server|1.2.3.4|4661|/", {}}),
    ByCaseDescription());

// A type of its own, so that these cases run against FromText and not against FromHtml.
class TextDropTest : public testing::TestWithParam<SDropCase>
{
};

TEST_P(TextDropTest, SplitsLinkTextIntoLines)
{
    EXPECT_EQ(CDroppedLinks::FromText(QString::fromUtf8(GetParam().data)), GetParam().links);
}

// Blanks before a link are dropped and empty lines skipped, but equal links are both kept. The
// scheme is matched in any case and the link returned as it was written. The scheme needs its bar,
// and a line with other words before the link gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextDropTest,
    testing::Values(SDropCase{"leading blanks", "  ed2k://|server|1.2.3.4|4661|/", {SERVER_LINK}},
                    SDropCase{"lines by CRLF, empty ones skipped",
                              "ed2k://|file|a.txt|5|0123456789ABCDEF0123456789ABCDEF|/\r\n\r\n"
                              "ed2k://|server|1.2.3.4|4661|/\r\n",
                              {FILE_LINK, SERVER_LINK}},
                    SDropCase{"lines by LF",
                              "ed2k://|server|1.2.3.4|4661|/\ned2k://|server|1.2.3.4|4661|/",
                              {SERVER_LINK, SERVER_LINK}},
                    SDropCase{"scheme in any case", "ED2K://|server|1.2.3.4|4661|/", {"ED2K://|server|1.2.3.4|4661|/"}},
                    SDropCase{"no bar after the scheme", "ed2k://server", {}},
                    SDropCase{"other text first", "see ed2k://|server|1.2.3.4|4661|/", {}}),
    ByCaseDescription());

// Stricter than FromText, which takes the scheme in capitals as well: a drag of such text is
// already turned down on entering. Blanks and tabs in front do no harm.
TEST(DroppedLinks, DragEnterTakesTextOnlyWithTheSchemeInLowerCase)
{
    EXPECT_TRUE(CDroppedLinks::AcceptsText(QStringLiteral("  \ted2k://|file|x")));
    EXPECT_FALSE(CDroppedLinks::AcceptsText(QStringLiteral("ED2K://|file|x")));
    EXPECT_FALSE(CDroppedLinks::AcceptsText(QStringLiteral("http://x/")));
    EXPECT_FALSE(CDroppedLinks::AcceptsText(QString()));
}

TEST(DroppedLinks, ShortcutFilesGiveTheirEd2kAddressOnly)
{
    QTemporaryDir dir;
    // Returns the path it wrote to, so that each check below can write and read a file in one
    // expression.
    const auto write = [&dir](const char* name, const QByteArray& bytes)
    {
        WriteFile(dir.filePath(QString::fromUtf8(name)), bytes);
        return dir.filePath(QString::fromUtf8(name));
    };
    // The address comes from the URL key of the InternetShortcut section; the BASEURL in the
    // section before it is passed over.
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(write(
                  "a.url", "[DEFAULT]\r\nBASEURL=x\r\n[InternetShortcut]\r\nURL=ed2k://|server|1.2.3.4|4661|/\r\n")),
              QString::fromUtf8(SERVER_LINK));
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(write("web.url", "[InternetShortcut]\nURL=http://example.invalid/\n")),
              QString());
    // The right key under another section does not count.
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(write("other.url", "[Other]\nURL=ed2k://|server|1.2.3.4|4661|/\n")),
              QString());
    QByteArray binary = "[InternetShortcut]\nURL=ed2k://|server|1.2.3.4|4661|/\n";
    // The link stands complete before these two bytes, yet control bytes of this kind make the
    // whole file refused.
    binary.append('\0').append('\x01');
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(write("binary.url", binary)), QString());
    QByteArray huge = "[InternetShortcut]\nURL=ed2k://|server|1.2.3.4|4661|/\n";
    // The blanks alone reach the limit, so together with the text before them the file is over it.
    huge.append(CDroppedLinks::MAX_SHORTCUT_BYTES, ' ');
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(write("huge.url", huge)), QString());
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(dir.filePath(QStringLiteral("missing.url"))), QString());
    // A folder gives an empty string, just like the missing file above.
    EXPECT_EQ(CDroppedLinks::FromShortcutFile(dir.path()), QString());

    // The ending counts in any case, but it must belong to the last part of the path and have its
    // dot.
    EXPECT_TRUE(CDroppedLinks::IsShortcutFile(QStringLiteral("/a/b.URL")));
    EXPECT_FALSE(CDroppedLinks::IsShortcutFile(QStringLiteral("/a.url/b")));
    EXPECT_FALSE(CDroppedLinks::IsShortcutFile(QStringLiteral("/a/burl")));
}
} // namespace
