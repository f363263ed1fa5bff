/*
 * Checks how links are found in plain text and which of them may be opened. Two finders run over
 * the same table, since they differ in where a link may start and which prefixes count. Their
 * result is a position, a length and a complete address; Classify() then judges such an address by
 * its scheme and form, and Open() acts on that judgement.
 */
#include "gui/controls/TextLinks.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// One text with the links expected from FindPrefixedLinks() and from FindHyperTextLinks(). A link
// is its start, its length in the shown text and its address, which may be longer than the shown
// run because a scheme is put in front.
struct SFindCase
{
    const char16_t* text;
    std::vector<STextLink> prefixed;
    std::vector<STextLink> hyperText;
};

TEST(TextLinksTest, BothFindersGiveTheLinksOfATable)
{
    // Line breaks count as characters: in the last row the first link starts at 6 and is 11 long,
    // and two more for the break put the second at 19. That row also shows that the word finder
    // does not take https, while "a@b" shows that bare mail addresses are found by it alone.
    const SFindCase cases[] = {
        // The shown run keeps the final dot, the address does not.
        {u"see www.x.org. now", {{4, 10, u"http://www.x.org"_s}}, {{4, 10, u"http://www.x.org"_s}}},
        {u"go www.x.org, ok", {{3, 10, u"http://www.x.org"_s}}, {{3, 10, u"http://www.x.org"_s}}},
        {u"ftp.x.org", {{0, 9, u"ftp://ftp.x.org"_s}}, {{0, 9, u"ftp://ftp.x.org"_s}}},
        {u"a@b", {}, {{0, 3, u"mailto:a@b"_s}}},
        {u"@b", {}, {}},
        {u"write to mailto:a@b\tthen", {{9, 10, u"mailto:a@b"_s}}, {{9, 10, u"mailto:a@b"_s}}},
        {u"ed2k://|file|a.txt|3|0123|/ x",
         {{0, 27, u"ed2k://|file|a.txt|3|0123|/"_s}},
         {{0, 27, u"ed2k://|file|a.txt|3|0123|/"_s}}},
        // The log finder looks at every position and is case-sensitive; the word finder only at a word's start.
        {u"xhttp://a.b", {{1, 10, u"http://a.b"_s}}, {}},
        {u"HTTP://A.B", {}, {{0, 10, u"HTTP://A.B"_s}}},
        {u"x;www.a.b", {{2, 7, u"http://www.a.b"_s}}, {}},
        {u"!www.a.b", {{1, 7, u"http://www.a.b"_s}}, {{1, 7, u"http://www.a.b"_s}}},
        {u"hi!www.a.b", {{3, 7, u"http://www.a.b"_s}}, {}},
        // A prefix broken off by ";" starts a new word; broken off by a letter it is a plain word.
        {u"ht;www.a.b", {{3, 7, u"http://www.a.b"_s}}, {{3, 7, u"http://www.a.b"_s}}},
        {u"ma@b", {}, {{0, 4, u"mailto:ma@b"_s}}},
        {u"<b>www.a.b</b>", {{3, 11, u"http://www.a.b</b>"_s}}, {}},
        {u"line\r\nhttps://a.b\r\nhttp://c.d",
         {{6, 11, u"https://a.b"_s}, {19, 10, u"http://c.d"_s}},
         {{19, 10, u"http://c.d"_s}}},
    };
    for (const SFindCase& test : cases)
    {
        // Names the text in a failure message, as the loop would otherwise hide which row failed.
        SCOPED_TRACE(QString::fromUtf16(test.text).toStdString());
        EXPECT_EQ(CTextLinks::FindPrefixedLinks(QString::fromUtf16(test.text)), test.prefixed);
        EXPECT_EQ(CTextLinks::FindHyperTextLinks(QString::fromUtf16(test.text)), test.hyperText);
    }
}

TEST(TextLinksTest, OnlyStrictWebAndMailAddressesReachTheDesktop)
{
    using EAction = CTextLinks::EAction;
    const std::pair<const char16_t*, EAction> cases[] = {
        {u"http://www.x.org", EAction::Desktop},
        {u"https://x.org/a?b=c", EAction::Desktop},
        {u"ftp://ftp.x.org/pub", EAction::Desktop},
        {u"mailto:a@b", EAction::Desktop},
        {u"ed2k://|file|a.txt|3|0123|/", EAction::Ed2k},
        {u"javascript:alert(1)", EAction::None},
        {u"file:///etc/passwd", EAction::None},
        {u"http://", EAction::None},
        {u"www.x.org", EAction::None},
        {u"http://exa mple.org", EAction::None},
        {u"mailto:", EAction::None},
    };
    for (const auto& [target, action] : cases)
        EXPECT_EQ(CTextLinks::Classify(QString::fromUtf16(target)), action) << QString::fromUtf16(target).toStdString();
    // What leads nowhere is not opened.
    EXPECT_FALSE(CTextLinks::Open(u"javascript:alert(1)"_s));
}
} // namespace
