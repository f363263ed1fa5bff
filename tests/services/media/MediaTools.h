/*
 * Makes media fixtures with ffmpeg and reads them back with ffprobe, so that a test can hold a
 * reader's answer against an independent one; HaveTools comes first, letting the test skip where a
 * program is not installed.
 */
#pragma once

#include "TestTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

// The Debian tools that make and judge the media fixtures.
inline bool HaveTools(const QStringList& tools)
{
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return false;
    return true;
}

inline QJsonArray ProbeStreams(const QString& path)
{
    const QByteArray json = RunTool(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                     QStringLiteral("-of"), QStringLiteral("json"), path});
    // Output that is no JSON falls through as an empty array, so a loop over the streams then runs
    // zero times.
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("streams")).toArray();
}

// ffmpeg with the arguments, writing the named file in the folder.
inline QString Ffmpeg(const QTemporaryDir& folder, const char* name, const QStringList& arguments)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    // ffmpeg applies options to the file named after them, so the output path has to come last.
    RunTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                                          arguments + QStringList{path});
    return path;
}
