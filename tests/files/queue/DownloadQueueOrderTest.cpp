/*
 * Checks how the download queue orders its files, assigns and renumbers categories, picks the next
 * paused download, and reacts to the free room on disk. Tests create downloads with the fixture's
 * Add, change preferences or categories, call the queue and read the result from the files
 * themselves. Categories are known by their index, and index 0 is the default, so tests that need
 * a real category add one before it. The disk tests mount small file systems of known size, which
 * have to be in place before the first download is created and outlive the queue.
 */
#include "files/partfile/DownloadFixture.h"

#include "TestFileSystems.h"
#include "TestNames.h"
#include "files/queue/DownloadQueue.h"

#include <gtest/gtest.h>

namespace
{
class DownloadQueueOrderTest : public DownloadTest
{
protected:
    // Returns the index of the new category, which is the number SetCategory takes. A non-empty
    // expression switches the category from matching pieces of text to matching by regular
    // expression.
    size_t AddCategory(const QString& autoCat = {}, const QString& expression = {}, int32_t prio = 1)
    {
        Category_Struct category;
        category.autoCat = autoCat;
        category.regularExpression = expression;
        category.autoCatAsRegularExpression = !expression.isEmpty();
        category.prio = prio;
        return CPreferenceStore::AddCategory(category);
    }

