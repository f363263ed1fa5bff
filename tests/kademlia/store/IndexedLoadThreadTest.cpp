// The reading thread of the store against the main thread. Also run under ThreadSanitizer (make tsan-test).
#include "core/log/LogService.h"
#include "core/log/LogSink.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "kademlia/store/IndexFileFormat.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using namespace Kademlia;

// Far more entries than the store accepts, so that the load is long enough to be caught in the
// middle and also runs into the limit.
constexpr uint32_t KEYWORDS = 3000;
constexpr uint32_t FILES_PER_KEYWORD = 100;
constexpr time_t START = 1700000000;

// The clock of the reading thread stops at its thousandth look, in the middle of key_index.dat, until the test
// lets it go on; the main thread's looks never stop. Every wait is bounded.
class CPausingClock final : public IKadClock
{
public:
    // Ticks stand still as well, so nothing that is timed by them comes due during these tests.
    uint32_t GetTickCount() const override { return 5000; }
    time_t GetTime() const override
    {
        // The order of the two conditions matters: looks of the main thread end at the first and
        // are not counted. The counter equals PAUSE_AT exactly once, so the reader is held a
        // single time and runs freely afterwards.
        if (std::this_thread::get_id() != mainThread && ++threadLooks == PAUSE_AT)
        {
            std::unique_lock lock(mutex);
            // Set under the mutex before the notification, so a main thread that starts waiting
            // later still finds the flag and does not miss the event.
            paused = true;
            changed.notify_all();
            // After 60 seconds without Resume the reader goes on by itself, so a failed test ends
            // instead of hanging in the destructor of the store.
            changed.wait_for(lock, std::chrono::seconds(60), [this] { return resumed; });
        }
        return START;
    }

    // False means that the reader did not get to its thousandth look in time. The flag is not
    // taken back, so a later call returns true at once.
    bool WaitUntilPaused() const
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return paused; });
    }
    // May also come before the pause: the flag stays set and the reader then passes without
    // waiting. It is const because CStoppingSink holds the clock by const reference.
    void Resume() const
    {
        const std::lock_guard lock(mutex);
        resumed = true;
        changed.notify_all();
    }

private:
    static constexpr int PAUSE_AT = 1000;

    // Taken when the clock is constructed, so the clock must be created on the thread that runs
    // the test.
    const std::thread::id mainThread = std::this_thread::get_id();
    // Atomic because it is counted before the mutex is taken.
    mutable std::atomic<int> threadLooks{0};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool paused = false;
    mutable bool resumed = false;
};

// Lets the paused reader go on once the store's destructor says it is stopping, so that the reader meets the
// abort flag before its next entry; collects the main thread's lines.
class CStoppingSink final : public ILogSink
{
public:
    // Starts from the current options and changes the two that decide whether debug lines come
    // through, then registers itself.
    explicit CStoppingSink(const CPausingClock& pausingClock) : clock(pausingClock)
    {
        SLogOptions options = CLogService::Instance().Options();
        options.verbose = true;
        options.debugLogLevel = 0;
        CLogService::Instance().SetOptions(options);
        CLogService::Instance().SetSink(this);
    }
    // The log service holds a bare pointer to this object, so it has to let go before the object
    // is gone.
    ~CStoppingSink() override { CLogService::Instance().SetSink(nullptr); }
    CStoppingSink(const CStoppingSink&) = delete;
    CStoppingSink& operator=(const CStoppingSink&) = delete;

    void OutputLogLine(uint32_t, const QString& text) override
    {
        // There is no lock here. That works because the lines of the reading thread stay in the
        // queue until the main thread hands them out.
        lines.append(text);
        // The destructor of the store logs this text before it waits for the thread. If the
        // wording changed, the reader would stay paused until its 60 seconds ran out.
        if (text.contains(QStringLiteral("Kad stopping while still loading CIndexed data")))
            clock.Resume();
    }

    QStringList lines;

private:
    const CPausingClock& clock;
};

// Starts far above the file ids, which end at 300000, so a keyword and a file cannot share an id.
CKadUInt128 KeywordId(uint32_t k)
{
    return CKadUInt128(0x10000000u + k);
}

// Numbers the files through all keywords, starting at 1: file 5 of keyword 2 gets 2 * 100 + 5 + 1
// = 206. The large test reverses this formula to find the file's number again.
CKadUInt128 FileId(uint32_t k, uint32_t f)
{
    return CKadUInt128(k * FILES_PER_KEYWORD + f + 1);
}

