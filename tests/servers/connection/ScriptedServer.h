/*
 * Two servers for tests that log in over loopback. CScriptedServer starts a Python process, waits
 * until it has written its port to a file, and later learns what was exchanged by reading the
 * process's JSON log from the same temporary folder. CRawServer lives inside the test process,
 * gathers the bytes it receives and answers the first complete packet of each connection with
 * fixed bytes. It works through Qt signals, so it makes progress only while the event loop runs.
 * ServerFrame wraps a payload as one server message.
 */
#pragma once

#include "TestPaths.h"

#include "TestBytes.h"
#include "TestWait.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

// The outside scripted eD2k server (tests/integration/peers/ed2kserver.py) on a free loopback port; what it heard
// and said is read back from its JSON log.
class CScriptedServer final
{
public:
    // The launcher runs it elsewhere (a network namespace) on the address given.
    explicit CScriptedServer(const QStringList& options, int lifetimeSeconds = 60, const QStringList& launcher = {},
                             const QString& address = QStringLiteral("127.0.0.1"))
    {
        EXPECT_TRUE(folder.isValid());
        // Passes the script's error output on to the test's own, so a crash in the script can be
        // seen there.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The launcher comes first, so its first word is the program that is started; without one
        // that is python3. Port 0 lets the system choose, which is why the port has to be read
        // back from a file.
        const QStringList command =
            launcher + QStringList{QStringLiteral("python3"),
                                   QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/ed2kserver.py"),
                                   QStringLiteral("--listen"),
                                   QStringLiteral("0"),
                                   QStringLiteral("--bind"),
                                   address,
                                   QStringLiteral("--port-file"),
                                   folder.filePath("port"),
                                   QStringLiteral("--log"),
                                   folder.filePath("log.jsonl"),
                                   QStringLiteral("--lifetime"),
                                   QString::number(lifetimeSeconds)} +
            options;
        process.start(command.front(), command.mid(1));
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                // The file may be missing or still empty at first. Empty text converts to 0, which
                // counts as not ready, so the wait goes on.
                QFile file(folder.filePath("port"));
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                port = uint16_t(file.readAll().trimmed().toUInt());
                return port != 0;
            }))
            << "the scripted server did not start";
    }
    ~CScriptedServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CScriptedServer(const CScriptedServer&) = delete;
    CScriptedServer& operator=(const CScriptedServer&) = delete;

    uint16_t Port() const { return port; }

    // Every logged packet, in order.
    std::vector<QJsonObject> Log() const
    {
        // Reads the whole file anew on each call, so a test can poll while the server is running.
        // With no log file yet the result is empty.
        std::vector<QJsonObject> entries;
        QFile file(folder.filePath("log.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        // The newline at the end of the file yields an empty last piece, which is skipped.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                entries.push_back(QJsonDocument::fromJson(line).object());
        return entries;
    }
    // The packets of one name that came in (or went out).
    std::vector<QJsonObject> Packets(const QString& name, const QString& direction = QStringLiteral("in")) const
    {
        std::vector<QJsonObject> found;
        // An entry without these fields reads as empty text and so matches no packet name.
        for (const QJsonObject& entry : Log())
            if (entry[QStringLiteral("opcode_name")].toString() == name &&
                entry[QStringLiteral("dir")].toString() == direction)
                found.push_back(entry);
        return found;
    }
    QStringList Events() const
    {
        QStringList events;
        for (const QJsonObject& entry : Log())
            if (entry.contains(QStringLiteral("event")))
                events << entry[QStringLiteral("event")].toString();
        return events;
    }

private:
    // Declared before the process and therefore destroyed after it, so the files outlive the
    // script that uses them.
    QTemporaryDir folder;
    QProcess process;
    uint16_t port = 0;
};

// A server on loopback that answers the login with fixed bytes and then keeps quiet, for the answers no real
// server sends. It remembers what it was sent.
class CRawServer final
{
public:
    explicit CRawServer(QByteArray answer, bool closeAfterLogin = false)
        : reply(std::move(answer)), closeAfter(closeAfterLogin)
    {
        EXPECT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&listener, &QTcpServer::newConnection,
                         [this]
                         {
                             // One signal can stand for several waiting connections, so the queue
                             // is emptied each time.
                             while (QTcpSocket* connection = listener.nextPendingConnection())
                             {
                                 connections.emplace_back(connection);
                                 QObject::connect(connection, &QTcpSocket::readyRead,
                                                  [this, connection] { OnRead(connection); });
                             }
                         });
    }
    uint16_t Port() const { return listener.serverPort(); }
    const QByteArray& Received() const { return received; }
    size_t ConnectionCount() const { return connections.size(); }
    void CloseAll()
    {
        for (const std::unique_ptr<QTcpSocket>& connection : connections)
            connection->disconnectFromHost();
    }
    // False while nobody has connected; after that the newest connection alone decides.
    bool IsClosedByPeer() const
    {
        return !connections.empty() && connections.back()->state() == QAbstractSocket::UnconnectedState;
    }

private:
    void OnRead(QTcpSocket* connection)
    {
        const QByteArray data = connection->readAll();
        // Kept before the early return below, so packets after the login are recorded too, though
        // they get no answer.
        received += data;
        // Each connection is answered once a whole first packet (the login) is in.
        if (answeredConnections.count(connection) != 0)
            return;
        // TCP may deliver the login in pieces, so they are gathered for each connection
        // separately.
        QByteArray& pending = logins[connection];
        pending += data;
        // Six bytes are the smallest packet: protocol, four bytes of length, opcode.
        if (pending.size() < 6)
            return;
        // The length is stored low byte first and counts the opcode and payload, not the five
        // bytes before them. E3 0A 00 00 00 gives 10, so the answer waits for 15 bytes. The casts
        // keep bytes above 0x7F from turning negative.
        const uint32_t length = uint8_t(pending[1]) | uint8_t(pending[2]) << 8 | uint8_t(pending[3]) << 16 |
                                uint32_t(uint8_t(pending[4])) << 24;
        if (uint32_t(pending.size()) < 5 + length)
            return;
        // Ends the life of pending, which must not be used from here on.
        logins.erase(connection);
        answeredConnections.insert(connection);
        connection->write(reply);
        connection->flush();
        // disconnectFromHost closes only after the waiting data is written, so the answer still
        // goes out.
        if (closeAfter)
            connection->disconnectFromHost();
    }

    QTcpServer listener;
    // Sockets from nextPendingConnection are also children of the listener. Declared after it,
    // they are destroyed first and take themselves off its list, so none is deleted twice.
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    QByteArray reply;
    QByteArray received;
    bool closeAfter = false;
    // Keyed by plain pointers, which stay unique because connections holds on to each socket for
    // as long as this object lives.
    std::map<QTcpSocket*, QByteArray> logins;
    std::set<QTcpSocket*> answeredConnections;
};

// One framed server message, eDonkey protocol unless told otherwise.
inline QByteArray ServerFrame(uint8_t opcode, const QByteArray& payload, uint8_t protocol = 0xE3)
{
    return Frame(protocol, opcode, payload);
}
