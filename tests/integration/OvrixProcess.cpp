/*
 * Runs a real ovrix process for the integration tests and observes it from outside, through its
 * log, its files, its exit state and its standard error. Constructing a COvrixProcess claims two
 * ports and queues the settings that name them; Start writes the queued settings, notes how long
 * the log already is and launches the program. The log waits search from that offset, so they
 * belong after Start. Stop ends a run, and Start can then be called again on the same home.
 */
#include "TestPaths.h"
#include "integration/OvrixProcess.h"

#include "TestFiles.h"
#include "core/settings/Ini.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

#include <csignal>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
constexpr int POLL_MS = 20;
} // namespace

// Draws ports until one passes both the file lock and a trial bind, with no bound on the tries. As
// the range starts at 20000, the default avoid of 0 excludes nothing.
CProgramPortClaim::CProgramPortClaim(bool udp, uint16_t avoid)
{
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32767);
    const QString folder = QDir::tempPath() + QStringLiteral("/ovrix-test-ports");
    QDir().mkpath(folder);
    for (;;)
    {
        const auto drawn = static_cast<uint16_t>(below(random));
        if (drawn == avoid)
            continue;
        // The files stay: one removed while another process opens it would let two claims hold one port. Where no
        // file can be made, the port is only tried, as without claims.
        const int file = open(QFile::encodeName(folder + QLatin1Char('/') + QString::number(drawn)).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The lock belongs to the open file, not to the process, so a second claim within this
        // process is refused too. LOCK_NB turns a held port into a new draw instead of a wait.
        if (file >= 0 && flock(file, LOCK_EX | LOCK_NB) != 0)
        {
            close(file);
            continue;
        }
        QTcpServer tcp;
        QUdpSocket datagrams;
        // The trial sockets are locals: they close on return and leave the port to the program,
        // while the file lock goes on holding it against other claims.
        if (udp ? datagrams.bind(QHostAddress::Any, drawn) : tcp.listen(QHostAddress::Any, drawn))
        {
            port = drawn;
            lock = file;
            return;
        }
        if (file >= 0)
            close(file);
    }
}

CProgramPortClaim::~CProgramPortClaim()
{
    // Closing the descriptor drops the lock; O_CLOEXEC keeps started programs from inheriting it.
    // The value is -1 where no file could be made.
    if (lock >= 0)
        close(lock);
}

COvrixProcess::COvrixProcess() : homePath(home.path()), process(std::make_unique<QProcess>())
{
    QDir(homePath).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(homePath + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveLogToDisk"), QStringLiteral("1"));
    SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Port"), QString::number(tcpPort.Port()));
    SetPreference(QStringLiteral("Ovrix"), QStringLiteral("UDPPort"), QString::number(udpPort.Port()));
}

COvrixProcess::~COvrixProcess()
{
    // Members are destroyed after this body, the port claims first and the home last, so the
    // program has to be gone before its ports and folders are given up.
    if (IsRunning())
    {
        process->kill();
        process->waitForFinished(DEFAULT_WAIT_MS);
    }
}

void COvrixProcess::SetPreference(const QString& section, const QString& key, const QString& value)
{
    preferences[{section, key}] = value;
}

QString COvrixProcess::ConfigBaseFolder() const
{
    return programFolder.isEmpty() ? homePath + QStringLiteral("/config/Ovrix/") : programFolder + QLatin1Char('/');
}

bool COvrixProcess::UseProgramFolder(const QString& folder)
{
    if (!QDir().mkpath(folder) ||
        ::link(OVRIX_BINARY, QFile::encodeName(folder + QStringLiteral("/ovrix")).constData()) != 0)
        return false;
    programFolder = folder;
    return true;
}

QString COvrixProcess::ConfigFolder() const
{
    return ConfigBaseFolder() + QStringLiteral("config/");
}

QString COvrixProcess::LogFolder() const
{
    return ConfigBaseFolder() + QStringLiteral("logs/");
}

QString COvrixProcess::ConfigFile(const QString& name) const
{
    return ConfigFolder() + name;
}

QByteArray COvrixProcess::ReadConfigFile(const QString& name) const
{
    return ReadFile(ConfigFile(name));
}

void COvrixProcess::WriteConfigFile(const QString& name, const QByteArray& bytes) const
{
    // ASSERT_TRUE merely returns from this void method, so a caller has to ask HasFatalFailure to
    // learn that nothing was written.
    ASSERT_TRUE(QDir().mkpath(ConfigFolder())) << ConfigFolder().toStdString();
    WriteFile(ConfigFile(name), bytes);
}

void COvrixProcess::WritePreferences() const
{
    QDir().mkpath(ConfigFolder());
    const QString path = ConfigFile(QStringLiteral("preferences.ini"));
    for (const auto& [name, value] : preferences)
        CIni(path, name.first).WriteString(name.second, value);
}

QProcessEnvironment COvrixProcess::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), homePath);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homePath + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), homePath + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), homePath + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : environmentOverrides)
        environment.insert(name, value);
    return environment;
}

