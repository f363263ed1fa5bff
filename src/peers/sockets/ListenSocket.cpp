#include "peers/sockets/ListenSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/ErrorText.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"
#include "servers/connection/ServerConnect.h"

#include <algorithm>

namespace
{
constexpr long PEER_EVENTS = FD_READ | FD_WRITE | FD_CLOSE;

int64_t Setting(EPref id)
{
    return thePrefs.GetInt(id);
}

bool IsProxyUsed()
{
    return thePrefs.GetBool(EPref::ProxyEnableProxy) && thePrefs.GetInt(EPref::ProxyType) != 0;
}
} // namespace

CListenSocket::~CListenSocket()
{
    Close();
    CloseAllSockets();
}

bool CListenSocket::StartListening()
{
    listening = true;
    const auto configured = uint16_t(Setting(EPref::Port));
    if (!Create(configured, SOCK_STREAM, FD_ACCEPT, CPreferenceStore::GetBindAddrA()) || !Listen())
        return false;
    port = configured;
    return true;
}

bool CListenSocket::RebindIfPortChanged()
{
    if (uint16_t(Setting(EPref::Port)) == port)
        return false;
    Close();
    CloseAllSockets();
    return StartListening();
}

void CListenSocket::ResumeAccepting()
{
    listening = true;
    if (pendingConnections > 0)
    {
        --pendingConnections;
        OnAccept(0);
    }
}

void CListenSocket::CloseAllSockets()
{
    // Each socket leaves the list in its destructor.
    while (!socketList.empty())
        delete socketList.front();
}

bool CListenSocket::SendPortTestReply()
{
    for (CClientReqSocket* socket : socketList)
    {
        if (!socket->IsPortTestConnection())
            continue;
        auto* reply = new Packet(OP_PORTTEST, 1);
        reply->GetPayload()[0] = '1';
        theStats.AddUpOverheadOther(reply->GetWireSize());
        socket->SendPacket(reply);
        socket->SetPortTestConnection(false);
        return true;
    }
    return false;
}

void CListenSocket::AddSocket(CClientReqSocket* socket)
{
    socketList.push_back(socket);
}

void CListenSocket::RemoveSocket(CClientReqSocket* socket)
{
    socketList.erase(std::remove(socketList.begin(), socketList.end(), socket), socketList.end());
}

void CListenSocket::CountConnectionState(SocketConnectionState state, int delta)
{
    if (state == SS_Half)
        halfOpen += uint32_t(delta);
    else if (state == SS_Complete)
        completeConnections += uint32_t(delta);
}

bool CListenSocket::IsServerConnecting()
{
    return theApp.serverconnect && theApp.serverconnect->IsConnecting();
}

bool CListenSocket::AtConnectionLimit(bool ignoreInterval) const
{
    if (int64_t(socketList.size()) > Setting(EPref::MaxConnections))
        return true;
    if (ignoreInterval)
        return false;

    // A sudden crowd above the usual number of connections lowers the rate of new ones, down to none.
    const int64_t perFiveSeconds = Setting(EPref::MaxConnectionsPerFiveSeconds);
    const float spike = float(socketList.size()) - averageConnections;
    float modifier = 1.0f;
    if (spike >= 1.0f)
    {
        const float tolerance = float(perFiveSeconds) * 25.0f / 10.0f;
        modifier = spike > tolerance ? 0.0f : 1.0f - spike / tolerance;
    }
    if (float(openSocketsInterval) > float(perFiveSeconds) * modifier)
        return true;
    return int64_t(halfOpen) >= Setting(EPref::MaxHalfConnections);
}

void CListenSocket::SampleConnectionStats()
{
    activeConnections = uint32_t(socketList.size());
    peakConnections = std::max(peakConnections, activeConnections);
    if (!theApp.IsConnected())
        return;
    if (++totalConnectionChecks == 0)
        totalConnectionChecks = 100;
    // The longer the program runs, the more the average rests on its past.
    const float weight = std::min(float(totalConnectionChecks - 1) / float(totalConnectionChecks), 0.99f);
    averageConnections = std::max(averageConnections * weight + float(activeConnections) * (1.0f - weight), 0.001f);
}

