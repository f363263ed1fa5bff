#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

namespace BenchHomeDetail
{
// HOME and the XDG configuration and data folders below one temporary folder of the process.
inline const QTemporaryDir& EnterHome()
{
    static QTemporaryDir home;
    static const bool entered = []
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        return true;
    }();
    (void)entered;
    return home;
}

inline char** Arguments(int& argc)
{
    static char name[] = "ovrix_bench";
    static char* argv[] = {name, nullptr};
    argc = 1;
    return argv;
}
} // namespace BenchHomeDetail

// The benchmark process in a home of its own, with a Qt application for the timers and the paths; made once a
// process, unless another benchmark of the process made one first. Gives the home's path. The application is never
// destroyed: Qt's own global objects made after it (the input devices among them) are gone before a static's
// destructor would run, and destroying it then crashes.
inline QString PrepareBenchHome()
{
    const QString path = BenchHomeDetail::EnterHome().path();
    static int argc = 0;
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, BenchHomeDetail::Arguments(argc));
    return path;
}

// The same for the benchmarks of windows: an application with widgets, drawn offscreen.
inline QString PrepareBenchWidgetHome()
{
    const QString path = BenchHomeDetail::EnterHome().path();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 0;
    if (!QCoreApplication::instance())
        new QApplication(argc, BenchHomeDetail::Arguments(argc));
    return path;
}
