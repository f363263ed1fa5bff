/*
 * Tests the rules by which a loaded store accepts, merges, replaces and refuses keywords, sources,
 * notes and load records. Most tests fill the store through the Add helpers, which return the
 * reported load or -1 for a refusal, and compare it with the limits for one keyword, for one file
 * or for the whole store. Where the inner order or the merging matters, the store is stopped and
 * its files are read back. Time moves only when a test advances the clock, which is how expiry and
 * the clean-up interval are reached.
 */
#include "kademlia/store/Indexed.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "kademlia/store/IndexFileFormat.h"
#include "kademlia/store/StoreTestNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace Kademlia;

CKadUInt128 Id(uint32_t value)
{
    return CKadUInt128(value);
}

// The store is opened in the constructor, after the CStoreTestNode base that provides the folder
// and the clock. There are no files yet, so it begins empty.
class IndexedStore : public ::testing::Test, public CStoreTestNode
{
protected:
    IndexedStore() : store(Open()) {}

    // The store written out at stop, read back by the format tables.
    IndexFile::SKeyFile StopAndReadKeywords()
    {
        // The store is gone after this, so the Add helpers must not be used any more. The call
        // belongs at the end of a test.
        store.reset();
        return IndexFile::ReadKeyFile(ReadFile(Path(QStringLiteral("key_index.dat"))));
    }
    IndexFile::SSourceFile StopAndReadSources()
    {
        store.reset();
        return IndexFile::ReadSourceFile(ReadFile(Path(QStringLiteral("src_index.dat"))));
    }

    // Stores a new file of that size under the keyword; the load it reports, or -1 when refused.
    int AddKeyword(const CKadUInt128& keyword, const CKadUInt128& file, uint64_t size = 1000, uint32_t ip = 0x0A000001)
    {
        // The default address and the fixed name mean that a second call with the same file and
        // size counts as a repeated publish, not as a new entry.
        auto entry = KeywordEntry(ip, size, QStringLiteral("file.avi"));
        entry->keyID = keyword;
        entry->sourceID = file;
        uint8_t load = 0;
        // The file goes first here, although this helper takes the keyword first. Loads run from 0
        // to 100, so -1 cannot be mistaken for one.
        return store->StoreKeyword(file, keyword, entry, load) ? load : -1;
    }
    int AddSource(const CKadUInt128& file, const CKadUInt128& source, uint32_t ip, uint16_t tcp, uint16_t udp)
    {
        auto entry = SourceEntry(ip, tcp, udp);
        entry->keyID = file;
        entry->sourceID = source;
        uint8_t load = 0;
        return store->StoreSource(file, source, entry, load) ? load : -1;
    }
    int AddNote(const CKadUInt128& file, const CKadUInt128& source, uint32_t ip)
    {
        // The source id goes in when the note is made, so only the file is left to set.
        auto entry = NoteEntry(ip, source);
        entry->keyID = file;
        uint8_t load = 0;
        return store->StoreNote(file, source, entry, load) ? load : -1;
    }

    std::unique_ptr<CIndexed> store;
};

// Fills one keyword step by step up to its limit. The total stays below the 60000 of the whole
// store, so that limit does not interfere.
TEST_F(IndexedStore, KeywordLoadsAndTheFilesPerKeywordLimits)
{
    const CKadUInt128 keyword = Id(7);
    struct SStep
    {
        // The number of files to reach before the checked addition, which then adds one more.
        uint32_t filesBefore;
        int load;
    };
    // Load: the files under the keyword before the addition × 100 / 50000, 1 for the first.
    const SStep steps[] = {{0, 1}, {1, 0}, {499, 0}, {500, 1}, {25000, 50}, {45000, 90}, {49999, 99}, {50000, 100}};
    uint32_t files = 0;
    for (const SStep& step : steps)
    {
        while (files < step.filesBefore)
            ASSERT_GE(AddKeyword(keyword, Id(1000000 + files++)), 0) << files;
        EXPECT_EQ(AddKeyword(keyword, Id(1000000 + files++)), step.load) << step.filesBefore;
    }
    // One more than 50000 gets in, because the limit refuses only once the count is above it.
    ASSERT_EQ(files, 50001u);

    // Beyond 50000 files nothing more; beyond 45000 a stored file gets no further entries either.
    EXPECT_EQ(AddKeyword(keyword, Id(5)), -1);
    uint8_t load = 0;
    auto update = KeywordEntry(0x0A000001, 1000, QStringLiteral("again.avi"));
    EXPECT_FALSE(store->StoreKeyword(Id(1000000), keyword, update, load));
    // A refusal for lack of room reports a full load, unlike a refusal of a bad entry, which
    // leaves the value alone.
    EXPECT_EQ(load, 100);
    // A refused entry stays with the caller: the store takes the pointer over only when it
    // accepts.
    EXPECT_TRUE(update);
    EXPECT_EQ(store->GetKeywordCount(), 1u);
}

