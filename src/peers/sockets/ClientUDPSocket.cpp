#include "peers/sockets/ClientUDPSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/io/FileException.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/ErrorText.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "peers/client/ClientException.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <vector>

namespace
{
constexpr uint8_t PORT_TEST_PAYLOAD = 0x12;
// Limits how far ProcessDatagram grows its unpacking buffer: the size is doubled only while the
// result stays below this.
constexpr uint32_t KAD_UNPACK_LIMIT = 250000;
// Waiting peers beyond the queue size by this many make a stranger's re-ask hear that the queue is full.
constexpr int64_t QUEUE_FULL_MARGIN = 50;
// A relayed re-ask keeps the buddy ID's last six bytes for the asker's address.
constexpr uint32_t RELAY_ADDRESS_OFFSET = 10;

bool Verbose()
{
    return CPreferenceStore::GetBool(EPref::Verbose);
}

QString ErrorText(int code)
{
    return GetSystemErrorMessage(code);
}

// The client may be null, in which case the address and port stand in for its description.
QString DescribeSender(const CUpDownClient* client, uint32_t ip, uint16_t port)
{
    return client ? client->DbgGetClientInfo() : QStringLiteral("%1:%2").arg(IPToString(ip)).arg(port);
}

// Kad traffic is matched on the peer's Kad port and other traffic on its UDP port, so the caller
// must say which kind it has. Gives null when there is no client list.
CUpDownClient* FindSender(bool kad, uint32_t ip, uint16_t port)
{
    if (!theApp.clientlist)
        return nullptr;
    return kad ? theApp.clientlist->FindClientByIPAndKadPort(ip, port)
               : theApp.clientlist->FindClientByIPAndUDPPort(ip, port);
}

// The empty answers to a re-ask.
std::unique_ptr<Packet> EmptyAnswer(uint8_t opcode)
{
    return std::make_unique<Packet>(opcode, 0, PROT_EXTENDED);
}
} // namespace

CClientUDPSocket::~CClientUDPSocket()
{
    // Once this returns the throttler's thread never calls us again.
    if (theApp.uploadBandwidthThrottler)
        theApp.uploadBandwidthThrottler->ForgetSocket(this);
    // The socket is closed only after the throttler has let go of it, so no send can be under way
    // on a closing handle.
    Close();
    std::lock_guard lock(queueLock);
    controlPacketQueue.clear();
}

// A configured port of 0 means no UDP: no socket is opened and the call still succeeds. The port
// field changes only once the socket exists, so a failed attempt does not look like a bound port
// to Rebind.
bool CClientUDPSocket::Create()
{
    const auto configured = uint16_t(thePrefs.GetInt(EPref::UDPPort));
    if (configured == 0)
        return true;
    if (!CAsyncSocketEx::Create(configured, SOCK_DGRAM, FD_READ | FD_WRITE, CPreferenceStore::GetBindAddrA()))
        return false;
    const int size = SOCKET_RECEIVE_BUFFER;
    // A smaller receive buffer is no reason to fail, so this is logged and the socket stays open.
    if (!SetSockOpt(SO_RCVBUF, &size, sizeof size))
        WriteDebugLogError("Failed to increase socket size on UDP socket");
    port = configured;
    return true;
}

// Returns false both when the configured port is unchanged and when opening the new one fails. The
// field is cleared first, so after a failure a later call still sees a difference and tries again.
// Packets already queued stay in the queue.
bool CClientUDPSocket::Rebind()
{
    if (uint16_t(thePrefs.GetInt(EPref::UDPPort)) == port)
        return false;
    Close();
    port = 0;
    return Create();
}

size_t CClientUDPSocket::GetQueuedCount() const
{
    // The throttler's thread takes packets off the queue, so even reading its size needs the lock.
    std::lock_guard lock(queueLock);
    return controlPacketQueue.size();
}

// ---- Sending

