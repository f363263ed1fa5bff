/*
 * Exercises CSearchResults with hand-built result records, from server answers over TCP and UDP,
 * peers' shared file lists and Kademlia answers. Record and Answer make the bytes, the store
 * parses them, and the tests read back its lists, counters and hash lookup. NewSearch decides
 * where a later server answer goes and which words and file type apply to it, so it has to come
 * before the answer. Answers for one hash are grouped as a parent with children in a flat list,
 * and many checks depend on the order of that list.
 */
#include "LogCapture.h"
#include "SearchRecord.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "core/io/FileException.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "peers/client/UpDownClient.h"
#include "servers/search/SearchResults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
constexpr uint32_t SERVER_SEARCH = 0x80000001;
// Addresses hold their first octet in the lowest byte, so 0x50 at the end is the 80 at the front.
constexpr uint32_t SERVER_A = 0x0A0B0C50; // 80.12.11.10
constexpr uint32_t SERVER_B = 0x0A0B0C51;
constexpr uint32_t PEER_A = 0x04030201;
constexpr uint32_t PEER_B = 0x08070605;

// Makes a recognisable hash of sixteen consecutive bytes from one seed: seed 2 gives 02, 03 and so
// on up to 11 in hex. Different seeds give different hashes, and equal seeds stand for the same
// file.
struct SHash
{
    uint8_t bytes[16] = {};
    explicit SHash(uint8_t seed)
    {
        for (uint8_t i = 0; i < 16; ++i)
            bytes[i] = uint8_t(seed + i);
    }
};

QByteArray Record(uint8_t hashSeed, const QString& name, uint32_t sources, uint32_t peer = 0, uint16_t port = 0,
                  std::vector<CTag> more = {})
{
    std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, name), CTag::CTagIntById(FT_FILESIZE, 1000)};
    // A count of 0 leaves the tag out altogether instead of sending a zero, which is how the tests
    // get an entry without a count.
    if (sources != 0)
        tags.push_back(CTag::CTagIntById(FT_SOURCES, sources));
    for (CTag& tag : more)
        tags.push_back(std::move(tag));
    return SearchRecord(SHash(hashSeed).bytes, peer, port, tags);
}

// A server's TCP answer: the result count, the records, then what follows them.
QByteArray Answer(const QByteArrayList& records, const QByteArray& trailer = {})
{
    CFixtureBytes b;
    // The count is taken from the list, so it matches the records. A test that needs a false count
    // has to patch the bytes afterwards.
    b.U32(uint32_t(records.size()));
    for (const QByteArray& record : records)
        b.Raw(record);
    b.Raw(trailer);
    return b.data;
}

// A peer as a hello would leave it.
class CSharingPeer final : public CUpDownClient
{
public:
    // The address also serves as the client ID, which the results later report through
    // GetClientID. SERVER_B is the server that files from this peer are listed under.
    explicit CSharingPeer(uint32_t ip = PEER_B) : CUpDownClient(nullptr, 4662, ip, SERVER_B, 4661, true)
    {
        const QString name = u"sharing peer"_s;
        SetUserName(&name);
        SetIP(ip);
        SetUserPort(4662);
        unicodeSupport = true;
    }
};

class SearchResultsTest : public ::testing::Test
{
protected:
    // The preferences are shared by the whole process and one test switches the spam filter off. A
    // new fixture is built for each test, so resetting them here keeps the tests independent of
    // their order.
    SearchResultsTest() { CPreferenceStore::SetDefaults(); }

    QString PathOf(const char* name) const { return QDir(folder.path()).filePath(QString::fromLatin1(name)); }

    // Feeds one TCP answer to the store and returns the store's own return value. This member
    // hides the free function of the same name, so the fixture and the tests must write ::Answer
    // to reach the one that builds bytes.
    uint32_t Answer(CSearchResults& store, const QByteArrayList& records, uint32_t server = SERVER_A)
    {
        const QByteArray bytes = ::Answer(records);
        return store.ProcessSearchAnswer(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()),
                                         server, 4661, nullptr);
    }

    // Copies the list as plain pointers in the store's order, parents and children mixed. The
    // store keeps ownership, so the pointers end with the results they point to, and a list taken
    // before another answer does not show what that answer added.
    static std::vector<const CSearchFile*> List(CSearchResults& store, uint32_t searchID)
    {
        std::vector<const CSearchFile*> results;
        for (const auto& result : store.GetResultListForSearch(searchID))
            results.push_back(result.get());
        return results;
    }

    // Being a member of the fixture, the folder outlives the stores that the test bodies create on
    // its path.
    QTemporaryDir folder;
};
} // namespace

