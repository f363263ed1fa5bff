/*
 * Drives a non-blocking IPv4 socket from Qt's event loop and reports to its owner in Winsock's
 * events and error codes. Notifier signals become FD_ events that enter the layer chain at
 * `lastLayer`, next to the wire, and leave it at DeliverToSocket, which filters them by
 * `selectedEvents`. Calls run the other way, from `firstLayer` down to the Raw methods. After a
 * read event the read notifier stays off until ArmRead, called by the receiving methods, turns it
 * on again. Sends may come from another thread, so they share `handleLock` with Close.
 */
#include "platform/net/AsyncSocketEx.h"

#include "platform/net/AsyncSocketExLayer.h"
#include "platform/net/HostLookup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Has to run right after the failed call, before something else changes errno. Methods that return
// bool drop the SOCKET_ERROR with a comma expression.
int FailWithErrno()
{
    WSASetLastError(WSAErrorFromErrno(errno));
    return SOCKET_ERROR;
}

// False for anything but dotted IPv4 text, which is how RawConnect tells a host name from an
// address.
bool ParseIPv4(const QByteArray& text, sockaddr_in& address, uint16_t port)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, text.constData(), &address.sin_addr) == 1;
}
} // namespace

// `context` belongs to the thread that creates the socket, and that thread becomes the owner:
// notifier signals and queued calls run there. Calls still queued are dropped when `context` is
// deleted.
CAsyncSocketEx::CAsyncSocketEx() : context(std::make_unique<QObject>()) {}

CAsyncSocketEx::~CAsyncSocketEx()
{
    // Close comes first because it walks the chain to close the layers, which is empty once they
    // are detached.
    Close();
    // Layers are the owner's objects and may outlive the socket: none may point back here.
    DetachLayers();
}

bool CAsyncSocketEx::Open(int type)
{
    // The flags are set as the handle is created, so there is no moment in which it could block or
    // be inherited by a started program.
    const int newHandle = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (newHandle < 0)
        return FailWithErrno(), false;
    socketType = type;
    Adopt(newHandle, selectedEvents);
    return true;
}

bool CAsyncSocketEx::Create(uint16_t port, int type, long events, const QByteArray& address)
{
    if (handle != INVALID_SOCKET)
    {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // Stored before Open, which hands `selectedEvents` on to Adopt.
    selectedEvents = events;
    if (!Open(type))
        return false;
    if (type == SOCK_STREAM && port != 0)
    {
        // A listening port must be reusable at once after a restart, as it is on the platform this kit mimics.
        const int on = 1;
        setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // With neither a port nor an address the socket stays unbound and the system chooses both
    // later. A port alone binds on all local addresses.
    if (port != 0 || !address.isEmpty())
    {
        sockaddr_in local{};
        if (!ParseIPv4(address.isEmpty() ? QByteArray("0.0.0.0") : address, local, port))
        {
            Close();
            WSASetLastError(WSAEINVAL);
            return false;
        }
        if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        {
            // Close may overwrite the error, so it is taken before and set again afterwards.
            const int error = WSAErrorFromErrno(errno);
            Close();
            WSASetLastError(error);
            return false;
        }
    }
    UpdateNotifiers();
    return true;
}

void CAsyncSocketEx::Adopt(int newHandle, long events)
{
    handle = newHandle;
    selectedEvents = events;
    readNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
    writeNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Write);
    // A new notifier is enabled from the start; both are kept off until UpdateNotifiers knows the
    // state of the socket.
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    QObject::connect(readNotifier.get(), &QSocketNotifier::activated, context.get(), [this] { HandleReadable(); });
    QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, context.get(), [this] { HandleWritable(); });
}

void CAsyncSocketEx::Close()
{
    // The look-up and the notifiers go before the handle is closed. The system may give the same
    // number to the next socket, and a notifier left behind would watch that one.
    lookupGuard.reset();
    readNotifier.reset();
    writeNotifier.reset();
    // Queued notifications of the closed handle must not reach a socket that is created again.
    ++generation;
    for (CAsyncSocketExLayer* layer = firstLayer; layer; layer = layer->below)
        layer->Close();
    {
        // Keeps a send on another thread from using the number after it was closed and perhaps
        // given out again.
        std::lock_guard lock(handleLock);
        if (handle != INVALID_SOCKET)
            ::close(handle);
        handle = INVALID_SOCKET;
    }
    connecting = connected = listening = closed = readShutDown = false;
    readServed = true;
}