bool CClientUDPSocket::SendPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t toPort, bool encrypt,
                                  const uint8_t* target, bool kad, uint32_t receiverVerifyKey)
{
    // The socket takes over the packet here. The result is true as soon as it is queued and says
    // nothing about delivery.
    auto pack = std::make_unique<UDPPack>();
    pack->packet = std::move(packet);
    pack->ip = ip;
    pack->port = toPort;
    // SendControlData measures the packet's age from this moment.
    pack->queued = GetTickCount();
    pack->encrypt = encrypt && (target != nullptr || (kad && receiverVerifyKey != 0));
    pack->kad = kad;
    pack->receiverVerifyKey = receiverVerifyKey;
    // The target's bytes are copied, so the caller's pointer need not outlive this call.
    if (pack->encrypt && target != nullptr)
        std::memcpy(pack->target.data(), target, pack->target.size());
    {
        std::lock_guard lock(queueLock);
        controlPacketQueue.push_back(std::move(pack));
    }
    AskForTurn();
    return true;
}

// Runs both with queueLock held, from SendControlData and OnSend, and without it, from SendPacket.
// It therefore touches neither the queue nor the lock.
void CClientUDPSocket::AskForTurn()
{
    if (theApp.uploadBandwidthThrottler)
        theApp.uploadBandwidthThrottler->QueueControlSocket(this, false);
}

// Sends from the front of the queue until it is empty, the socket blocks or the budget is used up.
// The budget is checked before each packet and not against its length, so the last one may
// overshoot: with maxBytes 100 and packets of 60 and 80 bytes both go out and 140 is reported.
SendResult CClientUDPSocket::SendControlData(uint32_t maxBytes, uint32_t /*minFragment*/)
{
    std::lock_guard lock(queueLock);
    uint32_t sent = 0;
    while (!controlPacketQueue.empty() && !wouldBlock && sent < maxBytes)
    {
        UDPPack& pack = *controlPacketQueue.front();
        const uint32_t now = GetTickCount();
        if (now - pack.queued >= UDP_MAX_QUEUE_TIME)
        {
            // An expired packet costs nothing from the budget. The pop also ends the life of the
            // object behind pack, so the loop must start over at once.
            controlPacketQueue.pop_front();
            continue;
        }
        const Packet& packet = *pack.packet;
        uint32_t length = packet.GetSize() + Packet::UDP_HEADER_SIZE;
        auto buffer = std::make_unique<uint8_t[]>(length);
        // Protocol byte, opcode, then payload from offset 2: the same layout that ProcessDatagram
        // reads on the way in.
        buffer[0] = packet.GetProtocol();
        buffer[1] = packet.GetOpcode();
        if (packet.GetSize() > 0)
            std::memcpy(buffer.get() + 2, packet.GetPayload(), packet.GetSize());
        // Decided at send time, not when queued. Until our public IP is known, other packets than
        // Kad ones go out plain even if encryption was asked for.
        if (pack.encrypt && (theApp.GetPublicIP() != 0 || pack.kad))
        {
            const SDatagramCryptKeys keys = GetDatagramCryptKeys();
            // Computed from the destination address with the same function that ProcessKadPacket
            // uses to check the receiver key of a datagram from that address. Stays 0 outside Kad
            // or when no key function is set.
            const uint32_t senderKey = pack.kad && keys.udpVerifyKey ? keys.udpVerifyKey(pack.ip) : 0;
            length = ObfuscateClientDatagram(buffer, length, pack.target.data(), pack.kad, pack.receiverVerifyKey,
                                             senderKey);
        }
        // False means the socket would block. The packet then stays at the front and is built
        // afresh on the next turn.
        if (!SendTo(buffer.get(), length, pack.ip, pack.port))
            break;
        sent += length;
        controlPacketQueue.pop_front();
    }
    // Reached with packets left when the budget ran out, so another turn is needed. After a block
    // OnSend asks for it instead, once the socket is writable again.
    if (!wouldBlock && !controlPacketQueue.empty())
        AskForTurn();
    return {true, 0, sent};
}

