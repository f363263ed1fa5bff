/*
 * Ranks waiting peers, queues the blocks they ask for and turns those blocks into packets for the
 * peer or for the cache. AddRequestedBlock fills a queue; UploadStep counts what the sockets have
 * sent, ends the session or calls CreateNextBlockPackets, and measures the rate.
 * CreateNextBlockPackets reads each block and hands it to the cache, packed or plain packet maker.
 * How far it works ahead depends on the queued and sent payload, both counted in file bytes before
 * compression, so the packet makers must give each packet its exact share. This state is kept in
 * uploadSide, and a block's end is exclusive here.
 */
#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/io/RawPacket.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/links/FileCollection.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/FakeQueueRank.h"
#include "peers/credits/ClientCredits.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/peercache/PeerCacheUpSocket.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/upload/BlockFetcher.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t STRING_INCOMPLETE_BLOCK = 335;
constexpr uint32_t STRING_PACKAGE_ERROR = 337;
constexpr uint32_t STRING_FILE_NOT_FOUND = 338;
constexpr uint32_t STRING_BLOCK_TOO_LARGE = 792;
constexpr uint32_t STRING_BLOCK_PAST_END = 61901;

constexpr uint32_t TOP_SCORE = 0x0FFFFFFF;
// Fifteen minutes, after which GetScore halves the bonus of a peer that is being served.
constexpr uint32_t LONG_SESSION_MS = 900000;
constexpr uint32_t MAX_BLOCK = 552960;
constexpr uint64_t PACK_RESUME = SUploadSide::PACK_RESUME;
constexpr uint64_t PACK_AHEAD = SUploadSide::PACK_AHEAD;
constexpr uint32_t PIECE = 10240;
constexpr uint32_t RATE_SAMPLE_MS = 1000;
constexpr uint32_t RATE_WINDOW_MS = 10000;
constexpr uint32_t RATE_WARMUP_MS = 2000;
constexpr uint32_t FILE_REQUEST_FORGET_MS = 600000;
constexpr uint8_t FILE_REQUESTS_TO_BAN = 4;
constexpr uint32_t SMALL_COLLECTION = 10240;
constexpr uint32_t COMPRESSION_PROBE = 4096;
constexpr uint32_t COMPRESSION_PROBE_SLICES = 4;
constexpr double INCOMPRESSIBLE_BITS_PER_BYTE = 7.935;

bool IsSmallCollection(const CKnownFile* file)
{
    return file && CFileCollection::HasCollectionExtension(file->GetFileName()) &&
           file->GetFileSize() < SMALL_COLLECTION;
}

// The extension is taken from the last dot and includes it, so "a.b.ZIP" gives ".zip". A name
// without a dot gives an empty extension and is left to the compression test.
bool NeverCompressed(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot).toLower();
    static const QStringList packed{QStringLiteral(".zip"), QStringLiteral(".cbz"), QStringLiteral(".rar"),
                                    QStringLiteral(".cbr"), QStringLiteral(".ace"), QStringLiteral(".ogm")};
    if (packed.contains(extension))
        return true;
    return extension == QStringLiteral(".avi") && thePrefs.GetBool(EPref::DontCompressAvi);
}

