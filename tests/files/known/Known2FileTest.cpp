/*
 * Checks how CKnown2File stores AICH hash trees in known2_64.met by comparing the bytes on disk
 * with records built by hand. A test writes a good, damaged or outdated file, runs the static
 * calls on it and compares the file, the returned hashes and the log. Append collects a tree,
 * Flush writes what is collected, and ReadLeaves finds a tree in either state. The tests hold
 * GetMutex() around ConvertOldFile, ReadStoredHashes and Compact, and call Append, Flush and
 * ReadLeaves without it. Since the class keeps its state between calls, calling SetFolder again
 * plays the part of a restart.
 */
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "files/known/Known2File.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <span>
#include <vector>

namespace
{
// A master hash or leaf filled with one byte value, so that records are told apart by eye in a hex dump.
QByteArray Hash(char fill)
{
    return QByteArray(20, fill);
}

CAICHHash AICHHash(char fill)
{
    // The array from Hash lives until the end of this statement, so the pointer is good while the
    // constructor runs and no longer.
    return CAICHHash(reinterpret_cast<const uint8_t*>(Hash(fill).constData()));
}

// Writes the lowest byte first and drops what does not fit: 300 is 0x012C, so size 2 gives 2C 01
// and size 4 gives 2C 01 00 00. The size must not exceed 4, because shifting a 32-bit value by 32
// or more is undefined.
QByteArray LittleEndian(uint32_t value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

// Leaf i is filled with the byte first + i, so Leaves('a', 2) is twenty 'a' followed by twenty
// 'b', and a swapped or missing leaf shows up in a comparison. The byte wraps, so leaf 256 equals
// leaf 0 again. A count of 0 gives an empty array.
QByteArray Leaves(char first, uint32_t count)
{
    QByteArray bytes;
    for (uint32_t i = 0; i < count; ++i)
        bytes += Hash(char(first + i));
    return bytes;
}

// One record: master hash, count (4 bytes, or 2 in the old file), leaves.
QByteArray Record(char master, uint32_t count, int countSize = 4)
{
    // The leaves begin with 'a' whatever the master hash is. Sizes used further down follow from
    // this line: Record('A', 2) has 20 + 4 + 40 = 64 bytes, Record('C', 1) has 44, and a record
    // without leaves has 24.
    return Hash(master) + LittleEndian(count, countSize) + Leaves('a', count);
}

// GoogleTest builds a new fixture for each test, so each starts in an empty folder of its own,
// which is deleted with the fixture.
class Known2FileTest : public ::testing::Test
{
protected:
    // The folder is static state of CKnown2File and would otherwise still be the one of the test
    // before, which is deleted by then.
    void SetUp() override { CKnown2File::SetFolder(dir.path()); }

    QByteArray Stored() const { return ReadFile(CKnown2File::GetPath()); }
    // Lists plain files only, sorted by name. A folder put in the way of a file is therefore not
    // listed, and known2.met comes before known2_64.met.
    QStringList FilesInFolder() const { return QDir(dir.path()).entryList(QDir::Files); }

    QTemporaryDir dir;
    // The braces pick the constructor that takes a size and a fill byte, so this is one byte of
    // value 2, not two bytes.
    const QByteArray version{1, '\x02'};
};

// Blocks of 184320 bytes are counted anew in each part of 9728000 bytes. A whole part needs 53
// leaves, the last one for a shorter block. One byte more starts a new part and gives 54, while
// counting blocks straight through the file would still give 53. The seventh case is two parts
// (106), two whole blocks and 5 bytes, so 109.
TEST(Known2FileCount, LeafCountFollowsPartsAndBlocks)
{
    struct Case
    {
        uint64_t size;
        uint32_t count;
    };
    const Case cases[] = {
        {1, 1},
        {184320, 1},
        {184321, 2},
        {9728000 - 1, 53},
        {9728000, 53},
        {9728001, 54},
        {2 * 9728000ull + 184320 * 2 + 5, 53 * 2 + 3},
        {4290048000ull + 1, 441 * 53 + 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKnown2File::GetExpectedHashCount(c.size), c.count) << c.size;
}

TEST_F(Known2FileTest, FirstStartCreatesFileWithVersionByteOnly)
{
    std::vector<CAICHHash> hashes;
    std::lock_guard lock(CKnown2File::GetMutex());
    // False here means that there was no old file to convert; it is the normal answer on a first
    // start and does not stop the read that follows.
    EXPECT_FALSE(CKnown2File::ConvertOldFile());
    ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes));
    EXPECT_TRUE(hashes.empty());
    EXPECT_EQ(Stored(), version);
}

// The whole records before the damage stay in the file, and the damaged file is kept aside as it was.
TEST_F(Known2FileTest, BrokenTailIsCutAtLastGoodRecord)
{
    struct Case
    {
        const char* what;
        QByteArray tail;
    };
    // Each tail ends inside a different field of the record. The last one has a complete header,
    // but its count asks for 4294967295 * 20 = 85899345900 bytes of leaves, which is more than 32
    // bits can hold, so the length check has to be done in a wider type.
    const Case cases[] = {
        {"leaves cut short", Hash('B') + LittleEndian(3, 4) + Leaves('a', 1)},
        {"count cut short", Hash('B') + LittleEndian(3, 2)},
        {"master hash cut short", Hash('B').left(7)},
        {"count beyond the file", Hash('B') + LittleEndian(0xFFFFFFFF, 4)},
    };
    for (const Case& c : cases)
    {
        const QByteArray good = version + Record('A', 2) + Record('C', 1);
        WriteFile(CKnown2File::GetPath(), good + c.tail);
        std::vector<CAICHHash> hashes;
        std::lock_guard lock(CKnown2File::GetMutex());
        // The capture has to exist before the read, since the message is logged while the file is
        // being repaired.
        const CLogCapture log;
        ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes)) << c.what;
        EXPECT_EQ(hashes, (std::vector{AICHHash('A'), AICHHash('C')})) << c.what;
        EXPECT_EQ(Stored(), good) << c.what;
        // From the second case on, a kept copy of the case before is already there. It has to be
        // replaced, or the bytes would differ here.
        EXPECT_EQ(ReadFile(CKnown2File::GetPath() + QStringLiteral(".unreadable")), good + c.tail) << c.what;
        // The position counts from the start of the file with the version byte: 1 + 64 + 44 = 109.
        // One arg call fills both places marked %1.
        EXPECT_TRUE(log.Contains(QStringLiteral("(the record at byte %1 runs past its end); not loaded: the stored "
                                                "hash trees from byte %1 on")
                                     .arg(good.size())))
            << log.lines.join('\n').toStdString();
    }
}