// The ip is already in network byte order while the port is in host order, so only the port is
// converted. Returns false only when the socket would block.
bool CClientUDPSocket::SendTo(const uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t toPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(toPort);
    if (CAsyncSocketEx::SendTo(buffer, int(length), reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0)
        return true;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
    {
        // Set while SendControlData holds queueLock; OnSend clears it under the same lock.
        wouldBlock = true;
        return false;
    }
    // Logged from the throttler's thread: the log queue takes it over to the main thread.
    if (Verbose())
        theApp.QueueLogLineEx(LogFlagDebug | LogFlagError,
                              FormatPrintf("Error: Client UDP socket, failed to send data to %s:%u: %s", IPToString(ip),
                                           unsigned(toPort), ErrorText(error)));
    // Any other failure counts as done, so the caller drops the packet and one unreachable address
    // cannot hold up the rest of the queue.
    return true;
}

void CClientUDPSocket::OnSend(int error)
{
    if (error != 0)
    {
        if (Verbose())
            WriteDebugLogError("Error: Client UDP socket, error on send event: %s", ErrorText(error));
        return;
    }
    // The flag and the queue are looked at under one lock, so a packet left behind by a blocked
    // send is noticed here.
    std::lock_guard lock(queueLock);
    wouldBlock = false;
    if (!controlPacketQueue.empty())
        AskForTurn();
}

// ---- Receiving

void CClientUDPSocket::OnReceive(int error)
{
    // An error on the event is only logged; the read below is tried all the same.
    if (error != 0 && Verbose())
        WriteDebugLogError("Error: Client UDP socket, error on receive event: %s", ErrorText(error));

    uint8_t buffer[RECEIVE_BUFFER_SIZE];
    // Zeroed so that a failed read that fills in no address leaves ip at 0, which the error log
    // below tests for.
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // With MSG_TRUNC the result is the datagram's real length, so one cut off by the buffer is known as such.
    const int received =
        ReceiveFrom(buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&sender), &senderLength, MSG_TRUNC);
    const uint32_t ip = sender.sin_addr.s_addr;
    const uint16_t senderPort = ntohs(sender.sin_port);

    if (received != SOCKET_ERROR)
    {
        // Filtered and banned senders are turned away before any decryption or parsing, each under
        // its own drop counter.
        if (theApp.ipfilter && theApp.ipfilter->IsFiltered(ip))
        {
            ++dropped[DROP_FILTERED];
            return;
        }
        if (theApp.clientlist && theApp.clientlist->IsBannedIP(ip))
        {
            ++dropped[DROP_BANNED];
            return;
        }
        // A datagram that exactly fills the buffer is complete and passes; only a larger real
        // length means that its tail was lost.
        if (uint32_t(received) > sizeof buffer)
        {
            ++dropped[DROP_OVERSIZED];
            return;
        }
    }
    if (received == SOCKET_ERROR)
    {
        const int code = WSAGetLastError();
        // Would-block and connection reset end the read quietly even in verbose mode.
        if (code == WSAEWOULDBLOCK || !Verbose() || code == WSAECONNRESET)
            return;
        QString from;
        if (ip != 0 && ip != 0xFFFFFFFF)
            from = QStringLiteral(" from %1:%2").arg(IPToString(ip)).arg(senderPort);
        WriteDebugLogError("Error: Client UDP socket, failed to receive data%s: %s", from, ErrorText(code));
        return;
    }
    ProcessDatagram(buffer, uint32_t(received), ip, senderPort);
}