// Packing a whole block at the best level costs far more than sending it, and on data that is already packed
// (media, archives under other names) it only finds out that nothing shrinks. The spread of byte values over a
// few slices across the block tells such data at little cost: random bytes measure above 7.94 bits per byte over a
// sample of this size, while data that would shrink by a tenth of a percent or more measures below the bound. A
// block made of a repeated random pattern goes out plain by this test; that costs bytes, never correctness.
bool LooksIncompressible(const uint8_t* data, uint32_t length)
{
    // Below this size the slices would overlap. At exactly 4096 bytes they start at 0, 1024, 2048
    // and 3072 and cover the whole block.
    if (length < COMPRESSION_PROBE)
        return false;
    std::array<uint32_t, 256> counts{};
    constexpr uint32_t slice = COMPRESSION_PROBE / COMPRESSION_PROBE_SLICES;
    for (uint32_t n = 0; n < COMPRESSION_PROBE_SLICES; ++n)
    {
        // Spreads the slices evenly from the first byte to the last: a block of 10240 bytes is
        // read at 0, 3072, 6144 and 9216. The 64-bit product cannot overflow.
        const uint8_t* const from = data + uint64_t(length - slice) * n / (COMPRESSION_PROBE_SLICES - 1);
        for (uint32_t i = 0; i < slice; ++i)
            ++counts[from[i]];
    }
    double weighted = 0;
    for (const uint32_t count : counts)
        if (count != 0)
            weighted += count * std::log2(double(count));
    // Shannon entropy, rearranged so that one logarithm per used byte value is enough. If all 256
    // values occur 16 times, the sum divided by 4096 is 4, and 12 - 4 gives 8 bits per byte; a
    // single repeated value gives 0.
    const double bitsPerByte = std::log2(double(COMPRESSION_PROBE)) - weighted / COMPRESSION_PROBE;
    return bitsPerByte > INCOMPRESSIBLE_BITS_PER_BYTE;
}

// The main thread does not wait for the disk: a block that is not in memory yet is fetched, and packing goes on
// once it is there.
bool ReadBlockForPacking(const QString& path, uint64_t start, uint32_t amount, uint8_t* out)
{
    // Without an upload queue there is no fetcher to bring the block in later, so this read has to
    // wait.
    if (!theApp.uploadqueue)
        return ReadBlock(path, start, amount, out, EDiskWait::Wait);
    if (ReadBlock(path, start, amount, out, EDiskWait::DoNotWait))
        return true;
    theApp.uploadqueue->GetBlockFetcher().Fetch(path, start, amount);
    return false;
}

// Blocks are packed one after another on one thread: a buffer of the largest block (and one for its packed form)
// serves them all, instead of fresh memory, and fresh pages from the system, for each block.
uint8_t* ReadBuffer()
{
    // The content lasts until the next block is read on this thread, so the packet makers copy
    // from it and must not keep the pointer.
    thread_local const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(MAX_BLOCK + 500);
    return buffer.get();
}

uint8_t* PackBuffer()
{
    // The 300 spare bytes match the output limit that CreatePackedPackets gives to zlib; the two
    // must change together.
    thread_local const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(MAX_BLOCK + 300);
    return buffer.get();
}

// The piece length of the 10240-byte rule: the last piece takes a rest shorter than two pieces.
uint32_t PieceLength(uint32_t total)
{
    // Spreads the rest over the pieces: 25001 bytes make 25001 / 10240 = 2 pieces of length 12500,
    // sent as 12500 and 12501. Up to 10240 bytes go out as one piece.
    return total <= PIECE ? PIECE : total / (total / PIECE);
}
} // namespace

uint32_t CUpDownClient::GetWaitStartTime() const
{
    if (!credits)
        return 0;
    uint32_t waitStart = credits->GetSecureWaitStartTime(userIP);
    // Keeps the start of the wait before the start of the upload, since GetScore subtracts them as
    // unsigned numbers. With an upload start of 5000 and a wait start of 7000 the result is 4999,
    // a wait of 1 ms instead of a huge one. The signed difference also holds when the tick count
    // wraps.
    if (uploadState == US_TRANSFERRING && int32_t(waitStart - uploadSide.upStartTime) > 0)
        waitStart = uploadSide.upStartTime - 1;
    return waitStart;
}

void CUpDownClient::ClearWaitStartTime()
{
    if (credits)
        credits->ClearWaitStartTime();
}

void CUpDownClient::SetLastUpRequest()
{
    uploadSide.lastUpRequest = ::GetTickCount();
}