    // Lists the names in the queue's own order, so it shows what a sort or a removal did.
    QStringList Names() const
    {
        QStringList names;
        for (size_t index = 0; index < queue->GetFileCount(); ++index)
            names.append(queue->GetFileByIndex(index)->GetFileName());
        return names;
    }
};

struct SAutoCategoryCase
{
    const char* name;
    const char* fileName;
    uint32_t category;
};

class AutoCategoryTest : public DownloadQueueOrderTest, public ::testing::WithParamInterface<SAutoCategoryCase>
{
};

TEST_P(AutoCategoryTest, NewDownloadTakesTheCategoryItsNameFits)
{
    // Index 0, the default: a download whose name fits nothing stays here.
    AddCategory();
    AddCategory(u"Movie|*.iso||"_s);   // 1: a piece of text or a file pattern, in lower case
    AddCategory();                     // 2: nothing to match: skipped
    AddCategory(u"x"_s, u"ab.*"_s);    // 3: expressions over the whole name all match in turn,
    AddCategory(u"x"_s, u".*avi"_s);   // 4: the last that matches wins
    AddCategory(u"b?c|ABC"_s);         // 5: a text match ends the search
    AddCategory(u"x"_s, u"abc.avi"_s); // 6: never reached after 5
    // Traced for "abc.avi": 3 and 4 match in turn, then the piece "ABC" of 5 is found in the name
    // and ends the search, giving 5. For "ab.avi" 5 does not fit and 6 does not either, so 4
    // stands. "notes.txt" gets 0, which also shows that the empty pieces in category 1 match
    // nothing.
    EXPECT_EQ(Add(QString::fromUtf8(GetParam().fileName), 1000).GetCategory(), GetParam().category);
}

INSTANTIATE_TEST_SUITE_P(Names, AutoCategoryTest,
                         ::testing::Values(SAutoCategoryCase{"TextInTheName", "The Best MOVIE.mkv", 1},
                                           SAutoCategoryCase{"FilePattern", "disc.ISO", 1},
                                           SAutoCategoryCase{"PatternIsTheWholeName", "disc.iso.txt", 0},
                                           SAutoCategoryCase{"LaterExpressionWins", "ab.avi", 4},
                                           SAutoCategoryCase{"TextEndsTheSearch", "abc.avi", 5},
                                           SAutoCategoryCase{"WildcardOfOneCharacter", "BXC", 5},
                                           SAutoCategoryCase{"Nothing", "notes.txt", 0}),
                         ByCaseName());

TEST_F(DownloadQueueOrderTest, SingleCategoryAssignsNothing)
{
    AddCategory(u"movie"_s);
    EXPECT_EQ(Add(u"movie.avi"_s, 1000).GetCategory(), 0u);
}

TEST_F(DownloadQueueOrderTest, DownloadOrderIsCategoryPriorityThenFilePriorityThenName)
{
    // New downloads start without automatic priority, so that the fixed priorities set below
    // decide the order.
    context.autoDownloadPriority = false;
    AddCategory();
    const uint32_t urgent = uint32_t(AddCategory({}, {}, 2));
    const uint32_t sorted = uint32_t(AddCategory());
    CPreferenceStore::GetCategory(sorted)->downloadInAlphabeticalOrder = true;
    CPreferenceStore::SetValue(EPref::ShowExtControls, qlonglong(1));

    // The files are added in an order that is wrong on purpose, with the low one before the high
    // one and zeta before Alpha, so a queue left unsorted fails the checks.
    Add(u"plain.avi"_s, 1000);
    Add(u"low.avi"_s, 1000).SetDownloadPriority(PR_LOW);
    Add(u"high.avi"_s, 1000).SetDownloadPriority(PR_HIGH);
    Add(u"urgent.avi"_s, 1000).SetCategory(urgent);
    for (const QString& name : {u"zeta.avi"_s, u"Alpha.avi"_s, u"mid.avi"_s})
        Add(name, 1000).SetCategory(sorted);
    // Categories and priorities are changed after Add has returned, so the order is only asked for
    // once everything is set.
    queue->SortByPriority();
    const QStringList names = Names();
    // This file has no priority of its own set, yet it precedes high.avi, because its category's
    // priority 2 beats the default 1.
    EXPECT_EQ(names.front(), u"urgent.avi"_s);
    EXPECT_EQ(names[1], u"high.avi"_s);
    EXPECT_EQ(names.back(), u"low.avi"_s);
    // Within the alphabetical category the names go in order.
    const qsizetype alpha = names.indexOf(u"Alpha.avi"_s);
    EXPECT_LT(alpha, names.indexOf(u"mid.avi"_s));
    EXPECT_LT(names.indexOf(u"mid.avi"_s), names.indexOf(u"zeta.avi"_s));
}

struct SMoveCase
{
    const char* name;
    uint32_t from;
    uint32_t to;
    // Position is the download, value its category afterwards: {0, 3, 1, 2, 4} says that the
    // download from category 1 is now in 3 and the one from 2 in 1.
    std::vector<uint32_t> after; // the categories of downloads in 0..4
};

class MoveCategoryTest : public DownloadQueueOrderTest, public ::testing::WithParamInterface<SMoveCase>
{
};

TEST_P(MoveCategoryTest, DownloadsFollowTheirCategory)
{
    std::vector<CPartFile*> files;
    for (uint32_t index = 0; index < 5; ++index)
    {
        AddCategory();
        files.push_back(&Add(u"file%1.bin"_s.arg(index), 1000));
    }
    // Download i goes into category i only when all five exist, so each index is valid and each
    // category holds exactly one download.
    for (uint32_t index = 0; index < 5; ++index)
        files[index]->SetCategory(index);
    queue->MoveCategory(GetParam().from, GetParam().to);
    std::vector<uint32_t> after;
    for (CPartFile* file : files)
        after.push_back(file->GetCategory());
    EXPECT_EQ(after, GetParam().after);
}

// The target is the place before which the category is put. Moving 1 to 4 therefore lands it at 3,
// while 2 and 3 move down by one and 4 stays. Moving 3 to 1 lands it at 1 and pushes 1 and 2 up.
// Moving 2 to 3 puts it before its own successor, so nothing changes.
INSTANTIATE_TEST_SUITE_P(Moves, MoveCategoryTest,
                         ::testing::Values(SMoveCase{"Down", 1, 4, {0, 3, 1, 2, 4}},
                                           SMoveCase{"Up", 3, 1, {0, 2, 3, 1, 4}},
                                           SMoveCase{"ToTheNextPlace", 2, 3, {0, 1, 2, 3, 4}},
                                           SMoveCase{"Nowhere", 2, 2, {0, 1, 2, 3, 4}}),
                         ByCaseName());

TEST_F(DownloadQueueOrderTest, DeletedCategoryGivesItsDownloadsToTheDefault)
{
    for (int index = 0; index < 4; ++index)
        AddCategory();
    CPartFile& second = Add(u"two.bin"_s, 1000);
    CPartFile& third = Add(u"three.bin"_s, 1000);
    second.SetCategory(2);
    third.SetCategory(3);
    // The category's own downloads fall back to 0, and those of higher categories move down by one
    // to close the gap, so 3 becomes 2. Without that step they would point at the wrong category.
    queue->ResetCategory(2);
    EXPECT_EQ(second.GetCategory(), 0u);
    EXPECT_EQ(third.GetCategory(), 2u);
}

TEST_F(DownloadQueueOrderTest, CategoryPriorityAndCommandsReachItsDownloadsOnly)
{
    AddCategory();
    const uint32_t films = uint32_t(AddCategory());
    CPartFile& inside = Add(u"film.avi"_s, 1000);
    inside.SetCategory(films);
    CPartFile& outside = Add(u"other.avi"_s, 1000);
    // The outside download gets a fixed low priority, so that any change leaking out of the
    // category would show.
    outside.SetDownloadPriority(PR_LOW);
    outside.SetAutoDownPriority(false);

    // The value 5 turns automatic priority on instead of setting a fixed level; the level then
    // comes from the download itself, here PR_HIGH.
    queue->SetCategoryPriority(films, 5);
    EXPECT_TRUE(inside.IsAutoDownPriority());
    EXPECT_EQ(inside.GetDownPriority(), PR_HIGH);
    // A fixed level also switches automatic priority off, or it could be replaced again.
    queue->SetCategoryPriority(films, PR_LOW);
    EXPECT_FALSE(inside.IsAutoDownPriority());
    EXPECT_EQ(inside.GetDownPriority(), PR_LOW);
    EXPECT_EQ(outside.GetDownPriority(), PR_LOW);
    queue->SetCategoryPriority(films, 5);
    // Given 0, the call also reaches a download in another category. Taking automatic priority
    // away leaves PR_NORMAL, not the level it had last.
    queue->RemoveAutoPriorityInCategory(0);
    EXPECT_FALSE(inside.IsAutoDownPriority());
    EXPECT_EQ(inside.GetDownPriority(), PR_NORMAL);

    queue->ApplyFileCommandToCategory(int(films), CDownloadQueue::MP_PAUSE);
    EXPECT_TRUE(inside.IsPaused());
    EXPECT_FALSE(outside.IsPaused());
    // Here -2 selects the downloads without a category of their own: the one in the default
    // category stops, the one in films is only paused still.
    queue->ApplyFileCommandToCategory(-2, CDownloadQueue::MP_STOP);
    EXPECT_TRUE(outside.IsStopped());
    EXPECT_FALSE(inside.IsStopped());
    // With -1 the command reaches both downloads, whatever their category.
    queue->ApplyFileCommandToCategory(-1, CDownloadQueue::MP_RESUME);
    EXPECT_FALSE(inside.IsPaused());
    EXPECT_FALSE(outside.IsStopped());

    // The path is read before the cancel, since the download leaves the queue with it and must not
    // be used afterwards.
    const QString met = inside.GetFullName();
    queue->ApplyFileCommandToCategory(int(films), CDownloadQueue::MP_CANCEL);
    EXPECT_EQ(Names(), QStringList{u"other.avi"_s});
    EXPECT_FALSE(QFileInfo::exists(met));
}

struct SStartNextCase
{
    const char* name;
    // Value of the StartNextFile preference; the two flags after it say which of the paused
    // downloads must run again.
    int preference;
    bool sameResumed;
    bool otherResumed;
};

class StartNextFileTest : public DownloadQueueOrderTest, public ::testing::WithParamInterface<SStartNextCase>
{
};

TEST_P(StartNextFileTest, PausedDownloadStartsAsThePreferenceSays)
{
    context.autoDownloadPriority = false;
    AddCategory();
    const uint32_t films = uint32_t(AddCategory());
    CPartFile& same = Add(u"film.avi"_s, 1000);
    same.SetCategory(films);
    same.PauseFile();
    CPartFile& other = Add(u"other.avi"_s, 1000);
    // The download outside the category gets the higher priority, so the choice by priority and
    // the choice by category give different answers: with 1 other.avi starts, with 2 or 3 film.avi
    // does.
    other.SetDownloadPriority(PR_HIGH);
    other.PauseFile();
    CPreferenceStore::SetValue(EPref::StartNextFile, qlonglong(GetParam().preference));
    queue->StartNextFileByPreference(films);
    EXPECT_EQ(!same.IsPaused(), GetParam().sameResumed);
    EXPECT_EQ(!other.IsPaused(), GetParam().otherResumed);
}

INSTANTIATE_TEST_SUITE_P(Preferences, StartNextFileTest,
                         ::testing::Values(SStartNextCase{"Never", 0, false, false},
                                           SStartNextCase{"PreferredOfAny", 1, false, true},
                                           SStartNextCase{"SameCategoryFirst", 2, true, false},
                                           SStartNextCase{"OnlySameCategory", 3, true, false}),
                         ByCaseName());

TEST_F(DownloadQueueOrderTest, SameCategoryFirstFallsBackToAny)
{
    AddCategory();
    const uint32_t films = uint32_t(AddCategory());
    CPartFile& other = Add(u"other.avi"_s, 1000);
    other.PauseFile();
    // The order matters: 3 must leave the download paused, as nothing in films can start, and only
    // then may 2 fall back to it. The other way round it would be running already when 3 is tried.
    for (const int preference : {3, 2})
    {
        CPreferenceStore::SetValue(EPref::StartNextFile, qlonglong(preference));
        queue->StartNextFileByPreference(films);
        EXPECT_EQ(other.IsPaused(), preference == 3);
    }
}

// Downloads on a small file system of their own.
class DiskSpaceTest : public DownloadQueueOrderTest
{
protected:
    void SetUp() override
    {
        // The base creates the temp folder that the small file system is mounted on, so it has to
        // run first.
        DownloadQueueOrderTest::SetUp();
        disk = std::make_unique<CSmallFileSystem>(temp, "size=4m,mode=0700");
        if (!disk->IsUsable())
            GTEST_SKIP() << "this process may not mount";
        CPreferenceStore::SetValue(EPref::CheckDiskspace, qlonglong(1));
    }
    void TearDown() override
    {
        // The queue goes before the disk, because its downloads keep files there that must be
        // closed before the file system is taken away.
        queue.reset();
        disk.reset();
        DownloadQueueOrderTest::TearDown();
    }

