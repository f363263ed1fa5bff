/*
 * Follows downloads from their last received block into the incoming folder, and through the ways
 * that step can fail. The fixture puts a known-file store and a shared-file index beside the
 * download queue. A test adds a download, Receive fills and flushes it, and WaitForFinish runs
 * queued calls until it is complete or has failed. The landed file is then compared with a
 * reference copy of the same bytes. Results may only be checked after such a wait, because the
 * completion ends through queued calls.
 */
#include "TestBytes.h"
#include "TestWait.h"
#include "TestTools.h"
#include "TestFileSystems.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/partfile/DownloadFixture.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "LogCapture.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/FileSizeLimit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace
{
class CompletionTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // The store has to exist before the index, which is built on it.
        known = std::make_unique<CKnownFilesStore>(config);
        DownloadServices().knownFiles = known.get();
        shared = std::make_unique<CSharedFileIndex>(*known, Settings());
        DownloadServices().sharedFiles = shared.get();
        reference = dir.filePath(u"reference"_s);
        QFile out(reference);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when SetUp returns; tests that compare with the
        // reference read all 300,000 bytes.
        out.write(data);
    }
    void TearDown() override
    {
        // The service pointer is cleared before the index is destroyed, so the base teardown
        // cannot reach a dead index through it.
        DownloadServices().sharedFiles = nullptr;
        shared.reset();
        DownloadTest::TearDown();
    }

    SharedFolderSettings Settings() const
    {
        SharedFolderSettings settings;
        settings.configFolder = config;
        settings.incomingFolder = incoming;
        return settings;
    }

    // The data as peers deliver it, in blocks out of order, then written out; the last gap filled starts the
    // completion.
    void Receive(CPartFile& file)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        const uint64_t size = uint64_t(data.size());
        // The later block goes first: 184,320 to 299,999 is 115,680 bytes, then 0 to 184,319
        // closes the gap. Both ends are inclusive, hence the + 1, and the returned count must
        // equal the whole block.
        for (uint64_t start : {uint64_t(184320), uint64_t(0)})
        {
            const uint64_t end = start == 0 ? 184319 : size - 1;
            ASSERT_EQ(file.StoreReceivedBlock(end - start + 1, bytes + start, start, end, nullptr, nullptr),
                      uint32_t(end - start + 1));
        }
        file.WriteBufferedData(true);
    }

    // Runs the queued calls until the download has been finished on this thread, or its completion failed.
    static void WaitForFinish(CPartFile& file)
    {
        // The second condition ends the wait for a completion that fails and so never reaches
        // StatusComplete. On a timeout ASSERT_TRUE leaves only this helper; the calling test goes
        // on with its own checks.
        ASSERT_TRUE(
            WaitUntil([&] { return file.GetStatus(true) == StatusComplete || file.IsCompletionFailed(); }, 120000));
    }

    QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
    QByteArray data = PseudoRandomBytes(300000, 37);
    QString reference;
    std::unique_ptr<CKnownFilesStore> known;
    std::unique_ptr<CSharedFileIndex> shared;
};

TEST_F(CompletionTest, FinishedDownloadLandsInIncomingKnownAndShared)
{
    CPartFile& file = Add(u"movie.avi"_s, uint64_t(data.size()), data);
    // The paths are copied now because the same object names the landed file once it is complete.
    const QString met = file.GetFullName();
    const QString partFile = file.GetFilePath();
    const FileHash hash = file.GetFileHash();
    CLogCapture log;

    Receive(file);
    ASSERT_FALSE(file.GetRanges().HasGaps());
    WaitForFinish(file);

    const QString landed = QDir(incoming).filePath(u"movie.avi"_s);
    EXPECT_TRUE(SameFileContent(landed, reference));
    for (const QString& path : {partFile, met, met + u".bak"_s, met + u".backup"_s})
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(queue->GetFileCount(), 0u);
    EXPECT_TRUE(log.Contains(u"Finished downloading movie.avi :-)"_s));
    // The download was shared from its first verified part: finishing it is no duplicate of itself.
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    EXPECT_EQ(view.notifierKind, 3);
    EXPECT_EQ(view.notifierText, u"Downloaded:\nmovie.avi"_s);

    // The store must return the very object that was downloading, now no longer a part file. That
    // is why the test can still read it after it has left the queue.
    CKnownFile* completed = known->FindByHash(hash);
    ASSERT_NE(completed, nullptr);
    EXPECT_FALSE(completed->IsPartFile());
    // Which peer sent which bytes is forgotten once the file is whole.
    ASSERT_EQ(completed, &file);
    EXPECT_TRUE(file.GetReceiving().BlackBox().RecordsOfPart(0).empty());
    EXPECT_EQ(completed->GetFilePath(), landed);
    EXPECT_EQ(shared->FindFileByHash(hash.data()), completed);
    // The block-hash tree of the final hashing stays with the completed file.
    CKnownFile fresh;
    // Hashing the landed file independently gives a root hash to compare with the one the
    // completed download kept.
    ASSERT_TRUE(fresh.HashFromDisk(incoming, u"movie.avi"_s, false));
    EXPECT_EQ(completed->GetAICHHashset().GetStatus(), AICHStatusComplete);
    EXPECT_EQ(completed->GetAICHHashset().GetMasterHash(), fresh.GetAICHHashset().GetMasterHash());

    known->Save();
    // A second store knows only what Save wrote to the config folder, so finding the entry here
    // shows that it would outlast a restart.
    CKnownFilesStore reread(config);
    ASSERT_TRUE(reread.ReadKnownMet());
    CKnownFile* stored = reread.FindByHash(hash);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetFileName(), u"movie.avi"_s);
    EXPECT_EQ(stored->GetFileSize(), uint64_t(data.size()));

    // A fresh scan of the incoming folder knows the file by name, date and size: no hashing again.
    DownloadServices().sharedFiles = nullptr;
    shared.reset();
    CSharedFileIndex rescanned(*known, Settings());
    EXPECT_EQ(rescanned.GetHashingCount(), 0u);
    EXPECT_EQ(rescanned.FindFileByHash(hash.data()), completed);
}

