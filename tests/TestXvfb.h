#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Runs the tests of the filter in this test binary again, on an Xvfb screen of the size ("800x600") with openbox as
// the window manager; OVRIX_TEST_ON_DISPLAY tells them they are the inner run. Empty when xvfb-run or openbox is
// missing; otherwise the inner run's output with its exit code in `exitCode`.
inline QString RunTestsOnXvfb(const QString& filter, const QString& screenSize, int& exitCode)
{
    exitCode = -1;
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return {};
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OVRIX_TEST_ON_DISPLAY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X platform's session bus connection keeps a buffer to the end of the process; it is not ours.
    QTemporaryDir scratch;
    const QString suppressions = scratch.filePath(QStringLiteral("lsan.supp"));
    QFile file(suppressions);
    if (file.open(QIODevice::WriteOnly))
        file.write("leak:libdbus-1.so\n");
    file.close();
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 %1x24").arg(screenSize),
               QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral("openbox & wm=$!; for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK "
                              "| grep -q window && break; sleep 0.1; done; \"$0\" --gtest_filter=\"$1\"; rc=$?; "
                              "kill $wm; exit $rc"),
               QCoreApplication::applicationFilePath(), filter});
    if (!run.waitForFinished(180000))
        return QStringLiteral("the run on Xvfb did not end");
    exitCode = run.exitCode();
    return QString::fromUtf8(run.readAll());
}
