/*
 * Runs the program in a test network whose name server gives a chosen answer for the version host,
 * then checks the log line, the DNS query and the stored settings. The suite is one test body run
 * over three answers: a newer version, the same version and a host with an IPv6 address alone. The
 * settings are checked after the program has stopped.
 */
#include "TestNames.h"
#include "TestWait.h"
#include "core/settings/Ini.h"
#include "integration/NameServerLab.h"
#include "integration/OvrixProcess.h"

#include <gtest/gtest.h>

namespace
{
const QString DNS = QStringLiteral("198.18.0.53");
const QString PROGRAM = QStringLiteral("198.18.0.2");

struct SVersionAnswer
{
    const char* what;
    const char* host;
    // Text that must turn up in the program's log for this answer.
    QString line;
    int alertLevel;
    // True where the check got an answer; a failed check must leave the time at zero or unset.
    bool timeStored;
};

class VersionCheckRunTest : public testing::TestWithParam<SVersionAnswer>
{
};
} // namespace

// The answer comes from a real name server: the address of the version host is the newest version and the alert
// level, and a host with no IPv4 address counts as a failed check.
TEST_P(VersionCheckRunTest, TheVersionHostsAddressDecidesWhatTheProgramSaysAndStores)
{
    CTestNetwork network(QStringList{PROGRAM, DNS});
    CNameServer names(network, DNS,
                      {QStringLiteral("--address=/newer.version.example/39.2.49.7"),
                       QStringLiteral("--address=/same.version.example/38.2.49.0"),
                       QStringLiteral("--address=/v6only.version.example/::1")});
    if (!names.IsReady())
        GTEST_SKIP() << "needs root, unshare and dnsmasq";
    COvrixProcess program;
    program.SetLauncher(names.ProgramLauncher());
    program.SetPreference("Ovrix", "BindAddr", PROGRAM);
    program.SetPreference("Ovrix", "VersionCheckHost", QString::fromLatin1(GetParam().host));
    program.SetPreference("Ovrix", "Autoconnect", "0");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_TRUE(program.WaitForLogLine(GetParam().line)) << program.ReadLog().toStdString();
    // Shows that the name was really asked for as an A record, so the log line above comes from
    // this server's answer.
    EXPECT_TRUE(names.Queries().contains(QStringLiteral("A ") + QString::fromLatin1(GetParam().host)))
        << names.Queries().join(u',').toStdString();
    ASSERT_TRUE(program.Stop());

    // Opened after the stop, so the program can no longer change the file while it is read.
    CIni settings(program.ConfigFile(QStringLiteral("preferences.ini")), QStringLiteral("Ovrix"));
    EXPECT_EQ(settings.GetInt(QStringLiteral("WebMirrorAlertLevel"), 0), GetParam().alertLevel);
    EXPECT_EQ(settings.GetInt(QStringLiteral("VersionCheckLastAutomatic"), 0) != 0, GetParam().timeStored);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VersionCheckRunTest,
    testing::Values(SVersionAnswer{"newer version", "newer.version.example",
                                   QStringLiteral("A new version of Ovrix is available!"), 7, true},
                    SVersionAnswer{"same version", "same.version.example",
                                   QStringLiteral("No new Ovrix version detected."), 0, true},
                    SVersionAnswer{"no IPv4 answer", "v6only.version.example",
                                   QStringLiteral("Unable to check for new version."), 0, false}),
    ByCaseDescription());
