/*
 * Lets a test publish files over loopback HTTP and see which GETs arrived. The constructor blocks
 * while it waits for the server to announce its port, which Url then builds on; the server lives
 * as long as the object.
 */
#pragma once

#include "TestFiles.h"
#include "TestWait.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

// python3 -m http.server over a folder of its own; its access log (stderr) shows every request.
class CPlainWebServer final
{
public:
    CPlainWebServer()
    {
        process.setWorkingDirectory(root.path());
        // Port 0 lets the system pick a free one, and -u keeps Python from holding back the
        // announcement in its buffer for a pipe.
        process.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("0")});
        process.waitForStarted(10000);
        // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        WaitUntil([this] { return (output += process.readAllStandardOutput()).contains(" port "); }, 10000);
        // Skips the six characters of " port " and reads up to the next space: "port 8123 (http"
        // gives 8123.
        const qsizetype at = output.indexOf(" port ") + 6;
        port = output.mid(at, output.indexOf(' ', at) - at).toUShort();
    }
    ~CPlainWebServer()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    // The name may hold folders below the root.
    void Serve(const QString& name, const QByteArray& bytes) const
    {
        const QString path = QDir(root.path()).filePath(name);
        // Opening a file for writing creates no folders, so "a/b.bin" needs "a" made first.
        QDir().mkpath(QFileInfo(path).path());
        WriteFile(path, bytes);
    }
    QString Url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name); }
    QStringList Requests()
    {
        // Each read drains the pipe, so the text accumulates here and every call returns all GET
        // lines since the start.
        accessLog += QString::fromUtf8(process.readAllStandardError());
        QStringList requests;
        for (const QString& line : accessLog.split(u'\n'))
            if (line.contains(QStringLiteral("\"GET ")))
                requests.append(line);
        return requests;
    }

    uint16_t port = 0;

private:
    QTemporaryDir root;
    QProcess process;
    QByteArray output;
    QString accessLog;
};
