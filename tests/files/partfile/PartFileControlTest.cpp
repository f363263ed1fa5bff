/*
 * Takes downloads through pausing, stopping, resuming, lack of space, priority changes and
 * deletion, and checks the state they report afterwards. The fixture supplies the queue, the
 * folders and a view that counts row updates. Time is moved by hand through CClock, so an hour of
 * pause costs no waiting. Where a setting has to be saved, a second CPartFile is loaded from the
 * met file of the first.
 */
#include "files/partfile/DownloadFixture.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace
{
TEST_F(DownloadTest, PauseStopResumeMoveThroughTheirStates)
{
    CPartFile& file = Add(u"song.mp3"_s, 5000);
    ASSERT_EQ(file.GetStatus(), StatusEmpty);
    EXPECT_TRUE(file.CanPause());
    EXPECT_TRUE(file.CanStop());
    EXPECT_FALSE(file.CanResume());

    // The clock moves 5 seconds on, so the pause time cannot be confused with the time the
    // download was added.
    CClock::Advance(5000);
    file.PauseFile();
    EXPECT_EQ(file.GetStatus(), StatusPaused);
    // With true the status looks beneath the pause: no data has arrived, so it is still empty.
    EXPECT_EQ(file.GetStatus(true), StatusEmpty);
    EXPECT_EQ(file.GetLastPause(), uint32_t(CClock::GetTime()));
    EXPECT_FALSE(file.CanPause());
    EXPECT_TRUE(file.CanResume());
    EXPECT_EQ(file.GetStatusText(), u"Paused"_s);

    file.StopFile();
    EXPECT_TRUE(file.IsStopped());
    EXPECT_FALSE(file.CanStop());
    EXPECT_EQ(file.GetStatusText(), u"Stopped"_s);
    EXPECT_EQ(file.GetStatusSortRank(), 6);

    // One call has to undo both the stop and the pause under it.
    file.ResumeFile();
    EXPECT_FALSE(file.IsPaused());
    EXPECT_FALSE(file.IsStopped());
    EXPECT_EQ(file.GetStatus(), StatusEmpty);
    EXPECT_EQ(file.GetStatusText(), u"Waiting"_s);
    EXPECT_GT(view.rowRefreshes, 0);
}

TEST_F(DownloadTest, PauseIsSavedInPartMet)
{
    CPartFile& file = Add(u"song.mp3"_s, 5000);
    file.PauseFile();

    // Nothing is saved explicitly here, so PauseFile itself must have written the met file.
    CPartFile loaded(context);
    ASSERT_EQ(loaded.LoadPartMet(temp, file.GetPartMetFileName()), 1);
    EXPECT_TRUE(loaded.IsPaused());
}

TEST_F(DownloadTest, OutOfSpaceAndBackKeepsTheFirstPauseTime)
{
    CPartFile& file = Add(u"song.mp3"_s, 5000);
    // The argument true holds the download for lack of space, which is reported as a status of its
    // own instead of StatusPaused.
    file.PauseFile(true);
    const uint32_t pausedAt = file.GetLastPause();
    EXPECT_EQ(file.GetStatus(), StatusInsufficientSpace);
    EXPECT_EQ(file.GetStatusText(), u"Insufficient Diskspace"_s);
    EXPECT_EQ(file.GetStatusSortRank(), 4);
    EXPECT_TRUE(file.CanResume());

    CClock::Advance(10000);
    // Holding it again 10 seconds later must not move the pause time, which belongs to the first
    // hold.
    file.PauseFile(true);
    EXPECT_EQ(file.GetLastPause(), pausedAt);

    file.ResumeFromInsufficientSpace();
    EXPECT_EQ(file.GetStatus(), StatusEmpty);

    // Held once more, because an ordinary resume has to lift this state as well.
    file.PauseFile(true);
    file.ResumeFile();
    EXPECT_EQ(file.GetStatus(), StatusEmpty);
}

TEST_F(DownloadTest, AutoStopAfterAnHourHeld)
{
    // The limit is exclusive: after exactly 3600 seconds the download is still only paused, one
    // second more stops it.
    struct
    {
        uint32_t seconds;
        bool stopped;
    } const cases[] = {{3600, false}, {3601, true}};
    for (const auto& c : cases)
    {
        CPartFile& file = Add(u"movie.avi"_s, 5000);
        file.PauseFile();
        CClock::Advance(uint64_t(c.seconds) * 1000);
        file.CheckAutoStop();
        EXPECT_EQ(file.IsStopped(), c.stopped) << c.seconds;
    }

    // Two hours pass without a pause, so age alone must not stop a download.
    CPartFile& running = Add(u"running.avi"_s, 5000);
    CClock::Advance(7200 * 1000);
    running.CheckAutoStop();
    EXPECT_FALSE(running.IsStopped());
}

TEST_F(DownloadTest, DeleteRemovesEveryFileAndRemembersTheCancel)
{
    CKnownFilesStore known(CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true));
    SharedFolderSettings folders;
    folders.configFolder = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
    folders.incomingFolder = incoming;
    CSharedFileIndex shared(known, folders);
    DownloadServices().knownFiles = &known;
    DownloadServices().sharedFiles = &shared;
    CPartFile& file = Add(u"movie.avi"_s, 5000);
    // No data was received that could have shared the download, so it is added by hand; the
    // deletion has to take it out again.
    ASSERT_TRUE(shared.AddFile(&file));
    // Paths and hash are copied first, since the object may no longer exist after DeleteDownload.
    const QString met = file.GetFullName();
    const QString data = file.GetFilePath();
    const FileHash hash = file.GetFileHash();
    // Without a backup at the start, its absence at the end would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(met + u".bak"_s));

    file.DeleteDownload();

    EXPECT_EQ(queue->GetFileCount(), 0u);
    for (const QString& path : {met, data, met + u".bak"_s, met + u".backup"_s})
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(known.IsCancelledFile(hash));
    EXPECT_EQ(shared.FindFileByHash(hash.data()), nullptr);
    EXPECT_EQ(view.rowsRemoved, 1);
}

