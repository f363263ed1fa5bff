#include "peers/sockets/ClientReqSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/FileException.h"
#include "core/io/OpcodeNames.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/DebugTrace.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "peers/client/ClientException.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadQueue.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QtEndian>

#include <algorithm>
#include <new>

namespace
{
constexpr uint32_t STRING_WRONG_FILEID = 145;
constexpr uint32_t STRING_BAD_REQUEST_SIZE = 151;
constexpr uint32_t STRING_BAD_HASHSET_REQUEST_SIZE = 152;
constexpr uint32_t STRING_NO_HELLO = 475;
constexpr uint32_t STRING_CORRUPT_PACKET = 476;
constexpr uint32_t PACKED_LIMIT = 50000;
constexpr uint16_t MAX_MESSAGE_LENGTH = 450;

bool IsVerbose()
{
    return thePrefs.GetBool(EPref::Verbose);
}

bool SameHash(const uint8_t* first, const uint8_t* second)
{
    return std::equal(first, first + 16, second);
}
} // namespace

bool CClientReqSocket::PacketReceived(Packet* packet)
{
    try
    {
        switch (packet->GetProtocol())
        {
        case PROT_EDONKEY:
            return ProcessPacket(packet->GetPayload(), packet->GetSize(), packet->GetOpcode());
        case PROT_PACKED:
        {
            const uint32_t rawSize = packet->GetSize();
            if (!packet->Unpack(PACKED_LIMIT))
            {
                // A peer may pack badly without meaning harm: the connection stays.
                if (IsVerbose())
                    WriteDebugLogError("Failed to decompress client TCP packet; %s; %s",
                                       FormatPacketDescription(packet->GetOpcode(), PROT_PACKED, rawSize),
                                       DbgGetClientInfo());
                return false;
            }
            return ProcessExtPacket(packet->GetPayload(), packet->GetSize(), packet->GetOpcode(), rawSize);
        }
        case PROT_EXTENDED:
            return ProcessExtPacket(packet->GetPayload(), packet->GetSize(), packet->GetOpcode(), packet->GetSize());
        default:
            theStats.AddDownOverheadOther(packet->GetSize());
            if (IsVerbose())
                WriteDebugLogWarning(
                    "Received unknown client TCP packet; %s; %s",
                    FormatPacketDescription(packet->GetOpcode(), packet->GetProtocol(), packet->GetSize()),
                    DbgGetClientInfo());
            if (client)
                client->SetDownloadState(DS_ERROR, QStringLiteral("Unknown protocol"));
            Disconnect(QStringLiteral("Unknown protocol"));
            return false;
        }
    }
    catch (...)
    {
        // The handlers catch what they expect; anything else still must not take the program down.
        if (client)
            client->SetDownloadState(DS_ERROR, QStringLiteral("Unknown Exception"));
        Disconnect(QStringLiteral("Unknown Exception"));
        return false;
    }
}

bool CClientReqSocket::HandlePacketFault(const QString& text, bool fromClient, bool errorState, uint8_t opcode,
                                         uint32_t size, bool extended)
{
    if (IsVerbose() && !text.isEmpty())
        WriteDebugLogWarning(extended ? "Error: %s - while processing Ovrix packet: opcode=%s  size=%u; %s"
                                      : "Error: %s - while processing eDonkey packet: opcode=%s  size=%u; %s",
                             text, extended ? GetExtendedOpcodeName(opcode) : GetEd2kOpcodeName(opcode), size,
                             client ? client->DbgGetClientInfo() : DbgGetClientInfo());
    if (fromClient)
    {
        if (client && errorState)
            client->SetDownloadState(DS_ERROR, (extended ? QStringLiteral("Error while processing Ovrix packet: ")
                                                         : QStringLiteral("Error while processing eDonkey packet "
                                                                          "(CClientException): ")) +
                                                   text);
        Disconnect(text);
        return false;
    }
    if (client)
        client->SetDownloadState(DS_ERROR, (extended ? QStringLiteral("ProcessExtPacket error. ")
                                                     : QStringLiteral("Error while processing eDonkey packet "
                                                                      "(CString exception): ")) +
                                               text);
    Disconnect(
        (extended ? QStringLiteral("ProcessExtPacket error. ") : QStringLiteral("Error when processing packet.")) +
        text);
    return false;
}