// Handlers report bad input by throwing. Whatever they throw is caught here, counted once as
// malformed and, in verbose mode, logged with the sender, so one bad datagram does not disturb the
// receive path.
void CClientUDPSocket::ProcessDatagram(uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t senderPort)
{
    uint8_t* data = nullptr;
    uint32_t receiverKey = 0;
    uint32_t senderKey = 0;
    // From here on data and size describe the readable content, while length remains the size on
    // the wire. Both sizes appear in the warning below.
    const uint32_t size = DeobfuscateClientDatagram(buffer, length, &data, ip, &receiverKey, &senderKey);
    if (size == 0)
    {
        ++dropped[DROP_MALFORMED];
        return;
    }
    QString failure;
    try
    {
        switch (data[0])
        {
        case PROT_EXTENDED:
            if (size < 2)
                throw QStringLiteral("Ovrix packet too short");
            // The result is not used: an unknown opcode is booked as overhead by ProcessPacket and
            // otherwise passed over.
            ProcessPacket(data + 2, size - 2, data[1], ip, senderPort);
            break;
        case PROT_KAD:
            // Booked before the length check, so datagrams that are too short count as overhead
            // too.
            theStats.AddDownOverheadKad(size);
            if (size < 2)
                throw QStringLiteral("Kad packet too short");
            ProcessKadPacket(data, size, ip, senderPort, receiverKey, senderKey);
            break;
        case PROT_KAD_PACKED:
        {
            theStats.AddDownOverheadKad(size);
            if (size < 2)
                throw QStringLiteral("Kad packet (compressed) too short");
            uLongf unpackedLength = 0;
            // The unpacked size is not known in advance, so the buffer starts from a guess and
            // doubles. For size 100 the tries are 1300, 2600 and so on up to 166400; the next
            // step, 332800, would pass the limit, so the loop gives up there.
            uint32_t room = size * 10 + 300;
            std::vector<uint8_t> unpacked;
            int result = Z_BUF_ERROR;
            while (true)
            {
                unpacked.assign(room, 0);
                // Two bytes are kept free in front for the header added below. zlib overwrites
                // this value with the real length, so it has to be set again for each try.
                unpackedLength = room - 2;
                result = uncompress(unpacked.data() + 2, &unpackedLength, data + 2, size - 2);
                // Only Z_BUF_ERROR, output that did not fit, is worth another try with more room.
                // Success and other errors end the loop.
                if (result != Z_BUF_ERROR || room * 2 >= KAD_UNPACK_LIMIT)
                    break;
                room *= 2;
            }
            if (result != Z_OK)
                throw QString::asprintf("Failed to uncompress Kad packet: zip error: %d (%s)", result, zError(result));
            // The opcode travels outside the compressed part. With a plain Kad header put in
            // front, ProcessKadPacket needs no case for packed data.
            unpacked[0] = PROT_KAD;
            unpacked[1] = data[1];
            ProcessKadPacket(unpacked.data(), uint32_t(unpackedLength) + 2, ip, senderPort, receiverKey, senderKey);
            break;
        }
        default:
            throw QString::asprintf("Unknown protocol 0x%02x", unsigned(data[0]));
        }
        return;
    }
    catch (const CFileException&)
    {
        failure = QStringLiteral("Invalid packet received");
    }
    catch (const std::bad_alloc&)
    {
        failure = QStringLiteral("Memory exception");
    }
    catch (const QString& text)
    {
        failure = text;
    }
    catch (const CClientException& ex)
    {
        failure = ex.GetText();
    }
    catch (const std::exception&)
    {
        // std::bad_alloc derives from std::exception, so its own handler has to stay ahead of this
        // one.
        failure = QStringLiteral("General packet error");
    }
    catch (...)
    {
        failure = QStringLiteral("Unknown exception");
    }
    ++dropped[DROP_MALFORMED];
    // An exception without text is still counted above but leaves no log line.
    if (!Verbose() || failure.isEmpty())
        return;
    // An unknown protocol byte is looked up by Kad port as well, since only the extended protocol
    // selects the UDP port.
    const CUpDownClient* client = FindSender(data[0] != PROT_EXTENDED, ip, senderPort);
    WriteDebugLogWarning("Client UDP socket: prot=0x%02x  opcode=0x%02x  sizeaftercrypt=%u realsize=%u  %s: %s",
                         unsigned(data[0]), unsigned(size > 1 ? data[1] : 0), size, length, failure,
                         DescribeSender(client, ip, senderPort));
}