TEST_F(CompletionTest, DownloadLoadedWithoutGapsCompletes)
{
    // Only the name of the met file is kept: the queue that owns this download is replaced below,
    // and a reference to it would dangle.
    const QString metName = Add(u"movie.avi"_s, uint64_t(data.size()), data).GetPartMetFileName();
    // Everything reached the disk, and the program ended before the completion could start.
    Receive(At(0));
    // The index goes before the old queue, as it may still list the download that the queue owns.
    shared.reset();
    queue = std::make_unique<CDownloadQueue>();
    DownloadServices().downloadQueue = queue.get();
    shared = std::make_unique<CSharedFileIndex>(*known, Settings());
    DownloadServices().sharedFiles = shared.get();

    // Init finds the download in the temp folder again. No block will arrive to fill a last gap,
    // so loading has to lead to the completion by itself.
    queue->Init();
    ASSERT_EQ(queue->GetFileCount(), 1u);
    ASSERT_EQ(At(0).GetPartMetFileName(), metName);
    WaitForFinish(At(0));

    EXPECT_EQ(queue->GetFileCount(), 0u);
    EXPECT_TRUE(SameFileContent(QDir(incoming).filePath(u"movie.avi"_s), reference));
}

TEST_F(CompletionTest, TakenNameIsSavedUnderTheNextNumber)
{
    // The wanted name already ends in a number, so counting goes on from it: movie(3).avi is taken
    // and movie(4).avi is used, with no second number added behind the first.
    QFile taken(QDir(incoming).filePath(u"movie(3).avi"_s));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("someone else's");
    taken.close();
    CPartFile& file = Add(u"movie(3).avi"_s, uint64_t(data.size()), data);
    CLogCapture log;

    Receive(file);
    WaitForFinish(file);

    EXPECT_TRUE(SameFileContent(QDir(incoming).filePath(u"movie(4).avi"_s), reference));
    EXPECT_TRUE(log.Contains(u"A file with that name already exists, the file has been saved as movie(4).avi"_s));
    // The file that held the name first must keep its own content; finishing a download may not
    // overwrite it.
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "someone else's");
}

TEST_F(CompletionTest, CategoryFolderIsUsedWhileItExists)
{
    const QString films = dir.filePath(u"films"_s);
    ASSERT_TRUE(QDir().mkpath(films));
    Category_Struct category;
    category.title = u"Films"_s;
    category.incomingPath = films;
    // An empty category goes in ahead, so that Films does not get the first index.
    CPreferenceStore::AddCategory(Category_Struct{});
    const size_t index = CPreferenceStore::AddCategory(category);
    CPartFile& first = Add(u"one.avi"_s, uint64_t(data.size()), data);
    first.SetCategory(uint32_t(index));
    // Only a paused download of the finished one's category starts next.
    CPreferenceStore::SetValue(EPref::StartNextFile, qlonglong(3));
    CPartFile& sameCategory = Add(u"two.avi"_s, 1000);
    sameCategory.SetCategory(uint32_t(index));
    CPartFile& otherCategory = Add(u"three.avi"_s, 1000);
    // Both candidates are paused before the first download finishes, so the category alone decides
    // which of them is resumed.
    sameCategory.PauseFile();
    otherCategory.PauseFile();
    Receive(first);
    WaitForFinish(first);
    EXPECT_TRUE(SameFileContent(QDir(films).filePath(u"one.avi"_s), reference));
    EXPECT_FALSE(sameCategory.IsPaused());
    EXPECT_TRUE(otherCategory.IsPaused());
}

