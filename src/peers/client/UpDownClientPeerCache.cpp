/*
 * Fetches file blocks through an HTTP cache that stands between two peers, and serves the
 * uploading side of the same exchange. The downloader sends a query; the uploader connects to the
 * cache, announces a push id there and answers; the downloader then asks the cache for one block
 * under that id and acknowledges whether it was a hit. When the block is complete the cache
 * connection is dropped and the next block starts with a new query. Both directions keep a socket
 * pointer and a state that must change together, which the Drop, Forget and Set methods see to. A
 * failed cache download is counted once, then retried through the cache or handed to a direct
 * session.
 */
#include "peers/client/UpDownClient.h"

#include "core/io/FileException.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/RawPacket.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/http/HttpClientReqSocket.h"
#include "peers/peercache/PeerCacheDownSocket.h"
#include "peers/peercache/PeerCacheRequest.h"
#include "peers/peercache/PeerCacheResponse.h"
#include "peers/peercache/PeerCacheUpSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"
#include "services/peercache/ClientVersionInfo.h"
#include "services/peercache/PeerCacheLocator.h"

#include <algorithm>

namespace
{
// Each query or answer starts with the version byte and the operation byte, followed by a tag
// count and the tags. The handlers read them in that order, so the writers must keep it.
constexpr uint8_t PACKET_VERSION = 1;
constexpr uint8_t OPERATION_NONE = 0;
constexpr uint8_t OPERATION_QUERY = 1;
constexpr uint8_t OPERATION_ANSWER = 2;

constexpr uint8_t TAG_CACHE_IP = 1;
constexpr uint8_t TAG_CACHE_PORT = 2;
constexpr uint8_t TAG_PUBLIC_IP = 3;
constexpr uint8_t TAG_PUSH_ID = 5;
constexpr uint8_t TAG_FILE_ID = 6;

// The uploader's connection gets 150 seconds against the downloader's 120. After a hit it is
// extended to an hour by HandleCacheAck.
constexpr uint32_t DOWN_SOCKET_TIMEOUT_MS = 120000;
constexpr uint32_t UP_SOCKET_TIMEOUT_MS = 150000;
constexpr uint32_t UP_SOCKET_HIT_TIMEOUT_MS = 3600000;
constexpr uint32_t CACHE_TIMEOUT_MS = 100000;

// The ports a provider's cache answers on: a query may make us connect to no other.
bool IsCachePort(uint16_t port)
{
    return port == 4662 || port == 1214 || port == 80;
}

// ReadCacheTags leaves the hash zeroed when no file id tag came, so a null hash means that the
// field is missing.
bool IsNullHash(const CUpDownClient::Hash& hash)
{
    return std::all_of(hash.begin(), hash.end(), [](uint8_t byte) { return byte == 0; });
}

// The fields of a query or an answer; tags of other names or types are skipped, in any order.
struct SCacheTags
{
    uint32_t cacheIP = 0;
    uint16_t cachePort = 0;
    uint32_t publicIP = 0;
    uint32_t pushId = 0;
    CUpDownClient::Hash fileHash{};
};

// Fields whose tag did not come keep their zero, which the handlers treat as missing. If a tag
// comes twice, the last one counts.
SCacheTags ReadCacheTags(CSafeMemFile& in)
{
    SCacheTags tags;
    const uint8_t count = in.ReadUInt8();
    for (uint8_t i = 0; i < count; ++i)
    {
        const CTag tag = CTag::CTagFromFile(in);
        // The hash tag is tested before the integer check, because that check skips whatever is
        // not an integer.
        if (tag.IsHash() && tag.GetNameID() == TAG_FILE_ID)
            std::copy_n(tag.GetHash(), 16, tags.fileHash.begin());
        else if (!tag.IsInt())
            continue;
        else if (tag.GetNameID() == TAG_CACHE_IP)
            tags.cacheIP = tag.GetInt();
        else if (tag.GetNameID() == TAG_CACHE_PORT)
            tags.cachePort = uint16_t(tag.GetInt());
        else if (tag.GetNameID() == TAG_PUBLIC_IP)
            tags.publicIP = tag.GetInt();
        else if (tag.GetNameID() == TAG_PUSH_ID)
            tags.pushId = tag.GetInt();
    }
    return tags;
}

void LogRefusal(const char* text, const CUpDownClient& peer)
{
    if (CPreferenceStore::GetVerbose())
        WriteDebugLog("%s; %s", QString::fromLatin1(text), peer.GetDebugDescription());
}

// The record of the peer's software and version that the cache's version rules judge.
CClientVersionInfo PeerVersion(EClientSoftware software, uint32_t version)
{
    CClientVersionInfo info;
    info.clientType = software == SO_OVRIX           ? CClientVersionInfo::TYPE_OVRIX
                      : software == SO_EDONKEYHYBRID ? CClientVersionInfo::TYPE_EDONKEY
                                                     : CClientVersionInfo::TYPE_OTHER;
    // The version is a decimal number with fixed places: 123456 gives major 1, minor 23 and update
    // 4, and the last two digits are dropped.
    info.major = version / 100000;
    info.minor = version / 1000 % 100;
    info.update = version / 100 % 10;
    return info;
}
} // namespace

