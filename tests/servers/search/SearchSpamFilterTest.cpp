/*
 * Checks how a CSearchResults store learns spam from marked results, rates new results by it and
 * keeps the learning in SearchSpam.met. The fixture gives every test default settings, an empty
 * temporary folder and a store with one open search. Tests build results from byte records, pass
 * them to the store and compare the points. The file is checked from both sides: ReadSpamFile
 * parses what the store saved without using the store's own code, and hand-made bytes are written
 * before the store first needs the filter, since the file is read at that point.
 */
#include "LogCapture.h"
#include "SearchRecord.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "servers/search/SearchResults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace
{
constexpr uint32_t SEARCH = 0x80000001;
constexpr uint32_t SERVER_A = 0x0A0B0C50;
constexpr uint32_t SERVER_B = 0x0B0B0C50;
constexpr uint32_t SERVER_C = 0x0C0B0C50;

// Makes a 16-byte file hash from a seed, so that equal seeds mean the same file. Different seeds
// give different first bytes because 7 is odd: seed 1 starts at 7, seed 200 at 1400 mod 256 = 120.
struct SHash
{
    uint8_t bytes[16] = {};
    explicit SHash(uint8_t seed)
    {
        for (uint8_t i = 0; i < 16; ++i)
            bytes[i] = uint8_t(seed * 7 + i);
    }
};

// A size above 32 bits, such as 6000000000, is flagged when its tag is made, and a source count of
// 0 leaves the tag out instead of writing a zero.
QByteArray Record(uint8_t seed, const QString& name, uint64_t size, uint32_t sources = 0, uint32_t peer = 0,
                  uint16_t port = 0)
{
    std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, name),
                              CTag::CTagIntById(FT_FILESIZE, size, size > 0xFFFFFFFFu)};
    if (sources != 0)
        tags.push_back(CTag::CTagIntById(FT_SOURCES, sources));
    return SearchRecord(SHash(seed).bytes, peer, port, tags);
}

// One record of SearchSpam.met, read as the file's table describes it: a compact tag with a one-byte id.
struct SSpamRecord
{
    // Says what the record holds. The tag type only decides which of the two fields below is
    // filled.
    uint8_t id = 0;
    QByteArray bytes;    // strings, hashes and blobs
    uint64_t number = 0; // integers of any width
};

// The file's reader written from its table: header 0x0F, a 32-bit count, that many compact tags.
std::vector<SSpamRecord> ReadSpamFile(const QByteArray& file)
{
    // The checks are EXPECT and not ASSERT, since a fatal assertion can only stand in a function
    // that returns void. A failure is noted and the parsing goes on.
    std::vector<SSpamRecord> records;
    EXPECT_GE(file.size(), 5);
    EXPECT_EQ(uint8_t(file[0]), 0x0F);
    qsizetype at = 1;
    // Reads a little-endian integer and moves past it: the bytes 03 00 00 00 give 3 and advance
    // the position by 4.
    auto number = [&](int width)
    {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= uint64_t(uint8_t(file[at + i])) << (8 * i);
        at += width;
        return value;
    };
    const uint64_t count = number(4);
    for (uint64_t i = 0; i < count && at < file.size(); ++i)
    {
        // The high bit says that the id takes one byte, the low seven bits are the type. So 0x87
        // is type 0x07, a blob.
        const uint8_t type = uint8_t(file[at++]);
        EXPECT_TRUE(type & 0x80) << "a one-byte id";
        SSpamRecord record;
        record.id = uint8_t(file[at++]);
        switch (type & 0x7F)
        {
        case 0x01: // hash
            record.bytes = file.mid(at, 16);
            at += 16;
            break;
        case 0x02: // string with a 16-bit length
        {
            const qsizetype length = qsizetype(number(2));
            record.bytes = file.mid(at, length);
            at += length;
            break;
        }
        case 0x03:
            record.number = number(4);
            break;
        case 0x07: // blob with a 32-bit length
        {
            const qsizetype length = qsizetype(number(4));
            record.bytes = file.mid(at, length);
            at += length;
            break;
        }
        case 0x08:
            record.number = number(2);
            break;
        case 0x09:
            record.number = number(1);
            break;
        case 0x0B:
            record.number = number(8);
            break;
        default:
            // Short strings carry their length in the type and have no length field: 0x91 is type
            // 0x11, so one byte of text follows, and type 0x20 stands for 16 bytes.
            if ((type & 0x7F) >= 0x11 && (type & 0x7F) <= 0x20)
            {
                const qsizetype length = (type & 0x7F) - 0x10;
                record.bytes = file.mid(at, length);
                at += length;
            }
            else
                ADD_FAILURE() << "unexpected tag type " << int(type);
        }
        records.push_back(record);
    }
    // The count and the end position are checked apart: a missing record fails the first, bytes
    // left over fail the second.
    EXPECT_EQ(records.size(), count);
    EXPECT_EQ(at, file.size()) << "nothing after the records";
    return records;
}

