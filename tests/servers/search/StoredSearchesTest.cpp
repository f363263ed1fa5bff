/*
 * Checks that open searches survive a restart through StoredSearches.met. Helpers build the file
 * byte by byte for the loading tests, and CTableReader parses what the store wrote, so writing and
 * loading are each held against an independent counterpart. A search is stored when the store
 * knows it and the search window has a tab for it; Open sets up both. LoadSearches has to come
 * first in a session, since a store that has not called it leaves the file alone in StoreSearches.
 * Damaged files load as far as they can and are also kept as a copy.
 */
#include "LogCapture.h"
#include "SearchRecord.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "core/io/LittleEndian.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Equal seeds give equal hashes and so answers for one file. Seed 1 gives the bytes 1 to 16.
struct SHash
{
    uint8_t bytes[16] = {};
    explicit SHash(uint8_t seed)
    {
        for (uint8_t i = 0; i < 16; ++i)
            bytes[i] = uint8_t(seed + i);
    }
};

// Address, port and size are fixed, so two records with the same seed differ only in name and
// source count and are gathered under one parent.
QByteArray Record(uint8_t hashSeed, const QString& name, uint32_t sources)
{
    return SearchRecord(SHash(hashSeed).bytes, 0x04030201, 4662,
                        {CTag::CTagString(FT_FILENAME, name), CTag::CTagIntById(FT_FILESIZE, 1000),
                         CTag::CTagIntById(FT_SOURCES, sources)});
}

// A string is stored as a 16-bit count of bytes followed by the UTF-8 text, so an empty one is two
// zero bytes.
QByteArray Text(const QByteArray& utf8)
{
    return CFixtureBytes().U16(uint16_t(utf8.size())).Raw(utf8).data;
}

// One search of the file as the table lays it out.
QByteArray StoredSearch(uint32_t id, uint8_t type, const QByteArray& expression, const QByteArray& fileType,
                        const QByteArrayList& records, uint32_t claimedResults = 0xFFFFFFFF)
{
    CFixtureBytes b;
    b.U32(id).U8(type).U8(0).Raw(Text({})).Raw(Text(expression)).Raw(Text(fileType));
    // The default 0xFFFFFFFF stands for the true number of records. Another value is written as
    // given, which lets a case announce more results than follow.
    b.U32(claimedResults != 0xFFFFFFFF ? claimedResults : uint32_t(records.size()));
    for (const QByteArray& record : records)
        b.Raw(record);
    return b.data;
}

// The 16-bit search count sits at offset 2, after the two single bytes. The case with a false
// search count overwrites it there, so a change of this layout has to be made in both places.
QByteArray StoredFile(const QByteArrayList& searches, uint8_t header = 0x0F, uint8_t version = 1)
{
    CFixtureBytes b;
    b.U8(header).U8(version).U16(uint16_t(searches.size()));
    for (const QByteArray& search : searches)
        b.Raw(search);
    return b.data;
}

// A reader of the file written from its table, independent of the store's: the searches with their ids, types,
// expressions and the names of their results (tags in the compact form).
struct SReadSearch
{
    uint32_t id = 0;
    uint8_t type = 0;
    QString expression;
    QStringList names;
};

// Integers and strings are read through Take, which checks the bounds and remembers a failure in
// ok. After the first failure each further read gives 0 or an empty string, and the loops test ok
// as well, so a wrong count cannot keep them running.
class CTableReader final
{
public:
    explicit CTableReader(QByteArray file) : bytes(std::move(file)) {}