TEST_F(DownloadTest, DeleteDuringTheSpaceAllocationFinishesWhenItEnds)
{
    // 64 MB not sparse: received data at the end makes the file grow on the allocation thread.
    const uint64_t size = 64ull * 1024 * 1024;
    CPartFile& file = Add(u"movie.avi"_s, size);
    const QString met = file.GetFullName();
    const QString data = file.GetFilePath();
    // Only a file that is not sparse takes its space ahead of the data. The tail covers bytes
    // 67,107,864 to 67,108,863, so nearly the whole length has to be allocated.
    file.GetReceiving().Writer().SetSparse(false);
    const std::vector<uint8_t> tail(1000, 0x5A);
    file.StoreReceivedBlock(tail.size(), tail.data(), size - tail.size(), size - 1, nullptr, nullptr);
    file.WriteBufferedData(false);

    file.DeleteDownload();
    // Both outcomes are allowed: if the allocation ended early, the queue is already empty. The
    // download may only be read while the queue still counts it.
    if (queue->GetFileCount() != 0)
    {
        // Still growing: the download stays, with its files, until the thread is done; the queue's tick finishes
        // the deletion then.
        EXPECT_TRUE(file.IsDeleteWhenAllocated());
        EXPECT_TRUE(QFileInfo::exists(met));
        while (queue->GetFileCount() != 0)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            queue->Process();
        }
    }

    EXPECT_FALSE(QFileInfo::exists(met));
    EXPECT_FALSE(QFileInfo::exists(data));
}

TEST_F(DownloadTest, DownloadPriorityIsClampedAndSaved)
{
    // Automatic priority is off so that the values set by hand are the ones compared.
    context.autoDownloadPriority = false;
    CPartFile& other = Add(u"other.avi"_s, 5000);
    CPartFile& file = Add(u"movie.avi"_s, 5000);
    file.SetDownloadPriority(PR_LOW);
    ASSERT_EQ(file.GetDownPriority(), PR_LOW);
    EXPECT_EQ(&At(0), &other) << "the lower priority goes behind";

    // 7 is out of range and becomes PR_NORMAL, not PR_HIGH.
    file.SetDownloadPriority(7);
    EXPECT_EQ(file.GetDownPriority(), PR_NORMAL);
    file.SetDownloadPriority(PR_HIGH);
    EXPECT_EQ(&At(0), &file) << "the higher priority goes first";

    CPartFile loaded(context);
    ASSERT_EQ(loaded.LoadPartMet(temp, file.GetPartMetFileName()), 1);
    EXPECT_EQ(loaded.GetDownPriority(), PR_HIGH);
}

TEST_F(DownloadTest, ActiveTimeCountsOnlyWhileRunningAndConnected)
{
    DownloadServices().isConnected = [] { return true; };
    CPartFile& file = Add(u"movie.avi"_s, 5000);
    file.PauseFile();
    file.ResumeFile();
    // 30 seconds here and 10 after the second resume make 40; the 600 paused seconds between them
    // do not count.
    CClock::Advance(30 * 1000);
    file.PauseFile();
    CClock::Advance(600 * 1000);
    file.ResumeFile();
    CClock::Advance(10 * 1000);
    file.PauseFile();
    EXPECT_EQ(file.GetActiveTime(), 40u);
}
} // namespace
