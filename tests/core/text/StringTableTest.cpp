/*
 * Covers the string table's text format, the printf-style formatter that takes Qt strings, and the
 * agreement between sources and table. The last part scans the program's own source files for
 * string ids and requires a text for each. An id used in code without an entry in the table
 * therefore fails here instead of showing up as a blank text.
 */
#include "TestPaths.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "core/text/StringTable.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

TEST(StringTable, ParsesIdsEscapesAndComments)
{
    CStringTable table;
    table.Parse(QStringLiteral("# comment\n1\tplain\r\n2\ta\\r\\nb\\t\\\"c\\\\ d\\e\nx\tnot a number\n\n"));
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.Get(1), QStringLiteral("plain"));
    // CR, LF, tab, quote and backslash are unescaped. The unknown \e keeps its backslash.
    EXPECT_EQ(table.Get(2), QStringLiteral("a\r\nb\t\"c\\ d\\e"));
    EXPECT_TRUE(table.Get(3).isEmpty());
}

TEST(StringTable, BuiltInTableIsEmbedded)
{
    EXPECT_FALSE(LoadResourceString(104).isEmpty());
    EXPECT_TRUE(LoadResourceString(0xFFFFFFF0u).isEmpty());
}

TEST(Printf, TakesQtTextsAsArgumentsAndAsFormat)
{
    const QString name = QString::fromUtf8("f\xC3\xA9.txt");
    // 4294967296 is 2^32 and would become 0 if the argument were cut to 32 bits.
    EXPECT_EQ(FormatPrintf("%s has %llu bytes, %d%%", name, 4294967296ull, 7), name + " has 4294967296 bytes, 7%");
    EXPECT_EQ(FormatPrintf(QStringLiteral("[%s] %u"), QByteArray("raw"), 3u), QStringLiteral("[raw] 3"));
}

TEST(Printf, FormatWithoutArgumentsOnlyTakesDoublePercent)
{
    EXPECT_EQ(FormatPrintf("100%% done"), QStringLiteral("100% done"));
    EXPECT_EQ(FormatPrintf("%%%%"), QStringLiteral("%%"));
    // Nothing was passed for these, so nothing is read for them.
    EXPECT_EQ(FormatPrintf(QStringLiteral("%s at %d%%")), QStringLiteral("%s at %d%"));
    EXPECT_EQ(FormatPrintf(QString::fromUtf8("caf\xC3\xA9")), QString::fromUtf8("caf\xC3\xA9"));
}

namespace
{
// The string ids the sources name as numbers: LoadResourceString(<id>), both arms of
// LoadResourceString(<condition> ? <id> : <id>), and the IDS_ constants.
std::set<uint32_t> StringIdsNamedInSources()
{
    // Group 1 is the first arm of a conditional and is optional; group 2 is the second arm or the
    // only id. The condition may not contain parentheses, question marks or semicolons, which
    // keeps a match within one call.
    static const QRegularExpression call(
        QStringLiteral(R"(LoadResourceString\(\s*(?:[^()?;]*\?\s*(\d+)\s*:\s*)?(\d+)\s*\))"));
    static const QRegularExpression constant(QStringLiteral(R"(\bIDS_\w+\s*=\s*(\d+))"));
    std::set<uint32_t> ids;
    QDirIterator it(QStringLiteral(OVRIX_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        for (const QRegularExpression* pattern : {&call, &constant})
        {
            for (const QRegularExpressionMatch& match : pattern->globalMatch(source))
            {
                for (int group = 1; group <= pattern->captureCount(); ++group)
                {
                    // In the plain form group 1 captures nothing. Its empty text would convert to
                    // 0 and add an id no source names.
                    if (match.hasCaptured(group))
                        ids.insert(match.captured(group).toUInt());
                }
            }
        }
    }
    return ids;
}
}

TEST(StringTable, EveryIdNamedInTheSourcesHasAText)
{
    const std::set<uint32_t> ids = StringIdsNamedInSources();
    // Two ids known to be in the sources guard the scan itself: with an empty set the loop below
    // would pass without checking anything.
    ASSERT_TRUE(ids.contains(814)) << "the source scan found no LoadResourceString calls";
    ASSERT_TRUE(ids.contains(1339)) << "the conditional form was not recognised";
    for (const uint32_t id : ids)
        EXPECT_FALSE(CStringTable::BuiltIn().Get(id).isEmpty()) << "string " << id << " has no text";
}
