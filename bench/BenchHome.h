#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The benchmark process in a home of its own (HOME and the XDG configuration and data folders below a temporary
// folder), with a Qt application for the timers and the paths; made once a process. Gives the home's path.
inline QString PrepareBenchHome()
{
    static QTemporaryDir home;
    static int argc = 1;
    static char name[] = "ovrix_bench";
    static char* argv[] = {name, nullptr};
    static const std::unique_ptr<QCoreApplication> app = []
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        return std::make_unique<QCoreApplication>(argc, argv);
    }();
    return home.path();
}