TEST_F(SearchResultsTest, SearchWordsLeaveOutOperatorsAndQuotes)
{
    struct SCase
    {
        QString expression;
        QStringList words;
    };
    // Operators are cut out as upper-case text, even inside a word: ANDROID without AND leaves
    // "roid", and NOTHING without NOT leaves "hing", while lower-case "android" is untouched.
    // Quoted phrases stay whole and come first. A quote that is never closed remains part of its
    // word.
    const SCase cases[] = {
        {u"ANDROID"_s, {u"roid"_s}},
        {u"android"_s, {u"android"_s}},
        {u"Holiday AND \"Big Beach\" (video)"_s, {u"big beach"_s, u"holiday"_s, u"video"_s}},
        {u"a \"b c\" \"d"_s, {u"b c"_s, u"a"_s, u"\"d"_s}},
        {u"one.two-three_four's[five]!six"_s, {u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"s"_s, u"five"_s, u"six"_s}},
        {u"Related::0123456789ABCDEF0123456789ABCDEF"_s, {}},
        {u"NOTHING OR NOT"_s, {u"hing"_s}},
    };
    CSearchResults store(folder.path());
    for (const SCase& c : cases)
    {
        store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, c.expression, false);
        EXPECT_EQ(store.GetSearchWords(), c.words) << c.expression.toStdString();
    }
}

TEST_F(SearchResultsTest, NameWithoutKeywordsUsesTheCurrentSearchOnly)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, u"holiday video"_s, false);
    Answer(store, {Record(1, u"Holiday.Video-2024 (Beach).avi"_s, 3)});
    // The words "holiday" and "video" are removed whatever their case, the punctuation turns into
    // spaces, and what is left is in lower case.
    EXPECT_EQ(List(store, SERVER_SEARCH).front()->GetNameWithoutKeywords(), u"2024 beach avi");
    // A Kademlia answer belongs to another search: its words stay.
    store.KadSearchKeywordResult(7, SHash(2).bytes, u"Holiday Video.avi"_s, 1000, {}, 0, {});
    EXPECT_EQ(List(store, 7).front()->GetNameWithoutKeywords(), u"holiday video avi");
}

TEST_F(SearchResultsTest, WantedTypeFiltersNetworkAnswersButNotPeerLists)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, "Audio", SERVER_SEARCH, SearchTypeEd2kServer, u"x"_s, false);
    // Both records arrive in one answer, but the search wants "Audio", so the .avi file is dropped
    // and only the .mp3 file is stored.
    Answer(store, {Record(1, u"clip.avi"_s, 3), Record(2, u"song.mp3"_s, 3)});
    ASSERT_EQ(List(store, SERVER_SEARCH).size(), 1u);
    EXPECT_EQ(List(store, SERVER_SEARCH).front()->GetFileName(), u"song.mp3");

    CSharingPeer peer;
    const QByteArray list = ::Answer({Record(1, u"clip.avi"_s, 0)});
    store.ProcessSharedFilesAnswer(reinterpret_cast<const uint8_t*>(list.constData()), uint32_t(list.size()), peer,
                                   nullptr);
    // The search above refused this hash, so finding it now shows that it came in with the peer's
    // list, which the wanted type does not filter.
    CSearchFile* kept = store.GetSearchFileByHash(SHash(1).bytes);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetFileType(), u"Video");
    EXPECT_EQ(kept->GetSourceCount(), 1u) << "a peer's entry without a count shows the peer";
    EXPECT_EQ(kept->GetClientID(), PEER_B);
    ASSERT_EQ(kept->GetServers().size(), 1u);
    EXPECT_EQ(kept->GetServers()[0].ip, SERVER_B);
    // No NewSearch was called for the peer's list. The store opened a tab for it by itself and
    // used the peer's user name as its expression.
    const SearchParameters* tab = store.GetSearchWindow().GetSearchParams(kept->GetSearchID());
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->clientSharedFiles);
    EXPECT_EQ(tab->expression, u"sharing peer");
    EXPECT_EQ(List(store, kept->GetSearchID()).size(), 1u);
}