// The factor is in tenths: GetScore divides it by 10, so the default of 7 weighs 0.7 and very high
// weighs 1.8. A file that is not shared gives 0, which brings the combined weight to 0 as well.
int CUpDownClient::GetFilePriorityFactor() const
{
    const CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(uploadFileID.data()) : nullptr;
    if (!file)
        return 0;
    switch (file->GetUpPriority())
    {
    case PR_VERYLOW:
        return 2;
    case PR_LOW:
        return 6;
    case PR_HIGH:
        return 9;
    case PR_VERYHIGH:
        return 18;
    default:
        return 7;
    }
}

float CUpDownClient::GetCombinedWeight() const
{
    return credits ? credits->GetScoreRatio(userIP) * 10.0f * float(GetFilePriorityFactor()) : 0.0f;
}

// Where secure identification is available, the flag does not count for a peer that has yet to
// prove its identity, failed to do so or proved it from another address. Otherwise the flag alone
// decides.
bool CUpDownClient::HasValidFriendSlot() const
{
    if (credits && theApp.clientcredits && theApp.clientcredits->IsSecureIdentAvailable())
    {
        const EIdentState state = credits->GetIdentStateForIP(userIP);
        if (state == IDENT_NEEDED || state == IDENT_FAILED || state == IDENT_FROM_OTHER_IP)
            return false;
    }
    return friendSlot;
}

// The order of the checks is part of the result: a reachable friend with a slot is ranked before
// the ban and bad name checks, and those come before the community check. A friend with a low id
// takes no shortcut here and goes on through the later checks.
uint32_t CUpDownClient::GetScore(bool reachableOnly, bool asUploadingPeer, bool baseOnly) const
{
    const CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(uploadFileID.data()) : nullptr;
    if (!userName || !credits || !file || credits->GetIdentStateForIP(userIP) == IDENT_FROM_OTHER_IP)
        return 0;
    // A friend given a slot goes first, once its identity is not in doubt and it can be reached.
    if (GetFriend() && HasValidFriendSlot() && !IsLowID(userIDHybrid))
        return TOP_SCORE;
    if (IsBanned() || badName)
        return 0;
    if (reachableOnly && HasLowID() && !IsSocketConnected())
        return 0;
    if (communityMember)
        return TOP_SCORE;

    float value = 0;
    const uint32_t now = ::GetTickCount();
    if (baseOnly)
        value = 100;
    else if (asUploadingPeer)
    {
        // A peer being served scores by its wait before the upload plus a bonus, which protects
        // new sessions. After a wait of 10 minutes it has (600000 + 1800000) / 1000 = 2400 points,
        // and 1500 once the session is longer than 15 minutes.
        const uint32_t bonus = now - uploadSide.upStartTime > LONG_SESSION_MS ? LONG_SESSION_MS : 2 * LONG_SESSION_MS;
        value = float(uploadSide.upStartTime - GetWaitStartTime() + bonus) / 1000.0f;
    }
    else
        value = float(now - GetWaitStartTime()) / 1000.0f;

    if (thePrefs.GetBool(EPref::UseCreditSystem))
        value *= credits->GetScoreRatio(userIP);
    // With a wait of 600 seconds, a credit ratio of 2 and the default priority, the score is 600 *
    // 2 * 0.7 = 840. The base score leaves out both wait and priority.
    if (!baseOnly)
        value *= float(GetFilePriorityFactor()) / 10.0f;
    if ((extendedVersion >= 1 && extendedVersion <= 25) || (extendedVersion == 0 && clientSoft < 10))
        value *= 0.5f;
    return uint32_t(value);
}

void CUpDownClient::ChangeUploadState(EUploadState state)
{
    if (uploadState == state)
        return;
    // Looks at the state being left, so it has to come before the assignment. The samples are
    // cleared so that the next session's rate does not include this one.
    if (uploadState == US_TRANSFERRING)
    {
        uploadSide.rate = 0;
        uploadSide.rateSum = 0;
        uploadSide.rateHistory.clear();
    }
    if (state == US_TRANSFERRING)
        SetFlag(FLAG_OUT_OF_PART_REQS, false);
    uploadState = state;
}

