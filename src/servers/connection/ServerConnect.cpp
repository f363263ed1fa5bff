/*
 * Finds, opens and keeps the one server connection. A pass takes servers from the catalog's
 * rotation, with one or two attempts open at a time, until one is logged in. openSockets owns each
 * socket, while connectionAttempts and connectedSocket only point at them. Progress arrives in
 * ConnectionEstablished, once when the stream is up and again after login; trouble arrives in
 * ConnectionFailed, which picks between the next server, a timed retry and giving up.
 * CheckForTimeout and CheckRetryTimer compare ticks and start no timer, so they must be called
 * regularly.
 */
#include "servers/connection/ServerConnect.h"
#include "core/io/Opcodes.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerSocket.h"
#include "servers/connection/UDPSocket.h"
#include "servers/search/Ed2kSearch.h"

#include <QMetaObject>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace
{
// Ids for LoadResourceString. Most of these texts go through FormatPrintf, so the arguments at
// each use have to fit the placeholders of the text.
constexpr uint32_t STRING_NO_VALID_SERVERS = 341;
constexpr uint32_t STRING_CONNECTED_SENDING_LOGIN = 342;
constexpr uint32_t STRING_FATAL_CONNECT_ERROR = 343;
constexpr uint32_t STRING_LOST_CONNECTION = 344;
constexpr uint32_t STRING_SERVER_DEAD = 345;
constexpr uint32_t STRING_SERVER_FULL = 346;
constexpr uint32_t STRING_CONNECTION_ESTABLISHED = 347;
constexpr uint32_t STRING_RETRY_IN = 544;
constexpr uint32_t STRING_CONNECTION_LOST = 645;
constexpr uint32_t STRING_ATTEMPT_TIMED_OUT = 696;
constexpr uint32_t STRING_ALL_SERVERS_FAILED = 697;
constexpr uint32_t STRING_OBFUSCATED_CONNECTION_ESTABLISHED = 1506;

// Capabilities announced at login: compression, new tags, Unicode, large files; then the obfuscation bits.
constexpr uint32_t LOGIN_CAPABILITIES = 0x001 | 0x008 | 0x010 | 0x100;
constexpr uint32_t CAPABLE_CRYPT_SUPPORTED = 0x200;
constexpr uint32_t CAPABLE_CRYPT_REQUESTED = 0x400;
constexpr uint32_t CAPABLE_CRYPT_REQUIRED = 0x800;
constexpr uint32_t LOGIN_VERSION = 0x3C;
// 49 from bit 10 upwards gives 0xC400, and 2 from bit 7 adds 0x100.
constexpr uint32_t LOGIN_CLIENT_VERSION = (49u << 10) | (2u << 7); // 0xC500

// Our IPv4 address in network byte order, or 0 when none is found. A configured bind address wins;
// otherwise the first IPv4 address the host name resolves to is taken.
uint32_t FindLocalIP()
{
    const std::optional<uint32_t> bound = ParseDottedIPv4(QString::fromLatin1(CPreferenceStore::GetBindAddrA()));
    if (bound && *bound != 0 && *bound != INADDR_NONE)
        return *bound;

    // Zero-filled, and gethostname gets one byte less than its size, so the name stays terminated
    // even when it is cut short.
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) != 0)
        return 0;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.data(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    const uint32_t ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return ip;
}

// Null when the application holds no catalog, so callers check it before use.
CServerCatalog* Catalog()
{
    return theApp.serverlist.get();
}

// The port an attempt uses: the obfuscation port when the stream was opened obfuscated.
uint16_t PortInUse(const CServerSocket& socket, const CServer& server)
{
    return socket.IsServerCryptEnabledConnection() && server.GetObfuscationPortTCP() != 0
               ? server.GetObfuscationPortTCP()
               : server.GetPort();
}

// The format must take the name, the address and the port, in that order.
QString NameAddressPort(const QString& format, const CServer& server, uint16_t port)
{
    return FormatPrintf(format, server.GetListName(), server.GetAddress(), unsigned(port));
}
} // namespace

