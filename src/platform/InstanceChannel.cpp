/*
 * Carries one record per connection over a local stream socket and sends back a four-byte answer.
 * On the listening end, OnNewConnection checks the peer's user id and enters the socket in the
 * connections map; OnReadyRead gathers bytes until Decode reports a whole record, runs the handler
 * and writes the answer. On the sending end, the static Send connects, checks the listener's user
 * id, writes what Encode builds and blocks until the answer is in or its time is up. The map is
 * the listener's shared state: a socket that is not in it is finished with, whatever signal still
 * arrives.
 */
#include "platform/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr qsizetype HEADER_BYTES = 8;
constexpr qsizetype ANSWER_BYTES = 4;
constexpr int CONNECT_RETRY_MS = 50;

// True when the sender has closed its end: it gave up waiting, so its record must not be acted on.
bool PeerHasGoneAway(const QLocalSocket& socket)
{
    if (socket.state() != QLocalSocket::ConnectedState)
        return true;
    char byte = 0;
    // MSG_PEEK leaves the byte for Qt to read, and MSG_DONTWAIT keeps the event loop from
    // blocking. A result of 0 is the end of the stream; EAGAIN only means that the sender is
    // quietly waiting for its answer, so it counts as present.
    const ssize_t peeked = ::recv(static_cast<int>(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
} // namespace

CInstanceChannel::CInstanceChannel(Handler recordHandler) : handler(std::move(recordHandler)) {}

CInstanceChannel::~CInstanceChannel()
{
    Close();
}

bool CInstanceChannel::Listen(const QString& path, QString* error)
{
    Close();
    server = std::make_unique<QLocalServer>();
    // The folder already keeps other users out; the socket itself is the owner's only as well.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left on disk would make listen fail with the address in use.
    QLocalServer::removeServer(path);
    if (!server->listen(path))
    {
        if (error)
            *error = path + QStringLiteral(" - ") + server->errorString();
        server.reset();
        return false;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &CInstanceChannel::OnNewConnection);
    return true;
}

bool CInstanceChannel::IsListening() const
{
    return server && server->isListening();
}

void CInstanceChannel::Close()
{
    for (auto& [socket, connection] : connections)
    {
        // Our slots come off first: the disconnected signal that abort raises would otherwise
        // reach Drop, which erases from the map this loop is walking.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    connections.clear();
    if (server)
    {
        server->close();
        server.reset();
    }
}

void CInstanceChannel::OnNewConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection())
    {
        uint32_t uid = 0;
        // uid keeps its 0 when the system does not tell, so Refused then reports 0 as well.
        if (!GetPeerUid(socket->socketDescriptor(), uid) || uid != ::geteuid())
        {
            socket->abort();
            socket->deleteLater();
            Q_EMIT Refused(uid);
            continue;
        }
        SConnection& connection = connections[socket];
        // A sender that stalls half-way must not hold a connection for good.
        connection.timeout = std::make_unique<QTimer>();
        connection.timeout->setSingleShot(true);
        connect(connection.timeout.get(), &QTimer::timeout, this, [this, socket] { Drop(socket); });
        // Started once and not renewed when bytes arrive: WAIT_MS bounds the whole record, not the
        // gap between two pieces.
        connection.timeout->start(WAIT_MS);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { Drop(socket); });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are handled here.
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CInstanceChannel::OnReadyRead(QLocalSocket* socket)
{
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    // A stream may split a record anywhere, so the pieces are joined and decoded from the start
    // each time.
    it->second.received += socket->readAll();
    SCopyData record;
    const EDecode decoded = Decode(it->second.received, record);
    if (decoded == EDecode::Incomplete)
        return;
    if (decoded == EDecode::Malformed || PeerHasGoneAway(*socket))
    {
        Drop(socket);
        return;
    }
    // The time limit covers receiving only. A handler that runs an event loop of its own must not
    // lose its connection, and the answer, to the timer.
    it->second.timeout->stop();
    const bool answer = handler ? handler(record) : false;
    // The handler may have closed the channel, and with it this connection.
    if (connections.find(socket) == connections.end())
        return;
    char bytes[ANSWER_BYTES];
    qToLittleEndian<uint32_t>(answer ? 1 : 0, bytes);
    socket->write(bytes, ANSWER_BYTES);
    socket->flush();
    Drop(socket);
}

// The timeout, the disconnected signal and OnReadyRead all end here, so a second call for a socket
// finds no entry and does nothing.
void CInstanceChannel::Drop(QLocalSocket* socket)
{
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    // Keeps disconnectFromServer from calling back into Drop through the disconnected signal while
    // the entry is still in the map.
    socket->disconnect(this);
    socket->disconnectFromServer();
    socket->deleteLater();
    connections.erase(it);
}

QByteArray CInstanceChannel::Encode(const SCopyData& record)
{
    const qsizetype textBytes = (record.text.size() + 1) * 2;
    // The zero fill supplies the terminator, as the copy below covers only the text's own units.
    // For "abc", textBytes is (3 + 1) * 2 = 8 and the record is 16 bytes long.
    QByteArray bytes(HEADER_BYTES + textBytes, '\0');
    qToLittleEndian<uint32_t>(record.kind, bytes.data());
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(textBytes), bytes.data() + 4);
    qToLittleEndian<char16_t>(record.text.utf16(), record.text.size(), bytes.data() + HEADER_BYTES);
    return bytes;
}

// Leaves record untouched unless the result is Complete. A bad byte count is found as soon as the
// header is there, without waiting for the text it announces.
CInstanceChannel::EDecode CInstanceChannel::Decode(const QByteArray& bytes, SCopyData& record)
{
    if (bytes.size() < HEADER_BYTES)
        return EDecode::Incomplete;
    const uint32_t textBytes = qFromLittleEndian<uint32_t>(bytes.constData() + 4);
    if (textBytes == 0 || textBytes % 2 != 0 || textBytes > MAX_TEXT_BYTES)
        return EDecode::Malformed;
    const qsizetype total = HEADER_BYTES + qsizetype(textBytes);
    if (bytes.size() < total)
        return EDecode::Incomplete;
    // With a byte count of 8 the total is 16, and bytes 14 and 15 must hold the terminating zero.
    if (bytes.size() > total || qFromLittleEndian<char16_t>(bytes.constData() + total - 2) != 0)
        return EDecode::Malformed;
    const qsizetype units = qsizetype(textBytes / 2) - 1;
    QString text(units, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData() + HEADER_BYTES, units, text.data());
    // The text ends at its first zero, as a C string does.
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    record.kind = qFromLittleEndian<uint32_t>(bytes.constData());
    record.text = std::move(text);
    return EDecode::Complete;
}

bool CInstanceChannel::GetPeerUid(qintptr descriptor, uint32_t& uid)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof credentials;
    // SO_PEERCRED yields the credentials the kernel noted at the peer's connect or listen call,
    // not something the peer sends.
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return false;
    uid = credentials.uid;
    return true;
}