TEST_F(Known2FileTest, WrongVersionLeavesAnEmptyFile)
{
    // The record itself is well formed, so the version byte alone decides that nothing of it is
    // loaded.
    WriteFile(CKnown2File::GetPath(), QByteArray(1, '\x01') + Record('A', 1));
    std::vector<CAICHHash> hashes;
    std::lock_guard lock(CKnown2File::GetMutex());
    ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes));
    EXPECT_TRUE(hashes.empty());
    EXPECT_EQ(Stored(), version);
}

// A file that holds no trees of ours from its first byte on is kept whole beside a new one instead of being cut to
// nothing, and the trees stored afterwards land in the new file. One that cannot be moved aside is left as it is.
TEST_F(Known2FileTest, UnreadableFileIsKeptAsideAndANewOneStarted)
{
    const QString kept = CKnown2File::GetPath() + QStringLiteral(".unreadable");
    std::mt19937 random(91);
    QByteArray randomBytes(4000, '\0');
    FillPseudoRandom(random, randomBytes);
    // With a first byte of 2 the file would pass the version check and be refused for another
    // reason than the one expected below.
    if (randomBytes[0] == version[0])
        randomBytes[0] = '\x03';
    const QString wrongVersion = QStringLiteral("it does not start with version 2");
    // The third reason depends on the random bytes: those at 20 to 23 are read as the leaf count,
    // and the record overruns the file only if that count is above 198, as 24 + 198 * 20 = 3984
    // still fits into 4000 bytes. Another seed has to keep this true.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString reason;
    } cases[] = {{"random bytes", randomBytes, wrongVersion},
                 {"an older version", QByteArray(1, '\x01') + Record('A', 1), wrongVersion},
                 {"random bytes after the version byte", version + randomBytes,
                  QStringLiteral("the record at byte 1 runs past its end")}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(CKnown2File::GetPath(), c.bytes);
        // Stands for a restart between the rounds. The tree 'E' is appended in every round and has
        // to be written every time, although the round before stored it too.
        CKnown2File::SetFolder(dir.path());
        std::vector<CAICHHash> hashes;
        {
            const CLogCapture log;
            // Lock and capture end with this block, before Append is called without the lock.
            std::lock_guard lock(CKnown2File::GetMutex());
            ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes));
            EXPECT_TRUE(log.Contains(QStringLiteral("\"%1\" could not be read (%2); not loaded: the stored hash trees")
                                         .arg(CKnown2File::GetPath(), c.reason)))
                << log.lines.join('\n').toStdString();
        }
        EXPECT_TRUE(hashes.empty());
        EXPECT_EQ(ReadFile(kept), c.bytes);
        EXPECT_EQ(Stored(), version);
        ASSERT_TRUE(CKnown2File::Append(AICHHash('E'), Leaves('a', 1)));
        ASSERT_TRUE(CKnown2File::Flush());
        EXPECT_EQ(Stored(), version + Record('E', 1));

        // The next start reads the new file without a word.
        CKnown2File::SetFolder(dir.path());
        const CLogCapture log;
        std::lock_guard lock(CKnown2File::GetMutex());
        ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes));
        EXPECT_EQ(hashes, std::vector{AICHHash('E')});
        EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join('\n').toStdString();
        // The name must be free again: the next round should start without a kept copy, and after
        // the last round mkdir needs this very name.
        ASSERT_TRUE(QFile::remove(kept));
    }

    // A folder with something in it where the kept copy would go: the move fails, whoever runs the test. Neither a
    // file without trees nor one with a good start is touched then, nor written.
    ASSERT_TRUE(QDir().mkdir(kept));
    WriteFile(QDir(kept).filePath(QStringLiteral("inside")), QByteArray("x"));
    // The first content has nothing worth keeping, the second a whole record before the damage.
    // Both must be refused alike, because cutting the second without a kept copy would lose its
    // tail for good.
    for (const QByteArray& bytes : {randomBytes, version + Record('A', 1) + randomBytes})
    {
        WriteFile(CKnown2File::GetPath(), bytes);
        CKnown2File::SetFolder(dir.path());
        {
            const CLogCapture log;
            std::vector<CAICHHash> hashes;
            std::lock_guard lock(CKnown2File::GetMutex());
            EXPECT_FALSE(CKnown2File::ReadStoredHashes(hashes));
            EXPECT_TRUE(log.Contains(QStringLiteral("could not be kept aside"))) << log.lines.join('\n').toStdString();
        }
        EXPECT_FALSE(CKnown2File::Append(AICHHash('E'), Leaves('a', 1)));
        // The result is left open, since Append took nothing and there may be nothing to write.
        // What counts is that the file keeps its bytes.
        CKnown2File::Flush();
        EXPECT_EQ(Stored(), bytes);
        // The folder in the way is not listed, so a single name also shows that no temporary file
        // was left behind.
        EXPECT_EQ(FilesInFolder(), QStringList{"known2_64.met"});
    }
}