bool CClientReqSocket::ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode)
{
    try
    {
        try
        {
            DispatchPacket(data, size, opcode);
        }
        catch (const CFileException&)
        {
            throw LoadResourceString(STRING_CORRUPT_PACKET);
        }
        catch (const std::bad_alloc&)
        {
            throw QStringLiteral("Memory exception");
        }
    }
    catch (const CClientException& fault)
    {
        return HandlePacketFault(fault.GetText(), true, fault.IsErrorState(), opcode, size, false);
    }
    catch (const QString& text)
    {
        return HandlePacketFault(text, false, false, opcode, size, false);
    }
    return true;
}

void CClientReqSocket::DispatchPacket(const uint8_t* data, uint32_t size, uint8_t opcode)
{
    if (!client && opcode != OP_HELLO)
    {
        theStats.AddDownOverheadOther(size);
        throw LoadResourceString(STRING_NO_HELLO);
    }
    switch (opcode)
    {
    case OP_HELLO:
        ProcessHello(data, size);
        break;
    case OP_HELLOANSWER:
        theStats.AddDownOverheadOther(size);
        client->ProcessHelloAnswer(data, size);
        if (client->GetInfoPacketsReceived() == 3)
            client->InfoPacketsReceived();
        client->ConnectionEstablished();
        break;
    case OP_SENDINGPART:
        theStats.AddDownOverheadFileRequest(BLOCK_HEADER_32);
        ProcessBlockData(data, size, false, false);
        break;
    case OP_REQUESTPARTS:
        theStats.AddDownOverheadFileRequest(size);
        ProcessRequestParts(data, size, false);
        break;
    case OP_FILEREQANSNOFIL:
        theStats.AddDownOverheadFileRequest(size);
        ProcessFileNotFound(data, size);
        break;
    case OP_END_OF_DOWNLOAD:
        theStats.AddDownOverheadFileRequest(size);
        if (size >= 16 && SameHash(data, client->GetUploadFileID()))
        {
            if (theApp.uploadqueue)
                theApp.uploadqueue->EndUploadSession(client, QStringLiteral("Remote client ended transfer."));
        }
        else
        {
            // A short payload is counted as the hash it starts, never read beyond its end.
            uint8_t hash[16] = {};
            std::copy_n(data, std::min<uint32_t>(size, 16), hash);
            client->CountUnknownFileRequest(hash);
        }
        break;
    case OP_ASKSHAREDFILESANSWER:
        theStats.AddDownOverheadOther(size);
        client->ProcessSharedFileList(data, size, nullptr);
        break;
    case OP_ASKSHAREDFILESDIRANS:
        theStats.AddDownOverheadOther(size);
        client->ProcessSharedFilesOfDirectoryAnswer(data, size);
        break;
    case OP_ASKSHAREDDIRS:
        theStats.AddDownOverheadOther(size);
        client->SendSharedDirectoriesIfAllowed();
        break;
    case OP_ASKSHAREDFILES:
        theStats.AddDownOverheadOther(size);
        client->SendSharedFilesList();
        break;
    case OP_ASKSHAREDFILESDIR:
    {
        theStats.AddDownOverheadOther(size);
        CSafeMemFile in(data, size);
        client->SendSharedFilesOfDirectory(in.ReadString(client->GetUnicodeSupport()));
        break;
    }
    case OP_ASKSHAREDDIRSANS:
    {
        theStats.AddDownOverheadOther(size);
        CSafeMemFile in(data, size);
        client->ProcessSharedDirectoriesAnswer(in);
        break;
    }
    case OP_ASKSHAREDDENIEDANS:
        theStats.AddDownOverheadOther(size);
        client->ProcessSharedDenied();
        break;
    case OP_CHANGE_CLIENT_ID:
        theStats.AddDownOverheadOther(size);
        ProcessChangeClientID(data, size);
        break;
    case OP_MESSAGE:
        theStats.AddDownOverheadOther(size);
        ProcessMessage(data, size);
        break;
    case OP_SETREQFILEID:
        theStats.AddDownOverheadFileRequest(size);
        ProcessSetReqFileID(data, size);
        break;
    case OP_FILESTATUS:
    case OP_REQFILENAMEANSWER:
    {
        theStats.AddDownOverheadFileRequest(size);
        CSafeMemFile in(data, size);
        uint8_t hash[16];
        in.ReadHash16(hash);
        CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr;
        if (!file)
        {
            client->CountUnknownFileRequest(hash);
            break;
        }
        if (opcode == OP_FILESTATUS)
            client->ProcessFileStatus(false, in, file);
        else
            client->ProcessFileInfo(in, file);
        break;
    }
    case OP_HASHSETREQUEST:
        theStats.AddDownOverheadFileRequest(size);
        if (size != 16)
            throw LoadResourceString(STRING_BAD_HASHSET_REQUEST_SIZE);
        client->SendHashSet(data);
        break;
    case OP_HASHSETANSWER:
        theStats.AddDownOverheadFileRequest(size);
        client->ProcessHashSet(data, size);
        break;
    case OP_STARTUPLOADREQ:
        theStats.AddDownOverheadFileRequest(size);
        if (!client->IsHelloAnswerPending() && size == 16)
            ProcessStartUploadRequest(data);
        break;
    case OP_ACCEPTUPLOADREQ:
        theStats.AddDownOverheadFileRequest(size);
        client->OnUploadAccepted();
        break;
    case OP_CANCELTRANSFER:
        theStats.AddDownOverheadFileRequest(size);
        if (theApp.uploadqueue)
            theApp.uploadqueue->EndUploadSession(client, QStringLiteral("Remote client cancelled transfer."));
        break;
    case OP_OUTOFPARTREQS:
        theStats.AddDownOverheadFileRequest(size);
        if (client->GetDownloadState() == DS_DOWNLOADING)
            client->SetDownloadState(
                DS_ONQUEUE,
                QStringLiteral("The remote client decided to stop/complete the transfer (got OP_OutOfPartReqs)."));
        break;
    case OP_REQUESTFILENAME:
        theStats.AddDownOverheadFileRequest(size);
        ProcessRequestFileName(data, size);
        break;
    case OP_CHANGE_SLOT:
        theStats.AddDownOverheadFileRequest(size);
        break;
    case OP_QUEUERANK:
        theStats.AddDownOverheadFileRequest(size);
        client->OnQueueRank(data, size);
        break;
    default:
        theStats.AddDownOverheadOther(size);
        DebugOutput(QStringLiteral("Unknown client packet: %1")
                        .arg(FormatPacketDescription(opcode, PROT_EDONKEY, size) + u'\n'));
        break;
    }
}