// Entry f of keyword k, as the test writes it.
IndexFile::SKeyEntry EntryOf(uint32_t k, uint32_t f)
{
    // Everything depends on k and f alone, so the test can build the expected entry again instead
    // of keeping 300,000 of them.
    IndexFile::SKeyEntry entry;
    entry.lifetime = uint32_t(START) + 3600 + f;
    const QString name = QStringLiteral("keyword %1 file %2.avi").arg(k).arg(f);
    entry.names = {{name, 1 + f % 3}};
    // File numbers stay below 256, so k and f do not overlap and each entry has its own address: k
    // = 1 and f = 2 give 10.0.1.2.
    entry.publishers = {{0x0A000000u + (k << 8) + f, uint32_t(START) - 600}};
    // The name tag repeats the one name in the list. The store puts the most popular name there
    // when writing, so the tags come back unchanged.
    entry.tags = {IndexFile::Str("\x01", name), IndexFile::Int(IndexFile::TYPE_UINT16, "\x02", 1000 + f),
                  IndexFile::Int(IndexFile::TYPE_UINT16, "\xFD", 4662)};
    return entry;
}

// 300,000 keyword entries: 3000 keywords of 100 files each.
QByteArray LargeKeyIndex(const CKadUInt128& kadID)
{
    IndexFile::CWriter out;
    out.U32(3).U32(uint32_t(START) + 86400).Id(kadID).U32(KEYWORDS);
    for (uint32_t k = 0; k < KEYWORDS; ++k)
    {
        // The count of files follows the keyword, and further down each file has exactly one
        // entry.
        out.Id(KeywordId(k)).U32(FILES_PER_KEYWORD);
        for (uint32_t f = 0; f < FILES_PER_KEYWORD; ++f)
        {
            const IndexFile::SKeyEntry entry = EntryOf(k, f);
            out.Id(FileId(k, f)).U32(1).U32(entry.lifetime);
            IndexFile::WriteTracking(out, entry);
            out.Tags(entry.tags);
        }
    }
    return out.Data();
}

class IndexedLoadThread : public ::testing::Test
{
protected:
    // Writes the files before a test creates its store, since the reading starts with the store.
    IndexedLoadThread()
    {
        WriteFile(Path(QStringLiteral("key_index.dat")), LargeKeyIndex(kadID));
        // One record that holds back keyword 9 for another 60 seconds. It shows whether a store
        // counts as loaded: publishing 9 is allowed before and refused after.
        WriteFile(Path(QStringLiteral("load_index.dat")), IndexFile::CWriter()
                                                              .U32(1)
                                                              .U32(uint32_t(START))
                                                              .U32(1)
                                                              .Id(CKadUInt128(9u))
                                                              .U32(uint32_t(START) + 60)
                                                              .Data());
        WriteFile(Path(QStringLiteral("src_index.dat")),
                  IndexFile::CWriter().U32(2).U32(uint32_t(START) + 100).U32(0).Data());
    }

    QString Path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // While the reader is busy every answer is "not loaded": nothing is taken and publishing is allowed.
    static void ExpectNotLoaded(CIndexed& store)
    {
        EXPECT_FALSE(store.IsLoaded());
        // The reader is stopped in the middle of the key index, yet the count must not show a
        // half-filled store.
        EXPECT_EQ(store.GetKeywordCount(), 0u);
        EXPECT_TRUE(store.MayPublishKeyword(CKadUInt128(9u)));
        EXPECT_FALSE(store.StoreLoad(CKadUInt128(8u), uint32_t(START) + 60));
        uint8_t load = 0;
        // The keyword, the source and the note below are filled in completely, so that loading is
        // the one reason left to refuse them.
        auto keyword = std::make_unique<CKeyEntry>();
        keyword->ip = 1;
        keyword->size = 1;
        keyword->SetFileName(QStringLiteral("x"));
        keyword->lifetime = uint32_t(START) + 60;
        EXPECT_FALSE(store.StoreKeyword(CKadUInt128(1u), CKadUInt128(2u), keyword, load));
        EXPECT_EQ(load, 0);
        auto source = std::make_unique<CEntry>();
        source->ip = 1;
        source->tcpPort = 1;
        source->udpPort = 1;
        source->lifetime = uint32_t(START) + 60;
        source->AddTag(std::make_unique<CKadTagUInt>(TAG_SOURCETYPE, 1));
        EXPECT_FALSE(store.StoreSource(CKadUInt128(1u), CKadUInt128(2u), source, load));
        auto note = std::make_unique<CEntry>();
        note->ip = 1;
        note->AddTag(std::make_unique<CKadTagUInt>(CEntry::TAG_FILERATING, 1));
        EXPECT_FALSE(store.StoreNote(CKadUInt128(1u), CKadUInt128(2u), note, load));
        // Cleaning up must also leave the store alone while the thread is filling it.
        store.clean();
        EXPECT_EQ(load, 0);
    }

