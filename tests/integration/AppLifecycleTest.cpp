#include "integration/OvrixProcess.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
bool Accepts(uint16_t port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(5000);
}

const QString STARTING = QStringLiteral("Starting Ovrix v0.49c / Tesk+ Public");

struct STermination
{
    int signalNumber;
    const char* name;
};

class AppSignalTest : public ::testing::TestWithParam<STermination>
{
};

TEST_P(AppSignalTest, EndsInOrderWithExitCodeZero)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(GetParam().signalNumber));
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();

    const QString log = program.ReadLog();
    EXPECT_LT(log.indexOf(STARTING), log.indexOf(COvrixProcess::READY_LINE));
    EXPECT_LT(log.indexOf(COvrixProcess::READY_LINE), log.indexOf(QStringLiteral("Closing Ovrix")));
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.dat")).size(), 61);

    const QString verbose = program.ReadLog(true);
    const qsizetype request = verbose.indexOf(QStringLiteral("ConsoleCtrlHandler: CtrlType=") + GetParam().name);
    EXPECT_GE(request, 0) << verbose.toStdString();
    EXPECT_GT(verbose.indexOf(QStringLiteral("Closed Ovrix")), request);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppSignalTest,
                         ::testing::Values(STermination{SIGINT, "SIGINT"}, STermination{SIGTERM, "SIGTERM"},
                                           STermination{SIGHUP, "SIGHUP"}));

TEST(AppLifecycle, RestartKeepsTheSettingsAndState)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("PerfLog"), QStringLiteral("Mode"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("OnlineSignature"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Nick"), QStringLiteral("kept nick"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    ASSERT_EQ(program.ExitCode(), 0);
    const QByteArray firstState = program.ReadConfigFile(QStringLiteral("preferences.dat"));
    ASSERT_EQ(firstState.size(), 61);
    // The known-files store was saved on the way out: an empty list with its header byte.
    const QByteArray knownMet = program.ReadConfigFile(QStringLiteral("known.met"));
    ASSERT_FALSE(knownMet.isEmpty());
    EXPECT_TRUE(knownMet[0] == '\x0E' || knownMet[0] == '\x0F');

    // The closing routine left the signature of a client that is offline and the performance log's zeros.
    QFile signature(program.ConfigBaseFolder() + QStringLiteral("onlinesig.dat"));
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    EXPECT_EQ(signature.readAll(), "0\n0.0|0.0|0");
    signature.close();
    QFile perfLog(program.ConfigBaseFolder() + QStringLiteral("perflog.csv"));
    ASSERT_TRUE(perfLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(perfLog.readAll().endsWith(",\"0\",\"0\",\"0\",\"0\"\r\n"));

    ASSERT_TRUE(signature.remove());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGINT));
    EXPECT_EQ(program.ExitCode(), 0);
    // The signature switch was kept and read again: the second run wrote the file anew.
    EXPECT_TRUE(signature.exists());
    // The user hash made on the first start is the same after the second.
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.dat")).mid(1, 16), firstState.mid(1, 16));
    // The program wrote its whole preferences.ini, with what was set by hand, in its own and in foreign sections.
    const QByteArray settings = program.ReadConfigFile(QStringLiteral("preferences.ini"));
    EXPECT_TRUE(settings.contains("AppVersion=")) << settings.left(300).toStdString();
    EXPECT_TRUE(settings.contains("Nick=kept nick"));
    EXPECT_TRUE(settings.contains("OnlineSignature=1"));
    EXPECT_TRUE(settings.contains(QByteArray("Port=") + QByteArray::number(program.TcpPort())));
    EXPECT_TRUE(settings.contains("[PerfLog]"));
    EXPECT_EQ(program.ReadLog().count(STARTING), 2);
}

// Peers keep credits under the user hash and ban a known address whose hash changed: a first run that is killed
// before it closes in order must come back under the hash it already showed.
TEST(AppLifecycle, AFirstRunKilledBeforeClosingKeepsItsUserHash)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    const QByteArray firstState = program.ReadConfigFile(QStringLiteral("preferences.dat"));
    ASSERT_EQ(firstState.size(), 61) << "the new user hash was not kept at once";
    ASSERT_TRUE(program.Signal(SIGKILL));
    ASSERT_TRUE(program.WaitForExit());

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.dat")).mid(1, 16), firstState.mid(1, 16));
}