class SearchSpamFilterTest : public ::testing::Test
{
protected:
    // The settings are global, so they are reset before each test. Otherwise a test that switches
    // the filter off would affect those after it.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        CPreferenceStore::SetDefaults();
        store = std::make_unique<CSearchResults>(folder.path());
        store->NewSearch(nullptr, {}, SEARCH, SearchTypeEd2kGlobal, QStringLiteral("movie"), false);
    }
    QString SpamFile() const { return QDir(folder.path()).filePath(QStringLiteral("SearchSpam.met")); }
    // The result is rated as it goes in, so the caller can read its points at once. The list holds
    // pointers, so the returned reference stays good when the list grows.
    CSearchFile& Add(const QByteArray& record, uint32_t searchID = SEARCH)
    {
        store->AddToList(ResultFromRecord(record, searchID), false, 0);
        return *store->GetResultListForSearch(searchID).back();
    }
    // A learned result, in a search of its own.
    void Learn(const QString& name, uint64_t size, const QString& similar = {})
    {
        // Seeds from 200 up keep the learned hashes apart from the small seeds of the tests, so a
        // match comes from the name or the size and not from the hash. The result itself is gone
        // when this returns; what the store took from it remains.
        auto result = ResultFromRecord(Record(uint8_t(200 + learned++), name, size), 0x80000999);
        if (!similar.isEmpty())
            result->SetNameWithoutKeywords(similar);
        store->MarkFileAsSpam(*result);
    }

    QTemporaryDir folder;
    std::unique_ptr<CSearchResults> store;
    int learned = 0;
};

// One learned result set against one new one. The similar names are what SetNameWithoutKeywords
// receives, and points is the exact score expected from both names together.
struct SNameCase
{
    const char* what;
    QString learnedName;
    QString learnedSimilar;
    QString name;
    QString similar;
    uint32_t points;
};

class SpamNameCases : public SearchSpamFilterTest, public ::testing::WithParamInterface<SNameCase>
{
};

// In each row at most one of the two names matches, so the points belong to that comparison. The
// last five rows mark the limits of near matches: 5 changed characters in 20 still score 40, 10 in
// 20 score nothing, and a name of ten characters gets nothing even with a single one changed.
// Names of 11 and 23 characters are too unequal in length to score.
const SNameCase NAME_CASES[] = {
    {"long full name ignoring case", "Holiday_Video.avi", "x", "holiday_video.avi", "y", 80},
    {"short full name", "X.avi", "x", "x.avi", "y", 50},
    {"same similar name", "a.avi", "great movie dvdrip xvid", "b.avi", "great movie dvdrip xvid", 60},
    {"same short similar name", "a.avi", "short", "b.avi", "short", 40},
    {"one letter more", "a.avi", "great movie dvdrip xvid", "b.avi", "great movie dvdrip xvidz", 50},
    {"distance of five in twenty", "a.avi", "abcdefghijklmnopqrst", "b.avi", "abcdefghijklmnoVWXYZ", 40},
    {"too far apart", "a.avi", "abcdefghijklmnopqrst", "b.avi", "abcdefghijABCDEFGHIJ", 0},
    {"short similar names are compared only as a whole", "a.avi", "abcdefghij", "b.avi", "abcdefghiX", 0},
    {"lengths too different", "a.avi", "great movie", "b.avi", "great movie dvdrip xvid", 0},
};

