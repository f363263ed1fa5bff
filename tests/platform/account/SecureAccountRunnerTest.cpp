/*
 * Lets the runner restart the program as a separate account or with fewer rights, with /bin/sh in
 * the place of the program. Each attempt happens in a forked child, because it gives up rights
 * that the test itself still needs. After a restart the shell writes a report and exits with 0;
 * other exit codes tell that the runner returned or that the child could not be prepared. The
 * parent then compares the report, the account database and the folders' access lists with what
 * the case should leave behind. Only root can run these tests, and they really make and remove an
 * account.
 */
#include "platform/account/SecureAccountRunner.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Runs the restart in a child of the test, which it replaces with a shell that writes what it became; the child
// writes the result itself when the runner returns instead.
int RunInChild(const std::function<void()>& body)
{
    // The child has its own copy of the process, so the user ids and capabilities it drops stay
    // dropped there alone.
    const pid_t child = fork();
    if (child == 0)
    {
        body();
        // Returning would run the rest of the test a second time in the child, and exit would run
        // the test program's exit handlers there; _exit does neither.
        _exit(0);
    }
    // 1200 rounds of 50 ms give the child about a minute. With WNOHANG waitpid returns 0 while it
    // still runs, so the loop can count.
    for (int i = 0; i < 1200; ++i)
    {
        int status = 0;
        // The child's exit code, or -1 when a signal ended it; -2 below stands for a child that
        // had to be killed. None of these can be mistaken for a code of 0.
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QThread::msleep(50);
    }
    // After the kill the blocking waitpid collects the child, so that no zombie remains.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -2;
}

// What /proc says about the shell the restart became.
const QString REPORT = QStringLiteral("id -un > \"$0\"; grep -E '^(CapEff|CapBnd|NoNewPrivs):' /proc/self/status >> "
                                      "\"$0\"; touch \"$1/made-here\" 2>/dev/null && echo wrote >> \"$0\"; true");

class SecureAccountRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs and so asks for
        // root again.
        if (geteuid() != 0)
            GTEST_SKIP() << "only root can make an account, set its lists and become it";
        // The account must reach the folders through their parents.
        ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ReadOther | QFile::ExeOther));
        ASSERT_TRUE(QDir().mkpath(config));
        // Where the shell writes what it became, whoever it became.
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("out"))));
        // Writable by everyone with the sticky bit, as /tmp is. Set by chmod, which the umask does
        // not narrow.
        ASSERT_EQ(chmod(QFile::encodeName(root.filePath(QStringLiteral("out"))).constData(), 01777), 0);
    }
    void TearDown() override
    {
        // Some tests expect that no account was made, so its absence is normal here. One left over
        // would break the later tests, which use the same name.
        if (geteuid() == 0 && getpwnam(account.toLocal8Bit().constData()))
            RunToolStatus(QStringLiteral("userdel"), {account});
    }
    QString Report() const { return QString::fromUtf8(ReadFile(report)); }

    QTemporaryDir root;
    const QString config = root.filePath(QStringLiteral("config"));
    const QString report = root.filePath(QStringLiteral("out/report"));
    // The process id keeps two test programs running side by side from using the same account.
    const QString account = QStringLiteral("Ovrix_Test%1").arg(getpid());
};

TEST_F(SecureAccountRunnerTest, RootRestartsAsTheAccountWhichGetsItsFolders)
{
    ASSERT_EQ(RunInChild(
                  [&]
                  {
                      // After "-c" and the command, sh takes the next arguments as $0 and $1: the
                      // report goes to the first, and the second is the folder where the shell
                      // tries to make a file. REPORT ends in "true", so a refused write shows only
                      // as a missing "wrote" and the exit code stays 0.
                      CSecureAccountRunner runner(nullptr, {{}, {config}, {}}, account, QStringLiteral("/bin/sh"),
                                                  {QStringLiteral("-c"), REPORT, report, config});
                      runner.RunSecure(false);
                      _exit(10 + 0);
                  }),
              0);
    const QString seen = Report();
    // The first line of the report is the user name that "id -un" printed.
    EXPECT_TRUE(seen.startsWith(account + QLatin1Char('\n'))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("wrote"))) << "the account writes in its folder";
    const passwd* made = getpwnam(account.toLocal8Bit().constData());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->pw_uid, 0u);
    // With this shell a login session for the account ends at once.
    EXPECT_STREQ(made->pw_shell, "/usr/sbin/nologin");
    // The account had no password to log in with.
    const QString shadow = QString::fromUtf8(RunTool(QStringLiteral("getent"), {QStringLiteral("shadow"), account}));
    // The password is the second field of the shadow line, number 1 as section counts from zero. A
    // leading "!" means that no password can match.
    EXPECT_TRUE(shadow.section(QLatin1Char(':'), 1, 1).startsWith(QLatin1Char('!'))) << shadow.toStdString();

    // Started as the account, the runner recognises it and goes on.
    const uid_t uid = made->pw_uid;
    // Both ids are copied, since getpwnam returns storage that a later call may overwrite.
    const gid_t gid = made->pw_gid;
    EXPECT_EQ(RunInChild(
                  [&]
                  {
                      // The group changes first: once the user id is no longer root, the process
                      // may not change its group any more.
                      if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                          _exit(3);
                      // If the runner restarted here after all, /bin/false would end with 1, which
                      // differs from 11, 12 and 3.
                      CSecureAccountRunner runner(nullptr, {}, account, QStringLiteral("/bin/false"), {});
                      _exit(runner.RunSecure(false) == CSecureAccountRunner::RESTRICTED ? 11 : 12);
                  }),
              11);
}