bool CAsyncSocketEx::AsyncSelect(long events)
{
    if (handle == INVALID_SOCKET)
    {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    // Only a newly added FD_WRITE is announced; selecting it again posts nothing. The event is
    // queued, so the handler does not run inside this call.
    const bool writeAdded = (events & FD_WRITE) && !(selectedEvents & FD_WRITE);
    selectedEvents = events;
    UpdateNotifiers();
    // Asking for write notifications on a connected socket tells at once that it can send.
    if (writeAdded && connected && !closed)
        PostEvent(nullptr, FD_WRITE, 0);
    return true;
}

bool CAsyncSocketEx::OnOwnerThread() const
{
    return QThread::currentThread() == context->thread();
}

// Works out from the current state whether the read notifier should be on, and is called after
// each change that matters to it. Without notifiers, as after Close, it does nothing.
void CAsyncSocketEx::UpdateNotifiers()
{
    if (!readNotifier)
        return;
    bool wantRead = false;
    if (listening)
        wantRead = (selectedEvents & FD_ACCEPT) != 0;
    else if (socketType == SOCK_DGRAM)
        wantRead = (selectedEvents & FD_READ) != 0;
    else if (connected && !closed)
        wantRead = (selectedEvents & (FD_READ | FD_CLOSE)) != 0 || firstLayer != nullptr;
    readNotifier->setEnabled(wantRead && readServed);
    // A pending connect ends with the socket turning writable. The write notifier is not switched
    // off here; HandleWritable does that.
    if (connecting)
        writeNotifier->setEnabled(true);
}

void CAsyncSocketEx::ArmWrite()
{
    if (OnOwnerThread())
    {
        if (writeNotifier)
            writeNotifier->setEnabled(true);
        return;
    }
    // Notifiers belong to the owner's thread; the queued call dies with `context` if the socket goes first.
    QMetaObject::invokeMethod(
        context.get(),
        [this]
        {
            if (writeNotifier)
                writeNotifier->setEnabled(true);
        },
        Qt::QueuedConnection);
}

// Queued even when called on the owner's thread, so the call never runs before this returns.
// Unlike PostEvent it is not tied to `generation` and still runs after a Close.
void CAsyncSocketEx::PostToOwnerThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(context.get(), std::move(call), Qt::QueuedConnection);
}

void CAsyncSocketEx::ArmRead()
{
    // Already armed, so there is nothing to do. The flag also holds back UpdateNotifiers, which
    // would otherwise turn the notifier on while an event is still unserved.
    if (readServed)
        return;
    if (!OnOwnerThread())
    {
        QMetaObject::invokeMethod(
            context.get(), [this] { ArmRead(); }, Qt::QueuedConnection);
        return;
    }
    readServed = true;
    UpdateNotifiers();
}