TEST_F(SearchResultsTest, PeerCountIsShownAsReceived)
{
    CSearchResults store(folder.path());
    CSharingPeer peer;
    const QByteArray list = ::Answer({Record(1, u"a.avi"_s, 3), Record(2, u"b.avi"_s, 0)}, "\x01\x02");
    const uint32_t count = store.ProcessSharedFilesAnswer(reinterpret_cast<const uint8_t*>(list.constData()),
                                                          uint32_t(list.size()), peer, nullptr);
    EXPECT_EQ(store.GetSearchFileByHash(SHash(1).bytes)->GetSourceCount(), 3u);
    EXPECT_EQ(store.GetSearchFileByHash(SHash(2).bytes)->GetSourceCount(), 1u);
    // The total is 3 from the first entry plus 1 for the entry without a count. The two bytes
    // after the records do not disturb it.
    EXPECT_EQ(count, 4u);
}

TEST_F(SearchResultsTest, AnswersForOneHashMergeUnderAParent)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, u"mp3"_s, false);
    EXPECT_EQ(Answer(store, {Record(1, u"A.mp3"_s, 4, PEER_A, 4662)}, SERVER_A), 4u);
    // The return value is the running total of the search, 4 + 6, and not the count of this answer
    // alone.
    EXPECT_EQ(Answer(store, {Record(1, u"a.MP3"_s, 6, PEER_B, 4662)}, SERVER_B), 10u);
    EXPECT_EQ(store.GetFoundFileCount(SERVER_SEARCH), 1u);

    std::vector<const CSearchFile*> list = List(store, SERVER_SEARCH);
    ASSERT_EQ(list.size(), 2u) << "the parent and its first child; the second answer went into that child";
    const CSearchFile* parent = list[0];
    const CSearchFile* child = list[1];
    EXPECT_EQ(parent->GetListParent(), nullptr);
    EXPECT_EQ(parent->GetListChildCount(), 1u);
    EXPECT_EQ(child->GetListParent(), parent);
    // On a child, GetListChildCount holds the sources collected by the answers merged into it,
    // here 4 + 6. On a parent it is the number of children. Code that reads it has to know which
    // of the two it is looking at.
    EXPECT_EQ(child->GetListChildCount(), 10u);
    EXPECT_EQ(parent->GetSourceCount(), 10u);
    EXPECT_EQ(parent->GetFileName(), u"A.mp3");
    // The second answer's peer and server were learnt by the parent.
    ASSERT_EQ(parent->GetSources().size(), 1u);
    // PEER_A came with the answer that founded the file and is not in this list, which holds just
    // the peer learnt later.
    EXPECT_EQ(parent->GetSources()[0].ip, PEER_B);
    ASSERT_EQ(parent->GetServers().size(), 2u);
    EXPECT_EQ(parent->GetServers()[1].ip, SERVER_B);
    EXPECT_EQ(parent->GetServers()[1].availability, 6u);

    // Another name is a child of its own, at the head; the best child names the parent.
    Answer(store, {Record(1, u"B.mp3"_s, 20)}, SERVER_B);
    // The order is now the new child, the parent, then the first child, so the parent has moved
    // from index 0 to 1. "B.mp3" has 20 sources against 10 for the first child and therefore gives
    // the parent its name.
    list = List(store, SERVER_SEARCH);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->GetFileName(), u"B.mp3");
    EXPECT_EQ(list[0]->GetListParent(), list[1]);
    EXPECT_EQ(list[1]->GetListChildCount(), 2u);
    EXPECT_EQ(list[1]->GetSourceCount(), 30u);
    EXPECT_EQ(list[1]->GetFileName(), u"B.mp3");
    // SERVER_B reported 6 sources under the first name and 20 under the second, which makes 26.
    EXPECT_EQ(list[1]->GetServers()[1].availability, 26u) << "the same server adds its count";
    EXPECT_EQ(store.GetResultCount(SERVER_SEARCH), 30u);
}

