#include "servers/connection/UDPSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "platform/net/HostLookup.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QHostAddress>
#include <QHostInfo>

#include <arpa/inet.h>

#include <cstring>

namespace
{
// A DNS name has at most 255 bytes.
constexpr qsizetype MAX_HOST_NAME = 255;

bool Verbose()
{
    return thePrefs.GetBool(EPref::Verbose);
}

// The address a text names when it is a dotted IPv4 address.
bool ParseIPv4(const QString& text, uint32_t& ip)
{
    in_addr address{};
    // Only the full four-part form gives 1, so a host name or an empty text returns false and
    // leaves ip untouched.
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return false;
    ip = address.s_addr;
    return true;
}

// The first IPv4 address of an answer, first byte lowest; 0 when it has none.
uint32_t FirstIPv4Address(const QHostInfo& answer)
{
    // toIPv4Address gives host order, while the rest of the class keeps addresses in network
    // order; htonl turns it round. IPv6 entries are passed over.
    for (const QHostAddress& address : answer.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return htonl(address.toIPv4Address());
    return 0;
}
} // namespace

// Keeps its own copy of the server record, since the answer arrives long after SendPacket's caller
// may have let go of the one it passed.
SServerDNSRequest::SServerDNSRequest(const CServer& record)
    : created(GetTickCount()), server(std::make_unique<CServer>(record))
{
}

CUDPSocket::CUDPSocket(CServerConnect& owner) : serverConnect(owner) {}

CUDPSocket::~CUDPSocket()
{
    // Once this returns the throttler's thread never calls us again.
    if (theApp.uploadBandwidthThrottler)
        theApp.uploadBandwidthThrottler->ForgetSocket(this);
    // Closing has to follow ForgetSocket: a SendControlData still running on the other thread
    // would otherwise use a closed socket.
    Close();
    std::lock_guard lock(sendLocker);
    sendQueue.clear();
}

bool CUDPSocket::Create()
{
    const auto configured = uint16_t(thePrefs.GetInt(EPref::ServerUDPPort));
    if (configured == 0)
        return false;
    // Binding to port 0 lets the system pick a free one; GetBoundPort tells which it became.
    const uint16_t port = configured == 0xFFFF ? 0 : configured;
    if (!CAsyncSocketEx::Create(port, SOCK_DGRAM, FD_READ | FD_WRITE, CPreferenceStore::GetBindAddrA()))
    {
        WriteLogError(FormatPrintf("Error: Server UDP socket: Failed to create server UDP socket - %s",
                                   GetSystemErrorMessage(WSAGetLastError())));
        return false;
    }
    return true;
}

uint16_t CUDPSocket::GetBoundPort() const
{
    sockaddr_in address{};
    return GetSockName(address) ? ntohs(address.sin_port) : 0;
}

size_t CUDPSocket::GetQueuedCount() const
{
    std::lock_guard lock(sendLocker);
    return sendQueue.size();
}

size_t CUDPSocket::GetWaitingOnLookupCount() const
{
    size_t count = 0;
    // Three datagrams waiting on one host name and one on another count as 4 here, where
    // GetPendingLookupCount gives 2.
    for (const std::unique_ptr<SServerDNSRequest>& request : dnsRequests)
        count += request->packets.size();
    return count;
}

// ---- Sending

void CUDPSocket::SendPacket(const Packet* packet, const CServer& server, uint16_t port, const uint8_t* raw,
                            uint32_t rawLength)
{
    const uint32_t now = GetTickCount();
    // Expired look-ups are cleared here, before the search for a matching request below, so a new
    // datagram never joins one that has timed out.
    dnsRequests.remove_if(
        [this, now](const std::unique_ptr<SServerDNSRequest>& request)
        {
            // The unsigned difference stays right when the tick counter wraps: created at
            // 0xFFFFFF00 and now 0x00000100 gives 512 ms.
            if (now - request->created < DNS_REQUEST_TIMEOUT_MS)
                return false;
            // The look-up itself goes on running; remembering its number lets DnsLookupDone tell a
            // late answer from an unknown one.
            droppedTasks.insert(request->task);
            return true;
        });

    std::unique_ptr<uint8_t[]> buffer;
    uint32_t length = 0;
    uint16_t toPort = 0;
    if (packet)
    {
        length = Packet::UDP_HEADER_SIZE + packet->GetSize();
        buffer = std::make_unique<uint8_t[]>(length);
        buffer[0] = packet->GetProtocol();
        buffer[1] = packet->GetOpcode();
        if (packet->GetSize() > 0)
            std::memcpy(buffer.get() + Packet::UDP_HEADER_SIZE, packet->GetPayload(), packet->GetSize());
        const uint32_t key = server.GetServerKeyUDP();
        if (thePrefs.GetBool(EPref::CryptLayerSupported) && key != 0 &&
            (server.GetUDPFlags() & SRV_UDPFLG_UDPOBFUSCATION))
        {
            // The call works on the buffer itself and returns the datagram's new length, so the
            // old length must not be used after it.
            length = ObfuscateServerDatagram(buffer, length, key);
            // A key from a list file may come without its port: the default one then.
            toPort = server.GetObfuscationPortUDP() != 0
                         ? server.GetObfuscationPortUDP()
                         : uint16_t(server.GetPort() + CServer::OBFUSCATED_UDP_PORT_OFFSET);
        }
        else
            toPort = uint16_t(server.GetPort() + CServer::UDP_PORT_OFFSET);
    }
    else if (raw && rawLength > 0)
    {
        length = rawLength;
        buffer = std::make_unique<uint8_t[]>(length);
        std::memcpy(buffer.get(), raw, length);
        toPort = uint16_t(server.GetPort() + CServer::UDP_PORT_OFFSET);
    }
    else
        return;
    if (port != 0)
        toPort = port;

    uint32_t ip = 0;
    const QString address = server.GetAddress();
    if (ParseIPv4(address, ip))
    {
        SendBuffer(ip, toPort, std::move(buffer), length);
        return;
    }

    // Every datagram for one host name waits on the same look-up.
    for (const std::unique_ptr<SServerDNSRequest>& request : dnsRequests)
        if (request->server->GetAddress().compare(address, Qt::CaseInsensitive) == 0)
        {
            request->packets.push_back({std::vector<uint8_t>(buffer.get(), buffer.get() + length), toPort});
            return;
        }
    if (address.isEmpty() || address.size() > MAX_HOST_NAME)
    {
        if (Verbose())
            WriteDebugLogError("Error: Server UDP socket: Failed to resolve address for '%s' - %s", address,
                               QStringLiteral("invalid host name"));
        return;
    }
    auto request = std::make_unique<SServerDNSRequest>(server);
    request->packets.push_back({std::vector<uint8_t>(buffer.get(), buffer.get() + length), toPort});
    // The callback holds this number rather than a pointer to the request, so nothing dangles when
    // the request is given up before its answer.
    const int task = ++lastTask;
    request->task = task;
    LookUpHost(address, *lookupContext, [this, task](const QHostInfo& answer) { DnsLookupDone(task, answer); });
    // The request must be in the list by the time its answer is delivered, because DnsLookupDone
    // finds it by number there.
    dnsRequests.push_back(std::move(request));
}

void CUDPSocket::SendBuffer(uint32_t ip, uint16_t port, std::unique_ptr<uint8_t[]> data, uint32_t size)
{
    auto datagram = std::make_unique<SServerUDPPacket>();
    datagram->data = std::move(data);
    datagram->size = size;
    datagram->ip = ip;
    datagram->port = port;
    {
        std::lock_guard lock(sendLocker);
        sendQueue.push_back(std::move(datagram));
    }
    AskForTurn();
}

// Runs with sendLocker held when called from SendControlData or OnSend, so it must not take that
// lock: the mutex is not recursive.
void CUDPSocket::AskForTurn()
{
    if (theApp.uploadBandwidthThrottler)
        theApp.uploadBandwidthThrottler->QueueControlSocket(this, false);
}

// Sends from the front of the queue until it is empty, the budget is used up or the socket would
// block, and reports the bytes sent.
SendResult CUDPSocket::SendControlData(uint32_t maxBytes, uint32_t /*minFragment*/)
{
    std::lock_guard lock(sendLocker);
    uint32_t sent = 0;
    // The budget is checked before a datagram, not against its size, since a datagram can't be
    // split. With maxBytes 100 and two datagrams of 80 bytes, both go and 160 is reported.
    while (!sendQueue.empty() && !wouldBlock && sent < maxBytes)
    {
        const SServerUDPPacket& datagram = *sendQueue.front();
        const int result = SendTo(datagram.data.get(), datagram.size, datagram.ip, datagram.port);
        // The datagram stays at the front, to be tried again first once OnSend has resumed
        // sending.
        if (result == -1)
            break;
        if (result == 1)
            sent += datagram.size;
        // Reached after a failure too: a datagram the system refuses is discarded uncounted, so it
        // can't hold up those behind it.
        sendQueue.pop_front();
    }
    // Left over because the budget ran out, so another turn is needed. When the socket would
    // block, OnSend asks instead; asking here would only bring idle turns.
    if (!wouldBlock && !sendQueue.empty())
        AskForTurn();
    return {true, 0, sent};
}

int CUDPSocket::SendTo(const uint8_t* data, uint32_t size, uint32_t ip, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Already in network order, unlike the port, which is converted below.
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(port);
    if (CAsyncSocketEx::SendTo(data, int(size), reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0)
        return 1;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
    {
        // Written without locking here, as SendControlData calls this with sendLocker held.
        wouldBlock = true;
        return -1;
    }
    // On the throttler's thread: the log queue takes the line over to the main thread.
    if (Verbose())
        theApp.QueueLogLineEx(LogFlagDebug | LogFlagError,
                              FormatPrintf("Error: Server UDP socket: Failed to send packet to %s:%u - %s",
                                           IPToString(ip), unsigned(port), GetSystemErrorMessage(error)));
    return 0;
}

void CUDPSocket::OnSend(int error)
{
    if (error != 0)
    {
        if (Verbose())
            WriteDebugLogError("Error: Server UDP socket: Failed to send packet - %s", GetSystemErrorMessage(error));
        return;
    }
    // Clearing the flag and looking at the queue happen under one lock, so SendControlData can't
    // change either in between.
    std::lock_guard lock(sendLocker);
    wouldBlock = false;
    if (!sendQueue.empty())
        AskForTurn();
}

// ---- Host names

void CUDPSocket::DnsLookupDone(int task, const QHostInfo& answer)
{
    const auto found =
        std::find_if(dnsRequests.begin(), dnsRequests.end(),
                     [task](const std::unique_ptr<SServerDNSRequest>& request) { return request->task == task; });
    if (found == dnsRequests.end())
    {
        // Erasing also forgets the number, so each given-up look-up is excused once and the set
        // doesn't keep growing.
        if (droppedTasks.erase(task) == 0 && Verbose())
            WriteDebugLogError("Error: Server UDP socket: Unknown DNS task completed");
        return;
    }
    // Taken out of the list before the entry is erased: the server record and the datagrams used
    // below live until this function returns, and every early return frees them.
    const std::unique_ptr<SServerDNSRequest> request = std::move(*found);
    dnsRequests.erase(found);

    const CServer& server = *request->server;
    const uint32_t ip = answer.error() == QHostInfo::NoError ? FirstIPv4Address(answer) : 0;
    if (answer.error() != QHostInfo::NoError)
    {
        if (Verbose())
            WriteDebugLogError("Error: Server UDP socket: Failed to resolve address for server '%s' (%s) - %s",
                               server.GetListName(), server.GetAddress(), answer.errorString());
        return;
    }
    if (ip == 0 || ip == INADDR_NONE)
    {
        if (Verbose())
            WriteDebugLogError("Error: Server UDP socket: Failed to resolve address for server '%s' (%s)",
                               server.GetListName(), server.GetAddress());
        return;
    }

    const CServer* current = serverConnect.GetCurrentServer();
    bool filtered = false;
    // A non-routable address passes only if it is the current server's. That exemption covers this
    // test alone; such an address still goes through the IP filter below.
    if (!IsRoutableIP(ip) && !(current && current->GetIP() == ip))
    {
        filtered = true;
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("IPFilter(UDP/DNSResolve): Filtered server \"%s\" (IP=%s) - Invalid IP or LAN address.",
                          server.GetAddress(), IPToString(ip));
    }
    else if (thePrefs.GetBool(EPref::FilterServersByIP) && theApp.ipfilter && theApp.ipfilter->IsFiltered(ip))
    {
        filtered = true;
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("IPFilter(UDP/DNSResolve): Filtered server \"%s\" (IP=%s) - IP filter (%s)",
                          server.GetAddress(), IPToString(ip), theApp.ipfilter->GetLastHitDescription());
    }

    CServerCatalog* catalog = theApp.serverlist.get();
    // The request holds a copy, so the catalog's own entry is searched by address and port; it may
    // have been removed during the look-up.
    CServer* listed = catalog ? catalog->FindServerByAddress(server.GetAddress(), server.GetPort()) : nullptr;
    if (listed)
    {
        listed->SetIP(ip);
        catalog->RemoveDuplicatesByIP(listed);
    }
    // A filtered server loses its catalog entry, and its waiting datagrams are dropped unsent.
    if (filtered)
    {
        if (listed)
            catalog->RemoveServerFromList(listed);
        return;
    }
    // Also done for a server no longer in the catalog: only the filter stops the datagrams.
    for (SRawServerPacket& waiting : request->packets)
    {
        auto data = std::make_unique<uint8_t[]>(waiting.data.size());
        std::memcpy(data.get(), waiting.data.data(), waiting.data.size());
        SendBuffer(ip, waiting.port, std::move(data), uint32_t(waiting.data.size()));
    }
}

// ---- Receiving

void CUDPSocket::OnReceive(int error)
{
    // A reported error is only logged; the read below is still tried.
    if (error != 0)
    {
        if (Verbose())
            WriteDebugLogError("Error: Server UDP socket: Receive failed - %s", GetSystemErrorMessage(error));
    }

    uint8_t buffer[RECEIVE_BUFFER_SIZE];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // With MSG_TRUNC the result is the datagram's real length, so one cut off by the buffer is known as such.
    const int received =
        ReceiveFrom(buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&sender), &senderLength, MSG_TRUNC);
    const uint32_t ip = sender.sin_addr.s_addr;
    const uint16_t port = ntohs(sender.sin_port);
    if (received == SOCKET_ERROR)
    {
        const int code = WSAGetLastError();
        // Nothing to read is an ordinary outcome, not a failure, so it is never logged.
        if (code == WSAEWOULDBLOCK || !Verbose())
            return;
        QString from;
        // Subtracting the offset undoes the addition made in SendPacket, so the log shows the
        // server's main port.
        if (ip != 0)
            from = FormatPrintf(" from %s:%u", IPToString(ip), unsigned(port - CServer::UDP_PORT_OFFSET));
        WriteDebugLogError("Error: Server UDP socket: Failed to receive data%s: %s", from, GetSystemErrorMessage(code));
        return;
    }
    // With a 5000-byte buffer, a result of 5000 is complete and goes on, while 6000 means 1000
    // bytes were cut off.
    if (uint32_t(received) > sizeof buffer)
    {
        ++dropped[DROP_OVERSIZED];
        return;
    }
    ProcessDatagram(buffer, uint32_t(received), ip, port);
}

void CUDPSocket::ProcessDatagram(uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port)
{
    // Only the servers we know speak to us here: anybody else could put sources into our downloads.
    CServer* server = theApp.serverlist ? theApp.serverlist->FindServerByIPUDP(ip, port) : nullptr;
    if (!server)
    {
        ++dropped[DROP_UNKNOWN_SENDER];
        return;
    }
    uint8_t* data = buffer;
    uint32_t size = length;
    if (thePrefs.GetBool(EPref::CryptLayerSupported))
    {
        // Zero stands for "no key to try", here and for the challenge below.
        const uint32_t udpKey =
            (server->GetUDPFlags() & SRV_UDPFLG_UDPOBFUSCATION) ? server->GetServerKeyUDP() : uint32_t(0);
        const uint32_t challenge = server->GetCryptPingReplyPending() ? server->GetChallenge() : 0;
        if (udpKey != 0 || challenge != 0)
        {
            // The answer to an obfuscated ping is keyed by its challenge, everything else by the UDP key.
            if (challenge != 0)
                size = DeobfuscateServerDatagram(buffer, length, &data, challenge, ip);
            // An unchanged size means the challenge didn't fit, so the UDP key is tried on the
            // same bytes; a shorter one means the datagram is already plain and must not be
            // processed again.
            if (size == length && udpKey != 0)
                size = DeobfuscateServerDatagram(buffer, length, &data, udpKey, ip);
            // Neither key fitted. This only warns: the datagram goes on as it came and passes if
            // its header is plain.
            if (size == length)
                WriteDebugLogWarning(
                    "Expected encrypted packet, but received unencrytped from server %s, UDPKey %u, Challenge: %u",
                    server->GetListName(), udpKey, server->GetChallenge());
        }
    }
    // The size test comes first because both header bytes are read after it. A datagram of just
    // those two bytes passes, with an empty payload.
    if (size < Packet::UDP_HEADER_SIZE || data[0] != PROT_EDONKEY)
    {
        ++dropped[DROP_MALFORMED];
        return;
    }
    ProcessPacket(data + Packet::UDP_HEADER_SIZE, size - Packet::UDP_HEADER_SIZE, data[1], ip, port);
}
