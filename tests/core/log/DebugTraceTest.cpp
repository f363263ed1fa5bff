/*
 * Checks the text that the debug trace helpers build from bytes, ranges, part maps and packets,
 * and what they print to stderr. The formatters return strings and are compared directly, while
 * the printing functions run under a stderr capture, mostly through Traced. File names come from a
 * hash look-up through theApp, so those tests use a fixture that registers a store holding one
 * known file. The expected strings fix padding, letter case and separators exactly, so a change of
 * layout in a helper shows up here.
 */
#include "core/log/DebugTrace.h"
#include "TestServices.h"
#include "core/io/SafeMemFile.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace
{
TEST(DebugTraceTest, DataPreview)
{
    EXPECT_EQ(FormatDataPreview(QByteArray("\x01\x02\x03", 3)), QStringLiteral("Size=3, Data=[01 02 03]"));
    EXPECT_EQ(FormatDataPreview(QByteArray()), QStringLiteral("Size=0, Data=[]"));
    const QString long60 = FormatDataPreview(QByteArray(60, '\xAB'));
    EXPECT_TRUE(long60.startsWith(QStringLiteral("Size=60, Data=[ab ab")));
    EXPECT_TRUE(long60.endsWith(QStringLiteral(" ab..]")));
    // The preview prints 50 bytes at most, and ".." before the bracket marks the cut, while Size
    // still tells the full 60.
    EXPECT_EQ(long60.count(QStringLiteral("ab")), 50);
}

TEST(DebugTraceTest, ByteRanges)
{
    // Both ends are inclusive, so 184000-184500 is 501 bytes. Blocks are counted from the start of
    // the file: 9728000 / 184320 gives block 52, although that byte is the first of part 1. "(**)"
    // follows a part range that crosses into another part, but a block range just when it reaches
    // beyond the next block: 0-1 is plain and 0-2 is marked.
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
    // Sixteen letters fill the first row. The second gets 0x7F, which is unprintable and shows as
    // a dot, and three times 'z'.
    for (int i = 0; i < 20; ++i)
        bytes.append(static_cast<char>(i < 16 ? 'A' + i : (i == 16 ? 0x7F : 'z')));
    const QStringList lines = FormatHexDump(bytes);
    ASSERT_EQ(lines.size(), 2);
    // The text starts at column 60: 10 for the offset and its gap, then two groups of eight bytes
    // at 25 columns each, gaps included. A short row is padded to the same column.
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
    // Bits are read from the lowest up: 0x05 is 101 in binary and gives "#.#". Ten parts need two
    // bytes, so the third byte of that row is ignored. When the bytes run out, the count so far
    // stays but the map gives way to the exception mark: nine parts with the single byte 0x01
    // report Avail=1.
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
    // Nine parts take two bytes, rounded up from 9 / 8, so the third byte is left for whatever is
    // read next.
    FormatPartStatusDebug(9, reader);
    EXPECT_EQ(reader.GetPosition(), 2u);
}

TEST(DebugTraceTest, HexDumpOfTheRestOfAReader)
{
    QByteArray payload;
    for (int i = 0; i < 20; ++i)
        payload.append(static_cast<char>('A' + i));
    CSafeMemFile reader(reinterpret_cast<const unsigned char*>(payload.constData()), size_t(payload.size()));
    // Starting at position 2 leaves 18 bytes, which makes two rows. Their offsets count from the
    // reader's position and not from the start of the payload, hence the comparison with mid(2).
    reader.Seek(2, CFileDataIO::begin);
    testing::internal::CaptureStderr();
    DebugHexDumpRest(reader);
    const QString dumped = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    EXPECT_EQ(dumped, FormatHexDump(payload.mid(2)).join(u'\n') + u'\n');

    // With nothing left to read, not even a line break is printed.
    reader.Seek(0, CFileDataIO::end);
    testing::internal::CaptureStderr();
    DebugHexDumpRest(reader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
// Runs the call and returns what it wrote to stderr. Google Test allows one stderr capture at a
// time, so the callable must not start its own.
QString Traced(const std::function<void()>& trace)
{
    testing::internal::CaptureStderr();
    trace();
    return QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
}

// The application's known files with one file in them, for the look-ups by hash.
class DebugTraceFilesTest : public ::testing::Test
{
protected:
    DebugTraceFilesTest()
    {
        CKnownFilesStore& store = services.Make(&CServiceRegistry::knownfiles, folder.path());
        auto file = std::make_unique<CKnownFile>();
        file->SetFileName(QStringLiteral("known.iso"));
        file->SetFileSize(10);
        file->SetFileHash(KNOWN_HASH);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(store.AddKnownFile(std::move(file)));
    }

    // The bytes below 0x10 show that the hex form keeps leading zeros, and 0xAB and 0xCD that its
    // letters are upper case.
    static constexpr uint8_t KNOWN_HASH[16] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCD};
    static constexpr uint8_t OTHER_HASH[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Declared before services, so the folder exists when the store gets its path and is removed
    // after services has been destroyed.
    QTemporaryDir folder;
    CTestServices services;
};

TEST_F(DebugTraceFilesTest, FilesAreNamedByTheirHash)
{
    EXPECT_EQ(theApp.GetFileNameByHash(KNOWN_HASH), QStringLiteral("known.iso"));
    // An unknown hash gives a null string, which is stricter than an empty one;
    // DescribeFileForDebug then falls back to the hex form.
    EXPECT_TRUE(theApp.GetFileNameByHash(OTHER_HASH).isNull());
    EXPECT_EQ(DescribeFileForDebug(KNOWN_HASH), QStringLiteral("File=known.iso"));
    EXPECT_EQ(DescribeFileForDebug(OTHER_HASH), QStringLiteral("File=0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(DescribeFileForDebug(nullptr), QString());

    // Without any store, a hash is only its hex form.
    services.Remove(&CServiceRegistry::knownfiles);
    EXPECT_EQ(DescribeFileForDebug(KNOWN_HASH), QStringLiteral("File=AB0102030405060708090A0B0C0D0ECD"));
}

TEST_F(DebugTraceFilesTest, PacketTracesNameWhatIsThere)
{
    const QString peer = QStringLiteral("peer 'nick' 10.0.0.1:4662");
    struct Case
    {
        std::function<void()> trace;
        const char* expected;
    };
    const Case cases[] = {
        {[&] { DebugTraceSendToClient("OP_HELLO", peer, KNOWN_HASH); },
         ">>> OP_HELLO             to   peer 'nick' 10.0.0.1:4662; File=known.iso\n"},
        {[&] { DebugTraceSendToClient("OP_HELLO", peer, nullptr); },
         ">>> OP_HELLO             to   peer 'nick' 10.0.0.1:4662\n"},
        {[&] { DebugTraceSendToClient("OP_HELLO", QString(), KNOWN_HASH); },
         ">>> OP_HELLO            ; File=known.iso\n"},
        {[&] { DebugTraceSendToClient("OP_HELLO", QString(), nullptr); }, ">>> OP_HELLO            \n"},
        {[&] { DebugTraceReceive("OP_REQUESTPARTS", peer, 0, KNOWN_HASH); },
         "OP_REQUESTPARTS          from peer 'nick' 10.0.0.1:4662; File=known.iso\n"},
        {[&] { DebugTraceReceive("OP_REQUESTPARTS", QString(), 0x0100000A, nullptr); },
         "OP_REQUESTPARTS          from 10.0.0.1       \n"},
        {[&] { DebugTraceReceive("OP_REQUESTPARTS", QString(), 0x0100000A, OTHER_HASH); },
         "OP_REQUESTPARTS          from 10.0.0.1       ; File=0123456789ABCDEF0123456789ABCDEF\n"},
        {[&] { DebugTraceReceive("OP_REQUESTPARTS", QString(), 0, KNOWN_HASH); },
         "OP_REQUESTPARTS         ; File=known.iso\n"},
        {[&] { DebugTraceSendUdpWithInfo("OP_REASKFILEPING", 0x0100000A, 4672, "Count=%u", 3u); },
         ">>> OP_REASKFILEPING     to   10.0.0.1:4672        ; Count=3\n"},
        {[&] {
             DebugPrintHttpHeaders({"HTTP/1.0 206 Partial Content", "Content-Length: 10"});
         },
         "<HTTP/1.0 206 Partial Content\n<Content-Length: 10\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Traced(c.trace).toStdString(), c.expected);
}
} // namespace
