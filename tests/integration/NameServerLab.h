#pragma once

#include "TestWait.h"
#include "integration/ServerRunHelpers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

// dnsmasq as the only name server of a test network, answering from the records given (its --address,
// --ptr-record, … options) and from nothing else. Programs started through ProgramLauncher resolve with a
// configuration naming it alone, bind-mounted over the system's in a mount namespace of their own. Needs root.
class CNameServer final
{
public:
    CNameServer(const CTestNetwork& network, const QString& address, const QStringList& records)
    {
        if (geteuid() != 0 || !network.IsReady() || !folder.isValid() ||
            QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {QStringLiteral("/usr/sbin")}).isEmpty())
            return;
        QFile resolv(ResolvConf());
        if (!resolv.open(QIODevice::WriteOnly) ||
            resolv.write(QStringLiteral("nameserver %1\noptions timeout:1 attempts:1\n").arg(address).toLatin1()) <= 0)
            return;
        resolv.close();
        networkLauncher = network.Launcher();
        dnsmasq.setProcessChannelMode(QProcess::ForwardedChannels);
        dnsmasq.start(networkLauncher.first(),
                      networkLauncher.mid(1) +
                          QStringList{QStringLiteral("/usr/sbin/dnsmasq"), QStringLiteral("--keep-in-foreground"),
                                      QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"),
                                      QStringLiteral("--log-queries"), QStringLiteral("--log-facility=") + Log(),
                                      QStringLiteral("--listen-address=") + address,
                                      QStringLiteral("--bind-interfaces"), QStringLiteral("--user=root"),
                                      QStringLiteral("--pid-file=") + folder.filePath(QStringLiteral("pid"))} +
                          records);
        ready = WaitUntil([&] { return Queries().isEmpty() && ReadLog().contains("started"); }, 10000);
    }
    ~CNameServer()
    {
        dnsmasq.kill();
        dnsmasq.waitForFinished(5000);
    }
    CNameServer(const CNameServer&) = delete;
    CNameServer& operator=(const CNameServer&) = delete;

    bool IsReady() const { return ready; }
    // Runs a program in the network, resolving through this server alone (the command execs the program).
    QStringList ProgramLauncher() const
    {
        return networkLauncher +
               QStringList{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount --bind %1 /etc/resolv.conf && exec \"$@\"").arg(ResolvConf()),
                           QStringLiteral("sh")};
    }
    // The names asked for, in order, with their query type: "A peercache.isp.example".
    QStringList Queries() const
    {
        QStringList queries;
        for (const QByteArray& line : ReadLog().split('\n'))
        {
            const qsizetype at = line.indexOf("query[");
            if (at < 0)
                continue;
            const QList<QByteArray> words = line.mid(at + 6).split(' ');
            if (words.size() >= 2)
                queries.append(QString::fromLatin1(words[0].chopped(1) + ' ' + words[1]));
        }
        return queries;
    }

private:
    QString ResolvConf() const { return folder.filePath(QStringLiteral("resolv.conf")); }
    QString Log() const { return folder.filePath(QStringLiteral("dnsmasq.log")); }
    QByteArray ReadLog() const
    {
        QFile file(Log());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QStringList networkLauncher;
    QProcess dnsmasq;
    bool ready = false;
};
