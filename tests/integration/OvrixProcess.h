#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

// A port for a program of this test, drawn below the kernel's range of ephemeral ports (32768 and up), so that a port
// that bind(0) or an outgoing connection of another test gets is never one of these. The claim is a lock on a file
// named after the port, which every test process on the machine takes before it tries a port and holds until its
// program is gone: parallel tests never draw the same port, nor bind it for a moment, to see it free, while another
// test's program is about to take it.
class CProgramPortClaim final
{
public:
    // A port that no other claim holds and that is free now; never `avoid`.
    explicit CProgramPortClaim(bool udp, uint16_t avoid = 0);
    ~CProgramPortClaim();
    CProgramPortClaim(const CProgramPortClaim&) = delete;
    CProgramPortClaim& operator=(const CProgramPortClaim&) = delete;

    uint16_t Port() const { return port; }

private:
    uint16_t port = 0;
    int lock = -1;
};

// A real ovrix process in a home of its own: its own XDG folders, free loopback ports and no display. The
// settings given before Start are written into its preferences.ini; its log and state files can be read while
// it runs and after it ended. The same instance can be started again on the same home.
class COvrixProcess final
{
public:
    // A bound for a stalled program, not a speed goal: a sanitizer build started beside a full parallel suite has
    // been seen to take over a minute to come up.
    static constexpr int DEFAULT_WAIT_MS = 180000;
    // The log line that ends the start-up.
    static inline const QString READY_LINE = QStringLiteral("Ovrix Version 0.49c / Tesk+ Public ready");

    COvrixProcess();
    ~COvrixProcess();
    COvrixProcess(const COvrixProcess&) = delete;
    COvrixProcess& operator=(const COvrixProcess&) = delete;

    // Set before Start: a value of preferences.ini. The log file, the TCP and the UDP port are set by default.
    void SetPreference(const QString& section, const QString& key, const QString& value);
    // Set before Start: a variable of the process's environment, kept for every later Start.
    void SetEnvironment(const QString& name, const QString& value) { environmentOverrides[name] = value; }
    // Set before Start: a command that runs the program, for example in another network namespace; the program
    // takes its process id (the command must exec it).
    void SetLauncher(const QStringList& command) { launcher = command; }

    // Set before Start: the program runs from this folder (a hard link to the built one) with its configuration
    // beside it, as an installation that keeps everything in its own folder does. False when the link failed.
    bool UseProgramFolder(const QString& folder);

    bool Start(const QStringList& arguments = {});
    // The environment Start gives the program: for a further start of ovrix by the same user on the same home.
    QProcessEnvironment Environment() const;
    // A further start of ovrix with that environment, as its user would type it (it hands its argument to the
    // running program and ends); its exit code, or -1 when it did not end normally.
    int RunAgain(const QStringList& arguments) const;
    // Waits until the normal log holds a line containing the text, written since the last Start.
    bool WaitForLogLine(const QString& text, int timeoutMs = DEFAULT_WAIT_MS);
    // Waits for the start-up to end; a program that does not get there puts its standard error into the failure.
    ::testing::AssertionResult WaitUntilReady(int timeoutMs = DEFAULT_WAIT_MS);
    bool Signal(int signalNumber);
    bool WaitForExit(int timeoutMs = DEFAULT_WAIT_MS);
    // Signals and waits for the end.
    bool Stop(int signalNumber = SIGTERM);

    bool IsRunning() const;
    QProcess::ExitStatus ExitStatus() const { return process->exitStatus(); }
    int ExitCode() const { return process->exitCode(); }
    qint64 ProcessId() const { return process->processId(); }
    QByteArray StandardError();

    const QString& Home() const { return homePath; }
    QString ConfigFolder() const; // holds preferences.ini and the state files
    QString ConfigBaseFolder() const;
    QString LogFolder() const;
    QString ConfigFile(const QString& name) const;
    QByteArray ReadConfigFile(const QString& name) const;
    // Replaces a file of the configuration folder, making the folder first (a test's fixture before Start).
    void WriteConfigFile(const QString& name, const QByteArray& bytes) const;
    // The normal or the verbose log as text, whichever of its two encodings it was written in.
    QString ReadLog(bool verbose = false) const;

    uint16_t TcpPort() const { return tcpPort.Port(); }
    uint16_t UdpPort() const { return udpPort.Port(); }

    // Writes the settings given so far into preferences.ini, as Start does: for a home the whole program runs in
    // some other way (a test child that runs it in its own process).
    void WritePreferences() const;

private:
    QTemporaryDir home;
    QString homePath;
    std::unique_ptr<QProcess> process;
    QByteArray standardError;
    qsizetype logOffset = 0;
    std::map<std::pair<QString, QString>, QString> preferences;
    std::map<QString, QString> environmentOverrides;
    QStringList launcher;
    QString programFolder;
    CProgramPortClaim tcpPort{false};
    CProgramPortClaim udpPort{true, tcpPort.Port()};
};
