/*
 * Brings up a private X display for a test, drives X command-line tools on it and ends what it
 * started. Start must succeed first, because it sets the display name that the later tool calls
 * pass on as DISPLAY. It goes in order from server to window manager to optional tray host, all
 * under one shared deadline, and leaves a reason when it gives up. The window queries and the
 * screenshot each run a short-lived tool and read its output or exit code.
 */
#include "integration/XDisplay.h"

#include "TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace
{
constexpr int START_WAIT_MS = 30000;
constexpr int POLL_MS = 100;
// Typed qint64 to match QDeadlineTimer::remainingTime(), since std::min needs both arguments of
// one type.
constexpr qint64 TRAY_ATTEMPT_MS = 5000;

// Asks politely first and kills only after five seconds, so one process can hold the caller for
// about ten seconds. Null and already ended processes are accepted, which lets the destructor run
// after a Start that gave up at any step.
void Stop(std::unique_ptr<QProcess>& process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000))
    {
        process->kill();
        process->waitForFinished(5000);
    }
}
} // namespace

// The reverse of the starting order: the clients end while their server is still there.
CXDisplay::~CXDisplay()
{
    Stop(trayHost);
    Stop(windowManager);
    Stop(server);
}

// Returns without waiting for the program to come up, so the caller has to poll for a sign of it.
// The caller owns the process.
std::unique_ptr<QProcess> CXDisplay::StartTool(const QString& program, const QStringList& arguments) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the child alone; the test's own environment keeps its DISPLAY.
    environment.insert(QStringLiteral("DISPLAY"), name);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    return process;
}

bool CXDisplay::Start(bool withTrayHost, ETrayAlign trayAlign)
{
    QStringList tools = {QStringLiteral("Xvfb"),     QStringLiteral("openbox"), QStringLiteral("xdotool"),
                         QStringLiteral("xwininfo"), QStringLiteral("xprop"),   QStringLiteral("import")};
    if (withTrayHost)
        tools << QStringLiteral("trayer");
    // Checked before anything is started, so a missing tool leaves no process behind.
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
        {
            skipReason = tool + QStringLiteral(" is not installed (scripts/install-deps installs it)");
            return false;
        }

    // The server writes the number it took to the descriptor once it accepts clients.
    server = std::make_unique<QProcess>();
    // Descriptor 1 is standard output, so the display number arrives on the pipe read below.
    server->start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    // One budget for all steps: if the server takes 4 s, the window manager and the tray host
    // share the remaining 26 s.
    const QDeadlineTimer deadline(START_WAIT_MS);
    // The number may come in pieces, so only the newline proves it complete. The wait also returns
    // false when the server ends, which leaves the loop early.
    while (!number.contains('\n') && !deadline.hasExpired() && server->waitForReadyRead(int(deadline.remainingTime())))
        number += server->readAllStandardOutput();
    if (!number.contains('\n'))
    {
        skipReason = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(server->readAllStandardError());
        return false;
    }
    // "99" and a newline become ":99". StartTool and Run depend on this name, so no client may be
    // started above this line.
    name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    // The reason names the tool that did not come, and whether it still runs, so that a skip can be told apart
    // from a missing tool in the suite's output.
    const auto cameTooLate = [&](const char* what, const QProcess& tool)
    {
        // The deadline alone decides, because the polling loops end both on success and on expiry.
        if (!deadline.hasExpired())
            return false;
        skipReason = QStringLiteral("the %1 did not come up on %2 within %3 s (%4)")
                         .arg(QLatin1String(what), name)
                         .arg(START_WAIT_MS / 1000)
                         .arg(tool.state() == QProcess::NotRunning
                                  ? QStringLiteral("it ended, exit code %1").arg(tool.exitCode())
                                  : QStringLiteral("it still runs"));
        return true;
    };
    windowManager = StartTool(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The window manager is there once it owns the screen's selection, which xprop shows on the root window.
    while (!deadline.hasExpired() &&
           !Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .output.contains("window id"))
        QThread::msleep(POLL_MS);
    if (cameTooLate("window manager", *windowManager))
        return false;
    if (withTrayHost)
    {
        // As a desktop's panel does, it keeps its strip free of windows (the work area leaves it out). A panel
        // mapped while the window manager is still starting can stay unmapped for good, though the manager has
        // announced itself already: a tray host whose panel does not show soon is started again.
        for (;;)
        {
            // Does nothing in the first round; later it ends the host whose panel did not show.
            Stop(trayHost);
            trayHost = StartTool(QStringLiteral("trayer"),
                                 {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                  trayAlign == ETrayAlign::Right ? QStringLiteral("right") : QStringLiteral("center"),
                                  QStringLiteral("--widthtype"), QStringLiteral("request"),
                                  QStringLiteral("--SetPartialStrut"), QStringLiteral("true")});
            // Cut to what is left overall: with 3 s remaining the attempt lasts 3 s, not 5.
            const QDeadlineTimer attempt(std::min(TRAY_ATTEMPT_MS, deadline.remainingTime()));
            while (!attempt.hasExpired() && WaitForWindows(QStringLiteral("panel"), 0).isEmpty())
                QThread::msleep(POLL_MS);
            // Time left on the attempt means the loop above ended because a panel was found.
            if (!attempt.hasExpired())
                break;
            if (cameTooLate("tray host", *trayHost))
                return false;
        }
    }
    return true;
}

// Blocks until the tool ends or the bound passes; a tool still running then is killed as the local
// QProcess is destroyed. A crash is reported as exit code -1.
SToolRun CXDisplay::Run(const QString& tool, const QStringList& arguments, int boundMilliseconds) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name);
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    process.waitForFinished(boundMilliseconds);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Searches at least once, so a timeout of 0 is a single look without sleeping. The deadline is
// checked only between searches, so a slow search can overrun it.
QStringList CXDisplay::WaitForWindows(const QString& text, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;)
    {
        // xdotool reads the name as a regular expression; escaping makes a dot or bracket in the
        // text match itself.
        const SToolRun run =
            Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QRegularExpression::escape(text)});
        const QStringList ids = QString::fromLatin1(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!ids.isEmpty() || deadline.hasExpired())
            return ids;
        QThread::msleep(POLL_MS);
    }
}

bool CXDisplay::NoViewableWindow(const QString& text) const
{
    return WaitForWindows(text, 0).isEmpty();
}

QRect CXDisplay::WindowGeometry(const QString& windowId) const
{
    const QString info = QString::fromLatin1(Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId}).output);
    const auto value = [&info](const char* label)
    {
        // The sign is optional because a window can lie partly left of or above the screen. A
        // label that is not found gives 0, so without any xwininfo output the result is an empty
        // rectangle at 0,0.
        const QRegularExpression line(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return line.match(info).captured(1).toInt();
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

bool CXDisplay::Screenshot(const QString& windowId, const QString& path) const
{
    // Creates the missing parent folders for the image.
    QDir().mkpath(QFileInfo(path).path());
    // With the window manager's frame, so that the caption shows.
    return Run(QStringLiteral("import"), {QStringLiteral("-frame"), QStringLiteral("-window"), windowId, path})
               .exitCode == 0;
}

QString CXDisplay::ScreenshotFolder()
{
    return QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
}
