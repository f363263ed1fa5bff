/*
 * Checks how the store loads key_index.dat, src_index.dat and load_index.dat at start and writes
 * them back at stop. A typical test builds the bytes of a file with the helpers, puts it into the
 * test folder, opens the store, destroys it and parses what it left on disk. Destroying comes
 * before reading back because the destructor writes the files. Lines logged by the reading thread
 * wait in a queue and must be flushed before a test looks for them. Times are compared exactly, so
 * the tests rely on a clock that stands still.
 */
#include "TestPaths.h"
#include "core/log/LogService.h"
#include "kademlia/store/Indexed.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "kademlia/store/IndexFileFormat.h"
#include "kademlia/store/StoreTestNode.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Kademlia;
using IndexFile::Int;
using IndexFile::SKeyEntry;
using IndexFile::SSourceEntry;
using IndexFile::STag;
using IndexFile::Str;

// 10.11.12.13. It serves both as publisher in the tracking data and as value of the "\xFE" tag, so
// a test tells the two origins apart by the time stored with the address, not by the address.
constexpr uint32_t SOURCE_IP = 0x0A0B0C0D;

CKadUInt128 Id(uint32_t value)
{
    return CKadUInt128(value);
}

// One keyword with one file and one entry. KeyFile does not merge records: two with the same
// keyword become two keyword blocks, which the loader has to bring together.
struct SKeyRecord
{
    CKadUInt128 keyword;
    CKadUInt128 file;
    SKeyEntry entry;
};

// A source is stored under its file, so the file id comes first. A repeated file id gives a second
// block here too.
struct SSourceRecord
{
    CKadUInt128 file;
    CKadUInt128 source;
    SSourceEntry entry;
};

// key_index.dat: each record a keyword of one file with one entry; the tracking data from version 3 on.
QByteArray KeyFile(uint32_t version, uint32_t expiry, const CKadUInt128& kadID, const std::vector<SKeyRecord>& records)
{
    IndexFile::CWriter out;
    // Of the three files this is the one whose header carries the node id. The last word counts
    // keyword blocks.
    out.U32(version).U32(expiry).Id(kadID).U32(uint32_t(records.size()));
    for (const SKeyRecord& record : records)
    {
        // The two ones are counts: one file under this keyword, then one entry for that file. The
        // lifetime already belongs to the entry.
        out.Id(record.keyword).U32(1).Id(record.file).U32(1).U32(record.entry.lifetime);
        // The tracking data sits between lifetime and tags. Version 4 gets it as well, so the
        // version 4 test file differs from a good one in its number alone.
        if (version >= 3)
            IndexFile::WriteTracking(out, record.entry);
        out.Tags(record.entry.tags);
    }
    return out.Data();
}

// The header is three 32-bit words, 12 bytes in all. The damage test cuts at exactly that length
// to leave a header without records.
QByteArray SourceFile(uint32_t version, uint32_t expiry, const std::vector<SSourceRecord>& records)
{
    IndexFile::CWriter out;
    out.U32(version).U32(expiry).U32(uint32_t(records.size()));
    for (const SSourceRecord& record : records)
        out.Id(record.file).U32(1).Id(record.source).U32(1).U32(record.entry.lifetime).Tags(record.entry.tags);
    return out.Data();
}

// The second word is the time of saving, not an expiry as in the other two files, and the records
// are flat pairs without inner counts.
QByteArray LoadFile(uint32_t version, uint32_t saveTime, const std::vector<std::pair<CKadUInt128, uint32_t>>& records)
{
    IndexFile::CWriter out;
    out.U32(version).U32(saveTime).U32(uint32_t(records.size()));
    for (const auto& [keyword, time] : records)
        out.Id(keyword).U32(time);
    return out.Data();
}

// The members are public because the case tables reach them through a const IndexFiles&, and
// protected access through the base type is not open to the derived test classes.
class IndexFiles : public ::testing::Test, public CStoreTestNode
{
public:
    QString KeyPath() const { return Path(QStringLiteral("key_index.dat")); }
    QString SourcePath() const { return Path(QStringLiteral("src_index.dat")); }
    QString LoadPath() const { return Path(QStringLiteral("load_index.dat")); }

