#include "TestPaths.h"
#include "integration/OvrixProcess.h"

#include "TestNames.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const QString STARTING = QStringLiteral("Starting Ovrix v");
const QString BAD_LINK = QStringLiteral("ed2k://|file|broken|/");
const QString COULD_NOT_ADD = QStringLiteral("Could not add link - ");
// A user id no account of the machine has.
constexpr uint32_t STRANGER_UID = 61234;

struct SRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

// A further start of ovrix with the program's environment, as its user would type it.
SRun RunOvrix(const QProcessEnvironment& environment, const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(OVRIX_BINARY), arguments);
    EXPECT_TRUE(process.waitForFinished(COvrixProcess::DEFAULT_WAIT_MS)) << arguments.join(' ').toStdString();
    SRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.error = process.readAllStandardError();
    return run;
}

SRun RunOvrix(const COvrixProcess& program, const QStringList& arguments)
{
    return RunOvrix(program.Environment(), program.Home(), arguments);
}

QString SocketPath(const COvrixProcess& program)
{
    return program.Home() +
           QStringLiteral("/runtime/OVRIX-{4EADC6FC-516F-4b7c-9066-97D893649570}:%1.socket").arg(program.TcpPort());
}

class SingleInstanceRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        // Records that arrive before the start-up has ended are answered at once and acted on at its end; once
        // this one is acted on, every later sender returns only after its record was.
        ASSERT_EQ(RunOvrix(program, {QStringLiteral("help")}).exitCode, 0);
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: help")));
    }

    COvrixProcess program;
};

TEST_F(SingleInstanceRun, CommandsSteerTheRunningCopy)
{
    SRun run = RunOvrix(program, {QStringLiteral("status")});
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    // The sender returns once the running copy has acted: the file is there.
    QFile status(program.ConfigBaseFolder() + QStringLiteral("status.log"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_EQ(status.readAll(), QByteArray("Disconnected\r\nUp: 0.0 | Down: 0.0\r\n"));

    QFile filter(program.ConfigFile(QStringLiteral("ipfilter.dat")));
    ASSERT_TRUE(filter.open(QIODevice::WriteOnly));
    filter.write("10.0.0.0 - 10.0.0.255 , 100 , first\n192.168.0.0 - 192.168.0.9 , 100 , second\n");
    filter.close();
    for (const QString& command : {QStringLiteral("reloadipf"), QStringLiteral("LIMITS=20,50"),
                                   QStringLiteral("limits=7"), QStringLiteral("/?"), QStringLiteral("bogus")})
    {
        run = RunOvrix(program, {command});
        EXPECT_EQ(run.exitCode, 0) << command.toStdString() << ": " << run.error.toStdString();
    }
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("2 IP filters loaded")));
    const QString log = program.ReadLog();
    for (const char* line : {"CLI: reloadipf", "CLI: limits=20,50", "CLI: limits=7", "CLI: /?", "CLI: bogus"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;

    // A malformed link gets its warning and adds nothing.
    run = RunOvrix(program, {BAD_LINK});
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    EXPECT_TRUE(program.WaitForLogLine(COULD_NOT_ADD));

    run = RunOvrix(program, {QStringLiteral("exit")});
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    ASSERT_TRUE(program.WaitForExit());
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Closing Ovrix")));
    // "limits=7" was too short to be a limits command.
    const QString preferences = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    EXPECT_TRUE(preferences.contains(QStringLiteral("\nMaxUpload=20\n"))) << preferences.toStdString();
    EXPECT_TRUE(preferences.contains(QStringLiteral("\nMaxDownload=50\n"))) << preferences.toStdString();
}

TEST_F(SingleInstanceRun, StartWithoutArgumentEndsAndLeavesTheRunningCopy)
{
    const SRun run = RunOvrix(program, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.error.contains(QByteArray::number(program.TcpPort()))) << run.error.toStdString();
    EXPECT_TRUE(program.IsRunning());
    EXPECT_EQ(program.ReadLog().count(STARTING), 1);
}

// A start from a session with another private folder (or none) finds no lock there; the configuration folder
// still tells it that a copy runs on these downloads and state files, which it must neither load nor overwrite.
TEST_F(SingleInstanceRun, ACopyWithAnotherPrivateFolderDoesNotRunOnTheSameHome)
{
    const QString otherRuntime = program.Home() + QStringLiteral("/other-runtime");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    ASSERT_TRUE(QFile::setPermissions(otherRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner));
    QProcessEnvironment environment = program.Environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
    const QByteArray settings = program.ReadConfigFile(QStringLiteral("preferences.ini"));

    const SRun run = RunOvrix(environment, program.Home(), {});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.error.contains(QByteArray::number(program.TcpPort()))) << run.error.toStdString();
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.ini")), settings);
    EXPECT_TRUE(program.IsRunning());
}

TEST_F(SingleInstanceRun, CopiesOnOtherPortsOrIgnoringInstancesRunBesideIt)
{
    // Both further copies share the first one's runtime folder: the same user.
    COvrixProcess otherPort;
    otherPort.SetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), program.Home() + QStringLiteral("/runtime"));
    ASSERT_TRUE(otherPort.Start());
    EXPECT_TRUE(otherPort.WaitUntilReady());

    COvrixProcess samePort;
    samePort.SetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), program.Home() + QStringLiteral("/runtime"));
    samePort.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Port"), QString::number(program.TcpPort()));
    ASSERT_TRUE(samePort.Start({QStringLiteral("-ignoreinstances")}));
    // It cannot have the port, but it runs.
    EXPECT_TRUE(samePort.WaitForLogLine(STARTING)) << samePort.StandardError().toStdString();
    EXPECT_TRUE(samePort.WaitForLogLine(QStringLiteral("Unable to create socket on port")));

    // A start without the switch still reaches the first copy, which holds the port's lock.
    const SRun run = RunOvrix(samePort, {QStringLiteral("status")});
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    EXPECT_TRUE(QFile::exists(program.ConfigBaseFolder() + QStringLiteral("status.log")));
    EXPECT_FALSE(QFile::exists(samePort.ConfigBaseFolder() + QStringLiteral("status.log")));
    EXPECT_TRUE(samePort.IsRunning());
    EXPECT_TRUE(otherPort.IsRunning());
}

