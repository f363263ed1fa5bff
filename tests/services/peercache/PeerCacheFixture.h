/*
 * Makes an RSA key pair by running openssl and keeps a Python cache peer running as a child
 * process for as long as its server object lives. The key files come first, since the server is
 * given the path of one. The child reports back through two files in the server's temporary
 * folder: the port file, read once in the constructor, and the log, read afresh whenever events
 * are asked for. IsReady tells whether the start worked and has to be checked before the ports are
 * used.
 */
#pragma once

#include "TestPaths.h"
#include "TestTools.h"
#include "TestWait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A service key made by openssl: the private half for the cache, the public half as the client reads it.
struct SPeerCacheKeyFiles
{
    QString privatePem;
    QString publicPem;

    // Exponent 3 gives the weak key that the client refuses.
    static SPeerCacheKeyFiles Make(const QString& folder, const QString& name, bool weakExponent = false)
    {
        SPeerCacheKeyFiles files{folder + u'/' + name + QStringLiteral(".key"),
                                 folder + u'/' + name + QStringLiteral(".pem")};
        // The key size has to be the last argument of genrsa, so the optional -3 is added before
        // 2048.
        QStringList generate = {QStringLiteral("genrsa"), QStringLiteral("-out"), files.privatePem};
        if (weakExponent)
            generate << QStringLiteral("-3");
        generate << QStringLiteral("2048");
        RunTool(QStringLiteral("openssl"), generate);
        // Reads the private file that the first command wrote, so the two runs cannot change
        // places.
        RunTool(QStringLiteral("openssl"), {QStringLiteral("rsa"), QStringLiteral("-in"), files.privatePem,
                                            QStringLiteral("-pubout"), QStringLiteral("-out"), files.publicPem});
        return files;
    }
};

// tests/integration/peers/peercache.py serving its descriptor on the given address; the launcher runs it
// elsewhere (a network namespace).
class CPeerCacheServer final
{
public:
    CPeerCacheServer(const QString& bindAddress, const QString& ports, const QString& keyFile,
                     const QStringList& options, const QStringList& launcher = {})
    {
        // The first word is the program and the rest its arguments. Without a launcher that is
        // python3; with one, the launcher's own program starts and receives the whole python3
        // command.
        const QStringList command =
            launcher +
            QStringList{
                QStringLiteral("python3"),     QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/peercache.py"),
                QStringLiteral("--bind"),      bindAddress,
                QStringLiteral("--ports"),     ports,
                QStringLiteral("--key"),       keyFile,
                QStringLiteral("--log"),       LogPath(),
                QStringLiteral("--port-file"), folder.filePath(QStringLiteral("ports"))} +
            options;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(command.front(), command.mid(1));
        // The port file doubles as the ready signal. If it does not appear in time, ready stays
        // false and no ports are read.
        ready = WaitUntil([&] { return QFile::exists(folder.filePath(QStringLiteral("ports"))); }, 20000);
        QFile file(folder.filePath(QStringLiteral("ports")));
        // A file holding "4000,4001" gives the two ports 4000 and 4001.
        if (ready && file.open(QIODevice::ReadOnly))
            for (const QByteArray& port : file.readAll().trimmed().split(','))
                boundPorts.append(uint16_t(port.toUInt()));
    }
    ~CPeerCacheServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CPeerCacheServer(const CPeerCacheServer&) = delete;
    CPeerCacheServer& operator=(const CPeerCacheServer&) = delete;

    // A port file that appeared but could not be opened leaves the list empty, which counts as not
    // ready too.
    bool IsReady() const { return ready && !boundPorts.isEmpty(); }
    const QList<uint16_t>& Ports() const { return boundPorts; }
    // The logged events of the kind.
    QList<QJsonObject> Events(const QString& kind) const
    {
        // A log that cannot be opened gives an empty list. The blank piece after the last newline
        // parses to an object without an event, so it matches no named kind.
        QList<QJsonObject> events;
        QFile file(LogPath());
        if (!file.open(QIODevice::ReadOnly))
            return events;
        for (const QByteArray& line : file.readAll().split('\n'))
        {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry[QStringLiteral("event")].toString() == kind)
                events.append(entry);
        }
        return events;
    }

private:
    QString LogPath() const { return folder.filePath(QStringLiteral("log.jsonl")); }

    // Declared before the process and so destroyed after it: the child is killed before its folder
    // is removed.
    QTemporaryDir folder;
    QProcess process;
    QList<uint16_t> boundPorts;
    bool ready = false;
};
