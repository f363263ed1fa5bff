/*
 * Runs the index of shared files against real folders, with a thread that hashes new files and a
 * store that remembers the known ones. Building an index scans the folders: known files are shared
 * at once, and new ones are queued for hashing. Results of that thread arrive as events in the
 * test's own thread, so a file becomes shared when the test lets events run. Tests that need a
 * file to stay in the queue hold the hashing mutex while they build the index. The index refers to
 * the store, which therefore has to outlive it.
 */
#include "TestFiles.h"
#include "TestWait.h"
#include "TestTools.h"
#include "TestPermissions.h"
#include "LogCapture.h"
#include "TestMedia.h"
#include "files/shared/SharedFileIndex.h"

#include "core/crypto/HashCoding.h"
#include "files/hashing/HashingControl.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace
{
class SharedFileIndexTest : public ::testing::Test
{
protected:
    // Paths are compared as text, so the base is the canonical one, free of symbolic links, and
    // ends in a slash so that names can simply be appended. The folder of CKnown2File is set for
    // the whole class and must be moved to this test's directory each time.
    void SetUp() override
    {
        for (const char* folder : {"config", "incoming", "shared", "other"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        base = QDir(dir.path()).canonicalPath() + "/";
        CKnown2File::SetFolder(base + "config");
        store = std::make_unique<CKnownFilesStore>(base + "config");
    }

    // The folder "other" is left out on purpose, as a place for files shared one by one. The
    // incoming folder is named separately and is shared without being listed.
    SharedFolderSettings Settings() const
    {
        SharedFolderSettings settings;
        settings.configFolder = base + "config";
        settings.incomingFolder = base + "incoming";
        settings.sharedFolders = {base + "shared"};
        return settings;
    }
    // Runs the queued results of the hashing thread until nothing waits any more.
    static void FinishHashing(const CSharedFileIndex& index)
    {
        // Waiting runs the events that deliver the results; a plain sleep would leave the count
        // where it is. While a test holds the hashing mutex this would wait for the whole two
        // minutes and fail.
        ASSERT_TRUE(WaitUntil([&] { return index.GetHashingCount() == 0; }, 120000));
    }
    // The eD2k and block-tree hashes of a file as rhash computes them.
    static QString ReferenceHashes(const QString& path)
    {
        // An independent program gives the expected values, so an error in our own hashing cannot
        // confirm itself. It prints the first hash in hexadecimal and the second in base 32, with
        // a space between.
        return QString::fromLatin1(RunTool("rhash", {"--printf=%{ed2k} %{aich}", path})).trimmed();
    }
    static QString OurHashes(const CKnownFile& file)
    {
        // Brought to the same form as the output of rhash, in lower case, so that both can be
        // compared as one string.
        return HashToHexString(file.GetFileHash().data()).toLower() + " " +
               EncodeBase32Hash20(file.GetAICHHashset().GetMasterHash().GetRawHash()).toLower();
    }
    // Whether this process holds the file open: the hashing thread is reading it.
    static bool IsOpenHere(const QString& path)
    {
        // On Linux the entries of /proc/self/fd are links to the open files. Errors go into a
        // variable instead of being thrown, since another thread may close a file between the
        // listing and the reading of its link.
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error))
            if (std::filesystem::read_symlink(fd.path(), error) == path.toStdString())
                return true;
        return false;
    }
    void Restart()
    {
        // The old store is saved before the new one reads the folder. An index built on the old
        // store must be gone by now, as its reference would be left dangling.
        store->Save();
        store = std::make_unique<CKnownFilesStore>(base + "config");
    }

    // Members are destroyed in reverse order, so the store goes while its folder still exists.
    QTemporaryDir dir;
    QString base;
    std::unique_ptr<CKnownFilesStore> store;
};

TEST_F(SharedFileIndexTest, NewFilesAreHashedOnceAndKnownAfterRestart)
{
    WriteFile(base + "shared/small.txt", "hello");
    // One full eD2k part of 9728000 bytes, then a second part with one full block of 184320 bytes
    // and a block of 7. This exercises the hash over several parts and the short end of the block
    // tree.
    WriteFile(base + "shared/parts.bin", QByteArray(9728000 + 184320 + 7, 'p'));
    WriteFile(base + "incoming/done.avi", QByteArray(300000, 'd'));
    WriteFile(base + "shared/empty.txt", "");
    {
        CSharedFileIndex index(*store, Settings());
        // Four files are there but three are queued: the empty one is passed over. The count is
        // exact even if the thread is already done, because no result is taken in before events
        // run.
        EXPECT_EQ(index.GetHashingCount(), 3u);
        EXPECT_EQ(index.GetCount(), 0u) << "nothing is shared before it is hashed";
        FinishHashing(index);
        EXPECT_EQ(index.GetCount(), 3u);
        EXPECT_EQ(store->GetCount(), 3u);
        for (const char* name : {"shared/small.txt", "shared/parts.bin", "incoming/done.avi"})
        {
            const CKnownFile* file = store->FindByPath(base + name);
            ASSERT_NE(file, nullptr) << name;
            EXPECT_TRUE(index.IsFilePtrInList(file));
            EXPECT_EQ(OurHashes(*file), ReferenceHashes(base + name)) << name;
        }
    }
    std::vector<CAICHHash> stored;
    {
        // The mutex is held while the stored hashes are read, and the block releases it before
        // another index is built.
        std::lock_guard lock(CKnown2File::GetMutex());
        ASSERT_TRUE(CKnown2File::ReadStoredHashes(stored));
    }
    // One stored set for each hashed file.
    EXPECT_EQ(stored.size(), 3u);

    Restart();
    CSharedFileIndex again(*store, Settings());
    // Size and content are unchanged, so the records from the store are enough and nothing is
    // hashed again.
    EXPECT_EQ(again.GetHashingCount(), 0u);
    EXPECT_EQ(again.GetCount(), 3u);
}

TEST_F(SharedFileIndexTest, ReloadPicksUpNewFilesAndDropsVanishedOnes)
{
    WriteFile(base + "shared/first.txt", "first");
    CSharedFileIndex index(*store, Settings());
    FinishHashing(index);
    const CKnownFile* first = store->FindByPath(base + "shared/first.txt");
    ASSERT_NE(first, nullptr);
    // A copy of the hash, so that the checks after the reload do not depend on the record of the
    // vanished file.
    const FileHash firstHash = first->GetFileHash();

    WriteFile(base + "shared/second.txt", "second");
    ASSERT_TRUE(QFile::remove(base + "shared/first.txt"));
    // The index notices neither the new nor the missing file until this call. One leaves and one
    // arrives, which keeps the count at 1.
    index.Reload();
    FinishHashing(index);
    EXPECT_EQ(index.GetCount(), 1u);
    EXPECT_EQ(index.FindFileByHash(firstHash.data()), nullptr);
    EXPECT_TRUE(index.WasUnshared(firstHash.data()));
    EXPECT_NE(store->FindByPath(base + "shared/second.txt"), nullptr);

    ASSERT_TRUE(QDir(base).mkpath("added"));
    WriteFile(base + "added/third.txt", "third");
    EXPECT_TRUE(index.AddSharedDirectory(base + "added"));
    // The same folder with a slash at the end is recognised as shared already.
    EXPECT_FALSE(index.AddSharedDirectory(base + "added/"));
    FinishHashing(index);
    EXPECT_EQ(index.GetCount(), 2u);
}

TEST_F(SharedFileIndexTest, FileThatVanishesBeforeHashingIsDropped)
{
    WriteFile(base + "shared/gone.txt", "soon gone");
    WriteFile(base + "shared/kept.txt", "kept");
    // Taken before the index exists, so that the hashing thread cannot start on a file before it
    // is deleted.
    std::unique_lock hashing(CHashingControl::GetHashingMutex());
    CSharedFileIndex index(*store, Settings());
    EXPECT_EQ(index.GetHashingCount(), 2u);
    ASSERT_TRUE(QFile::remove(base + "shared/gone.txt"));
    // Must come before the wait, which needs the thread to go on. The vanished file has to leave
    // the count too, or the wait would run out.
    hashing.unlock();
    FinishHashing(index);
    EXPECT_EQ(index.GetCount(), 1u);
    EXPECT_EQ(store->GetCount(), 1u);
    EXPECT_NE(store->FindByPath(base + "shared/kept.txt"), nullptr);
}

// Folders scanned again while their files wait queue none of them twice, the file at hand included; once the queue
// has run dry, each was hashed once and the known files are on disk without a save of their own.
TEST_F(SharedFileIndexTest, RescanWhileHashingQueuesEachFileOnce)
{
    constexpr int COUNT = 60;
    // Lengths run from 3000 to 3059 bytes with a different filler each, so no two files have the
    // same content and none can be dropped as a duplicate.
    for (int i = 0; i < COUNT; ++i)
        WriteFile(base + QStringLiteral("shared/f%1.bin").arg(i), QByteArray(3000 + i, char(i)));
    CLogCapture log;
    std::unique_lock hashing(CHashingControl::GetHashingMutex());
    CSharedFileIndex index(*store, Settings());
    EXPECT_EQ(index.GetHashingCount(), size_t(COUNT));
    // With the mutex held all 60 files are still waiting, including one the thread may already
    // have picked up. Neither the reload nor the repeated folder may raise the count.
    index.Reload();
    EXPECT_FALSE(index.AddSharedDirectory(base + "shared"));
    EXPECT_EQ(index.GetHashingCount(), size_t(COUNT));
    hashing.unlock();
    FinishHashing(index);
    // Lines logged by the hashing thread wait in a queue; this hands them to the capture before
    // they are counted.
    CLogService::Instance().Queue().HandleLogQueues();

    EXPECT_EQ(index.GetCount(), size_t(COUNT));
    EXPECT_EQ(log.lines.filter("Hashing file:").size(), COUNT);
    EXPECT_FALSE(log.Contains("Duplicate shared files"));
    // A second store reads the same folder although the test has not called Save, which shows that
    // the records were written when the queue ran dry.
    CKnownFilesStore reloaded(base + "config");
    EXPECT_EQ(reloaded.GetCount(), size_t(COUNT));
}

TEST_F(SharedFileIndexTest, UnreadableFileIsLoggedOnceAndSkipped)
{
    const CFilePermissionsBind permissionsBind;
    // A process with root's rights could read the file regardless, and there would be no refusal
    // to observe.
    if (!permissionsBind.Binds())
        GTEST_SKIP() << "file permissions do not bind this process";
    WriteFile(base + "shared/locked.txt", "no access");
    WriteFile(base + "shared/open.txt", "readable");
    ASSERT_TRUE(QFile::setPermissions(base + "shared/locked.txt", QFileDevice::Permissions()));
    CLogCapture capture;
    {
        // The inner block ends the index before the log is read, so that all its lines are in by
        // then.
        CSharedFileIndex index(*store, Settings());
        FinishHashing(index);
        EXPECT_EQ(index.GetCount(), 1u);
    }
    CLogService::Instance().Queue().HandleLogQueues();
    EXPECT_EQ(store->GetCount(), 1u);
    EXPECT_EQ(store->FindByPath(base + "shared/locked.txt"), nullptr);
    EXPECT_NE(store->FindByPath(base + "shared/open.txt"), nullptr);
    // Exactly one line: a file that cannot be read is reported once and not tried over and over.
    EXPECT_EQ(capture.lines.filter("Permission denied").size(), 1) << capture.lines.join('\n').toStdString();
}

TEST_F(SharedFileIndexTest, DuplicateContentIsSharedOnce)
{
    WriteFile(base + "shared/a.txt", "same bytes");
    WriteFile(base + "other/b.txt", "same bytes");
    CSharedFileIndex index(*store, Settings());
    // Accepted although the content is a duplicate, because that shows only after hashing. Of the
    // two equal files one record remains; which of them it is stays open here.
    EXPECT_TRUE(index.ShareSingleFile(base + "other/b.txt"));
    FinishHashing(index);
    EXPECT_EQ(index.GetCount(), 1u);
    EXPECT_EQ(store->GetCount(), 1u);
}

TEST_F(SharedFileIndexTest, ReplacedRecordIsReplacedInTheIndexToo)
{
    WriteFile(base + "shared/a.txt", "replaced record");
    CSharedFileIndex index(*store, Settings());
    // Links the store to the index, so that a record exchanged in the store is exchanged in the
    // index as well.
    store->SetSharedFileIndex(&index);
    FinishHashing(index);
    const CKnownFile* old = store->FindByPath(base + "shared/a.txt");
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(index.IsFilePtrInList(old));

    // The same file hashed once more, as a second record of one hash in known.met or a finished download is.
    auto again = std::make_unique<CKnownFile>();
    ASSERT_TRUE(again->HashFromDisk(base + "shared/", "a.txt", false));
    // The plain pointer is taken before ownership moves to the store. The old pointer is not used
    // after that, since the store may have freed the record.
    const CKnownFile* replacement = again.get();
    store->AddKnownFile(std::move(again));

    EXPECT_EQ(store->FindByHash(replacement->GetFileHash()), replacement);
    EXPECT_EQ(index.FindFileByHash(replacement->GetFileHash().data()), replacement);
    EXPECT_TRUE(index.IsFilePtrInList(replacement));
    // The hash stays shared throughout, so replacing the record must not count as an end of
    // sharing.
    EXPECT_FALSE(index.WasUnshared(replacement->GetFileHash().data()));
    EXPECT_EQ(index.GetCount(), 1u);
    // The index is local and dies before the store, so the store has to forget it first.
    store->SetSharedFileIndex(nullptr);
}

TEST_F(SharedFileIndexTest, NewFilesFollowTheUploadPriorityAndMetadataSettings)
{
    struct Case
    {
        bool automaticPriority;
        int extractMetaData;
        uint8_t priority;
        bool tags;
    };
    // Each row sets both preferences and names the result: automatic priority gives PR_HIGH,
    // manual gives PR_NORMAL, and tags are read only when extraction is on.
    for (const Case& item : {Case{true, 1, PR_HIGH, true}, Case{false, 0, PR_NORMAL, false}})
    {
        SCOPED_TRACE(testing::Message() << "UAPPref " << item.automaticPriority << ", ExtractMetaData "
                                        << item.extractMetaData);
        // Set before the index is built, so that the settings are in force when the file is
        // hashed.
        CPreferenceStore::SetValue(EPref::UAPPref, qlonglong(item.automaticPriority ? 1 : 0));
        CPreferenceStore::SetValue(EPref::ExtractMetaData, qlonglong(item.extractMetaData));
        const QString name = QString("song%1.mp3").arg(item.extractMetaData);
        // Name and first argument depend on the row, which keeps the second file from being a
        // duplicate of the first; that one still lies in the shared folder.
        WriteFile(base + "shared/" + name, Mp3WithId3v1(400 + item.extractMetaData, "Title", "Artist", "Album"));
        CSharedFileIndex index(*store, Settings());
        FinishHashing(index);
        const CKnownFile* file = store->FindByPath(base + "shared/" + name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->IsAutoUpPriority(), item.automaticPriority);
        EXPECT_EQ(file->GetUpPriority(), item.priority);
        EXPECT_EQ(file->GetStringTag(FT_MEDIA_TITLE), item.tags ? "Title" : "");
        EXPECT_EQ(file->GetMetaDataVer(), item.tags ? 2u : 0u);
    }
}

TEST_F(SharedFileIndexTest, SingleFilesAreSharedAndExcluded)
{
    WriteFile(base + "other/single.txt", "single");
    WriteFile(base + "incoming/done.txt", "done");
    CSharedFileIndex index(*store, Settings());
    EXPECT_TRUE(index.ShareSingleFile(base + "other/single.txt"));
    FinishHashing(index);
    // The file from "incoming" and the one shared singly.
    EXPECT_EQ(index.GetCount(), 2u);
    EXPECT_TRUE(index.GetSingleFilesFound());

    EXPECT_FALSE(index.UnshareSingleFile(base + "incoming/done.txt")) << "incoming files stay shared";
    EXPECT_EQ(index.GetCount(), 2u);
    CKnownFile* single = store->FindByPath(base + "other/single.txt");
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(index.UnshareSingleFile(base + "other/single.txt"));
    // Ending the sharing takes the file out of the index but not out of the store, so the record
    // can still be asked for its hash.
    EXPECT_FALSE(index.IsFilePtrInList(single));
    EXPECT_TRUE(index.WasUnshared(single->GetFileHash().data()));
    EXPECT_TRUE(index.SaveSingleSharedFiles());

    // Built from the saved list while the first index still exists; what remains is the file from
    // "incoming".
    CSharedFileIndex again(*store, Settings());
    EXPECT_EQ(again.GetCount(), 1u) << "the exclusion was kept in sharedfiles.dat";
}

TEST_F(SharedFileIndexTest, ShutdownDuringHashingStoresNothing)
{
    QFile big(base + "shared/big.img");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Setting the size makes a file of 194560000 bytes without writing them, large enough to catch
    // the thread while it is still reading.
    ASSERT_TRUE(big.resize(qint64(20) * 9728000));
    big.close();
    {
        CSharedFileIndex index(*store, Settings());
        EXPECT_EQ(index.GetHashingCount(), 1u);
        const QDeadlineTimer guard(60000);
        // Polls until the thread has the file open, for at most a minute. No events run meanwhile,
        // so a result could not be taken in even if hashing were finished.
        while (!IsOpenHere(base + "shared/big.img") && !guard.hasExpired())
            QThread::msleep(1);
        ASSERT_TRUE(IsOpenHere(base + "shared/big.img")) << "hashing never began";
    }
    // Lets anything still queued by the thread be delivered; with the index destroyed it must not
    // reach the store.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->GetCount(), 0u);
    std::vector<CAICHHash> stored;
    std::lock_guard lock(CKnown2File::GetMutex());
    ASSERT_TRUE(CKnown2File::ReadStoredHashes(stored));
    EXPECT_TRUE(stored.empty());
}
} // namespace

