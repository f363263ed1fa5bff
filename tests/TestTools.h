#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs a command-line tool with input on its standard input and returns its standard output. A tool that is
// missing, runs past the bound or exits with an error fails the calling test.
inline QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                          int boundMilliseconds = 60000)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString() << " is not installed";
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(boundMilliseconds)) << program.toStdString() << " did not finish";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Whether two files hold the same bytes, as cmp sees them.
inline bool SameFileContent(const QString& first, const QString& second)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), first, second}) == 0;
}