TEST(AppLifecycle, LanguageWithoutItsModuleFallsBackToEnglishOnce)
{
    const QString notice = QStringLiteral("The language was set to 'English'. You can use the 'Options' dialog");
    COvrixProcess program;
    program.SetEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Language"), QStringLiteral("1031"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    // Told while the settings load, before the log file is open: the line waited for it.
    const QString log = program.ReadLog();
    ASSERT_GE(log.indexOf(notice), 0) << log.toStdString();
    EXPECT_LT(log.indexOf(notice), log.indexOf(STARTING));
    EXPECT_TRUE(program.ReadConfigFile(QStringLiteral("preferences.ini")).contains("Language=1033"));

    // English was kept: the next start does not try German again.
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ReadLog().count(notice), 1);
}

TEST(AppLifecycle, TwoInstancesRunSideBySide)
{
    COvrixProcess first;
    COvrixProcess second;
    ASSERT_NE(first.TcpPort(), second.TcpPort());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(first.WaitUntilReady());
    ASSERT_TRUE(second.WaitUntilReady());
    EXPECT_TRUE(first.IsRunning());
    EXPECT_TRUE(second.IsRunning());
    // Each took the TCP port of its own settings.
    EXPECT_TRUE(Accepts(first.TcpPort()));
    EXPECT_TRUE(Accepts(second.TcpPort()));

    ASSERT_TRUE(first.Stop());
    EXPECT_TRUE(second.IsRunning());
    EXPECT_FALSE(Accepts(first.TcpPort())) << "the first instance's port went with it";
    EXPECT_TRUE(Accepts(second.TcpPort()));
    ASSERT_TRUE(second.Stop());
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(second.ExitCode(), 0);
    // Each has its own state: two user hashes.
    EXPECT_NE(first.ReadConfigFile(QStringLiteral("preferences.dat")).mid(1, 16),
              second.ReadConfigFile(QStringLiteral("preferences.dat")).mid(1, 16));
}

TEST(AppLifecycle, AFatalSignalLeavesADumpAndEndsAsACrash)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("CreateCrashDump"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Signal(SIGSEGV));
    ASSERT_TRUE(program.WaitForExit());
    EXPECT_EQ(program.ExitStatus(), QProcess::CrashExit);
    EXPECT_EQ(program.ExitCode(), SIGSEGV);

    const QStringList dumps =
        QDir(program.ConfigFolder()).entryList({QStringLiteral("Ovrix_0-49c-37_*.dmp")}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    QFile dump(program.ConfigFile(dumps.front()));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    EXPECT_TRUE(text.startsWith("Ovrix_0-49c-37 crashed: SIGSEGV")) << text.left(100).toStdString();
    EXPECT_TRUE(text.contains("Backtrace:\n"));
}

TEST(AppLifecycle, WithoutCrashDumpsAFatalSignalLeavesNoDump)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Signal(SIGABRT));
    ASSERT_TRUE(program.WaitForExit());
    EXPECT_EQ(program.ExitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(QDir(program.ConfigFolder()).entryList({QStringLiteral("*.dmp")}, QDir::Files).isEmpty());
}
} // namespace

namespace
{
TEST(AppLifecycle, ASignalDuringTheStartUpStillClosesInOrder)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(STARTING));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Closing Ovrix")));
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.dat")).size(), 61);
}
} // namespace

namespace
{
TEST(AppLifecycle, RepeatedRequestsCloseOnce)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Signal(SIGTERM));
    // The later ones may find the program closing (and end it at once), closed or already gone.
    for (const int signalNumber : {SIGINT, SIGHUP, SIGTERM})
        program.Signal(signalNumber);
    ASSERT_TRUE(program.WaitForExit());
    if (program.ExitStatus() == QProcess::NormalExit)
    {
        EXPECT_EQ(program.ExitCode(), 0);
    }
    EXPECT_LE(program.ReadLog().count(QStringLiteral("Closing Ovrix")), 1);
}
} // namespace