TEST_F(SecureAccountRunnerTest, PreferringRestrictionDropsEveryCapabilityAndMakesNoAccount)
{
    ASSERT_EQ(RunInChild(
                  [&]
                  {
                      CSecureAccountRunner runner(nullptr, {{}, {config}, {}}, account, QStringLiteral("/bin/sh"),
                                                  {QStringLiteral("-c"), REPORT, report, config});
                      // The argument asks for restriction at once, although root could have made
                      // the account.
                      runner.RunSecure(true);
                      _exit(10);
                  }),
              0);
    const QString seen = Report();
    // The name stays root, but without capabilities it no longer brings root's privileges. The
    // empty bounding set and NoNewPrivs keep a program started later from gaining them back.
    EXPECT_TRUE(seen.startsWith(QStringLiteral("root\n"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("CapEff:\t0000000000000000"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("CapBnd:\t0000000000000000"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("NoNewPrivs:\t1"))) << seen.toStdString();
    EXPECT_EQ(getpwnam(account.toLocal8Bit().constData()), nullptr);
}

// Another user cannot become the account; it is restarted without new privileges instead.
TEST_F(SecureAccountRunnerTest, AnotherUserIsRestrictedInstead)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no account \"nobody\" here";
    // Copied before the fork for the same reason as above: the next getpwnam may overwrite the
    // record.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    ASSERT_EQ(RunInChild(
                  [&]
                  {
                      // Supplementary groups, then group, then user: each of the first two steps
                      // needs the rights that the last one gives up.
                      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                          _exit(3);
                      CSecureAccountRunner runner(nullptr, {{}, {config}, {}}, account, QStringLiteral("/bin/sh"),
                                                  {QStringLiteral("-c"), REPORT, report, config});
                      runner.RunSecure(false);
                      _exit(10);
                  }),
              0);
    const QString seen = Report();
    // The user is unchanged, so the runner took the restricted way and did not fail outright.
    EXPECT_TRUE(seen.startsWith(QStringLiteral("nobody\n"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("NoNewPrivs:\t1"))) << seen.toStdString();
    EXPECT_EQ(getpwnam(account.toLocal8Bit().constData()), nullptr);
}

TEST_F(SecureAccountRunnerTest, AFailedAccountStepLeavesNothingBehindAndRestrictsInstead)
{
    // The list as text before the attempt, to show later that nothing was left on the folder that
    // does exist.
    const QString before = QString::fromUtf8(RunTool(QStringLiteral("getfacl"), {QStringLiteral("-n"), config}));
    ASSERT_EQ(RunInChild(
                  [&]
                  {
                      // The second folder does not exist: its list cannot be set.
                      CSecureAccountRunner runner(nullptr, {{}, {config, root.filePath(QStringLiteral("gone"))}, {}},
                                                  account, QStringLiteral("/bin/sh"),
                                                  {QStringLiteral("-c"), REPORT, report, config});
                      runner.RunSecure(false);
                      _exit(10);
                  }),
              0);
    // The account must be gone again and the list as before, although the attempt only failed at a
    // folder.
    EXPECT_EQ(getpwnam(account.toLocal8Bit().constData()), nullptr);
    EXPECT_EQ(QString::fromUtf8(RunTool(QStringLiteral("getfacl"), {QStringLiteral("-n"), config})), before);
    const QString seen = Report();
    // Falling back still restarts the program: the shell ran, under the old name and without new
    // privileges.
    EXPECT_TRUE(seen.startsWith(QStringLiteral("root\n"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("NoNewPrivs:\t1"))) << seen.toStdString();
}

TEST_F(SecureAccountRunnerTest, TheRootFolderOfTheProgramStaysReadOnlyForTheAccount)
{
    const QString program = root.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("/config")));
    ASSERT_EQ(RunInChild(
                  [&]
                  {
                      // The program folder is named twice, among the folders to open and as the
                      // root folder, and the second has to win. The shell gets it as $1, so its
                      // attempt to write is made there and not in the config folder.
                      CSecureAccountRunner runner(
                          nullptr, {{}, {program, program + QStringLiteral("/config")}, program}, account,
                          QStringLiteral("/bin/sh"), {QStringLiteral("-c"), REPORT, report, program});
                      runner.RunSecure(false);
                      _exit(10);
                  }),
              0);
    const QString seen = Report();
    EXPECT_TRUE(seen.startsWith(account + QLatin1Char('\n'))) << seen.toStdString();
    // The report itself lies outside the program folder, so it can be written even though this
    // write is refused.
    EXPECT_FALSE(seen.contains(QStringLiteral("wrote"))) << seen.toStdString();
    EXPECT_TRUE(QString::fromUtf8(
                    RunTool(QStringLiteral("getfacl"), {QStringLiteral("-n"), program + QStringLiteral("/config")}))
                    .contains(QStringLiteral(":rwx")));
}
} // namespace