TEST_F(SingleInstanceRun, HungCopyIsReportedAndDoesNotTakeTheAbandonedLink)
{
    ASSERT_TRUE(program.Signal(SIGSTOP));
    const SRun run = RunOvrix(program, {BAD_LINK});
    ASSERT_TRUE(program.Signal(SIGCONT));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.error.contains("was not handed over")) << run.error.toStdString();
    EXPECT_TRUE(run.error.contains("it does not answer")) << run.error.toStdString();

    // Once it runs again it reads the record, finds its sender gone and leaves it.
    EXPECT_EQ(RunOvrix(program, {QStringLiteral("status")}).exitCode, 0);
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: status")));
    EXPECT_FALSE(program.ReadLog().contains(COULD_NOT_ADD));
}

TEST_F(SingleInstanceRun, ProcessOfAnotherUserCannotStopIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root; the check is tested on the channel itself";
    // Folder and socket opened to everyone: only the check of the peer's user stands in the way.
    ASSERT_EQ(::chmod(QFile::encodeName(program.Home()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(program.Home() + QStringLiteral("/runtime")).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(SocketPath(program)).constData(), 0666), 0);

    // The record as the receiving side defines it: kind, byte count, UTF-16 text with its zero.
    const QString script = QStringLiteral("import socket, struct, sys\n"
                                          "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                          "s.connect(sys.argv[1])\n"
                                          "text = (sys.argv[2] + '\\0').encode('utf-16-le')\n"
                                          "try:\n"
                                          "    s.sendall(struct.pack('<II', 12001, len(text)) + text)\n"
                                          "    answer = s.recv(4)\n"
                                          "except OSError:\n"
                                          "    answer = b''\n"
                                          "print(struct.unpack('<I', answer)[0] if len(answer) == 4 else 'closed')\n");
    const auto send = [&](const QStringList& runner, const QString& command)
    {
        QProcess sender;
        sender.start(runner.first(),
                     runner.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script,
                                                 SocketPath(program), command});
        EXPECT_TRUE(sender.waitForFinished(COvrixProcess::DEFAULT_WAIT_MS));
        EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
        return sender.readAllStandardOutput().trimmed();
    };
    const QStringList stranger{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(STRANGER_UID),
                               QStringLiteral("--regid=%1").arg(STRANGER_UID), QStringLiteral("--clear-groups")};
    EXPECT_EQ(send(stranger, QStringLiteral("exit")), QByteArray("closed"));
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("another user (%1)").arg(STRANGER_UID)));
    EXPECT_TRUE(program.IsRunning());
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("CLI: exit")));

    // The same record from the owner is taken.
    EXPECT_EQ(send({QStringLiteral("env")}, QStringLiteral("exit")), QByteArray("1"));
    ASSERT_TRUE(program.WaitForExit());
    EXPECT_EQ(program.ExitCode(), 0);
}