    std::unique_ptr<CSmallFileSystem> disk;
};

TEST_F(DiskSpaceTest, DownloadNeedingMoreThanIsFreeWaitsUntilThereIsRoom)
{
    // With no minimum to keep free, only the room the download itself still needs can hold it: 3
    // MB fit on the empty 4 MB disk, but not once it is filled.
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(0));
    CPartFile& file = Add(u"movie.avi"_s, 3 * 1024 * 1024);
    ASSERT_EQ(file.GetStatus(), StatusEmpty);
    ASSERT_TRUE(disk->Fill());

    // The check runs by itself every quarter of an hour.
    queue->Process();
    EXPECT_EQ(file.GetStatus(), StatusEmpty) << "checked too soon";
    // One millisecond more than 15 minutes, so that the next pass is certainly due for a check.
    CClock::Advance(900001);
    queue->Process();
    EXPECT_EQ(file.GetStatus(), StatusInsufficientSpace);

    // Once room is freed the held download goes on within a minute.
    ASSERT_TRUE(QFile::remove(QDir(temp).filePath(u".filler"_s)));
    CClock::Advance(60001);
    queue->Process();
    EXPECT_EQ(file.GetStatus(), StatusEmpty);

    // Switched off, the check lets every held download go.
    ASSERT_TRUE(disk->Fill());
    // Called directly, the check does not wait for its interval.
    queue->CheckDiskspace();
    ASSERT_EQ(file.GetStatus(), StatusInsufficientSpace);
    CPreferenceStore::SetValue(EPref::CheckDiskspace, qlonglong(0));
    queue->CheckDiskspace();
    EXPECT_EQ(file.GetStatus(), StatusEmpty);
}

