/*
 * Runs MoveCompletedFile on real files and checks both outcomes: a successful move takes the data
 * to an incoming folder and deletes the metadata, a failed one leaves both where they were. The
 * fixture prepares a job that tests adjust before the call, and a second copy of the data to
 * compare the result with. Messages of the move collect in a CLogQueue and show up in the log once
 * HandleLogQueues runs, which the test of the vanished folder uses to read the error text.
 */
#include "TestFiles.h"
#include "TestTools.h"
#include "TestFileSystems.h"
#include "TestPermissions.h"
#include "core/log/LogQueue.h"
#include "files/partfile/CompletionMove.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

namespace
{
// A temporary folder with one download in it and an incoming folder beside it.
class CompletionMoveTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("temp"));
        ASSERT_TRUE(QDir(root.path()).mkpath("incoming"));
        QByteArray data;
        // Since 7 and 256 have no common factor, the pattern runs through all 256 byte values. The
        // length is no multiple of a usual buffer size, so a copy in blocks ends with a partial
        // one: 70000 is 65536 plus 4464.
        for (int i = 0; i < 70000; ++i)
            data.append(char(i * 7));
        WriteFile(job.dataFilePath, data);
        WriteFile(reference, data);
        WriteFile(job.partMetPath, "met");
        WriteFile(job.partMetPath + ".bak", "bak");
        WriteFile(job.partMetPath + ".backup", "backup");
    }

    QString Incoming(const QString& name) const { return root.filePath("incoming/" + name); }

    // Has to stay the first member: the initialisers of reference and job build their paths from
    // it, and members are initialised in the order of declaration.
    QTemporaryDir root;
    QString reference = root.filePath("reference");
    SCompletionMoveJob job{
        root.filePath("temp/001.part"), root.filePath("temp/001.part.met"), "movie.avi", {}, root.filePath("incoming"), false, {}};
    CLogQueue log;
};

TEST_F(CompletionMoveTest, MovesIntoTheIncomingFolderAndDeletesTheMetadata)
{
    const SCompletionMoveResult result = MoveCompletedFile(job, log);

    ASSERT_TRUE(result.moved);
    EXPECT_FALSE(result.renamed);
    EXPECT_EQ(result.destination, Incoming("movie.avi"));
    EXPECT_EQ(result.folder, root.filePath("incoming"));
    EXPECT_TRUE(SameFileContent(result.destination, reference));
    EXPECT_FALSE(QFileInfo::exists(job.dataFilePath));
    // The empty suffix stands for the metadata file itself; its two backups have to go with it.
    for (const char* suffix : {"", ".bak", ".backup"})
        EXPECT_FALSE(QFileInfo::exists(job.partMetPath + suffix)) << suffix;
    // The date is the modification time of the file at its destination, in whole seconds since
    // 1970 as a 32-bit number.
    EXPECT_EQ(result.fileDate, uint32_t(QFileInfo(result.destination).lastModified().toSecsSinceEpoch()));
    EXPECT_EQ(log.Size(), 0u);
}