CInstanceChannel::ESendResult CInstanceChannel::Send(const QString& path, const SCopyData& record, int connectWaitMs,
                                                     int answerWaitMs, QString* error)
{
    const auto fail = [error](ESendResult result, const QString& reason)
    {
        if (error)
            *error = reason;
        return result;
    };
    // Decode would call such a record malformed. The longest text that passes is 524287 UTF-16
    // units, which with the zero makes exactly MAX_TEXT_BYTES.
    if ((record.text.size() + 1) * 2 > qsizetype(MAX_TEXT_BYTES))
        return fail(ESendResult::NotReached, QStringLiteral("the text is too long"));

    QLocalSocket socket;
    const QDeadlineTimer connectDeadline(connectWaitMs);
    for (;;)
    {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(connectDeadline.remainingTime())))
            break;
        const QLocalSocket::LocalSocketError failure = socket.error();
        const QString reason = socket.errorString();
        // Puts the socket back into the unconnected state, so that the next round can call
        // connectToServer again.
        socket.abort();
        // The running copy holds its lock a moment before it listens.
        const bool notYet =
            failure == QLocalSocket::ServerNotFoundError || failure == QLocalSocket::ConnectionRefusedError;
        // The deadline is shared by all rounds and tested after a try, so even a wait of 0 makes
        // one attempt.
        if (!notYet || connectDeadline.hasExpired())
            return fail(ESendResult::NotReached, reason);
        QThread::msleep(CONNECT_RETRY_MS);
    }

    uint32_t uid = 0;
    // Checked before the first write. WrongUser also covers an id that cannot be read, and the
    // message then names user 0.
    if (!GetPeerUid(socket.socketDescriptor(), uid) || uid != ::geteuid())
        return fail(ESendResult::WrongUser, QStringLiteral("the listener belongs to user %1").arg(uid));

    const QDeadlineTimer answerDeadline(answerWaitMs);
    socket.write(Encode(record));
    while (socket.bytesToWrite() > 0)
    {
        if (!socket.waitForBytesWritten(int(answerDeadline.remainingTime())))
            return fail(ESendResult::NoAnswer, socket.errorString());
    }
    QByteArray answer;
    while (answer.size() < ANSWER_BYTES)
    {
        // Reads before waiting: waitForReadyRead waits for new data, and bytes already buffered
        // would not end that wait.
        answer += socket.read(ANSWER_BYTES - answer.size());
        if (answer.size() >= ANSWER_BYTES)
            break;
        if (answerDeadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState ||
            !socket.waitForReadyRead(int(answerDeadline.remainingTime())))
        {
            // The listener closes right after answering, so the wait can fail with the answer
            // already buffered; one last read picks it up.
            answer += socket.read(ANSWER_BYTES - answer.size());
            if (answer.size() >= ANSWER_BYTES)
                break;
            return fail(ESendResult::NoAnswer, answerDeadline.hasExpired() ? QString() : socket.errorString());
        }
    }
    return qFromLittleEndian<uint32_t>(answer.constData()) != 0 ? ESendResult::Delivered : ESendResult::Declined;
}