// Asks for the name points directly, on a result that was not added to the store, so the expected
// value is not the full rating that the other tests read from GetSpamRating.
TEST_P(SpamNameCases, NamePoints)
{
    const SNameCase& c = GetParam();
    Learn(c.learnedName, 1000, c.learnedSimilar);
    auto result = ResultFromRecord(Record(1, c.name, 50000000), SEARCH);
    result->SetNameWithoutKeywords(c.similar);
    EXPECT_EQ(store->GetSpamFilenameRatings(*result, false), c.points);
}

INSTANTIATE_TEST_SUITE_P(Table, SpamNameCases, ::testing::ValuesIn(NAME_CASES), ByCaseDescription());

TEST_F(SearchSpamFilterTest, ASizeCloseToALearnedOneAddsTen)
{
    constexpr uint64_t MIB = 1048576;
    // 101 MiB is 1 MiB from the learned size and scores, 106 MiB is 6 MiB away and does not. Both
    // are rated before the 2 MiB file is learned.
    Learn(QStringLiteral("learned.avi"), 100 * MIB);
    EXPECT_EQ(Add(Record(1, QStringLiteral("one.avi"), 101 * MIB)).GetSpamRating(), 10u);
    EXPECT_EQ(Add(Record(2, QStringLiteral("two.avi"), 106 * MIB)).GetSpamRating(), 0u);
    // Under 5 MiB apart but 5 % of a small file: nothing.
    Learn(QStringLiteral("small.avi"), 2 * MIB);
    // Both gaps are far below 5 MiB, so the share of the size decides: 0.2 MiB on 2 MiB is a tenth
    // and scores nothing, 0.02 MiB is a hundredth and scores 10.
    EXPECT_EQ(Add(Record(3, QStringLiteral("three.avi"), 2 * MIB + MIB / 5)).GetSpamRating(), 0u);
    EXPECT_EQ(Add(Record(4, QStringLiteral("four.avi"), 2 * MIB + MIB / 50)).GetSpamRating(), 10u);
}

TEST_F(SearchSpamFilterTest, ServersWhoseAnswersWereMostlySpamRateWhatOnlyTheyList)
{
    // Learnt before: each server answered five times, four of them spam.
    QByteArray file("\x0F\x03\x00\x00\x00", 5);
    for (const uint32_t ip : {SERVER_A, SERVER_B, SERVER_C})
    {
        // A server record is a blob with id 0x08 and 12 bytes, hence the length 0c 00 00 00: the
        // address, the answers and the spam answers as 32-bit integers. They are copied straight
        // from memory, so the test counts on a little-endian machine.
        file += QByteArray::fromHex("8708") + QByteArray::fromHex("0c000000");
        for (const uint32_t value : {ip, 5u, 4u})
            file += QByteArray(reinterpret_cast<const char*>(&value), 4);
    }
    WriteFile(SpamFile(), file);
    for (const uint32_t ip : {SERVER_A, SERVER_B, SERVER_C})
        store->SentUDPRequestNotification(SEARCH, ip);

    const QByteArray record = Record(9, QStringLiteral("tool.zip"), 5 * 1048576, 50);
    // Hands the same record to the store as the answer of another server. A new CSafeMemFile is
    // made for each call because reading moves its position. If the first list entry is a child,
    // the last one is returned, otherwise the first.
    auto answer = [&](uint32_t server)
    {
        CSafeMemFile in(reinterpret_cast<const unsigned char*>(record.constData()), size_t(record.size()));
        store->ProcessUDPSearchAnswer(in, server, 4661);
        return store->GetResultListForSearch(SEARCH).front()->GetListParent()
                   ? store->GetResultListForSearch(SEARCH).back().get()
                   : store->GetResultListForSearch(SEARCH).front().get();
    };
    CSearchFile* first = answer(SERVER_A);
    EXPECT_EQ(first->GetSpamRating(), 30u) << "listed by one mostly-spam server";
    answer(SERVER_B);
    answer(SERVER_C);
    CSearchFile* parent = store->GetSearchFileByHash(SHash(9).bytes);
    ASSERT_NE(parent, nullptr);
    // The lookup by hash may give one of the children, so the chain is followed up to the entry
    // that sums them: three answers of 50 sources make 150.
    while (parent->GetListParent())
        parent = parent->GetListParent();
    EXPECT_EQ(parent->GetSourceCount(), 150u);
    EXPECT_EQ(parent->GetSpamRating(), 90u) << "three answering servers, over 100 sources, a small archive: +60";
    // The file gave this server 4 spam answers, so a number above 4 shows that the answer of this
    // session was added to the loaded ones.
    EXPECT_GT(store->GetUDPServerRecords().at(SERVER_A).spamResults, 4u) << "a spam answer counts for its server";
}

