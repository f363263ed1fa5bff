#include "peers/sockets/ClientReqSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/FileException.h"
#include "core/io/OpcodeNames.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/DebugTrace.h"
#include "core/log/Log.h"
#include "core/stats/Statistics.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "peers/client/ClientException.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "platform/Clock.h"

#include <QtEndian>

#include <new>

namespace
{
constexpr uint32_t STRING_WRONG_FILEID = 145;
constexpr uint32_t STRING_UNKNOWN_CLIENT_EXT = 153;
constexpr uint32_t STRING_CORRUPT_PACKET = 476;
constexpr uint32_t STRING_BAD_SIZE = 478;
constexpr uint8_t PORT_TEST_ANSWER = 0x12;
// Source requests are answered once per this period, and twice as often for a download with few sources; the
// small allowance covers a peer that asks a moment early.
constexpr uint32_t SOURCE_REQUEST_ALLOWANCE_MS = 22050;
constexpr uint32_t SOURCE_REQUEST_PERIOD_MS = 7200000;
constexpr uint32_t SOURCE_REQUEST_PERIOD_FEW_MS = 1800000;
constexpr uint32_t FEW_SOURCES = 50;
constexpr uint32_t BUDDY_PING_MIN_GAP_MS = 180000;

// The hash-tree root of a file whose tree is complete and sound; null otherwise.
const CAICHHash* CompleteAICHRoot(const CKnownFile& file)
{
    const CAICHFileHashSet& set = file.GetAICHHashset();
    return set.GetStatus() == AICHStatusComplete && set.HasValidMasterHash() ? &set.GetMasterHash() : nullptr;
}
} // namespace

