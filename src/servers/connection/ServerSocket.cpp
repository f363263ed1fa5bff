#include "servers/connection/ServerSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "peers/SocketErrorCode.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

namespace
{
constexpr uint32_t STRING_CONNECTING = 268;
constexpr uint32_t STRING_CONNECT_ERROR = 331;
constexpr uint32_t STRING_SERVER_SOCKET_ERROR = 332;
constexpr uint32_t STRING_CONNECTING_OBFUSCATED = 1505;

} // namespace

CServerSocket::CServerSocket(CServerConnect& owner, bool manualSingle)
    : serverConnect(owner), manualSingleConnect(manualSingle)
{
}

CServerSocket::~CServerSocket()
{
    LogDroppedMessageLines();
    LeaveThrottler();
}

void CServerSocket::LogDroppedMessageLines()
{
    if (droppedMessageLines == 0)
        return;
    WriteLogWarning("Server %s dropped %u message lines: one connection shows at most %u", ServerAddressText(),
                    droppedMessageLines, MAX_MESSAGE_LINES);
    // Cleared so that the destructor does not log the count again after a failed state has already
    // done so.
    droppedMessageLines = 0;
}

QString CServerSocket::ServerAddressText() const
{
    return curServer ? FormatPrintf("%s (%s:%u)", curServer->GetListName(), curServer->GetAddress(),
                                    unsigned(curServer->GetPort()))
                     : QString();
}

bool CServerSocket::Create()
{
    return CAsyncSocketEx::Create(0, SOCK_STREAM, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE,
                                  CPreferenceStore::GetBindAddrA());
}

QString CServerSocket::ServerName() const
{
    return curServer ? curServer->GetListName() : QString();
}

CServer* CServerSocket::FindListedServer() const
{
    if (!curServer || !theApp.serverlist)
        return nullptr;
    // Searched afresh on each call instead of keeping a pointer, because the catalog can drop the
    // record while this socket lives.
    return theApp.serverlist->FindServerByAddress(curServer->GetAddress(), curServer->GetPort());
}

void CServerSocket::ConnectTo(const CServer& server, bool noCrypt)
{
    curServer = std::make_unique<CServer>(server);
    uint16_t port = curServer->GetPort();
    if (!noCrypt && CPreferenceStore::IsClientCryptLayerRequested() && curServer->GetObfuscationPortTCP() != 0 &&
        curServer->SupportsObfuscatedTCP())
    {
        port = curServer->GetObfuscationPortTCP();
        WriteLog(FormatPrintf(LoadResourceString(STRING_CONNECTING_OBFUSCATED), curServer->GetListName(),
                              curServer->GetAddress(), unsigned(port)));
        SetObfuscation(true, nullptr, true);
    }
    else
    {
        WriteLog(FormatPrintf(LoadResourceString(STRING_CONNECTING), curServer->GetListName(), curServer->GetAddress(),
                              unsigned(port)));
        SetObfuscation(false, nullptr, true);
    }

    connectionState = StateConnecting;
    // WSAEWOULDBLOCK is the normal result of a non-blocking connect: the outcome arrives later in
    // OnConnect. Any other error ends the attempt here.
    if (!Connect(curServer->GetAddress().toLatin1(), port) && WSAGetLastError() != WSAEWOULDBLOCK)
    {
        const int error = WSAGetLastError();
        WriteLogErrorFlags(LogFlagStatusBar,
                           FormatPrintf(LoadResourceString(STRING_CONNECT_ERROR), curServer->GetListName(),
                                        curServer->GetAddress(), unsigned(port), GetFullErrorMessage(error)));
        // Set before the state, because SetConnectionState calls the owner straight away and the
        // owner can ask IsMarkedFailed.
        markedFailed = true;
        SetConnectionState(StateFatalError);
    }
}

void CServerSocket::SetConnectionState(EServerConnectionState newState)
{
    connectionState = newState;
    // The order of the enum values matters: 0 and the negative ones are failures.
    // StateWaitForLogin (3) lies above StateConnected (2), so a test for "at least connected"
    // would also match an unfinished login.
    if (newState < StateConnecting)
    {
        LogDroppedMessageLines();
        serverConnect.ConnectionFailed(this);
    }
    else if (newState == StateConnected || newState == StateWaitForLogin)
        serverConnect.ConnectionEstablished(this);
}

void CServerSocket::SendPacket(Packet* packet, bool deleteAfter, bool isControl, uint32_t payloadSize, bool sendNow)
{
    lastTransmission = GetTickCount();
    COVSocket::SendPacket(packet, deleteAfter, isControl, payloadSize, sendNow);
}

bool CServerSocket::OnHostNameResolved(const sockaddr_in& address)
{
    const uint32_t ip = address.sin_addr.s_addr;
    if (curServer && !curServer->GetDynIP().isEmpty())
    {
        curServer->SetIP(ip);
        if (CServer* listed = FindListedServer())
        {
            listed->SetIP(ip);
            theApp.serverlist->RemoveDuplicatesByIP(listed);
        }
    }
    // A server known by name has an address to filter only now that it is resolved; a blocked one
    // also leaves the catalog.
    if (thePrefs.GetBool(EPref::FilterServersByIP) && theApp.ipfilter && theApp.ipfilter->IsFiltered(ip))
    {
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("IPFilter(TCP/DNSResolve): Filtered server \"%s\" (IP=%s) - IP filter (%s)",
                          curServer ? curServer->GetAddress() : QString(), IPToString(ip),
                          theApp.ipfilter->GetLastHitDescription());
        if (CServer* listed = FindListedServer())
            theApp.serverlist->RemoveServerFromList(listed);
        markedFailed = true;
        SetConnectionState(StateError);
        serverConnect.DestroySocket(this);
        return false;
    }
    return true;
}