void CClientUDPSocket::ProcessKadPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t senderPort,
                                        uint32_t receiverKey, uint32_t senderKey)
{
    const SDatagramCryptKeys keys = GetDatagramCryptKeys();
    // True when the sender returned the key we compute for its address. Without a key function no
    // key is valid.
    const bool validReceiverKey = keys.udpVerifyKey && keys.udpVerifyKey(ip) == receiverKey;
    theApp.kademlia->GetEngine().ProcessPacket(data, length, ntohl(ip), senderPort, validReceiverKey, senderKey,
                                               theApp.GetPublicIP());
}

// ---- Client datagrams

bool CClientUDPSocket::ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t ip,
                                     uint16_t senderPort)
{
    switch (opcode)
    {
    case OP_REASKFILEPING:
    {
        theStats.AddDownOverheadFileRequest(size);
        CSafeMemFile in(data, size);
        uint8_t hash[16];
        in.ReadHash16(hash);
        // The hash has been consumed, so the stream now stands at the fields whose layout depends
        // on the client's UDP version; AnswerReask reads on from there.
        AnswerReask(hash, in, ip, senderPort, false);
        return true;
    }
    case OP_REASKACK:
    case OP_FILENOTFOUND:
    case OP_QUEUEFULL:
        theStats.AddDownOverheadFileRequest(size);
        // The three possible answers share one handler, because each must first be matched to a
        // re-ask that is still pending.
        ProcessReaskAnswer(data, size, opcode, ip, senderPort);
        return true;
    case OP_REASKCALLBACKUDP:
        theStats.AddDownOverheadOther(size);
        ProcessReaskCallback(data, size, ip, senderPort);
        return true;
    case OP_DIRECTCALLBACKREQ:
        ProcessDirectCallback(data, size, ip);
        return true;
    case OP_PORTTEST:
        theStats.AddDownOverheadOther(size);
        // Only the exact one-byte payload triggers a reply, which goes out through the listen
        // socket. Anything else still counts as handled.
        if (size == 1 && data[0] == PORT_TEST_PAYLOAD)
        {
            const bool replied = theApp.listensocket && theApp.listensocket->SendPortTestReply();
            WriteDebugLogFlags(LogFlagStatusBar, "UDP Portcheck packet arrived - ACK sent back (status=%i)",
                               replied ? 1 : 0);
        }
        return true;
    default:
        theStats.AddDownOverheadOther(size);
        return false;
    }
}