TEST_F(SearchResultsTest, KademliaAnswersKeepTheLargestCount)
{
    CSearchResults store(folder.path());
    // Kademlia tags come with a one-byte name instead of an id. The checks below read "\xD4" as
    // the bitrate and "\xD0" as the artist, so the store has to convert them.
    const std::vector<CTag> extra = {CTag::CTagIntByName("\xD4", 128), CTag::CTagStringByName("\xD0", u"Band"_s),
                                     CTag::CTagStringByName("\xD1", QString()), CTag::CTagIntById(FT_SOURCES, 7)};
    store.KadSearchKeywordResult(9, SHash(3).bytes, u"song.mp3"_s, 5000000000ull, u"Audio"_s, 0x05030010, extra);
    // The same name again merges into the first child and keeps the larger count.
    store.KadSearchKeywordResult(9, SHash(3).bytes, u"SONG.mp3"_s, 5000000000ull, u"Audio"_s, 0x09090090,
                                 {CTag::CTagIntById(FT_SOURCES, 5)});
    store.KadSearchKeywordResult(9, SHash(3).bytes, u"song (2).mp3"_s, 5000000000ull, u"Audio"_s, 0x02070020,
                                 {CTag::CTagIntById(FT_SOURCES, 4)});
    const std::vector<const CSearchFile*> list = List(store, 9);
    ASSERT_EQ(list.size(), 3u);
    const CSearchFile* parent = list[1];
    EXPECT_EQ(list[0]->GetListParent(), parent);
    EXPECT_EQ(list[2]->GetListParent(), parent);
    EXPECT_TRUE(parent->IsKademlia());
    EXPECT_EQ(parent->GetFileSize(), 5000000000ull);
    // Sources are not added up for Kademlia, unlike server answers: 7, 5 and 4 give 7, where a sum
    // would give 16.
    EXPECT_EQ(parent->GetSourceCount(), 7u);
    EXPECT_EQ(parent->GetFileName(), u"song.mp3");
    EXPECT_EQ(list[2]->GetListChildCount(), 7u);
    EXPECT_EQ(list[2]->GetSourceCount(), 7u);
    EXPECT_EQ(list[0]->GetListChildCount(), 4u);
    EXPECT_EQ(parent->GetUInt32Tag(FT_MEDIA_BITRATE), 128u);
    EXPECT_EQ(parent->GetStringTag(FT_MEDIA_ARTIST), u"Band");
    // Worked from the two children: the larger of 05 and 02 is 05, the larger of 03 and 07 is 07,
    // and the average of 0x10 and 0x20 is 0x18. The answer that was merged by name has no part in
    // it, or its 09 would have won.
    EXPECT_EQ(parent->GetKadPublishInfo(), 0x05070018u) << "largest high counters, average of the low ones";

    CLogCapture log;
    // The last argument is a filter that gets the name, size and tags. It returns false for this
    // name, so the result is logged and not stored, and the list keeps its three entries.
    store.KadSearchKeywordResult(9, SHash(4).bytes, u"other.mp3"_s, 10, {}, 0, {},
                                 [](const QString& name, uint64_t, const std::vector<CTag>&)
                                 { return name.startsWith(u"song"); });
    EXPECT_EQ(List(store, 9).size(), 3u);
    EXPECT_TRUE(log.Contains(u"Kad Searchresult failed sanitize check against search query, ignoring. (other.mp3)"_s));
}

TEST_F(SearchResultsTest, UdpAnswersCountOnlyFromAskedServers)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kGlobal, u"x"_s, false);
    store.SentUDPRequestNotification(SERVER_SEARCH, SERVER_A);
    store.SentUDPRequestNotification(0x12345, SERVER_B); // not the current search
    EXPECT_EQ(store.GetRequestedUDPAnswers(SERVER_SEARCH), 1u);

    auto udp = [&store](uint32_t server, const QByteArray& record)
    {
        CSafeMemFile in(reinterpret_cast<const unsigned char*>(record.constData()), size_t(record.size()));
        const uint32_t total = store.ProcessUDPSearchAnswer(in, server, 4661);
        // This must hold for a refused answer as well. The reader is passed in by the caller, so a
        // record left half read would leave the position in the middle of it.
        EXPECT_EQ(in.GetPosition(), uint64_t(record.size())) << "the whole record is read";
        return total;
    };
    CLogCapture log;
    EXPECT_EQ(udp(SERVER_B, Record(1, u"a.avi"_s, 5)), 0u);
    EXPECT_TRUE(log.Contains(
        u"Unrequested or delayed Server UDP Searchresult received from IP %1, ignoring"_s.arg(IPToString(SERVER_B))));
    EXPECT_EQ(store.GetSearchFileByHash(SHash(1).bytes), nullptr);
    EXPECT_EQ(udp(SERVER_A, Record(1, u"a.avi"_s, 5)), 5u);
    EXPECT_EQ(udp(SERVER_A, Record(2, u"b.avi"_s, 2)), 7u);
    // Two records came from SERVER_A but it counts as one answer: this figure is about servers,
    // and the results of each server are counted in its own entry.
    EXPECT_EQ(store.GetReceivedUDPAnswers(SERVER_SEARCH), 1u);
    EXPECT_EQ(store.GetUDPServerRecords().at(SERVER_A).results, 2u);
    EXPECT_EQ(store.GetUDPServerRecords().count(SERVER_B), 0u);
    EXPECT_TRUE(store.GetSearchFileByHash(SHash(1).bytes)->GetServers().at(0).udpAnswer);
}

