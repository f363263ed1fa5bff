#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// The outcome of a tool run: its exit code (-1 when it did not exit by itself) and what it printed.
struct SToolRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a command-line tool that may fail on purpose, with input on its standard input. A tool that is missing or
// runs past the bound fails the calling test.
inline SToolRun RunToolStatus(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                              int boundMilliseconds = 60000)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString() << " is not installed";
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(boundMilliseconds)) << program.toStdString() << " did not finish";
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// The same for a tool that must succeed: returns its standard output; an exit with an error fails the test.
inline QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                          int boundMilliseconds = 60000)
{
    const SToolRun run = RunToolStatus(program, arguments, input, boundMilliseconds);
    EXPECT_EQ(run.exitCode, 0) << program.toStdString() << ": " << run.errors.toStdString();
    return run.output;
}

// Whether two files hold the same bytes, as cmp sees them.
inline bool SameFileContent(const QString& first, const QString& second)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), first, second}) == 0;
}