// A missing file is answered with not-found, a waiting client with its queue rank, and a stranger
// with queue-full or nothing. The ip and port are where the answer goes; viaBuddy changes only the
// log texts.
void CClientUDPSocket::AnswerReask(const uint8_t* hash, CSafeMemFile& in, uint32_t ip, uint16_t senderPort,
                                   bool viaBuddy)
{
    CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash) : nullptr;
    bool several = false;
    CUpDownClient* client =
        theApp.uploadqueue ? theApp.uploadqueue->FindWaitingClientByIPAndUDPPort(ip, senderPort, &several) : nullptr;
    auto answer = [&](std::unique_ptr<Packet> packet, bool obfuscate)
    {
        theStats.AddUpOverheadFileRequest(packet->GetSize());
        SendPacket(std::move(packet), ip, senderPort, obfuscate, obfuscate ? client->GetUserHash() : nullptr, false, 0);
    };

    if (!file)
    {
        answer(EmptyAnswer(OP_FILENOTFOUND), client && client->ShouldReceiveCryptUDPPackets());
        return;
    }
    if (client)
    {
        // The client is queued for one file. A re-ask naming another gets no answer and does not
        // count as an ask.
        if (std::memcmp(client->GetUploadFileID(), hash, 16) != 0)
        {
            WriteDebugLogError(viaBuddy ? "Client UDP socket; OP_REASKCALLBACKTCP; reqfile does not match"
                                        : "Client UDP socket; ReaskFilePing; reqfile does not match");
            return;
        }
        client->AddAskedCount();
        client->SetLastUpRequest();
        // Versions above 3 send a part status, version 3 only a complete-source count, and older
        // ones nothing that is read here.
        if (client->GetUDPVersion() > 3)
            client->ProcessUploadPartStatus(in, file);
        else if (client->GetUDPVersion() == 3)
        {
            const uint16_t completeSources = in.ReadUInt16();
            // Availability is worked out again only when the count really changed.
            if (completeSources != client->GetUpCompleteSourcesCount())
            {
                client->SetUpCompleteSourcesCount(completeSources);
                file->UpdatePartAvailability();
            }
        }
        CSafeMemFile out(128);
        if (client->GetUDPVersion() > 3)
        {
            // Without a part map a 16-bit zero takes its place, because a peer of this version
            // expects a status ahead of the rank, as ProcessReaskAnswer does.
            if (file->IsPartFile())
                static_cast<CPartFile*>(file)->WritePartMap(out);
            else
                out.WriteUInt16(0);
        }
        // The upload queue needs no null check here, since client was found through it.
        out.WriteUInt16(uint16_t(theApp.uploadqueue->GetQueueRank(client)));
        answer(Packet::PacketFromMemFile(out, PROT_EXTENDED, OP_REASKACK), client->ShouldReceiveCryptUDPPackets());
        return;
    }
    if (several)
    {
        WriteDebugLogWarning(viaBuddy ? "OP_REASKCALLBACKTCP Packet received - multiple clients with the same IP but "
                                        "different UDP port found. Possible UDP Portmapping problem, enforcing TCP "
                                        "connection. IP: %s, Port: %u"
                                      : "UDP Packet received - multiple clients with the same IP but different UDP "
                                        "port found. Possible UDP Portmapping problem, enforcing TCP connection. IP: "
                                        "%s, Port: %u",
                             IPToString(ip), unsigned(senderPort));
        return;
    }
    // With a queue size of 5000, a stranger hears queue-full from 4951 waiting clients on, as 4951
    // + 50 exceeds 5000. At 4950 the sum only equals the limit and nothing is sent.
    const int64_t waiting = theApp.uploadqueue ? theApp.uploadqueue->GetWaitingUserCount() : 0;
    if (waiting + QUEUE_FULL_MARGIN > thePrefs.GetInt(EPref::QueueSize))
        answer(EmptyAnswer(OP_QUEUEFULL), false);
}

void CClientUDPSocket::ProcessReaskAnswer(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t ip,
                                          uint16_t senderPort)
{
    CUpDownClient* source =
        theApp.downloadqueue ? theApp.downloadqueue->GetDownloadClientByIpAndUdpPort(ip, senderPort) : nullptr;
    if (!source)
        return;
    // An answer nobody asked for must not change the source's queue state, so it is logged and
    // ignored.
    if (!source->IsReaskPending())
    {
        const char* name = opcode == OP_REASKACK       ? "(OP_REASKACK)"
                           : opcode == OP_FILENOTFOUND ? "(OP_FILENOTFOUND)"
                                                       : "(OP_QUEUEFULL)";
        WriteDebugLogError("Received UDP Packet %s which was not requested (pendingflag == false); Ignored packet - %s",
                           name, source->DbgGetClientInfo());
        return;
    }
    switch (opcode)
    {
    case OP_REASKACK:
    {
        CSafeMemFile in(data, size);
        // The status comes before the rank and has to be read first to move the stream on to it.
        // Peers up to version 3 send the rank alone.
        if (source->GetUDPVersion() > 3)
            source->ProcessFileStatus(true, in, source->GetRequestFile());
        const uint16_t rank = in.ReadUInt16();
        source->SetRemoteQueueFull(false);
        source->OnUDPReaskAnswer(rank);
        source->AddAskedCount();
        break;
    }
    case OP_FILENOTFOUND:
        source->UDPReaskFNF(); // may delete the source
        // No code after the switch may use source, as it may be gone by now.
        break;
    default:
        // Only queue-full gets here, because ProcessPacket passes on just three opcodes. It
        // carries no rank, so 0 is reported.
        source->SetRemoteQueueFull(true);
        source->OnUDPReaskAnswer(0);
        break;
    }
}