// A requested crypt layer rules the cache out even when the peer and the locator would both allow
// it. The locator is tested for null before its methods are called, so the order of the conditions
// matters.
bool CUpDownClient::IsCacheUsable() const
{
    const CPeerCacheLocator* locator = theApp.peercache.get();
    return GetFlag(FLAG_PEERCACHE) && locator && !CPreferenceStore::IsClientCryptLayerRequested() &&
           locator->IsCacheAvailable() && locator->IsVersionCompatible(PeerVersion(GetClientSoft(), clientVersion));
}

// Returns false without sending anything when the peer lacks the flag or when the socket, the file
// or the locator is missing; RetryCacheDownload then falls back to a direct session.
bool CUpDownClient::RequestViaCache()
{
    const CPeerCacheLocator* locator = theApp.peercache.get();
    if (!GetFlag(FLAG_PEERCACHE) || !socket || !reqFile || !locator)
        return false;
    // A new id for each query lets HandleCacheAnswer turn away an answer that belongs to an
    // earlier one.
    cachePushId = GetRandomUInt32();
    CSafeMemFile data(64);
    data.WriteUInt8(PACKET_VERSION);
    data.WriteUInt8(OPERATION_QUERY);
    // This count has to match the tags written below: the reader takes exactly as many tags as it
    // says.
    data.WriteUInt8(5);
    CTag::CTagIntById(TAG_CACHE_IP, locator->GetCacheIP()).WriteCompactTag(data);
    CTag::CTagIntById(TAG_PUSH_ID, cachePushId).WriteCompactTag(data);
    CTag::CTagHash(TAG_FILE_ID, reqFile->GetFileHash().data()).WriteCompactTag(data);
    CTag::CTagIntById(TAG_PUBLIC_IP, theApp.GetPublicIP()).WriteCompactTag(data);
    CTag::CTagIntById(TAG_CACHE_PORT, locator->GetCachePort()).WriteCompactTag(data);
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_PEERCACHE_QUERY);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
    // When one block follows another the peer is downloading already, so the start time and the
    // session flag keep their values. They are set anew only when the download begins here.
    if (downloadState != DS_DOWNLOADING)
    {
        SetDownloadState(DS_DOWNLOADING);
        transferredInSession = false;
        downStartTime = GetTickCount();
    }
    lastBlockReceived = GetTickCount();
    SetPeerCacheDownState(CACHE_DOWN_QUERY_SENT);
    return true;
}