void CClientReqSocket::ProcessHello(const uint8_t* data, uint32_t size)
{
    theStats.AddDownOverheadOther(size);
    const bool isNew = client == nullptr;
    if (isNew)
        new CUpDownClient(this); // links itself to this socket
    bool extendedTag = false;
    try
    {
        extendedTag = client->ProcessHelloPacket(data, size);
    }
    catch (...)
    {
        if (isNew)
        {
            CUpDownClient* unwanted = client;
            SetClient(nullptr);
            delete unwanted;
        }
        throw;
    }

    CUpDownClient* known = client;
    if (theApp.clientlist && theApp.clientlist->MergeWithKnownClient(known, this))
        extendedTag = client->ProcessHelloPacket(data, size);
    else if (theApp.clientlist)
    {
        // A client greeting again is in the list already, though its new hello may not match it any more.
        theApp.clientlist->AddClient(client, isNew);
        client->SetCommentDirty(true);
    }

    if (client->GetHashType() == SO_OVRIX && !extendedTag)
        client->SendExtendedInfoPacket(false);
    client->SendHelloAnswer();
    client->ConnectionEstablished();
    if (!client)
        return;
    if (client->GetInfoPacketsReceived() == 3)
        client->InfoPacketsReceived();
    BootstrapKadFromClient();
}

void CClientReqSocket::BootstrapKadFromClient() const
{
    if (client && client->GetKadPort() != 0)
        theApp.kademlia->GetEngine().Bootstrap(qFromBigEndian(client->GetIP()), client->GetKadPort(),
                                               client->GetKadVersion() > 1);
}

CKnownFile* CClientReqSocket::FindRequestedFile(const uint8_t* hash) const
{
    if (CKnownFile* shared = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash) : nullptr)
        return shared;
    // A download of one part has nothing to offer before it is complete.
    CPartFile* download = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr;
    return download && download->GetFileSize() > ED2K_PART_SIZE ? download : nullptr;
}

