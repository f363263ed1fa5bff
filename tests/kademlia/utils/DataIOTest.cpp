/*
 * Checks the binary readers and writers of the Kademlia code, in memory and over a file, against
 * bytes spelled out by hand. Reads run on a CByteIO over fixed bytes. Writes go through Written(),
 * which returns just the bytes produced, so both directions are held against the same wire form.
 * Tag() builds the expected form of a tag, and the tag tests join such pieces into lists. Failures
 * count as results too: a refused read or write must carry the right cause, and for tags also
 * leave the right log line.
 */
#include "kademlia/utils/BufferedFileIO.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadTagBsob.h"
#include "kademlia/utils/KadTagFloat.h"
#include "kademlia/utils/KadTagHash.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
using namespace Kademlia;

// The pointer borrows the array's own storage, so the array has to outlive every reader built on
// it and must not change in the meantime.
const uint8_t* Data(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// Runs a read over exactly these bytes; the cause of a CIOException, or -1 when none was thrown.
int CauseOf(const QByteArray& bytes, const std::function<void(CByteIO&)>& read)
{
    // The reader gets the exact size, so a read one byte too long already counts as past the end.
    // Over const bytes it is also read-only, which the write case further down relies on.
    CByteIO io(Data(bytes), uint32_t(bytes.size()));
    try
    {
        read(io);
    }
    catch (const CIOException& error)
    {
        return error.cause;
    }
    return -1;
}

// Writes through a buffer of the given size; the bytes written.
QByteArray Written(const std::function<void(CDataIO&)>& write, uint32_t size = 1024)
{
    QByteArray buffer(size, '\0');
    CByteIO io(reinterpret_cast<uint8_t*>(buffer.data()), size);
    write(io);
    // Cutting to the used part makes comparisons exact in length as well as content. A write that
    // does not fit in the buffer leaves this function as an exception.
    return buffer.left(io.GetUsed());
}

TEST(KadByteIO, ReadsAndWritesLittleEndianFields)
{
    // The bytes on the wire are 01, then 02 03, then 04 to 07. The next two words are the halves
    // of the 64-bit value, low half first, giving 0C 0D 0E 0F 08 09 0A 0B.
    const QByteArray bytes = CFixtureBytes()
                                 .U8(0x01)
                                 .U16(0x0302)
                                 .U32(0x07060504)
                                 .U32(0x0F0E0D0C)
                                 .U32(0x0B0A0908)
                                 .U32(0x3F800000) // 1.0f
                                 .data;
    CByteIO in(Data(bytes), uint32_t(bytes.size()));
    EXPECT_EQ(in.ReadUInt8(), 0x01);
    EXPECT_EQ(in.ReadUInt16(), 0x0302);
    EXPECT_EQ(in.ReadUInt32(), 0x07060504u);
    // 0x0F0E0D0C is read first and becomes the low half, 0x0B0A0908 the high one. The halves
    // differ, so a reader that swapped them would fail here.
    EXPECT_EQ(in.ReadUInt64(), 0x0B0A09080F0E0D0Cull);
    EXPECT_EQ(in.ReadFloat(), 1.0f);
    EXPECT_EQ(in.GetAvailable(), 0u);

    EXPECT_EQ(Written(
                  [](CDataIO& out)
                  {
                      out.WriteUInt8(0x01);
                      out.WriteUInt16(0x0302);
                      out.WriteUInt32(0x07060504);
                      out.WriteUInt64(0x0B0A09080F0E0D0Cull);
                      out.WriteFloat(1.0f);
                  }),
              bytes);
}

TEST(KadByteIO, IdentifiersTravelAsFourLittleEndianWords)
{
    const QByteArray hash =
        Bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    // Each group of four bytes is turned round, 00 01 02 03 becoming 03 02 01 00, while the four
    // groups keep their places.
    const QByteArray wire =
        Bytes({0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E, 0x0D, 0x0C});
    const CKadUInt128 id(Data(hash));
    EXPECT_EQ(Written([&](CDataIO& out) { out.WriteUInt128(id); }), wire);
    CByteIO in(Data(wire), 16);
    EXPECT_EQ(in.ReadUInt128(), id);
    // A hash keeps its byte order.
    EXPECT_EQ(Written([&](CDataIO& out) { out.WriteHash(Data(hash)); }), hash);
}

TEST(KadByteIO, RefusesWhatDoesNotFitAndMovesNothing)
{
    const QByteArray three = Bytes({1, 2, 3});
    CByteIO in(Data(three), 3);
    // Four bytes are asked for and three are there.
    EXPECT_THROW(in.ReadUInt32(), CIOException);
    EXPECT_EQ(in.GetAvailable(), 3u) << "a failed read consumes nothing";
    // The first two bytes, 01 02, give 0x0201. Had the failed read moved the position, another
    // value would come out.
    EXPECT_EQ(in.ReadUInt16(), 0x0201);
    EXPECT_EQ(CauseOf(three, [](CByteIO& io) { io.ReadUInt32(); }), CIOException::ERR_END_OF_BUFFER);
    // Three bytes are left, so space is not the reason for this refusal. The separate cause tells
    // a read-only buffer from a full one.
    EXPECT_EQ(CauseOf(three, [](CByteIO& io) { io.WriteUInt8(0); }), CIOException::ERR_READ_ONLY);

    uint8_t buffer[3] = {};
    CByteIO out(buffer, sizeof buffer);
    // CauseOf() cannot serve here: its reader is read-only, and the test still needs this object
    // afterwards to see that its position did not move.
    try
    {
        out.WriteUInt32(0);
        ADD_FAILURE() << "a write past the end went through";
    }
    catch (const CIOException& error)
    {
        EXPECT_EQ(error.cause, CIOException::ERR_END_OF_BUFFER);
    }
    EXPECT_EQ(out.GetAvailable(), 3u);

    // Eight characters hold seven of the message and the closing zero, so the text must arrive cut
    // but terminated.
    char message[8];
    // Starts at a value other than the expected 0, so that the call is seen to set it.
    unsigned help = 99;
    EXPECT_TRUE(CIOException(7).GetErrorMessage(message, sizeof message, &help));
    EXPECT_STREQ(message, "ONLY AV");
    EXPECT_EQ(help, 0u);
}

TEST(KadByteIO, SeekAndReset)
{
    const QByteArray bytes = Bytes({10, 11, 12, 13});
    CByteIO io(Data(bytes), 4);
    io.ReadUInt8();
    io.Seek(4);
    EXPECT_EQ(io.GetAvailable(), 0u) << "the very end is a valid position";
    EXPECT_THROW(io.Seek(5), CIOException);
    // Positions count from the start of the buffer, not from the current one: index 2 holds 12.
    // The refused seek before it does no lasting harm.
    io.Seek(2);
    EXPECT_EQ(io.ReadUInt8(), 12);
    io.Reset();
    EXPECT_EQ(io.GetAvailable(), 4u);
    EXPECT_EQ(io.ReadUInt8(), 10);
}

TEST(KadByteIO, ShortBinaryValues)
{
    // The value is one length byte followed by that many bytes; the length comes back through the
    // pointer.
    uint8_t size = 0;
    const QByteArray three = Bytes({3, 7, 8, 9});
    CByteIO in(Data(three), 4);
    const auto bytes = in.ReadBsob(&size);
    ASSERT_EQ(size, 3);
    EXPECT_EQ(View(bytes.get(), 3), Bytes({7, 8, 9}));

    // The length byte promises ten bytes and nine follow, so the read misses by a single byte.
    QByteArray nineLeft = Bytes({10});
    nineLeft.append(9, 'x');
    EXPECT_EQ(CauseOf(nineLeft,
                      [](CByteIO& io)
                      {
                          uint8_t n = 0;
                          io.ReadBsob(&n);
                      }),
              CIOException::ERR_END_OF_BUFFER);
}

struct SStringCase
{
    const char* what;
    QByteArray bytes; // without the length
    // Matters just for bytes that are not valid UTF-8: strict reads them by the code page, lax
    // turns each byte into the character of the same number. Byte 0x80 shows the difference, the
    // euro sign against U+0080.
    bool strict;
    QString text;
};

TEST(KadByteIO, StringsAreUtf8WithTheirFallbacks)
{
    // A thousand two-byte sequences make 2000 bytes but 1000 characters, so mixing up the two
    // counts would show.
    QByteArray long2000;
    QString long2000Text;
    for (int i = 0; i < 1000; ++i)
    {
        long2000.append("\xC3\xA9");
        long2000Text.append(QChar(0xE9));
    }
    // In the bytes C3 28 the first one opens a two-byte sequence that 28 cannot continue, which
    // forces the fallback. Both fallbacks agree on that text, so the 0x80 rows are there to tell
    // them apart.
    const SStringCase cases[] = {
        {"empty", "", true, ""},
        {"two-byte and four-byte sequences", "a\xC3\xA9\xF0\x9F\x98\x80", true, QStringLiteral(u"a\u00e9\U0001F600")},
        {"longer than the short buffer", long2000, true, long2000Text},
        {"strict falls back to the code page", "\xC3\x28", true, QStringLiteral(u"\u00c3(")},
        {"lax falls back to one character a byte", "\xC3\x28", false, QStringLiteral(u"\u00c3(")},
        {"code page byte 0x80 is the euro sign", "\x80", true, QStringLiteral(u"\u20ac")},
        {"lax byte 0x80 stays U+0080", "\x80", false, QStringLiteral(u"\u0080")},
    };
    for (const SStringCase& c : cases)
    {
        // The length in front counts bytes, not characters.
        const QByteArray bytes = CFixtureBytes().U16(uint16_t(c.bytes.size())).Raw(c.bytes).data;
        CByteIO in(Data(bytes), uint32_t(bytes.size()));
        EXPECT_EQ(in.ReadStringUTF8(c.strict), c.text) << c.what;
        EXPECT_EQ(in.GetAvailable(), 0u) << c.what;
    }
    // A length beyond the datagram is refused before anything is read or allocated.
    EXPECT_EQ(CauseOf(Bytes({0xFF, 0xFF, 'a'}), [](CByteIO& io) { io.ReadStringUTF8(true); }),
              CIOException::ERR_END_OF_BUFFER);

    // Two characters, but three bytes of UTF-8, so the length written is 3.
    EXPECT_EQ(Written([](CDataIO& out) { out.WriteString(QStringLiteral(u"a\u00e9")); }),
              Bytes({3, 0, 'a', 0xC3, 0xA9}));
    const QString tooLong(40000, QChar(0xE9)); // 80000 bytes: cut before the sequence that does not fit
    const QByteArray cut = Written([&](CDataIO& out) { out.WriteString(tooLong); }, 70000);
    // The 16-bit length could hold 65535, but with two-byte sequences that would split one. The
    // cut falls at 65534, which is 0xFFFE and goes out as FE FF.
    EXPECT_EQ(cut.left(2), Bytes({0xFE, 0xFF}));
    EXPECT_EQ(cut.size(), 2 + 65534);
}

// The tag format: type, name length, name bytes, value.
QByteArray Tag(uint8_t type, const QByteArray& name, const QByteArray& value)
{
    // The value is appended as given, so for strings and binary values the caller includes their
    // own length.
    return CFixtureBytes().U8(type).U16(uint16_t(name.size())).Raw(name).Raw(value).data;
}

// For types that are not integers the expected integer is 0, and for those that are not strings
// the text is empty. Asking a tag for the wrong kind of value must therefore give these and not
// fail.
struct STagCase
{
    const char* what;
    QByteArray wire;
    uint8_t type;
    uint64_t integer;
    QString text;
};

TEST(KadTags, ReadsEveryTypeOfTheTable)
{
    const QByteArray hash = PseudoRandomBytes(16, 5);
    const QByteArray bsob = Bytes({1, 2, 3, 4, 5});
    // The order matters: the checks after the loop pick the hash, float and binary rows by their
    // indices 0, 3 and 6.
    const STagCase cases[] = {
        {"hash", Tag(1, "\x01", hash), 1, 0, ""},
        {"string", Tag(2, "\x01", Bytes({3, 0, 'a', 0xC3, 0xA9})), 2, 0, QStringLiteral(u"a\u00e9")},
        {"uint32", Tag(3, "\x02", Bytes({0x78, 0x56, 0x34, 0x12})), 3, 0x12345678, ""},
        {"float", Tag(4, "\x04", Bytes({0, 0, 0x80, 0x3F})), 4, 0, ""},
        {"uint16", Tag(8, "\xFD", Bytes({0x34, 0x12})), 8, 0x1234, ""},
        {"uint8", Tag(9, "\xFF", Bytes({0x7F})), 9, 0x7F, ""},
        {"bsob", Tag(10, "\xF2", Bytes({5}) + bsob), 10, 0, ""},
        {"uint64", Tag(11, "size", Bytes({1, 2, 3, 4, 5, 6, 7, 8})), 11, 0x0807060504030201ull, ""},
        {"empty name", Tag(9, "", Bytes({1})), 9, 1, ""},
    };
    for (const STagCase& c : cases)
    {
        CByteIO in(Data(c.wire), uint32_t(c.wire.size()));
        const std::unique_ptr<CKadTag> tag = in.readTag(true);
        // Stops the test here, as the lines below use the tag.
        ASSERT_TRUE(tag) << c.what;
        EXPECT_EQ(in.GetAvailable(), 0u) << c.what;
        EXPECT_EQ(tag->type, c.type) << c.what;
        EXPECT_EQ(tag->GetInt(), c.integer) << c.what;
        EXPECT_EQ(tag->GetStr(), c.text) << c.what;
        EXPECT_EQ(tag->IsInt(), c.type == 3 || c.type == 8 || c.type == 9 || c.type == 11) << c.what;
        // What was read writes back to the same bytes, also from its copy.
        EXPECT_EQ(Written([&](CDataIO& out) { out.writeTag(*tag); }), c.wire) << c.what;
        // The copy has to keep the type as well as the value: a 0x7F read as type 9 goes back as
        // type 9.
        EXPECT_EQ(Written([&](CDataIO& out) { out.writeTag(*tag->Copy()); }), c.wire) << c.what;
    }
    // The loop's readers are used up and gone, so the values it does not compare are read again
    // from fresh ones.
    CByteIO hashIn(Data(cases[0].wire), uint32_t(cases[0].wire.size()));
    EXPECT_EQ(View(hashIn.readTag()->GetHash(), 16), hash);
    CByteIO floatIn(Data(cases[3].wire), uint32_t(cases[3].wire.size()));
    EXPECT_EQ(floatIn.readTag()->GetFloat(), 1.0f);
    CByteIO bsobIn(Data(cases[6].wire), uint32_t(cases[6].wire.size()));
    // Kept in a variable because its bytes and its size come from two calls, and the buffer holds
    // just one tag.
    const auto bsobTag = bsobIn.readTag();
    EXPECT_EQ(View(bsobTag->GetBsob(), bsobTag->GetBsobSize()), bsob);
}

TEST(KadTags, GenericIntegersTakeTheSmallestWidth)
{
    struct SWidth
    {
        uint64_t value;
        QByteArray wire;
    };
    // The rows sit around the limits: 255 still fits one byte, 300 is 0x012C and takes two,
    // 0x10000 is the first to need four and 0x100000000 the first to need eight.
    const SWidth cases[] = {
        {0, Tag(9, "\x02", Bytes({0}))},
        {255, Tag(9, "\x02", Bytes({0xFF}))},
        {300, Tag(8, "\x02", Bytes({0x2C, 0x01}))},
        {0x10000, Tag(3, "\x02", Bytes({0, 0, 1, 0}))},
        {0xFFFFFFFF, Tag(3, "\x02", Bytes({0xFF, 0xFF, 0xFF, 0xFF}))},
        {0x100000000ull, Tag(11, "\x02", Bytes({0, 0, 0, 0, 1, 0, 0, 0}))},
    };
    for (const SWidth& c : cases)
    {
        const CKadTagUInt tag("\x02", c.value);
        EXPECT_TRUE(tag.IsInt());
        EXPECT_EQ(Written([&](CDataIO& out) { out.writeTag(tag); }), c.wire) << c.value;
    }
}

TEST(KadTags, TagLists)
{
    EXPECT_EQ(Written([](CDataIO& out) { out.WriteTagList({}); }), Bytes({0}));

    TagList tags;
    tags.push_back(std::make_unique<CKadTagStr>("\x01", QStringLiteral("name.avi")));
    tags.push_back(std::make_unique<CKadTagUInt>("\x02", 300));
    // The 300 is expected as type 8, since the generic integer tag picks its width when written.
    const QByteArray wire = Bytes({2}) + Tag(2, "\x01", Bytes({8, 0}) + "name.avi") + Tag(8, "\x02", Bytes({0x2C, 1}));
    EXPECT_EQ(Written([&](CDataIO& out) { out.WriteTagList(tags); }), wire);

    TagList read;
    CByteIO in(Data(wire), uint32_t(wire.size()));
    in.ReadTagList(read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->GetStr(), QStringLiteral("name.avi"));
    EXPECT_EQ(read[1]->GetInt(), 300u);
    EXPECT_EQ(read[1]->CompareName("\x02"), 0);
    EXPECT_EQ(read[1]->CompareName("\x01"), 1);
    // As a signed character 0xFF would be -1 and sort below 0x02; as an unsigned byte it is 255
    // and sorts above it.
    EXPECT_EQ(read[1]->CompareName("\xFF"), -1) << "names compare as unsigned bytes";

    // A list holds at most 255 tags: the count says what follows.
    TagList many;
    for (int i = 0; i < 300; ++i)
        many.push_back(std::make_unique<CKadTagUInt8>("\x03", uint8_t(i)));
    // Each tag takes five bytes, so 255 of them and the count make 1276, more than the default
    // buffer of 1024.
    const QByteArray full = Written([&](CDataIO& out) { out.WriteTagList(many); }, 4096);
    EXPECT_EQ(uint8_t(full.at(0)), 255);
    EXPECT_EQ(full.size(), 1 + 255 * Tag(9, "\x03", Bytes({0})).size());
}

TEST(KadTags, EveryShortenedListFailsWithinItsBytes)
{
    // The list mixes a fixed-size value with two that carry their own length, so the cuts fall
    // within counts, names, lengths and values alike.
    const QByteArray wire = Bytes({3}) + Tag(1, "\x01", PseudoRandomBytes(16, 1)) +
                            Tag(2, "\x01", Bytes({4, 0}) + "abcd") + Tag(10, "\xF2", Bytes({2, 9, 9}));
    // The full length is left out because the complete list reads without error.
    for (qsizetype length = 0; length < wire.size(); ++length)
    {
        // A copy of exactly this length, so that reading beyond it is a fault the address checker sees.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[size_t(std::max<qsizetype>(length, 1))]);
        std::memcpy(exact.get(), wire.constData(), size_t(length));
        CByteIO in(exact.get(), uint32_t(length));
        TagList tags;
        try
        {
            in.ReadTagList(tags);
            ADD_FAILURE() << "a list cut to " << length << " bytes was read";
        }
        catch (const CIOException& error)
        {
            EXPECT_EQ(error.cause, CIOException::ERR_END_OF_BUFFER) << length;
        }
    }
    // More tags counted than the datagram holds.
    QByteArray overcounted = wire;
    // The count says 200 while three tags follow, so the fourth finds the buffer empty.
    overcounted[0] = char(200);
    CByteIO in(Data(overcounted), uint32_t(overcounted.size()));
    TagList tags;
    EXPECT_THROW(in.ReadTagList(tags), CIOException);
    // Tags read before the failure stay in the caller's list.
    EXPECT_EQ(tags.size(), 3u);
}

TEST(KadTags, UnknownTypesAndBrokenTagsAreLogged)
{
    struct SBad
    {
        QByteArray wire;
        const char* line;
    };
    // The logged name is the first byte of the name, or 0x00 when it is empty or could not be
    // read. In the last row the name claims five bytes and one is there.
    const SBad cases[] = {
        {Tag(5, "\x33", Bytes({1})), "Invalid Kad tag; type=0x05  lenName=1  name=0x33"},
        {Tag(7, "\xAB", Bytes({1, 0, 0, 0, 0})), "Invalid Kad tag; type=0x07  lenName=1  name=0xab"},
        {Tag(0x82, "", Bytes({})), "Invalid Kad tag; type=0x82  lenName=0  name=0x00"},
        {Tag(3, "\x02", Bytes({1, 2})), "Invalid Kad tag; type=0x03  lenName=1  name=0x02"},
        {Bytes({2, 5, 0, 'a'}), "Invalid Kad tag; type=0x02  lenName=5  name=0x00"},
    };
    for (const SBad& c : cases)
    {
        CLogCapture log;
        CByteIO in(Data(c.wire), uint32_t(c.wire.size()));
        // A broken tag may surface as a CIOException or as a thrown QString. Both count as failure
        // here.
        bool failed = false;
        try
        {
            in.readTag(true);
        }
        catch (const CIOException&)
        {
            failed = true;
        }
        catch (const QString&)
        {
            failed = true;
        }
        EXPECT_TRUE(failed) << c.line;
        // Comparing the whole list also rules out a second line. The capture is made anew for each
        // case, so lines of earlier cases do not mix in.
        EXPECT_EQ(log.lines, QStringList{QString::fromLatin1(c.line)});
    }
}

TEST(KadTags, WriteFailuresAreLoggedAndPassedOn)
{
    CLogCapture log;
    // Type, name length and the one-byte name fill these four bytes, which leaves no room for the
    // value.
    uint8_t buffer[4];
    CByteIO out(buffer, sizeof buffer);
    EXPECT_THROW(out.writeTag(CKadTagUInt32("\x01", 1)), CIOException);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("Exception in CDataIO:writeTag (IO Error(7))")});
}

TEST(KadBufferedFileIO, ShortFileReadsFailWithTheirCause)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("short.dat"));
    WriteFile(path, Bytes({1, 2, 3}));
    CBufferedFileIO file;
    // The reads below need an open file, so the test ends here if there is none.
    ASSERT_TRUE(file.Open(path, "rb"));
    EXPECT_EQ(file.GetAvailable(), 3u);
    EXPECT_EQ(file.ReadUInt16(), 0x0201);
    EXPECT_EQ(file.GetAvailable(), 1u);
    try
    {
        // One byte is left and four are asked for.
        file.ReadUInt32();
        ADD_FAILURE() << "a read past the end of the file went through";
    }
    catch (const CIOException& error)
    {
        // A file that ends early has a cause of its own, unlike a memory buffer, which reports
        // ERR_END_OF_BUFFER.
        EXPECT_EQ(error.cause, CIOException::ERR_SHORT_FILE_READ);
    }
}
} // namespace
