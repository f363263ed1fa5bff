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
#include <vector>

using namespace Qt::StringLiterals;

// The SMTP server of tests/integration/peers/smtp_sink.py (aiosmtpd), which reads every mail with Python's email
// package and logs it as JSON: the mails are never read back with our own composer.
class CSmtpSinkProcess final
{
public:
    // listen is HOST:PORT (port 0: any free one); the launcher runs it elsewhere, such as in a test's namespace.
    CSmtpSinkProcess(const QString& folder, const QStringList& extra = {}, const QString& listen = u"127.0.0.1:0"_s,
                     const QStringList& launcher = {})
    {
        portFile = folder + u"/smtp.port"_s;
        logFile = folder + u"/smtp.jsonl"_s;
        const QStringList command =
            launcher +
            QStringList{u"/usr/bin/python3"_s,
                        QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/smtp_sink.py"),
                        u"--listen"_s,
                        listen,
                        u"--port-file"_s,
                        portFile,
                        u"--log"_s,
                        logFile} +
            extra;
        process.start(command.front(), command.mid(1));
        WaitUntil(
            [&]
            {
                port = uint16_t(ReadFile(portFile).trimmed().toUInt());
                return port != 0 || process.state() == QProcess::NotRunning;
            },
            20000);
    }
    ~CSmtpSinkProcess()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CSmtpSinkProcess(const CSmtpSinkProcess&) = delete;
    CSmtpSinkProcess& operator=(const CSmtpSinkProcess&) = delete;

    // 0 when the server did not come up.
    uint16_t Port() const { return port; }
    std::string Errors() { return QString::fromLocal8Bit(process.readAllStandardError()).toStdString(); }

    // Every logged event in order: {"event": "connect"} for each connection, {"event": "mail", ...} for each mail.
    std::vector<QJsonObject> Events() const
    {
        std::vector<QJsonObject> events;
        for (const QByteArray& line : ReadFile(logFile).split('\n'))
            if (!line.isEmpty())
                events.push_back(QJsonDocument::fromJson(line).object());
        return events;
    }
    std::vector<QJsonObject> Mails() const
    {
        std::vector<QJsonObject> mails;
        for (const QJsonObject& event : Events())
            if (event["event"_L1].toString() == "mail"_L1)
                mails.push_back(event);
        return mails;
    }
    size_t ConnectionCount() const
    {
        size_t count = 0;
        for (const QJsonObject& event : Events())
            count += event["event"_L1].toString() == "connect"_L1;
        return count;
    }
    bool WaitForMails(size_t count, int boundMilliseconds = 30000) const
    {
        return WaitUntil([&] { return Mails().size() >= count; }, boundMilliseconds);
    }

    // A mail's header by name, decoded; empty when it has none.
    static QString Header(const QJsonObject& mail, const QString& name)
    {
        for (const QJsonValue& header : mail["headers"_L1].toArray())
            if (header.toArray()[0].toString().compare(name, Qt::CaseInsensitive) == 0)
                return header.toArray()[1].toString();
        return {};
    }
    static QByteArray Raw(const QJsonObject& mail)
    {
        return QByteArray::fromBase64(mail["raw"_L1].toString().toLatin1());
    }

private:
    QProcess process;
    QString portFile;
    QString logFile;
    uint16_t port = 0;
};