namespace
{
// The words Kademlia publishes follow the index: shared files bring theirs, a removed file takes its own along, a
// rename moves the file to its new words and a reload keeps only the words of the files found again.
// The n-th file and whether an object is shared are answered from the files' places, which a removal or a rescan
// must keep in step with the map: every shared file at exactly one place, no removed one at any.
TEST_F(SharedFileIndexTest, PlacesOfTheFilesFollowRemovalsAndRescans)
{
    CSharedFileIndex index(*store, Settings());
    std::vector<std::unique_ptr<CKnownFile>> files;
    for (uint8_t i = 0; i < 6; ++i)
    {
        files.push_back(std::make_unique<CKnownFile>());
        // The first byte tells the six files apart; nothing is read from disk for them.
        uint8_t hash[16] = {i, 1};
        files.back()->SetFileHash(hash);
        files.back()->SetFileNameAndKeywords(QStringLiteral("file %1").arg(i));
        ASSERT_TRUE(index.AddFile(files.back().get()));
    }
    // Walks all places and gathers the files in a set. If one file stood at two places, the set
    // would be smaller than the count. The place just past the end must give null.
    auto listed = [&]
    {
        std::set<const CKnownFile*> seen;
        for (size_t i = 0; i < index.GetCount(); ++i)
            seen.insert(index.GetFileByIndex(i));
        EXPECT_EQ(seen.size(), index.GetCount()) << "each file at one place";
        EXPECT_EQ(index.GetFileByIndex(index.GetCount()), nullptr);
        return seen;
    };
    EXPECT_EQ(listed().size(), 6u);

    // The first, the last and one in the middle.
    for (size_t removed : {0u, 5u, 2u})
        ASSERT_TRUE(index.RemoveFile(files[removed].get()));
    // A second removal of the same file is refused and must not disturb the places of the others.
    EXPECT_FALSE(index.RemoveFile(files[2].get()));
    EXPECT_EQ(listed(), (std::set<const CKnownFile*>{files[1].get(), files[3].get(), files[4].get()}));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(index.IsFilePtrInList(files[i].get()), i == 1 || i == 3 || i == 4) << i;
    EXPECT_FALSE(index.IsFilePtrInList(nullptr));

    // None of them is on disk: a rescan takes them all out.
    index.Reload();
    EXPECT_EQ(index.GetCount(), 0u);
    EXPECT_EQ(index.GetFileByIndex(0), nullptr);
    EXPECT_FALSE(index.IsFilePtrInList(files[1].get()));
    // The test owns these objects, so the rescan has not freed them; the file can be added again
    // and takes the first place.
    ASSERT_TRUE(index.AddFile(files[1].get()));
    EXPECT_EQ(index.GetFileByIndex(0), files[1].get());
}

TEST_F(SharedFileIndexTest, PublishKeywordsFollowTheSharedFiles)
{
    WriteFile(base + "shared/Holiday Beach.avi", "one");
    WriteFile(base + "shared/Mountain Beach.mkv", "two");
    CSharedFileIndex index(*store, Settings());
    // Registered for the length of the test and taken back at its end, before the local index is
    // destroyed.
    store->SetSharedFileIndex(&index);
    FinishHashing(index);
    CKeywordPublishList& words = index.GetKeywords();
    ASSERT_NE(words.FindKeyword(QStringLiteral("beach")), nullptr);
    EXPECT_EQ(words.FindKeyword(QStringLiteral("beach"))->GetReferences().size(), 2u);
    ASSERT_NE(words.FindKeyword(QStringLiteral("holiday")), nullptr);
    EXPECT_EQ(words.FindKeyword(QStringLiteral("avi")), nullptr) << "the extension is no word";

    CKnownFile* mountain = store->FindByPath(base + "shared/Mountain Beach.mkv");
    ASSERT_NE(mountain, nullptr);
    // Removed from the index alone: the file stays on disk, so the reload further down can find it
    // again.
    index.RemoveFile(mountain);
    EXPECT_EQ(words.FindKeyword(QStringLiteral("mountain")), nullptr);
    EXPECT_EQ(words.FindKeyword(QStringLiteral("beach"))->GetReferences().size(), 1u);

    CKnownFile* holiday = store->FindByPath(base + "shared/Holiday Beach.avi");
    ASSERT_NE(holiday, nullptr);
    // The name changes in the record, not on disk, and the test tells the index nothing. "beach"
    // goes as well, because this was the last file that carried it.
    holiday->SetFileNameAndKeywords(QStringLiteral("Summer Trip.avi"));
    EXPECT_EQ(words.FindKeyword(QStringLiteral("holiday")), nullptr);
    EXPECT_EQ(words.FindKeyword(QStringLiteral("beach")), nullptr);
    ASSERT_NE(words.FindKeyword(QStringLiteral("summer")), nullptr);

    index.Reload();
    FinishHashing(index);
    EXPECT_NE(words.FindKeyword(QStringLiteral("mountain")), nullptr) << "found again on disk";
    store->SetSharedFileIndex(nullptr);
}
} // namespace
