#pragma once

#include "TestFiles.h"
#include "TestWait.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

using namespace Qt::StringLiterals;

// The scripted uploader of tests/integration/peers, written from the wire tables alone, serving one file on
// loopback.
class CUploaderProcess final
{
public:
    CUploaderProcess(const QString& folder, const QString& file, const QStringList& extra)
    {
        portFile = folder + u"/uploader.port"_s;
        logFile = folder + u"/uploader.jsonl"_s;
        QStringList arguments = {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/uploader.py"),
                                 u"--file"_s,
                                 file,
                                 u"--port-file"_s,
                                 portFile,
                                 u"--log"_s,
                                 logFile,
                                 u"--lifetime"_s,
                                 u"120"_s};
        process.start(u"python3"_s, arguments + extra);
    }
    ~CUploaderProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    CUploaderProcess(const CUploaderProcess&) = delete;
    CUploaderProcess& operator=(const CUploaderProcess&) = delete;

    // The port once the uploader has hashed its file and listens; 0 when it does not come up.
    uint16_t WaitForPort()
    {
        uint16_t port = 0;
        WaitUntil(
            [&]
            {
                port = uint16_t(ReadFile(portFile).trimmed().toUInt());
                return port != 0 || process.state() == QProcess::NotRunning;
            },
            60000);
        return port;
    }
    // What went wrong, for the failure message: the uploader's errors and the end of its packet log.
    std::string Errors()
    {
        return (QString::fromLocal8Bit(process.readAllStandardError()) +
                QString::fromUtf8(ReadFile(logFile).right(3000)))
            .toStdString();
    }

private:
    QProcess process;
    QString portFile;
    QString logFile;
};