bool CClientReqSocket::ProcessExtPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize)
{
    try
    {
        try
        {
            DispatchExtPacket(data, size, opcode, rawSize);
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
        return HandlePacketFault(fault.GetText(), true, fault.IsErrorState(), opcode, size, true);
    }
    catch (const QString& text)
    {
        return HandlePacketFault(text, false, false, opcode, size, true);
    }
    return true;
}

void CClientReqSocket::DispatchExtPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize)
{
    if (!client && opcode != OP_PORTTEST)
    {
        theStats.AddDownOverheadOther(rawSize);
        throw LoadResourceString(STRING_UNKNOWN_CLIENT_EXT);
    }
    switch (opcode)
    {
    case OP_OVRIXINFO:
    case OP_OVRIXINFOANSWER:
        theStats.AddDownOverheadOther(rawSize);
        client->ProcessExtendedInfoPacket(data, size);
        if (client->GetInfoPacketsReceived() == 3)
            client->InfoPacketsReceived();
        if (opcode == OP_OVRIXINFO)
            client->SendExtendedInfoPacket(true);
        break;
    case OP_COMPRESSEDPART:
        theStats.AddDownOverheadFileRequest(BLOCK_HEADER_32);
        ProcessBlockData(data, size, true, false);
        break;
    case OP_COMPRESSEDPART_I64:
    case OP_SENDINGPART_I64:
        theStats.AddDownOverheadFileRequest(BLOCK_HEADER_64);
        ProcessBlockData(data, size, opcode == OP_COMPRESSEDPART_I64, true);
        break;
    case OP_QUEUERANKING:
        theStats.AddDownOverheadFileRequest(rawSize);
        client->OnQueueRanking(data, size);
        break;
    case OP_FILEDESC:
        theStats.AddDownOverheadFileRequest(rawSize);
        client->ProcessFileCommentPacket(data, size);
        break;
    case OP_REQUESTSOURCES:
    case OP_REQUESTSOURCES2:
    {
        theStats.AddDownOverheadSourceExchange(rawSize);
        if (size < 16)
            throw LoadResourceString(STRING_BAD_SIZE);
        CSafeMemFile in(data, size);
        ProcessSourceRequest(in, opcode == OP_REQUESTSOURCES2, nullptr);
        break;
    }
    case OP_ANSWERSOURCES:
    case OP_ANSWERSOURCES2:
        theStats.AddDownOverheadSourceExchange(rawSize);
        ProcessSourceAnswer(data, size, opcode == OP_ANSWERSOURCES2);
        break;
    case OP_REQUESTPREVIEW:
        theStats.AddDownOverheadOther(rawSize);
        if (client->MaySeeSharedFiles())
        {
            if (thePrefs.GetBool(EPref::Verbose))
                WriteDebugLog("Client '%s' (%s) requested Preview - accepted", UserNameOf(),
                              client->DbgGetClientInfo());
            client->ProcessPreviewRequest(data, size);
        }
        else
            WriteDebugLog("Client '%s' (%s) requested Preview - denied", UserNameOf(), client->DbgGetClientInfo());
        break;
    case OP_PREVIEWANSWER:
        theStats.AddDownOverheadOther(rawSize);
        client->ProcessPreviewAnswer(data, size);
        break;
    case OP_MULTIPACKET:
    case OP_MULTIPACKET_EXT:
        theStats.AddDownOverheadFileRequest(rawSize);
        ProcessMultiPacket(data, size, opcode == OP_MULTIPACKET_EXT);
        break;
    case OP_MULTIPACKETANSWER:
        theStats.AddDownOverheadFileRequest(rawSize);
        ProcessMultiPacketAnswer(data, size);
        break;
    case OP_PEERCACHE_QUERY:
    {
        theStats.AddDownOverheadFileRequest(rawSize);
        if (client->HandleCacheQuery(data, size))
            break;
        // A query we do not take is told that no cache is offered.
        auto answer = std::make_unique<Packet>(OP_PEERCACHE_ANSWER, 2, PROT_EXTENDED);
        answer->GetPayload()[0] = 1;
        answer->GetPayload()[1] = 0;
        theStats.AddUpOverheadFileRequest(answer->GetSize());
        SendPacket(answer.release(), true, true);
        break;
    }
    case OP_PEERCACHE_ANSWER:
    {
        theStats.AddDownOverheadFileRequest(rawSize);
        // Only the answer to our own query may turn the download back to the peer itself.
        const bool asked = client->GetPeerCacheDownState() == CUpDownClient::CACHE_DOWN_QUERY_SENT;
        if (!client->HandleCacheAnswer(data, size) && asked && client->GetDownloadState() != DS_NONEEDEDPARTS)
        {
            client->SetPeerCacheDownState(CUpDownClient::CACHE_DOWN_NONE);
            client->SetDownloadState(DS_ONQUEUE, QStringLiteral("Peer cache query trouble"));
            client->StartDownloadSession();
        }
        break;
    }
    case OP_PEERCACHE_ACK:
        theStats.AddDownOverheadFileRequest(rawSize);
        client->HandleCacheAck(data, size);
        break;
    case OP_PUBLICIP_REQ:
    {
        theStats.AddDownOverheadOther(rawSize);
        auto answer = std::make_unique<Packet>(OP_PUBLICIP_ANSWER, 4, PROT_EXTENDED);
        const uint32_t ip = client->GetIP();
        std::memcpy(answer->GetPayload(), &ip, 4);
        theStats.AddUpOverheadOther(answer->GetSize());
        SendPacket(answer.release(), true, true);
        break;
    }
    case OP_PUBLICIP_ANSWER:
        theStats.AddDownOverheadOther(rawSize);
        client->ProcessPublicIPAnswer(data, size);
        break;
    case OP_CALLBACK:
        theStats.AddDownOverheadFileRequest(rawSize);
        ProcessKadCallback(data, size);
        break;
    case OP_REASKCALLBACKTCP:
    {
        theStats.AddDownOverheadFileRequest(rawSize);
        if (!theApp.clientlist || theApp.clientlist->GetBuddy() != client)
        {
            DebugTraceReceive("OP_ReaskCallbackTCP", client->DbgGetClientInfo(), client->GetIP(), nullptr);
            break;
        }
        // Our buddy relays the re-ask of a peer that cannot reach us; the answer goes to that peer by UDP.
        CSafeMemFile in(data, size);
        const uint32_t askerIP = in.ReadUInt32();
        const uint16_t askerPort = in.ReadUInt16();
        uint8_t hash[16];
        in.ReadHash16(hash);
        if (theApp.clientudp)
            theApp.clientudp->AnswerReask(hash, in, askerIP, askerPort, true);
        break;
    }
    case OP_AICHREQUEST:
        theStats.AddDownOverheadFileRequest(rawSize);
        client->ProcessAICHRequest(data, size);
        break;
    case OP_AICHANSWER:
        theStats.AddDownOverheadFileRequest(rawSize);
        client->ProcessAICHAnswer(data, size);
        break;
    case OP_AICHFILEHASHANS:
    {
        theStats.AddDownOverheadFileRequest(rawSize);
        CSafeMemFile in(data, size);
        client->ProcessAICHFileHash(&in, nullptr);
        break;
    }
    case OP_AICHFILEHASHREQ:
        theStats.AddDownOverheadFileRequest(rawSize);
        ProcessAICHFileHashRequest(data, size);
        break;
    case OP_BUDDYPING:
        theStats.AddDownOverheadOther(rawSize);
        ProcessBuddyPing();
        break;
    case OP_BUDDYPONG:
        theStats.AddDownOverheadOther(rawSize);
        if (IsFromOurBuddy() && client->GetKadVersion() != 0)
            client->SetLastBuddyPingPongTime();
        break;
    case OP_REQUESTPARTS_I64:
        theStats.AddDownOverheadFileRequest(rawSize);
        ProcessRequestParts(data, size, true);
        break;
    case OP_CHATCAPTCHAREQ:
    {
        theStats.AddDownOverheadOther(rawSize);
        CSafeMemFile in(data, size);
        client->ProcessCaptchaRequest(in);
        break;
    }
    case OP_CHATCAPTCHARES:
        theStats.AddDownOverheadOther(rawSize);
        if (size == 0)
            throw LoadResourceString(STRING_BAD_SIZE);
        client->ProcessCaptchaReqRes(data[0]);
        break;
    case OP_FWCHECKUDPREQ:
    {
        theStats.AddDownOverheadOther(rawSize);
        CSafeMemFile in(data, size);
        client->ProcessFirewallCheckUDPRequest(in);
        break;
    }
    case OP_KAD_FWTCPCHECK_ACK:
        // A successful check is Kademlia's to count; while it does not run, no check of ours is open.
        // Once per check we asked for: two acknowledgements decide that we are reachable.
        if (!theApp.kademlia->GetEngine().IsRunning() || !theApp.clientlist ||
            !theApp.clientlist->AcknowledgeKadFirewallCheck(client->GetIP()))
            WriteDebugLogWarning("Unrequested OP_KAD_FWTCPCHECK_ACK packet from client %s", client->DbgGetClientInfo());
        else
            theApp.kademlia->GetEngine().GetPrefs()->IncFirewalled();
        break;
    case OP_PORTTEST:
    {
        theStats.AddDownOverheadOther(rawSize);
        SetPortTestConnection(true);
        auto answer = std::make_unique<Packet>(OP_PORTTEST, 1, PROT_EDONKEY);
        answer->GetPayload()[0] = PORT_TEST_ANSWER;
        theStats.AddUpOverheadOther(answer->GetSize());
        SendPacket(answer.release(), true, true);
        break;
    }
    default:
        if (ProcessSecureIdentPacket(data, size, opcode, rawSize))
            break;
        theStats.AddDownOverheadOther(rawSize);
        DebugOutput(QStringLiteral("Unknown client packet: %1")
                        .arg(FormatPacketDescription(opcode, PROT_EXTENDED, size) + u'\n'));
        break;
    }
}