TEST_F(SearchSpamFilterTest, MarkingAsNotSpamClearsTheFileAndItsHashStaysGood)
{
    CSearchFile& result = Add(Record(5, QStringLiteral("movie.avi"), 700000000, 3));
    store->MarkFileAsSpam(result);
    EXPECT_GE(result.GetSpamRating(), CSearchFile::SPAM_RATING);

    // A second answer for the file: parent and children share the rating.
    Add(Record(5, QStringLiteral("movie other name.avi"), 700000000, 2));
    CSearchFile* parent = store->GetSearchFileByHash(SHash(5).bytes);
    ASSERT_NE(parent, nullptr);
    // One file of the group is passed in to be cleared, yet the loop below checks every entry of
    // the list, since the rating has to reach the others too.
    store->DoSpamRating(*parent, false, true, false, 0);
    for (const std::unique_ptr<CSearchFile>& kept : store->GetResultListForSearch(SEARCH))
        EXPECT_EQ(kept->GetSpamRating(), 0u) << kept->GetFileName().toStdString();

    // The same file found by a later search is known good, whatever else speaks against it.
    store->NewSearch(nullptr, {}, SEARCH + 1, SearchTypeEd2kServer, QStringLiteral("x"), false);
    // Name and size equal those marked as spam above, so only the good hash keeps this at 0. It is
    // checked after adding and again after a recalculation, because each of them rates the result.
    EXPECT_EQ(Add(Record(5, QStringLiteral("movie.avi"), 700000000), SEARCH + 1).GetSpamRating(), 0u);
    store->RecalculateSpamRatings(SEARCH + 1, false, false, false);
    EXPECT_EQ(store->GetResultListForSearch(SEARCH + 1).front()->GetSpamRating(), 0u);
}

