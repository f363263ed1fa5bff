/*
 * Gives IRC tests a real server process, a second user run by a Python script, and a server inside
 * the test that says what the test tells it to. The two process helpers start their child in the
 * constructor and end it in the destructor. Both receiving helpers collect bytes in a buffer, cut
 * whole lines from it and keep them in a list that is not cleared, so a wait can be met by a line
 * that came earlier. The waits go through WaitUntil, and a test must see IsReady() or
 * WaitForClient() succeed before it relies on the connection.
 */
#pragma once

#include "TestPaths.h"
#include "TestProxies.h"
#include "TestWait.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// An IRC server of its own on a free loopback port, configured by the test, stopped (or killed) with it: ngircd or
// inspircd, whose 005 PREFIX and CHANMODES differ.
class CTestIrcServer final
{
public:
    enum EKind
    {
        Ngircd,
        Inspircd,
    };

    explicit CTestIrcServer(EKind kind = Ngircd)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The port is chosen before the server starts because the configuration file has to name
        // it.
        port = CTestProxy::FreePort();
        QFile config(folder.filePath(QStringLiteral("server.conf")));
        config.open(QIODevice::WriteOnly);
        if (kind == Ngircd)
        {
            config.write("[Global]\nName = irc.test.local\nInfo = test server\nListen = 127.0.0.1\nPorts = " +
                         QByteArray::number(port) +
                         "\nMotdPhrase = hello\n[Limits]\nMaxNickLength = 30\nPingTimeout = 300\nMaxConnectionsIP = 0\n"
                         "[Options]\nPAM = no\nIdent = no\nDNS = no\n");
            // Closing writes out what QFile still buffers, so the server finds the whole
            // configuration when it starts.
            config.close();
            // With -n ngircd stays in the foreground, so the child that Kill() ends is the server
            // itself.
            process.start(QStringLiteral("/usr/sbin/ngircd"),
                          {QStringLiteral("-n"), QStringLiteral("-f"), config.fileName()});
        }
        else
        {
            QFile motd(folder.filePath(QStringLiteral("motd")));
            motd.open(QIODevice::WriteOnly);
            motd.write("hello\n");
            motd.close();
            config.write("<server name=\"irc.test.local\" description=\"test server\" network=\"Testnet\">\n"
                         "<admin name=\"test\" nick=\"test\" email=\"test@localhost\">\n"
                         "<bind address=\"127.0.0.1\" port=\"" + QByteArray::number(port) +
                         "\" type=\"clients\">\n"
                         "<connect allow=\"*\" timeout=\"60\" threshold=\"1000\" pingfreq=\"300\" "
                         "hardsendq=\"1048576\" softsendq=\"65536\" recvq=\"65536\" localmax=\"100\" "
                         "globalmax=\"100\" useident=\"no\" resolvehostnames=\"no\">\n"
                         "<files motd=\"" + motd.fileName().toUtf8() + "\">\n"
                         "<options>\n<security>\n<performance clonesonconnect=\"no\">\n");
            config.close();
            // As with ngircd, --nofork keeps the server as the direct child of this process.
            process.start(QStringLiteral("/usr/sbin/inspircd"),
                          {QStringLiteral("--config=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--nopid"), QStringLiteral("--runasroot")});
        }
        // A started process need not listen yet, so ready also asks for a successful TCP
        // connection. Each check uses a fresh socket and waits up to 200 ms.
        ready = process.waitForStarted(10000) && WaitUntil(
                                                     [this]
                                                     {
                                                         QTcpSocket probe;
                                                         probe.connectToHost(QStringLiteral("127.0.0.1"), port);
                                                         return probe.waitForConnected(200);
                                                     });
    }
    ~CTestIrcServer() { Kill(); }
    CTestIrcServer(const CTestIrcServer&) = delete;
    CTestIrcServer& operator=(const CTestIrcServer&) = delete;

    bool IsReady() const { return ready; }
    uint16_t GetPort() const { return port; }
    QString GetAddress() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    // Ends the server at once, as a crash would: every client loses its connection.
    void Kill()
    {
        // Makes a second call harmless: a test may kill the server itself and the destructor then
        // finds nothing to do.
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10000);
    }