    QTemporaryDir folder;
    CPausingClock clock;
    const CKadUInt128 kadID{0xABCDEFu};
};

TEST_F(IndexedLoadThread, ALargeKeyIndexLoadsOnTheThreadWhileTheMainThreadAnswersNotLoaded)
{
    // The constructor starts the thread. From here on the reader and the test run side by side
    // until the clock holds the reader.
    auto store = std::make_unique<CIndexed>(clock, folder.path(), kadID);
    // Waiting for the pause makes the state certain: without it the load might be finished, or not
    // yet begun, when the answers are checked.
    ASSERT_TRUE(clock.WaitUntilPaused());
    ExpectNotLoaded(*store);
    clock.Resume();
    ASSERT_TRUE(WaitUntil([&store] { return store->IsLoaded(); }, 120000));

    // The store takes keyword entries until it holds more than 60000: 600 whole keywords and one entry more.
    EXPECT_EQ(store->GetKeywordCount(), 601u);
    // The load record counts although the key index was cut off at the limit.
    EXPECT_FALSE(store->MayPublishKeyword(CKadUInt128(9u)));
    store.reset();

    const IndexFile::SKeyFile written = IndexFile::ReadKeyFile(ReadFile(Path(QStringLiteral("key_index.dat"))));
    EXPECT_EQ(written.kadID, IndexFile::Id(kadID));
    ASSERT_EQ(written.EntryCount(), 60001u);
    std::map<QByteArray, uint32_t> keywordNumbers;
    // Covers keywords 0 to 600, the ones that got in. The map is needed because the test does not
    // assume any order of keywords in the written file.
    for (uint32_t k = 0; k <= 600; ++k)
        keywordNumbers[IndexFile::Id(KeywordId(k))] = k;
    for (const auto& [keyword, files] : written.keywords)
    {
        // Checked first, because the index operator of the map would quietly insert an unknown
        // keyword with number 0.
        ASSERT_EQ(keywordNumbers.count(keyword), 1u);
        const uint32_t k = keywordNumbers[keyword];
        EXPECT_EQ(files.size(), k < 600 ? FILES_PER_KEYWORD : 1u);
        for (const auto& [file, entries] : files)
        {
            ASSERT_EQ(entries.size(), 1u);
            // The file's number from its id, whose lowest word is that number plus one.
            IndexFile::CReader id(file);
            id.U32();
            id.U32();
            id.U32();
            // Unsigned on purpose: an id of another keyword gives 100 or more, or wraps to a huge
            // number, and fails the next check. For keyword 600 the id 60001 gives 60001 - 1 -
            // 60000 = 0.
            const uint32_t number = id.U32() - 1 - k * FILES_PER_KEYWORD;
            ASSERT_LT(number, FILES_PER_KEYWORD);
            const IndexFile::SKeyEntry expected = EntryOf(k, number);
            EXPECT_EQ(entries[0].lifetime, expected.lifetime);
            EXPECT_EQ(entries[0].names, expected.names);
            EXPECT_EQ(entries[0].publishers, expected.publishers);
            EXPECT_EQ(entries[0].tags, expected.tags);
        }
    }
}

TEST_F(IndexedLoadThread, StoppingDuringTheLoadKeepsTheOldFiles)
{
    // The bytes are kept before the store exists, as the reference for the comparison at the end.
    const QByteArray key = ReadFile(Path(QStringLiteral("key_index.dat")));
    const QByteArray source = ReadFile(Path(QStringLiteral("src_index.dat")));
    const QByteArray load = ReadFile(Path(QStringLiteral("load_index.dat")));
    // Must outlive the store, because the line it waits for comes from the store's destructor.
    CStoppingSink log(clock);
    {
        // The block ends the life of the store while the reader is paused. Its destructor logs,
        // the sink resumes the clock, and the reader meets the abort flag.
        CIndexed store(clock, folder.path(), kadID);
        ASSERT_TRUE(clock.WaitUntilPaused());
        ExpectNotLoaded(store);
    }
    EXPECT_TRUE(
        log.lines.contains(QStringLiteral("Kad stopping while still loading CIndexed data, waiting for abort")));
    // The line of the reading thread is still in the queue. It comes out here, after the store is
    // gone.
    CLogService::Instance().Queue().HandleDebugLogQueue();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Terminating CIndexed::CLoadDataThread - early abort requested")));
    // Writing a partly loaded store would lose the entries that had not been read yet, so the
    // files must stay the same byte for byte.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("key_index.dat"))), key);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("src_index.dat"))), source);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("load_index.dat"))), load);
    // Three files and no more: no temporary file was begun either.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}
} // namespace