TEST(SingleInstanceLinkRun, HandedOverLinkBecomesOneDownloadThatResumeTakesUp)
{
    COvrixProcess program;
    const QString temp = QDir(program.Home()).filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("TempDir"), temp);
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AddNewFilesPaused"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_EQ(RunOvrix(program, {QStringLiteral("help")}).exitCode, 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: help")));

    const QString link = QStringLiteral("ed2k://|file|handed%20over.bin|300000|0123456789ABCDEF0123456789ABCDEF|/");
    for (int start = 0; start < 2; ++start)
    {
        const SRun run = RunOvrix(program, {link});
        EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    }
    // The second hand-over found the download there: still one, and the status lists it once.
    EXPECT_EQ(RunOvrix(program, {QStringLiteral("status")}).exitCode, 0);
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("Downloading handed over.bin")), 1);
    EXPECT_EQ(QDir(temp).entryList({QStringLiteral("*.part.met")}, QDir::Files),
              QStringList{QStringLiteral("001.part.met")});
    QFile status(program.ConfigBaseFolder() + QStringLiteral("status.log"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = status.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4) << status.fileName().toStdString();
    EXPECT_TRUE(lines[2].startsWith("handed over.bin\t [0.0%] 0/0 - ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith("Paused\r")) << lines[2].toStdString();
    const QByteArray list = program.ReadConfigFile(QStringLiteral("downloads.txt"));
    const QString listed = QString::fromUtf16(reinterpret_cast<const char16_t*>(list.constData()), list.size() / 2);
    EXPECT_EQ(listed.count(QStringLiteral(".part\t")), 1) << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("001.part\t"))) << listed.toStdString();

    // "resume" takes the paused download up again.
    EXPECT_EQ(RunOvrix(program, {QStringLiteral("resume")}).exitCode, 0);
    EXPECT_EQ(RunOvrix(program, {QStringLiteral("status")}).exitCode, 0);
    status.close();
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray resumed = status.readAll().split('\n').value(2);
    EXPECT_TRUE(resumed.startsWith("handed over.bin\t [0.0%] 0/0 - ")) << resumed.toStdString();
    EXPECT_FALSE(resumed.contains("Paused")) << resumed.toStdString();
    EXPECT_TRUE(program.Stop());
}

struct SNoCopyCase
{
    const char* name;
    QStringList arguments;
    bool runs;
    int exitCode = 0; // of a start that does not run
};

class NoRunningCopyTest : public ::testing::TestWithParam<SNoCopyCase>
{
};

TEST_P(NoRunningCopyTest, ActsOnTheArgumentItself)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start(GetParam().arguments));
    if (!GetParam().runs)
    {
        ASSERT_TRUE(program.WaitForExit());
        EXPECT_EQ(program.ExitCode(), GetParam().exitCode);
        EXPECT_FALSE(program.ReadLog().contains(STARTING));
        const QByteArray said = program.StandardError();
        EXPECT_EQ(said.contains("no Ovrix runs for this user"), GetParam().exitCode != 0) << said.toStdString();
        return;
    }
    ASSERT_TRUE(program.WaitUntilReady());
    // A link waits for the end of the start-up.
    EXPECT_TRUE(program.WaitForLogLine(COULD_NOT_ADD));
    EXPECT_LT(program.ReadLog().indexOf(COvrixProcess::READY_LINE), program.ReadLog().indexOf(COULD_NOT_ADD));
    EXPECT_TRUE(program.Stop());
}

// Only `exit` got what it asked for from a start without a running copy; any other command ends at once and says
// why, instead of starting a whole program it does not act on.
INSTANTIATE_TEST_SUITE_P(Cases, NoRunningCopyTest,
                         ::testing::Values(SNoCopyCase{"ExitEndsAtOnce", {QStringLiteral("EXIT")}, false},
                                           SNoCopyCase{"ConnectEndsAndSaysNoCopyRuns", {QStringLiteral("connect")},
                                                       false, 1},
                                           SNoCopyCase{"StatusEndsAndSaysNoCopyRuns", {QStringLiteral("status")},
                                                       false, 1},
                                           SNoCopyCase{"LinkIsTakenAfterTheStartUp", {BAD_LINK}, true}),
                         ByCaseName());

TEST(HeadlessStart, RunsWithoutADisplayAndSaysSo)
{
    COvrixProcess program;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        program.SetEnvironment(QLatin1String(name), QString());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("No windows are shown")), 1);
    EXPECT_TRUE(program.Stop());
    EXPECT_EQ(program.ExitCode(), 0);
}

TEST(HeadlessStart, HelpAndVersionNeedNoDisplay)
{
    COvrixProcess program;
    QProcessEnvironment environment = program.Environment();
    // A display that does not exist would end a graphical start at once.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    const SRun help = RunOvrix(environment, program.Home(), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.error.toStdString();
    EXPECT_TRUE(help.output.startsWith("Usage: ovrix ")) << help.output.toStdString();
    EXPECT_TRUE(help.output.contains("limits=UP[,DOWN]"));
    const SRun version = RunOvrix(environment, program.Home(), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.error.toStdString();
    EXPECT_EQ(version.output, QByteArray("Ovrix 0.49c / Tesk+ Public (0.49c.37)\n"));
    // Nothing was started or written.
    EXPECT_FALSE(QDir(program.ConfigBaseFolder()).exists());
}
} // namespace