int COvrixProcess::RunAgain(const QStringList& arguments) const
{
    QProcess further;
    further.setProcessEnvironment(Environment());
    further.setWorkingDirectory(homePath);
    further.start(QStringLiteral(OVRIX_BINARY), arguments);
    EXPECT_TRUE(further.waitForFinished(DEFAULT_WAIT_MS)) << arguments.join(' ').toStdString();
    return further.exitStatus() == QProcess::NormalExit ? further.exitCode() : -1;
}

bool COvrixProcess::Start(const QStringList& arguments)
{
    WritePreferences();
    // Emptied so that a later Start leaves alone what the program itself stored in preferences.ini
    // meanwhile.
    preferences.clear();

    process->setProcessEnvironment(Environment());
    process->setWorkingDirectory(homePath);
    standardError.clear();
    // Text of earlier runs lies before this offset; without it a restart would find the previous
    // run's ready line at once.
    logOffset = ReadLog().size();
    const QString program =
        programFolder.isEmpty() ? QStringLiteral(OVRIX_BINARY) : programFolder + QStringLiteral("/ovrix");
    if (launcher.isEmpty())
        process->start(program, arguments);
    else
        process->start(launcher.front(), launcher.mid(1) + QStringList{program} + arguments);
    return process->waitForStarted(DEFAULT_WAIT_MS);
}

QString COvrixProcess::ReadLog(bool verbose) const
{
    QFile file(LogFolder() + (verbose ? QStringLiteral("Ovrix_Verbose.log") : QStringLiteral("Ovrix.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    return QString::fromUtf8(bytes);
}

bool COvrixProcess::WaitForLogLine(const QString& text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const auto written = [&] { return ReadLog().indexOf(text, logOffset) >= 0; };
    while (!written())
    {
        // The line may have been written between the last look and the exit or the deadline, so
        // the log is read once more.
        if (deadline.hasExpired() || !IsRunning())
            return written();
        process->waitForReadyRead(POLL_MS);
        standardError += process->readAllStandardError();
    }
    return true;
}

::testing::AssertionResult COvrixProcess::WaitUntilReady(int timeoutMs)
{
    if (WaitForLogLine(READY_LINE, timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the start-up did not end; standard error:\n"
                                         << StandardError().toStdString();
}

bool COvrixProcess::Signal(int signalNumber)
{
    // processId() is 0 once the program has ended, and kill with 0 would signal the test's whole
    // process group, hence the check first.
    return IsRunning() && ::kill(static_cast<pid_t>(process->processId()), signalNumber) == 0;
}

bool COvrixProcess::WaitForExit(int timeoutMs)
{
    // waitForFinished returns false for a process that has already ended, so that state is tested
    // beforehand.
    const bool finished = process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
    standardError += process->readAllStandardError();
    return finished;
}

bool COvrixProcess::Stop(int signalNumber)
{
    // Also false when the program had already ended, so a crash before Stop shows up in the test.
    return Signal(signalNumber) && WaitForExit();
}

bool COvrixProcess::IsRunning() const
{
    return process->state() != QProcess::NotRunning;
}

QByteArray COvrixProcess::StandardError()
{
    standardError += process->readAllStandardError();
    return standardError;
}
