#include "files/known/Known2File.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    return CAICHHash(reinterpret_cast<const uint8_t*>(Hash(fill).constData()));
}

QByteArray LittleEndian(uint32_t value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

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
    return Hash(master) + LittleEndian(count, countSize) + Leaves('a', count);
}

class Known2FileTest : public ::testing::Test
{
protected:
    void SetUp() override { CKnown2File::SetFolder(dir.path()); }

    static void WriteBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray ReadBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray Stored() const { return ReadBytes(CKnown2File::GetPath()); }
    QStringList FilesInFolder() const { return QDir(dir.path()).entryList(QDir::Files); }

    QTemporaryDir dir;
    const QByteArray version{1, '\x02'};
};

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
    EXPECT_FALSE(CKnown2File::ConvertOldFile());
    ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes));
    EXPECT_TRUE(hashes.empty());
    EXPECT_EQ(Stored(), version);
}

TEST_F(Known2FileTest, BrokenTailIsCutAtLastGoodRecord)
{
    struct Case
    {
        const char* what;
        QByteArray tail;
    };
    const Case cases[] = {
        {"leaves cut short", Hash('B') + LittleEndian(3, 4) + Leaves('a', 1)},
        {"count cut short", Hash('B') + LittleEndian(3, 2)},
        {"master hash cut short", Hash('B').left(7)},
        {"count beyond the file", Hash('B') + LittleEndian(0xFFFFFFFF, 4)},
    };
    for (const Case& c : cases)
    {
        const QByteArray good = version + Record('A', 2) + Record('C', 1);
        WriteBytes(CKnown2File::GetPath(), good + c.tail);
        std::vector<CAICHHash> hashes;
        std::lock_guard lock(CKnown2File::GetMutex());
        ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes)) << c.what;
        EXPECT_EQ(hashes, (std::vector{AICHHash('A'), AICHHash('C')})) << c.what;
        EXPECT_EQ(Stored(), good) << c.what;
    }
}

TEST_F(Known2FileTest, WrongVersionLeavesAnEmptyFile)
{
    WriteBytes(CKnown2File::GetPath(), QByteArray(1, '\x01') + Record('A', 1));
    std::vector<CAICHHash> hashes;
    std::lock_guard lock(CKnown2File::GetMutex());
    ASSERT_TRUE(CKnown2File::ReadStoredHashes(hashes));
    EXPECT_TRUE(hashes.empty());
    EXPECT_EQ(Stored(), version);
}

TEST_F(Known2FileTest, OldFileIsConvertedWithWidenedCounts)
{
    WriteBytes(CKnown2File::GetOldPath(), Record('A', 2, 2) + Record('B', 0, 2) + Record('C', 300, 2));
    std::lock_guard lock(CKnown2File::GetMutex());
    ASSERT_TRUE(CKnown2File::ConvertOldFile());
    EXPECT_EQ(Stored(), version + Record('A', 2) + Record('B', 0) + Record('C', 300));
    EXPECT_FALSE(CKnown2File::ConvertOldFile()) << "the new file exists now";
    EXPECT_EQ(FilesInFolder(), (QStringList{"known2.met", "known2_64.met"}));
}

TEST_F(Known2FileTest, BrokenOldFileIsAbandoned)
{
    WriteBytes(CKnown2File::GetOldPath(), Record('A', 2, 2) + Hash('B') + LittleEndian(5, 2) + Leaves('a', 2));
    std::lock_guard lock(CKnown2File::GetMutex());
    EXPECT_FALSE(CKnown2File::ConvertOldFile());
    EXPECT_EQ(FilesInFolder(), QStringList{"known2.met"});
}

TEST_F(Known2FileTest, AppendStoresEachMasterHashOnce)
{
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 2)));
    EXPECT_EQ(Stored(), version + Record('A', 2));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('A'), Leaves('a', 2)));
    EXPECT_EQ(Stored(), version + Record('A', 2));
    ASSERT_TRUE(CKnown2File::Append(AICHHash('B'), Leaves('a', 1)));
    EXPECT_EQ(Stored(), version + Record('A', 2) + Record('B', 1));
}

TEST_F(Known2FileTest, AppendRefusesFileWithBrokenTail)
{
    const QByteArray broken = version + Record('A', 2) + Hash('B').left(3);
    WriteBytes(CKnown2File::GetPath(), broken);
    EXPECT_FALSE(CKnown2File::Append(AICHHash('C'), Leaves('a', 1)));
    EXPECT_EQ(Stored(), broken);
}

TEST_F(Known2FileTest, ReadLeavesFindsRecordByMasterHash)
{
    WriteBytes(CKnown2File::GetPath(), version + Record('A', 2) + Record('B', 3) + Hash('Z').left(4));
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
    EXPECT_TRUE(FilesInFolder().isEmpty());
}

TEST_F(Known2FileTest, CompactionDropsRecordsAndReplacesFile)
{
    WriteBytes(CKnown2File::GetPath(), version + Record('A', 2) + Record('B', 3) + Record('C', 1) + Record('D', 0));
    CKnown2File::CompactResult result;
    {
        std::lock_guard lock(CKnown2File::GetMutex());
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
    EXPECT_EQ(result.freedBytes, 24u + 60u + 24u);
    EXPECT_EQ(FilesInFolder(), QStringList{"known2_64.met"});
}

TEST_F(Known2FileTest, FailedCompactionKeepsOriginal)
{
    const QByteArray broken = version + Record('A', 2) + Hash('B') + LittleEndian(9, 4) + Leaves('a', 1);
    WriteBytes(CKnown2File::GetPath(), broken);
    CKnown2File::CompactResult result;
    std::lock_guard lock(CKnown2File::GetMutex());
    EXPECT_FALSE(CKnown2File::Compact([](const CAICHHash&) { return CKnown2File::Verdict::Keep; }, result));
    EXPECT_EQ(Stored(), broken);
    EXPECT_EQ(FilesInFolder(), QStringList{"known2_64.met"});
}
} // namespace