void CClientReqSocket::SendFileNotFound(const uint8_t* hash)
{
    auto packet = std::make_unique<Packet>(OP_FILEREQANSNOFIL, 16, PROT_EDONKEY);
    std::copy_n(hash, 16, packet->GetPayload());
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(packet.release(), true, true);
}

void CClientReqSocket::TakeAsUploadFile(CKnownFile* file)
{
    if (!SameHash(file->GetFileHash().data(), client->GetUploadFileID()))
        client->SetCommentDirty(true);
    client->SetUploadFile(file);
}

bool CClientReqSocket::RefusesLargeFile(const CKnownFile& file) const
{
    if (!file.IsLargeFile() || client->SupportsLargeFiles())
        return false;
    WriteDebugLogWarning("Client without 64bit file support requested large file; %s, File=\"%s\"",
                         client->DbgGetClientInfo(), file.GetFileName());
    return true;
}

void CClientReqSocket::WriteFileStatus(CFileDataIO& out, const CKnownFile& file)
{
    if (file.IsPartFile())
        static_cast<const CPartFile&>(file).WritePartMap(out);
    else
        out.WriteUInt16(0);
}

void CClientReqSocket::ProcessSetReqFileID(const uint8_t* data, uint32_t size)
{
    if (size != 16)
        throw LoadResourceString(STRING_BAD_REQUEST_SIZE);
    if (client->GetWaitStartTime() == 0)
        client->ResetWaitStartTime();
    CKnownFile* file = FindRequestedFile(data);
    if (!file)
    {
        SendFileNotFound(data);
        client->CountUnknownFileRequest(data);
        return;
    }
    if (RefusesLargeFile(*file))
    {
        SendFileNotFound(data);
        return;
    }
    TakeAsUploadFile(file);

    CSafeMemFile answer(16 + 16);
    answer.WriteHash16(file->GetFileHash().data());
    WriteFileStatus(answer, *file);
    auto packet = Packet::PacketFromMemFile(answer, PROT_EDONKEY, OP_FILESTATUS);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(packet.release(), true, true);
}

void CClientReqSocket::ProcessRequestFileName(const uint8_t* data, uint32_t size)
{
    if (size < 16)
        throw LoadResourceString(STRING_BAD_REQUEST_SIZE);
    if (client->GetWaitStartTime() == 0)
        client->ResetWaitStartTime();
    CKnownFile* file = FindRequestedFile(data);
    if (!file)
    {
        client->CountUnknownFileRequest(data);
        return;
    }
    if (RefusesLargeFile(*file))
        return;
    TakeAsUploadFile(file);

    CSafeMemFile request(data + 16, size - 16);
    if (!client->ProcessUploadPartStatus(request, file))
    {
        SendFileNotFound(file->GetFileHash().data());
        WriteDebugLogWarning("Partcount mismatch on requested file, sending FNF; %s, File=\"%s\"",
                             client->DbgGetClientInfo(), file->GetFileName());
        return;
    }
    OfferAsKnownSource(file);

    CSafeMemFile answer(128);
    answer.WriteHash16(file->GetFileHash().data());
    answer.WriteString(file->GetFileName(), client->GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal);
    auto packet = Packet::PacketFromMemFile(answer, PROT_EDONKEY, OP_REQFILENAMEANSWER);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(packet.release(), true, true);
    client->SendFileComment(file);
}

void CClientReqSocket::OfferAsKnownSource(CKnownFile* file)
{
    if (!file->IsPartFile() || file->GetFileSize() <= ED2K_PART_SIZE || !theApp.downloadqueue)
        return;
    auto* download = static_cast<CPartFile*>(file);
    if (download->GetSourceLimit() > download->GetSourceCount())
        theApp.downloadqueue->CheckAndAddKnownSource(download, client);
}

void CClientReqSocket::ProcessFileNotFound(const uint8_t* data, uint32_t size)
{
    if (size != 16)
        throw LoadResourceString(STRING_BAD_REQUEST_SIZE);
    CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(data) : nullptr;
    if (!file)
    {
        client->CountUnknownFileRequest(data);
        return;
    }
    file->GetDeadSources().MarkDead(*client);
    switch (client->GetDownloadState())
    {
    case DS_ONQUEUE:
    case DS_CONNECTED:
    case DS_NONEEDEDPARTS:
        if (!client->SwapToBetterFile(
                QStringLiteral("Source says it doesn't have the file. CClientReqSocket::ProcessPacket()"), true, true,
                false, false))
            theApp.downloadqueue->RemoveSource(client);
        break;
    default:
        break;
    }
}

