#pragma once

#include "TestPaths.h"

#include "TestTools.h"
#include "TestWait.h"
#include "files/import/PartFileConvert.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

// Unfinished downloads in the older and foreign forms, built byte by byte by an outside builder written from the
// format tables (tests/integration/peers/foreigndl.py), each with what importing it must give.
inline std::vector<QJsonObject> BuildForeignDownloads(const QStringList& arguments)
{
    const QByteArray output = RunTool(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/foreigndl.py")} + arguments, {}, 120000);
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// One download of the builder; the expected import is its "job" and "result".
inline QJsonObject BuildForeignDownload(const QStringList& arguments)
{
    const std::vector<QJsonObject> lines = BuildForeignDownloads(arguments);
    EXPECT_EQ(lines.size(), 1u) << arguments.join(u' ').toStdString();
    return lines.empty() ? QJsonObject() : lines.front();
}

// The importer's jobs once its worker has run dry.
inline std::vector<std::pair<const ConvertJob*, ConvertJob>> WaitForImports(CPartFileConvert& converter)
{
    EXPECT_TRUE(WaitUntil([&] { return !converter.IsThreadRunning(); }, 120000));
    // The worker's last queued calls (the window's updates) reach the main thread.
    QCoreApplication::processEvents();
    return converter.GetJobs();
}