TEST_F(DiskSpaceTest, BelowTheMinimumDownloadsAreHeldUntilThereIsRoomAgain)
{
    // More than the whole 4 MB disk, so the minimum cannot be met and the download is held as soon
    // as it is added, although it would fit.
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(8 * 1024 * 1024));
    CPartFile& file = Add(u"movie.avi"_s, 1024 * 1024);
    EXPECT_EQ(file.GetStatus(), StatusInsufficientSpace);
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(1024));
    queue->CheckDiskspace();
    EXPECT_EQ(file.GetStatus(), StatusEmpty);
    // A paused download is left alone.
    CPartFile& paused = Add(u"paused.avi"_s, 1024);
    paused.PauseFile();
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(8 * 1024 * 1024));
    queue->CheckDiskspace();
    EXPECT_EQ(paused.GetStatus(), StatusPaused);
}

TEST_F(DiskSpaceTest, ResumeCommandLetsHeldDownloadsGoAndThePreferredPausedOne)
{
    context.autoDownloadPriority = false;
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(0));
    CPartFile& held = Add(u"movie.avi"_s, 3 * 1024 * 1024);
    CPartFile& first = Add(u"first.avi"_s, 1024);
    // Both small downloads are paused; the higher priority makes this the preferred one, and the
    // command may start just one of them.
    first.SetDownloadPriority(PR_HIGH);
    first.PauseFile();
    CPartFile& second = Add(u"second.avi"_s, 1024);
    second.PauseFile();
    ASSERT_TRUE(disk->Fill());
    queue->CheckDiskspace();
    ASSERT_EQ(held.GetStatus(), StatusInsufficientSpace);
    ASSERT_TRUE(QFile::remove(QDir(temp).filePath(u".filler"_s)));

    // Needs no clock step: the command releases the held download at once instead of waiting for
    // the next timed check.
    queue->ResumeFromCommand();

    EXPECT_EQ(held.GetStatus(), StatusEmpty);
    EXPECT_FALSE(first.IsPaused());
    EXPECT_TRUE(second.IsPaused());
}