TEST_F(Known2FileTest, OldFileIsConvertedWithWidenedCounts)
{
    // The counts cover a record without leaves, which must survive, and one of 300, which needs
    // both bytes: 2C 01 has to become 2C 01 00 00. Leaves are copied unchanged.
    WriteFile(CKnown2File::GetOldPath(), Record('A', 2, 2) + Record('B', 0, 2) + Record('C', 300, 2));
    std::lock_guard lock(CKnown2File::GetMutex());
    ASSERT_TRUE(CKnown2File::ConvertOldFile());
    EXPECT_EQ(Stored(), version + Record('A', 2) + Record('B', 0) + Record('C', 300));
    EXPECT_FALSE(CKnown2File::ConvertOldFile()) << "the new file exists now";
    // The old file stays after the conversion. That makes the existing new file the only thing
    // that keeps a second call from converting again.
    EXPECT_EQ(FilesInFolder(), (QStringList{"known2.met", "known2_64.met"}));
}

TEST_F(Known2FileTest, BrokenOldFileIsAbandoned)
{
    // The second record announces 5 leaves, 100 bytes, but only 40 follow.
    WriteFile(CKnown2File::GetOldPath(), Record('A', 2, 2) + Hash('B') + LittleEndian(5, 2) + Leaves('a', 2));
    std::lock_guard lock(CKnown2File::GetMutex());
    EXPECT_FALSE(CKnown2File::ConvertOldFile());
    // No new file may appear, not even one with the intact record 'A': a partial file would count
    // as converted on the next call.
    EXPECT_EQ(FilesInFolder(), QStringList{"known2.met"});
}