void CServerSocket::OnConnect(int errorCode)
{
    switch (errorCode)
    {
    case 0:
        SetConnectionState(StateWaitForLogin);
        return;
    case WSAEADDRINUSE:
    case WSAEADDRNOTAVAIL:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogError("Failed to connect to server %s; %s", curServer ? curServer->GetAddress() : QString(),
                               GetFullErrorMessage(errorCode));
        markedFailed = true;
        SetConnectionState(StateServerDead);
        break;
    // An aborted connect counts as a dead server only when the proxy connection failed; without
    // that flag it falls through to the fatal error.
    case WSAECONNABORTED:
        if (IsProxyConnectFailed())
        {
            if (CPreferenceStore::GetVerbose())
                WriteDebugLogError("Failed to connect to server %s; %s",
                                   curServer ? curServer->GetAddress() : QString(), GetFullErrorMessage(errorCode));
            ClearProxyConnectFailed();
            markedFailed = true;
            SetConnectionState(StateServerDead);
            break;
        }
        [[fallthrough]];
    default:
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogError("Failed to connect to server %s; %s", curServer ? curServer->GetAddress() : QString(),
                               GetFullErrorMessage(errorCode));
        markedFailed = true;
        SetConnectionState(StateFatalError);
        break;
    }
    serverConnect.DestroySocket(this);
}

void CServerSocket::OnReceive(int errorCode)
{
    // Data on a socket that is not logged in, while no attempt is running any more, belongs to an
    // abandoned attempt; it is dropped unread and no failure is reported.
    if (connectionState != StateConnected && !serverConnect.IsConnecting())
    {
        serverConnect.DestroySocket(this);
        return;
    }
    COVSocket::OnReceive(errorCode);
    // The call above may have handled a packet that destroyed this socket. Writing the member is
    // still valid because DestroySocket defers the deletion until the notification has returned.
    lastTransmission = GetTickCount();
}

void CServerSocket::OnClose(int errorCode)
{
    COVSocket::OnClose(errorCode);
    // The state held before the close tells its meaning: closed during the login wait counts as a
    // full server, after the login as a lost connection.
    if (connectionState == StateWaitForLogin)
        SetConnectionState(StateServerFull);
    else if (connectionState == StateConnected)
        SetConnectionState(StateDisconnected);
    else
        SetConnectionState(StateNotConnected);
    serverConnect.DestroySocket(this);
}

void CServerSocket::OnError(int errorCode)
{
    SetConnectionState(StateDisconnected);
    if (CPreferenceStore::GetVerbose())
    {
        QString text = SocketErrorCodeText(errorCode);
        if (text.isEmpty())
            text = GetFullErrorMessage(errorCode);
        WriteLogError(FormatPrintf(LoadResourceString(STRING_SERVER_SOCKET_ERROR), ServerName(),
                                   curServer ? curServer->GetAddress() : QString(),
                                   unsigned(curServer ? curServer->GetPort() : 0), text));
    }
    // A failed socket has nothing left to say: the established one was closed by the failure.
    serverConnect.DestroySocket(this);
}

bool CServerSocket::PacketReceived(Packet* packet)
{
    const uint8_t protocol = packet->GetProtocol();
    const uint8_t opcode = packet->GetOpcode();
    // Taken before unpacking, so the overhead statistics count the bytes as received and the log
    // lines show the packed size.
    const uint32_t size = packet->GetSize();
    try
    {
        theStats.AddDownOverheadServer(size);
        if (protocol == PROT_PACKED)
        {
            if (!packet->Unpack(MAX_UNPACKED_SIZE))
            {
                if (CPreferenceStore::GetVerbose())
                    WriteDebugLogError(
                        "Failed to decompress server TCP packet: protocol=0x%02x  opcode=0x%02x  size=%u",
                        unsigned(protocol), unsigned(opcode), size);
                return true;
            }
            // Relabelled as plain, so the test below treats it like a packet that came unpacked.
            packet->SetProtocol(PROT_EDONKEY);
        }
        if (packet->GetProtocol() == PROT_EDONKEY)
            return ProcessPacket(packet->GetPayload(), packet->GetSize(), opcode);
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogWarning("Received server TCP packet with unknown protocol: protocol=0x%02x  opcode=0x%02x  "
                                 "size=%u",
                                 unsigned(protocol), unsigned(opcode), size);
        return true;
    }
    catch (...)
    {
        // ProcessPacket catches what its handlers throw, so this is for the steps around them,
        // such as unpacking.
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogError(
                "Error: Unhandled exception while processing server TCP packet: protocol=0x%02x  opcode=0x%02x  "
                "size=%u",
                unsigned(protocol), unsigned(opcode), size);
        return false;
    }
}