CServerConnect::CServerConnect()
{
    // Port 0 turns the UDP socket off. Without the socket, also after a failed Create, the
    // catalog's ServerStats sends no pings; TCP connections do not depend on it.
    if (thePrefs.GetInt(EPref::ServerUDPPort) != 0)
    {
        udpSocket = std::make_unique<CUDPSocket>(*this);
        if (!udpSocket->Create())
            udpSocket.reset();
    }
    InitLocalIP();
}

CServerConnect::~CServerConnect()
{
    // Spares the connected socket and those marked failed. The first is destroyed next, the others
    // fall with openSockets below.
    StopConnectionTry();
    if (connectedSocket)
        DestroySocket(connectedSocket);
    connectedSocket = nullptr;
    // Whatever is left goes with the connection; nothing of it may reach back here.
    context.reset();
    destroyedSockets.clear();
    openSockets.clear();
    udpSocket.reset();
}

void CServerConnect::InitLocalIP()
{
    localIP = FindLocalIP();
}

bool CServerConnect::IsLowID() const
{
    return ::IsLowID(clientID);
}

// ---- Passes and attempts

void CServerConnect::ConnectToAnyServer(uint32_t startAt, bool prioSort, bool isAuto, bool noCrypt)
{
    // Both calls come before the flags are set, because StopConnectionTry clears connecting and
    // singleConnecting.
    StopConnectionTry();
    Disconnect();
    connecting = true;
    singleConnecting = false;
    output->ShowConnectionState();
    tryObfuscated = CPreferenceStore::IsClientCryptLayerRequested() && !noCrypt;

    CServerCatalog* catalog = Catalog();
    const auto noServers = [this]
    {
        connecting = false;
        output->ShowConnectionState();
        WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_NO_VALID_SERVERS));
    };
    if (!catalog || catalog->GetServerCount() == 0)
        return noServers();
    if (tryObfuscated && thePrefs.GetBool(EPref::CryptLayerRequired))
        LogPlainServersLeftOut(*catalog);

    // An automatic pass limited to static servers is given up at once when there is none from
    // startAt to the end of the list, since the rotation does not wrap round.
    if (thePrefs.GetBool(EPref::AutoConnectStaticOnly) && isAuto)
    {
        catalog->SetServerPosition(startAt);
        bool found = false;
        for (CServer* next = catalog->GetNextServer(false); next; next = catalog->GetNextServer(false))
            if ((found = next->IsStaticMember()))
                break;
        if (!found)
            return noServers();
    }

    // Set again because the search for a static server above has moved the rotation.
    catalog->SetServerPosition(startAt);
    // The user's row order is applied before the priorities, so with both settings on the priority
    // sort has the last word. A pass that starts in the middle of the list skips the user's order.
    if (thePrefs.GetBool(EPref::UserSortedServerList) && startAt == 0 && prioSort)
        catalog->GetUserSortedServers();
    if (thePrefs.GetBool(EPref::Scoresystem) && prioSort)
        catalog->MoveServersByPriority();

    if (theApp.listensocket)
        theApp.listensocket->Process();
    TryNextConnection();
}

void CServerConnect::LogPlainServersLeftOut(const CServerCatalog& catalog)
{
    for (size_t index = 0; index < catalog.GetServerCount(); ++index)
    {
        const CServer* server = catalog.GetServerAt(index);
        if (server->SupportsObfuscatedTCP() ||
            !plainServersLogged.emplace(server->GetAddress(), server->GetPort()).second)
            continue;
        WriteLog("Server %s (%s:%u) is not used: obfuscation is required and it offers no obfuscated connection",
                 server->GetListName(), server->GetAddress(), unsigned(server->GetPort()));
    }
}

