/*
 * Serves TCP connections for the web interface with one thread each. StartWebSockets creates the
 * stop event and then the listener thread, which polls the listening socket and passes accepted
 * sockets through StartConnectionThread to detached threads. Such a thread loops in
 * ServeConnection, moving bytes between its socket and its WebConnection until the exchange ends,
 * a time limit passes or the stop event fires. One static TransportState holds the counts that
 * limit connections and that tell StopWebSockets, once it has joined the listener, when the
 * detached threads are done.
 */
#include "web/net/WebSockets.h"

#include "core/net/AddressText.h"
#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"
#include "web/net/WebConnection.h"
#include "web/server/WebServer.h"
#include "web/server/WebStrings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Past this many open connections new ones are closed at once: each holds a thread.
constexpr int MAX_WEB_CONNECTIONS = 256;
// One address holds at most this many of them, so that a client holding connections open cannot shut others out.
constexpr int MAX_WEB_CONNECTIONS_PER_ADDRESS = MAX_WEB_CONNECTIONS / 8;
constexpr size_t RECEIVE_PIECE = 4096;
// The longest a connection thread waits without looking at the clock: the deadlines are read on the one clock,
// which a test may move.
constexpr int CLOCK_LOOK_MS = 500;

// The mutex guards the two connection counts. The threads read stopEvent without it, because it is
// set before the listener starts and closed only after the last thread is counted out.
struct TransportState
{
    std::mutex mutex;
    std::condition_variable connectionEnded;
    int stopEvent = -1; // an eventfd, written once: readable for every thread until it is closed
    std::thread listenerThread;
    int connections = 0;
    std::map<uint32_t, int> connectionsByAddress;
    std::atomic<uint16_t> port{0};
};

TransportState& State()
{
    static TransportState state;
    return state;
}

// Reads until the socket would block, so one wake-up drains what has arrived. Both flags are
// tested again after each piece, so reading stops as soon as either is cleared.
void ReceiveAvailable(WebConnection& connection)
{
    char piece[RECEIVE_PIECE];
    while (connection.valid && connection.canReceive)
    {
        const ssize_t received = ::recv(connection.socket, piece, sizeof piece, MSG_DONTWAIT);
        if (received > 0)
        {
            connection.lastActivity = CClock::GetTickCount64();
            WebSocketOnReceived(connection, piece, size_t(received));
            continue;
        }
        if (received == 0)
        {
            // The peer has finished sending. The connection stays valid, so output still queued
            // can go out.
            connection.canReceive = false;
            WebSocketOnReceived(connection, nullptr, 0);
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            connection.valid = false;
        return;
    }
}

// A request too slow to complete, or a connection silent too long.
bool IsOverdue(const WebConnection& connection)
{
    const uint64_t now = CClock::GetTickCount64();
    // The subtraction is unsigned: lastActivity must not lie ahead of now, or the silence would
    // wrap to a huge value.
    return connection.deadline.IsPast(now) || now - connection.lastActivity >= uint64_t(WEB_IDLE_TIMEOUT_MS);
}

void ServeConnection(WebConnection& connection)
{
    while (connection.valid && (connection.canReceive || !connection.sendQueue.empty()))
    {
        if (IsOverdue(connection))
            return;
        // POLLOUT is asked for only while output is queued; an idle socket is nearly always
        // writable, and poll would return at once on every turn.
        const short events = short((connection.canReceive ? POLLIN : 0) | (connection.sendQueue.empty() ? 0 : POLLOUT));
        pollfd fds[2] = {{connection.socket, events, 0}, {connection.stopEvent, POLLIN, 0}};
        const int ready = ::poll(fds, 2, CLOCK_LOOK_MS);
        // Back to the top, where the time limits are checked again.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        // The stop event comes before the socket's own events, so output still queued is dropped
        // on a stop.
        if (ready < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & POLLNVAL)
            return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            ReceiveAvailable(connection);
        if (fds[0].revents & (POLLOUT | POLLERR))
            WebSocketFlushQueue(connection);
        // After a hang-up or error with nothing left to read no more input can come. Clearing the
        // flag lets the loop end once the queue is empty.
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN))
            connection.canReceive = false;
    }
}

int OpenListener(const CWebServer::Settings& settings)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings.port);
    address.sin_addr.s_addr = ParseDottedIPv4(settings.bindAddress).value_or(htonl(INADDR_ANY));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0)
    {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is read back from the socket, since a setting of 0 lets the system choose one.
    State().port = ntohs(address.sin_port);
    WriteLog(FormatPrintf(LoadResourceString(STRING_WEB_LISTENING), IPToString(address.sin_addr.s_addr),
                          unsigned(ntohs(address.sin_port))));
    return fd;
}