    // A file of that size under a keyword, as the writer stores it.
    SKeyEntry Keyword(const QString& name, uint64_t size) const
    {
        SKeyEntry entry;
        entry.lifetime = Now() + 3600;
        entry.names = {{name, 1}};
        entry.publishers = {{SOURCE_IP, Now() - 60}};
        // The name tag must stay first: the test for expired entries erases the first tag to make
        // an entry without a name.
        entry.tags = {Str("\x01", name), Int(IndexFile::TYPE_UINT32, "\x02", size)};
        return entry;
    }
    SSourceEntry Source(uint16_t tcpPort) const
    {
        // The order of the tags matters to the tests. Removing the last one takes away the "\xFC"
        // port, and the damage test finds the type byte of that same tag by counting back from the
        // end of the file.
        return {Now() + 3600,
                {Int(IndexFile::TYPE_UINT8, "\xFF", 1), Int(IndexFile::TYPE_UINT32, "\xFE", SOURCE_IP),
                 Int(IndexFile::TYPE_UINT16, "\xFD", tcpPort), Int(IndexFile::TYPE_UINT16, "\xFC", 4672)}};
    }

    // The lines the reading thread logged.
    static void FlushThreadLog() { CLogService::Instance().Queue().HandleDebugLogQueue(); }
};

// Sends one version 3 entry through a load and a save and compares the result field by field,
// which shows both what is kept as it was and what the store rebuilds.
TEST_F(IndexFiles, KeywordEntriesLoadWithTheirTrackingAndAddressTags)
{
    SKeyEntry entry;
    entry.lifetime = Now() + 3600;
    entry.names = {{QStringLiteral("a.avi"), 3}, {QStringLiteral("b.avi"), 1}};
    entry.publishers = {{0x0A000001, Now() - 100}, {0x0B000001, Now() - 50}};
    // The name tag disagrees with the name list on purpose. On writing, "a.avi" with popularity 3
    // wins over "b.avi" with 1 and over the text of this tag.
    entry.tags = {Str("\x01", QStringLiteral("not taken")),       Int(IndexFile::TYPE_UINT16, "\x02", 5000),
                  Int(IndexFile::TYPE_UINT32, "\xFE", SOURCE_IP), Int(IndexFile::TYPE_UINT16, "\xFD", 4662),
                  Int(IndexFile::TYPE_UINT16, "\xFC", 4672),      Str("\x03", QStringLiteral("Video"))};
    WriteFile(KeyPath(), KeyFile(3, Now() + 100, kadID, {{Id(1), Id(2), entry}}));

    auto store = Open();
    EXPECT_EQ(store->GetKeywordCount(), 1u);
    // The store writes its files while it is destroyed, so reading before this line would return
    // the test's own input.
    store.reset();

    const IndexFile::SKeyFile written = IndexFile::ReadKeyFile(ReadFile(KeyPath()));
    EXPECT_EQ(written.version, 3u);
    // The input expired at Now() + 100. Finding a full day here proves that the file was really
    // rewritten.
    EXPECT_EQ(written.expiry, Now() + 86400);
    EXPECT_EQ(written.kadID, IndexFile::Id(kadID));
    ASSERT_EQ(written.EntryCount(), 1u);
    EXPECT_EQ(written.keywords[0].first, IndexFile::Id(Id(1)));
    EXPECT_EQ(written.keywords[0].second[0].first, IndexFile::Id(Id(2)));
    // The nesting is keyword, then file, then entry, each level a list of pairs of id bytes and
    // content.
    const SKeyEntry& back = written.keywords[0].second[0].second[0];
    EXPECT_EQ(back.lifetime, entry.lifetime);
    EXPECT_EQ(back.names, entry.names);
    EXPECT_EQ(back.publishers, entry.publishers);
    // The most popular name and the size lead; the address tags stay stored.
    EXPECT_EQ(back.tags,
              (std::vector<STag>{Str("\x01", QStringLiteral("a.avi")), Int(IndexFile::TYPE_UINT16, "\x02", 5000),
                                 entry.tags[2], entry.tags[3], entry.tags[4], entry.tags[5]}));
}

