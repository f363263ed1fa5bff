/*
 * Checks how string tables are parsed, that the built-in one can be read, and how printf
 * formatting takes Qt strings.
 */
#include "core/Localisation.h"
#include "core/Printf.h"
#include "core/StringTable.h"

#include <gtest/gtest.h>

TEST(StringTable, ParsesIdsEscapesAndComments)
{
    CStringTable table;
    // Two entries remain: the comment, the empty line and the id "x" are skipped. An unknown
    // escape such as \e keeps its backslash.
    table.Parse(QStringLiteral("# comment\n1\tplain\r\n2\ta\\r\\nb\\t\\\"c\\\\ d\\e\nx\tnot a number\n\n"));
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.Get(1), QStringLiteral("plain"));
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
    // 4294967296 needs more than 32 bits, so %llu has to keep all 64.
    EXPECT_EQ(FormatPrintf("%s has %llu bytes, %d%%", name, 4294967296ull, 7), name + " has 4294967296 bytes, 7%");
    EXPECT_EQ(FormatPrintf(QStringLiteral("[%s] %u"), QByteArray("raw"), 3u), QStringLiteral("[raw] 3"));
}