TEST_F(IndexedStore, AKeywordOfMoreThan45000FilesTakesNewFilesButNoUpdates)
{
    const CKadUInt128 keyword = Id(8);
    // One file above the limit for updates.
    for (uint32_t i = 0; i < 45001; ++i)
        ASSERT_GE(AddKeyword(keyword, Id(2000000 + i)), 0);
    EXPECT_EQ(AddKeyword(keyword, Id(2000000), 1000, 0x0B000001), -1) << "an update of a stored file";
    // 45001 * 100 / 50000 gives 90 after rounding down. New files are welcome up to the higher
    // limit.
    EXPECT_EQ(AddKeyword(keyword, Id(3)), 90) << "a new file";
}

TEST_F(IndexedStore, AKeywordOf45000FilesStillTakesUpdates)
{
    const CKadUInt128 keyword = Id(9);
    for (uint32_t i = 0; i < 45000; ++i)
        ASSERT_GE(AddKeyword(keyword, Id(3000000 + i)), 0);
    // At exactly 45000 files an update still passes. The other size makes it a second entry of the
    // stored file rather than a repeat of the first.
    EXPECT_EQ(AddKeyword(keyword, Id(3000000), 2000), 90);
}

// Spreads the entries over 40 keywords with about 1500 files each, so that no keyword comes near
// its own limit and the refusal can come only from the total.
TEST_F(IndexedStore, TheWholeStoreTakesNoKeywordEntriesBeyond60000UntilCleanedUp)
{
    // 60001 entries fit (the limit applies once the total exceeds 60000); 60000 of them expire soon.
    for (uint32_t i = 0; i < 60001; ++i)
    {
        auto entry = KeywordEntry(0x0A000001, 1000, QStringLiteral("x.avi"));
        // Entry 0 keeps its longer lifetime and is the one that survives the clean-up.
        if (i > 0)
            entry->lifetime = Now() + 100;
        uint8_t load = 0;
        ASSERT_TRUE(store->StoreKeyword(Id(i + 1), Id(1 + i % 40), entry, load)) << i;
    }
    uint8_t load = 0;
    auto refused = KeywordEntry(0x0A000001, 1000, QStringLiteral("x.avi"));
    // Keyword 500 holds nothing so far, which rules out a limit of its own.
    EXPECT_FALSE(store->StoreKeyword(Id(999999), Id(500), refused, load));
    EXPECT_EQ(load, 100);

    // Once the expired ones are cleaned away, the limit counts the one that is left.
    context.clock.Advance(CIndexed::CLEAN_INTERVAL_S * 1000u);
    store->clean();
    EXPECT_EQ(AddKeyword(Id(500), Id(999999)), 1);
    // Keyword 1 with its surviving entry and the new keyword 500. The other 39 lost their entries
    // and are no longer counted.
    EXPECT_EQ(store->GetKeywordCount(), 2u);
}

// Each case spoils one property of an entry that would otherwise be accepted, so the refusal has a
// single cause.
TEST_F(IndexedStore, KeywordEntriesThatAreRefused)
{
    struct SCase
    {
        const char* what;
        void (*spoil)(CKeyEntry&, uint32_t now);
    };
    const SCase cases[] = {
        {"size 0", [](CKeyEntry& e, uint32_t) { e.size = 0; }},
        {"no name", [](CKeyEntry& e, uint32_t) { e.fileNames.clear(); }},
        {"expired", [](CKeyEntry& e, uint32_t now) { e.lifetime = now - 1; }},
        {"answer too large", [](CKeyEntry& e, uint32_t) { e.SetFileName(QString(2100, u'x')); }},
    };
    for (const SCase& c : cases)
    {
        auto entry = KeywordEntry(0x0A000001, 1000, QStringLiteral("x.avi"));
        c.spoil(*entry, Now());
        // A value that the store would not report, to show that a refused entry leaves the load
        // untouched.
        uint8_t load = 77;
        EXPECT_FALSE(store->StoreKeyword(Id(1), Id(2), entry, load)) << c.what;
        EXPECT_EQ(load, 77) << c.what;
        EXPECT_TRUE(entry) << c.what;
    }
    // An empty pointer is refused like a bad entry and must not be followed.
    std::unique_ptr<CKeyEntry> none;
    uint8_t load = 77;
    EXPECT_FALSE(store->StoreKeyword(Id(1), Id(2), none, load));
    EXPECT_EQ(store->GetKeywordCount(), 0u);
}

