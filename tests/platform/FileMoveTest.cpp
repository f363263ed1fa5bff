/*
 * Moves files with MoveFileNoReplace, by a rename within one file system and by a copy between
 * two, and checks what both names hold afterwards. The result is 0 or an errno value, and whenever
 * it is not 0 the source must still be there. The tests across file systems share a fixture that
 * supplies both folders and lists the target folder, so that a temporary left by a copy shows up.
 * The last test cuts a copy off, clears what it left and moves the file again.
 */
#include "TestBytes.h"
#include "TestFileSystems.h"
#include "TestFiles.h"
#include "platform/FileMove.h"
#include "platform/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace
{
// A temporary folder and one on another file system, for the moves that copy; skipped where this machine has no
// second file system.
class FileMoveAcross : public ::testing::Test
{
protected:
    // A skip in SetUp also keeps the test body from running, so no test needs to check the folders
    // itself.
    void SetUp() override
    {
        if (!local.isValid() || !other.IsUsable())
            GTEST_SKIP() << "no second file system";
    }
    // What the other file system's folder holds, hidden files too.
    QStringList OtherNames() const { return QDir(other.path()).entryList(QDir::Files | QDir::Hidden); }

    // The order of these members matters: each is initialized from those above it, the other
    // folder from the local path and the two file names from both folders.
    QTemporaryDir local;
    COtherFileSystemFolder other{local.path(), QStringLiteral("ovrix-move-XXXXXX")};
    const QString source = local.filePath("001.part");
    const QString destination = other.filePath("movie.avi");
};

TEST(FileMove, RenamesWithinAFileSystem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray data = PseudoRandomBytes(5000, 131);
    WriteFile(dir.filePath("001.part"), data);

    EXPECT_EQ(MoveFileNoReplace(dir.filePath("001.part"), dir.filePath("movie.avi")), 0u);

    EXPECT_FALSE(QFileInfo::exists(dir.filePath("001.part")));
    EXPECT_EQ(ReadFile(dir.filePath("movie.avi")), data);
}

TEST(FileMove, NeverReplacesAnExistingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath("001.part"), "new");
    WriteFile(dir.filePath("movie.avi"), "old");

    EXPECT_EQ(MoveFileNoReplace(dir.filePath("001.part"), dir.filePath("movie.avi")), uint32_t(EEXIST));

    EXPECT_EQ(ReadFile(dir.filePath("001.part")), "new");
    EXPECT_EQ(ReadFile(dir.filePath("movie.avi")), "old");
}

TEST(FileMove, MissingFolderLeavesTheSource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath("001.part"), "data");

    EXPECT_EQ(MoveFileNoReplace(dir.filePath("001.part"), dir.filePath("gone/movie.avi")), uint32_t(ENOENT));

    EXPECT_EQ(ReadFile(dir.filePath("001.part")), "data");
}

TEST_F(FileMoveAcross, CopiesAcrossFileSystemsWithProgressThenRemovesTheSource)
{
    // The odd 17 bytes keep the size from being a multiple of any power-of-two buffer, so the copy
    // has to handle a short last piece.
    const QByteArray data = PseudoRandomBytes(2 * 1024 * 1024 + 17, 131);
    WriteFile(source, data);
    // Mode 0600 is narrower than what a new file usually gets, so the check at the end shows that
    // the mode was carried over.
    ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner));
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &before), 0);
    std::vector<std::pair<uint64_t, uint64_t>> steps;

    const uint32_t error =
        MoveFileNoReplace(source, destination, [&](uint64_t total, uint64_t done) { steps.emplace_back(total, done); });

    ASSERT_EQ(error, 0u);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(ReadFile(destination), data);
    // At least three reports: one at 0, one at the full size and one or more in between.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front(), std::make_pair(uint64_t(data.size()), uint64_t(0)));
    EXPECT_EQ(steps.back(), std::make_pair(uint64_t(data.size()), uint64_t(data.size())));
    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST_F(FileMoveAcross, CopyNeverReplacesAFileOnTheOtherFileSystem)
{
    WriteFile(source, "new");
    WriteFile(destination, "old");

    EXPECT_EQ(MoveFileNoReplace(source, destination), uint32_t(EEXIST));

    EXPECT_EQ(ReadFile(source), "new");
    EXPECT_EQ(ReadFile(destination), "old");
}

TEST_F(FileMoveAcross, FailedCopyLeavesNoDestinationAndTheSource)
{
    // A folder opens for reading but gives no data: the copy fails after the temporary was created.
    const QString folder = local.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));

    EXPECT_EQ(MoveFileNoReplace(folder, destination), uint32_t(EISDIR));

    EXPECT_TRUE(OtherNames().isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(FileMoveAcross, CopyThatRunsOutOfRoomKeepsTheSource)
{
    const QByteArray data = PseudoRandomBytes(3 * 1024 * 1024, 131);
    WriteFile(source, data);

    // Set to 0 first, so a result that was never assigned could not pass for EFBIG.
    uint32_t error = 0;
    {
        // The limit of 1 MiB holds only inside this block. The copy of 3 MiB fails under it, and
        // the second move below runs without it.
        const CFileSizeLimit limit(1024 * 1024);
        error = MoveFileNoReplace(source, destination);
    }

    EXPECT_EQ(error, uint32_t(EFBIG));
    EXPECT_TRUE(OtherNames().isEmpty());
    EXPECT_EQ(ReadFile(source), data);
    // The same move now succeeds, so the failed attempt left nothing that stands in its way.
    EXPECT_EQ(MoveFileNoReplace(source, destination), 0u);
    EXPECT_EQ(ReadFile(destination), data);
}

// Whatever the moment the program ends at, the destination's name holds the whole file or nothing, and the part
// file stays until then; what the copy left is removed at the next start.
TEST_F(FileMoveAcross, CopyCutOffLeavesNoStubUnderTheName)
{
    const QByteArray data = PseudoRandomBytes(3 * 1024 * 1024, 131);
    WriteFile(source, data);
    // A type of its own: no other exception can satisfy the EXPECT_THROW below.
    struct SEnd
    {
    };

    // The end comes with the first MiB copied: nothing after that point runs, as under SIGKILL.
    EXPECT_THROW(MoveFileNoReplace(source, destination,
                                   [](uint64_t, uint64_t done)
                                   {
                                       // The first report comes with 0 bytes done. Throwing only
                                       // after it makes sure that the temporary already holds
                                       // data.
                                       if (done > 0)
                                           throw SEnd{};
                                   }),
                 SEnd);

    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(ReadFile(source), data);
    const QStringList left = OtherNames();
    // Exactly one file is left, and it must be recognizable by its name alone, since that is all
    // IsMoveTemporary gets.
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(IsMoveTemporary(left.front()));
    // A bystander in the same folder: the cleanup must take the temporary and nothing else.
    WriteFile(other.filePath("other.bin"), "a file of the user's");
    RemoveStaleMoveTemporaries(other.path());
    EXPECT_EQ(OtherNames(), QStringList{"other.bin"});

    ASSERT_EQ(MoveFileNoReplace(source, destination), 0u);
    EXPECT_EQ(ReadFile(destination), data);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(OtherNames(), (QStringList{"movie.avi", "other.bin"}));
}
} // namespace
