#pragma once

#include "TestPaths.h"

#include "TestFiles.h"
#include "TestWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

// The scripted uploader of tests/integration/peers, written from the wire tables alone, serving one file on
// loopback.
class CUploaderProcess final
{
public:
    // The port file and the packet log go into the folder. The launcher (a command and its arguments) runs the
    // uploader elsewhere, such as in a test network's namespace.
    CUploaderProcess(const QString& folder, const QString& file, const QStringList& extra,
                     const QStringList& launcher = {})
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
                                 u"300"_s};
        const QStringList command = launcher + QStringList{u"python3"_s} + arguments + extra;
        process.start(command.front(), command.mid(1));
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

    // Every entry of the uploader's log, in order: packets and events.
    std::vector<QJsonObject> Entries() const
    {
        std::vector<QJsonObject> entries;
        for (const QByteArray& line : ReadFile(logFile).split('\n'))
            if (!line.isEmpty())
                entries.push_back(QJsonDocument::fromJson(line).object());
        return entries;
    }

    // The fields of every packet the uploader was sent, as its decoder read them, with that opcode name or all.
    std::vector<QJsonObject> Received(const QString& opcodeName = {}) const
    {
        std::vector<QJsonObject> received;
        for (const QJsonObject& entry : Entries())
        {
            if (entry.value(u"dir"_s).toString() == u"in"_s &&
                (opcodeName.isEmpty() || entry.value(u"opcode_name"_s).toString() == opcodeName))
                received.push_back(entry.value(u"fields"_s).toObject());
        }
        return received;
    }

    // The ranges of every block request the uploader was sent, [start, end) each; the empty entries left out.
    std::vector<std::pair<uint64_t, uint64_t>> RequestedBlocks() const
    {
        std::vector<std::pair<uint64_t, uint64_t>> blocks;
        for (const QJsonObject& fields : Received())
            for (const QJsonValue& block : fields.value(u"blocks"_s).toArray())
            {
                const auto start = uint64_t(block.toArray().at(0).toInteger());
                const auto end = uint64_t(block.toArray().at(1).toInteger());
                if (end > start)
                    blocks.emplace_back(start, end);
            }
        return blocks;
    }

    // The ranges of the plain block packets the uploader sent, [start, end) each, in the order sent.
    std::vector<std::pair<uint64_t, uint64_t>> SentPieces() const
    {
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
        for (const QByteArray& line : ReadFile(logFile).split('\n'))
        {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            const QString name = entry.value(u"opcode_name"_s).toString();
            if (entry.value(u"dir"_s).toString() != u"out"_s ||
                (name != u"OP_SENDINGPART"_s && name != u"OP_SENDINGPART_I64"_s))
                continue;
            const QStringList ends = entry.value(u"note"_s).toString().split(u'-');
            if (ends.size() == 2)
                pieces.emplace_back(ends[0].toULongLong(), ends[1].toULongLong());
        }
        return pieces;
    }

private:
    QProcess process;
    QString portFile;
    QString logFile;
};