// Two temporary folders, each on a small file system of its own.
class TempFolderChoiceTest : public DownloadQueueOrderTest
{
protected:
    void SetUp() override
    {
        DownloadQueueOrderTest::SetUp();
        // The folders must exist before a file system can be mounted on them.
        ASSERT_TRUE(QDir().mkpath(small));
        ASSERT_TRUE(QDir().mkpath(large));
        smallDisk = std::make_unique<CSmallFileSystem>(small, "size=2m,mode=0700");
        largeDisk = std::make_unique<CSmallFileSystem>(large, "size=8m,mode=0700");
        if (!smallDisk->IsUsable() || !largeDisk->IsUsable())
            GTEST_SKIP() << "this process may not mount";
        CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(0));
        // The order fixes the indexes the tests expect: 0 is the small folder, 1 the large one.
        CPreferenceStore::SetTempDirectories({small, large});
    }
    void TearDown() override
    {
        queue.reset();
        smallDisk.reset();
        largeDisk.reset();
        DownloadQueueOrderTest::TearDown();
    }

    // Built from the fixture's dir, which is ready by then because base classes are constructed
    // before members.
    QString small = dir.filePath(u"small"_s);
    QString large = dir.filePath(u"large"_s);
    std::unique_ptr<CSmallFileSystem> smallDisk;
    std::unique_ptr<CSmallFileSystem> largeDisk;
};

TEST_F(TempFolderChoiceTest, NewDownloadGoesWhereItFits)
{
    EXPECT_EQ(queue->GetOptimalTempDir(0, 3 * 1024 * 1024), 1u) << "only the large one has room";
    EXPECT_EQ(queue->GetOptimalTempDir(0, 1024 * 1024), 1u) << "both fit: the one with the most room";
    // Even a file too large for both folders gets an index, so a caller cannot take the result as
    // proof that there is room.
    EXPECT_EQ(queue->GetOptimalTempDir(0, 64 * 1024 * 1024), 1u) << "none fits: the freest volume";

    // The incoming folder's volume wins when the file fits there.
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, small);
    // The same 1 MB went to the large folder above; now the small one wins although it has less
    // room.
    EXPECT_EQ(queue->GetOptimalTempDir(0, 1024 * 1024), 0u);

    // Downloads already there claim the room they will still take.
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, incoming);
    CPartFile& big = Add(u"big.iso"_s, 6 * 1024 * 1024);
    EXPECT_TRUE(big.GetFullName().startsWith(large));
    // The 6 MB download leaves at most 2 of the 8 MB on the large disk, less what its files occupy
    // already, so the small disk now has the most unclaimed room.
    EXPECT_EQ(queue->GetOptimalTempDir(0, 1024 * 1024), 0u);
    EXPECT_TRUE(Add(u"next.avi"_s, 1024 * 1024).GetFullName().startsWith(small));
}
} // namespace
