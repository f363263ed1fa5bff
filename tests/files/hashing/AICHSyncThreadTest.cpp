#include "TestFiles.h"
#include "TestWait.h"
#include "files/hashing/AICHSyncThread.h"

#include "LogCapture.h"

#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class AICHSyncThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"config", "shared"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        base = QDir(dir.path()).canonicalPath() + "/";
        CKnown2File::SetFolder(base + "config");
        WriteFile(base + "shared/one.bin", QByteArray(400000, '1'));
        WriteFile(base + "shared/two.bin", QByteArray(9728000 + 10, '2'));
        WriteFile(base + "shared/small.bin", QByteArray(1000, 's'));
        settings.configFolder = base + "config";
        settings.sharedFolders = {base + "shared"};
        // First run: hash both files, which stores their trees.
        CKnownFilesStore firstStore(base + "config");
        {
            CSharedFileIndex firstIndex(firstStore, settings);
            Pump([&] { return firstIndex.GetHashingCount() == 0; });
        }
        firstStore.Save();
    }

    template <typename Done> static void Pump(Done done)
    {
        ASSERT_TRUE(WaitUntil(done, 120000));
        QCoreApplication::processEvents();
    }
    static QByteArray Known2() { return ReadFile(CKnown2File::GetPath()); }
    // Starts the program's second run: the store and the index as they come up, then the sync.
    void SecondRun(CAICHSyncThread::Settings syncSettings = {})
    {
        index.reset();
        // A new process knows nothing of the trees the last one stored.
        CKnown2File::SetFolder(base + "config");
        store = std::make_unique<CKnownFilesStore>(base + "config");
        index = std::make_unique<CSharedFileIndex>(*store, settings);
        ASSERT_EQ(index->GetHashingCount(), 0u);
        CAICHSyncThread sync(*index, *store, syncSettings);
        sync.Start();
        Pump([&] { return sync.IsFinished(); });
    }

    QTemporaryDir dir;
    QString base;
    SharedFolderSettings settings;
    std::unique_ptr<CKnownFilesStore> store;
    std::unique_ptr<CSharedFileIndex> index;
};

TEST_F(AICHSyncThreadTest, CompleteFileIsLeftAlone)
{
    const QByteArray before = Known2();
    ASSERT_EQ(before.size(), 1 + (24 + 3 * 20) + (24 + 54 * 20) + (24 + 20));
    SecondRun();
    EXPECT_EQ(Known2(), before);
}

TEST_F(AICHSyncThreadTest, TreeLostWithTruncatedTailIsComputedAgain)
{
    const QByteArray before = Known2();
    QFile file(CKnown2File::GetPath());
    ASSERT_TRUE(file.resize(before.size() - 30));
    const CLogCapture log;
    SecondRun();
    CLogService::Instance().Queue().HandleLogQueues(); // the thread's lines wait for the main loop
    // The known files themselves are not touched by a damaged tree file; the message says what is lost.
    EXPECT_TRUE(
        log.Contains(QStringLiteral("the file known2_64.met is corrupted, unable to load the stored hash trees")))
        << log.lines.join('\n').toStdString();
    EXPECT_FALSE(log.Contains(QStringLiteral("known files")));
    const QByteArray after = Known2();
    EXPECT_EQ(after.size(), before.size()) << "the cut record was dropped and stored again";
    for (CKnownFile* known : {store->FindByPath(base + "shared/one.bin"), store->FindByPath(base + "shared/two.bin"),
                              store->FindByPath(base + "shared/small.bin")})
    {
        ASSERT_NE(known, nullptr);
        EXPECT_EQ(known->GetAICHHashset().GetStatus(), AICHStatusComplete);
        EXPECT_TRUE(known->GetAICHHashset().ReadFromKnown2()) << known->GetFileName().toStdString();
    }
}

TEST_F(AICHSyncThreadTest, StoredTreeIsReadOnlyForACompleteSetAndMustLeadToItsMasterHash)
{
    SecondRun();
    CKnownFile* known = store->FindByPath(base + "shared/one.bin");
    ASSERT_NE(known, nullptr);
    CAICHFileHashSet& set = known->GetAICHHashset();
    CLogCapture log;
    ASSERT_TRUE(set.ReadFromKnown2());

    // A set that is not complete is not looked up at all.
    set.SetStatus(AICHStatusVerified);
    EXPECT_FALSE(set.ReadFromKnown2());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    set.SetStatus(AICHStatusComplete);

    // One changed leaf of the file's record no longer leads to the master hash.
    QByteArray bytes = Known2();
    const qsizetype record =
        bytes.indexOf(QByteArray(reinterpret_cast<const char*>(set.GetMasterHash().GetRawHash()), CAICHHash::HASHSIZE));
    ASSERT_GT(record, 0);
    bytes[record + 24 + 5] = static_cast<char>(bytes[record + 24 + 5] ^ 0x01);
    WriteFile(CKnown2File::GetPath(), bytes);
    EXPECT_FALSE(set.ReadFromKnown2());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral(
                             "Failed to load HashSet: Calculated Masterhash differs from given Masterhash - hashset "
                             "corrupt!")});
    EXPECT_EQ(set.GetStatus(), AICHStatusComplete);
    EXPECT_TRUE(set.HasValidMasterHash()) << "the master hash stays for the next attempt";
}

