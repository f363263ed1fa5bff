#include "TestBytes.h"
#include "core/io/FileException.h"
#include "core/io/MemoryException.h"
#include "core/io/SafeBufferedFile.h"
#include "core/io/SafeFile.h"
#include "core/io/SafeMemFile.h"
#include "core/crypto/KadUInt128.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace
{
enum class Kind
{
    memory,
    disk,
    buffered,
};

void PrintTo(Kind kind, std::ostream* os)
{
    *os << (kind == Kind::memory ? "Memory" : kind == Kind::disk ? "Disk" : "Buffered");
}

// Opens the same bytes through each implementation, so that every reader is held to the same rules.
class TypedReadTest : public ::testing::TestWithParam<Kind>
{
protected:
    CFileDataIO& Over(const QByteArray& bytes)
    {
        fixture = bytes;
        path = dir.filePath(QStringLiteral("data.met"));
        QFile raw(path);
        EXPECT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(bytes);
        raw.close();
        switch (GetParam())
        {
        case Kind::memory:
            memory = std::make_unique<CSafeMemFile>(reinterpret_cast<const unsigned char*>(fixture.constData()),
                                                    size_t(fixture.size()));
            return *memory;
        case Kind::disk:
            disk = std::make_unique<CSafeFile>();
            EXPECT_TRUE(disk->Open(path, QIODevice::ReadOnly));
            return *disk;
        case Kind::buffered:
            buffered = std::make_unique<CSafeBufferedFile>();
            EXPECT_TRUE(buffered->Open(path, "rb"));
            return *buffered;
        }
        return *memory;
    }

    QString ExpectedName() const { return GetParam() == Kind::memory ? QString() : path; }

    QTemporaryDir dir;
    QString path;
    QByteArray fixture;
    std::unique_ptr<CSafeMemFile> memory;
    std::unique_ptr<CSafeFile> disk;
    std::unique_ptr<CSafeBufferedFile> buffered;
};

TEST_P(TypedReadTest, ReadsEveryWidthLittleEndian)
{
    CFileDataIO& file =
        Over(Bytes({0x81, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00,
                    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
    EXPECT_EQ(file.ReadUInt8(), 0x81u);
    EXPECT_EQ(file.ReadUInt16(), 0x1234u);
    EXPECT_EQ(file.ReadUInt32(), 0x12345678u);
    EXPECT_EQ(file.ReadUInt64(), 0x0123456789ABCDEFull);
    unsigned char hash[16];
    file.ReadHash16(hash);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(hash[i], i);
    EXPECT_EQ(file.GetPosition(), 31u);
    EXPECT_EQ(file.GetLength(), 31u);
}

TEST_P(TypedReadTest, ReadPastTheEndThrowsEndOfFileWithTheName)
{
    CFileDataIO& file = Over(Bytes({1, 2, 3, 4}));
    EXPECT_EQ(file.ReadUInt32(), 0x04030201u);
    try
    {
        file.ReadUInt8();
        FAIL() << "no exception";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(e.GetCause(), CFileException::endOfFile);
        EXPECT_EQ(e.GetOsError(), 0);
        EXPECT_EQ(e.GetFileName(), ExpectedName());
    }
    EXPECT_EQ(file.GetPosition(), 4u);
}

TEST_P(TypedReadTest, StringLongerThanTheRestThrows)
{
    CFileDataIO& file = Over(Bytes({0x00, 0x10, 'a', 'b'}));
    EXPECT_THROW(file.ReadString(false), CFileException);
}

INSTANTIATE_TEST_SUITE_P(AllFiles, TypedReadTest, ::testing::Values(Kind::memory, Kind::disk, Kind::buffered),
                         ::testing::PrintToStringParamName());

TEST(SafeFile, FailedReadLeavesThePositionUnchanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.dat"));
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(Bytes({1, 2, 3}));
    raw.close();
    CSafeFile file;
    ASSERT_TRUE(file.Open(path, QIODevice::ReadOnly));
    EXPECT_EQ(file.ReadUInt8(), 1u);
    EXPECT_THROW(file.ReadUInt32(), CFileException);
    EXPECT_EQ(file.GetPosition(), 1u);
    EXPECT_EQ(file.ReadUInt16(), 0x0302u);
}

struct ReadStringCase
{
    QByteArray bytes;
    bool optUtf8;
    std::u16string expected;
};

TEST(FileDataIO, ReadStringDecodesEachStoredForm)
{
    const ReadStringCase cases[] = {
        {Bytes({0x00, 0x00}), false, u""},
        {Bytes({0x03, 0x00, 0xEF, 0xBB, 0xBF}), false, u""},
        {Bytes({0x04, 0x00, 0xEF, 0xBB, 0xBF, 0x41}), false, u"A"},
        {Bytes({0x04, 0x00, 0xEF, 0xBB, 0xBF, 0x41}), true, u"A"},
        {Bytes({0x02, 0x00, 0xC3, 0xA9}), true, u"\u00e9"},
        {Bytes({0x02, 0x00, 0xC3, 0xA9}), false, u"\u00c3\u00a9"},
        {Bytes({0x02, 0x00, 0xC0, 0x80}), true, u"\u00c0\u20ac"},
        {Bytes({0x04, 0x00, 0xF0, 0x9F, 0x98, 0x80}), true, u"\xD83D\xDE00"},
        {Bytes({0x05, 0x00, 0xEF, 0xBB, 0xBF, 0xFF, 0x41}), false, u"\u00ffA"}, // bad UTF-8 after the mark
        {Bytes({0x02, 0x00, 0xEF, 0xBB}), true, u"\u00ef\u00bb"},               // two bytes are no mark
    };
    for (const ReadStringCase& c : cases)
    {
        CSafeMemFile file(reinterpret_cast<const unsigned char*>(c.bytes.constData()), size_t(c.bytes.size()));
        EXPECT_EQ(file.ReadString(c.optUtf8), QString::fromStdU16String(c.expected)) << c.bytes.toHex().constData();
        EXPECT_EQ(file.GetPosition(), uint64_t(c.bytes.size()));
    }
}

TEST(FileDataIO, ReadsStringsOfAGivenCountAndUtf8Strings)
{
    QByteArray bytes = Bytes({'a', 'b', 0xC3, 0xA9, 0x03, 0x00, 0xE9, 0x41, 0x00});
    CSafeMemFile file(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    EXPECT_EQ(file.ReadString(true, 4), QString::fromUtf16(u"ab\u00e9"));
    EXPECT_EQ(file.ReadStringUTF8(), QString::fromUtf16(u"\u00e9A")); // not UTF-8: one character per byte
    // A long stored string goes through the heap path.
    QByteArray longString(3000, 'x');
    CSafeMemFile big(reinterpret_cast<const unsigned char*>(longString.constData()), size_t(longString.size()));
    EXPECT_EQ(big.ReadString(false, 3000), QString(3000, QLatin1Char('x')));
    EXPECT_THROW(big.ReadString(false, 1), CFileException);
}

struct WriteStringCase
{
    std::u16string text;
    int encoding;
    bool longForm;
    QByteArray expected;
};

TEST(FileDataIO, WriteStringEncodesByteForByte)
{
    const WriteStringCase cases[] = {
        {u"abc", StrEncodingOptionalUtf8, false, Bytes({0x03, 0x00, 0x61, 0x62, 0x63})},
        {u"\u00e9", StrEncodingOptionalUtf8, false, Bytes({0x05, 0x00, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9})},
        {u"abc", StrEncodingRawUtf8, true, Bytes({0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63})},
        {u"\u00e9", StrEncodingRawUtf8, false, Bytes({0x02, 0x00, 0xC3, 0xA9})},
        {u"\u00e9\u20ac", StrEncodingLocal, false, Bytes({0x02, 0x00, 0xE9, 0x80})},
        {u"a\u65e5", StrEncodingLocal, false, Bytes({0x02, 0x00, 0x61, 0x3F})},
        {u"\u00e9", 7, false, Bytes({0x01, 0x00, 0xE9})},
        {u"\u00e9", StrEncodingOptionalUtf8, true, Bytes({0x05, 0x00, 0x00, 0x00, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9})},
        {u"", StrEncodingOptionalUtf8, false, Bytes({0x00, 0x00})},
    };
    for (const WriteStringCase& c : cases)
    {
        CSafeMemFile file;
        const QString text = QString::fromStdU16String(c.text);
        if (c.longForm)
            file.WriteLongString(text, StringEncoding(c.encoding));
        else
            file.WriteString(text, StringEncoding(c.encoding));
        EXPECT_EQ(Contents(file).toHex(), c.expected.toHex());
    }
}

TEST(FileDataIO, EightBitWritersStopAtTheZero)
{
    CSafeMemFile file;
    file.WriteString("ab\0cd");
    file.WriteLongString("xyz");
    EXPECT_EQ(Contents(file), Bytes({0x02, 0x00, 'a', 'b', 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z'}));
}

TEST(FileDataIO, ShortStringLengthAlwaysMatchesTheBytesWritten)
{
    struct Case
    {
        QString text;
        StringEncoding encoding;
        size_t bytesWritten;
    };
    const Case cases[] = {
        {QString(70000, QLatin1Char('a')), StrEncodingLocal, 65535},
        {QString(65535, QLatin1Char('a')), StrEncodingOptionalUtf8, 65535},
        // two-byte characters: the cut falls before a whole sequence
        {QString(40000, QChar(0x00E9)), StrEncodingRawUtf8, 65534},
        // the mark and then two-byte characters: 3 + 2n bytes, cut to an odd count
        {QString(40000, QChar(0x00E9)), StrEncodingOptionalUtf8, 65535},
    };
    for (const Case& c : cases)
    {
        CSafeMemFile file;
        file.WriteString(c.text, c.encoding);
        ASSERT_GE(file.GetLength(), 2u);
        const unsigned char* bytes = file.GetBuffer();
        EXPECT_EQ(size_t(bytes[0] | bytes[1] << 8), c.bytesWritten);
        EXPECT_EQ(file.GetLength(), 2 + c.bytesWritten);
    }
    CSafeMemFile file;
    file.WriteString(QString(70000, QLatin1Char('b')), StrEncodingLocal);
    file.WriteUInt8(0x7E);
    file.Seek(0, CFileDataIO::begin);
    EXPECT_EQ(file.ReadString(false).size(), 65535);
    EXPECT_EQ(file.ReadUInt8(), 0x7Eu); // the next field is where the length says
}

TEST(SafeMemFile, WritesEveryWidthLittleEndianAndReadsThemBack)
{
    CSafeMemFile file(4);
    file.WriteUInt8(0x81);
    file.WriteUInt16(0x1234);
    file.WriteUInt32(0x12345678u);
    file.WriteUInt64(0x0123456789ABCDEFull);
    const unsigned char hash[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    file.WriteHash16(hash);
    EXPECT_EQ(Contents(file).left(15),
              Bytes({0x81, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
    EXPECT_EQ(file.GetLength(), 31u);
    file.Seek(-16, CFileDataIO::end);
    unsigned char back[16];
    file.ReadHash16(back);
    EXPECT_EQ(0, memcmp(back, hash, 16));
}

TEST(SafeMemFile, SeekPastTheEndLeavesAZeroGapOnWrite)
{
    CSafeMemFile file;
    file.WriteUInt8(1);
    file.Seek(3, CFileDataIO::current);
    EXPECT_EQ(file.GetLength(), 1u);
    EXPECT_THROW(file.ReadUInt8(), CFileException);
    file.WriteUInt8(2);
    EXPECT_EQ(Contents(file), Bytes({1, 0, 0, 0, 2}));
    EXPECT_THROW(file.Seek(-6, CFileDataIO::current), CFileException);
    file.Seek(0, CFileDataIO::begin);
    file.WriteUInt16(0xFFFF);
    EXPECT_EQ(Contents(file), Bytes({0xFF, 0xFF, 0, 0, 2}));
}

TEST(SafeMemFile, FileOverACallersBufferIsOnlyRead)
{
    const unsigned char bytes[2] = {1, 2};
    CSafeMemFile file(bytes, sizeof bytes);
    EXPECT_THROW(file.WriteUInt8(3), CMemoryException);
    EXPECT_EQ(file.GetPosition(), 0u);
    EXPECT_EQ(file.ReadUInt16(), 0x0201u);
}

TEST(SafeMemFile, DetachHandsTheContentsOver)
{
    CSafeMemFile file;
    file.WriteUInt32(0xAABBCCDDu);
    const std::unique_ptr<unsigned char[]> block = file.Detach();
    EXPECT_EQ(block[0], 0xDD);
    EXPECT_EQ(block[3], 0xAA);
    EXPECT_EQ(file.GetLength(), 0u);
    file.WriteUInt8(5);
    EXPECT_EQ(Contents(file), Bytes({5}));
}

TEST(SafeFile, WritesReachTheDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.met"));
    {
        CSafeFile file;
        ASSERT_TRUE(file.Open(path, QIODevice::WriteOnly));
        file.WriteUInt16(0x0E01);
        file.WriteString(QString::fromUtf16(u"\u00e9"), StrEncodingOptionalUtf8);
        EXPECT_EQ(file.GetLength(), 9u);
        file.SetLength(4);
        file.Close();
    }
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), Bytes({0x01, 0x0E, 0x05, 0x00}));
}

TEST(SafeBufferedFile, WritesAndFormatsThroughTheStream)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("downloads.txt"));
    {
        CSafeBufferedFile file;
        ASSERT_TRUE(file.Open(path, "wb"));
        file.WriteUInt32(7);
        EXPECT_EQ(file.GetLength(), 4u);
        PrintfToBufferedFile(file, "%s=%u\n", QString::fromUtf16(u"n\u00e9"), 42u);
        file.Close();
    }
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), Bytes({7, 0, 0, 0, 'n', 0xC3, 0xA9, '=', '4', '2', '\n'}));
}

TEST(SafeBufferedFile, FailedWriteThrowsWithTheName)
{
    CSafeBufferedFile file;
    ASSERT_TRUE(file.Open(QStringLiteral("/dev/full"), "wb"));
    try
    {
        file.WriteUInt32(1);
        PrintfToBufferedFile(file, "%s", QString(10000, QLatin1Char('x')));
        file.Flush();
        FAIL() << "no exception";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(e.GetFileName(), QStringLiteral("/dev/full"));
        EXPECT_NE(e.GetOsError(), 0);
    }
}
} // namespace