// The payload counters start again together, since their difference tells what is still on its
// way. The total goes on counting, and sessionBase keeps its value at the start of the session.
void CUpDownClient::BeginUploadSession()
{
    uploadSide.payloadQueued = 0;
    uploadSide.payloadSent = 0;
    uploadSide.upStartTime = ::GetTickCount();
    uploadSide.sessionBase = uploadSide.transferredUp;
}

// Takes over the block; one that is refused is deleted on return. A peer without an upload slot
// cannot queue anything.
void CUpDownClient::AddRequestedBlock(std::unique_ptr<Requested_Block_Struct> block)
{
    const bool log = thePrefs.VerboseAnd(EPref::LogUlDlEvents);
    if (uploadState != US_TRANSFERRING)
    {
        if (log)
            WriteDebugLog("UploadClient: Client tried to add req block when not in upload slot! Prevented req blocks "
                          "from being added. %s",
                          DbgGetClientInfo());
        return;
    }
    if (uploadSide.collectionSlot)
    {
        const CKnownFile* file =
            theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(block->fileHash.data()) : nullptr;
        // An unknown file passes this check and is dealt with by CreateNextBlockPackets, which
        // ends the session over it.
        if (file && !IsSmallCollection(file))
        {
            if (log)
                WriteDebugLogWarning("UploadClient: Client tried to add req block for non collection while having a "
                                     "collection slot! Prevented req blocks from being added. %s",
                                     DbgGetClientInfo());
            return;
        }
    }
    const auto same = [&block](const std::unique_ptr<Requested_Block_Struct>& other)
    { return other->start == block->start && other->end == block->end; };
    // A range that waits already or was packed in this session is not sent again. The done ranges
    // are forgotten in ClearUploadBlockRequests.
    if (uploadSide.doneRanges.contains({block->start, block->end}) ||
        std::any_of(uploadSide.requestedBlocks.begin(), uploadSide.requestedBlocks.end(), same))
        return;
    uploadSide.requestedBlocks.push_back(std::move(block));
}

// Moves the counts of one socket into the statistics, the credits and the session. The payload is
// kept apart from the bytes sent, because compressed packets stand for more file data than they
// carry.
uint64_t CUpDownClient::TakeSentUpload(CClientReqSocket& from, int port)
{
    const uint64_t complete = from.TakeSentBytesCompleteFile();
    const uint64_t partial = from.TakeSentBytesPartFile();
    if (complete)
        CPreferenceStore::AddSessionTransferData(uint32_t(complete), 1, clientSoft, port, false, HasValidFriendSlot());
    if (partial)
        CPreferenceStore::AddSessionTransferData(uint32_t(partial), 1, clientSoft, port, true, HasValidFriendSlot());
    const uint64_t sent = complete + partial;
    uploadSide.transferredUp += sent;
    if (credits && sent)
        credits->AddUploaded(userIP, sent);
    uploadSide.payloadSent += from.TakeSentPayload();
    return sent;
}