// Publishes one file three times: the same size from two addresses, then another size. The first
// two share an entry, the third gets its own.
TEST_F(IndexedStore, OneEntryPerFileAndSizeUnderAKeyword)
{
    CLogCapture log;
    const CKadUInt128 keyword = Id(0x77);
    const CKadUInt128 file = Id(0x55);
    EXPECT_EQ(AddKeyword(keyword, file, 1000, 0x0A000001), 1);
    // The load is 0 because one file is already there: 1 * 100 / 50000. The value 1 is reserved
    // for the first file of a keyword.
    EXPECT_EQ(AddKeyword(keyword, file, 1000, 0x0B000001), 0);
    EXPECT_FALSE(log.Contains(QStringLiteral("Multiple sizes")));
    // A size that differs from the stored one is accepted, but it is logged.
    EXPECT_EQ(AddKeyword(keyword, file, 2000, 0x0C000001), 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("Kad: Indexing: Keywords: Multiple sizes published for file ") +
                             file.ToHexString()));

    const IndexFile::SKeyFile written = StopAndReadKeywords();
    ASSERT_EQ(written.keywords.size(), 1u);
    ASSERT_EQ(written.keywords[0].second.size(), 1u);
    const auto& entries = written.keywords[0].second[0].second;
    ASSERT_EQ(entries.size(), 2u);
    // Newest first; the second publish of size 1000 took over the first one's publisher.
    EXPECT_EQ(entries[0].publishers.size(), 1u);
    EXPECT_EQ(entries[1].publishers.size(), 2u);
    EXPECT_EQ(entries[1].names, (std::vector<std::pair<QString, uint32_t>>{{QStringLiteral("file.avi"), 2}}));
}

// Fills one file with sources until the limit makes the store replace instead of add.
TEST_F(IndexedStore, SourceLoadsAndTheOldestSourceMakesRoom)
{
    const CKadUInt128 file = Id(0x99);
    EXPECT_EQ(AddSource(file, Id(1), 0x01000001, 4662, 4672), 1);
    for (uint32_t i = 2; i <= 3001; ++i)
    {
        // The sources stored before this one, as a share of 3000: the second gives 100 / 3000 = 0,
        // and number 3001 gives exactly 100.
        const int expected = int((i - 1) * 100 / 3000);
        ASSERT_EQ(AddSource(file, Id(i), 0x01000000 + i, 4662, 4672), expected) << i;
    }
    // 3001 sources stored: the next replaces the oldest.
    EXPECT_EQ(AddSource(file, Id(5000), 0x05000001, 4662, 4672), 100);

    const IndexFile::SSourceFile written = StopAndReadSources();
    ASSERT_EQ(written.files.size(), 1u);
    const auto& sources = written.files[0].second;
    // The count is unchanged after the extra source. The new one stands in front, and source 1 has
    // left the end, so source 2 is now the oldest.
    ASSERT_EQ(sources.size(), 3001u);
    EXPECT_EQ(sources.front().first, IndexFile::Id(Id(5000)));
    EXPECT_EQ(sources.back().first, IndexFile::Id(Id(2)));
}

