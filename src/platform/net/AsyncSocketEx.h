#pragma once

#include "platform/net/SocketErrors.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

class CAsyncSocketExLayer;
class QObject;
class QSocketNotifier;

// Notification kinds a socket can ask for.
enum : long
{
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20,
    FD_ALL_EVENTS = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
};

// Hands one notification to the matching handler of a socket or a layer.
template <typename Target> void DispatchSocketEvent(Target& target, long event, int error)
{
    switch (event)
    {
    case FD_READ:
        return target.OnReceive(error);
    case FD_WRITE:
        return target.OnSend(error);
    case FD_CONNECT:
        return target.OnConnect(error);
    case FD_ACCEPT:
        return target.OnAccept(error);
    case FD_CLOSE:
        return target.OnClose(error);
    default:
        return;
    }
}

constexpr int INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Kinds of a layer's report to its socket (OnLayerCallback).
enum : int
{
    LAYERCALLBACK_STATECHANGE = 0,
    LAYERCALLBACK_LAYERSPECIFIC = 1,
};

// A non-blocking IPv4 socket whose readiness arrives as notifications on the thread that created it: OnConnect,
// OnReceive, OnSend, OnAccept and OnClose, each with 0 or a socket error number. Calls that fail return false or
// SOCKET_ERROR and leave the reason in WSAGetLastError(); WSAEWOULDBLOCK only means "not now": a refused send arms
// the write notification (from any thread), which then brings OnSend; a connect under way ends in OnConnect.
//
// A notification is given once and comes again only after the socket was served: OnReceive after the next
// Receive, OnAccept after the next Accept, OnSend after the next send that would block. A socket may be deleted
// from inside its own notification.
//
// Layers (CAsyncSocketExLayer) can sit between the socket and the wire: calls go down the chain from the first
// layer added to the last, notifications come up the other way. The chain does not own its layers.
class CAsyncSocketEx
{
public:
    CAsyncSocketEx();
    virtual ~CAsyncSocketEx();
    CAsyncSocketEx(const CAsyncSocketEx&) = delete;
    CAsyncSocketEx& operator=(const CAsyncSocketEx&) = delete;

    // A socket of `type` (SOCK_STREAM or SOCK_DGRAM) on the local port (0: any) and address (dotted text, empty:
    // any), watching `events`.
    bool Create(uint16_t port = 0, int type = SOCK_STREAM, long events = FD_ALL_EVENTS, const QByteArray& address = {});
    virtual void Close();
    bool AsyncSelect(long events = FD_ALL_EVENTS);
    long GetSelectedEvents() const { return selectedEvents; }
    int GetSocketHandle() const { return handle; }

    // Connects to a host given as a name or a dotted address; the name is looked up without blocking. Returns
    // false with WSAEWOULDBLOCK while the connection is under way.
    virtual bool Connect(const QByteArray& host, uint16_t port);
    virtual bool Connect(const sockaddr* address, socklen_t length);
    // The kernel cuts the backlog to its maximum (net.core.somaxconn): by default the queue is as long as the
    // system allows, so that a crowd of connections arriving at once waits for its accept instead of being dropped.
    bool Listen(int backlog = std::numeric_limits<int>::max());
    // Hands the next waiting connection to `connected`, which must not hold a socket yet.
    bool Accept(CAsyncSocketEx& connected, sockaddr* address = nullptr, socklen_t* length = nullptr);

    // Count of bytes taken or SOCKET_ERROR; may be called from any thread.
    virtual int Send(const void* buffer, int length, int flags = 0);
    // Count of bytes read, 0 at the end of the stream, SOCKET_ERROR on an error or when nothing waits.
    virtual int Receive(void* buffer, int length, int flags = 0);
    int SendTo(const void* buffer, int length, const sockaddr* address, socklen_t addressLength, int flags = 0);
    int ReceiveFrom(void* buffer, int length, sockaddr* address, socklen_t* addressLength, int flags = 0);
    // Shutting the reading side ends the stream for this socket at once: what the peer still sends is dropped,
    // Receive answers 0 and the owner hears OnClose, as the platform this kit mimics does it.
    bool ShutDown(int how = SHUT_WR);
    bool IsReadShutDown() const { return readShutDown; }