TEST_F(CompletionMoveTest, TakenNameGetsTheNextNumberAndNothingIsOverwritten)
{
    WriteFile(Incoming("movie.avi"), "first");
    WriteFile(Incoming("movie(1).avi"), "second");

    const SCompletionMoveResult result = MoveCompletedFile(job, log);

    ASSERT_TRUE(result.moved);
    EXPECT_TRUE(result.renamed);
    EXPECT_EQ(result.destination, Incoming("movie(2).avi"));
    EXPECT_TRUE(SameFileContent(result.destination, reference));
    // On POSIX systems rename() silently replaces an existing target, so the old file is read back
    // to show that it kept its content.
    QFile first(Incoming("movie.avi"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "first");
}

TEST_F(CompletionMoveTest, NameIsMadeStorable)
{
    // The slash and the colon are dropped, not replaced, which gives abc.avi.
    job.fileName = "a/b:c.avi";

    const SCompletionMoveResult result = MoveCompletedFile(job, log);

    ASSERT_TRUE(result.moved);
    EXPECT_EQ(QFileInfo(result.destination).fileName(), "abc.avi");
}

TEST_F(CompletionMoveTest, MissingCategoryFolderFallsBackToTheDefault)
{
    // This folder is not created, so the move has to use the default one.
    job.categoryIncomingFolder = root.filePath("films");

    const SCompletionMoveResult result = MoveCompletedFile(job, log);

    ASSERT_TRUE(result.moved);
    EXPECT_EQ(result.destination, Incoming("movie.avi"));
}

TEST_F(CompletionMoveTest, VanishedIncomingFolderKeepsEverythingUntilItIsBack)
{
    ASSERT_TRUE(QDir(root.filePath("incoming")).removeRecursively());

    const SCompletionMoveResult failed = MoveCompletedFile(job, log);

    EXPECT_FALSE(failed.moved);
    EXPECT_EQ(failed.error, uint32_t(ENOENT));
    EXPECT_TRUE(SameFileContent(job.dataFilePath, reference));
    EXPECT_TRUE(QFileInfo::exists(job.partMetPath));
    // The capture has to exist before the queue is handled, or the message would pass unseen.
    CLogCapture capture;
    log.HandleLogQueues();
    // The comparison stops after the colon, so the wording of what follows is left open.
    EXPECT_TRUE(capture.Contains(QStringLiteral("Unexpected file error while completing \"movie.avi\". File paused") +
                                 QStringLiteral(", restart Ovrix to start another completing-try - \"") +
                                 Incoming("movie.avi") + "\": "))
        << capture.lines.join('\n').toStdString();

    ASSERT_TRUE(QDir(root.path()).mkdir("incoming"));
    // The job goes in again unchanged. That can only work because the failed try left the data and
    // the metadata in place.
    const SCompletionMoveResult retried = MoveCompletedFile(job, log);
    ASSERT_TRUE(retried.moved);
    EXPECT_TRUE(SameFileContent(retried.destination, reference));
}

TEST_F(CompletionMoveTest, ReadOnlyIncomingFolderFailsWithoutLoss)
{
    const CFilePermissionsBind permissionsBind;
    // Root is not held back by permission bits; the move would then succeed and the test would
    // prove nothing.
    if (!permissionsBind.Binds())
        GTEST_SKIP() << "file permissions do not bind this process";
    // Without the write bit the folder can be listed and entered, but no entry can be added, which
    // gives EACCES.
    ASSERT_TRUE(QFile::setPermissions(root.filePath("incoming"), QFile::ReadOwner | QFile::ExeOwner));

    const SCompletionMoveResult result = MoveCompletedFile(job, log);

    // Given back before the checks, so that the temporary folder can be removed even if a file did
    // end up in here.
    QFile::setPermissions(root.filePath("incoming"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(result.moved);
    EXPECT_EQ(result.error, uint32_t(EACCES));
    EXPECT_TRUE(SameFileContent(job.dataFilePath, reference));
    EXPECT_TRUE(QFileInfo::exists(job.partMetPath));
}

// A rename cannot cross file systems, so the data has to be copied and the source deleted
// afterwards.
TEST_F(CompletionMoveTest, CategoryFolderOnAnotherFileSystemIsCopiedWithProgress)
{
    const COtherFileSystemFolder other(root.path(), QStringLiteral("ovrix-incoming-XXXXXX"));
    if (!other.IsUsable())
        GTEST_SKIP() << "no second file system";
    job.categoryIncomingFolder = other.path();
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
    // The total comes first and the bytes done second. Only the last report is kept, and it has to
    // say that all 70000 bytes are done.
    job.progress = [&](uint64_t total, uint64_t done)
    {
        lastTotal = total;
        lastDone = done;
    };

    const SCompletionMoveResult result = MoveCompletedFile(job, log);

    ASSERT_TRUE(result.moved);
    EXPECT_EQ(result.destination, other.filePath("movie.avi"));
    EXPECT_TRUE(SameFileContent(result.destination, reference));
    EXPECT_EQ(lastTotal, 70000u);
    EXPECT_EQ(lastDone, 70000u);
    EXPECT_FALSE(QFileInfo::exists(job.dataFilePath));
}
} // namespace
