/*
 * Manages the life of a client's TCP connection: its link to the client, its place in the listen
 * socket's counts and the silence it is allowed. Socket events and sent data restart the idle
 * timer, and CheckInactivity measures against it. Failed connects, errors, closes and timeouts all
 * lead to Disconnect, which tells the client, breaks the link and calls SafeDelete. That only
 * shuts the socket down and marks it for deletion, so callers still on the stack keep a valid
 * object.
 */
#include "peers/sockets/ClientReqSocket.h"

#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "peers/SocketErrorCode.h"
#include "peers/client/UpDownClient.h"
#include "peers/peercache/PeerCacheDownSocket.h"
#include "peers/peercache/PeerCacheUpSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/Clock.h"

#include <algorithm>

CClientReqSocket::CClientReqSocket(CListenSocket& owner) : listenSocket(owner), timeoutTimer(GetTickCount())
{
    listenSocket.AddSocket(this);
    // Only an upload slot queues file data; its packing resumes below this.
    SetFileDataLowWater(uint32_t(SUploadSide::PACK_RESUME));
}

void CClientReqSocket::OnFileDataLow()
{
    // The call was posted to the main thread, so the link may have ended before it runs.
    if (client)
        client->TopUpUploadPackets();
}

CClientReqSocket::~CClientReqSocket()
{
    LeaveThrottler();
    // Takes the socket out of the half-open or complete count before it leaves the list.
    SetConnectionState(SS_Other);
    SetClient(nullptr);
    listenSocket.RemoveSocket(this);
}

bool CClientReqSocket::Create()
{
    // Counted before the socket is made, so an attempt that fails counts too.
    listenSocket.AddConnection();
    return CAsyncSocketEx::Create(0, SOCK_STREAM, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE,
                                  CPreferenceStore::GetBindAddrA());
}

void CClientReqSocket::SetClient(CUpDownClient* linked)
{
    // The old client loses its pointer only if it still points here; one that has moved to another
    // socket keeps that one.
    if (client && client != linked && client->GetSocket() == this)
        client->SetSocket(nullptr);
    client = linked;
    if (client)
        client->SetSocket(this);
}

void CClientReqSocket::RestartTimeoutTimer()
{
    timeoutTimer = GetTickCount();
}

void CClientReqSocket::SetConnectionState(SocketConnectionState newState)
{
    if (newState == connectionState)
        return;
    // Moves this socket from one count to the other. Writing connectionState elsewhere would make
    // the listen socket's totals drift.
    listenSocket.CountConnectionState(connectionState, -1);
    connectionState = newState;
    listenSocket.CountConnectionState(connectionState, +1);
}

uint32_t CClientReqSocket::GetEffectiveTimeOut() const
{
    // A peer whose upload goes through the cache is quiet on this connection while the cache connection works.
    constexpr uint32_t CACHE_UPLOAD_TIMEOUT_MS = 150000;
    if (!client)
        return GetTimeOut();
    const CPeerCacheUpSocket* up = client->GetCacheUpSocket();
    // Covers the time when the upload goes through the cache but no cache connection stands: with
    // an own timeout of 40000 ms the result is 150000. Like the cases below, it takes the larger
    // value, so a cache connection can lengthen the wait but not shorten it.
    if (client->GetPeerCacheUpState() == CUpDownClient::CACHE_UP_UPLOADING && (!up || !up->IsConnected()))
        return std::max(GetTimeOut(), CACHE_UPLOAD_TIMEOUT_MS);
    if (up && up->IsConnected())
        return std::max(GetTimeOut(), up->GetTimeOut());
    if (const CPeerCacheDownSocket* down = client->GetCacheDownSocket(); down && down->IsConnected())
        return std::max(GetTimeOut(), down->GetTimeOut());
    return GetTimeOut();
}

void CClientReqSocket::Disconnect(const QString& reason)
{
    // Stops further notifications before the teardown begins.
    if (GetSocketHandle() != INVALID_SOCKET)
        AsyncSelect(0);
    state = SS_Disconnected;
    if (CUpDownClient* linked = client)
    {
        // The client may decide to go with its connection; either way the link ends here.
        const bool gone = linked->Disconnected(QStringLiteral("CClientReqSocket::Disconnect(): ") + reason, true);
        // Must come before the delete, because SetClient still reads the old client. The local
        // pointer keeps the client reachable after the link is gone.
        SetClient(nullptr);
        if (gone)
            delete linked;
    }
    SafeDelete();
}

void CClientReqSocket::SafeDelete()
{
    if (GetSocketHandle() != INVALID_SOCKET)
    {
        AsyncSelect(0);
        ShutDown(SHUT_RDWR);
    }
    deleteTimer = GetTickCount();
    SetClient(nullptr);
    state = SS_Disconnected;
    deleteThis = true;
}

