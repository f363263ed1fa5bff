/*
 * Takes one server datagram at a time, picks the handler by opcode, and writes what the answer
 * says into the server's catalog entry, the results store or a download. Status and description
 * answers are matched to a challenge kept on the server, which is set when a request goes out and
 * cleared when its answer is taken. A status answer may itself send the description request whose
 * reply comes back through the same entry point. Search and source answers may chain several
 * blocks in one datagram and are read in a loop. Parsing errors surface as exceptions and end in
 * one handler, which counts and logs them.
 */
#include "servers/connection/UDPSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/ServerPacketError.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"

#include <arpa/inet.h>

#include <new>

namespace
{
// A status answer shorter than this is ignored; the fields after it come with longer answers.
constexpr uint32_t STATUS_MIN_SIZE = 12;
// Each size is the end of the last field it vouches for: from 16 bytes on, the four bytes at
// offset 12 can be read. Raising an offset in ProcessServerStatus means raising its size here too.
constexpr uint32_t STATUS_WITH_USER_LIMIT = 16;
constexpr uint32_t STATUS_WITH_FILE_LIMITS = 24;
constexpr uint32_t STATUS_WITH_FLAGS = 28;
constexpr uint32_t STATUS_WITH_LOW_IDS = 32;
// Covers three fields at once, two ports at 32 and 34 and the key at 36, so they are taken
// together or not at all.
constexpr uint32_t STATUS_WITH_KEY = 40;
// Every other status answer brings a description request.
constexpr uint32_t DESCRIPTION_EVERY = 2;
// The low half of a description challenge marks the new answer form.
constexpr uint16_t DESCRIPTION_MARKER = 0xF0FF;
// Two 32-bit numbers, the echoed challenge and the tag count, must be there before the tag form
// can be read.
constexpr uint32_t DESCRIPTION_NEW_FORM_MIN = 8;
// Used to step over the source list of a file that is not in the download queue, so that the
// reader lands on the next block.
constexpr uint32_t SOURCE_ENTRY_BYTES = 6;

constexpr uint8_t ST_DESC_NAME = 0x01;
constexpr uint8_t ST_DESC_DESCRIPTION = 0x0B;
constexpr uint8_t ST_DESC_DYNIP = 0x85;
constexpr uint8_t ST_DESC_VERSION = 0x91;
constexpr uint8_t ST_DESC_AUXPORTS = 0x93;

// Gives 0 for a field the answer is too short to hold. presentFrom has to be at least offset + 4,
// as it is the one check that keeps the load inside the payload.
uint32_t FieldAt(const uint8_t* payload, uint32_t size, uint32_t offset, uint32_t presentFrom)
{
    return size >= presentFrom ? LoadLittleEndian<uint32_t>(payload + offset) : 0;
}

// Same rule as FieldAt for the 16-bit fields, with the size fixed because both ports arrive with
// the key.
uint16_t PortAt(const uint8_t* payload, uint32_t size, uint32_t offset)
{
    return size >= STATUS_WITH_KEY ? LoadLittleEndian<uint16_t>(payload + offset) : 0;
}

// After one block of a chained answer: true when the protocol byte and the opcode of another block follow, else
// the reader stays where it was and the rest is trailing data.
bool NextBlockFollows(CFileDataIO& data, uint8_t opcode)
{
    // With fewer bytes left than a header needs, reading on would throw and turn harmless trailing
    // data into a failed packet.
    if (data.GetLength() - data.GetPosition() < Packet::UDP_HEADER_SIZE)
        return false;
    const uint8_t protocol = data.ReadUInt8();
    const uint8_t next = data.ReadUInt8();
    if (protocol == PROT_EDONKEY && next == opcode)
        return true;
    // The cast comes before the minus, so the offset is a negative number even if the constant's
    // type is unsigned.
    data.Seek(-int64_t(Packet::UDP_HEADER_SIZE), CFileDataIO::current);
    return false;
}

// True for a complete dotted address of four decimal numbers. inet_pton refuses shortened forms
// and host names, so those count as names here.
bool IsIPv4Text(const QString& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

} // namespace

// Returns true when the opcode was handled, which includes answers a handler chose to ignore.
// False means an unknown opcode, or a status or description answer that failed while being read.
bool CUDPSocket::ProcessPacket(const uint8_t* payload, uint32_t size, uint8_t opcode, uint32_t ip, uint16_t udpPort)
{
    // Servers answer from their UDP port, while the search and source handlers name a server by
    // its TCP port, a fixed offset below.
    const uint16_t serverPort = uint16_t(udpPort - CServer::UDP_PORT_OFFSET);
    try
    {
        theStats.AddDownOverheadServer(size);
        // May be null for a sender not in the catalog. The status and description handlers then
        // drop the answer; search and source answers go on, since they work with the address and
        // port alone.
        CServer* server = theApp.serverlist ? theApp.serverlist->FindServerByIPUDP(ip, udpPort) : nullptr;
        // Any datagram is a sign of life.
        if (server)
        {
            server->SetFailedCount(0);
            serverConnect.GetOutput().RefreshServer(server);
        }
        switch (opcode)
        {
        case OP_GLOBSERVSTATRES:
            ProcessServerStatus(payload, size, server);
            return true;
        case OP_SERVER_DESC_RES:
            ProcessServerDescription(payload, size, server);
            return true;
        case OP_GLOBSEARCHRES:
        {
            CSafeMemFile data(payload, size);
            ProcessSearchResults(data, ip, serverPort);
            return true;
        }
        case OP_GLOBFOUNDSOURCES:
        {
            CSafeMemFile data(payload, size);
            ProcessFoundSources(data, ip, serverPort);
            return true;
        }
        default:
            ++dropped[DROP_MALFORMED];
            return false;
        }
    }
    catch (...)
    {
        // Every exception stops here, so a malformed datagram cannot reach the caller as a throw.
        ++dropped[DROP_MALFORMED];
        DebugLogError(DescribeServerPacketError(QStringLiteral("server UDP packet")), opcode, size, ip, udpPort);
    }
    // What a search or source answer held before the fault stays taken.
    return opcode == OP_GLOBSEARCHRES || opcode == OP_GLOBFOUNDSOURCES;
}

void CUDPSocket::DebugLogError(const QString& failure, uint8_t opcode, uint32_t size, uint32_t ip,
                               uint16_t udpPort) const
{
    if (!thePrefs.GetBool(EPref::Verbose))
        return;
    // Looked up again because the pointer found in ProcessPacket belongs to its try block and is
    // out of scope in the handler that calls this.
    const CServer* server = theApp.serverlist ? theApp.serverlist->FindServerByIPUDP(ip, udpPort) : nullptr;
    const QString name = server ? QStringLiteral(" (%1)").arg(server->GetListName()) : QString();
    WriteDebugLogError("Error: Failed to process server UDP packet from %s:%u%s opcode=0x%02x size=%u - %s",
                       IPToString(ip), unsigned(udpPort), name, unsigned(opcode), size, failure);
}

void CUDPSocket::ProcessSearchResults(CFileDataIO& data, uint32_t ip, uint16_t serverPort)
{
    CSearchResults* results = theApp.searchlist.get();
    if (!results)
        return;
    // The first block's header was consumed before the payload got here, so the body runs once
    // before NextBlockFollows looks for another header. ProcessUDPSearchAnswer has to leave the
    // reader exactly at the end of its block for that test to work.
    do
    {
        const uint32_t count = results->ProcessUDPSearchAnswer(data, ip, serverPort);
        if (theApp.ed2kSearch)
            theApp.ed2kSearch->AddGlobalEd2kSearchResults(count);
    } while (NextBlockFollows(data, OP_GLOBSEARCHRES));
}

// Each block is a file hash, a count byte and that many entries. Both branches below must consume
// the count and the entries, or the next header would be looked for in the middle of a list.
void CUDPSocket::ProcessFoundSources(CFileDataIO& data, uint32_t ip, uint16_t serverPort)
{
    do
    {
        uint8_t hash[16];
        data.ReadHash16(hash);
        CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr;
        if (file)
            file->AddServerSources(data, ip, serverPort, false);
        else
        {
            // Reading the entries, not seeking past them, so that a list cut short fails here.
            const uint8_t count = data.ReadUInt8();
            // The count is widened first: 255 entries make 1530 bytes, more than a byte counter
            // could reach. A count of 2 skips 12 bytes.
            for (uint32_t i = 0; i < uint32_t(count) * SOURCE_ENTRY_BYTES; ++i)
                data.ReadUInt8();
        }
    } while (NextBlockFollows(data, OP_GLOBFOUNDSOURCES));
}

void CUDPSocket::ProcessServerStatus(const uint8_t* payload, uint32_t size, CServer* server)
{
    if (!server || size < STATUS_MIN_SIZE)
        return;
    // Without a ping outstanding nothing may be taken: a forged answer would have to guess nothing.
    const uint32_t echoed = LoadLittleEndian<uint32_t>(payload);
    if (server->GetChallenge() == 0 || echoed != server->GetChallenge())
        return;

    // Cleared before the fields are taken, so a second copy of the same answer finds no ping
    // outstanding and is dropped.
    server->SetChallenge(0);
    server->SetCryptPingReplyPending(false);
    const auto now = uint32_t(CClock::GetTime());
    // The recorded time is moved back by a random part of the spread, so servers that answered
    // together do not all come due together again.
    server->SetLastPingedTime(now - GetRandomUInt32() % CServerCatalog::UDP_PING_SPREAD_SECONDS);
    server->SetPing(GetTickCount() - server->GetLastPinged());
    // Fields beyond the end of a short answer are stored as 0 and replace older values. An answer
    // of 28 bytes sets everything up to the flags and zeroes the low-ID users, both ports and the
    // key.
    server->SetUserCount(FieldAt(payload, size, 4, STATUS_MIN_SIZE));
    server->SetFileCount(FieldAt(payload, size, 8, STATUS_MIN_SIZE));
    server->SetMaxUsers(FieldAt(payload, size, 12, STATUS_WITH_USER_LIMIT));
    server->SetSoftFiles(FieldAt(payload, size, 16, STATUS_WITH_FILE_LIMITS));
    server->SetHardFiles(FieldAt(payload, size, 20, STATUS_WITH_FILE_LIMITS));
    server->SetUDPFlags(FieldAt(payload, size, 24, STATUS_WITH_FLAGS));
    server->SetLowIDUsers(FieldAt(payload, size, 28, STATUS_WITH_LOW_IDS));
    server->SetObfuscationPortUDP(PortAt(payload, size, 32));
    server->SetObfuscationPortTCP(PortAt(payload, size, 34));
    server->SetServerKeyUDP(FieldAt(payload, size, 36, STATUS_WITH_KEY));
    serverConnect.GetOutput().RefreshServer(server);

    // The count goes 0 to 1, which sends a request, then 1 to 2, which resets it to 0 without
    // sending. That makes every second accepted status answer ask for a description.
    server->SetLastDescPingedCount(server->GetLastDescPingedCount() + 1);
    if (server->GetLastDescPingedCount() < DESCRIPTION_EVERY)
    {
        // The random half sits above the marker, so the value can never be 0, which stands for no
        // request outstanding. Stored in little-endian order, the marker comes first, where the
        // answer handler looks for it.
        const uint32_t challenge = (uint32_t(GetRandomUInt16()) << 16) | DESCRIPTION_MARKER;
        server->SetDescReqChallenge(challenge);
        Packet request(OP_SERVER_DESC_REQ, 4, PROT_EDONKEY);
        StoreLittleEndian<uint32_t>(challenge, request.GetPayload());
        theStats.AddUpOverheadServer(request.GetSize());
        serverConnect.SendUDPPacket(&request, server, false);
    }
    else
        server->SetLastDescPingedCount(0);
}

void CUDPSocket::ProcessServerDescription(const uint8_t* payload, uint32_t size, CServer* server)
{
    // Only an answer to our request is taken, in either form.
    if (!server || server->GetDescReqChallenge() == 0)
        return;
    CSafeMemFile data(payload, size);
    // The marker is peeked at through the payload, leaving the reader at the start so that the
    // full challenge can be read from it next.
    if (size >= DESCRIPTION_NEW_FORM_MIN && LoadLittleEndian<uint16_t>(payload) == DESCRIPTION_MARKER)
    {
        // A wrong echo leaves the challenge standing, so the genuine answer can still be accepted
        // afterwards.
        if (data.ReadUInt32() != server->GetDescReqChallenge())
            return;
        server->SetDescReqChallenge(0);
        const uint32_t tags = data.ReadUInt32();
        for (uint32_t i = 0; i < tags; ++i)
        {
            const CTag tag = CTag::CTagFromFile(data, true);
            // The tag has been read completely by now, so an unknown one is skipped simply by
            // doing nothing. Known tags apply only if they carry the expected type.
            switch (tag.GetNameID())
            {
            case ST_DESC_NAME:
                if (tag.IsStr())
                    server->SetListName(tag.GetStr());
                break;
            case ST_DESC_DESCRIPTION:
                if (tag.IsStr())
                    server->SetDescription(tag.GetStr());
                break;
            case ST_DESC_DYNIP:
                if (tag.IsStr() && !IsIPv4Text(tag.GetStr()))
                {
                    // Compared before the new name is stored, since afterwards both sides would be
                    // equal. Host names differing only in case count as the same.
                    const bool changed = tag.GetStr().compare(server->GetDynIP(), Qt::CaseInsensitive) != 0;
                    server->SetDynIP(tag.GetStr());
                    if (changed && theApp.serverlist)
                        theApp.serverlist->RemoveDuplicatesByAddress(server);
                }
                break;
            // Comes as text or as a number with the major part in the upper 16 bits: 0x00110005
            // becomes "17.05".
            case ST_DESC_VERSION:
                if (tag.IsStr())
                    server->SetVersion(tag.GetStr());
                else if (tag.IsInt())
                    server->SetVersion(QString::asprintf("%u.%02u", tag.GetInt() >> 16, tag.GetInt() & 0xFFFF));
                break;
            case ST_DESC_AUXPORTS:
            default:
                break;
            }
        }
    }
    else
    {
        server->SetDescReqChallenge(0);
        // Both strings are read before either is stored, so a failure in the second leaves the old
        // name in place.
        const QString name = data.ReadString(true);
        const QString description = data.ReadString(true);
        server->SetListName(name);
        server->SetDescription(description);
    }
    serverConnect.GetOutput().RefreshServer(server);
}