void CClientReqSocket::ProcessBlockData(const uint8_t* data, uint32_t size, bool packed, bool largeOffsets)
{
    CPartFile* file = client->GetRequestFile();
    if (file && !file->IsStopped() && (file->GetStatus() == StatusReady || file->GetStatus() == StatusEmpty))
    {
        client->ProcessBlockPacket(data, size, packed, largeOffsets);
        if (!client)
            return;
        // The data may have completed or broken the download.
        if (file->IsStopped() || file->GetStatus() == StatusPaused || file->GetStatus() == StatusError)
        {
            client->CancelTransfer();
            client->SetDownloadState(file->IsStopped() ? DS_NONE : DS_ONQUEUE);
        }
        return;
    }
    client->CancelTransfer();
    client->SetDownloadState(!file || file->IsStopped() ? DS_NONE : DS_ONQUEUE, QStringLiteral("Unspecified"));
}

QString CClientReqSocket::UserNameOf() const
{
    return client && client->GetUserName() ? *client->GetUserName() : QString();
}

bool CClientReqSocket::IsFromOurBuddy() const
{
    return theApp.clientlist && client && theApp.clientlist->GetBuddy() == client;
}

void CClientReqSocket::ProcessKadCallback(const uint8_t* data, uint32_t size)
{
    // Our buddy relays a peer that wants a file of ours and cannot reach us: we connect to it.
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    if (!kad.IsRunning())
        return;
    CSafeMemFile in(data, size);
    Kademlia::CKadUInt128 check;
    in.ReadUInt128(check);
    check.Xor(Kademlia::CKadUInt128(true));
    if (check != kad.GetPrefs()->GetKadID())
        return;
    // The file travels as a Kademlia value, as the peer put it into its callback request.
    Kademlia::CKadUInt128 fileID;
    in.ReadUInt128(fileID);
    uint8_t fileHash[16];
    fileID.ToByteArray(fileHash);
    const bool known = (theApp.sharedfiles && theApp.sharedfiles->FindFileByHash(fileHash)) ||
                       (theApp.downloadqueue && theApp.downloadqueue->FindFileByHash(fileHash));
    if (!known)
    {
        client->CountUnknownFileRequest(fileHash);
        return;
    }
    // The address in the order of Kademlia, which is also the form of a high ID.
    const uint32_t kadIP = in.ReadUInt32();
    const uint16_t tcpPort = in.ReadUInt16();
    CUpDownClient* requester = theApp.clientlist->FindClientByIPAndTCPPort(qToBigEndian(kadIP), tcpPort);
    if (!requester)
    {
        requester = new CUpDownClient(nullptr, tcpPort, kadIP, 0, 0, false);
        requester->SetIP(qToBigEndian(kadIP));
        theApp.clientlist->AddClient(requester);
    }
    requester->TryToConnect(true);
}

