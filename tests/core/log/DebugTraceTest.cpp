#include "core/log/DebugTrace.h"
#include "core/io/SafeMemFile.h"

#include <gtest/gtest.h>

namespace
{
TEST(DebugTraceTest, DataPreview)
{
    EXPECT_EQ(FormatDataPreview(QByteArray("\x01\x02\x03", 3)), QStringLiteral("Size=3, Data=[01 02 03]"));
    EXPECT_EQ(FormatDataPreview(QByteArray()), QStringLiteral("Size=0, Data=[]"));
    const QString long60 = FormatDataPreview(QByteArray(60, '\xAB'));
    EXPECT_TRUE(long60.startsWith(QStringLiteral("Size=60, Data=[ab ab")));
    EXPECT_TRUE(long60.endsWith(QStringLiteral(" ab..]")));
    EXPECT_EQ(long60.count(QStringLiteral("ab")), 50);
}

TEST(DebugTraceTest, ByteRanges)
{
    struct Case
    {
        uint64_t start;
        uint64_t end;
        const char* text;
    };
    const Case cases[] = {
        {0, 184319, "0-184319 (184320 bytes), Part 0, Block 0"},
        {184000, 184500, "184000-184500 (501 bytes), Part 0, Block 0-1"},
        {0, 9728000, "0-9728000 (9728001 bytes), Part 0-1(**), Block 0-52(**)"},
        {100, 400000, "100-400000 (399901 bytes), Part 0, Block 0-2(**)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteRangeDebug(c.start, c.end), QString::fromLatin1(c.text));
}

TEST(DebugTraceTest, HexDumpAlignsTheTextColumn)
{
    QByteArray bytes;
    for (int i = 0; i < 20; ++i)
        bytes.append(static_cast<char>(i < 16 ? 'A' + i : (i == 16 ? 0x7F : 'z')));
    const QStringList lines = FormatHexDump(bytes);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].left(60), QStringLiteral("00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  "));
    EXPECT_EQ(lines[0].mid(60), QStringLiteral("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(lines[1].left(60), QStringLiteral("00000010  7F 7A 7A 7A").leftJustified(60, u' '));
    EXPECT_EQ(lines[1].mid(60), QStringLiteral(".zzz"));
}
TEST(DebugTraceTest, PartStatusFromTheReader)
{
    struct Case
    {
        uint16_t parts;
        QByteArray payload;
        const char* text;
    };
    const Case cases[] = {
        {0, {}, "Complete"},
        {3, QByteArray("\x05", 1), "Parts=3  Avail=2  #.#"},
        {10, QByteArray("\xFF\x02\xFF", 3), "Parts=10  Avail=9  ########.#"},
        {9, QByteArray("\x01", 1), "Parts=9  Avail=1  *PacketException*"},
        {1, {}, "Parts=1  Avail=0  *PacketException*"},
    };
    for (const Case& c : cases)
    {
        CSafeMemFile reader(reinterpret_cast<const unsigned char*>(c.payload.constData()), size_t(c.payload.size()));
        EXPECT_EQ(FormatPartStatusDebug(c.parts, reader), QString::fromLatin1(c.text)) << c.text;
    }
    // The reader is left after the bytes of the parts.
    const QByteArray payload("\x01\x02\x03", 3);
    CSafeMemFile reader(reinterpret_cast<const unsigned char*>(payload.constData()), size_t(payload.size()));
    FormatPartStatusDebug(9, reader);
    EXPECT_EQ(reader.GetPosition(), 2u);
}

TEST(DebugTraceTest, HexDumpOfTheRestOfAReader)
{
    QByteArray payload;
    for (int i = 0; i < 20; ++i)
        payload.append(static_cast<char>('A' + i));
    CSafeMemFile reader(reinterpret_cast<const unsigned char*>(payload.constData()), size_t(payload.size()));
    reader.Seek(2, CFileDataIO::begin);
    testing::internal::CaptureStderr();
    DebugHexDumpRest(reader);
    const QString dumped = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    EXPECT_EQ(dumped, FormatHexDump(payload.mid(2)).join(u'\n') + u'\n');

    reader.Seek(0, CFileDataIO::end);
    testing::internal::CaptureStderr();
    DebugHexDumpRest(reader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
} // namespace