// Without tracking data the loader has to derive the name list and the publisher from the tags.
TEST_F(IndexFiles, AKeyIndexOfVersion2HasNoTrackingData)
{
    SKeyEntry entry = Keyword(QStringLiteral("old.mp3"), 800);
    // This tag is where the publisher's address comes from. The publisher that Keyword() sets,
    // seen 60 seconds ago, is not written in version 2, so the time Now() in the result shows that
    // the list was built anew.
    entry.tags.push_back(Int(IndexFile::TYPE_UINT32, "\xFE", SOURCE_IP));
    WriteFile(KeyPath(), KeyFile(2, Now() + 100, kadID, {{Id(1), Id(2), entry}}));
    Open().reset();

    const IndexFile::SKeyFile written = IndexFile::ReadKeyFile(ReadFile(KeyPath()));
    ASSERT_EQ(written.EntryCount(), 1u);
    const SKeyEntry& back = written.keywords[0].second[0].second[0];
    EXPECT_EQ(back.names, (std::vector<std::pair<QString, uint32_t>>{{QStringLiteral("old.mp3"), 1}}));
    // A fresh publisher list: its own address, now.
    EXPECT_EQ(back.publishers, (std::vector<std::pair<uint32_t, uint32_t>>{{SOURCE_IP, Now()}}));
}

// Puts one unacceptable file beside two good ones in each case and expects that file to come back
// empty while the other two keep their entry.
TEST_F(IndexFiles, WholeFilesThatAreIgnored)
{
    struct SCase
    {
        const char* what;
        // Plain function pointers, so the lambdas in the table cannot capture and get the fixture
        // as a parameter for its clock and node id.
        QByteArray (*keyFile)(const IndexFiles&);
        QByteArray (*sourceFile)(const IndexFiles&);
        QByteArray (*loadFile)(const IndexFiles&);
    };
    const auto goodKey = [](const IndexFiles& t) {
        return KeyFile(3, t.Now() + 100, t.kadID, {{Id(1), Id(2), t.Keyword(QStringLiteral("k.avi"), 9)}});
    };
    const auto goodSource = [](const IndexFiles& t) {
        return SourceFile(2, t.Now() + 100, {{Id(3), Id(4), t.Source(4662)}});
    };
    const auto goodLoad = [](const IndexFiles& t) { return LoadFile(1, t.Now(), {{Id(5), t.Now() + 100}}); };
    const SCase cases[] = {
        {"all good", goodKey, goodSource, goodLoad},
        {"key index of another node id",
         [](const IndexFiles& t) {
             // Everything but the node id is valid. The source and load files have no such case
             // because their headers carry no id.
             return KeyFile(3, t.Now() + 100, Id(0xBAD), {{Id(1), Id(2), t.Keyword(QStringLiteral("k.avi"), 9)}});
         },
         goodSource, goodLoad},
        {"key index a day old",
         [](const IndexFiles& t) {
             // The boundary itself: a file is saved with an expiry one day ahead, so an expiry
             // equal to the current second means it is a full day old, and that already counts as
             // expired.
             return KeyFile(3, t.Now(), t.kadID, {{Id(1), Id(2), t.Keyword(QStringLiteral("k.avi"), 9)}});
         },
         goodSource, goodLoad},
        {"key index of version 4",
         [](const IndexFiles& t) {
             return KeyFile(4, t.Now() + 100, t.kadID, {{Id(1), Id(2), t.Keyword(QStringLiteral("k.avi"), 9)}});
         },
         goodSource, goodLoad},
        {"source index five hours old", goodKey,
         [](const IndexFiles& t) {
             // The same boundary for sources, whose expiry is written 18000 seconds ahead, which
             // is five hours.
             return SourceFile(2, t.Now(), {{Id(3), Id(4), t.Source(4662)}});
         },
         goodLoad},
        {"source index of version 3", goodKey,
         [](const IndexFiles& t) {
             return SourceFile(3, t.Now() + 100, {{Id(3), Id(4), t.Source(4662)}});
         },
         goodLoad},
        {"load index of version 2", goodKey, goodSource,
         [](const IndexFiles& t) {
             return LoadFile(2, t.Now(), {{Id(5), t.Now() + 100}});
         }},
    };
    for (const SCase& c : cases)
    {
        // All three files are written anew in each round, because the store of the round before
        // has overwritten them.
        WriteFile(KeyPath(), c.keyFile(*this));
        WriteFile(SourcePath(), c.sourceFile(*this));
        WriteFile(LoadPath(), c.loadFile(*this));
        // The plus sign turns the lambda into its function pointer, so comparing pointers tells
        // whether this case uses the good file. A copy of the same lambda in the table would count
        // as a bad file.
        const bool keyOk = c.keyFile == +goodKey;
        const bool sourceOk = c.sourceFile == +goodSource;
        const bool loadOk = c.loadFile == +goodLoad;
        Open().reset();
        // An ignored file is not left alone: the store replaces it at stop with a valid one that
        // has no entries.
        EXPECT_EQ(IndexFile::ReadKeyFile(ReadFile(KeyPath())).EntryCount(), keyOk ? 1u : 0u) << c.what;
        EXPECT_EQ(IndexFile::ReadSourceFile(ReadFile(SourcePath())).files.size(), sourceOk ? 1u : 0u) << c.what;
        EXPECT_EQ(IndexFile::ReadLoadFile(ReadFile(LoadPath())).records.size(), loadOk ? 1u : 0u) << c.what;
    }
}