void CClientReqSocket::ProcessStartUploadRequest(const uint8_t* hash)
{
    CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash) : nullptr;
    if (!file)
    {
        client->CountUnknownFileRequest(hash);
        return;
    }
    TakeAsUploadFile(file);
    client->SendFileComment(file);
    if (theApp.uploadqueue)
        theApp.uploadqueue->AddClientToQueue(client);
}

void CClientReqSocket::ProcessRequestParts(const uint8_t* data, uint32_t size, bool largeOffsets)
{
    CSafeMemFile in(data, size);
    Requested_Block_Struct pattern;
    in.ReadHash16(pattern.fileHash.data());
    uint64_t starts[3];
    uint64_t ends[3];
    for (uint64_t& start : starts)
        start = largeOffsets ? in.ReadUInt64() : in.ReadUInt32();
    for (uint64_t& end : ends)
        end = largeOffsets ? in.ReadUInt64() : in.ReadUInt32();
    for (size_t i = 0; i < 3; ++i)
    {
        if (ends[i] > starts[i])
        {
            auto block = std::make_unique<Requested_Block_Struct>(pattern);
            block->start = starts[i];
            block->end = ends[i];
            client->AddRequestedBlock(std::move(block));
        }
        else if (IsVerbose() && (starts[i] != 0 || ends[i] != 0))
        {
            // The difference of two 64-bit offsets, taken without a signed overflow.
            const auto bytes = static_cast<int64_t>(ends[i] - starts[i]);
            if (largeOffsets)
                WriteDebugLogWarning("Client requests invalid %u. file block %llu-%llu (%lld bytes): %s", unsigned(i),
                                     static_cast<unsigned long long>(starts[i]),
                                     static_cast<unsigned long long>(ends[i]), static_cast<long long>(bytes),
                                     client->DbgGetClientInfo());
            else
                WriteDebugLogWarning("Client requests invalid %u. file block %u-%u (%d bytes): %s", unsigned(i),
                                     uint32_t(starts[i]), uint32_t(ends[i]), int32_t(bytes),
                                     client->DbgGetClientInfo());
        }
    }
    client->TopUpUploadPackets();
}

void CClientReqSocket::ProcessChangeClientID(const uint8_t* data, uint32_t size)
{
    CSafeMemFile in(data, size);
    const uint32_t newID = in.ReadUInt32();
    const uint32_t newServerIP = in.ReadUInt32();
    const CServer* server = theApp.serverlist ? theApp.serverlist->FindServerByIP(newServerIP) : nullptr;
    if (IsLowID(newID))
    {
        if (server)
        {
            client->SetUserIDHybrid(newID);
            client->SetServerIP(newServerIP);
            client->SetServerPort(server->GetPort());
        }
    }
    else if (newID == client->GetIP())
    {
        client->SetUserIDHybrid(qFromBigEndian(newID));
        if (server)
        {
            client->SetServerIP(newServerIP);
            client->SetServerPort(server->GetPort());
        }
    }
    else
        DebugOutput(QStringLiteral("***NOTE: OP_ChangedClientID unknown contents\n"));
    if (in.GetPosition() < in.GetLength())
        DebugOutput(QStringLiteral("***NOTE: OP_ChangedClientID contains add. data %1\n")
                        .arg(FormatDataPreview(QByteArray(reinterpret_cast<const char*>(data + in.GetPosition()),
                                                          qsizetype(in.GetLength() - in.GetPosition())))));
}

void CClientReqSocket::ProcessMessage(const uint8_t* data, uint32_t size)
{
    if (size < 2)
        throw QStringLiteral("invalid message packet");
    CSafeMemFile in(data, size);
    uint16_t length = in.ReadUInt16();
    if (uint32_t(length) + 2 != size)
        throw QStringLiteral("invalid message packet");
    if (length > MAX_MESSAGE_LENGTH)
    {
        if (IsVerbose())
            WriteDebugLogWarning("Message from '%s' (IP:%s) exceeds limit by %u chars, truncated.",
                                 client->GetUserName() ? *client->GetUserName() : QString(),
                                 IPToString(client->GetConnectIP()), unsigned(length - MAX_MESSAGE_LENGTH));
        length = MAX_MESSAGE_LENGTH;
    }
    client->ProcessChatMessage(in, length);
}