TEST_F(SearchSpamFilterTest, TheLearningGoesToSearchSpamMetAndComesBack)
{
    // Gives the result a value for each thing learned from spam: a name outside ASCII, a similar
    // name, a size beyond 32 bits, a hash, a source address and a server. With the good hash added
    // below, the file should hold one record for each id from 1 to 7.
    auto result = ResultFromRecord(Record(6, QStringLiteral("spam ünicode.avi"), 6000000000ull, 1, 0x05060708, 4662),
                                   SEARCH, SERVER_A, 4661, nullptr, false, true);
    result->AddServer({SERVER_A, 4661, 1, true});
    result->SetNameWithoutKeywords(QStringLiteral("spam ünicode avi"));
    store->MarkFileAsSpam(*result);
    CSearchFile& good = Add(Record(7, QStringLiteral("good.avi"), 10));
    store->DoSpamRating(good, false, true, false, 0);
    store->SaveSpamFilter();

    std::map<uint8_t, std::vector<SSpamRecord>> byId;
    for (const SSpamRecord& record : ReadSpamFile(ReadFile(SpamFile())))
        byId[record.id].push_back(record);
    // Indexing the map makes an empty list for an id that is not there, so a missing record fails
    // the size check, and the assertion ends the test before [0] is used.
    ASSERT_EQ(byId[0x01].size(), 1u);
    EXPECT_EQ(byId[0x01][0].bytes, QByteArray("\xEF\xBB\xBF") + QStringLiteral("spam ünicode.avi").toUtf8())
        << "UTF-8 marked where needed";
    ASSERT_EQ(byId[0x06].size(), 1u);
    ASSERT_EQ(byId[0x07].size(), 1u);
    EXPECT_EQ(byId[0x07][0].number, 6000000000ull);
    ASSERT_EQ(byId[0x02].size(), 1u);
    EXPECT_EQ(byId[0x02][0].bytes, QByteArray(reinterpret_cast<const char*>(SHash(6).bytes), 16));
    ASSERT_EQ(byId[0x03].size(), 1u);
    EXPECT_EQ(byId[0x03][0].bytes, QByteArray(reinterpret_cast<const char*>(SHash(7).bytes), 16));
    ASSERT_EQ(byId[0x05].size(), 1u);
    EXPECT_EQ(byId[0x05][0].number, SERVER_A);
    ASSERT_EQ(byId[0x04].size(), 1u);
    EXPECT_EQ(byId[0x04][0].number, 0x05060708u);

    CLogCapture log;
    // A second store on the same folder can get the learning from the file alone. The log capture
    // is made first because the line it looks for is written during the load.
    CSearchResults again(folder.path());
    again.LoadSpamFilter();
    EXPECT_TRUE(log.Contains(QStringLiteral("Loaded search Spam Filter. Entries - ServerIPs: 1, SourceIPs, 1, Hashs: "
                                            "1, PositiveHashs: 1, FileSizes: 1, FullNames: 1, SimilarNames: 1")))
        << log.lines.join(u'\n').toStdString();
    // Ignoring case has to work for Ü as well as for ASCII letters. 80 is the score of a long full
    // name in the table above.
    auto same = ResultFromRecord(Record(8, QStringLiteral("SPAM ÜNICODE.AVI"), 1), SEARCH);
    EXPECT_EQ(again.GetSpamFilenameRatings(*same, false), 80u);
}