void CClientReqSocket::ProcessBuddyPing()
{
    // A buddy gets one pong at most every thirteen minutes: ten of them are added when the pong is stamped.
    if (!IsFromOurBuddy() || client->GetKadVersion() == 0 ||
        int32_t(GetTickCount() - BUDDY_PING_MIN_GAP_MS - client->GetLastBuddyPingPongTime()) <= 0)
        return;
    auto pong = std::make_unique<Packet>(OP_BUDDYPONG, 0, PROT_EXTENDED);
    theStats.AddUpOverheadOther(pong->GetSize());
    SendPacket(pong.release(), true, true);
    client->SetLastBuddyPingPongTime();
}

void CClientReqSocket::ProcessAICHFileHashRequest(const uint8_t* data, uint32_t size)
{
    CSafeMemFile in(data, size);
    uint8_t hash[16];
    in.ReadHash16(hash);
    const CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash) : nullptr;
    if (!file)
    {
        client->CountUnknownFileRequest(hash);
        return;
    }
    const CAICHHash* root = CompleteAICHRoot(*file);
    if (!PeerSupportsAICH() || !root)
        return;
    CSafeMemFile answer(16 + 20);
    answer.WriteHash16(hash);
    root->Write(answer);
    auto packet = Packet::PacketFromMemFile(answer, PROT_EXTENDED, OP_AICHFILEHASHANS);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(packet.release(), true, true);
}