TEST_F(Known2FileTest, AppendStoresEachMasterHashOnce)
{
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 2)));
    ASSERT_TRUE(CKnown2File::Flush());
    EXPECT_EQ(Stored(), version + Record('A', 2));
    // A repeat is a success, not an error. 'A' is known from the file by now, while the second 'B'
    // below is known only from the collected batch, so both places have to be searched.
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 2)));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('B'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('B'), Leaves('a', 1))) << "collected, not yet written";
    ASSERT_TRUE(CKnown2File::Flush());
    EXPECT_EQ(Stored(), version + Record('A', 2) + Record('B', 1));
}

TEST_F(Known2FileTest, AppendCutsBrokenTailFirst)
{
    // No read comes before the append here, so Append and Flush have to find the three stray bytes
    // themselves. Written behind them, the record 'C' would be read three bytes out of step and be
    // lost.
    WriteFile(CKnown2File::GetPath(), version + Record('A', 2) + Hash('B').left(3));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('C'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Flush());
    EXPECT_EQ(Stored(), version + Record('A', 2) + Record('C', 1));
}

// Random appends, repeats among them, with batches written at random moments: every tree lands once, in the order
// of its first append, and every one is found, whether written yet or not.
TEST_F(Known2FileTest, EveryTreeIsStoredOnceAndFound)
{
    std::mt19937 random(17);
    std::vector<std::pair<CAICHHash, QByteArray>> appended;
    QByteArray expected = version;
    std::map<QByteArray, QByteArray> leavesOf;
    for (int i = 0; i < 600; ++i)
    {
        // The check for an empty list comes first, so the first round always makes a new tree and
        // the remainder below never divides by zero. Later about one round in four repeats an
        // earlier tree.
        const bool repeat = !appended.empty() && random() % 4 == 0;
        // The zero hash is a placeholder that is overwritten below. The compiler may evaluate the
        // two random() arguments of Leaves in either order, so the trees can differ between
        // compilers; the test does not mind, as the expected bytes are built from the values
        // drawn.
        std::pair<CAICHHash, QByteArray> record =
            repeat ? appended[random() % appended.size()]
                   : std::pair{AICHHash(0), Leaves(char(random()), 1 + random() % 60)};
        if (!repeat)
        {
            FillPseudoRandom(random, std::span(record.first.GetRawHash(), CAICHHash::HASHSIZE));
            appended.push_back(record);
            const QByteArray master(reinterpret_cast<const char*>(record.first.GetRawHash()), CAICHHash::HASHSIZE);
            // Grows for new trees only, which is what makes a repeat written twice, or a batch
            // written out of order, show up in the final comparison.
            expected += master + LittleEndian(uint32_t(record.second.size() / 20), 4) + record.second;
            leavesOf[master] = record.second;
        }
        ASSERT_TRUE(CKnown2File::Append(record.first, record.second));
        // Roughly a dozen flushes in 600 rounds, so that the probe below meets trees in the file
        // as well as trees still collected.
        if (random() % 50 == 0)
        {
            ASSERT_TRUE(CKnown2File::Flush());
        }
        const auto& probe = appended[random() % appended.size()];
        QByteArray leaves;
        ASSERT_TRUE(CKnown2File::ReadLeaves(probe.first, uint32_t(probe.second.size() / 20), leaves));
        ASSERT_EQ(leaves, probe.second);
    }
    ASSERT_TRUE(CKnown2File::Flush());
    EXPECT_EQ(Stored(), expected);

    // The next run indexes the file anew: it finds every tree and stores none a second time.
    CKnown2File::SetFolder(dir.path());
    for (const auto& [hash, leaves] : appended)
        ASSERT_TRUE(CKnown2File::Append(hash, leaves));
    ASSERT_TRUE(CKnown2File::Flush());
    EXPECT_EQ(Stored(), expected);
    std::vector<CAICHHash> stored;
    {
        std::lock_guard lock(CKnown2File::GetMutex());
        ASSERT_TRUE(CKnown2File::ReadStoredHashes(stored));
    }
    // Stops the test on a mismatch, because the loop below uses the index for both lists.
    ASSERT_EQ(stored.size(), appended.size());
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], appended[i].first) << i;
}