TEST_F(SearchResultsTest, SpamRatedResultsCountAtMostFive)
{
    CSearchResults store(folder.path());
    const SHash hash(5);
    // A spam-rated result adds at most 5, so 50 becomes 5. The next one has 3, which is under the
    // cap, and makes 8. With the filter off, the full 50 is added and gives 58.
    store.AddResultCount(SERVER_SEARCH, hash.bytes, 50, true);
    EXPECT_EQ(store.GetResultCount(SERVER_SEARCH), 5u);
    store.AddResultCount(SERVER_SEARCH, hash.bytes, 3, true);
    EXPECT_EQ(store.GetResultCount(SERVER_SEARCH), 8u);
    thePrefs.SetValue(EPref::EnableSearchResultSpamFilter, 0);
    store.AddResultCount(SERVER_SEARCH, hash.bytes, 50, true);
    EXPECT_EQ(store.GetResultCount(SERVER_SEARCH), 58u);
}

TEST_F(SearchResultsTest, ServerAnswerTrailerTellsWhetherMoreResultsExist)
{
    struct SCase
    {
        QByteArray trailer;
        bool more;
    };
    // Only a trailer of exactly one byte with the value 1 means that there are more results;
    // "\x01\x01" does not. The zero byte needs the constructor with a length, because a literal
    // would end at its first zero and give an empty array.
    const SCase cases[] = {
        {{}, false}, {"\x01", true}, {QByteArray(1, '\0'), false}, {"\x02", false}, {"\x01\x01", false}};
    for (const SCase& c : cases)
    {
        CSearchResults store(folder.path());
        store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, u"x"_s, false);
        const QByteArray bytes = ::Answer({Record(1, u"a.avi"_s, 2)}, c.trailer);
        // Starts as the opposite of the expected value, so the check fails if the call leaves the
        // flag unwritten.
        bool more = !c.more;
        EXPECT_EQ(store.ProcessSearchAnswer(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()),
                                            SERVER_A, 4661, &more),
                  2u);
        EXPECT_EQ(more, c.more) << c.trailer.toHex().toStdString();
    }
    // A count larger than the answer: what arrived stays, the rest is a bad packet.
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, u"x"_s, false);
    QByteArray bytes = ::Answer({Record(1, u"a.avi"_s, 2), Record(2, u"b.avi"_s, 2)});
    // Raises the announced count from 2 to 3. The two real records are stored as they are read,
    // before the attempt to read a third one throws, so callers have to expect new results even
    // after an exception.
    bytes[0] = 3;
    EXPECT_THROW(store.ProcessSearchAnswer(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()),
                                           SERVER_A, 4661, nullptr),
                 CFileException);
    EXPECT_EQ(store.GetFoundFileCount(SERVER_SEARCH), 2u);
}