// The same address with one port unchanged counts as the same source. With both ports changed, or
// from another address, it is a new one.
TEST_F(IndexedStore, TheSameNodeBehindANewPortReplacesItsSource)
{
    const CKadUInt128 file = Id(0x98);
    ASSERT_EQ(AddSource(file, Id(1), 0x01000001, 4662, 4672), 1);
    ASSERT_EQ(AddSource(file, Id(2), 0x02000002, 4662, 4672), 0);
    struct SCase
    {
        const char* what;
        uint32_t ip;
        uint16_t tcp;
        uint16_t udp;
        bool replaces;
    };
    // The order of the cases matters: the second matches through UDP port 5000, which the first
    // has just stored.
    const SCase cases[] = {
        {"same address and TCP port, new UDP port", 0x01000001, 4662, 5000, true},
        {"same address and UDP port, new TCP port", 0x01000001, 4700, 5000, true},
        {"same address, both ports new", 0x01000001, 1, 2, false},
        {"other address, same ports", 0x03000003, 4662, 4672, false},
    };
    uint32_t sources = 2;
    for (const SCase& c : cases)
    {
        // The number of sources moves on only when one was added, so replacing must not raise the
        // load that is reported next.
        EXPECT_EQ(AddSource(file, Id(100 + sources), c.ip, c.tcp, c.udp), int(sources * 100 / 3000)) << c.what;
        if (!c.replaces)
            ++sources;
    }
    const IndexFile::SSourceFile written = StopAndReadSources();
    ASSERT_EQ(written.files.size(), 1u);
    const auto& stored = written.files[0].second;
    ASSERT_EQ(stored.size(), sources);
    // The replaced Source keeps its place and its id, with the newest entry.
    const auto& first = stored.back();
    EXPECT_EQ(first.first, IndexFile::Id(Id(1)));
    ASSERT_EQ(first.second.size(), 1u);
    const std::vector<IndexFile::STag>& tags = first.second[0].tags;
    // TCP port 4700 and UDP port 5000 come from the second case, the last one that replaced this
    // source.
    EXPECT_NE(std::find(tags.begin(), tags.end(), IndexFile::Int(IndexFile::TYPE_UINT16, "\xFD", 4700)), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), IndexFile::Int(IndexFile::TYPE_UINT16, "\xFC", 5000)), tags.end());
}

TEST_F(IndexedStore, SourcesThatAreRefused)
{
    struct SCase
    {
        const char* what;
        void (*spoil)(CEntry&, uint32_t now);
    };
    const SCase cases[] = {
        {"no address", [](CEntry& e, uint32_t) { e.ip = 0; }},
        {"no TCP port", [](CEntry& e, uint32_t) { e.tcpPort = 0; }},
        {"no UDP port", [](CEntry& e, uint32_t) { e.udpPort = 0; }},
        {"expired", [](CEntry& e, uint32_t now) { e.lifetime = now - 1; }},
    };
    for (const SCase& c : cases)
    {
        auto entry = SourceEntry(0x01020304, 4662, 4672);
        c.spoil(*entry, Now());
        uint8_t load = 77;
        EXPECT_FALSE(store->StoreSource(Id(1), Id(2), entry, load)) << c.what;
        EXPECT_EQ(load, 77) << c.what;
    }
    // Address, ports and lifetime are all set, which leaves the missing tags as the reason for the
    // refusal.
    auto untagged = std::make_unique<CEntry>();
    untagged->ip = 1;
    untagged->tcpPort = 1;
    untagged->udpPort = 1;
    untagged->lifetime = Now() + 10;
    uint8_t load = 77;
    EXPECT_FALSE(store->StoreSource(Id(1), Id(2), untagged, load));
    auto huge = SourceEntry(0x01020304, 4662, 4672);
    // One tag of 2100 characters makes the source too large to be accepted.
    huge->AddTag(std::make_unique<CKadTagStr>("\x10", QString(2100, u'x')));
    EXPECT_FALSE(store->StoreSource(Id(1), Id(2), huge, load));
}

// The reported loads reveal what happened: a note that replaces another leaves the count as it
// was, so the next call reports the same load again.
TEST_F(IndexedStore, NotesOfAFileUpTo150ThenTheOldestIsReused)
{
    const CKadUInt128 file = Id(0x42);
    EXPECT_EQ(AddNote(file, Id(1), 0x01000001), 1);
    // With 148 notes stored the last step gives 148 * 100 / 150 = 98.
    for (uint32_t i = 2; i <= 149; ++i)
        ASSERT_EQ(AddNote(file, Id(i), 0x01000000 + i), int((i - 1) * 100 / 150)) << i;
    // The same address, or the same node under a new address, replaces its note: 149 stay.
    EXPECT_EQ(AddNote(file, Id(900), 0x01000005), 99);
    // Here the source id 7 matches, while the address is new.
    EXPECT_EQ(AddNote(file, Id(7), 0x07070707), 99);
    // The first of these that is really new: 149 notes before it still give 99, and it brings the
    // count to 150.
    EXPECT_EQ(AddNote(file, Id(1000), 0x0A000000), 99);
    // 150 and more: a full load, and from 151 on the oldest note makes room.
    EXPECT_EQ(AddNote(file, Id(1001), 0x0A000001), 100);
    EXPECT_EQ(AddNote(file, Id(1002), 0x0A000002), 100);
    EXPECT_EQ(AddNote(file, Id(1003), 0x0A000003), 100);

    // File 0x43 has no notes yet, so the limit of 150 plays no part in these refusals.
    auto noAddress = NoteEntry(0, Id(3));
    uint8_t load = 77;
    EXPECT_FALSE(store->StoreNote(Id(0x43), Id(3), noAddress, load));
    auto noTags = std::make_unique<CEntry>();
    noTags->ip = 1;
    EXPECT_FALSE(store->StoreNote(Id(0x43), Id(3), noTags, load));
    EXPECT_EQ(load, 77);
}