void CListenSocket::Process()
{
    openSocketsInterval = 0;
    const uint32_t now = GetTickCount();
    // Deleting a socket changes the list: walk a copy.
    const std::vector<CClientReqSocket*> sockets = socketList;
    for (CClientReqSocket* socket : sockets)
    {
        if (!socket->IsMarkedForDeletion())
            socket->CheckInactivity();
        else if (socket->GetSocketHandle() != INVALID_SOCKET)
            socket->Close();
        else if (now - socket->GetDeleteTimer() >= DELETE_DELAY_MS)
            delete socket;
    }
    if ((int64_t(socketList.size()) + 5 < Setting(EPref::MaxConnections) || IsServerConnecting()) && !listening)
        ResumeAccepting();
}

CListenSocket::ERejectReason CListenSocket::CheckNewConnection(uint32_t ip)
{
    if (theApp.ipfilter && theApp.ipfilter->IsFiltered(ip))
    {
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("Rejecting connection attempt (IP=%s) - IP filter (%s)", IPToString(ip),
                          theApp.ipfilter->GetLastHitDescription());
        return REJECT_FILTERED;
    }
    if (theApp.clientlist && theApp.clientlist->IsBannedIP(ip))
    {
        if (CPreferenceStore::GetLogBannedClients())
        {
            const CUpDownClient* banned = theApp.clientlist->FindClientByIP(ip);
            WriteDebugLog("Rejecting connection attempt of banned client %s %s", IPToString(ip),
                          banned ? banned->DbgGetClientInfo() : QString());
        }
        return REJECT_BANNED;
    }
    return REJECT_NONE;
}

void CListenSocket::OnAccept(int error)
{
    if (error != 0)
        return;
    pendingConnections = std::max(pendingConnections + 1, 1);

    // The system cannot turn a connection away before it is accepted: one that must go is accepted and closed at
    // once, before any of it reaches a peer object.
    const bool refuseAtAccept = thePrefs.GetBool(EPref::ConditionalTCPAccept) && !IsProxyUsed();
    int errors = 0;
    // One notification may stand for many waiting connections: they are all taken, until the system has none
    // left, so that a crowd arriving at once never overflows the backlog.
    for (;;)
    {
        // Beyond the limit the connections wait in the system's backlog until the next check; while a server
        // connection is being made they are taken anyway, or the server would see us unreachable.
        if (AtConnectionLimit(true) && !IsServerConnecting())
        {
            // Counted once per stop: the notification for the connections left waiting belongs to it.
            if (listening)
                ++maxConnectionReached;
            listening = false;
            return;
        }
        listening = true;
        auto* socket = new CClientReqSocket(*this);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (!Accept(*socket, reinterpret_cast<sockaddr*>(&address), &length))
        {
            delete socket; // it never had a handle
            const int code = WSAGetLastError();
            if (code == WSAEWOULDBLOCK)
            {
                pendingConnections = 0;
                return;
            }
            WriteDebugLogErrorFlags(LogFlagStatusBar,
                                    "%s: Backlogcounter says %u connections waiting, Accept() says %s - setting "
                                    "counter to zero!",
                                    "CListenSocket::OnAccept", unsigned(pendingConnections),
                                    GetSystemErrorMessage(code, true));
            if (++errors > MAX_ACCEPT_ERRORS)
            {
                WriteDebugLogErrorFlags(LogFlagStatusBar, "%s: Accept() Error Loop, recreating socket",
                                        "CListenSocket::OnAccept");
                Close();
                StartListening();
                pendingConnections = 0;
                return;
            }
            continue;
        }

        const uint32_t ip = address.sin_addr.s_addr;
        if (refuseAtAccept)
        {
            const ERejectReason reason = CheckNewConnection(ip);
            if (reason != REJECT_NONE)
            {
                if (reason == REJECT_FILTERED)
                    theStats.AddFilteredConnection();
                delete socket; // closes the handle at once
                continue;
            }
            ++openSocketsInterval;
            socket->AsyncSelect(PEER_EVENTS);
            continue;
        }

        ++openSocketsInterval;
        if (ip == 0)
        {
            sockaddr_in peer{};
            const bool known = socket->GetPeerName(peer);
            WriteDebugLogWarning("SockAddr.sin_addr.S_un.S_addr == 0;  GetPeerName returned %s",
                                 known ? IPToString(peer.sin_addr.s_addr) : GetSystemErrorMessage(WSAGetLastError()));
        }
        switch (CheckNewConnection(ip))
        {
        case REJECT_FILTERED:
            socket->SafeDelete();
            theStats.AddFilteredConnection();
            break;
        case REJECT_BANNED:
            socket->SafeDelete();
            break;
        case REJECT_NONE:
            socket->AsyncSelect(PEER_EVENTS);
            break;
        }
    }
}