uint32_t CUpDownClient::UploadStep()
{
    CClientReqSocket* upload = GetUploadSocket();
    uint64_t sent = 0;
    if (upload && cacheUpState != CACHE_UP_WAITING)
    {
        // What goes through the cache counts under the cache's port.
        const bool viaCache = cacheUpState == CACHE_UP_UPLOADING;
        sent = TakeSentUpload(*upload, viaCache ? -1 : userPort);
        // Packets queued before the switch to the cache may still leave through the normal socket,
        // so its counts are collected too.
        if (viaCache && socket && upload != socket)
        {
            const uint64_t direct = TakeSentUpload(*socket, -1);
            sent += direct;
            if (direct && CPreferenceStore::GetVerbose())
                WriteDebugLog("Sent file data via normal socket when in PC mode. Bytes: %llu.",
                              static_cast<unsigned long long>(direct));
        }
    }

    // Comes after the counting, so that the decision to end the session and the refill both work
    // with current numbers.
    if (theApp.uploadqueue && theApp.uploadqueue->ShouldEndSession(this))
    {
        theApp.uploadqueue->EndUploadSession(this, QStringLiteral("Completed transfer"));
        SendOutOfPartsThenRequeue();
    }
    else
        CreateNextBlockPackets();

    const uint32_t now = ::GetTickCount();
    auto& history = uploadSide.rateHistory;
    // An idle slot adds an empty sample about once a second, so that its rate is still measured
    // over recent time.
    if (sent || history.empty() || now - history.back().tick > RATE_SAMPLE_MS)
    {
        history.push_back({uint32_t(sent), now});
        uploadSide.rateSum += sent;
    }
    // The sum is kept in step with the samples, so the rate needs no pass over the whole history.
    while (!history.empty() && now - history.front().tick > RATE_WINDOW_MS)
    {
        uploadSide.rateSum -= history.front().bytes;
        history.pop_front();
    }
    // The rate stays 0 for the first two seconds, and when the oldest sample is from this very
    // tick, which would make the divisor below 0. With 500000 bytes in the window and the oldest
    // sample 5000 ms back, the rate is 100000 bytes per second.
    if (history.empty() || history.front().tick == now || now - uploadSide.upStartTime < RATE_WARMUP_MS)
        uploadSide.rate = 0;
    else
        uploadSide.rate = uint32_t(uploadSide.rateSum * 1000 / (now - history.front().tick));
    return uint32_t(sent);
}

// Refills the socket between two steps. Only the payload count is taken here; the byte counts stay
// in the socket until UploadStep books them in the statistics and credits.
void CUpDownClient::TopUpUploadPackets()
{
    CClientReqSocket* const upload = GetUploadSocket();
    if (uploadState != US_TRANSFERRING || !upload)
        return;
    uploadSide.payloadSent += upload->TakeSentPayload();
    CreateNextBlockPackets();
}

void CUpDownClient::CreateNextBlockPackets()
{
    // Packing starts again once the payload on its way has sunk to PACK_RESUME and then goes on up
    // to PACK_AHEAD, so that it runs in batches and not for each packet sent.
    if (uploadSide.requestedBlocks.empty() || GetPayloadInBuffer() > PACK_RESUME)
        return;
    try
    {
        while (!uploadSide.requestedBlocks.empty() && GetPayloadInBuffer() < PACK_AHEAD)
        {
            Requested_Block_Struct& block = *uploadSide.requestedBlocks.front();
            CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(block.fileHash.data()) : nullptr;
            if (!file)
                throw LoadResourceString(STRING_FILE_NOT_FOUND);
            const uint64_t size = file->GetFileSize();
            // The peer's numbers are checked against the file before anything is read.
            if (block.start >= size || block.end > size)
                throw LoadResourceString(STRING_BLOCK_PAST_END);
            const uint64_t amount = block.start > block.end ? block.end + size - block.start : block.end - block.start;
            const bool fromPartFile = file->IsPartFile();
            // Checked for files still being downloaded, so that missing data is never sent. The
            // last byte is end - 1, because the block's end is exclusive.
            if (fromPartFile && !static_cast<CPartFile*>(file)->GetRanges().IsRangeComplete(block.start, block.end - 1))
                throw LoadResourceString(STRING_INCOMPLETE_BLOCK);
            // Must stay ahead of the read: the buffer holds no more than MAX_BLOCK and a small
            // reserve.
            if (amount > MAX_BLOCK)
                throw LoadResourceString(STRING_BLOCK_TOO_LARGE);

            uint8_t* const data = ReadBuffer();
            // The block is being fetched. It stays at the front of the queue with nothing counted,
            // and the next call tries it again.
            if (!ReadBlockForPacking(file->GetFilePath(), block.start, uint32_t(amount), data))
                return;
            SetUploadFile(file);

            // The cache is tested first, because it gets the plain bytes as an HTTP body and never
            // a compressed block.
            if (cacheUpState == CACHE_UP_UPLOADING)
                CreateCachePackets(data, uint32_t(amount), block, fromPartFile);
            else if (!NeverCompressed(file->GetFileName()) && dataCompVersion == 1)
                CreatePackedPackets(data, uint32_t(amount), block, fromPartFile);
            else
                CreatePlainPackets(data, uint32_t(amount), block, fromPartFile);

            file->Statistic().AddTransferred(amount);
            // Counted after the packets are made, so a block that throws leaves no trace here. The
            // size is that of the file data, even if the block went out packed.
            uploadSide.payloadQueued += amount;
            uploadSide.doneRanges.emplace(block.start, block.end);
            // The block object itself does not move, only its owner changes.
            uploadSide.doneBlocks.push_front(std::move(uploadSide.requestedBlocks.front()));
            uploadSide.requestedBlocks.pop_front();
        }
    }
    catch (const QString& error)
    {
        if (thePrefs.GetBool(EPref::Verbose))
            WriteDebugLogWarning(FormatPrintf(LoadResourceString(STRING_PACKAGE_ERROR),
                                              GetUserName() ? *GetUserName() : QString(), error));
        EndSessionAndConnection(QStringLiteral("Client error: ") + error);
    }
    catch (const SReadError& error)
    {
        if (thePrefs.GetBool(EPref::Verbose))
            WriteDebugLogWarning("Failed to create upload package for %s - %s",
                                 GetUserName() ? *GetUserName() : QString(), error.message);
        EndSessionAndConnection(QStringLiteral("Failed to create upload package.") + error.message);
    }
}