void CClientUDPSocket::ProcessReaskCallback(const uint8_t* data, uint32_t size, uint32_t ip, uint16_t senderPort)
{
    CUpDownClient* buddy = theApp.clientlist ? theApp.clientlist->GetBuddy() : nullptr;
    // The size test comes first, so the comparison has its 16 bytes and at least one byte is left
    // to relay. The ID must match our buddy's, otherwise the request is dropped silently.
    if (!buddy || !buddy->GetSocket() || size <= 16 || std::memcmp(data, buddy->GetBuddyID(), 16) != 0)
        return;
    // The buddy learns from the relayed bytes where to send its answer.
    auto relayed = std::make_unique<Packet>(OP_REASKCALLBACKTCP, size - RELAY_ADDRESS_OFFSET, PROT_EXTENDED);
    uint8_t* out = relayed->GetPayload();
    // The 16-byte ID is replaced by four address bytes and two port bytes. For size 34 the payload
    // is 24 bytes: 6 for the asker and the 18 that followed the ID. The address stays in network
    // order and the port in host order.
    std::memcpy(out, &ip, 4);
    std::memcpy(out + 4, &senderPort, 2);
    std::memcpy(out + 6, data + 16, size - 16);
    theStats.AddUpOverheadFileRequest(relayed->GetSize());
    buddy->SendPacket(std::move(relayed));
}

// Handles a peer's request that we connect to it. The per-address limit is checked first, then
// whether Kad runs and we are firewalled; only after that is the body read.
void CClientUDPSocket::ProcessDirectCallback(const uint8_t* data, uint32_t size, uint32_t ip)
{
    if (!theApp.clientlist)
        return;
    if (!theApp.clientlist->AllowDirectCallback(ip))
    {
        WriteDebugLogWarning("Ignored DirectCallback Request because this IP (%s) has sent too many request within a "
                             "short time",
                             IPToString(ip));
        return;
    }
    const Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    if (!kad.IsRunning() || !kad.IsFirewalled())
    {
        WriteDebugLogWarning("Ignored DirectCallback Request because we do not accept DirectCall backs at all (%s)",
                             IPToString(ip));
        return;
    }
    // Recorded before parsing, so a request with a bad body counts towards the limit as well.
    theApp.clientlist->AddDirectCallbackIP(ip);
    CSafeMemFile in(data, size);
    // The body is a 2-byte port, a 16-byte user hash and one byte of options, 19 bytes in all.
    const uint16_t tcpPort = in.ReadUInt16();
    uint8_t userHash[16];
    in.ReadHash16(userHash);
    const uint8_t options = in.ReadUInt8();

    CUpDownClient* client = theApp.clientlist->FindClientByUserHash(userHash, ip, tcpPort);
    if (!client)
    {
        client = new CUpDownClient(nullptr, tcpPort, ip, 0, 0, true);
        // The hash is set before the client joins the list, so it is never listed there without
        // its identity.
        client->SetUserHash(userHash);
        theApp.clientlist->AddClient(client);
    }
    client->SetConnectOptions(options, false);
    client->SetFlag(CUpDownClient::FLAG_DIRECT_UDP_CALLBACK, false);
    // Applied to known clients too, so the connection goes to the address this request came from
    // and the port it names.
    client->SetIP(ip);
    client->SetUserPort(tcpPort);
    client->TryToConnect(false, false);
}
