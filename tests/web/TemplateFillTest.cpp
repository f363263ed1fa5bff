/*
 * Tests the two ways a template text is filled: FillTemplateSlots puts values into "%s" slots by
 * position, and ReplaceMarkers puts them in by bracketed name. Both make one pass, so a value that
 * looks like a slot or a marker stays as it is. AddLabelMarkers extends a marker list with label
 * texts, which are resolved among themselves beforehand.
 */
#include "web/server/TemplateFill.h"

#include <gtest/gtest.h>

namespace
{
struct SlotCase
{
    const char* name;
    QString pattern;
    QStringList values;
    QString expected;
};

// A user's template line is text with slots, never a format: conversions other than the nine "%s" stay as they
// are written, so "%n" cannot write and "%d" or "%x" cannot read anything.
TEST(TemplateFill, SlotsTakeTheValuesInOrderAndEveryOtherPercentStays)
{
    const QStringList nine = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // Slots up to the ninth are filled, with nothing if the values run out; from the tenth on they
    // stay. In the case of rescanned values, a second pass over "%s%n%s" would give "second%n%s"
    // instead of "%s%nsecond".
    const SlotCase cases[] = {
        {"nine slots", "%s|%s|%s|%s|%s|%s|%s|%s|%s", nine, "1|2|3|4|5|6|7|8|9"},
        {"a tenth slot stays", "%s%s%s%s%s%s%s%s%s<%s>", nine, "123456789<%s>"},
        {"fewer slots take the first values", "a%sb%s", nine, "a1b2"},
        {"fewer values leave the rest empty", "%s-%s-%s", {"x"}, "x--"},
        {"writing conversions stay", "%n%s%hn%lln", {"v"}, "%nv%hn%lln"},
        {"reading conversions stay", "%d %x %p %08.3f %s %1$s", {"v"}, "%d %x %p %08.3f v %1$s"},
        {"a double percent stays double", "100%% %s", {"v"}, "100%% v"},
        {"a lone percent at the end", "%s %", {"v"}, "v %"},
        {"values are never scanned again", "%s%s", {"%s%n", "second"}, "%s%nsecond"},
        {"no slots at all", "plain", {"v"}, "plain"},
        {"empty line", "", {"v"}, ""},
    };
    for (const SlotCase& c : cases)
        EXPECT_EQ(FillTemplateSlots(c.pattern, c.values), c.expected) << c.name;
}

struct MarkerCase
{
    const char* name;
    QString text;
    QString expected;
};

TEST(TemplateFill, MarkersAreReplacedInOnePassAndWhatWasPutInStays)
{
    // The list order matters: "[Session]" is there twice and the first entry wins. The value of
    // "[Name]" contains a marker that does have a value, which would show a second pass at once.
    const MarkerValues markers = {{"[Session]", "42"},
                                  {"[Name]", "[Session] <b>"},
                                  {"[IFDOWNLOADABLE]", "<!--"},
                                  {"[/IFDOWNLOADABLE]", "-->"},
                                  {"[Empty]", ""},
                                  {"[Session]", "a later value"}};
    const MarkerCase cases[] = {
        {"known markers, the first value of a marker named twice", "ses=[Session]&x=[Session]", "ses=42&x=42"},
        {"a value holding a marker is not filled again", "[Name]|[Session]", "[Session] <b>|42"},
        {"unknown markers stay", "[Unknown] [session]", "[Unknown] [session]"},
        {"a bracket before a marker", "[[Session]]", "[42]"},
        {"marker names with a slash", "[IFDOWNLOADABLE]x[/IFDOWNLOADABLE]", "<!--x-->"},
        {"an empty value", "a[Empty]b", "ab"},
        {"unclosed bracket", "a[Session", "a[Session"},
        {"nothing to fill", "plain", "plain"},
    };
    for (const MarkerCase& c : cases)
        EXPECT_EQ(ReplaceMarkers(c.text, markers), c.expected) << c.name;
}
// Label texts by id: the first names the label "[MB]", and ids other than 1 and 2 give the name of
// a marker that is no label.
QString Label(uint32_t id)
{
    switch (id)
    {
    case 1:
        return QStringLiteral("Min. Size [MB]");
    case 2:
        return QStringLiteral("MB");
    default:
        return QStringLiteral("[Session]");
    }
}

// Labels are the program's own texts: one may name another, and is filled with it, but never with a value.
TEST(TemplateFill, LabelsNamingOtherLabelsAreFilledAmongThemselves)
{
    static const std::pair<const char*, uint32_t> LABELS[] = {{"[SizeMin]", 1}, {"[MB]", 2}, {"[Odd]", 3}};
    MarkerValues markers = {{"[Session]", "42"}};
    // "[SizeMin]" becomes "Min. Size MB" although "[MB]" stands later in the table. "[Odd]" yields
    // the text "[Session]" and keeps it, while "[Session]" written in the template becomes 42.
    AddLabelMarkers(markers, LABELS, &Label);
    EXPECT_EQ(ReplaceMarkers("[SizeMin]|[MB]|[Odd]|[Session]", markers), "Min. Size MB|MB|[Session]|42");
}
} // namespace