void CAsyncSocketEx::HandleReadable()
{
    // Unread data would make the notifier fire on every turn of the loop, so it rests until the
    // handler has read or accepted and ArmRead is called.
    readNotifier->setEnabled(false);
    readServed = false;
    if (listening)
        return DispatchFromWire(FD_ACCEPT, 0);
    if (socketType == SOCK_DGRAM)
        return DispatchFromWire(FD_READ, 0);
    // A readable stream either holds data or has ended; only a look tells which.
    char probe = 0;
    // One byte is looked at without taking it: a positive count means data, 0 the end of the
    // stream, a negative one an error. After a shutdown of the reading side the stream counts as
    // ended.
    const ssize_t peeked = readShutDown ? 0 : ::recv(handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
    {
        if (!(selectedEvents & FD_READ) && !firstLayer)
            return; // nobody reads: wait for AsyncSelect
        return DispatchFromWire(FD_READ, 0);
    }
    // A false alarm is no event; the notifier goes straight back on, since no handler will read
    // and call ArmRead.
    if (peeked < 0 && (errno == EAGAIN || errno == EINTR))
    {
        readServed = true;
        UpdateNotifiers();
        return;
    }
    const int error = peeked == 0 ? 0 : WSAErrorFromErrno(errno);
    // Set before the event goes out: from now on UpdateNotifiers keeps reading off, so a handler
    // that still calls Receive does not cause a second FD_CLOSE. As waiting data is reported as
    // FD_READ above, the close comes after it has been read.
    closed = true;
    writeNotifier->setEnabled(false);
    DispatchFromWire(FD_CLOSE, error);
}

void CAsyncSocketEx::HandleWritable()
{
    // A socket with room to send is writable all the time, so the notifier fires once per request
    // and is armed again by ArmWrite.
    writeNotifier->setEnabled(false);
    if (connecting)
    {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the non-blocking connect, 0 for success. If the query
        // itself fails, its errno stands in for the outcome.
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        return FinishConnect(error == 0 ? 0 : WSAErrorFromErrno(error));
    }
    DispatchFromWire(FD_WRITE, 0);
}

void CAsyncSocketEx::FinishConnect(int error)
{
    connecting = false;
    if (error == 0)
    {
        connected = true;
        UpdateNotifiers();
        // A new connection can send at once.
        PostEvent(nullptr, FD_WRITE, 0);
    }
    // Goes out directly, so it arrives before the FD_WRITE queued above. It is the last step
    // because a handler may close the socket; that changes `generation`, and the queued event is
    // then dropped.
    DispatchFromWire(FD_CONNECT, error);
}

void CAsyncSocketEx::DispatchFromWire(long event, int error)
{
    if (lastLayer)
        lastLayer->Dispatch(event, error);
    else
        DeliverToSocket(event, error);
}

// Queues an event for the owner's thread. A null source means the wire, and the event passes the
// whole chain; with a layer as source it goes on at the layer above that one.
void CAsyncSocketEx::PostEvent(const CAsyncSocketExLayer* source, long event, int error)
{
    QMetaObject::invokeMethod(
        context.get(),
        [this, source, event, error, posted = generation]
        {
            // An event posted under generation 3 is dropped once Close has made it 4. Within the
            // loop below `source` is only compared and never followed, as that layer may be gone
            // by then.
            if (posted != generation)
                return;
            if (!source)
                return DispatchFromWire(event, error);
            // The source may have left the chain meanwhile; the socket then hears of it directly.
            for (CAsyncSocketExLayer* layer = firstLayer; layer; layer = layer->below)
                if (layer == source)
                    return layer->above ? layer->above->Dispatch(event, error) : DeliverToSocket(event, error);
            DeliverToSocket(event, error);
        },
        Qt::QueuedConnection);
}

void CAsyncSocketEx::DeliverToSocket(long event, int error)
{
    // Events that are not selected are dropped, not kept for a later AsyncSelect.
    if (!(selectedEvents & event))
        return;
    DispatchSocketEvent(*this, event, error);
}

bool CAsyncSocketEx::Connect(const QByteArray& host, uint16_t port)
{
    return firstLayer ? firstLayer->Connect(host, port) : RawConnect(host, port);
}

bool CAsyncSocketEx::Connect(const sockaddr* address, socklen_t length)
{
    return firstLayer ? firstLayer->Connect(address, length) : RawConnect(address, length);
}

bool CAsyncSocketEx::RawConnect(const QByteArray& host, uint16_t port)
{
    sockaddr_in address{};
    if (ParseIPv4(host, address, port))
        return RawConnect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // `lookupGuard` exists exactly while a look-up is running, so a second connect is refused
    // until it has ended.
    if (handle == INVALID_SOCKET || connecting || lookupGuard)
    {
        WSASetLastError(handle == INVALID_SOCKET ? WSAENOTSOCK : WSAEALREADY);
        return false;
    }
    lookupGuard = std::make_unique<QObject>();
    LookUpHost(QString::fromLatin1(host), *lookupGuard,
               [this, port](const QHostInfo& info)
               {
                   // Cleared first, so a handler told of the outcome can start another connect by
                   // name.
                   lookupGuard.reset();
                   for (const QHostAddress& found : info.addresses())
                   {
                       if (found.protocol() != QAbstractSocket::IPv4Protocol)
                           continue;
                       sockaddr_in resolved{};
                       resolved.sin_family = AF_INET;
                       resolved.sin_port = htons(port);
                       resolved.sin_addr.s_addr = htonl(found.toIPv4Address());
                       // OnHostNameResolved can stop the connect by returning false; no event is
                       // sent from here in that case.
                       if (!OnHostNameResolved(resolved))
                           return;
                       // Only the first IPv4 address is tried. The caller was told WSAEWOULDBLOCK
                       // long ago, so an immediate error can reach it only as an FD_CONNECT.
                       if (RawConnect(reinterpret_cast<const sockaddr*>(&resolved), sizeof resolved) ||
                           WSAGetLastError() == WSAEWOULDBLOCK)
                           return;
                       return DispatchFromWire(FD_CONNECT, WSAGetLastError());
                   }
                   DispatchFromWire(FD_CONNECT, WSAHOST_NOT_FOUND);
               });
    WSASetLastError(WSAEWOULDBLOCK);
    return false;
}

bool CAsyncSocketEx::RawConnect(const sockaddr* address, socklen_t length)
{
    if (handle == INVALID_SOCKET)
    {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (::connect(handle, address, length) == 0)
    {
        // Loopback may connect at once; the notification still comes from the loop, as with any other connect.
        connecting = true;
        UpdateNotifiers();
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect. This method returns false even
    // then, so callers have to look for WSAEWOULDBLOCK to tell a started connect from a failed
    // one.
    if (errno != EINPROGRESS)
        return FailWithErrno(), false;
    connecting = true;
    UpdateNotifiers();
    WSASetLastError(WSAEWOULDBLOCK);
    return false;
}

bool CAsyncSocketEx::Listen(int backlog)
{
    if (::listen(handle, backlog) != 0)
        return FailWithErrno(), false;
    // From here on a readable handle means a waiting connection, and HandleReadable reports
    // FD_ACCEPT instead of looking for data.
    listening = true;
    UpdateNotifiers();
    return true;
}

bool CAsyncSocketEx::Accept(CAsyncSocketEx& connectedSocket, sockaddr* address, socklen_t* length)
{
    if (connectedSocket.handle != INVALID_SOCKET)
    {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const int newHandle = ::accept4(handle, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Taken before ArmRead, which may change errno. ArmRead runs after a failed accept too, or the
    // listener would hear of no further connections.
    const int error = newHandle < 0 ? WSAErrorFromErrno(errno) : 0;
    ArmRead();
    if (newHandle < 0)
    {
        WSASetLastError(error);
        return false;
    }
    connectedSocket.socketType = SOCK_STREAM;
    // The new socket takes over the listener's events and starts out connected; no FD_CONNECT is
    // sent for it.
    connectedSocket.Adopt(newHandle, selectedEvents);
    connectedSocket.connected = true;
    connectedSocket.UpdateNotifiers();
    return true;
}

int CAsyncSocketEx::Send(const void* buffer, int length, int flags)
{
    return firstLayer ? firstLayer->Send(buffer, length, flags) : RawSend(buffer, length, flags);
}

int CAsyncSocketEx::Receive(void* buffer, int length, int flags)
{
    return firstLayer ? firstLayer->Receive(buffer, length, flags) : RawReceive(buffer, length, flags);
}

int CAsyncSocketEx::RawSend(const void* buffer, int length, int flags)
{
    ssize_t sent;
    {
        std::lock_guard lock(handleLock);
        if (handle == INVALID_SOCKET)
        {
            WSASetLastError(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
        // MSG_NOSIGNAL turns a send to a closed peer into an error code; without it SIGPIPE would
        // end the process by default.
        sent = ::send(handle, buffer, size_t(length), flags | MSG_NOSIGNAL);
    }
    if (sent >= 0)
        return int(sent);
    const int result = FailWithErrno();
    // A full send buffer arms the write notifier, so FD_WRITE follows once there is room and the
    // caller can go on.
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        ArmWrite();
    return result;
}

int CAsyncSocketEx::RawReceive(void* buffer, int length, int flags)
{
    if (handle == INVALID_SOCKET)
    {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    // The kernel here goes on taking data after a shutdown of the reading side; none of it is handed on.
    const ssize_t received = readShutDown ? 0 : ::recv(handle, buffer, size_t(length), flags);
    const int error = received < 0 ? WSAErrorFromErrno(errno) : 0;
    // A look that found data leaves it waiting and the notification as it was.
    if (!(flags & MSG_PEEK) || received <= 0)
        ArmRead();
    if (received >= 0)
        return int(received);
    WSASetLastError(error);
    return SOCKET_ERROR;
}

int CAsyncSocketEx::SendTo(const void* buffer, int length, const sockaddr* address, socklen_t addressLength, int flags)
{
    ssize_t sent;
    {
        std::lock_guard lock(handleLock);
        // A closed handle is given the errno of a bad descriptor, so both failures share the path
        // below.
        sent = handle == INVALID_SOCKET
                   ? (errno = EBADF, -1)
                   : ::sendto(handle, buffer, size_t(length), flags | MSG_NOSIGNAL, address, addressLength);
    }
    if (sent >= 0)
        return int(sent);
    const int result = FailWithErrno();
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        ArmWrite();
    return result;
}

int CAsyncSocketEx::ReceiveFrom(void* buffer, int length, sockaddr* address, socklen_t* addressLength, int flags)
{
    const ssize_t received = ::recvfrom(handle, buffer, size_t(length), flags, address, addressLength);
    const int error = received < 0 ? WSAErrorFromErrno(errno) : 0;
    // Re-arms after an error as well, since the notifier would otherwise stay off and later
    // datagrams would go unnoticed.
    if (!(flags & MSG_PEEK))
        ArmRead();
    if (received >= 0)
        return int(received);
    WSASetLastError(error);
    return SOCKET_ERROR;
}

bool CAsyncSocketEx::ShutDown(int how)
{
    if (::shutdown(handle, how) != 0)
        return FailWithErrno(), false;
    // True for SHUT_RD and SHUT_RDWR. Reads return 0 from now on, and ArmRead lets the notifier
    // fire again so that HandleReadable can report the end as FD_CLOSE.
    if (how != SHUT_WR)
    {
        readShutDown = true;
        ArmRead();
    }
    return true;
}

bool CAsyncSocketEx::GetPeerName(sockaddr_in& address) const
{
    socklen_t length = sizeof address;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return FailWithErrno(), false;
    return true;
}

bool CAsyncSocketEx::GetPeerName(QString& address, uint16_t& port) const
{
    sockaddr_in peer{};
    // On failure `address` and `port` keep their old values.
    if (!GetPeerName(peer))
        return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    address = QString::fromLatin1(text);
    port = ntohs(peer.sin_port);
    return true;
}

bool CAsyncSocketEx::GetSockName(sockaddr_in& address) const
{
    socklen_t length = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return FailWithErrno(), false;
    return true;
}

bool CAsyncSocketEx::SetSockOpt(int option, const void* value, socklen_t length, int level)
{
    if (::setsockopt(handle, level, option, value, length) != 0)
        return FailWithErrno(), false;
    return true;
}

bool CAsyncSocketEx::GetSockOpt(int option, void* value, socklen_t* length, int level) const
{
    if (::getsockopt(handle, level, option, value, length) != 0)
        return FailWithErrno(), false;
    return true;
}

bool CAsyncSocketEx::AddLayer(CAsyncSocketExLayer* layer)
{
    // A layer can belong to one socket at a time and must be in place before the connect, because
    // it has to see the connection from its start.
    if (!layer || layer->socket || connecting || connected)
    {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    layer->socket = this;
    // Each new layer goes to the bottom, next to the wire. After adding A and then B, a send runs
    // A, B, wire and an event runs B, A, socket.
    layer->above = lastLayer;
    layer->below = nullptr;
    if (lastLayer)
        lastLayer->below = layer;
    else
        firstLayer = layer;
    lastLayer = layer;
    UpdateNotifiers();
    return true;
}

void CAsyncSocketEx::RemoveAllLayers()
{
    DetachLayers();
}

void CAsyncSocketEx::DetachLayers()
{
    for (CAsyncSocketExLayer* layer = firstLayer; layer;)
    {
        // Read before the links are cleared, or the walk would end at the first layer.
        CAsyncSocketExLayer* next = layer->below;
        layer->socket = nullptr;
        layer->above = layer->below = nullptr;
        layer = next;
    }
    firstLayer = lastLayer = nullptr;
    // Without layers only the selected events decide whether the socket is watched for reading.
    UpdateNotifiers();
}