TEST_F(SearchResultsTest, ResultsByHashAndTheMobileSearch)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, MOBILE_SEARCH_ID, SearchTypeEd2kServer, u"x"_s, true);
    Answer(store, {Record(1, u"a.avi"_s, 5), Record(2, u"b.avi"_s, 9), Record(3, u"c.avi"_s, 9)});
    store.SetNotesSearchRunning(SHash(2).bytes, true);
    EXPECT_TRUE(store.GetSearchFileByHash(SHash(2).bytes)->IsKadCommentSearchRunning());

    Kademlia::CEntry note;
    note.AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, 4));
    EXPECT_TRUE(store.AddNotes(note, SHash(1).bytes));
    // The same note is offered again, so its source is already known and the second call is
    // refused.
    EXPECT_FALSE(store.AddNotes(note, SHash(1).bytes)) << "one note per source";
    EXPECT_EQ(store.GetSearchFileByHash(SHash(1).bytes)->GetUserRating(), 4u);

    std::vector<SearchFileStruct> rows;
    store.GetWebList(rows, 3);
    ASSERT_EQ(rows.size(), 3u);
    // The second argument selects the sort key. The source count is padded to nine digits with
    // zeros and the size below to ten characters with spaces, so that comparing the keys as text
    // orders them as numbers.
    EXPECT_EQ(rows[1].sortKey, u"000000009");
    EXPECT_EQ(rows[1].fileHash, u"02030405060708090A0B0C0D0E0F1011");
    rows.clear();
    store.GetWebList(rows, 1);
    EXPECT_EQ(rows[0].sortKey, u"      1000");

    // Ties go to the later result.
    std::unique_ptr<CSearchFile> best = store.DetachBestResult();
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->GetFileName(), u"c.avi");
    // Detaching passes ownership to the caller and also takes the file out of the hash lookup,
    // while best stays usable.
    EXPECT_EQ(store.GetSearchFileByHash(SHash(3).bytes), nullptr);
    store.RemoveResult(store.GetSearchFileByHash(SHash(2).bytes));
    EXPECT_EQ(List(store, MOBILE_SEARCH_ID).size(), 1u);
    store.RemoveResults(MOBILE_SEARCH_ID);
    EXPECT_EQ(store.GetSearchFileByHash(SHash(1).bytes), nullptr);
    EXPECT_EQ(store.DetachBestResult(), nullptr);
}

TEST_F(SearchResultsTest, ASearchTakesNoAnswersPastItsLimitAndAFileNoMoreThanItsShare)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, u"x"_s, false);
    // Two files with 66000 sources between them fill a search, while the much longer list further
    // down, with one source per answer, does not.
    Answer(store, {Record(1, u"a.avi"_s, 60000), Record(2, u"b.avi"_s, 6000)});
    EXPECT_TRUE(store.IsSearchFull(SERVER_SEARCH));
    Answer(store, {Record(3, u"c.avi"_s, 1), Record(1, u"a2.avi"_s, 1)});
    EXPECT_EQ(store.GetFoundFileCount(SERVER_SEARCH), 2u) << "a full search takes no new file";
    // A file with a single answer has no children. Its first child appears only when a second
    // answer is taken, so 0 shows that "a2.avi" was refused.
    EXPECT_EQ(store.GetSearchFileByHash(SHash(1).bytes)->GetListChildCount(), 0u) << "nor another answer";
    EXPECT_EQ(store.GetSearchFileByHash(SHash(3).bytes), nullptr);

    // One file named a thousand and one ways by one answer: the names past the cap are dropped.
    store.NewSearch(nullptr, {}, SERVER_SEARCH + 1, SearchTypeEd2kServer, u"x"_s, false);
    QByteArrayList flood;
    // The loop runs to the cap inclusive and so sends one record more than may be kept. With one
    // source in each, the source count shows that the surplus one was not added either.
    for (uint32_t i = 0; i <= CSearchResults::MAX_ANSWERS_PER_FILE; ++i)
        flood.append(Record(9, u"name %1.avi"_s.arg(i), 1));
    Answer(store, flood);
    const CSearchFile* file = store.GetSearchFileByHash(SHash(9).bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetListChildCount(), CSearchResults::MAX_ANSWERS_PER_FILE);
    EXPECT_EQ(file->GetSourceCount(), CSearchResults::MAX_ANSWERS_PER_FILE);
    EXPECT_EQ(List(store, SERVER_SEARCH + 1).size(), CSearchResults::MAX_ANSWERS_PER_FILE + 1) << "file and answers";
    EXPECT_FALSE(store.IsSearchFull(SERVER_SEARCH + 1));

    // Removing the file takes its answers with it; the index forgets it.
    store.RemoveResult(store.GetSearchFileByHash(SHash(9).bytes));
    EXPECT_TRUE(List(store, SERVER_SEARCH + 1).empty());
    EXPECT_EQ(store.GetSearchFileByHash(SHash(9).bytes), nullptr);
    // The same hash enters as a new file with no children, so neither the old answers nor the
    // reached cap are remembered.
    Answer(store, {Record(9, u"again.avi"_s, 2)});
    EXPECT_EQ(store.GetSearchFileByHash(SHash(9).bytes)->GetListChildCount(), 0u);
}