private:
    // Declared before process and so destroyed after it: the configuration stays on disk while the
    // server may still use it.
    QTemporaryDir folder;
    QProcess process;
    uint16_t port = 0;
    bool ready = false;
};

// The second user on the server: a small script that logs in, answers PING and reports every raw line it gets.
class CIrcPeer final
{
public:
    CIrcPeer(uint16_t port, const QString& nick)
    {
        // With -u Python does not buffer its output, so a line reaches the test as soon as the
        // script prints it.
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-u"), QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/irc/irc_peer.py"),
                       QStringLiteral("127.0.0.1"), QString::number(port), nick});
        process.waitForStarted(10000);
    }
    ~CIrcPeer()
    {
        // The closed input is the script's sign to end; if it has not ended after three seconds it
        // is killed.
        process.closeWriteChannel();
        if (!process.waitForFinished(3000))
        {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    CIrcPeer(const CIrcPeer&) = delete;
    CIrcPeer& operator=(const CIrcPeer&) = delete;

    void Send(const QByteArray& line) { process.write(line + "\n"); }
    // Waits for a received line that holds the text; true once one came.
    bool WaitForLine(const QByteArray& part, int bound = 20000)
    {
        return WaitUntil([&] { return HasLine(part); }, bound);
    }
    bool HasLine(const QByteArray& part)
    {
        // Takes in new output first, then searches all lines since the start, for a part of a line
        // and not the whole.
        ReadLines();
        for (const QByteArray& line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
    const QList<QByteArray>& Lines()
    {
        ReadLines();
        return lines;
    }

private:
    void ReadLines()
    {
        // Output comes in pieces of any size. After "ab\ncd" the list gains "ab" and pending holds
        // "cd"; a following "e\n" completes "cde".
        pending += process.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0)
        {
            lines.append(pending.left(end));
            pending.remove(0, end + 1);
        }
    }

    QProcess process;
    QByteArray pending;
    QList<QByteArray> lines;
};

// A scripted server on loopback for one client: it records every raw line the client sends and writes what the
// test gives it.
class CScriptedIrcServer final
{
public:
    CScriptedIrcServer()
    {
        // Port 0 lets the system pick a free port, which GetPort() then reports.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection,
                         [this]
                         {
                             client.reset(server.nextPendingConnection());
                             // The socket comes as a child of the server; without a parent, the
                             // unique_ptr is its one owner.
                             client->setParent(nullptr);
                             QObject::connect(client.get(), &QTcpSocket::readyRead, [this] { Read(); });
                         });
    }
    ~CScriptedIrcServer()
    {
        // This cuts the signal connections, not the network link, so closing the socket during
        // destruction cannot call Read() any more.
        if (client)
            client->disconnect();
    }

    uint16_t GetPort() const { return server.serverPort(); }
    QString GetAddress() const { return QStringLiteral("127.0.0.1:%1").arg(GetPort()); }
    bool WaitForClient()
    {
        return WaitUntil([this] { return client != nullptr; });
    }
    bool IsClientConnected() const { return client && client->state() == QAbstractSocket::ConnectedState; }
    void Write(const QByteArray& bytes)
    {
        // Needs a client, so WaitForClient() comes first. The flush hands the bytes to the system
        // without waiting for the event loop.
        client->write(bytes);
        client->flush();
    }
    void WriteLine(const QByteArray& line) { Write(line + "\r\n"); }
    bool WaitForLines(qsizetype count)
    {
        return WaitUntil([&] { return lines.size() >= count; });
    }
    bool WaitForLine(const QByteArray& line)
    {
        // Compares the whole line without its CRLF, unlike CIrcPeer::WaitForLine(), which takes a
        // part.
        return WaitUntil([&] { return lines.contains(line); });
    }
    void Close() { client->close(); }

    QList<QByteArray> lines;
    QByteArray unfinished;

private:
    void Read()
    {
        unfinished += client->readAll();
        qsizetype end;
        // Only CRLF ends a line here: a CR at the end of one read stays in unfinished until its LF
        // arrives.
        while ((end = unfinished.indexOf("\r\n")) >= 0)
        {
            lines.append(unfinished.left(end));
            unfinished.remove(0, end + 2);
        }
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> client;
};