    bool GetPeerName(sockaddr_in& address) const;
    bool GetPeerName(QString& address, uint16_t& port) const;
    bool GetSockName(sockaddr_in& address) const;
    bool SetSockOpt(int option, const void* value, socklen_t length, int level = SOL_SOCKET);
    bool GetSockOpt(int option, void* value, socklen_t* length, int level = SOL_SOCKET) const;

    // Appends a layer below the ones already there (nearer the wire). Only before the socket connects.
    bool AddLayer(CAsyncSocketExLayer* layer);
    // Detaches every layer; deleting them is the owner's business.
    virtual void RemoveAllLayers();

protected:
    virtual void OnReceive(int /*error*/) {}
    virtual void OnSend(int /*error*/) {}
    virtual void OnConnect(int /*error*/) {}
    virtual void OnAccept(int /*error*/) {}
    virtual void OnClose(int /*error*/) {}
    // A host name given to Connect resolved to this address; false stops the connect: the socket has reported why.
    virtual bool OnHostNameResolved(const sockaddr_in& /*address*/) { return true; }
    // A layer's report: kind LAYERCALLBACK_*, a layer-specific code and number, and an 8-bit detail text or null.
    virtual int OnLayerCallback(const CAsyncSocketExLayer* /*layer*/, int /*type*/, int /*code*/, intptr_t /*param*/,
                                const char* /*text*/)
    {
        return 1;
    }
    // Runs the call on the thread that owns the socket, later; dropped when the socket goes first. Safe from any
    // thread.
    void PostToOwnerThread(std::function<void()> call);

private:
    friend class CAsyncSocketExLayer;
    template <typename Target> friend void DispatchSocketEvent(Target& target, long event, int error);

    // Unlinks every layer without telling the owner (a layer that goes away unlinks the chain).
    void DetachLayers();
    bool Open(int type);
    void Adopt(int newHandle, long events);
    void UpdateNotifiers();
    void ArmWrite();
    void ArmRead();
    bool OnOwnerThread() const;
    void HandleReadable();
    void HandleWritable();
    void FinishConnect(int error);
    // A notification from the wire: to the last layer, or to the socket itself without layers.
    void DispatchFromWire(long event, int error);
    // A notification handed up by `source` (null: from the wire) after the current one returned.
    void PostEvent(const CAsyncSocketExLayer* source, long event, int error);
    void DeliverToSocket(long event, int error);

    // The raw calls at the bottom of the chain.
    bool RawConnect(const QByteArray& host, uint16_t port);
    bool RawConnect(const sockaddr* address, socklen_t length);
    int RawSend(const void* buffer, int length, int flags);
    int RawReceive(void* buffer, int length, int flags);

    int handle = INVALID_SOCKET;
    int socketType = SOCK_STREAM;
    long selectedEvents = 0;
    bool connecting = false;
    bool connected = false;
    bool listening = false;
    bool readServed = true;  // the last read notification was followed by a read
    bool closed = false;     // the end of the stream was reported
    bool readShutDown = false;
    uint32_t generation = 0; // counts the closes, so that a notification queued before one is dropped
    CAsyncSocketExLayer* firstLayer = nullptr;
    CAsyncSocketExLayer* lastLayer = nullptr;
    // Guards the handle against a Close on the owner thread while another thread sends.
    mutable std::mutex handleLock;
    // Lives on the creating thread; notifiers and queued notifications hang on it, so they end with the socket.
    std::unique_ptr<QObject> context;
    // Alive while a name lookup for a connect runs: the close drops it, so that the answer is not taken.
    std::unique_ptr<QObject> lookupGuard;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
};