    bool Read(std::vector<SReadSearch>& searches)
    {
        if (U8() != 0x0F || U8() != 1)
            return false;
        const uint16_t count = U16();
        for (uint16_t i = 0; i < count && ok; ++i)
        {
            SReadSearch search;
            search.id = U32();
            search.type = U8();
            U8();
            Str();
            search.expression = Str();
            Str();
            const uint32_t results = U32();
            for (uint32_t r = 0; r < results && ok; ++r)
            {
                // Skips hash, address and port with no check of its own. Running past the end is
                // caught by the next Take.
                at += 16 + 4 + 2;
                const uint32_t tags = U32();
                for (uint32_t t = 0; t < tags && ok; ++t)
                {
                    const uint8_t type = U8();
                    ok = ok && (type & 0x80) != 0; // every tag is written in the compact form
                    const uint8_t id = U8();
                    const uint8_t kind = type & 0x7F;
                    QByteArray text;
                    if (kind == 2)
                        text = bytes.mid(at + 2, U16());
                    else if (kind >= 0x11 && kind <= 0x20)
                        text = bytes.mid(at, kind - 0x10);
                    // Indexed by kind: the bytes to skip for a value of fixed width, for example 8
                    // for kind 11. Zero marks a kind that is refused, apart from kind 2, which has
                    // its own branch because its length comes from the data.
                    const qsizetype widths[] = {0, 16, 0, 4, 4, 1, 0, 0, 2, 1, 0, 8};
                    if (kind == 2)
                        at += text.size();
                    else if (kind >= 0x11 && kind <= 0x20)
                        at += kind - 0x10;
                    else if (kind < 12 && widths[kind] != 0)
                        at += widths[kind];
                    else
                        ok = false;
                    if (id == FT_FILENAME)
                        search.names.append(QString::fromUtf8(text));
                }
            }
            searches.push_back(search);
        }
        // Asking for the exact end rejects bytes after the last search, and also a value skipped
        // beyond the end of the file.
        return ok && at == bytes.size();
    }

private:
    // Take has already moved the position on, so the value lies just behind it: a 4-byte read
    // starts at at - 4.
    uint8_t U8() { return Take(1) ? uint8_t(bytes[at - 1]) : 0; }
    uint16_t U16() { return Take(2) ? LoadLittleEndian<uint16_t>(Data(at - 2)) : 0; }
    uint32_t U32() { return Take(4) ? LoadLittleEndian<uint32_t>(Data(at - 4)) : 0; }
    QString Str()
    {
        // The length counts bytes and not characters: café takes 5, as its last letter needs two
        // in UTF-8.
        const uint16_t length = U16();
        return Take(length) ? QString::fromUtf8(bytes.mid(at - length, length)) : QString();
    }
    bool Take(qsizetype count)
    {
        // A failure is final: ok does not become true again, even if a shorter read would still
        // fit.
        ok = ok && at + count <= bytes.size();
        if (ok)
            at += count;
        return ok;
    }
    const uint8_t* Data(qsizetype offset) const { return reinterpret_cast<const uint8_t*>(bytes.constData()) + offset; }

    QByteArray bytes;
    qsizetype at = 0;
    bool ok = true;
};

class StoredSearchesTest : public ::testing::Test
{
protected:
    // The fixture is built anew for each test, so a setting changed by one does not reach the
    // next.
    StoredSearchesTest() { CPreferenceStore::SetDefaults(); }

    QString StoredPath() const { return QDir(folder.path()).filePath(u"StoredSearches.met"_s); }

    // A search as the search window starts one: the store's bookkeeping and the window's tab.
    static void Open(CSearchResults& store, uint32_t id, int type, const QString& expression)
    {
        store.NewSearch(nullptr, {}, id, type, expression, false);
        // NewSearch alone gives a search that is not stored; the tab makes StoreSearches keep it.
        // The parameters repeat id, type and expression so that store and window agree.
        auto parameters = std::make_unique<SearchParameters>();
        parameters->searchID = id;
        parameters->searchType = type;
        parameters->expression = expression;
        ASSERT_TRUE(store.GetSearchWindow().CreateNewTab(parameters, true));
    }

    // The answer is a 32-bit count followed by the records. No search id is passed, so a test has
    // to call this right after starting the search the answer is meant for.
    static void ServerAnswer(CSearchResults& store, const QByteArrayList& records)
    {
        CFixtureBytes b;
        b.U32(uint32_t(records.size()));
        for (const QByteArray& record : records)
            b.Raw(record);
        store.ProcessSearchAnswer(reinterpret_cast<const uint8_t*>(b.data.constData()), uint32_t(b.data.size()),
                                  0x0A0B0C50, 4661, nullptr);
    }

    QTemporaryDir folder;
};
} // namespace