TEST_F(SearchSpamFilterTest, ARecordOfTheWrongShapeIsSkippedAndTheRestLoads)
{
    QByteArray file("\x0F\x03\x00\x00\x00", 5);
    // This blob has 8 bytes where a server record needs 12, so it is dropped. Its length still
    // tells where the next record starts, and the two after it load: a server address stored in a
    // single byte, and the name x.
    file += QByteArray::fromHex("8708") + QByteArray::fromHex("08000000") + QByteArray(8, '\x01');
    file += QByteArray::fromHex("8905") + QByteArray::fromHex("7f");
    file += QByteArray::fromHex("9101") + "x";
    WriteFile(SpamFile(), file);
    CLogCapture log;
    store->LoadSpamFilter();
    EXPECT_TRUE(log.Contains(QStringLiteral("ServerIPs: 1, SourceIPs, 0, Hashs: 0, PositiveHashs: 0, FileSizes: 0, "
                                            "FullNames: 1, SimilarNames: 0")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(store->GetUDPServerRecords().empty());
}

// A file that could not be read whole keeps its learning: the end of the session does not replace it with the
// little learnt since. One that is not there is made.
TEST_F(SearchSpamFilterTest, AnUnreadableFileIsNotOverwrittenAtTheEnd)
{
    // Five records are announced and one follows, so the load fails after it has already read
    // something.
    const QByteArray corrupt = QByteArray("\x0F\x05\x00\x00\x00", 5) + QByteArray::fromHex("9101") + "x";
    const QByteArray wrongHeader = QByteArray("\x0E\x00\x00\x00\x00", 5);
    for (const QByteArray& bytes : {corrupt, wrongHeader})
    {
        WriteFile(SpamFile(), bytes);
        // Each case needs a store of its own, since the store remembers that it has loaded the
        // file. Adding a result triggers the load, and marking it gives the store something new to
        // save.
        CSearchResults session(folder.path());
        session.NewSearch(nullptr, {}, SEARCH, SearchTypeEd2kServer, QStringLiteral("a"), false);
        session.AddToList(ResultFromRecord(Record(1, QStringLiteral("a.avi"), 1), SEARCH), false, 0);
        EXPECT_TRUE(session.IsSpamFilterLoaded()) << "the first rating read the file";
        session.MarkFileAsSpam(*session.GetResultListForSearch(SEARCH).front());
        session.SaveSpamFilter();
        EXPECT_EQ(ReadFile(SpamFile()), bytes);
    }

    // Removes what the last case left. With no file there is no learning to protect, so the same
    // steps must now end in a written one.
    ASSERT_TRUE(QFile::remove(SpamFile()));
    CSearchResults fresh(folder.path());
    fresh.NewSearch(nullptr, {}, SEARCH, SearchTypeEd2kServer, QStringLiteral("a"), false);
    fresh.AddToList(ResultFromRecord(Record(1, QStringLiteral("a.avi"), 1), SEARCH), false, 0);
    fresh.MarkFileAsSpam(*fresh.GetResultListForSearch(SEARCH).front());
    fresh.SaveSpamFilter();
    EXPECT_TRUE(QFile::exists(SpamFile()));
}

TEST_F(SearchSpamFilterTest, SwitchedOffNothingIsRatedReadOrWritten)
{
    // Has to be set before the first result is added, since rating that result would load the
    // file.
    thePrefs.SetValue(EPref::EnableSearchResultSpamFilter, 0);
    WriteFile(SpamFile(), QByteArray("\x0F\x00\x00\x00\x00", 5));
    CSearchFile& result = Add(Record(1, QStringLiteral("a.avi"), 1));
    EXPECT_FALSE(store->IsSpamFilterLoaded());
    store->SaveSpamFilter();
    EXPECT_EQ(ReadFile(SpamFile()), QByteArray("\x0F\x00\x00\x00\x00", 5));
    // Marking learns all the same, and keeps the rating as it is.
    store->MarkFileAsSpam(result);
    EXPECT_TRUE(store->IsSpamFilterLoaded());
    EXPECT_EQ(result.GetSpamRating(), 0u);
}
} // namespace

TEST_F(SearchSpamFilterTest, TheSpamCommandLearnsTheCleanOnesOrClearsWhenAllAreSpam)
{
    // The sizes are 100 million bytes apart, far more than the distance that still scores, so size
    // links none of the three. The first and the last share their full name.
    CSearchFile& first = Add(Record(11, QStringLiteral("movie cheap offer.avi"), 700000000, 3));
    CSearchFile& second = Add(Record(12, QStringLiteral("movie holiday.avi"), 800000000, 3));
    CSearchFile& same = Add(Record(13, QStringLiteral("movie cheap offer.avi"), 900000000, 3));
    store->MarkFileAsSpam(second);
    // Makes sure the selection is mixed: marking the second must not have turned the first into
    // spam, or the toggle would clear both.
    ASSERT_TRUE(second.IsConsideredSpam());
    ASSERT_FALSE(first.IsConsideredSpam());

    // One of the selection is clean: it is learned, the spam one left as it is, and the search rated again.
    store->ToggleSpam({&first, &second});
    EXPECT_TRUE(first.IsConsideredSpam());
    EXPECT_TRUE(second.IsConsideredSpam());
    EXPECT_TRUE(same.IsConsideredSpam()) << "the search's other results learn from the marked name";

    // All of it spam: all are cleared and known good.
    store->ToggleSpam({&first, &second});
    EXPECT_EQ(first.GetSpamRating(), 0u);
    EXPECT_EQ(second.GetSpamRating(), 0u);
    // An empty selection holds neither a clean nor a spam result. The call is only required to
    // return.
    store->ToggleSpam({});
}