// Runs on the uploader. All fields are checked before a connection is made, and the answer is sent
// last, so that the downloader hears of the push id only after the connection attempt was accepted
// and the GIVE line was queued.
bool CUpDownClient::HandleCacheQuery(const uint8_t* data, uint32_t size)
{
    if (!socket)
        return false;
    CSafeMemFile in(data, size);
    if (in.ReadUInt8() != PACKET_VERSION || in.ReadUInt8() != OPERATION_QUERY)
        return false;
    const SCacheTags query = ReadCacheTags(in);
    // The public IP is not required here, though HandleCacheAnswer insists on it: the uploader
    // connects to the cache, not to the downloader.
    if (query.cacheIP == 0 || query.cachePort == 0 || query.pushId == 0 || IsNullHash(query.fileHash))
    {
        LogRefusal("Invalid PeerCacheQuery", *this);
        return false;
    }
    // The query names where we connect to: only a cache's port on an address that may be reached.
    if (!IsCachePort(query.cachePort) || !IsRoutableIP(query.cacheIP) ||
        (theApp.ipfilter && theApp.ipfilter->IsFiltered(query.cacheIP)))
    {
        LogRefusal("PeerCacheQuery names no cache address", *this);
        return false;
    }
    CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(query.fileHash.data()) : nullptr;
    if (!file)
    {
        LogRefusal("PeerCacheQuery reqfile does not match ed2k reqfile", *this);
        return false;
    }
    if (!theApp.listensocket)
        return false;

    // A peer has one upload connection to the cache at a time. The old one goes before the pointer
    // is overwritten, so that its sent bytes are still counted by ForgetCacheSocket.
    DropCacheUpSocket();
    auto* const up = new CPeerCacheUpSocket(*theApp.listensocket, this);
    // The pointer is set before connecting, because DropCacheUpSocket finds the socket through it
    // if ConnectTo fails.
    cacheUpSocket = up;
    up->SetTimeOut(UP_SOCKET_TIMEOUT_MS);
    if (!up->ConnectTo(query.cacheIP, query.cachePort))
    {
        DropCacheUpSocket();
        return false;
    }
    // Push id 12345 goes out as the line "GIVE 12345" ended by CR LF. The same id is kept in
    // cacheUpPushId, against which HandleCacheUpRequest checks the cache's request.
    auto give = std::make_unique<CRawPacket>("GIVE " + QByteArray::number(query.pushId) + "\r\n");
    theStats.AddUpOverheadFileRequest(give->GetSize());
    up->SendPacket(give.release(), true, true);
    up->SetHttpState(CHttpClientReqSocket::HttpAwaitingResponse);
    up->ClearHttpHeaders();
    cacheUpPushId = query.pushId;
    cacheUpHit = false;
    SetPeerCacheUpState(CACHE_UP_WAITING);

    CSafeMemFile answer(64);
    answer.WriteUInt8(PACKET_VERSION);
    answer.WriteUInt8(OPERATION_ANSWER);
    answer.WriteUInt8(3);
    CTag::CTagIntById(TAG_PUSH_ID, query.pushId).WriteCompactTag(answer);
    CTag::CTagIntById(TAG_PUBLIC_IP, theApp.GetPublicIP()).WriteCompactTag(answer);
    CTag::CTagHash(TAG_FILE_ID, query.fileHash.data()).WriteCompactTag(answer);
    auto packet = Packet::PacketFromMemFile(answer, PROT_EXTENDED, OP_PEERCACHE_ANSWER);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
    return true;
}

// Runs on the downloader. The answer must name the file being downloaded now, since reqFile may
// have changed after the query went out.
bool CUpDownClient::HandleCacheAnswer(const uint8_t* data, uint32_t size)
{
    if (!socket || !reqFile)
        return false;
    CSafeMemFile in(data, size);
    if (in.ReadUInt8() != PACKET_VERSION)
        return false;
    const uint8_t operation = in.ReadUInt8();
    if (operation == OPERATION_NONE)
    {
        LogRefusal("Client does not support PeerCache", *this);
        return false;
    }
    if (operation != OPERATION_ANSWER)
        return false;
    const SCacheTags answer = ReadCacheTags(in);
    if (answer.pushId == 0 || answer.publicIP == 0 || IsNullHash(answer.fileHash))
    {
        LogRefusal("Invalid PeerCacheAnswer", *this);
        return false;
    }
    if (!std::equal(answer.fileHash.begin(), answer.fileHash.end(), reqFile->GetFileHash().begin()))
    {
        LogRefusal("PeerCacheAnswer reqfile does not match ed2k reqfile", *this);
        return false;
    }
    // The cache is asked with the push id of our query: another one would fetch what somebody else pushed.
    if (answer.pushId != cachePushId)
    {
        LogRefusal("PeerCacheAnswer push id does not match the query", *this);
        return false;
    }
    // Set before the request is built, because SendHttpBlockRequests puts this address into the
    // URL.
    cacheUploaderIP = answer.publicIP;
    if (!SendHttpBlockRequests())
        return false;
    // A new attempt has begun, so CountCacheFailure may count one failure again.
    cacheFailureCounted = false;
    if (theApp.peercache)
        theApp.peercache->AddDownloadAttempt();
    return true;
}