void ForgetConnection(TransportState& state, uint32_t clientIp)
{
    // The caller holds the mutex. An address is erased when its count reaches 0, so the map keeps
    // only addresses with live connections.
    --state.connections;
    const auto fromAddress = state.connectionsByAddress.find(clientIp);
    if (fromAddress != state.connectionsByAddress.end() && --fromAddress->second <= 0)
        state.connectionsByAddress.erase(fromAddress);
}

// On true the new thread owns the socket and closes it; on false the caller still has to.
bool StartConnectionThread(const WebAcceptInfo& info)
{
    TransportState& state = State();
    {
        std::lock_guard lock(state.mutex);
        int& fromAddress = state.connectionsByAddress[info.clientIp];
        if (state.connections >= MAX_WEB_CONNECTIONS || fromAddress >= MAX_WEB_CONNECTIONS_PER_ADDRESS)
        {
            // The lookup above created an entry of 0 for a new address; refused for the total
            // limit, it must not stay behind.
            if (fromAddress == 0)
                state.connectionsByAddress.erase(info.clientIp);
            return false;
        }
        // Counted before the thread exists, so its own ForgetConnection cannot run ahead of the
        // count. With a limit of 256 / 8 = 32, an address holding 31 is accepted and becomes 32;
        // its next attempt is refused.
        ++state.connections;
        ++fromAddress;
    }
    try
    {
        std::thread(WebConnectionThread, info).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        // No notification is needed here: this runs on the listener thread, which StopWebSockets
        // joins before it waits for the count.
        std::lock_guard lock(state.mutex);
        ForgetConnection(state, info.clientIp);
        return false;
    }
}

// Accepts what is pending; a rejected address sends the listener back to waiting first.
void AcceptPending(CWebServer* server, int listenFd)
{
    for (;;)
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const CWebServer::Settings settings = server->GetSettings();
        const uint32_t ip = peer.sin_addr.s_addr;
        if (!settings.allowedIps.empty() &&
            std::find(settings.allowedIps.begin(), settings.allowedIps.end(), ip) == settings.allowedIps.end())
        {
            WriteLogWarning(FormatPrintf(LoadResourceString(STRING_WEB_REJECTED_CONNECTION), IPToString(ip)));
            ::close(fd);
            return;
        }
        if (!settings.enabled || !StartConnectionThread({server, fd, ip, CClock::GetTickCount64()}))
            ::close(fd);
    }
}
} // namespace

void WebListenThread(CWebServer* server)
{
    TransportState& state = State();
    const int listenFd = OpenListener(server->GetSettings());
    if (listenFd < 0)
    {
        WriteLogError(FormatPrintf(LoadResourceString(STRING_WEB_LISTEN_FAILED), unsigned(server->GetSettings().port)));
        return;
    }
    for (;;)
    {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {state.stopEvent, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & POLLIN))
            break;
        AcceptPending(server, listenFd);
    }
    state.port = 0;
    ::close(listenFd);
}

void WebConnectionThread(WebAcceptInfo acceptInfo)
{
    TransportState& state = State();
    {
        WebConnection connection(acceptInfo.server, acceptInfo.socket, state.stopEvent);
        connection.clientIp = acceptInfo.clientIp;
        connection.lastActivity = acceptInfo.acceptTick;
        connection.deadline.Start(acceptInfo.acceptTick);
        ServeConnection(connection);
        ::close(acceptInfo.socket);
    }
    // The block above has already destroyed the WebConnection and closed the socket, so nothing
    // uses the server or the stop event once this thread is no longer counted.
    std::lock_guard lock(state.mutex);
    ForgetConnection(state, acceptInfo.clientIp);
    state.connectionEnded.notify_all();
}

void StartWebSockets(CWebServer* server)
{
    TransportState& state = State();
    // A listener that ended by itself, for example because the port was taken, stays joinable
    // until StopWebSockets joins it; only then can a new start take effect.
    if (state.listenerThread.joinable())
        return;
    state.stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.stopEvent < 0)
        return;
    try
    {
        state.listenerThread = std::thread(WebListenThread, server);
    }
    catch (const std::system_error&)
    {
        ::close(state.stopEvent);
        state.stopEvent = -1;
    }
}

// Must not be called from a connection thread, which would wait for its own count to go.
void StopWebSockets()
{
    TransportState& state = State();
    if (state.stopEvent < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state.stopEvent, &one, sizeof one);
    // Joined first, because only the listener adds connections: from here on the count can only
    // fall.
    if (state.listenerThread.joinable())
        state.listenerThread.join();
    // The connection threads use the server object and the event: both stay until the last has ended.
    std::unique_lock lock(state.mutex);
    state.connectionEnded.wait(lock, [&state] { return state.connections == 0; });
    ::close(state.stopEvent);
    state.stopEvent = -1;
}

uint16_t GetWebSocketsPort()
{
    return State().port;
}

int GetWebConnectionCount()
{
    std::lock_guard lock(State().mutex);
    return State().connections;
}