void CServerConnect::TryNextConnection()
{
    const size_t allowed = thePrefs.GetBool(EPref::SafeServerConnect) ? 1 : 2;
    if (connectionAttempts.size() >= allowed)
        return;
    CServerCatalog* catalog = Catalog();
    CServer* next = catalog ? catalog->GetNextServer(tryObfuscated) : nullptr;
    if (next)
    {
        // The rotation has moved past a server the settings do not let us use.
        if (thePrefs.GetBool(EPref::AutoConnectStaticOnly) && !next->IsStaticMember())
            return;
        ConnectToServer(next, true, !tryObfuscated);
        return;
    }
    // Another attempt may still succeed. If it fails or times out, this method is called again and
    // decides then.
    if (!connectionAttempts.empty())
        return;
    if (tryObfuscated && !thePrefs.GetBool(EPref::CryptLayerRequired))
    {
        tryObfuscated = false;
        ConnectToAnyServer(0, true, true, true);
        return;
    }
    if (!retryPending)
    {
        WriteLogWarningFlags(LogFlagStatusBar, LoadResourceString(STRING_ALL_SERVERS_FAILED));
        WriteLog(FormatPrintf(LoadResourceString(STRING_RETRY_IN), RETRY_CONNECT_SECONDS));
        startAutoConnectPos = 0;
        StartRetryTimer();
    }
}

// Opens one attempt. With multiConnect it joins the running pass; without it the server was chosen
// singly, so the current connection and every other attempt end first.
void CServerConnect::ConnectToServer(const CServer* server, bool multiConnect, bool noCrypt)
{
    if (!server)
        return;
    if (!multiConnect)
    {
        StopConnectionTry();
        Disconnect();
    }
    connecting = true;
    singleConnecting = !multiConnect;
    output->ShowConnectionState();

    openSockets.push_back(std::make_unique<CServerSocket>(*this, singleConnecting));
    // The plain pointer stays valid to the end of this method even if ConnectTo ends the attempt,
    // since DestroySocket puts off the deletion.
    CServerSocket* socket = openSockets.back().get();
    // The attempt is known before the socket connects: a failure reported at once finds and ends it.
    connectionAttempts.push_back({socket, GetTickCount()});
    if (!socket->Create())
    {
        socket->SetConnectionState(StateFatalError);
        DestroySocket(socket);
        return;
    }
    socket->ConnectTo(*server, noCrypt);
    if (socket->IsMarkedFailed())
    {
        // Failed before any notification: it has been reported; only the socket is left to go.
        RemoveAttempt(socket);
        DestroySocket(socket);
    }
}

// Ends the pass and cancels a pending retry too; whoever wants a retry must call StartRetryTimer
// afterwards. The connected socket survives, which lets a successful login end its rivals with
// this call.
void CServerConnect::StopConnectionTry()
{
    connectionAttempts.clear();
    connecting = false;
    singleConnecting = false;
    output->ShowConnectionState();
    retryPending = false;
    // Collected first because DestroySocket erases from openSockets, which would invalidate the
    // iteration.
    std::vector<CServerSocket*> doomed;
    for (const auto& socket : openSockets)
        if (socket.get() != connectedSocket && !socket->IsMarkedFailed())
            doomed.push_back(socket.get());
    for (CServerSocket* socket : doomed)
        DestroySocket(socket);
}

void CServerConnect::RemoveAttempt(const CServerSocket* socket)
{
    std::erase_if(connectionAttempts, [socket](const SAttempt& attempt) { return attempt.socket == socket; });
}

// Takes a socket out of every place that refers to it, closes it and leaves the deletion to the
// event loop. A pointer no longer in openSockets is ignored, so a second call for the same socket
// does nothing.
void CServerConnect::DestroySocket(CServerSocket* socket)
{
    const auto found = std::find_if(openSockets.begin(), openSockets.end(),
                                    [socket](const auto& held) { return held.get() == socket; });
    if (found == openSockets.end())
        return;
    std::unique_ptr<CServerSocket> taken = std::move(*found);
    openSockets.erase(found);
    RemoveAttempt(socket);
    if (connectedSocket == socket)
        connectedSocket = nullptr;
    if (taken->GetSocketHandle() != INVALID_SOCKET)
    {
        taken->AsyncSelect(0);
        taken->Close();
    }
    // The socket may be the one whose notification runs now: it goes once that has returned.
    destroyedSockets.push_back(std::move(taken));
    // A size of 1 means the list was empty before, so no clean-up is queued yet. Sockets added
    // before it runs are deleted by the same call.
    if (destroyedSockets.size() == 1)
        QMetaObject::invokeMethod(
            context.get(), [this] { destroyedSockets.clear(); }, Qt::QueuedConnection);
}

