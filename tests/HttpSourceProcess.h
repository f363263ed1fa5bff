#pragma once

#include "TestPaths.h"

#include "TestWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// The web server of tests/integration/peers/httpsource.py, written from the protocol alone: it serves one file on
// loopback by byte ranges, or answers in one of its malformed shapes, and says what it was asked.
class CHttpSourceProcess final
{
public:
    // launcher: the command that runs the server in a test's network, with the address it binds there.
    CHttpSourceProcess(const QString& file, const QString& mode, const QStringList& extra = {},
                       const QStringList& launcher = {}, const QString& address = QStringLiteral("127.0.0.1"))
        : host(address)
    {
        QStringList command = launcher;
        command << QStringLiteral("python3")
                << QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/httpsource.py") << QStringLiteral("serve")
                << QStringLiteral("--file") << file << QStringLiteral("--bind") << host << QStringLiteral("--mode")
                << mode << extra;
        process.start(command.takeFirst(), command);
        WaitUntil([&] { return Read(), port != 0 || process.state() == QProcess::NotRunning; }, 20000);
    }
    ~CHttpSourceProcess()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CHttpSourceProcess(const CHttpSourceProcess&) = delete;
    CHttpSourceProcess& operator=(const CHttpSourceProcess&) = delete;

    // 0 when the server did not come up.
    uint16_t Port() const { return port; }
    QString Url(const QString& path = QStringLiteral("/file")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(path);
    }
    // Every request answered so far, as the server logged it.
    const QList<QJsonObject>& Requests()
    {
        Read();
        return requests;
    }
    std::string Errors() { return QString::fromLocal8Bit(process.readAllStandardError()).toStdString(); }

private:
    void Read()
    {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n'))
        {
            const QJsonObject entry = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (entry.value(QStringLiteral("event")).toString() == QStringLiteral("listening"))
                port = uint16_t(entry.value(QStringLiteral("port")).toInt());
            else if (entry.value(QStringLiteral("event")).toString() == QStringLiteral("request"))
                requests.append(entry);
        }
    }

    QString host;
    QProcess process;
    QByteArray pending;
    uint16_t port = 0;
    QList<QJsonObject> requests;
};