TEST_F(StoredSearchesTest, OpenSearchesAreStoredOldestFirstAndComeBack)
{
    {
        // The block ends the life of this store before its file is read. LoadSearches is needed
        // even with no file there, because StoreSearches writes nothing until it has run.
        CSearchResults store(folder.path());
        store.LoadSearches(); // nothing stored yet
        Open(store, 0x80000001, SearchTypeEd2kServer, u"caf\u00e9"_s);
        // Three records share one hash. A.mp3 and a.MP3 differ only in case and become one child
        // with 4 + 6 = 10 sources, B.mp3 is the second child with 5, and the parent sums them to
        // 15.
        ServerAnswer(store, {Record(1, u"A.mp3"_s, 4), Record(1, u"a.MP3"_s, 6), Record(2, u"b.avi"_s, 1),
                             Record(1, u"B.mp3"_s, 5)});
        Open(store, 12, SearchTypeKademlia, u"kad words"_s);
        store.KadSearchKeywordResult(12, SHash(3).bytes, u"kad.avi"_s, 2000, {}, 0, {});
        // A search whose tab was closed is not kept.
        store.NewSearch(nullptr, {}, 0x80000002, SearchTypeEd2kServer, u"closed"_s, false);
        ServerAnswer(store, {Record(4, u"gone.avi"_s, 1)});
        store.StoreSearches();
    }

    std::vector<SReadSearch> searches;
    ASSERT_TRUE(CTableReader(ReadFile(StoredPath())).Read(searches));
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0].id, 0x80000001u);
    EXPECT_EQ(searches[0].expression, u"caf\u00e9"_s);
    // The answers in list order: the children of the file, not their parent, which is their sum.
    EXPECT_EQ(searches[0].names, (QStringList{u"B.mp3"_s, u"A.mp3"_s, u"b.avi"_s}));
    EXPECT_EQ(searches[1].id, 12u);
    // The literal pins the number used in the file: renumbering the enum would fail here, even if
    // saving and loading still agreed with each other.
    EXPECT_EQ(searches[1].type, 3);
    EXPECT_EQ(searches[1].names, QStringList{u"kad.avi"_s});

    CSearchResults restored(folder.path());
    CLogCapture log;
    restored.LoadSearches();
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    const CSearchFile* parent = restored.GetSearchFileByHash(SHash(1).bytes);
    // The lookup may return a child, while the sum, the child count and the name taken from the
    // child with 10 sources belong to the top entry.
    while (parent->GetListParent())
        parent = parent->GetListParent();
    EXPECT_EQ(parent->GetFileName(), u"A.mp3") << "named after its best child";
    EXPECT_EQ(parent->GetSourceCount(), 15u);
    EXPECT_EQ(parent->GetListChildCount(), 2u);
    EXPECT_EQ(restored.GetResultListForSearch(12).front()->IsKademlia(), true);
    EXPECT_NE(restored.GetSearchWindow().GetSearchParams(12), nullptr);
    EXPECT_EQ(restored.GetSearchWindow().GetSearchParams(0x80000002), nullptr);

    // Stored again, the same answers.
    restored.StoreSearches();
    std::vector<SReadSearch> again;
    ASSERT_TRUE(CTableReader(ReadFile(StoredPath())).Read(again));
    ASSERT_EQ(again.size(), 2u);
    // Sorted before comparing, so that the children of a file may come back in another order.
    QStringList before = searches[0].names;
    QStringList after = again[0].names;
    before.sort();
    after.sort();
    EXPECT_EQ(after, before);
    EXPECT_EQ(again[1].names, searches[1].names);
}

TEST_F(StoredSearchesTest, LoadingMendsTypesAndContinuesTheNumbering)
{
    // Each search has its own oddity. Pro is dropped as a file type; id 5 lies below 0x80000000,
    // so it becomes a Kademlia search although stored as type 2; type 0 becomes a server search.
    // The id 0xFFFFFFFF does not count for the numbering: the next server id is 0x80000010 + 1 and
    // the next Kademlia id 5 + 1.
    WriteFile(
        StoredPath(),
        StoredFile({StoredSearch(0x80000010, 1, "one", "Pro", {Record(1, u"a.avi"_s, 2)}),
                    StoredSearch(5, 2, "global below the base", "Audio", {Record(2, u"b.mp3"_s, 7)}),
                    StoredSearch(0x80000004, 0, "automatic", "", {}), StoredSearch(0xFFFFFFFF, 3, "no id", "", {})}));
    CSearchResults store(folder.path());
    // Must exist before the load, which sets its current search id. It hangs on the global theApp
    // and is reset ahead of the first ASSERT, so a failed assertion cannot leave it behind for
    // other tests.
    theApp.ed2kSearch = std::make_unique<CEd2kSearch>();
    store.LoadSearches();
    const auto& window = static_cast<const CHeadlessSearchWindow&>(store.GetSearchWindow());
    EXPECT_EQ(window.GetNextServerSearchID(), 0x80000011u);
    EXPECT_EQ(window.GetNextKadSearchID(), 6u);
    // The searches go on from there: the next server search is 0x80000011.
    EXPECT_EQ(theApp.ed2kSearch->GetCurrentSearchID(), 0x80000010u);
    theApp.ed2kSearch.reset();
    ASSERT_NE(window.GetSearchParams(5), nullptr);
    EXPECT_EQ(window.GetSearchParams(5)->searchType, SearchTypeKademlia);
    EXPECT_TRUE(store.GetResultListForSearch(5).front()->IsKademlia());
    EXPECT_EQ(window.GetSearchParams(0x80000004)->searchType, SearchTypeEd2kServer);
    EXPECT_TRUE(window.GetSearchParams(0x80000010)->fileType.isEmpty()) << "a stored Pro type is dropped";
    EXPECT_EQ(store.GetResultListForSearch(0x80000010).size(), 1u);
}