// ---- Time-outs and the retry

void CServerConnect::CheckForTimeout()
{
    if (!connecting)
        return;
    const uint32_t limit =
        CPreferenceStore::GetBool(EPref::ProxyEnableProxy) ? PROXY_CONNECTION_TIMEOUT_MS : CONNECTION_TIMEOUT_MS;
    const uint32_t now = GetTickCount();
    for (size_t i = 0; i < connectionAttempts.size();)
    {
        // A copy, because removing the attempt erases the entry it came from.
        const SAttempt attempt = connectionAttempts[i];
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it is 0x200, or 512 ms.
        if (now - attempt.startTick <= limit)
        {
            ++i;
            continue;
        }
        if (const CServer* server = attempt.socket->GetCurrentServer())
            WriteLogWarning(FormatPrintf(LoadResourceString(STRING_ATTEMPT_TIMED_OUT), server->GetListName(),
                                         server->GetAddress(), unsigned(server->GetPort())));
        RemoveAttempt(attempt.socket);
        DestroySocket(attempt.socket);
        // A single attempt ends here without a retry; a pass goes on to the next server.
        if (singleConnecting)
            StopConnectionTry();
        else
            TryNextConnection();
        // The list changed under the walk; the rest waits for the next second.
        return;
    }
}

// Only notes the due time; CheckRetryTimer acts on it. A second call replaces the earlier due
// time.
void CServerConnect::StartRetryTimer(uint32_t delayMs)
{
    retryPending = true;
    retryDue = GetTickCount() + delayMs;
}

// Keeps a server that drops us soon after login from being called in a tight loop. A connection
// that lasted STABLE_CONNECTION_MS is replaced at once and resets the wait. Otherwise the first
// short-lived one waits RETRY_CONNECT_MS, the second in a row twice that, the third four times, up
// to MAX_RECONNECT_BACKOFF_MS.
void CServerConnect::ReconnectAfterLoss()
{
    if (GetTickCount() - loginTick >= STABLE_CONNECTION_MS)
    {
        reconnectBackoffMs = 0;
        ConnectToAnyServer(0, true, true, false);
        return;
    }
    reconnectBackoffMs =
        reconnectBackoffMs == 0 ? RETRY_CONNECT_MS : std::min(reconnectBackoffMs * 2, MAX_RECONNECT_BACKOFF_MS);
    WriteLog(FormatPrintf(LoadResourceString(STRING_RETRY_IN), reconnectBackoffMs / 1000));
    startAutoConnectPos = 0;
    StartRetryTimer(reconnectBackoffMs);
}

void CServerConnect::CheckRetryTimer()
{
    // The signed difference copes with a wrapped tick count. With retryDue at 0x10 and the clock
    // at 0xFFFFFFF0 it is -32, so not yet due; a plain comparison would fire too early.
    if (retryPending && int32_t(GetTickCount() - retryDue) >= 0)
        RetryConnectTimer();
}

void CServerConnect::RetryConnectTimer()
{
    // Also clears retryPending, so the retry fires once, even when a connection has come about
    // meanwhile.
    StopConnectionTry();
    if (connected)
        return;
    const CServerCatalog* catalog = Catalog();
    // The list may have shrunk since the position was stored.
    if (!catalog || startAutoConnectPos >= catalog->GetServerCount())
        startAutoConnectPos = 0;
    ConnectToAnyServer(startAutoConnectPos, true, true, false);
}

// Sends something harmless once the connection has been silent for the configured number of
// milliseconds, so that it is not dropped as idle. Zero or less turns this off.
void CServerConnect::KeepConnectionAlive()
{
    const int64_t keepAlive = thePrefs.GetInt(EPref::ServerKeepAliveTimeout);
    if (keepAlive <= 0 || !connected || !connectedSocket || connectedSocket->GetConnectionState() != StateConnected)
        return;
    if (GetTickCount() - connectedSocket->GetLastTransmission() < uint32_t(keepAlive))
        return;
    CSafeMemFile files(4);
    // The count of offered files: an offer of none.
    files.WriteUInt32(0);
    std::unique_ptr<Packet> packet = Packet::PacketFromMemFile(files, PROT_EDONKEY, OP_OFFERFILES);
    if (CPreferenceStore::GetVerbose())
        WriteDebugLog("Refreshing server connection");
    // The size is read before release, as the packet is given away in the next call.
    theStats.AddUpOverheadServer(packet->GetSize());
    connectedSocket->SendPacket(packet.release(), true);
}