TEST_F(IndexedStore, LoadRecordsHoldBackPublishingUntilTheirTime)
{
    const CKadUInt128 keyword = Id(0x10);
    EXPECT_TRUE(store->MayPublishKeyword(keyword));
    EXPECT_FALSE(store->StoreLoad(keyword, Now() - 1)) << "a time that has passed";
    EXPECT_TRUE(store->StoreLoad(keyword, Now() + 60));
    // The later time must not replace the first one, or the keyword would still be held back when
    // the test expects it to be free.
    EXPECT_FALSE(store->StoreLoad(keyword, Now() + 6000)) << "an existing record stays";
    EXPECT_FALSE(store->MayPublishKeyword(keyword));
    context.clock.Advance(60 * 1000);
    // At the very second of the record publishing is still held back. It is free one second later.
    EXPECT_FALSE(store->MayPublishKeyword(keyword));
    context.clock.Advance(1000);
    EXPECT_TRUE(store->MayPublishKeyword(keyword));
    // Asking dropped the record.
    EXPECT_TRUE(store->StoreLoad(keyword, Now() + 6000));
}

TEST_F(IndexedStore, CleanUpRunsFrom1800SecondsOnAndDropsExpiredEntries)
{
    auto shortKeyword = KeywordEntry(0x0A000001, 1000, QStringLiteral("short.avi"));
    shortKeyword->lifetime = Now() + 10;
    uint8_t load = 0;
    ASSERT_TRUE(store->StoreKeyword(Id(1), Id(100), shortKeyword, load));
    // Keyword 100 now has one short-lived and one lasting file, so it must survive the clean-up
    // with just the second.
    ASSERT_EQ(AddKeyword(Id(100), Id(2)), 0);
    ASSERT_EQ(AddKeyword(Id(101), Id(3)), 1);
    auto shortSource = SourceEntry(0x01000001, 4662, 4672);
    shortSource->lifetime = Now() + 10;
    ASSERT_TRUE(store->StoreSource(Id(200), Id(1), shortSource, load));
    ASSERT_EQ(AddSource(Id(201), Id(2), 0x02000002, 4662, 4672), 1);

    // Expired but not yet cleaned: the first clean-up is due 1800 s after start.
    context.clock.Advance((CIndexed::CLEAN_INTERVAL_S - 1) * 1000u);
    store->clean();
    EXPECT_EQ(store->GetKeywordCount(), 2u);
    context.clock.Advance(1000);
    CLogCapture log;
    store->clean();
    // Three keyword entries and two sources in the totals also prove that the early call removed
    // nothing. The number of keywords could not show that, as it is 2 before and after.
    EXPECT_TRUE(log.Contains(QStringLiteral("Removed 1 keyword out of 3 and 1 source out of 2")));
    EXPECT_EQ(store->GetKeywordCount(), 2u);

    const IndexFile::SKeyFile keywords = StopAndReadKeywords();
    EXPECT_EQ(keywords.EntryCount(), 2u);
    // The store was already stopped by the line above, which wrote all its files, so this one can
    // be read directly.
    const IndexFile::SSourceFile sources = IndexFile::ReadSourceFile(ReadFile(Path(QStringLiteral("src_index.dat"))));
    ASSERT_EQ(sources.files.size(), 1u);
    EXPECT_EQ(sources.files[0].first, IndexFile::Id(Id(201)));
}

// Needs no store, as the function works from the time and the load alone.
TEST(Indexed, AnOverloadedKeywordPausesForItsShareOfAWeek)
{
    struct SCase
    {
        uint32_t load;
        uint32_t pause;
    };
    // The pause is load * 604800 / 100 seconds, which is 6048 for each point: a load of 21 gives
    // 127008, a full one the whole week and 0 no pause.
    const SCase cases[] = {{0, 0}, {1, 6048}, {21, 127008}, {50, 302400}, {99, 598752}, {100, 604800}};
    for (const SCase& c : cases)
        EXPECT_EQ(CIndexed::KeywordOverloadedUntil(1700000000, c.load), 1700000000u + c.pause) << c.load;
}
} // namespace
