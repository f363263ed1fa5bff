/*
 * Checks what a shutdown or reboot request from the web interface leads to, without touching the
 * machine. A shell script named systemctl is put first on the program's path and appends its
 * arguments to a file, so the existence and content of that file tell whether and how it was
 * called. Each test calls Start with the setting it needs, logs in, asks for the page and then
 * compares log and file.
 */
#include "TestFiles.h"
#include "TestWait.h"
#include "integration/WebRunHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// The program with its web interface and a systemctl of the test's own first on the path, which notes what it
// was asked.
class WebPowerRun : public ::testing::Test
{
protected:
    // Called from the test body because the setting differs per test. A failed ASSERT in here only
    // leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    void Start(bool allowHighLevel)
    {
        const QString bin = folder.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        // Arguments are appended as one line per call: "systemctl poweroff" leaves "poweroff", and
        // a second call would add a second line.
        WriteFile(bin + QStringLiteral("/systemctl"),
                  QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(Asked()).toUtf8());
        ASSERT_TRUE(QFile(bin + QStringLiteral("/systemctl"))
                        .setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The old path stays behind the new folder, so other commands are still found.
        program.SetEnvironment(QStringLiteral("PATH"), bin + u':' + qEnvironmentVariable("PATH"));
        EnableWebInterface(program);
        SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("AllowAdminHiLevelFunc"),
                              allowHighLevel ? QStringLiteral("1") : QStringLiteral("0"));
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(curl.Connect(program));
    }
    QString Asked() const { return folder.filePath(QStringLiteral("systemctl.args")); }
    void TearDown() override
    {
        // The tests stop the program themselves; this is for one that ended early on a failed
        // ASSERT.
        if (program.IsRunning())
            EXPECT_TRUE(program.Stop(SIGTERM));
    }

    QTemporaryDir folder;
    COvrixProcess program;
    CWebSession curl;
};

TEST_F(WebPowerRun, ShutDownIsRefusedWithoutTheSettingAndAGuestCannotAskAtAll)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const QString admin = curl.Login(QStringLiteral("admin pw"));
    ASSERT_FALSE(admin.isEmpty());
    curl.Page(admin, QStringLiteral("shutdown"));
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Reboot system Access denied!")));
    const QString guest = curl.Login(QStringLiteral("guest pw"));
    ASSERT_FALSE(guest.isEmpty());
    curl.Page(guest, QStringLiteral("reboot"));
    ASSERT_TRUE(program.Stop(SIGTERM));
    // Checked after the program has ended, so a call made late, even while stopping, would still
    // be noticed. The one check covers the administrator's and the guest's request.
    EXPECT_FALSE(QFile::exists(Asked()));
}

TEST_F(WebPowerRun, AnAdministratorsShutDownReachesTheSessionManagerAndTheLogSaysWhoAsked)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const QString admin = curl.Login(QStringLiteral("admin pw"));
    ASSERT_FALSE(admin.isEmpty());
    curl.Page(admin, QStringLiteral("shutdown"));
    // The shell creates the file before echo fills it, so its existence only shows that the call
    // came; the content is read further down, after the stop.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(Asked()); }));
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Reboot system (shutdown) - 127.0.0.1")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    QFile asked(Asked());
    ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
    // The exact comparison also proves that there was one call and no further argument.
    EXPECT_EQ(asked.readAll(), QByteArray("poweroff\n"));
}
} // namespace