// ---- Login and its outcome

void CServerConnect::SendLogin(CServerSocket* socket)
{
    // The fields have a fixed order on the wire: user hash, client ID, port, number of tags, tags.
    CSafeMemFile data(256);
    data.WriteHash16(CPreferenceStore::GetUserHash().data());
    // The ID from the last login, if there was one, is presented again.
    data.WriteUInt32(clientID);
    data.WriteUInt16(uint16_t(thePrefs.GetInt(EPref::Port)));
    // The tag count; it must match the four tags written below.
    data.WriteUInt32(4);

    // The bits build on each other: required is announced only with requested, and requested only
    // with supported. The base is 0x119; with support alone it becomes 0x319, with all three
    // settings 0xF19.
    uint32_t capabilities = LOGIN_CAPABILITIES;
    if (thePrefs.GetBool(EPref::CryptLayerSupported))
    {
        capabilities |= CAPABLE_CRYPT_SUPPORTED;
        if (thePrefs.GetBool(EPref::CryptLayerRequested))
        {
            capabilities |= CAPABLE_CRYPT_REQUESTED;
            if (thePrefs.GetBool(EPref::CryptLayerRequired))
                capabilities |= CAPABLE_CRYPT_REQUIRED;
        }
    }
    CTag::CTagString(0x01, thePrefs.GetText(EPref::Nick)).WriteTagToFile(data);
    CTag::CTagIntById(0x11, LOGIN_VERSION).WriteTagToFile(data);
    CTag::CTagIntById(0x20, capabilities).WriteTagToFile(data);
    CTag::CTagIntById(0xFB, LOGIN_CLIENT_VERSION).WriteTagToFile(data);

    std::unique_ptr<Packet> packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_LOGINREQUEST);
    theStats.AddUpOverheadServer(packet->GetSize());
    // The socket is named because connectedSocket is not set until the login is accepted.
    SendPacket(packet.release(), true, socket);
}

// Runs twice for a successful attempt: in StateWaitForLogin it sends the login, in StateConnected
// it makes the socket the current connection and ends the pass.
void CServerConnect::ConnectionEstablished(CServerSocket* socket)
{
    if (!connecting)
    {
        // An attempt that finished after the pass was given up.
        DestroySocket(socket);
        return;
    }
    const CServer* server = socket->GetCurrentServer();
    CServerCatalog* catalog = Catalog();
    if (socket->GetConnectionState() == StateWaitForLogin)
    {
        // Looked up again, as the local address may have changed since the start.
        InitLocalIP();
        if (server)
        {
            WriteLog(NameAddressPort(LoadResourceString(STRING_CONNECTED_SENDING_LOGIN), *server,
                                     PortInUse(*socket, *server)));
            if (CServer* listed =
                    catalog ? catalog->FindServerByAddress(server->GetAddress(), server->GetPort()) : nullptr)
            {
                // An open stream is enough to prove the server alive, so its failures are
                // forgotten before the login is answered.
                listed->SetFailedCount(0);
                output->RefreshServer(listed);
            }
        }
        SendLogin(socket);
    }
    else if (socket->GetConnectionState() == StateConnected)
    {
        theStats.ServerConnected();
        connected = true;
        loginTick = GetTickCount();
        if (server)
        {
            const bool obfuscated = socket->IsObfuscating();
            const QString text = FormatPrintf(LoadResourceString(obfuscated ? STRING_OBFUSCATED_CONNECTION_ESTABLISHED
                                                                            : STRING_CONNECTION_ESTABLISHED),
                                              server->GetListName()) +
                                 FormatPrintf(" (%s:%u)", server->GetAddress(), unsigned(PortInUse(*socket, *server)));
            WriteLogFlags(LogFlagSuccess | LogFlagStatusBar, text);
        }
        output->ShowConnectionState();
        // Must be set before StopConnectionTry, which destroys the open sockets other than this
        // one. The server-list request below needs it as well, since SendPacket without a target
        // uses it.
        connectedSocket = socket;
        StopConnectionTry();
        if (theApp.sharedfiles)
        {
            theApp.sharedfiles->ClearServerPublishedFlags();
            theApp.sharedfiles->OfferFilesToServer();
        }
        if (catalog)
            catalog->RemoveDeadServers();
        if (thePrefs.GetBool(EPref::AddServersFromServer))
        {
            auto request = std::make_unique<Packet>(OP_GETSERVERLIST, 0);
            theStats.AddUpOverheadServer(request->GetSize());
            SendPacket(request.release(), true);
        }
        // The record is looked up afresh because RemoveDeadServers may have deleted records from
        // the list.
        if (const CServer* current = GetCurrentServer(); current && catalog)
            output->RefreshServer(catalog->FindServerByAddress(current->GetAddress(), current->GetPort()));
    }
    output->ShowConnectionState();
}

