#pragma once

#include "../servers/connection/ScriptedServer.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <map>

// The user's static servers: one line "address:port,priority,name".
inline void WriteStaticServer(const COvrixProcess& program, const QString& address, uint16_t port)
{
    program.WriteConfigFile(QStringLiteral("staticservers.dat"),
                            QStringLiteral("%1:%2,1,Scripted\r\n").arg(address).arg(port).toLatin1());
}

inline QString Ed2kHash(const QString& path)
{
    return QString::fromLatin1(RunTool(QStringLiteral("rhash"), {QStringLiteral("--printf=%{ed2k}"), path}).trimmed());
}

// Makes the folder "shared" in the program's home its one shared folder and writes a pseudo-random file of the
// size into it; the file's eD2k hash, or an empty text when the folder could not be made.
inline QString ShareRandomFile(const COvrixProcess& program, const QString& name, qsizetype size, uint32_t seed)
{
    const QString shared = QDir(program.Home()).filePath(QStringLiteral("shared")) + u'/';
    if (!QDir().mkpath(shared))
        return {};
    program.WriteConfigFile(QStringLiteral("shareddir.dat"), Utf16WithMark(shared + QStringLiteral("\r\n")));
    WritePseudoRandomFile(shared + name, uint64_t(size), seed);
    return Ed2kHash(shared + name);
}

// Every file entry the server was offered, by file hash.
inline std::map<QString, QJsonObject> OfferedFiles(const CScriptedServer& server)
{
    std::map<QString, QJsonObject> offered;
    for (const QJsonObject& offer : server.Packets(QStringLiteral("OP_OfferFiles")))
        for (const QJsonValue entry : offer["fields"].toObject()["files"].toArray())
            offered[entry["hash"].toString()] = entry.toObject();
    return offered;
}

// A network namespace of the test's own, holding only its loopback interface with more addresses on it,
// 10.77.0.1 and on: one for the server and one for each program. The programs see each other at addresses that
// are no loopback ones, so that they take each other as sources.
class CTestNetwork final
{
public:
    // The hosts' addresses are the prefix followed by their number: Kademlia, which refuses LAN addresses, takes
    // "198.18.0." (a range kept for network tests).
    explicit CTestNetwork(int addresses = 3, const QString& prefix = QStringLiteral("10.77.0."))
        : CTestNetwork(Numbered(addresses, prefix))
    {
    }
    // The hosts' addresses as given.
    explicit CTestNetwork(const QStringList& addresses)
    {
        QString setUp = QStringLiteral("ip link set lo up && ");
        for (const QString& address : addresses)
            setUp += QStringLiteral("ip addr add %1/32 dev lo && ").arg(address);
        // The holder outlives the longest lab; the destructor ends it.
        holder.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                 setUp + QStringLiteral("echo ready && exec sleep 3600")});
        ready = holder.waitForReadyRead(10000) && holder.readAllStandardOutput().contains("ready");
    }
    ~CTestNetwork()
    {
        holder.kill();
        holder.waitForFinished(5000);
    }
    CTestNetwork(const CTestNetwork&) = delete;
    CTestNetwork& operator=(const CTestNetwork&) = delete;

    bool IsReady() const { return ready; }
    // The address of the host numbered from 1.
    static QString Address(int host) { return QStringLiteral("10.77.0.%1").arg(host); }
    QStringList Launcher() const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("--net=/proc/%1/ns/net").arg(holder.processId())};
    }

private:
    static QStringList Numbered(int count, const QString& prefix)
    {
        QStringList addresses;
        for (int host = 1; host <= count; ++host)
            addresses.append(prefix + QString::number(host));
        return addresses;
    }

    QProcess holder;
    bool ready = false;
};

// A program on host `host` of the test network, bound to its address, logging in to the server on host 1 at start.
// The network's addresses lie in a LAN range, which the bad-address filter refuses; the debug log is kept for the
// tests' messages.
inline void JoinTestNetwork(COvrixProcess& program, const CTestNetwork& network, uint16_t serverPort, int host)
{
    WriteStaticServer(program, CTestNetwork::Address(1), serverPort);
    program.SetLauncher(network.Launcher());
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "FilterBadIPs", "0");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    program.SetPreference("Ovrix", "BindAddr", CTestNetwork::Address(host));
}