// A record whose header is intact but whose leaves are not still looks stored; the sync reads each tree back.
TEST_F(AICHSyncThreadTest, DamagedLeafOfAStoredTreeIsFoundAndTheTreeComputedAgain)
{
    const QByteArray intact = Known2();
    // Every record, and where its last leaf lies: of a one-block file the leaf is the whole tree.
    QList<QByteArray> records;
    QList<qsizetype> lastLeaves;
    for (qsizetype at = 1; at < intact.size();)
    {
        const qsizetype count = uint8_t(intact[at + 20]) | qsizetype(uint8_t(intact[at + 21])) << 8;
        records.append(intact.mid(at, 24 + count * 20));
        lastLeaves.append(at + 24 + (count - 1) * 20);
        at += 24 + count * 20;
    }
    ASSERT_EQ(records.size(), 3);
    QByteArray damaged = intact;
    for (const qsizetype leaf : lastLeaves)
        damaged[leaf + 7] = char(damaged[leaf + 7] ^ 0x40);

    // With downloaded files remembered and nothing purged a damaged record must still go.
    for (const CAICHSyncThread::Settings& syncSettings :
         {CAICHSyncThread::Settings{}, CAICHSyncThread::Settings{true, false, false}})
    {
        WriteFile(CKnown2File::GetPath(), damaged);
        const CLogCapture log;
        SecondRun(syncSettings);
        CLogService::Instance().Queue().HandleLogQueues();
        for (const char* name : {"one.bin", "two.bin", "small.bin"})
        {
            const QString warning =
                QStringLiteral("The stored hash tree of \"%1\" in known2_64.met is damaged: it is computed again");
            EXPECT_TRUE(log.Contains(warning.arg(name))) << name << log.lines.join('\n').toStdString();
            CKnownFile* known = store->FindByPath(base + "shared/" + name);
            ASSERT_NE(known, nullptr);
            EXPECT_EQ(known->GetAICHHashset().GetStatus(), AICHStatusComplete) << name;
            EXPECT_TRUE(known->GetAICHHashset().ReadFromKnown2()) << name;
        }
        EXPECT_TRUE(log.Contains(QStringLiteral("Found 3 files without valid AICH Hashset")));
        // The damaged records are gone, the computed ones stored once each.
        const QByteArray after = Known2();
        EXPECT_EQ(after.size(), intact.size());
        for (const QByteArray& record : records)
            EXPECT_TRUE(after.contains(record));

        // The next start finds every tree sound and leaves the file alone.
        const CLogCapture nextLog;
        SecondRun(syncSettings);
        CLogService::Instance().Queue().HandleLogQueues();
        EXPECT_FALSE(nextLog.Contains(QStringLiteral("damaged"))) << nextLog.lines.join('\n').toStdString();
        EXPECT_EQ(Known2(), after);
    }
}

TEST_F(AICHSyncThreadTest, UnusedRecordsArePurgedUnlessDownloadedFilesAreKept)
{
    QByteArray stray(20, '\x5A');
    stray += QByteArray("\x01\x00\x00\x00", 4) + QByteArray(20, '\x33');
    WriteFile(CKnown2File::GetPath(), Known2() + stray);
    const QByteArray withStray = Known2();

    struct Case
    {
        bool remember;
        bool partiallyPurge;
        bool strayKept;
    };
    const Case cases[] = {
        {true, false, true},
        {true, true, false},
        {false, false, false},
    };
    for (const Case& c : cases)
    {
        WriteFile(CKnown2File::GetPath(), withStray);
        SecondRun({c.remember, c.partiallyPurge, false});
        EXPECT_EQ(Known2().endsWith(stray), c.strayKept) << c.remember << c.partiallyPurge;
        EXPECT_EQ(Known2().size(), withStray.size() - (c.strayKept ? 0 : stray.size()));
    }
}

TEST_F(AICHSyncThreadTest, OldFileIsConvertedBeforeTheSync)
{
    // The stored trees, moved into the older layout with 16-bit counts.
    const QByteArray current = Known2();
    QByteArray old;
    for (qsizetype at = 1; at < current.size();)
    {
        const uint32_t count = uint8_t(current[at + 20]) | uint32_t(uint8_t(current[at + 21])) << 8;
        old += current.mid(at, 20) + current.mid(at + 20, 2) + current.mid(at + 24, qsizetype(count) * 20);
        at += 24 + qsizetype(count) * 20;
    }
    ASSERT_TRUE(QFile::remove(CKnown2File::GetPath()));
    WriteFile(CKnown2File::GetOldPath(), old);
    SecondRun();
    EXPECT_EQ(Known2(), current);
}
} // namespace