void CUpDownClient::EndSessionAndConnection(const QString& reason)
{
    if (theApp.uploadqueue)
        theApp.uploadqueue->EndUploadSession(this, reason);
    // The callers still use this client: the connection is shut here and its end goes the usual way, from the
    // event loop, which disconnects the client instead of leaving the socket silent until its time-out.
    if (socket && socket->GetSocketHandle() != INVALID_SOCKET)
        socket->ShutDown(SHUT_RDWR);
}

void CUpDownClient::CreateCachePackets(const uint8_t* data, uint32_t length, const Requested_Block_Struct& block,
                                       bool fromPartFile)
{
    if (!cacheUpSocket)
        throw QStringLiteral("Failed to upload to PeerCache - missing socket; %1").arg(DbgGetClientInfo());
    std::vector<COVSocket::SFileDataPacket> packets;
    // The header goes in line with the data, so that it never overtakes the body of an earlier request.
    if (!cacheHttpHeaderSent)
    {
        const CKnownFile* file =
            theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(block.fileHash.data()) : nullptr;
        // An HTTP range names its last byte, hence end - 1: a block from 0 to 184320 gives "bytes
        // 0-184319" and a length of 184320.
        const QByteArray header = "HTTP/1.0 206\r\nContent-Range: bytes " +
                                  QByteArray::number(qulonglong(block.start)) + '-' +
                                  QByteArray::number(qulonglong(block.end - 1)) + '/' +
                                  QByteArray::number(qulonglong(file ? file->GetFileSize() : 0)) +
                                  "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                  QByteArray::number(qulonglong(block.end - block.start)) + "\r\nServer: Ovrix/" +
                                  CServiceRegistry::GetVersionLong().toLatin1() + "\r\n\r\n";
        auto packet = std::make_unique<CRawPacket>(header);
        theStats.AddUpOverheadFileRequest(packet->GetSize());
        // The header carries no file data, so its payload is 0; otherwise more would be counted as
        // sent than was queued.
        packets.push_back({std::move(packet), 0});
        cacheHttpHeaderSent = true;
    }
    const uint32_t piece = PieceLength(length);
    uint32_t offset = 0;
    while (offset < length)
    {
        const uint32_t left = length - offset;
        const uint32_t size = left < 2 * piece ? left : piece;
        packets.push_back({CRawPacket::CRawPacketFromBytes(data + offset, size, fromPartFile), size});
        offset += size;
    }
    cacheUpSocket->SendFileData(std::move(packets));
}