// Works in two steps: the first switch logs the outcome and counts a dead server's failure, the
// second decides how to go on. Reports from attempts of an abandoned pass are ignored.
void CServerConnect::ConnectionFailed(CServerSocket* socket)
{
    if (!connecting && socket != connectedSocket)
        return;
    const CServer* server = socket->GetCurrentServer();
    CServerCatalog* catalog = Catalog();
    // Null when the server has left the catalog meanwhile, so the branches below check it.
    CServer* listed =
        server && catalog ? catalog->FindServerByAddress(server->GetAddress(), server->GetPort()) : nullptr;
    const auto log = [server](uint32_t id)
    {
        if (server)
            WriteLogErrorFlags(LogFlagStatusBar, NameAddressPort(LoadResourceString(id), *server, server->GetPort()));
    };

    switch (socket->GetConnectionState())
    {
    case StateFatalError:
        WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_FATAL_CONNECT_ERROR));
        break;
    case StateDisconnected:
        if (theApp.sharedfiles)
            theApp.sharedfiles->ClearServerPublishedFlags();
        log(STRING_LOST_CONNECTION);
        break;
    case StateServerDead:
        log(STRING_SERVER_DEAD);
        if (listed)
        {
            listed->AddFailedCount();
            output->RefreshServer(listed);
        }
        break;
    case StateServerFull:
        log(STRING_SERVER_FULL);
        break;
    default:
        break;
    }
    // Marked before acting on the state, because StopConnectionTry passes over marked sockets and
    // so leaves alone the one being handled here.
    socket->SetMarkedFailed();

    switch (socket->GetConnectionState())
    {
    case StateFatalError:
    {
        const bool single = socket->IsManualSingleConnect();
        StopConnectionTry();
        // A server the user picked singly is not replaced by an automatic pass.
        if (!single && thePrefs.GetBool(EPref::Reconnect) && !retryPending)
        {
            WriteLogWarning(FormatPrintf(LoadResourceString(STRING_RETRY_IN), RETRY_CONNECT_SECONDS));
            startAutoConnectPos = 0;
            if (catalog && catalog->GetServerCount() > 0)
            {
                const int position = catalog->GetPositionOfServer(listed);
                // The retry starts after the failed server and wraps: of 5 servers, position 2
                // leads to 3 and position 4 to 0. An unlisted server yields the last index, hence
                // also 0.
                startAutoConnectPos = position < 0 ? 0 : uint32_t(position + 1) % catalog->GetServerCount();
            }
            StartRetryTimer();
        }
        break;
    }
    case StateDisconnected:
    {
        if (theApp.sharedfiles)
            theApp.sharedfiles->ClearServerPublishedFlags();
        connected = false;
        if (connectedSocket)
        {
            CServerSocket* closing = connectedSocket;
            // Cleared before Close, so nothing that runs during the closing finds a current
            // connection.
            connectedSocket = nullptr;
            closing->Close();
        }
        // The search waiting on this server ends with it.
        if (theApp.ed2kSearch)
            theApp.ed2kSearch->EndEd2kSearch();
        output->CancelServerSearch();
        theStats.ServerDisconnected();
        // While a pass is running it will find the next server itself, so no second one is
        // started.
        if (thePrefs.GetBool(EPref::Reconnect) && !connecting)
            ReconnectAfterLoss();
        if (thePrefs.GetBool(EPref::NotifyOnImportantError))
            output->ShowNotification(LoadResourceString(STRING_CONNECTION_LOST));
        break;
    }
    case StateServerDead:
    case StateServerFull:
    case StateError:
    case StateNotConnected:
        if (!connecting)
            break;
        if (singleConnecting)
        {
            if (listed && server && socket->IsServerCryptEnabledConnection() &&
                !thePrefs.GetBool(EPref::CryptLayerRequired))
            {
                // The server may take a plain connection where the obfuscated one failed.
                ConnectToServer(listed, false, true);
                break;
            }
            StopConnectionTry();
            break;
        }
        // Frees the place of the failed attempt first; otherwise TryNextConnection could find the
        // limit reached and start nothing.
        RemoveAttempt(socket);
        TryNextConnection();
        break;
    default:
        break;
    }
    output->ShowConnectionState();
}

