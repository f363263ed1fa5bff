/*
 * Mounts a tmpfs over a temporary folder and checks that the watcher signals it and that the
 * folder's file system name, once its cache is cleared, is read anew. It needs root.
 */
#include "TestPaths.h"
#include "TestWait.h"
#include "platform/MountWatcher.h"
#include "platform/Volume.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
bool RunTool(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

TEST(MountWatcher, AVolumeMountedMeanwhileIsReportedAndItsFileSystemReadAgain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // Beside the program, on a disk: /tmp may be a tmpfs already.
    QTemporaryDir folder(QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("mount-XXXXXX")));
    ASSERT_TRUE(folder.isValid());
    CMountWatcher watcher;
    ASSERT_TRUE(watcher.IsWatching());
    int changes = 0;
    QObject::connect(&watcher, &CMountWatcher::MountsChanged, [&] { ++changes; });
    // The folder's file system is remembered before the mount.
    const QString before = GetVolumeFileSystemName(folder.path());
    ASSERT_NE(before, QStringLiteral("tmpfs"));
    // Both slots run within the same emission, so the cache is already cleared when the wait below
    // sees the count rise.
    QObject::connect(&watcher, &CMountWatcher::MountsChanged, [] { ClearVolumeInfoCache(); });
    ASSERT_TRUE(RunTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("none"),
                                              folder.path()}));
    const bool reported = WaitUntil([&] { return changes > 0; });
    const QString after = GetVolumeFileSystemName(folder.path());
    // Unmounting comes before the assertions, since a failed ASSERT leaves the test at once and
    // would leave the mount behind.
    RunTool(QStringLiteral("umount"), {folder.path()});
    ASSERT_TRUE(reported);
    EXPECT_EQ(after, QStringLiteral("tmpfs"));
    // The unmount is a change too, so the count must pass 1.
    EXPECT_TRUE(WaitUntil([&] { return changes > 1; }));
}
} // namespace