TEST_F(CompletionTest, VanishedIncomingFolderWaitsInErrorAndResumes)
{
    CPartFile& file = Add(u"movie.avi"_s, uint64_t(data.size()), data);
    const QString met = file.GetFullName();
    const QString partFile = file.GetFilePath();
    // The folder goes away before the last gap is filled, so the completion finds no place for the
    // file.
    ASSERT_TRUE(QDir(incoming).removeRecursively());

    Receive(file);
    WaitForFinish(file);

    // A failed completion is held like a pause: it can be resumed but not paused, and the data
    // file, the met file and the place in the queue are all kept.
    EXPECT_EQ(file.GetStatus(), StatusError);
    EXPECT_TRUE(file.IsCompletionFailed());
    EXPECT_TRUE(file.IsPaused());
    EXPECT_TRUE(file.CanResume());
    EXPECT_FALSE(file.CanPause());
    EXPECT_EQ(file.GetStatusText(), u"Insufficient Diskspace"_s);
    EXPECT_TRUE(SameFileContent(partFile, reference));
    EXPECT_TRUE(QFileInfo::exists(met));
    ASSERT_EQ(queue->GetFileCount(), 1u);

    ASSERT_TRUE(QDir().mkpath(incoming));
    // No gap is left to download, so resuming means trying the completion again, now that the
    // folder is back.
    file.ResumeFile();
    WaitForFinish(file);

    EXPECT_EQ(queue->GetFileCount(), 0u);
    EXPECT_TRUE(SameFileContent(QDir(incoming).filePath(u"movie.avi"_s), reference));
    EXPECT_FALSE(QFileInfo::exists(met));
}

TEST_F(CompletionTest, DataSpoiltOnDiskIsCaughtByTheFinalHashing)
{
    CPartFile& file = Add(u"movie.avi"_s, uint64_t(data.size()), data);
    Receive(file);
    ASSERT_FALSE(file.GetRanges().HasGaps());
    {
        // One byte is changed after the received data was accepted, so only reading the disk again
        // can show it. The test relies on byte 1000 not being an 'x' already. Leaving the scope
        // closes the file and flushes the byte.
        QFile spoilt(file.GetFilePath());
        ASSERT_TRUE(spoilt.open(QIODevice::ReadWrite));
        ASSERT_TRUE(spoilt.seek(1000));
        ASSERT_EQ(spoilt.write("x"), 1);
    }

    // The expected end is the return of the gaps, which WaitForFinish does not look at. Completion
    // ends this wait too, so a missed corruption fails the checks below instead of running into
    // the timeout.
    ASSERT_TRUE(
        WaitUntil([&] { return file.GetRanges().HasGaps() || file.GetStatus(true) == StatusComplete; }, 120000));

    ASSERT_EQ(queue->GetFileCount(), 1u);
    EXPECT_EQ(file.GetStatus(), StatusReady);
    // All 300,000 bytes belong to one part, so a single wrong byte brings the completed size back
    // to 0.
    EXPECT_EQ(file.GetCompletedSize(), 0u);
    EXPECT_FALSE(QFileInfo::exists(QDir(incoming).filePath(u"movie.avi"_s)));
    EXPECT_TRUE(QFileInfo::exists(file.GetFilePath()));
}

TEST_F(CompletionTest, ResumeOfAFailedCompletionWaitsWhileGapsRemain)
{
    CPartFile& file = Add(u"movie.avi"_s, uint64_t(data.size()), data);
    ASSERT_TRUE(QDir(incoming).removeRecursively());
    Receive(file);
    WaitForFinish(file);
    ASSERT_TRUE(file.IsCompletionFailed());

    // Bytes 0 to 99 are missing again, so the file is no longer whole. ResumeFile must then leave
    // the failed state as it is and start no completion.
    file.AddGap(0, 99);
    file.ResumeFile();

    EXPECT_EQ(file.GetStatus(), StatusError);
    EXPECT_TRUE(file.IsCompletionFailed());
    EXPECT_FALSE(file.IsCompletionRunning());
}
TEST_F(CompletionTest, FullIncomingFolderWaitsInErrorAndCompletesWithRoom)
{
    // A rename cannot cross file systems, so an incoming folder on another one forces a copy. Only
    // a copy writes the data anew and can be stopped by the size limit below, at 100,000 of
    // 300,000 bytes.
    const COtherFileSystemFolder other(temp, u"ovrix-incoming-XXXXXX"_s);
    if (!other.IsUsable())
        GTEST_SKIP() << "no second file system";
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, other.path());
    CPartFile& file = Add(u"movie.avi"_s, uint64_t(data.size()), data);
    Receive(file);
    {
        // The copy to the other file system stops part way, as on a full volume.
        const CFileSizeLimit limit(100000);
        // The wait stays inside the scope so that the limit holds until the failure is reported;
        // it has to be lifted before the retry.
        WaitForFinish(file);
    }

    EXPECT_EQ(file.GetStatus(), StatusError);
    EXPECT_TRUE(file.CanResume());
    EXPECT_TRUE(SameFileContent(file.GetFilePath(), reference));
    // A copy that stopped part way may not be left under the final name, where it would pass for
    // the finished file.
    EXPECT_FALSE(QFileInfo::exists(QDir(other.path()).filePath(u"movie.avi"_s)));

    // The "resume" command tries the completion again.
    queue->ResumeFromCommand();
    WaitForFinish(file);
    EXPECT_EQ(queue->GetFileCount(), 0u);
    EXPECT_TRUE(SameFileContent(QDir(other.path()).filePath(u"movie.avi"_s), reference));
    // The copy reported its progress to the main thread on the way.
    EXPECT_EQ(file.GetFileOpProgress(), 100u);
}
} // namespace