// What a damaged file still holds is found; what follows the damage is gone, and new trees land after the good part.
TEST_F(Known2FileTest, DamagedFileKeepsWhatItCan)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        std::vector<char> kept;
        QByteArray keptBytes;
    };
    const QByteArray good = version + Record('A', 2) + Record('B', 3);
    // In the second case the count of 99 asks for 1980 bytes while only the 44 of 'D' follow.
    // Where a record starts is known only from the length of the one before it, so 'D' cannot be
    // found any more, although it is whole.
    const Case cases[] = {
        {"leaves cut short", good + Hash('C') + LittleEndian(2, 4) + Leaves('a', 1), {'A', 'B'}, good},
        {"count beyond the file, records after it",
         good + Hash('C') + LittleEndian(99, 4) + Record('D', 1),
         {'A', 'B'},
         good},
        {"wrong version", QByteArray(1, '\x03') + Record('A', 2), {}, version},
        {"version byte only", version, {}, version},
        {"empty", QByteArray(), {}, version},
    };
    for (const Case& c : cases)
    {
        WriteFile(CKnown2File::GetPath(), c.bytes);
        CKnown2File::SetFolder(dir.path());
        for (char master : {'A', 'B', 'C', 'D'})
        {
            QByteArray leaves;
            const bool kept = std::find(c.kept.begin(), c.kept.end(), master) != c.kept.end();
            // ReadLeaves wants the right leaf count as well as the hash, so 'A' is asked for with
            // 2 and 'B' with 3, as they were written.
            EXPECT_EQ(CKnown2File::ReadLeaves(AICHHash(master),
                                              master == 'A'   ? 2
                                              : master == 'B' ? 3
                                                              : 1,
                                              leaves),
                      kept)
                << c.what << " " << master;
        }
        ASSERT_TRUE(CKnown2File::Append(AICHHash('E'), Leaves('a', 1))) << c.what;
        ASSERT_TRUE(CKnown2File::Flush()) << c.what;
        // For the empty file the expected start is the version byte, which has to be added before
        // the first record.
        EXPECT_EQ(Stored(), c.keptBytes + Record('E', 1)) << c.what;
        QByteArray leaves;
        EXPECT_TRUE(CKnown2File::ReadLeaves(AICHHash('E'), 1, leaves)) << c.what;
    }
}

// The file is replaced behind the index's back; what the new file holds counts, and nothing is stored twice.
TEST_F(Known2FileTest, FileChangedOnDiskIsIndexedAgain)
{
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Flush());
    WriteFile(CKnown2File::GetPath(), version + Record('B', 2) + Record('C', 1));
    QByteArray leaves;
    EXPECT_TRUE(CKnown2File::ReadLeaves(AICHHash('B'), 2, leaves));
    EXPECT_EQ(leaves, Leaves('a', 2));
    // 'C' came with the new file and must not be stored again. 'A' was stored by this process but
    // vanished with the old file, so it has to be written once more, which a stale index would
    // skip.
    ASSERT_TRUE(CKnown2File::Append(AICHHash('C'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Flush());
    EXPECT_EQ(Stored(), version + Record('B', 2) + Record('C', 1) + Record('A', 1));
}

// A batch that cannot be written stays collected, is still found, and lands with the next flush that can write.
TEST_F(Known2FileTest, FailedBatchIsKeptForTheNextFlush)
{
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Flush());
    // A folder where the file belongs can be neither opened for writing nor created, whoever runs the test.
    ASSERT_TRUE(QFile::remove(CKnown2File::GetPath()));
    ASSERT_TRUE(QDir().mkdir(CKnown2File::GetPath()));
    // Append only collects, so it succeeds even though the path is a folder and nothing can be
    // written.
    ASSERT_TRUE(CKnown2File::Append(AICHHash('B'), Leaves('b', 2)));
    EXPECT_FALSE(CKnown2File::Flush());
    QByteArray leaves;
    EXPECT_TRUE(CKnown2File::ReadLeaves(AICHHash('B'), 2, leaves));
    EXPECT_EQ(leaves, Leaves('b', 2));
    ASSERT_TRUE(QDir().rmdir(CKnown2File::GetPath()));
    ASSERT_TRUE(CKnown2File::Flush());
    // 'A' is missing on purpose: it had been written and was deleted with its file. Only the batch
    // that failed is written again, after a new version byte.
    EXPECT_EQ(Stored(), version + Hash('B') + LittleEndian(2, 4) + Leaves('b', 2));
}