// Mixes one good record with bad ones in each of the three files, then follows the counts through
// the answers of the store, its log and the rewritten files.
TEST_F(IndexFiles, ExpiredEntriesAndRecordsAreDroppedOnLoad)
{
    SKeyEntry expiredKeyword = Keyword(QStringLiteral("gone.avi"), 1);
    expiredKeyword.lifetime = Now() - 1;
    SKeyEntry nameless = Keyword(QStringLiteral("x"), 1);
    // The name has to go from both places, the name list and the tag, since the loader can take a
    // name from either depending on the file version.
    nameless.names.clear();
    nameless.tags.erase(nameless.tags.begin());
    // Keyword 1 appears in two blocks, the first with nothing but an expired entry. Keyword 4 has
    // only the nameless one and must not be counted as a keyword.
    WriteFile(KeyPath(), KeyFile(3, Now() + 100, kadID,
                                 {{Id(1), Id(2), expiredKeyword},
                                  {Id(1), Id(3), Keyword(QStringLiteral("kept.avi"), 1)},
                                  {Id(4), Id(5), nameless}}));
    SSourceEntry expiredSource = Source(4662);
    expiredSource.lifetime = Now() - 1;
    SSourceEntry portless = Source(4662);
    // Drops the "\xFC" port tag, which leaves the source with an address and one port.
    portless.tags.pop_back();
    WriteFile(SourcePath(),
              SourceFile(2, Now() + 100,
                         {{Id(6), Id(7), expiredSource}, {Id(6), Id(8), Source(4700)}, {Id(9), Id(7), portless}}));
    WriteFile(LoadPath(), LoadFile(1, Now(), {{Id(10), Now() - 1}, {Id(11), Now() + 50}}));

    // The capture has to exist before the store opens, or the lines about loading would be missed.
    CLogCapture log;
    auto store = Open();
    EXPECT_FALSE(store->MayPublishKeyword(Id(11)));
    EXPECT_TRUE(store->MayPublishKeyword(Id(10)));
    EXPECT_EQ(store->GetKeywordCount(), 1u);
    // The lines of the reading thread reach the capture only when the main thread drains the
    // queue. The line about writing below needs no such flush.
    FlushThreadLog();
    EXPECT_TRUE(log.Contains(QStringLiteral("Read 1 source, 1 keyword, and 1 load entries")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Terminating CIndexed::CLoadDataThread - finished loading data")));
    store.reset();
    EXPECT_TRUE(log.Contains(QStringLiteral("Wrote 1 source, 1 keyword, and 1 load entries")));

    const IndexFile::SSourceFile sources = IndexFile::ReadSourceFile(ReadFile(SourcePath()));
    EXPECT_EQ(sources.version, 2u);
    EXPECT_EQ(sources.expiry, Now() + 18000);
    ASSERT_EQ(sources.files.size(), 1u);
    EXPECT_EQ(sources.files[0].first, IndexFile::Id(Id(6)));
    ASSERT_EQ(sources.files[0].second.size(), 1u);
    EXPECT_EQ(sources.files[0].second[0].first, IndexFile::Id(Id(8)));
    // Every tag of a source is written back as it came.
    EXPECT_EQ(sources.files[0].second[0].second[0].tags, Source(4700).tags);

    const IndexFile::SLoadFile loads = IndexFile::ReadLoadFile(ReadFile(LoadPath()));
    EXPECT_EQ(loads.version, 1u);
    EXPECT_EQ(loads.saveTime, Now());
    EXPECT_EQ(loads.records, (std::vector<std::pair<QByteArray, uint32_t>>{{IndexFile::Id(Id(11)), Now() + 50}}));
}

// A reader error ends the loading where it happened: what was stored stays, and the store counts as loaded.
TEST_F(IndexFiles, DamagedFilesKeepWhatWasReadBeforeTheDamage)
{
    // Each case changes the bytes of a good file with three sources, and the number of files that
    // survive shows how far the reader got.
    struct SCase
    {
        const char* what;
        QByteArray (*damage)(QByteArray);
    };
    // The last tag takes 6 bytes: type 1, name length 2, name 1, value 2. Cutting 3 bytes ends the
    // file inside that tag, and stepping back 6 from the end lands on its type. Both spoil the
    // third source and leave two whole.
    const SCase cases[] = {
        {"cut in the last entry", [](QByteArray bytes) { return bytes.left(bytes.size() - 3); }},
        {"cut after the header", [](QByteArray bytes) { return bytes.left(12); }},
        // The last tag's type byte.
        {"a tag type outside the table",
         [](QByteArray bytes)
         {
             bytes[bytes.size() - 1 - 2 - 1 - 2] = char(0x42);
             return bytes;
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Three different file ids, so that the number of files read back equals the number of
        // sources stored.
        const QByteArray whole = SourceFile(
            2, Now() + 100, {{Id(1), Id(2), Source(1001)}, {Id(5), Id(3), Source(1002)}, {Id(6), Id(4), Source(1003)}});
        WriteFile(SourcePath(), c.damage(whole));
        CLogCapture log;
        auto store = Open();
        FlushThreadLog();
        EXPECT_TRUE(log.Contains(QStringLiteral("Terminating CIndexed::CLoadDataThread - finished loading data")));
        // The summary line with the counts is missing after an error, although the closing line of
        // the thread still appears.
        EXPECT_FALSE(log.Contains(QStringLiteral("Read ")));
        EXPECT_TRUE(log.Contains(QStringLiteral("CIndexed::CLoadDataThread::Run")));
        store.reset();
        // The expectation hangs on the wording of the case: a label starting with "cut after"
        // means no records at all, any other means the first two.
        const size_t expected = QByteArray(c.what).startsWith("cut after") ? 0 : 2;
        EXPECT_EQ(IndexFile::ReadSourceFile(ReadFile(SourcePath())).files.size(), expected);
    }
}

TEST_F(IndexFiles, CountsLargerThanTheFileReadOnlyWhatIsThere)
{
    // A keyword claiming four billion files, of which one is there, with a name list claiming as many names.
    IndexFile::CWriter out;
    // The three large numbers count keywords, files and entries. A reader that reserved memory or
    // looped by them without watching for the end of the data would not get through this file.
    out.U32(3).U32(Now() + 100).Id(kadID).U32(0xFFFFFFFF).Id(Id(1)).U32(0xFFFFFFFF).Id(Id(2)).U32(0xFFFFFFFF);
    const SKeyEntry entry = Keyword(QStringLiteral("one.avi"), 5);
    out.U32(entry.lifetime);
    IndexFile::WriteTracking(out, entry);
    out.Tags(entry.tags);
    // A second entry that breaks off inside its name list. It must not be stored, while the
    // complete entry before it stays.
    out.U32(entry.lifetime).U32(0xFFFFFFFF).String(QStringLiteral("x")).U32(1);
    WriteFile(KeyPath(), out.Data());
    IndexFile::CWriter sources;
    // Just a header here: the count promises sources and the file ends at once.
    sources.U32(2).U32(Now() + 100).U32(0xFFFFFFFF);
    WriteFile(SourcePath(), sources.Data());

    auto store = Open();
    EXPECT_EQ(store->GetKeywordCount(), 1u);
    store.reset();
    EXPECT_EQ(IndexFile::ReadKeyFile(ReadFile(KeyPath())).EntryCount(), 1u);
}

// The store writes to a file with ".tmp" added to its name first. Blocking that name makes one of
// the three writes fail while the others go through.
TEST_F(IndexFiles, AFileThatCannotBeWrittenKeepsItsPreviousVersion)
{
    const QByteArray previous = KeyFile(3, Now() + 100, kadID, {{Id(1), Id(2), Keyword(QStringLiteral("k.avi"), 9)}});
    WriteFile(KeyPath(), previous);
    WriteFile(SourcePath(), SourceFile(2, Now() + 100, {}));
    auto store = Open();
    // A directory of that name cannot be opened as a file for writing, which fails reliably
    // whatever rights the test runs with.
    ASSERT_TRUE(QDir().mkdir(KeyPath() + QStringLiteral(".tmp")));
    auto entry = KeywordEntry(0x0A000001, 10, QStringLiteral("new.avi"));
    uint8_t load = 0;
    // The store now differs from the file on disk, so a write that went through would be noticed
    // in the comparison with the previous bytes.
    ASSERT_TRUE(store->StoreKeyword(Id(3), Id(4), entry, load));
    auto source = SourceEntry(0x01020304, 1, 2);
    ASSERT_TRUE(store->StoreSource(Id(5), Id(6), source, load));

    CLogCapture log;
    store.reset();
    EXPECT_TRUE(log.Contains(QStringLiteral("Unable to store Kad file: ") + KeyPath()));
    EXPECT_EQ(ReadFile(KeyPath()), previous);
    // The others are written all the same, and no temporary file is left of them.
    EXPECT_EQ(IndexFile::ReadSourceFile(ReadFile(SourcePath())).files.size(), 1u);
    // The filter for plain files leaves out the directory that the test made itself.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
}

// The outside reader of the index files (Python, written from the format tables by another hand) reads what the
// store wrote at stop as a whole.
TEST_F(IndexFiles, AnOutsideReaderReadsTheWrittenFiles)
{
    auto store = Open();
    uint8_t load = 0;
    auto keyword = KeywordEntry(0x0A000001, 123456, QStringLiteral("Grüße.ogg"));
    // The file id is the first argument and the keyword the second, the reverse of the nesting in
    // the file.
    ASSERT_TRUE(store->StoreKeyword(Id(0x21), Id(0x20), keyword, load));
    // Same file and size, another publisher, and a name that differs in the case of its first
    // letter. The store counts it as the same name: popularity 2 under the spelling that came
    // first.
    auto again = KeywordEntry(0x0B000002, 123456, QStringLiteral("grüße.ogg"));
    ASSERT_TRUE(store->StoreKeyword(Id(0x21), Id(0x20), again, load));
    auto source = SourceEntry(0xC0A80101, 4662, 4672);
    ASSERT_TRUE(store->StoreSource(Id(0x30), Id(0x31), source, load));
    ASSERT_TRUE(store->StoreLoad(Id(0x40), Now() + 99));
    store.reset();

    // Runs the tool for one kind of file and parses its JSON. Output that is not a JSON object
    // gives an empty object, so the version, read as 0, makes the checks fail.
    const auto read = [this](const char* kind, const QString& path)
    {
        const QByteArray output =
            RunTool(QStringLiteral("python3"), {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadfiles.py"),
                                                QString::fromLatin1(kind), path});
        return QJsonDocument::fromJson(output).object();
    };
    // Stored as file 0x21 under keyword 0x20.
    const QString keywordHex = Id(0x20).ToHexString();
    const QString fileHex = Id(0x21).ToHexString();

    const QJsonObject key = read("key", KeyPath());
    EXPECT_EQ(key["version"].toInt(), 3);
    EXPECT_EQ(key["kad_id"].toString().toUpper(), kadID.ToHexString());
    const QJsonArray keywords = key["keywords"].toArray();
    ASSERT_EQ(keywords.size(), 1);
    EXPECT_EQ(keywords[0]["keyword"].toString().toUpper(), keywordHex);
    const QJsonObject file = keywords[0]["files"].toArray()[0].toObject();
    EXPECT_EQ(file["file"].toString().toUpper(), fileHex);
    const QJsonObject entry = file["entries"].toArray()[0].toObject();
    EXPECT_EQ(entry["names"].toArray()[0].toObject()["name"].toString(), QStringLiteral("Grüße.ogg"));
    EXPECT_EQ(entry["names"].toArray()[0].toObject()["popularity"].toInt(), 2);
    const QJsonArray publishers = entry["publishers"].toArray();
    ASSERT_EQ(publishers.size(), 2);
    // Addresses are numbers with the first part in the highest byte: 0x0A000001 reads as 10.0.0.1.
    // The publishers stand in the order in which they published.
    EXPECT_EQ(publishers[0]["ip"].toString(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(publishers[1]["ip"].toString(), QStringLiteral("11.0.0.2"));
    const QJsonArray tags = entry["tags"].toArray();
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0]["id"].toInt(), 1);
    EXPECT_EQ(tags[1]["id"].toInt(), 2);
    EXPECT_EQ(tags[1]["value"].toInteger(), 123456);

    const QJsonObject sources = read("src", SourcePath());
    EXPECT_EQ(sources["version"].toInt(), 2);
    EXPECT_EQ(sources["expiry"].toInteger(), qint64(Now()) + 18000);
    const QJsonObject stored = sources["files"].toArray()[0].toObject()["sources"].toArray()[0].toObject();
    EXPECT_EQ(stored["source"].toString().toUpper(), Id(0x31).ToHexString());
    EXPECT_EQ(stored["entries"].toArray()[0].toObject()["tags"].toArray().size(), 4);

    const QJsonObject loads = read("load", LoadPath());
    EXPECT_EQ(loads["version"].toInt(), 1);
    EXPECT_EQ(loads["records"].toArray()[0].toObject()["keyword"].toString().toUpper(), Id(0x40).ToHexString());
    EXPECT_EQ(loads["records"].toArray()[0].toObject()["time"].toInteger(), qint64(Now()) + 99);
}

// Starts with an empty folder, as on a first run.
TEST_F(IndexFiles, MissingFilesAreLoggedAndTheStoreStillLoads)
{
    CLogCapture log;
    auto store = Open();
    FlushThreadLog();
    for (const QString& path : {LoadPath(), KeyPath(), SourcePath()})
        EXPECT_TRUE(log.Contains(QStringLiteral("Unable to load Kad file: ") + path)) << path.toStdString();
    EXPECT_TRUE(store->MayPublishKeyword(Id(1)));
    // Accepting a record proves that the store is loaded. The answer above would not, since
    // publishing is also allowed while loading is still going on.
    EXPECT_TRUE(store->StoreLoad(Id(1), Now() + 10));
}
} // namespace