bool CClientReqSocket::CheckInactivity()
{
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // gives 512 ms.
    const uint32_t silentFor = GetTickCount() - timeoutTimer;
    QString reason;
    // A connect under way may wait four times as long: the peer may be slow to answer a SYN.
    if (connectionState == SS_Half)
    {
        // With the default timeout of 40000 ms a connect gets 160000 ms. The client and its cache
        // sockets have no say here.
        if (silentFor <= 4 * COVSocket::GetTimeOut())
            return false;
        reason = FormatPrintf("Timeout: State:%u = SS_Half", unsigned(connectionState));
    }
    else
    {
        // A buddy relays our callbacks and an open chat waits for the user: both may stay quiet longer.
        uint32_t limit = GetEffectiveTimeOut();
        // The allowances add up: from 40000 ms, a connected buddy gets 940000 ms, and 980000 ms
        // with a chat open as well.
        if (client && client->GetKadState() == KS_BUDDYCONNECTED)
            limit += 900000;
        if (client && client->GetChatState() != 0)
            limit += 40000;
        if (silentFor <= limit)
            return false;
        reason =
            FormatPrintf("Timeout: State:%u (0 = SS_Other, 1 = SS_Half, 2 = SS_Complete", unsigned(connectionState));
    }
    // Restarted first, so that the closed socket does not count as silent again at once while it
    // waits to be deleted.
    timeoutTimer = GetTickCount();
    Disconnect(reason);
    return true;
}

QString CClientReqSocket::DbgGetClientInfo() const
{
    return QStringLiteral("IP=") + DbgGetIPString();
}

void CClientReqSocket::OnConnect(int error)
{
    // Set for a failed connect too, since the attempt is no longer half-open either way.
    SetConnectionState(SS_Complete);
    if (error != 0)
    {
        QString text;
        if (CPreferenceStore::GetVerbose())
        {
            text = GetSystemErrorMessage(error, true);
            // Refusals and timeouts are ordinary outcomes of a connect and stay out of the log;
            // the reason passed to Disconnect still names them in verbose mode.
            if (error != WSAECONNREFUSED && error != WSAETIMEDOUT)
                WriteDebugLogError("Client TCP socket (OnConnect): %s; %s", text, DbgGetClientInfo());
        }
        Disconnect(text);
        return;
    }
    RestartTimeoutTimer();
}

void CClientReqSocket::OnReceive(int error)
{
    RestartTimeoutTimer();
    COVSocket::OnReceive(error);
}

void CClientReqSocket::OnSend(int error)
{
    RestartTimeoutTimer();
    COVSocket::OnSend(error);
}

void CClientReqSocket::OnClose(int error)
{
    COVSocket::OnClose(error);
    Disconnect(error == 0 ? QStringLiteral("Close")
                          : (CPreferenceStore::GetVerbose() ? GetSystemErrorMessage(error, true) : QString()));
}

void CClientReqSocket::SendPacket(Packet* packet, bool deleteAfter, bool isControl, uint32_t payloadSize, bool sendNow)
{
    // Queueing counts as activity, even before a byte has left.
    RestartTimeoutTimer();
    COVSocket::SendPacket(packet, deleteAfter, isControl, payloadSize, sendNow);
}

void CClientReqSocket::SendFileData(std::vector<SFileDataPacket> packets)
{
    RestartTimeoutTimer();
    COVSocket::SendFileData(std::move(packets));
}

SendResult CClientReqSocket::SendControlData(uint32_t maxBytes, uint32_t minFragment)
{
    const SendResult result = COVSocket::SendControlData(maxBytes, minFragment);
    // Only bytes really written count here. If an empty pass restarted the timer, a peer that no
    // longer takes data would never time out.
    if (result.success && result.sentFileBytes + result.sentControlBytes > 0)
        RestartTimeoutTimer();
    return result;
}

SendResult CClientReqSocket::SendAllQueuedData(uint32_t maxBytes, uint32_t minFragment)
{
    const SendResult result = COVSocket::SendAllQueuedData(maxBytes, minFragment);
    if (result.success && result.sentFileBytes + result.sentControlBytes > 0)
        RestartTimeoutTimer();
    return result;
}

void CClientReqSocket::OnError(int errorCode)
{
    // The socket layer's own text goes first; the system's message serves for codes it has no text
    // for.
    QString text = SocketErrorCodeText(errorCode);
    if (text.isEmpty())
        text = GetSystemErrorMessage(errorCode, true);
    if (CPreferenceStore::GetVerbose())
        WriteDebugLogWarning("Client TCP socket: %s; %s", text, DbgGetClientInfo());
    Disconnect(CPreferenceStore::GetVerbose() ? text : QString());
}