TEST_F(SearchResultsTest, AMobileSearchRunsBesideTheWindowsSearch)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, SERVER_SEARCH, SearchTypeEd2kServer, u"x"_s, false);
    store.NewSearch(nullptr, "Audio", MOBILE_SEARCH_ID, SearchTypeEd2kServer, u"song"_s, true);
    store.SentUDPRequestNotification(SERVER_SEARCH, SERVER_B);
    // Another search started while the mobile one waits leaves it waiting.
    store.NewSearch(nullptr, {}, SERVER_SEARCH + 1, SearchTypeEd2kServer, u"y"_s, false);
    EXPECT_TRUE(store.IsMobileSearchPending());

    // A waiting mobile search takes the next server answer ahead of the current search, and its
    // own "Audio" filter applies. "clip.avi" is therefore dropped, although the current search has
    // no wanted type, and this one answer ends the waiting.
    Answer(store, {Record(1, u"song.mp3"_s, 3), Record(2, u"clip.avi"_s, 3)});
    EXPECT_FALSE(store.IsMobileSearchPending());
    ASSERT_EQ(List(store, MOBILE_SEARCH_ID).size(), 1u) << "the mobile search's own type";
    EXPECT_EQ(List(store, MOBILE_SEARCH_ID).front()->GetFileName(), u"song.mp3");
    EXPECT_TRUE(List(store, SERVER_SEARCH + 1).empty());

    Answer(store, {Record(2, u"clip.avi"_s, 3)});
    EXPECT_EQ(List(store, SERVER_SEARCH + 1).size(), 1u) << "the next answer is the current search's";
}

// The server's answer to a mobile search that the phone gave up on comes later and lands in the mobile list: the
// phone's next search starts from an empty list, or it would be shown the old answer's files.
TEST_F(SearchResultsTest, AMobileSearchStartsWithoutTheResultsOfTheLastOne)
{
    CSearchResults store(folder.path());
    store.NewSearch(nullptr, {}, MOBILE_SEARCH_ID, SearchTypeEd2kServer, u"song"_s, true);
    Answer(store, {Record(1, u"song.mp3"_s, 9), Record(2, u"clip.avi"_s, 3)});

    // Starting again under the same ID has to empty the list. Otherwise "song.mp3" with its 9
    // sources would still be the best result, and "clip.avi" would reach 3 + 3 sources.
    store.NewSearch(nullptr, {}, MOBILE_SEARCH_ID, SearchTypeEd2kServer, u"clip"_s, true);
    EXPECT_TRUE(List(store, MOBILE_SEARCH_ID).empty());
    Answer(store, {Record(2, u"clip.avi"_s, 3)});
    ASSERT_EQ(List(store, MOBILE_SEARCH_ID).size(), 1u);
    EXPECT_EQ(store.GetFoundFileCount(MOBILE_SEARCH_ID), 1u);
    const std::unique_ptr<CSearchFile> best = store.DetachBestResult();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->GetFileName(), u"clip.avi");
    EXPECT_EQ(best->GetSourceCount(), 3u) << "no sources counted twice";
}

TEST_F(SearchResultsTest, EachPeerListHasAnIdOfItsOwnOutsideTheOtherSearches)
{
    CSearchResults store(folder.path());
    CSharingPeer first(PEER_A);
    CSharingPeer second(PEER_B);
    const auto idOf = [&](const CSharingPeer& peer, uint8_t hash)
    {
        // Each call needs a hash not used before, since the search ID is read back from the file
        // found by that hash.
        const QByteArray one = ::Answer({Record(hash, u"a.avi"_s, 0)});
        store.ProcessSharedFilesAnswer(reinterpret_cast<const uint8_t*>(one.constData()), uint32_t(one.size()), peer,
                                       nullptr);
        return store.GetSearchFileByHash(SHash(hash).bytes)->GetSearchID();
    };
    const uint32_t a = idOf(first, 1);
    const uint32_t b = idOf(second, 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(idOf(first, 3), a) << "the same peer's next list goes to its tab";
    for (const uint32_t id : {a, b})
    {
        // IDs for peer lists lie from PEER_SEARCH_ID_BASE up to, but not including,
        // SERVER_SEARCH_ID_BASE, so they cannot meet the IDs that start at the server base.
        EXPECT_GE(id, PEER_SEARCH_ID_BASE);
        EXPECT_LT(id, SERVER_SEARCH_ID_BASE);
    }
}
