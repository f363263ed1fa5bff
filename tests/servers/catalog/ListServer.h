/*
 * Runs a Python web server as a child process for as long as the object lives and lets a test
 * place files in the temporary folder it serves.
 */
#pragma once

#include "TestPaths.h"

#include "TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

// The web server of list_server.py on 127.0.0.1, serving the files of a folder of its own.
class CListServer final
{
public:
    CListServer()
    {
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(OVRIX_SOURCE_DIR "/tests/servers/catalog/list_server.py"),
                       QStringLiteral("--root"), root.path()});
        // The script's first output line is read as its port. If a wait of up to 10 seconds fails
        // or the line is no number, port stays 0, which a test can check.
        if (process.waitForStarted(10000) && process.waitForReadyRead(10000))
            port = process.readLine().trimmed().toUShort();
    }
    ~CListServer()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    CListServer(const CListServer&) = delete;
    CListServer& operator=(const CListServer&) = delete;

    void Serve(const QString& name, const QByteArray& bytes) const
    {
        WriteFile(QDir(root.path()).filePath(name), bytes);
    }
    QString Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }

    uint16_t port = 0;

private:
    // Declared before process, so the folder is removed only after the process object is gone.
    QTemporaryDir root;
    QProcess process;
};