bool CClientReqSocket::PeerSupportsAICH() const
{
    return (client->GetAICHVersion() & 1u) != 0;
}

void CClientReqSocket::ProcessSourceRequest(CSafeMemFile& in, bool secondForm, CKnownFile* multiPacketFile)
{
    uint8_t version = 0;
    uint16_t options = 0;
    if (secondForm)
    {
        version = in.ReadUInt8();
        options = in.ReadUInt16();
    }
    if (version == 0 && client->GetSourceExchange1Version() <= 1)
        return;
    CKnownFile* file = multiPacketFile;
    if (!file)
    {
        uint8_t hash[16];
        in.ReadHash16(hash);
        if (thePrefs.VerboseAnd(EPref::DebugSourceExchange))
            WriteDebugLog("SXRecv: Client source request; %s, %s", client->DbgGetClientInfo(),
                          DescribeFileForDebug(hash));
        file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash) : nullptr;
        if (!file && theApp.downloadqueue)
            file = theApp.downloadqueue->FindFileByHash(hash);
        if (!file)
        {
            client->CountUnknownFileRequest(hash);
            return;
        }
        client->SetUploadFile(file);
    }
    else if (thePrefs.VerboseAnd(EPref::DebugSourceExchange))
        WriteDebugLog("SXRecv: Client source request; %s, File=\"%s\"", client->DbgGetClientInfo(),
                      file->GetFileName());

    const uint32_t now = GetTickCount();
    const uint32_t sinceLast = now + SOURCE_REQUEST_ALLOWANCE_MS - client->GetLastSourceRequest();
    const bool fewSources = file->IsPartFile() && static_cast<const CPartFile*>(file)->GetSourceCount() <= FEW_SOURCES;
    if (client->GetLastSourceRequest() != 0 && sinceLast <= SOURCE_REQUEST_PERIOD_MS &&
        !(fewSources && sinceLast > SOURCE_REQUEST_PERIOD_FEW_MS))
        return;
    client->SetLastSourceRequest(now);
    if (std::unique_ptr<Packet> answer = file->CreateSourceExchangeAnswer(*client, version, options))
    {
        theStats.AddUpOverheadSourceExchange(answer->GetSize());
        SendPacket(answer.release(), true, true);
    }
}

void CClientReqSocket::ProcessSourceAnswer(const uint8_t* data, uint32_t size, bool secondForm)
{
    CSafeMemFile in(data, size);
    const uint8_t version = secondForm ? in.ReadUInt8() : client->GetSourceExchange1Version();
    uint8_t hash[16];
    in.ReadHash16(hash);
    CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr;
    if (!file)
    {
        client->CountUnknownFileRequest(hash);
        return;
    }
    const uint32_t now = GetTickCount();
    client->SetLastSourceAnswer(now);
    file->SetLastSourceRequest(now);
    file->AddExchangedSources(in, version, secondForm, client);
}

