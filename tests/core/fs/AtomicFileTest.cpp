/*
 * Checks that a file is replaced either completely or not at all. Each test prepares an old file
 * in its own temporary folder, calls WriteFileAtomically or ReplaceFileAtomically, and then
 * compares the content, the error text and the folder listing. The failures are real ones,
 * produced by a full file system, a size limit and missing paths.
 */
#include "TestFileSystems.h"
#include "TestFiles.h"
#include "core/fs/AtomicFile.h"
#include "platform/FileSizeLimit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

namespace
{
const QByteArray OLD_CONTENT = QByteArray(20000, 'o');
const QByteArray NEW_CONTENT = QByteArray(50000, 'n');

mode_t ModeOf(const QString& path)
{
    struct stat info
    {
    };
    // The mask drops the file type bits and keeps the permission bits. A failed stat gives 0,
    // which matches none of the modes expected below.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class AtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Hidden entries are listed too, so a temporary file left behind under a dot name would be
    // noticed.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndLeavesNothingElse)
{
    WriteFile(Path("state.dat"), OLD_CONTENT);
    QString error;
    ASSERT_TRUE(WriteFileAtomically(Path("state.dat"), NEW_CONTENT, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(Path("state.dat")), NEW_CONTENT);
    ASSERT_TRUE(WriteFileAtomically(Path("state.dat"), QByteArray(), &error));
    EXPECT_EQ(QFileInfo(Path("state.dat")).size(), 0);
    EXPECT_EQ(Files(), QStringList{"state.dat"});
}

// Where the bytes cannot all reach the disk, the old file stays whole and the reason is the system's own.
TEST_F(AtomicFileTest, FullDiskKeepsTheOldFile)
{
    CSmallFileSystem disk(dir.path());
    if (!disk.IsUsable())
        GTEST_SKIP() << "this process may not mount a file system";
    // The old file has to be written before Fill uses up the remaining space.
    WriteFile(Path("state.dat"), OLD_CONTENT);
    ASSERT_TRUE(disk.Fill());
    QString error;
    EXPECT_FALSE(WriteFileAtomically(Path("state.dat"), NEW_CONTENT, &error));
    // errno is read straight after the call, before other system calls can overwrite it.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(error, "No space left on device");
    EXPECT_EQ(ReadFile(Path("state.dat")), OLD_CONTENT);
    EXPECT_EQ(Files(), (QStringList{".filler", "state.dat"}));
}

TEST_F(AtomicFileTest, FileSizeLimitKeepsTheOldFile)
{
    WriteFile(Path("state.dat"), OLD_CONTENT);
    QString error;
    {
        // The limit of 4096 bytes is well below the 50000 to be written. The block ends the limit
        // object's life before the results are checked.
        const CFileSizeLimit limit(4096);
        EXPECT_FALSE(WriteFileAtomically(Path("state.dat"), NEW_CONTENT, &error));
    }
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(ReadFile(Path("state.dat")), OLD_CONTENT);
    EXPECT_EQ(Files(), QStringList{"state.dat"});
}

TEST_F(AtomicFileTest, MissingFolderFailsWithTheSystemsReason)
{
    QString error;
    EXPECT_FALSE(WriteFileAtomically(Path("gone/state.dat"), NEW_CONTENT, &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST_F(AtomicFileTest, PermissionsAreKeptOrSetBeforeTheContent)
{
    WriteFile(Path("kept.dat"), OLD_CONTENT);
    ASSERT_EQ(::chmod(QFile::encodeName(Path("kept.dat")).constData(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(Path("kept.dat"), NEW_CONTENT));
    EXPECT_EQ(ModeOf(Path("kept.dat")), 0640u);

    WriteFile(Path("secret.dat"), OLD_CONTENT);
    // Owner read and write make 0600, whatever mode the old file had.
    ASSERT_TRUE(WriteFileAtomically(Path("secret.dat"), NEW_CONTENT, nullptr,
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(ModeOf(Path("secret.dat")), 0600u);

    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the new file would get 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(WriteFileAtomically(Path("fresh.dat"), NEW_CONTENT));
    EXPECT_EQ(ModeOf(Path("fresh.dat")), 0666u & ~mask);
}

TEST_F(AtomicFileTest, ReplaceMovesAWrittenFileIntoPlace)
{
    WriteFile(Path("state.dat"), OLD_CONTENT);
    WriteFile(Path("state.dat.new"), NEW_CONTENT);
    QString error;
    ASSERT_TRUE(ReplaceFileAtomically(Path("state.dat.new"), Path("state.dat"), &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(Path("state.dat")), NEW_CONTENT);
    EXPECT_EQ(Files(), QStringList{"state.dat"});

    // A missing source must leave the target as the successful call before left it.
    EXPECT_FALSE(ReplaceFileAtomically(Path("missing.new"), Path("state.dat"), &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(ReadFile(Path("state.dat")), NEW_CONTENT);
}
} // namespace
