/*
 * Pins the bytes that CTag writes and the values it reads back. The writer tests run tables of
 * tag, string encoding and expected bytes through an empty memory file, once for the compact
 * header and once for the long one. The reader tests lay a memory file over literal bytes and call
 * CTagFromFile, which takes one tag from the current position and leaves the position behind it. A
 * round trip then ties writer and reader together through the debug text.
 */
#include "TestBytes.h"
#include "core/io/FileException.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The end bytes stand out from the counting bytes between them, so a shifted, reversed or
// shortened copy shows in a comparison.
const unsigned char HASH[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAF};
const unsigned char BLOB[2] = {0xAA, 0xBB};

struct WriteCase
{
    const char* what;
    CTag tag;
    StringEncoding encoding;
    QByteArray expected;
};

// A compact tag named by id sets 0x80 in the type and follows it with the id byte. Integers take
// the narrowest type that holds the value, even when built as 64 bits: 5 gives 89 with one byte,
// 300 = 0x012C gives 88 with 2C 01, and 0x100000000 needs 8B with eight bytes. A tag named by text
// leaves 0x80 clear and writes a two-byte name length, as in 11 02 00 'a' 'b'.
TEST(Tag, CompactFormIsByteForByte)
{
    // Strings of 1 to 16 bytes fold their length into the type as 0x90 plus the length: 3 gives
    // 93, 16 gives A0. Seventeen bytes is the first size past that and falls back to 82 with a
    // two-byte length, 11 00. The empty string takes that longer form too.
    const QByteArray seventeen(17, 'q');
    const WriteCase cases[] = {
        {"uint16", CTag::CTagIntById(0x02, 300), StrEncodingLocal, Bytes({0x88, 0x02, 0x2C, 0x01})},
        {"uint8", CTag::CTagIntById(0x02, 5), StrEncodingLocal, Bytes({0x89, 0x02, 0x05})},
        {"uint32", CTag::CTagIntById(0x02, 0x12345678), StrEncodingLocal, Bytes({0x83, 0x02, 0x78, 0x56, 0x34, 0x12})},
        {"uint64 small", CTag::CTagIntById(0x02, 5, true), StrEncodingLocal, Bytes({0x89, 0x02, 0x05})},
        {"uint64 32 bits", CTag::CTagIntById(0x02, 0xFFFFFFFFull, true), StrEncodingLocal,
         Bytes({0x83, 0x02, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"uint64 big", CTag::CTagIntById(0x02, 0x100000000ull, true), StrEncodingLocal,
         Bytes({0x8B, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"str local", CTag::CTagString(0x01, QStringLiteral("abc")), StrEncodingLocal,
         Bytes({0x93, 0x01, 0x61, 0x62, 0x63})},
        {"str optional", CTag::CTagString(0x01, QStringLiteral("abc")), StrEncodingOptionalUtf8,
         Bytes({0x93, 0x01, 0x61, 0x62, 0x63})},
        {"str raw", CTag::CTagString(0x01, QStringLiteral("abc")), StrEncodingRawUtf8,
         Bytes({0x93, 0x01, 0x61, 0x62, 0x63})},
        {"str16", CTag::CTagString(0x01, QString(16, QLatin1Char('q'))), StrEncodingLocal,
         Bytes({0xA0, 0x01}) + QByteArray(16, 'q')},
        {"str17", CTag::CTagString(0x01, QString::fromLatin1(seventeen)), StrEncodingLocal,
         Bytes({0x82, 0x01, 0x11, 0x00}) + seventeen},
        {"empty str", CTag::CTagString(0x01, QString()), StrEncodingLocal, Bytes({0x82, 0x01, 0x00, 0x00})},
        // the mark counts towards the short-string length
        {"str with mark", CTag::CTagString(0x01, QString::fromUtf16(u"\u00e9")), StrEncodingOptionalUtf8,
         Bytes({0x95, 0x01, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9})},
        {"text name", CTag::CTagStringByName("ab", QStringLiteral("x")), StrEncodingLocal,
         Bytes({0x11, 0x02, 0x00, 0x61, 0x62, 0x78})},
        {"hash", CTag::CTagHash(0x28, HASH), StrEncodingLocal,
         Bytes({0x81, 0x28}) + QByteArray(reinterpret_cast<const char*>(HASH), 16)},
        {"blob", CTag::CTagBlob(0x05, 2, BLOB), StrEncodingLocal,
         Bytes({0x87, 0x05, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB})},
    };
    for (const WriteCase& c : cases)
    {
        CSafeMemFile file;
        EXPECT_TRUE(c.tag.WriteCompactTag(file, c.encoding)) << c.what;
        EXPECT_EQ(Contents(file).toHex(), c.expected.toHex()) << c.what;
    }
}

// The long form keeps the declared width: 7 still takes four bytes, and 5 built as 64 bits takes
// eight. An id is written as a name of length 1, so 01 00 stands before it.
TEST(Tag, LongFormIsByteForByte)
{
    const WriteCase cases[] = {
        {"uint32", CTag::CTagIntById(0x01, 7), StrEncodingLocal,
         Bytes({0x03, 0x01, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00})},
        {"str", CTag::CTagString(0x01, QStringLiteral("abc")), StrEncodingLocal,
         Bytes({0x02, 0x01, 0x00, 0x01, 0x03, 0x00, 0x61, 0x62, 0x63})},
        {"str with mark", CTag::CTagString(0x01, QString::fromUtf16(u"\u00e9")), StrEncodingOptionalUtf8,
         Bytes({0x02, 0x01, 0x00, 0x01, 0x05, 0x00, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9})},
        {"uint64 by name", CTag::CTagIntByName("size", 5, true), StrEncodingLocal,
         Bytes({0x0B, 0x04, 0x00, 's', 'i', 'z', 'e', 0x05, 0, 0, 0, 0, 0, 0, 0})},
        {"blob", CTag::CTagBlob(0x05, 2, BLOB), StrEncodingLocal,
         Bytes({0x07, 0x01, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB})},
    };
    for (const WriteCase& c : cases)
    {
        CSafeMemFile file;
        EXPECT_TRUE(c.tag.WriteTagToFile(file, c.encoding)) << c.what;
        EXPECT_EQ(Contents(file).toHex(), c.expected.toHex()) << c.what;
    }
    CSafeMemFile file;
    // The long form refuses a hash tag. The length check shows that the refusal comes before the
    // header is written, so no stray bytes are left in the file.
    EXPECT_FALSE(CTag::CTagHash(0x01, HASH).WriteTagToFile(file));
    EXPECT_EQ(file.GetLength(), 0u);
}

struct ReadCase
{
    QByteArray bytes;
    uint8_t type;
    const char* name; // null: named by id
    uint8_t nameId;
    // Stays empty for tags that are not strings, as number stays 0 for tags that are not integers;
    // both getters are called on each case.
    QString text;
    uint64_t number;
};

// Narrow integers come back as TagTypeUInt32, so the width on the wire is not kept. Type 90 holds
// no length and is reported as plain type 16 with no value. A name length of 0 gives an empty
// name, which still counts as having one, and not an id.
TEST(Tag, ReadsBothHeaderFormsAndEveryValueType)
{
    const ReadCase cases[] = {
        {Bytes({0x0A, 0x01, 0x00, 0x05}), 10, nullptr, 5, {}, 0},
        {Bytes({0x90, 0x07}), 16, nullptr, 7, {}, 0},
        {Bytes({0x89, 0x02, 0x05}), TagTypeUInt32, nullptr, 2, {}, 5},
        {Bytes({0x88, 0x02, 0x2C, 0x01}), TagTypeUInt32, nullptr, 2, {}, 300},
        {Bytes({0x03, 0x01, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00}), TagTypeUInt32, nullptr, 1, {}, 7},
        {Bytes({0x8B, 0x03, 0, 0, 0, 0, 1, 0, 0, 0}), TagTypeUInt64, nullptr, 3, {}, 0x100000000ull},
        {Bytes({0x93, 0x01, 0x61, 0x62, 0x63}), TagTypeString, nullptr, 1, QStringLiteral("abc"), 0},
        {Bytes({0x95, 0x01, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), TagTypeString, nullptr, 1, QString::fromUtf16(u"\u00e9"),
         0},
        {Bytes({0x02, 0x01, 0x00, 0x01, 0x03, 0x00, 0x61, 0x62, 0x63}), TagTypeString, nullptr, 1,
         QStringLiteral("abc"), 0},
        {Bytes({0x03, 0x02, 0x00, 'a', 'b', 0x07, 0x00, 0x00, 0x00}), TagTypeUInt32, "ab", 0, {}, 7},
        {Bytes({0x03, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}), TagTypeUInt32, "", 0, {}, 7},
        {Bytes({0x85, 0x01, 0x01}), TagTypeBool, nullptr, 1, {}, 0},
        {Bytes({0x86, 0x01, 0x09, 0x00, 0xAA, 0xBB}), TagTypeBoolArray, nullptr, 1, {}, 0},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.bytes.toHex().constData());
        CSafeMemFile file(reinterpret_cast<const unsigned char*>(c.bytes.constData()), size_t(c.bytes.size()));
        const CTag tag = CTag::CTagFromFile(file);
        EXPECT_EQ(tag.GetType(), c.type);
        EXPECT_EQ(tag.HasName(), c.name != nullptr);
        if (c.name != nullptr)
            EXPECT_STREQ(tag.GetName(), c.name);
        else
            EXPECT_EQ(tag.GetNameID(), c.nameId);
        EXPECT_EQ(tag.GetStr(), c.text);
        EXPECT_EQ(tag.GetInt64(), c.number);
        // Values that are skipped, such as the bool byte or the two bytes behind a bool array
        // count of 9, must still be consumed, or the next tag would start in the middle of this
        // one.
        EXPECT_EQ(file.GetPosition(), uint64_t(c.bytes.size()));
    }
}

TEST(Tag, ReadsHashFloatAndBlobValues)
{
    // Three tags lie back to back, so each read depends on the one before it stopping at the right
    // byte. The float bytes 00 00 80 3F are 0x3F800000 in little-endian order, which is 1.0.
    const QByteArray bytes = Bytes({0x81, 0x01}) + QByteArray(reinterpret_cast<const char*>(HASH), 16) +
                             Bytes({0x84, 0x02, 0x00, 0x00, 0x80, 0x3F}) +
                             Bytes({0x87, 0x03, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB});
    CSafeMemFile file(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    const CTag hash = CTag::CTagFromFile(file);
    ASSERT_TRUE(hash.IsHash());
    EXPECT_EQ(0, memcmp(hash.GetHash(), HASH, 16));
    const CTag number = CTag::CTagFromFile(file);
    EXPECT_TRUE(number.IsFloat());
    EXPECT_EQ(number.GetFloat(), 1.0f);
    const CTag blob = CTag::CTagFromFile(file);
    ASSERT_EQ(blob.GetBlobSize(), 2u);
    EXPECT_EQ(0, memcmp(blob.GetBlob(), BLOB, 2));
    EXPECT_EQ(file.GetPosition(), file.GetLength());
}

TEST(Tag, OptionalUtf8FlagReachesTheStringValue)
{
    // The string has no mark in front, so the caller's flag decides: with it C3 A9 is one
    // character, without it each byte becomes a character of its own.
    const QByteArray bytes = Bytes({0x92, 0x01, 0xC3, 0xA9});
    for (bool optUtf8 : {false, true})
    {
        CSafeMemFile file(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        EXPECT_EQ(CTag::CTagFromFile(file, optUtf8).GetStr(),
                  optUtf8 ? QString::fromUtf16(u"\u00e9") : QString::fromUtf16(u"\u00c3\u00a9"));
    }
}

TEST(Tag, OversizedBlobGivesUpTheRestInsteadOfReadingItAsTags)
{
    // A blob that declares 100 bytes with 10 left, followed by what would look like a tag.
    const QByteArray bytes = Bytes({0x87, 0x01, 0x64, 0x00, 0x00, 0x00, 0x89, 0x02, 0x05}) + QByteArray(7, 0);
    CSafeMemFile file(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    const CTag blob = CTag::CTagFromFile(file);
    EXPECT_TRUE(blob.IsBlob());
    EXPECT_EQ(blob.GetBlobSize(), 0u);
    EXPECT_EQ(blob.GetBlob(), nullptr);
    // Jumping to the end matters because the next call would otherwise take 89 02 05 for an
    // integer tag with id 2 and value 5.
    EXPECT_EQ(file.GetPosition(), file.GetLength());
    EXPECT_THROW(CTag::CTagFromFile(file), CFileException);
}

TEST(Tag, TruncatedTagsThrowEndOfFile)
{
    // The cuts fall in different places: before the type, in the name length, in the name, in a
    // size field and in the values. A blob cut inside its size field throws, unlike one whose
    // complete size is merely too large.
    const QByteArray cases[] = {
        Bytes({}),
        Bytes({0x89}),
        Bytes({0x03, 0x01}),
        Bytes({0x03, 0x01, 0x00, 0x01, 0x07, 0x00}),
        Bytes({0x03, 0x05, 0x00, 'a', 'b'}),
        Bytes({0x82, 0x01, 0x05, 0x00, 0x61}),
        Bytes({0x95, 0x01, 0x61}),
        Bytes({0x85, 0x01}),
        Bytes({0x86, 0x01, 0xFF, 0x00, 0x00}),
        Bytes({0x87, 0x01, 0x02, 0x00}),
        Bytes({0x81, 0x01, 0x00}),
        Bytes({0x8B, 0x01, 0, 0, 0, 0}),
    };
    for (const QByteArray& bytes : cases)
    {
        CSafeMemFile file(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        try
        {
            CTag::CTagFromFile(file);
            // Reached when the read returns normally. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << bytes.toHex().constData();
        }
        catch (const CFileException& e)
        {
            EXPECT_EQ(e.GetCause(), CFileException::endOfFile);
        }
    }
}

TEST(Tag, CompactAndLongFormsReadBackAlike)
{
    // The 64-bit value needs more than 32 bits on purpose: a small one would be narrowed by the
    // compact form and read back as Int32, which changes the debug text. There is no hash here
    // because the long form cannot write it.
    const std::vector<CTag> tags = {CTag::CTagIntById(0x10, 70000), CTag::CTagIntById(0x11, 1ull << 40, true),
                                    CTag::CTagString(0x12, QString::fromUtf16(u"f\u00fc\u00dfe \u65e5")),
                                    CTag::CTagBlob(0x13, 2, BLOB),
                                    CTag::CTagStringByName("name", QString(300, QLatin1Char('z')))};
    for (bool compact : {false, true})
    {
        CSafeMemFile file;
        for (const CTag& tag : tags)
            compact ? tag.WriteCompactTag(file, StrEncodingOptionalUtf8)
                    : tag.WriteTagToFile(file, StrEncodingOptionalUtf8);
        // Writing leaves the position at the end, so reading has to start over from the beginning.
        file.Seek(0, CFileDataIO::begin);
        for (const CTag& tag : tags)
        {
            const CTag back = CTag::CTagFromFile(file, true);
            EXPECT_EQ(back.GetDebugText(), tag.GetDebugText());
        }
        EXPECT_EQ(file.GetPosition(), file.GetLength());
    }
}

// Setting 1 << 33 turns the 32-bit tag into a 64-bit one. A setter of the wrong kind leaves the
// tag as it was, which holds for numbers on strings and for strings on numbers.
TEST(Tag, SetInt64WidensOnlyIntegerTags)
{
    CTag number = CTag::CTagIntById(1, 5);
    number.SetInt64(1ull << 33);
    EXPECT_TRUE(number.IsInt64());
    EXPECT_EQ(number.GetInt64(), 1ull << 33);
    CTag text = CTag::CTagString(1, QStringLiteral("a"));
    text.SetInt64(9);
    EXPECT_TRUE(text.IsStr());
    EXPECT_EQ(text.GetStr(), QStringLiteral("a"));
    text.SetStr(QStringLiteral("b"));
    EXPECT_EQ(text.GetStr(), QStringLiteral("b"));
    number.SetStr(QStringLiteral("c"));
    EXPECT_EQ(number.GetStr(), QString());
}

// Answers for id 1 alone; the tag named "port" shows that its own name wins over this lookup.
const char* NameOf(uint8_t id)
{
    return id == 1 ? "FT_FILENAME" : "other";
}

TEST(Tag, DebugTextNamesTheTagAndItsValue)
{
    // Without a lookup the id is printed as two hex digits. A blob shows its size instead of its
    // bytes, and a hash falls back to its type number.
    const struct
    {
        CTag tag;
        CTag::NameOfId nameOf;
        const char* expected;
    } cases[] = {
        {CTag::CTagString(1, QStringLiteral("a.avi")), NameOf, "\"FT_FILENAME\"=\"a.avi\""},
        {CTag::CTagString(1, QStringLiteral("a.avi")), nullptr, "Tag0x01=\"a.avi\""},
        {CTag::CTagIntByName("port", 4662), NameOf, "\"port\"=(Int32)4662"},
        {CTag::CTagIntById(0xAB, 1ull << 40, true), nullptr, "Tag0xAB=(Int64)1099511627776"},
        {CTag::CTagBlob(2, 2, BLOB), nullptr, "Tag0x02=(Blob)2"},
        {CTag::CTagHash(3, HASH), nullptr, "Tag0x03=Type=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.tag.GetDebugText(c.nameOf), QLatin1String(c.expected));
}
} // namespace