// The payload is one byte, 1 for a hit and 0 for a miss; any other value is refused. A miss needs
// no cache socket, while a hit without one fails, because there is no time-out to extend.
bool CUpDownClient::HandleCacheAck(const uint8_t* data, uint32_t size)
{
    if (!socket || size < 1)
        return false;
    const uint8_t value = data[0];
    if (value > 1)
        return false;
    cacheUpHit = false;
    if (value == 1)
    {
        if (!cacheUpSocket)
        {
            LogRefusal("PeerCacheAck received - missing socket", *this);
            return false;
        }
        // The downloader is served from the cache's store: the uploader's connection may stay idle long.
        cacheUpSocket->SetTimeOut(UP_SOCKET_HIT_TIMEOUT_MS);
        cacheUpHit = true;
    }
    RefreshDisplay(true);
    return true;
}

// Called for a new answer and again by ProcessHttpDataBlock when a block is complete. Without a
// cache socket it connects and asks for the block; with one it closes that connection and sends
// the next query, whose answer leads back here. Throws when no file is attached.
bool CUpDownClient::SendHttpBlockRequests()
{
    cacheDownHit = false;
    lastBlockReceived = GetTickCount();
    if (!reqFile)
        throw QStringLiteral("Failed to send block requests - No 'reqfile' attached");
    FillPendingBlocks(1);
    // Nothing is left to ask this peer for: the connection is closed and the state changed before
    // another file is looked for.
    if (pendingBlocks.empty())
    {
        DropCacheDownSocket();
        SetDownloadState(DS_NONEEDEDPARTS);
        SwapToBetterFile(QStringLiteral("A4AF for NNP file. CUpDownClient::SendHttpBlockRequests()"), false, false,
                         true, true);
        return false;
    }
    // One block per request: the next one starts with a query of its own.
    if (cacheDownSocket)
    {
        DropCacheDownSocket();
        return RequestViaCache();
    }
    const CPeerCacheLocator* locator = theApp.peercache.get();
    if (!locator || !theApp.listensocket)
        return false;
    auto* const down = new CPeerCacheDownSocket(*theApp.listensocket, this);
    cacheDownSocket = down;
    down->SetTimeOut(DOWN_SOCKET_TIMEOUT_MS);
    if (!down->ConnectTo(locator->GetCacheIP(), locator->GetCachePort()))
    {
        DropCacheDownSocket();
        return false;
    }
    // The block's end is inclusive, as in an HTTP range: start 0 and end 184319 ask for
    // bytes=0-184319, which is 184320 bytes. The limits are kept for checking the response and the
    // length of the body.
    const Requested_Block_Struct& block = *pendingBlocks.front()->block;
    rangeStart = block.start;
    rangeEnd = block.end;
    // UINT64_MAX means that no body is expected. ProcessHttpDataBlock throws on data that comes
    // before HandleCacheDownResponse has set the position.
    dataPosition = UINT64_MAX;
    const QByteArray request =
        "GET http://" + IPToString8(cacheUploaderIP) +
        "/.ed2khash=" + QByteArray(reinterpret_cast<const char*>(reqFile->GetFileHash().data()), 16).toHex().toUpper() +
        " HTTP/1.0\r\nX-ED2K-PushId: " + QByteArray::number(cachePushId) +
        "\r\nRange: bytes=" + QByteArray::number(qulonglong(rangeStart)) + '-' +
        QByteArray::number(qulonglong(rangeEnd)) + "\r\nUser-Agent: Ovrix/" +
        CServiceRegistry::GetVersionLong().toLatin1() + "\r\nX-Network: eDonkey,Kademlia\r\n\r\n";
    auto packet = std::make_unique<CRawPacket>(request);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    down->SendPacket(packet.release(), true, true);
    down->SetHttpState(CHttpClientReqSocket::HttpAwaitingResponse);
    down->ClearHttpHeaders();
    SetPeerCacheDownState(CACHE_DOWN_REQUEST_SENT);
    return true;
}