void CUpDownClient::CreatePlainPackets(const uint8_t* data, uint32_t length, const Requested_Block_Struct& block,
                                       bool fromPartFile)
{
    const uint32_t piece = PieceLength(length);
    std::vector<COVSocket::SFileDataPacket> packets;
    packets.reserve(length / piece);
    uint32_t offset = 0;
    while (offset < length)
    {
        const uint32_t left = length - offset;
        const uint32_t size = left < 2 * piece ? left : piece;
        const uint64_t start = block.start + offset;
        const uint64_t end = start + size;
        // Decided for each piece by its end, so a block that crosses 4 GiB starts with 32-bit
        // packets and goes on with 64-bit ones. The header is the file hash followed by the start
        // and the exclusive end.
        const bool large = end > 0xFFFFFFFFull;
        // Filled in place: every byte of a block passes here, so it is copied only once, from the read.
        const uint32_t header = large ? BLOCK_HEADER_64 : BLOCK_HEADER_32;
        auto packet = Packet::PacketForOverwrite(large ? OP_SENDINGPART_I64 : OP_SENDINGPART, header + size,
                                                 large ? PROT_EXTENDED : PROT_EDONKEY, fromPartFile);
        uint8_t* const out = packet->GetPayload();
        std::memcpy(out, block.fileHash.data(), 16);
        if (large)
        {
            StoreLittleEndian<uint64_t>(start, out + 16);
            StoreLittleEndian<uint64_t>(end, out + 24);
        }
        else
        {
            StoreLittleEndian<uint32_t>(uint32_t(start), out + 16);
            StoreLittleEndian<uint32_t>(uint32_t(end), out + 20);
        }
        std::memcpy(out + header, data + offset, size);
        theStats.AddUpOverheadFileRequest(large ? BLOCK_HEADER_64 : BLOCK_HEADER_32);
        packets.push_back({std::move(packet), size});
        offset += size;
    }
    socket->SendFileData(std::move(packets));
}

void CUpDownClient::CreatePackedPackets(const uint8_t* data, uint32_t length, const Requested_Block_Struct& block,
                                        bool fromPartFile)
{
    if (LooksIncompressible(data, length))
    {
        CreatePlainPackets(data, length, block, fromPartFile);
        return;
    }
    uLongf packedLength = length + 300;
    uint8_t* const packed = PackBuffer();
    // On input, packedLength is the room in the buffer; on return it is the size used. If the
    // result does not fit or is no smaller than the block, the block goes out plain.
    if (compress2(packed, &packedLength, data, length, Z_BEST_COMPRESSION) != Z_OK || packedLength >= length)
    {
        CreatePlainPackets(data, length, block, fromPartFile);
        return;
    }
    const uint32_t total = uint32_t(packedLength);
    // Decided once for the whole block, unlike in plain packets, because each piece carries the
    // block's start and not its own.
    const bool large = block.start > 0xFFFFFFFFull || block.end > 0xFFFFFFFFull;
    const uint32_t piece = PieceLength(total);
    const uint32_t header = large ? PACKED_BLOCK_HEADER_64 : PACKED_BLOCK_HEADER_32;
    std::vector<COVSocket::SFileDataPacket> packets;
    packets.reserve(total / piece);
    uint32_t offset = 0;
    uint32_t payloadLeft = length;
    while (offset < total)
    {
        const uint32_t left = total - offset;
        const uint32_t size = left < 2 * piece ? left : piece;
        auto packet = Packet::PacketForOverwrite(large ? OP_COMPRESSEDPART_I64 : OP_COMPRESSEDPART, header + size,
                                                 PROT_EXTENDED, fromPartFile);
        uint8_t* const out = packet->GetPayload();
        std::memcpy(out, block.fileHash.data(), 16);
        if (large)
            StoreLittleEndian<uint64_t>(block.start, out + 16);
        else
            StoreLittleEndian<uint32_t>(uint32_t(block.start), out + 16);
        // The last four header bytes hold the packed size of the whole block, the same in each
        // piece.
        StoreLittleEndian<uint32_t>(total, out + header - 4);
        std::memcpy(out + header, packed + offset, size);
        theStats.AddUpOverheadFileRequest(BLOCK_HEADER_32);
        offset += size;
        // Splits the block's file bytes over the packed pieces, and the last piece takes what
        // rounding left. A block of 30000 bytes packed into 20481 goes out as 10240 and 10241
        // bytes, with shares of 14999 and 15001. The product needs 64 bits for large blocks.
        const uint32_t share = offset == total ? payloadLeft : uint32_t(uint64_t(size) * length / total);
        payloadLeft -= share;
        packets.push_back({std::move(packet), share});
    }
    socket->SendFileData(std::move(packets));
}

