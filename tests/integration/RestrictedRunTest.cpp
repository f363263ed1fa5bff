#include "integration/OvrixProcess.h"

#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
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

const QString ACCOUNT = QStringLiteral("Ovrix_Secure");

// The account's line in one of the system's databases (passwd, group, shadow), empty when it has none.
QString AccountEntry(const char* database)
{
    return QString::fromUtf8(RunToolStatus(QStringLiteral("getent"), {QLatin1String(database), ACCOUNT}).output);
}

// The id lines of /proc/<pid>/status: real, effective, saved and file-system id, each the same.
bool AllIds(const QString& status, const char* line, const QString& id)
{
    return status.contains(QStringLiteral("%1:\t%2\t%2\t%2\t%2\n").arg(QLatin1String(line), id));
}

// A further start of the installed program on the same folders, while one runs: it must find the lock taken.
QString StartAnother(const COvrixProcess& running, const QString& program)
{
    QProcess further;
    further.setProcessEnvironment(running.Environment());
    further.setWorkingDirectory(running.Home());
    further.start(program, QStringList{});
    EXPECT_TRUE(further.waitForFinished(COvrixProcess::DEFAULT_WAIT_MS)) << "a second copy runs";
    return QString::fromLocal8Bit(further.readAllStandardError());
}

// Started by root with the account preferred: where the account cannot reach the program the restart is not
// tried, the account this run made is removed whole, and the program goes on without capabilities, holding its
// lock. Once the account can reach it, the program restarts as the account, which it made once, and still holds
// the lock across the restart.
TEST(RestrictedRun, RootRestartsAsItsAccountOrTakesTheAccountBackWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make an account and become it";
    if (!AccountEntry("passwd").isEmpty())
        GTEST_SKIP() << "the machine has the account already";
    // Whatever the outcome, the machine is left without the account.
    const struct SAccountRemoved
    {
        ~SAccountRemoved()
        {
            if (!AccountEntry("passwd").isEmpty())
                RunToolStatus(QStringLiteral("userdel"), {ACCOUNT});
        }
    } removed;
    QTemporaryDir installation;
    const QString programFolder = installation.filePath(QStringLiteral("ovrix"));
    COvrixProcess ovrix;
    if (!ovrix.UseProgramFolder(programFolder))
        GTEST_SKIP() << "the program cannot be linked into a folder of its own here (another file system)";
    const QString program = programFolder + QStringLiteral("/ovrix");
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("RunAsUnprivilegedUser"), QStringLiteral("1"));

    // The folder above the installation is root's alone.
    ASSERT_EQ(::chmod(QFile::encodeName(installation.path()).constData(), 0700), 0);
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_TRUE(ovrix.WaitForLogLine(QStringLiteral("Ovrix is running with reduced privileges")));
    QString status = ProcessStatus(ovrix.ProcessId());
    EXPECT_TRUE(AllIds(status, "Uid", QStringLiteral("0"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("CapEff:\t0000000000000000"))) << status.toStdString();
    EXPECT_TRUE(AccountEntry("passwd").isEmpty());
    EXPECT_TRUE(AccountEntry("group").isEmpty());
    EXPECT_TRUE(AccountEntry("shadow").isEmpty());
    EXPECT_TRUE(StartAnother(ovrix, program).contains(QStringLiteral("already runs"))) << "the lock was let go";
    EXPECT_TRUE(ovrix.Stop());

    ASSERT_EQ(::chmod(QFile::encodeName(installation.path()).constData(), 0755), 0);
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_TRUE(ovrix.WaitForLogLine(QStringLiteral("Ovrix running as unprivileged user \"Ovrix_Secure\"")));
    const QStringList account = AccountEntry("passwd").split(QLatin1Char(':'));
    ASSERT_GE(account.size(), 4) << "no account was made";
    status = ProcessStatus(ovrix.ProcessId());
    EXPECT_TRUE(AllIds(status, "Uid", account[2])) << status.toStdString();
    EXPECT_TRUE(AllIds(status, "Gid", account[3])) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("CapEff:\t0000000000000000"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("CapPrm:\t0000000000000000"))) << status.toStdString();
    EXPECT_FALSE(AccountEntry("group").isEmpty());
    EXPECT_FALSE(AccountEntry("shadow").isEmpty());
    EXPECT_TRUE(StartAnother(ovrix, program).contains(QStringLiteral("already runs"))) << "the lock was let go";
    // The account runs the program but may not change it.
    const auto asAccount = [&](const char* test)
    {
        return RunToolStatus(QStringLiteral("setpriv"),
                             {QStringLiteral("--reuid=") + account[2], QStringLiteral("--regid=") + account[3],
                              QStringLiteral("--init-groups"), QStringLiteral("test"), QLatin1String(test), program})
            .exitCode;
    };
    EXPECT_EQ(asAccount("-x"), 0);
    EXPECT_EQ(asAccount("-w"), 1);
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