// Checks the header against the range that was asked for and opens the way for the body by setting
// dataPosition.
bool CUpDownClient::HandleCacheDownResponse(const QList<QByteArray>& headerLines)
{
    if (!reqFile)
        throw QStringLiteral("Failed to process HTTP response - No 'reqfile' attached");
    if (downloadState != DS_DOWNLOADING)
        throw QStringLiteral("Failed to process HTTP response - Invalid client download state");
    const SPeerCacheResponse response =
        SPeerCacheResponse::Check(headerLines, reqFile->GetFileSize(), rangeStart, rangeEnd);
    if (clientSoftware.isEmpty())
        clientSoftware = response.server;
    dataPosition = response.dataStart;
    // The acknowledgement goes to the peer over the normal connection, not to the cache;
    // HandleCacheAck reads it there.
    if (cacheDownSocket && socket)
    {
        auto ack = std::make_unique<Packet>(OP_PEERCACHE_ACK, 1, PROT_EXTENDED);
        ack->GetPayload()[0] = response.hit ? 1 : 0;
        theStats.AddUpOverheadFileRequest(ack->GetSize());
        SendPacket(std::move(ack), true);
    }
    SetPeerCacheDownState(CACHE_DOWN_RECEIVING);
    cacheDownHit = response.hit;
    return true;
}

// Returns the HTTP status for the cache: 200 once the block has been passed to the upload queue of
// this peer, otherwise the reason for refusing. The callback gives the parser the file's size, or
// no value for a file that is not shared.
uint32_t CUpDownClient::HandleCacheUpRequest(const QList<QByteArray>& headerLines)
{
    const SPeerCacheRequest request =
        SPeerCacheRequest::Parse(headerLines,
                                 [](const SPeerCacheRequest::Hash& hash) -> std::optional<uint64_t>
                                 {
                                     const CKnownFile* file =
                                         theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash.data()) : nullptr;
                                     return file ? std::optional<uint64_t>(file->GetFileSize()) : std::nullopt;
                                 });
    uint32_t status = request.status;
    // The cache asks for what it was given the push id of, and only a peer that holds an upload slot is served.
    if (status == 200 && (request.pushId != cacheUpPushId || uploadState != US_TRANSFERRING))
        status = 400;
    if (status != 200)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("PeerCache: refused the cache's request with %u; %s", status, GetDebugDescription());
        return status;
    }
    SetPeerCacheUpState(CACHE_UP_UPLOADING);
    auto block = std::make_unique<Requested_Block_Struct>();
    block->start = request.start;
    block->end = request.end;
    block->fileHash = request.fileHash;
    AddRequestedBlock(std::move(block));
    return 200;
}

// Time-out, close and refusal can follow each other for one attempt; the flag lets the first of
// them count, until HandleCacheAnswer clears it.
void CUpDownClient::CountCacheFailure()
{
    if (cacheFailureCounted)
        return;
    cacheFailureCounted = true;
    if (theApp.peercache)
        theApp.peercache->AddFailedDownload();
}

// The state is reset and the requested blocks are released first, so that neither the new query
// nor the direct session starts from what the failed attempt left.
void CUpDownClient::RetryCacheDownload()
{
    SetPeerCacheDownState(CACHE_DOWN_NONE);
    ClearDownloadBlockRequests();
    if (IsCacheUsable() && RequestViaCache())
        return;
    StartDownloadSession();
}

void CUpDownClient::OnCacheDownTimeout()
{
    if (downloadState != DS_DOWNLOADING || cacheDownState != CACHE_DOWN_RECEIVING || pendingBlocks.empty())
        return;
    if (CPreferenceStore::GetVerbose())
        WriteDebugLogWarning("PeerCache Error: Socket TimeOut, trying to reestablish connection");
    CountCacheFailure();
    // The socket must be gone before the retry: SendHttpBlockRequests takes an existing one as the
    // sign of a finished block and would send another query instead of connecting.
    DropCacheDownSocket();
    RetryCacheDownload();
}