TEST_F(Known2FileTest, ReadLeavesFindsRecordByMasterHash)
{
    // The lookups are done without a repair beforehand, so the whole records have to be found in
    // spite of the four stray bytes at the end.
    WriteFile(CKnown2File::GetPath(), version + Record('A', 2) + Record('B', 3) + Hash('Z').left(4));
    struct Case
    {
        char master;
        uint32_t expected;
        bool found;
    };
    const Case cases[] = {
        {'B', 3, true},
        {'A', 2, true},
        {'A', 3, false}, // stored count differs from the file's
        {'Q', 1, false}, // reaches the broken tail
    };
    for (const Case& c : cases)
    {
        QByteArray leaves;
        EXPECT_EQ(CKnown2File::ReadLeaves(AICHHash(c.master), c.expected, leaves), c.found) << c.master;
        if (c.found)
        {
            EXPECT_EQ(leaves, Leaves('a', c.expected));
        }
    }
}

TEST_F(Known2FileTest, ReadLeavesWithoutFile)
{
    QByteArray leaves;
    EXPECT_FALSE(CKnown2File::ReadLeaves(AICHHash('A'), 1, leaves));
    // A lookup must not create the file, unlike ReadStoredHashes, which starts a new one.
    EXPECT_TRUE(FilesInFolder().isEmpty());
}

TEST_F(Known2FileTest, CompactionDropsRecordsAndReplacesFile)
{
    WriteFile(CKnown2File::GetPath(), version + Record('A', 2) + Record('B', 3) + Record('C', 1) + Record('D', 0));
    CKnown2File::CompactResult result;
    {
        std::lock_guard lock(CKnown2File::GetMutex());
        // The callback is asked per stored master hash while the lock is held. Remove and Purge
        // both drop the record and differ only in the counter they raise.
        ASSERT_TRUE(CKnown2File::Compact(
            [](const CAICHHash& hash)
            {
                if (hash == AICHHash('B'))
                    return CKnown2File::Verdict::Remove;
                return hash == AICHHash('D') ? CKnown2File::Verdict::Purge : CKnown2File::Verdict::Keep;
            },
            result));
    }
    EXPECT_EQ(Stored(), version + Record('A', 2) + Record('C', 1));
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(result.purged, 1u);
    // Whole records count, headers included: 'B' takes 24 + 60 bytes and 'D', which has no leaves,
    // takes 24, together 108.
    EXPECT_EQ(result.freedBytes, 24u + 60u + 24u);
    EXPECT_EQ(FilesInFolder(), QStringList{"known2_64.met"});
}

// The start-up sync decides from the shared files it saw; a tree stored since belongs to a file hashed later.
TEST_F(Known2FileTest, CompactionKeepsTreesAddedSinceStartUp)
{
    WriteFile(CKnown2File::GetPath(), version + Record('A', 2));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('B'), Leaves('a', 1)));
    ASSERT_TRUE(CKnown2File::Flush());
    // 'C' is left unflushed on purpose. 'B' is on disk and 'C' only collected when the compaction
    // runs, and both must outlive a verdict of Remove; 'C' has to be in the file afterwards
    // without a further Flush.
    ASSERT_TRUE(CKnown2File::Append(AICHHash('C'), Leaves('a', 3)));
    CKnown2File::CompactResult result;
    {
        std::lock_guard lock(CKnown2File::GetMutex());
        ASSERT_TRUE(CKnown2File::Compact([](const CAICHHash&) { return CKnown2File::Verdict::Remove; }, result));
    }
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(Stored(), version + Record('B', 1) + Record('C', 3));
    QByteArray leaves;
    EXPECT_TRUE(CKnown2File::ReadLeaves(AICHHash('C'), 3, leaves));
}

TEST_F(Known2FileTest, FailedCompactionKeepsOriginal)
{
    // The count of 9 asks for 180 bytes and 20 are there. Compact does not cut such a tail as
    // ReadStoredHashes does: it returns false, and neither a kept copy nor a half-written new file
    // may remain.
    const QByteArray broken = version + Record('A', 2) + Hash('B') + LittleEndian(9, 4) + Leaves('a', 1);
    WriteFile(CKnown2File::GetPath(), broken);
    CKnown2File::CompactResult result;
    std::lock_guard lock(CKnown2File::GetMutex());
    EXPECT_FALSE(CKnown2File::Compact([](const CAICHHash&) { return CKnown2File::Verdict::Keep; }, result));
    EXPECT_EQ(Stored(), broken);
    EXPECT_EQ(FilesInFolder(), QStringList{"known2_64.met"});
}
} // namespace