struct SBadStoreCase
{
    const char* name;
    QByteArray bytes;
    const char* logText;
    // How many of the ids 1 and 2 have a tab after the load. A search whose results were cut short
    // still counts.
    size_t searchesKept;
};

class StoredSearchesBadFile : public StoredSearchesTest, public ::testing::WithParamInterface<SBadStoreCase>
{
};

TEST_P(StoredSearchesBadFile, LoadsWhatItCan)
{
    const SBadStoreCase& c = GetParam();
    WriteFile(StoredPath(), c.bytes);
    CSearchResults store(folder.path());
    CLogCapture log;
    store.LoadSearches();
    EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logText))) << log.lines.join(u'\n').toStdString();
    size_t kept = 0;
    for (uint32_t id : {1u, 2u})
        kept += store.GetSearchWindow().GetSearchParams(id) ? 1 : 0;
    EXPECT_EQ(kept, c.searchesKept);
    // The file itself is kept aside as it was, so that what did not read is not replaced by what did at exit.
    EXPECT_EQ(ReadFile(StoredPath() + u".unreadable"_s), c.bytes);
}

// A wrong first byte or version stops the load before the first search, so nothing is kept. Damage
// further on keeps what came before it: taking 5 bytes off the end hits the record of the second
// search, yet both searches get their tabs. A claim of 0x7FFFFFFF results or 0xFFFF searches runs
// into the end of the file with one search kept.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredSearchesBadFile,
    ::testing::Values(SBadStoreCase{"OtherVersion", StoredFile({StoredSearch(1, 3, "x", "", {})}, 0x0F, 2),
                                    "could not be read (unknown version 2)", 0},
                      SBadStoreCase{"OtherFirstByte", StoredFile({StoredSearch(1, 3, "x", "", {})}, 0x0E),
                                    "Failed to load StoredSearches.met, invalid first byte", 0},
                      SBadStoreCase{"Empty", QByteArray(), "Failed to load StoredSearches.met, corrupt", 0},
                      SBadStoreCase{"CutInTheSecondSearch",
                                    StoredFile({StoredSearch(1, 3, "x", "", {Record(1, u"a"_s, 1)}),
                                                StoredSearch(2, 3, "y", "", {Record(2, u"b"_s, 1)})})
                                        .chopped(5),
                                    "Failed to load StoredSearches.met, corrupt", 2},
                      SBadStoreCase{"ResultCountLargerThanTheFile",
                                    StoredFile({StoredSearch(1, 3, "x", "", {Record(1, u"a"_s, 1)}, 0x7FFFFFFF)}),
                                    "Failed to load StoredSearches.met, corrupt", 1},
                      SBadStoreCase{
                          "SearchCountLargerThanTheFile",
                          StoredFile({StoredSearch(1, 3, "x", "", {})}).replace(2, 2, QByteArray("\xFF\xFF", 2)),
                          "Failed to load StoredSearches.met, corrupt", 1}),
    ByCaseName());

TEST_F(StoredSearchesTest, NothingIsWrittenWithTheSettingOffAndAMissingFileIsNoError)
{
    thePrefs.SetValue(EPref::StoreSearches, 0);
    CSearchResults store(folder.path());
    CLogCapture log;
    store.LoadSearches();
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    // With the load done and a tab open, the other conditions for storing a search are met, so it
    // is the setting that keeps the file from being written.
    Open(store, 1, SearchTypeKademlia, u"x"_s);
    store.StoreSearches();
    EXPECT_FALSE(QFile::exists(StoredPath()));
}

TEST_F(StoredSearchesTest, ClosingBeforeTheSearchesAreRestoredKeepsTheFile)
{
    const QByteArray stored = StoredFile({StoredSearch(1, 3, "x", "", {Record(1, u"a.avi"_s, 1)})});
    WriteFile(StoredPath(), stored);
    {
        // Without LoadSearches this store has no searches, and writing that state would wipe the
        // stored one. The block also makes sure that the destructor has run before the file is
        // compared.
        CSearchResults store(folder.path());
        store.StoreSearches();
    }
    EXPECT_EQ(ReadFile(StoredPath()), stored);
}