void CUpDownClient::OnCacheDownClosed(int errorCode)
{
    // A close with an error code is not handled here, nor is one that comes when no body is being
    // received or no block is open.
    if (errorCode != 0 || downloadState != DS_DOWNLOADING || cacheDownState != CACHE_DOWN_RECEIVING ||
        pendingBlocks.empty())
        return;
    if (CPreferenceStore::GetVerbose())
        WriteDebugLogWarning("PeerCache: Socket closed unexpedtedly, trying to reestablish connection");
    CountCacheFailure();
    RetryCacheDownload();
}

void CUpDownClient::OnCacheDownRefused(const QString& reason)
{
    // The comparison relies on the states being numbered in the order in which a download passes
    // through them.
    if (downloadState != DS_DOWNLOADING || cacheDownState < CACHE_DOWN_REQUEST_SENT)
        return;
    if (CPreferenceStore::GetVerbose())
        WriteDebugLogWarning("PeerCache: download refused (%s); %s", reason, GetDebugDescription());
    CountCacheFailure();
    RetryCacheDownload();
}

// Repeating the current state does nothing, so callers may set it without asking first. The hit
// mark does not outlive the connection.
void CUpDownClient::SetPeerCacheDownState(int32_t state)
{
    if (state == cacheDownState)
        return;
    cacheDownState = state;
    if (state == CACHE_DOWN_NONE)
        cacheDownHit = false;
    RefreshDisplay(true);
}

void CUpDownClient::SetPeerCacheUpState(int32_t state)
{
    if (state == cacheUpState)
        return;
    cacheUpState = state;
    if (state == CACHE_UP_NONE)
        cacheUpHit = false;
    RefreshDisplay(true);
    // The throttler sends the slot's data on the connection the state names.
    if (uploadState == US_TRANSFERRING && theApp.uploadqueue)
        theApp.uploadqueue->ReorderUploadSlots();
}

// Compares pointers, so a socket that has been replaced already leaves its successor alone.
void CUpDownClient::ForgetCacheSocket(const CPeerCacheSocket* cacheSocket)
{
    if (cacheDownSocket && cacheDownSocket == cacheSocket)
        cacheDownSocket = nullptr;
    if (cacheUpSocket && cacheUpSocket == cacheSocket)
    {
        // What it sent still counts; what it had queued and the requests it brought go with it.
        if (cacheUpState == CACHE_UP_UPLOADING)
        {
            // The sent bytes are taken while the pointer is still valid. Then the queued count is
            // set to the sent count, since data left in a closed socket would otherwise look as if
            // it were still on its way and hold up new packets.
            TakeSentUpload(*cacheUpSocket, -1);
            uploadSide.payloadQueued = uploadSide.payloadSent;
            uploadSide.requestedBlocks.clear();
        }
        cacheUpSocket = nullptr;
        SetPeerCacheUpState(CACHE_UP_NONE);
    }
}

void CUpDownClient::DropCacheDownSocket()
{
    if (CPeerCacheDownSocket* const down = cacheDownSocket)
    {
        // Cleared before the deletion, so that a call to ForgetCacheSocket from there no longer
        // matches.
        cacheDownSocket = nullptr;
        down->SafeDelete();
    }
    SetPeerCacheDownState(CACHE_DOWN_NONE);
}

void CUpDownClient::DropCacheUpSocket()
{
    // The socket's detaching forgets it and ends the state.
    if (cacheUpSocket)
        cacheUpSocket->SafeDelete();
    SetPeerCacheUpState(CACHE_UP_NONE);
}

// The cache connection takes precedence from the moment it waits for the cache's request; in every
// other state the normal socket carries the upload, and the result may be null.
CClientReqSocket* CUpDownClient::GetUploadSocket() const
{
    if (cacheUpSocket && (cacheUpState == CACHE_UP_WAITING || cacheUpState == CACHE_UP_UPLOADING))
        return cacheUpSocket;
    return socket;
}