void CClientReqSocket::ProcessMultiPacket(const uint8_t* data, uint32_t size, bool withFileSize)
{
    BootstrapKadFromClient();
    CSafeMemFile in(data, size);
    uint8_t hash[16];
    in.ReadHash16(hash);
    const uint64_t sentSize = withFileSize ? in.ReadUInt64() : 0;
    CKnownFile* file = FindRequestedFile(hash);
    if (!file)
    {
        SendFileNotFound(hash);
        client->CountUnknownFileRequest(hash);
        return;
    }
    if (RefusesLargeFile(*file))
    {
        SendFileNotFound(hash);
        return;
    }
    if (sentSize != 0 && sentSize != file->GetFileSize())
    {
        WriteDebugLogWarning("Size Mismatch on requested file, sending FNF; %s, File=\"%s\"",
                             client->DbgGetClientInfo(), file->GetFileName());
        SendFileNotFound(hash);
        return;
    }
    if (client->GetWaitStartTime() == 0)
        client->ResetWaitStartTime();
    OfferAsKnownSource(file);
    TakeAsUploadFile(file);

    CSafeMemFile answer(128);
    answer.WriteHash16(file->GetFileHash().data());
    while (in.GetPosition() < in.GetLength())
    {
        const uint8_t subOpcode = in.ReadUInt8();
        switch (subOpcode)
        {
        case OP_SETREQFILEID:
            answer.WriteUInt8(OP_FILESTATUS);
            WriteFileStatus(answer, *file);
            break;
        case OP_REQUESTFILENAME:
            if (!client->ProcessUploadPartStatus(in, file))
            {
                SendFileNotFound(file->GetFileHash().data());
                WriteDebugLogWarning("Partcount mismatch on requested file, sending FNF; %s, File=\"%s\"",
                                     client->DbgGetClientInfo(), file->GetFileName());
                return;
            }
            answer.WriteUInt8(OP_REQFILENAMEANSWER);
            answer.WriteString(file->GetFileName(),
                               client->GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal);
            break;
        case OP_REQUESTSOURCES:
        case OP_REQUESTSOURCES2:
            ProcessSourceRequest(in, subOpcode == OP_REQUESTSOURCES2, file);
            break;
        case OP_AICHFILEHASHREQ:
            if (const CAICHHash* root = CompleteAICHRoot(*file); root && PeerSupportsAICH())
            {
                answer.WriteUInt8(OP_AICHFILEHASHANS);
                root->Write(answer);
            }
            break;
        default:
            throw FormatPrintf("Invalid sub opcode 0x%02x received", unsigned(subOpcode));
        }
    }
    if (answer.GetLength() > 16)
    {
        auto packet = Packet::PacketFromMemFile(answer, PROT_EXTENDED, OP_MULTIPACKETANSWER);
        theStats.AddUpOverheadFileRequest(packet->GetSize());
        SendPacket(packet.release(), true, true);
    }
}

void CClientReqSocket::ProcessMultiPacketAnswer(const uint8_t* data, uint32_t size)
{
    BootstrapKadFromClient();
    CSafeMemFile in(data, size);
    uint8_t hash[16];
    in.ReadHash16(hash);
    CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr;
    const QString wrongFile = LoadResourceString(STRING_WRONG_FILEID);
    if (!file)
    {
        client->CountUnknownFileRequest(hash);
        throw wrongFile + QStringLiteral(" (OP_MULTIPACKETANSWER; reqfile==NULL)");
    }
    if (!client->GetRequestFile())
        throw wrongFile + QStringLiteral(" (OP_MULTIPACKETANSWER; client->GetRequestFile()==NULL)");
    if (client->GetRequestFile() != file)
        throw wrongFile + QStringLiteral(" (OP_MULTIPACKETANSWER; reqfile!=client->GetRequestFile())");
    while (in.GetPosition() < in.GetLength())
    {
        const uint8_t subOpcode = in.ReadUInt8();
        switch (subOpcode)
        {
        case OP_FILESTATUS:
            client->ProcessFileStatus(false, in, file);
            break;
        case OP_REQFILENAMEANSWER:
            client->ProcessFileInfo(in, file);
            break;
        case OP_AICHFILEHASHANS:
            client->ProcessAICHFileHash(&in, file);
            break;
        default:
            throw FormatPrintf("Invalid sub opcode 0x%02x received", unsigned(subOpcode));
        }
    }
}
