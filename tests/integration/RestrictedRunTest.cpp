#include "integration/OvrixProcess.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
QString ProcessStatus(qint64 pid)
{
    return QString::fromUtf8(ReadFile(QStringLiteral("/proc/%1/status").arg(pid)));
}

// Started by root from a folder that holds everything, with the restricted form preferred, the program restarts
// itself in the same process without a single capability and without a way to gain one, says so, and runs.
TEST(RestrictedRun, RootRestartsWithoutCapabilitiesAndRunsOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only a program started by root has capabilities to give up";
    QTemporaryDir installation;
    COvrixProcess ovrix;
    if (!ovrix.UseProgramFolder(installation.filePath(QStringLiteral("ovrix"))))
        GTEST_SKIP() << "the program cannot be linked into a folder of its own here (another file system)";
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("RunAsUnprivilegedUser"), QStringLiteral("1"));
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("PreferRestrictedOverUser"), QStringLiteral("1"));
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_TRUE(ovrix.WaitForLogLine(QStringLiteral("Ovrix is running with reduced privileges")));
    const QString status = ProcessStatus(ovrix.ProcessId());
    EXPECT_TRUE(status.contains(QStringLiteral("CapEff:\t0000000000000000"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("CapBnd:\t0000000000000000"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("NoNewPrivs:\t1"))) << status.toStdString();
    EXPECT_TRUE(ovrix.Stop());
    EXPECT_EQ(ovrix.ExitCode(), 0);
}

// The same setting with per-user folders does nothing: another account could not reach them.
TEST(RestrictedRun, PerUserFoldersKeepTheRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only a program started by root has capabilities to give up";
    COvrixProcess ovrix;
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("RunAsUnprivilegedUser"), QStringLiteral("1"));
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("PreferRestrictedOverUser"), QStringLiteral("1"));
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_FALSE(ovrix.ReadLog().contains(QStringLiteral("reduced privileges")));
    EXPECT_TRUE(ProcessStatus(ovrix.ProcessId()).contains(QStringLiteral("NoNewPrivs:\t0")));
    EXPECT_TRUE(ovrix.Stop());
}
} // namespace
