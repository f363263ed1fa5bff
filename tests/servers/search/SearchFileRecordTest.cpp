/*
 * Checks how a search result is read from its byte record, what it changes on the way and what it
 * writes back. SearchRecord lays out hash, address, port and tags; ResultFromRecord has a
 * CSearchFile read them; StoreToFile writes the result again for a comparison byte by byte.
 * Further tests cover the source counts, the completeness derived from them, the list of servers
 * that answered and records that are cut short. The last part does the same for SearchParameters,
 * whose stored form keeps only some of its fields.
 */
#include "SearchRecord.h"
#include "TestBytes.h"
#include "TestNames.h"
#include "core/io/FileException.h"
#include "files/known/KnownFile.h"
#include "servers/search/SearchParameters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace
{
constexpr uint8_t HASH[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The first octet is in the lowest byte, so U32 writes the address in its usual order, 1 2 3 4.
constexpr uint32_t PEER = 0x04030201; // 1.2.3.4

struct SRecordCase
{
    const char* name;
    // Address and port are 0 in the cases that are not about the peer.
    uint32_t clientIP;
    uint16_t clientPort;
    std::vector<CTag> tags;
    std::function<void(const CSearchFile&)> check;
};

class SearchFileRecord : public ::testing::TestWithParam<SRecordCase>
{
};

TEST_P(SearchFileRecord, Reads)
{
    const SRecordCase& c = GetParam();
    const std::unique_ptr<CSearchFile> result = ResultFromRecord(SearchRecord(HASH, c.clientIP, c.clientPort, c.tags));
    // Checked for every row: whatever the tags or the peer, the hash at the start of the record is
    // read unchanged.
    EXPECT_EQ(result->GetFileHash(), (FileHash{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    c.check(*result);
}

// The tags a result kept, as (id or 0 for a named tag, type).
std::vector<std::pair<uint8_t, uint8_t>> TagShapes(const CSearchFile& result)
{
    std::vector<std::pair<uint8_t, uint8_t>> shapes;
    // The order of the tags is kept, so a comparison also notices tags that were dropped, added or
    // moved.
    for (const auto& tag : result.GetTags())
        shapes.emplace_back(tag->HasName() ? 0 : tag->GetNameID(), tag->GetType());
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchFileRecord,
    ::testing::Values(
        SRecordCase{"ValidPeerIsKept",
                    PEER,
                    4662,
                    {},
                    [](const CSearchFile& r)
                    {
                        EXPECT_EQ(r.GetClientID(), PEER);
                        EXPECT_EQ(r.GetClientPort(), 4662);
                    }},
        SRecordCase{"AddressWithAZeroByteIsDropped",
                    0x04000201,
                    4662,
                    {},
                    [](const CSearchFile& r)
                    {
                        // 0x04000201 is 1.2.0.4. The port goes together with the address, since
                        // neither is of use alone.
                        EXPECT_EQ(r.GetClientID(), 0u);
                        EXPECT_EQ(r.GetClientPort(), 0);
                    }},
        // 0.0.18.54 read in host order is 4662: a low id passed as an address.
        SRecordCase{"AddressThatIsThePortIsDropped",
                    0x36120000,
                    4662,
                    {},
                    [](const CSearchFile& r)
                    {
                        EXPECT_EQ(r.GetClientID(), 0u);
                        EXPECT_EQ(r.GetClientPort(), 0);
                    }},
        SRecordCase{
            "PortWithoutAddressIsDropped", 0, 4662, {}, [](const CSearchFile& r) { EXPECT_EQ(r.GetClientPort(), 0); }},
        SRecordCase{"RatingIsShownInFiveSteps",
                    0,
                    0,
                    {CTag::CTagIntById(FT_FILERATING, 255)},
                    [](const CSearchFile& r)
                    {
                        // The received value runs up to 255 and is shown in steps of 51: 255 / 51
                        // = 5, and in the next row 102 / 51 = 2.
                        EXPECT_EQ(r.GetUInt32Tag(FT_FILERATING), 5u);
                        EXPECT_EQ(r.GetUserRating(), 5u);
                    }},
        SRecordCase{"RatingOf102IsTwo",
                    0,
                    0,
                    {CTag::CTagIntById(FT_FILERATING, 102)},
                    [](const CSearchFile& r) { EXPECT_EQ(r.GetUserRating(), 2u); }},
        SRecordCase{"OldMediaTagsBecomeNumbered",
                    0,
                    0,
                    {CTag::CTagStringByName("length", u"1 : 02 : 03"_s), CTag::CTagStringByName("LENGTH", u"abc"_s),
                     CTag::CTagStringByName("Artist", QString()), CTag::CTagStringByName("Album", u"Live"_s)},
                    [](const CSearchFile& r)
                    {
                        // Of four named tags two remain, both with numbered ids. "LENGTH" is
                        // recognised despite its capitals, but "abc" is no time and the tag is
                        // dropped, as is the artist with an empty text.
                        EXPECT_EQ(TagShapes(r),
                                  (std::vector<std::pair<uint8_t, uint8_t>>{{FT_MEDIA_LENGTH, TagTypeUInt32},
                                                                            {FT_MEDIA_ALBUM, TagTypeString}}));
                        // Blanks around the colons are allowed: 1 : 02 : 03 is 3600 + 120 + 3 =
                        // 3723 seconds.
                        EXPECT_EQ(r.GetUInt32Tag(FT_MEDIA_LENGTH), 3723u);
                    }},
        SRecordCase{"SizeHighHalfJoinsTheSize",
                    0,
                    0,
                    {CTag::CTagString(FT_FILENAME, u"big.iso"_s), CTag::CTagIntById(FT_FILESIZE, 0x10),
                     CTag::CTagIntById(FT_FILESIZE_HI, 1)},
                    [](const CSearchFile& r)
                    {
                        // The high half counts in units of 2^32: 1 * 0x100000000 + 0x10 =
                        // 0x100000010.
                        EXPECT_EQ(r.GetFileSize(), 0x100000010ull);
                        // The separate high half is gone after it has been joined, and the size
                        // tag is 64 bits wide. Keeping both would let the high half be added a
                        // second time on the next reading.
                        EXPECT_EQ(TagShapes(r), (std::vector<std::pair<uint8_t, uint8_t>>{
                                                    {FT_FILENAME, TagTypeString}, {FT_FILESIZE, TagTypeUInt64}}));
                        EXPECT_EQ(r.GetTag(FT_FILESIZE)->GetInt64(), 0x100000010ull);
                    }},
        SRecordCase{"SmallSizeBecomesA64BitTag",
                    0,
                    0,
                    {CTag::CTagIntById(FT_FILESIZE, 700)},
                    [](const CSearchFile& r)
                    {
                        EXPECT_EQ(r.GetFileSize(), 700u);
                        // Even a size that fits 32 bits is held in a 64-bit tag, so readers of the
                        // tag can rely on one width.
                        EXPECT_TRUE(r.GetTag(FT_FILESIZE)->IsInt64());
                    }},
        SRecordCase{"WideSizeDropsTheHighHalf",
                    0,
                    0,
                    {CTag::CTagIntById(FT_FILESIZE_HI, 9), CTag::CTagIntById(FT_FILESIZE, 0x200000000ull, true)},
                    [](const CSearchFile& r)
                    {
                        // The size already needs more than 32 bits, so the high half of 9 is
                        // ignored, although it comes first in the record.
                        EXPECT_EQ(r.GetFileSize(), 0x200000000ull);
                        EXPECT_EQ(r.GetTag(FT_FILESIZE_HI), nullptr);
                    }},
        SRecordCase{"TextSizeIsNoSize",
                    0,
                    0,
                    {CTag::CTagString(FT_FILESIZE, u"12"_s)},
                    [](const CSearchFile& r) { EXPECT_EQ(r.GetFileSize(), 0u); }},
        SRecordCase{"ProOfAnArchiveIsTheArchiveType",
                    0,
                    0,
                    {CTag::CTagString(FT_FILENAME, u"x.zip"_s), CTag::CTagString(0x03, u"Pro"_s)},
                    [](const CSearchFile& r) { EXPECT_EQ(r.GetFileType(), u"Arc"); }},
        SRecordCase{"ProWithoutExtensionStays",
                    0,
                    0,
                    {CTag::CTagString(FT_FILENAME, u"setup"_s), CTag::CTagString(0x03, u"Pro"_s)},
                    [](const CSearchFile& r) { EXPECT_EQ(r.GetFileType(), u"Pro"); }},
        SRecordCase{"TypeTextIsTakenAsItIs",
                    0,
                    0,
                    {CTag::CTagString(FT_FILENAME, u"song.mp3"_s), CTag::CTagString(0x03, u"Video"_s)},
                    [](const CSearchFile& r) { EXPECT_EQ(r.GetFileType(), u"Video"); }},
        SRecordCase{"TypeComesFromTheNameWithoutTypeText",
                    0,
                    0,
                    {CTag::CTagString(FT_FILENAME, u"a\tb.mp3"_s)},
                    [](const CSearchFile& r)
                    {
                        EXPECT_EQ(r.GetFileType(), u"Audio");
                        EXPECT_EQ(r.GetFileName(), u"ab.mp3") << "control characters are removed";
                    }}),
    ByCaseName());

// The arguments after the record are search id, server address, server port, folder and the
// Kademlia flag. With server and folder left out, the flag alone decides how the counts behave.
std::unique_ptr<CSearchFile> WithSources(uint32_t sources, bool kademlia)
{
    return ResultFromRecord(SearchRecord(HASH, 0, 0, {CTag::CTagIntById(FT_SOURCES, sources)}), 1, 0, 0, nullptr,
                            kademlia);
}
} // namespace

// The five steps are for display only: 255 and 102 go back as they came, not as 5 and 2.
TEST(SearchFile, RatingIsWrittenBackAsReceived)
{
    for (const uint32_t received : {255u, 102u})
    {
        const std::unique_ptr<CSearchFile> result =
            ResultFromRecord(SearchRecord(HASH, PEER, 4662, {CTag::CTagIntById(FT_FILERATING, received)}));
        CSafeMemFile out;
        result->StoreToFile(out);
        // Hash, address, port, one tag in the compact form: uint8 type with its flag, the id, the value.
        CFixtureBytes expected;
        expected.Raw(QByteArray(reinterpret_cast<const char*>(HASH), 16)).U32(PEER).U16(4662).U32(1);
        // 0x89 is the uint8 type 0x09 with the flag 0x80, which says that a one-byte id follows
        // directly instead of a name with its length.
        expected.U8(0x89).U8(FT_FILERATING).U8(uint8_t(received));
        EXPECT_EQ(Contents(out).toHex(), expected.data.toHex()) << received;
    }
}

// The values are chosen to strain the encoding: a name with accents, a size beyond 32 bits, a
// count that does not fit one byte, a tag with a text name and a blob.
TEST(SearchFile, RecordRoundTripKeepsEveryTag)
{
    const QString name = u"Caf\u00e9 \u00e0 la carte.avi"_s;
    const std::unique_ptr<CSearchFile> first = ResultFromRecord(
        SearchRecord(HASH, PEER, 4662,
                     {CTag::CTagString(FT_FILENAME, name), CTag::CTagIntById(FT_FILESIZE, 5000000000ull, true),
                      CTag::CTagIntById(FT_SOURCES, 300), CTag::CTagStringByName("Artist", u"Band"_s),
                      CTag::CTagBlob(0x28, 3, HASH)}));
    CSafeMemFile out;
    first->StoreToFile(out);
    const QByteArray bytes = Contents(out);
    const std::unique_ptr<CSearchFile> second = ResultFromRecord(bytes);
    EXPECT_EQ(second->GetFileName(), name);
    EXPECT_EQ(second->GetFileSize(), 5000000000ull);
    EXPECT_EQ(second->GetSourceCount(), 300u);
    // The named "Artist" tag was given its numbered id on the first reading, and that is the form
    // written.
    EXPECT_EQ(second->GetStringTag(FT_MEDIA_ARTIST), u"Band");
    EXPECT_EQ(TagShapes(*second), TagShapes(*first));
    EXPECT_EQ(View(second->GetTag(0x28)->GetBlob(), 3), QByteArray("\x01\x02\x03"));
    CSafeMemFile again;
    second->StoreToFile(again);
    // Compared with the first output and not with the input record, whose tags may be laid out
    // differently. Once written, a record must come out the same each time.
    EXPECT_EQ(Contents(again), bytes);
}

TEST(SearchFile, ShortRecordThrows)
{
    const QByteArray record = SearchRecord(HASH, PEER, 4662, {CTag::CTagString(FT_FILENAME, u"name"_s)});
    // The cuts fall inside the hash, just before the tag count (16 + 4 + 2 = 22 bytes) and one
    // byte before the end of the last tag. Each has to throw rather than give a half-read result.
    for (qsizetype cut : {qsizetype(10), qsizetype(22), record.size() - 1})
        EXPECT_THROW(ResultFromRecord(record.left(cut)), CFileException) << cut;
}

TEST(SearchFile, SourceCountsAddUpExceptForKademlia)
{
    // A Kademlia result keeps the larger number, 7 out of 7 and 5, and 5 out of 3 and 5. A
    // server's counts are added: 7 + 5 = 12.
    EXPECT_EQ(WithSources(7, true)->AddSources(5), 7u);
    EXPECT_EQ(WithSources(3, true)->AddSources(5), 5u);
    EXPECT_EQ(WithSources(7, false)->AddSources(5), 12u);
    const std::unique_ptr<CSearchFile> none = ResultFromRecord(SearchRecord(HASH, 0, 0, {}));
    EXPECT_EQ(none->GetSourceCount(), 0u);
    // There is no tag for complete sources yet; the first call creates it with 4, and the second
    // adds to it.
    EXPECT_EQ(none->AddCompleteSources(4), 4u);
    EXPECT_EQ(none->AddCompleteSources(4), 8u);
    EXPECT_TRUE(none->GetTag(FT_COMPLETE_SOURCES)->IsInt()) << "the counts stay 32-bit tags";
}

TEST(SearchFile, CompletenessFromTheCounts)
{
    const QString folder = u"Movies"_s;
    const std::unique_ptr<CSearchFile> server = WithSources(1, false);
    const std::unique_ptr<CSearchFile> kad = WithSources(1, true);
    const std::unique_ptr<CSearchFile> peer = ResultFromRecord(SearchRecord(HASH, 0, 0, {}), 1, 0, 0, &folder);
    struct SCase
    {
        // Borrowed from the owners above, which outlive the table.
        const CSearchFile* file;
        uint32_t sources;
        uint32_t complete;
        // 1 is complete, 0 is incomplete and -1 is unknown.
        int expected;
    };
    // For a server result both counts must be above zero. A Kademlia result stays unknown even
    // with 5 of 5. A result from a peer's folder with one source and none complete is unknown, but
    // with two sources and none complete it is incomplete.
    const SCase cases[] = {
        {server.get(), 5, 2, 1}, {server.get(), 5, 0, 0}, {server.get(), 0, 2, 0}, {kad.get(), 5, 5, -1},
        {peer.get(), 1, 1, 1},   {peer.get(), 1, 0, -1},  {peer.get(), 2, 0, 0},   {peer.get(), 2, 2, 1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.file->IsCompleteFromCounts(c.sources, c.complete), c.expected) << c.sources << " " << c.complete;
}

// The server's address and port come from the caller, while its availability is the source count
// found in the record, here 9.
TEST(SearchFile, ServerThatAnsweredIsListed)
{
    const std::unique_ptr<CSearchFile> result =
        ResultFromRecord(SearchRecord(HASH, PEER, 4662, {CTag::CTagIntById(FT_SOURCES, 9)}), 0x80000001, 0x0A0B0C0D,
                         4661, nullptr, false, true);
    ASSERT_EQ(result->GetServers().size(), 1u);
    EXPECT_EQ(result->GetServers()[0].ip, 0x0A0B0C0Du);
    EXPECT_EQ(result->GetServers()[0].port, 4661);
    EXPECT_EQ(result->GetServers()[0].availability, 9u);
    EXPECT_TRUE(result->GetServers()[0].udpAnswer);
    EXPECT_EQ(result->GetSearchID(), 0x80000001u);
    // Without a port the server cannot be identified, so none is listed even though the address is
    // given.
    EXPECT_TRUE(ResultFromRecord(SearchRecord(HASH, 0, 0, {}), 1, 0x0A0B0C0D, 0)->GetServers().empty());
}

TEST(SearchParameters, DefaultsAndStoredForm)
{
    const SearchParameters fresh;
    EXPECT_EQ(fresh.searchID, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.searchType, SearchTypeEd2kServer);

    SearchParameters full;
    // Every field is set, including those that are not stored, so that the reading below shows
    // which ones come back.
    full.searchID = 0x80000007;
    full.searchType = SearchTypeEd2kGlobal;
    full.clientSharedFiles = true;
    full.specialTitle = u"Related: caf\u00e9"_s;
    full.expression = u"\"exact phrase\" AND words"_s;
    full.fileType = "Pro";
    full.minSize = 100;
    full.maxSize = 200;
    full.availability = 3;
    full.extension = u"avi"_s;
    full.codec = u"xvid"_s;
    full.minBitrate = 128;
    full.minLength = 60;
    full.title = u"t"_s;
    full.album = u"a"_s;
    full.artist = u"b"_s;
    full.auxFlag = true;
    CSafeMemFile out;
    full.WriteStoredForm(out);

    // The stored form field by field: id, type, flag, then three strings as uint16 length and UTF-8 bytes.
    auto text = [](const char* utf8)
    {
        const QByteArray bytes(utf8);
        return CFixtureBytes().U16(uint16_t(bytes.size())).Raw(bytes).data;
    };
    CFixtureBytes expected;
    expected.U32(0x80000007).U8(2).U8(1).Raw(text("Related: caf\xC3\xA9")).Raw(text("\"exact phrase\" AND words"));
    expected.Raw(text("Pro"));
    EXPECT_EQ(Contents(out).toHex(), expected.data.toHex());

    // Writing has left the position at the end; the reading must start at the first byte.
    out.Seek(0, CFileDataIO::begin);
    const std::unique_ptr<SearchParameters> read = SearchParameters::FromStoredForm(out);
    EXPECT_EQ(read->searchID, full.searchID);
    EXPECT_EQ(read->searchType, full.searchType);
    EXPECT_TRUE(read->clientSharedFiles);
    EXPECT_EQ(read->specialTitle, full.specialTitle);
    EXPECT_EQ(read->expression, full.expression);
    EXPECT_EQ(read->fileType, "Pro");
    // From here on the fields are absent from the stored form and return with their defaults, not
    // with the values set above.
    EXPECT_EQ(read->minSize, 0u);
    EXPECT_EQ(read->maxSize, 0u);
    EXPECT_EQ(read->availability, 0u);
    EXPECT_TRUE(read->extension.isEmpty());
    EXPECT_TRUE(read->codec.isEmpty());
    EXPECT_EQ(read->minBitrate, 0u);
    EXPECT_EQ(read->minLength, 0u);
    EXPECT_TRUE(read->title.isEmpty() && read->album.isEmpty() && read->artist.isEmpty());
    EXPECT_FALSE(read->auxFlag);

    // Text that is no UTF-8 is read in the local code page.
    CSafeMemFile latin;
    // Written by hand, as WriteStoredForm produces UTF-8. The three strings are the title, the
    // expression and the file type, and only the middle one has text. Its last byte 0xE9 would
    // need further bytes after it in UTF-8, so that decoding fails.
    latin.WriteUInt32(1);
    latin.WriteUInt8(3);
    latin.WriteUInt8(0);
    for (const QByteArray& bytes : {QByteArray(), QByteArray("caf\xE9"), QByteArray()})
    {
        latin.WriteUInt16(uint16_t(bytes.size()));
        latin.Write(bytes.constData(), size_t(bytes.size()));
    }
    latin.Seek(0, CFileDataIO::begin);
    EXPECT_EQ(SearchParameters::FromStoredForm(latin)->expression, u"caf\u00e9"_s);
}

TEST(SearchFile, TagsWithoutAWrittenFormAreLeftOutAndNotCounted)
{
    // A boolean tag is read past but has no form to write back.
    CFixtureBytes record;
    // Two tags are announced. Both use the long form: type, name length 1, id, value.
    record.Raw(QByteArray(reinterpret_cast<const char*>(HASH), 16)).U32(0).U16(0).U32(2);
    record.U8(5).U16(1).U8(0x42).U8(1);
    record.U8(3).U16(1).U8(FT_SOURCES).U32(4);
    const std::unique_ptr<CSearchFile> result = ResultFromRecord(record.data);
    CSafeMemFile out;
    result->StoreToFile(out);
    CFixtureBytes expected;
    // The count is 1, matching the tags that follow. Were the dropped tag still counted, a reader
    // would look for a second one past the end of the record.
    expected.Raw(QByteArray(reinterpret_cast<const char*>(HASH), 16)).U32(0).U16(0).U32(1);
    // The value 4 came in as 32 bits and goes out in the compact form with a single byte.
    expected.U8(0x89).U8(FT_SOURCES).U8(4);
    EXPECT_EQ(Contents(out).toHex(), expected.data.toHex());
}