// Ends the current connection on our side and, unlike a loss reported to ConnectionFailed, starts
// no reconnect. False when there was none.
bool CServerConnect::Disconnect()
{
    if (!connected || !connectedSocket)
        return false;
    if (theApp.sharedfiles)
        theApp.sharedfiles->ClearServerPublishedFlags();
    // From here on GetCurrentServer returns null, also for code called by the refresh below.
    connected = false;
    if (const CServer* current = connectedSocket->GetCurrentServer(); current && Catalog())
        output->RefreshServer(Catalog()->FindServerByAddress(current->GetAddress(), current->GetPort()));
    // The public address was learnt through this connection's ID and is no longer vouched for.
    theApp.SetPublicIP(0);
    CServerSocket* closing = connectedSocket;
    connectedSocket = nullptr;
    DestroySocket(closing);
    output->ShowConnectionState();
    theStats.ServerDisconnected();
    return true;
}

// ---- Sending and asking

bool CServerConnect::SendPacket(Packet* packet, bool deleteAfter, CServerSocket* to)
{
    if (!to)
    {
        if (!connected || !connectedSocket)
        {
            if (deleteAfter)
                delete packet;
            return false;
        }
        to = connectedSocket;
    }
    to->SendPacket(packet, deleteAfter, true);
    return true;
}

// A high ID is our public IPv4 address itself. A low ID is only a number the server assigned, so
// it leaves the known public address untouched.
void CServerConnect::SetClientID(uint32_t id)
{
    clientID = id;
    if (!::IsLowID(id))
        theApp.SetPublicIP(id);
    output->ShowConnectionState();
}

// Null until the login is accepted, even while an attempt has its stream open.
const CServer* CServerConnect::GetCurrentServer() const
{
    return connected && connectedSocket ? connectedSocket->GetCurrentServer() : nullptr;
}

bool CServerConnect::IsCurrentServer(uint32_t ip, uint16_t port) const
{
    const CServer* current = GetCurrentServer();
    return current && current->GetIP() == ip && current->GetPort() == port;
}

bool CServerConnect::IsConnectedObfuscated() const
{
    return connectedSocket && connectedSocket->IsObfuscating();
}

// During the login an eD2k server connects back to test our port. This recognises its address
// while an attempt to it awaits the answer; once the login succeeds the attempts are cleared and
// the result is false.
bool CServerConnect::IsExpectingServerPortTest(uint32_t ip) const
{
    return std::any_of(connectionAttempts.begin(), connectionAttempts.end(),
                       [ip](const SAttempt& attempt)
                       {
                           const CServer* server = attempt.socket->GetCurrentServer();
                           return server && server->GetIP() == ip &&
                                  attempt.socket->GetConnectionState() == StateWaitForLogin;
                       });
}