void CUpDownClient::SendOutOfPartsThenRequeue()
{
    auto packet = std::make_unique<Packet>(OP_OUTOFPARTREQS, 0, PROT_EDONKEY);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
    // Stays set until ChangeUploadState gives the peer a slot again.
    SetFlag(FLAG_OUT_OF_PART_REQS, true);
    if (theApp.uploadqueue)
        theApp.uploadqueue->AddClientToQueue(this, true);
}

// The done ranges go as well, so that the peer may ask for the same ranges again later.
void CUpDownClient::ClearUploadBlockRequests()
{
    if (socket)
        socket->DropQueuedPackets();
    uploadSide.requestedBlocks.clear();
    uploadSide.doneBlocks.clear();
    uploadSide.doneRanges.clear();
}

bool CUpDownClient::SendQueueRank()
{
    if (!ExtProtocolAvailable())
        return false;
    // Peers outside the community are never queued: they all get the one made-up rank.
    const uint32_t rank =
        communityMember ? (theApp.uploadqueue ? theApp.uploadqueue->GetQueueRank(this) : 0) : GetFakeQueueRank(false);
    // Rank 0 means there is no place to report, so no packet is sent.
    if (rank == 0)
        return false;
    auto packet = std::make_unique<Packet>(OP_QUEUERANKING, 12, PROT_EXTENDED);
    uint8_t* payload = packet->GetPayload();
    std::memset(payload, 0, 12);
    // The rank takes the first two bytes, low byte first, and the other ten stay zero: rank 300 is
    // sent as 44 and 1.
    payload[0] = uint8_t(rank);
    payload[1] = uint8_t(rank >> 8);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    return SendPacket(std::move(packet), true);
}

// Bans a peer that asks for the same file too often. The first request is only noted; each repeat
// within ten minutes adds one, so requests at minutes 0, 1, 2, 3 and 4 lead to the ban at the
// fifth. A longer pause or a valid friend slot takes one off instead, and repeats while we
// download from the peer are not counted.
void CUpDownClient::CountFileRequest(const uint8_t* fileHash)
{
    const uint32_t now = ::GetTickCount();
    auto& requests = uploadSide.fileRequests;
    const auto found = std::find_if(requests.begin(), requests.end(),
                                    [fileHash](const SUploadSide::SFileRequest& r)
                                    { return std::equal(r.fileHash.begin(), r.fileHash.end(), fileHash); });
    if (found == requests.end())
    {
        SUploadSide::SFileRequest entry;
        std::copy_n(fileHash, entry.fileHash.size(), entry.fileHash.begin());
        entry.lastAsked = now;
        requests.push_front(entry);
        return;
    }
    if (now - found->lastAsked >= FILE_REQUEST_FORGET_MS || HasValidFriendSlot())
    {
        if (found->badRequests > 0)
            --found->badRequests;
    }
    else if (downloadState != DS_DOWNLOADING && ++found->badRequests == FILE_REQUESTS_TO_BAN)
        Ban();
    found->lastAsked = now;
}
