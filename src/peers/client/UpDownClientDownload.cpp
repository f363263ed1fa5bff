/*
 * Drives the download side of one peer, from the first question about a file to the last stored
 * byte. AskForDownload connects, SendFileRequest puts the questions, and the name, status and hash
 * set answers lead to SendUploadRequest; once the peer accepts, SendBlockRequests and
 * ProcessBlockPacket call each other until nothing is left to ask. SetDownloadState is the gate of
 * this path: entering or leaving DS_DOWNLOADING does the session bookkeeping there and frees the
 * ranges reserved for the peer. The handlers share reqFile, the part map and the two block lists,
 * so blocks must be released while reqFile is still the file they belong to. A malformed or
 * unrequested packet is mostly answered by throwing a text. Queue re-asks over UDP, rank flood
 * checks and AICH recovery work beside this path on the same state.
 */
#include "peers/client/UpDownClient.h"
#include "files/known/SourceExchangeAnswer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/AICHHash.h"
#include "core/crypto/HashCoding.h"
#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/hashing/AICHHashTree.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/credits/ClientCredits.h"
#include "peers/list/ClientList.h"
#include "peers/peercache/PeerCacheDownSocket.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/Clock.h"
#include "peers/list/ClientListViews.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t STRING_WRONG_FILE_ID = 145;
constexpr uint32_t STRING_BAD_HASHSET = 146;
constexpr uint32_t STRING_BAD_DATA_BLOCK = 147;
constexpr uint32_t STRING_BAD_QUEUERANKING = 478;
constexpr uint32_t STRING_BAD_COMPRESSED = 683;

constexpr uint32_t TIMEOUT_TRANSFERRING_MS = 160000;
constexpr uint32_t TIMEOUT_DEFAULT_MS = 40000;
// Compared with the time since lastBlockReceived, which SendBlockRequests and each accepted block
// packet restart; 100000 ms is the 100 seconds named in the time-out text.
constexpr uint32_t DOWNLOAD_TIMEOUT_MS = 100000;
constexpr uint32_t TOOMANYCONNS_KAD_BACKDATE_MS = 1200000;
constexpr uint32_t SESSION_RENEWAL_INTERVAL_MS = 600000;
// Subtracted from the file's request stamp. MaySendSourceRequest adds 22050 ms to the clock, so
// right after a request a stamp set this way reads as 1755900 + 22050 = 1777950 ms old.
constexpr uint32_t SOURCE_REQUEST_BACKDATE_MS = 1755900;
constexpr uint32_t MAX_RATE_SAMPLES = 500;
constexpr uint32_t REFRESH_EVERY_RATE_CALLS = 30;
constexpr uint32_t REFRESH_INTERVAL_MS = 1000;
constexpr uint16_t WANTED_BLOCKS = 3;
// The slow-peer limits in SendBlockRequests apply only while the gaps of the file total no more
// than four parts.
constexpr uint64_t SLOW_PEER_REST = 4 * ED2K_PART_SIZE;
constexpr uint32_t SLOW_PEER_RATE = 600;
constexpr uint32_t MEDIUM_PEER_RATE = 1200;
constexpr uint64_t NEW_PEER_PAYLOAD = 40960;
// Caps only the first output buffer of a packed piece: a payload of 10000 bytes gets 20000, while
// payloads above 92310 bytes all start with 184620.
constexpr uint32_t MAX_UNZIP_CHUNK = 184620;
constexpr uint64_t MAX_32BIT_END = 0xFFFFFFFFull;
constexpr uint32_t UDP_REASK_MIN_SENT = 3;
constexpr uint32_t QUEUE_RANKING_SIZE = 12;
constexpr int32_t QR_FLOOD_BAN_COUNT = 2;
// File hash, 16-bit part number and root hash. SendAICHRequest writes exactly this layout and
// ProcessAICHRequest refuses any other length.
constexpr uint32_t AICH_REQUEST_SIZE = 16 + 2 + CAICHHash::HASHSIZE;
// Lies outside zlib's own result codes, so a caller can tell data beyond the block from an error
// that inflate reported.
constexpr int Z_ERROR_BEYOND_BLOCK = 666;

// Builds the text that the packet handlers throw; the suffix tells which handler and which check
// failed.
QString WrongFileID(const char* where)
{
    return LoadResourceString(STRING_WRONG_FILE_ID) + QString::fromLatin1(where);
}

// A null file never matches, so one test rejects both a foreign hash and a packet that arrives
// while nothing is requested. The pointer must have 16 readable bytes, which is why callers check
// the packet size first.
bool SameHash(const uint8_t* a, const CPartFile* file)
{
    return file && std::memcmp(a, file->GetFileHash().data(), 16) == 0;
}
} // namespace

// ---- State

void CUpDownClient::SetDownloadState(EDownloadState state, const QString& reason)
{
    // Setting the same state again does nothing, so the session start and end work below runs once
    // for each real transition.
    if (downloadState == state)
        return;
    // The mark set by OnPartNeededAgain belongs to one stay in DS_NONEEDEDPARTS and ends with any
    // change of state.
    partNeededAgain = false;
    const uint32_t now = GetTickCount();
    if (state == DS_CONNECTING)
        lastConnectAttempt = now;
    else if (state == DS_NONEEDEDPARTS && reqFile)
        lastAsked[reqFile] = now;
    else if (state == DS_TOOMANYCONNSKAD)
        lastConnectAttempt = now - TOOMANYCONNS_KAD_BACKDATE_MS;

    if (state == DS_DOWNLOADING)
    {
        if (reqFile)
        {
            if (CPreferenceStore::VerboseAnd(EPref::LogUlDlEvents))
                WriteDebugLog("Download session started. User: %s in SetDownloadState(). New State: %i",
                              DbgGetClientInfo(), int(state));
            reqFile->AddDownloadingSource(this);
        }
        if (socket)
        {
            // During a transfer the socket may stay silent for 160 seconds; on leaving the state
            // it goes back to 40.
            socket->SetTimeOut(TIMEOUT_TRANSFERRING_MS);
            // The download limit holds from the first byte of the session on.
            if (DownloadServices().downloadQueue)
                socket->SetDownloadBucket(DownloadServices().downloadQueue->GetDownloadBucket());
        }
    }
    else if (downloadState == DS_DOWNLOADING)
    {
        if (reqFile)
            reqFile->RemoveDownloadingSource(this);
        if (socket)
            socket->SetTimeOut(TIMEOUT_DEFAULT_MS);
        if (CPreferenceStore::VerboseAnd(EPref::LogUlDlEvents))
        {
            // For DS_NONEEDEDPARTS this fixed text replaces whatever reason the caller passed.
            const QString why =
                state == DS_NONEEDEDPARTS ? QStringLiteral("NNP. You don't need any parts from this client.") : reason;
            // Must come before the resets below, since the length, payload and pending block count
            // are all read from the session that is ending.
            WriteDebugLog("Download session ended: %s User: %s in SetDownloadState(). New State: %i, Length: %s, "
                          "Payload: %s, Transferred: %s, Req blocks not yet completed: %i.",
                          why, DbgGetClientInfo(), int(state),
                          FormatTimeSpan(downStartTime ? (now - downStartTime) / 1000 : 0),
                          FormatByteSize64(sessionPayloadDown), FormatByteSize64(transferredDown - sessionBaseDown),
                          int(pendingBlocks.size()));
        }
        // Moving the base up to the running total makes the next session's transferred amount
        // start at zero without touching the total itself.
        sessionBaseDown = transferredDown;
        sessionPayloadDown = 0;
        // The session counts as successful only if something was stored during it and it did not
        // end in an error.
        CPreferenceStore::AddDownSession(transferredInSession && state != DS_ERROR);
        // Zero means that no start was recorded, in which case no session time is added.
        if (downStartTime)
            CPreferenceStore::AddDownSessionTime((now - downStartTime) / 1000);
        downStartTime = 0;
        downloadState = state;
        // Frees the reserved ranges so that other sources can take them. The set of blocks asked
        // for lasts one session too, so a later session may ask for the same blocks again.
        ClearDownloadBlockRequests();
        askedInSession.clear();
        downloadRate = 0;
        // The samples and their sum are cleared together, because UpdateDownloadRate relies on the
        // sum matching the entries in the list.
        rateHistory.clear();
        rateHistorySum = 0;
        // Only DS_NONE discards the part map; in the other states the knowledge of what the peer
        // has stays usable.
        if (state == DS_NONE)
        {
            partStatus.clear();
            partCount = 0;
        }
        if (socket)
        {
            // Detaches the socket from the shared bucket when the session ends. The limit itself
            // is lifted too, except after an error.
            socket->SetDownloadBucket(nullptr);
            if (state != DS_ERROR)
                socket->DisableDownloadLimit();
        }
    }

    downloadState = state;
    if (state == DS_DOWNLOADING)
    {
        if (extendedVersion > 0)
            remoteQueueFull = false;
        // A peer that is uploading to us holds no queue place, so the old rank must not remain on
        // display.
        SetRemoteQueueRank(0, false);
        fileRequestCount = 0;
    }
    RefreshDisplay(true);
}

// Changing the file drops everything learnt about the old one: part map, rank, file name and AICH
// root. Setting the same file keeps all of it, while null always resets. Reserved blocks are not
// released here, so end the session first; ClearDownloadBlockRequests would otherwise release them
// against the new file.
void CUpDownClient::SetRequestedFile(CPartFile* file)
{
    if (!(file && file == reqFile))
    {
        partStatus.clear();
        partCount = 0;
        remoteQueueRank = 0;
        clientFilename.clear();
        completeSource = false;
        reqFileAICHHash.reset();
    }
    reqFile = file;
}

// ---- Asking for the file

bool CUpDownClient::AskForDownload()
{
    // A UDP ping still open when the TCP ask comes due counts as unanswered. The count feeds the
    // ratio by which UDPReaskForDownload stops pinging this peer.
    if (reaskPending)
    {
        ++udpReasksUnanswered;
        if (theApp.downloadqueue)
            theApp.downloadqueue->AddFailedUDPFileReasks();
        reaskPending = false;
    }
    if (!IsSocketConnected())
    {
        // At the connection limit no attempt is made: the peer is parked in DS_TOOMANYCONNS and
        // the last attempt time stays as it was.
        if (theApp.listensocket && theApp.listensocket->AtConnectionLimit(false))
        {
            if (downloadState != DS_TOOMANYCONNS)
                SetDownloadState(DS_TOOMANYCONNS);
            return true;
        }
        lastConnectAttempt = GetTickCount();
        if (HasLowID())
        {
            // A peer that was never asked about this file skips both waiting cases below and goes
            // on to the connection attempt.
            const bool askedBefore = GetLastAskedTick(reqFile) != 0;
            if (GetUploadState() == US_ONQUEUE && !reaskPending && askedBefore)
            {
                SetDownloadState(DS_ONQUEUE);
                // An open re-ask also keeps UDPReaskForDownload from sending a ping in the
                // meantime.
                reaskPending = true;
                return true;
            }
            // Without a callback through its server a LowID peer cannot be reached from here, so
            // it waits in DS_LOWTOLOWIP.
            if (!theApp.CanDoCallback(serverIP, serverPort) && askedBefore)
            {
                if (downloadState != DS_LOWTOLOWIP)
                    SetDownloadState(DS_LOWTOLOWIP);
                reaskPending = true;
                return true;
            }
        }
    }
    lastConnectAttempt = GetTickCount();
    // Comes before connecting because it can change reqFile; the questions sent after the
    // connection then concern the file that was chosen.
    SwapToBetterFile(QStringLiteral("A4AF check before tcp file reask. CUpDownClient::AskForDownload()"), false, false,
                     true, false);
    SetDownloadState(DS_CONNECTING);
    return TryToConnect();
}

// Adds the request to the given multipacket or, with a null bundle, sends it as a packet of its
// own. The permission check also covers a null reqFile, so the lines after it may use the file
// freely.
void CUpDownClient::SendSourceRequestIfAllowed(CSafeMemFile* bundle)
{
    if (!MaySendSourceRequest(reqFile, false))
        return;
    const bool sx2 = SupportsSourceExchange2();
    const uint32_t now = GetTickCount();
    // The file's stamp is set back while the peer's own stamp gets the true time;
    // MaySendSourceRequest reads the two separately.
    reqFile->SetLastSourceRequest(now - SOURCE_REQUEST_BACKDATE_MS);
    lastSourceRequest = now;
    if (CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange))
        WriteDebugLog("SXSend (%s): Client source request; %s, File=\"%s\"", sx2 ? "Version 2" : "Version 1",
                      DbgGetClientInfo(), reqFile->GetFileName());
    // Either form: the opcode leads in a multipacket, whose hash is the bundle's own; the second form's version
    // and options come first, and a packet of its own ends with the hash.
    const uint8_t opcode = sx2 ? OP_REQUESTSOURCES2 : OP_REQUESTSOURCES;
    CSafeMemFile data(16 + 3);
    CSafeMemFile& out = bundle ? *bundle : data;
    if (bundle)
        out.WriteUInt8(opcode);
    if (sx2)
    {
        out.WriteUInt8(CSourceExchangeAnswer::SOURCEEXCHANGE2_VERSION);
        out.WriteUInt16(0);
    }
    if (bundle)
        return;
    data.WriteHash16(reqFile->GetFileHash().data());
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, opcode);
    theStats.AddUpOverheadSourceExchange(packet->GetSize());
    SendPacket(std::move(packet), true);
}

// Puts all questions of one ask: file name, part status, sources and AICH root. A peer that
// supports multipackets gets them in one packet, any other gets one packet for each question. The
// swap at the start can change or clear reqFile, so the null check has to follow it.
void CUpDownClient::SendFileRequest()
{
    SwapToBetterFile(QStringLiteral("A4AF check before tcp file reask. CUpDownClient::SendFileRequest()"), false, false,
                     true, false);
    if (!reqFile)
        return;
    ++fileRequestCount;

    // Shared by both packet forms. What is appended depends on the request version the peer
    // announced: the part map from version 1, the complete source count from version 2. A peer of
    // a lower version would not expect these bytes.
    auto writeNameRequest = [this](CSafeMemFile& data)
    {
        if (extendedRequestsVersion >= 1)
            reqFile->WritePartMap(data);
        if (extendedRequestsVersion >= 2)
            data.WriteUInt16(reqFile->GetCompleteSourcesCount());
    };

    if (SupportMultiPacket())
    {
        const bool extended = GetFlag(FLAG_EXT_MULTIPACKET);
        CSafeMemFile data(64);
        data.WriteHash16(reqFile->GetFileHash().data());
        // Only the extended multipacket carries the file size; the opcode chosen when the packet
        // is built must agree with this.
        if (extended)
            data.WriteUInt64(reqFile->GetFileSize());
        data.WriteUInt8(OP_REQUESTFILENAME);
        writeNameRequest(data);
        // A file of one part needs no status question, since ProcessFileInfo takes the name answer
        // alone as proof that the peer has the part.
        if (reqFile->GetPartCount() > 1)
            data.WriteUInt8(OP_SETREQFILEID);
        // Here the file hash already stands at the head of the packet, so the source request and
        // the AICH question add just their opcodes and fields.
        SendSourceRequestIfAllowed(&data);
        if (IsSupportingAICH())
            data.WriteUInt8(OP_AICHFILEHASHREQ);
        auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, extended ? OP_MULTIPACKET_EXT : OP_MULTIPACKET);
        theStats.AddUpOverheadFileRequest(packet->GetSize());
        SendPacket(std::move(packet), true);
    }
    else
    {
        CSafeMemFile name(64);
        name.WriteHash16(reqFile->GetFileHash().data());
        writeNameRequest(name);
        auto packet = Packet::PacketFromMemFile(name, PROT_EDONKEY, OP_REQUESTFILENAME);
        theStats.AddUpOverheadFileRequest(packet->GetSize());
        SendPacket(std::move(packet), true);
        if (reqFile->GetPartCount() > 1)
        {
            CSafeMemFile id(16);
            id.WriteHash16(reqFile->GetFileHash().data());
            packet = Packet::PacketFromMemFile(id, PROT_EDONKEY, OP_SETREQFILEID);
            theStats.AddUpOverheadFileRequest(packet->GetSize());
            SendPacket(std::move(packet), true);
        }
        SendSourceRequestIfAllowed(nullptr);
        if (IsSupportingAICH())
        {
            CSafeMemFile aich(16);
            aich.WriteHash16(reqFile->GetFileHash().data());
            packet = Packet::PacketFromMemFile(aich, PROT_EXTENDED, OP_AICHFILEHASHREQ);
            theStats.AddUpOverheadFileRequest(packet->GetSize());
            SendPacket(std::move(packet), true);
        }
    }
    if (extendedVersion > 0)
    {
        // The queue counts as full until the peer shows otherwise; a ranking packet or the start
        // of a download clears the mark.
        remoteQueueFull = true;
        SetRemoteQueueRank(0, false);
    }
    StampLastAsked();
}

// Decides whether this peer may be asked for more sources of the given file. With
// sourceExchangeCheck set, a file other than reqFile must also be clearly worse off than reqFile
// in usable sources. Peers without the complete file are judged first by how rare the file is;
// whoever is not settled there falls through to the slower rule at the end.
bool CUpDownClient::MaySendSourceRequest(CPartFile* file, bool sourceExchangeCheck)
{
    if (!file || !reqFile)
        return false;
    // All elapsed times read 22050 ms longer than they are, so the limit of 1800000 is passed
    // after 1777950 real milliseconds.
    const uint32_t t = GetTickCount() + 22050;
    const uint32_t passedFile = t - file->GetLastSourceRequest();
    const uint32_t passedPeer = t - lastSourceAnswer;
    // Zero stands for a peer that was never asked, for which the limits on the time since its last
    // answer do not apply.
    const bool askedBefore = lastSourceRequest != 0;
    const bool other = file != reqFile;
    // For another file the counts are taken as if this peer had already joined it.
    const uint32_t sources = file->GetSourceCount() + (other ? 1 : 0);
    const uint32_t valid = file->GetUsableSourceCount() + (other ? 1 : 0);
    const uint32_t requestedValid = reqFile->GetUsableSourceCount();
    const bool anotherFile = sourceExchangeCheck && other;

    if (!(extendedProtocol && (SupportsSourceExchange2() || sourceExchange1Version >= 2)))
        return false;
    if (!(reqFile->GetSourceLimit() > sources))
        return false;

    if (!completeSource)
    {
        // A file with ten sources or fewer is rare enough that a first ask, or one more than 30
        // minutes after the last answer, is allowed at once.
        if ((!askedBefore || passedPeer > 1800000) && sources <= 10 &&
            !(anotherFile && (requestedValid <= valid || requestedValid < 4)))
            return true;
        if (!(askedBefore && passedPeer <= 1800000))
        {
            // Above 50 sources the usable ones decide. With 60 sources of the requested file, 30
            // usable hold the request back since 30 + 25 is below 60, but 40 do not. Independently
            // of that, five minutes must have passed for the file.
            const bool heldBack = (sources > 50 && (anotherFile || valid + 25 < sources)) || passedFile <= 300000 ||
                                  (anotherFile && (valid > 5 || requestedValid <= valid));
            if (!heldBack)
                return true;
        }
    }
    // Reached by complete sources and by those held back above: two hours since the peer's last
    // answer if it was asked before, then twenty minutes for the file.
    if (askedBefore && passedPeer <= 7200000)
        return false;
    if (passedFile <= 1200000 || (anotherFile && (valid > 5 || requestedValid <= valid)))
        return false;
    return true;
}

// ---- Answers to the file request

void CUpDownClient::SendHashSetRequest()
{
    // Returning here leaves the part hashes marked as needed, so another source can still be asked
    // for them.
    if (!socket)
        return;
    CSafeMemFile data(16);
    data.WriteHash16(reqFile->GetFileHash().data());
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_HASHSETREQUEST);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
    SetDownloadState(DS_REQHASHSET);
    // ProcessHashSet accepts a hash set only while this flag is set.
    SetFlag(FLAG_HASHSET_REQUESTING, true);
    // Only one source is asked at a time.
    reqFile->SetPartHashesNeeded(false);
}

// Takes the file name answer. For a file with a single part it also does the work of
// ProcessFileStatus, because no status was asked for; for larger files the download goes on when
// the status arrives.
void CUpDownClient::ProcessFileInfo(CSafeMemFile& data, CPartFile* file)
{
    if (!file)
        throw WrongFileID(" (ProcessFileInfo; file==NULL)");
    if (!reqFile)
        throw WrongFileID(" (ProcessFileInfo; reqfile==NULL)");
    if (file != reqFile)
        throw WrongFileID(" (ProcessFileInfo; reqfile!=file)");
    clientFilename = data.ReadString(GetUnicodeSupport());

    if (reqFile->GetPartCount() == 1)
    {
        partCount = 1;
        partStatus.assign(1, 1);
        completeSource = true;
        RefreshDisplay(true);
        reqFile->RefreshListRow();
        // Part hashes come before any data: while they are missing the hash set is requested, and
        // ProcessHashSet then sends the upload request.
        if (!reqFile->ArePartHashesNeeded())
            SendUploadRequest();
        else
            SendHashSetRequest();
        reqFile->UpdatePartAvailability();
        reqFile->CountAvailableParts();
    }
}

// Reads one bit for each part, lowest bit first, and tells whether the peer has a part that is
// still incomplete here. With a count of 10 and the bytes 0x05 0x02, parts 0, 2 and 9 are present
// and the upper six bits of the second byte are ignored. The caller must have checked reqFile.
bool CUpDownClient::TakePartMap(CSafeMemFile& data, uint16_t count)
{
    partCount = count;
    partStatus.assign(count, 0);
    bool needed = false;
    for (uint32_t done = 0; done < count;)
    {
        const uint8_t bits = data.ReadUInt8();
        for (uint32_t bit = 0; bit < 8 && done < count; ++bit, ++done)
        {
            partStatus[done] = (bits >> bit) & 1u;
            if (partStatus[done] && !reqFile->GetRanges().IsRangeComplete(uint64_t(done) * ED2K_PART_SIZE,
                                                                          uint64_t(done + 1) * ED2K_PART_SIZE - 1))
                needed = true;
        }
    }
    return needed;
}

// Takes the peer's part map from a TCP or a UDP answer. The UDP form only sets the state, while
// the TCP form goes straight on to the hash set or upload request, or looks for another file when
// nothing is needed.
void CUpDownClient::ProcessFileStatus(bool byUDP, CSafeMemFile& data, CPartFile* file)
{
    if (!reqFile)
        throw WrongFileID(" (ProcessFileStatus; reqfile==NULL)");
    if (file != reqFile)
        throw WrongFileID(" (ProcessFileStatus; reqfile!=file)");
    const uint16_t count = data.ReadUInt16();
    bool needed = false;
    // A count of zero carries no map and means that the peer has the whole file, so every part is
    // marked as present.
    if (count == 0)
    {
        partCount = reqFile->GetPartCount();
        partStatus.assign(partCount, 1);
        completeSource = true;
        needed = true;
    }
    else
    {
        if (count != reqFile->GetED2KPartCount())
        {
            if (CPreferenceStore::GetVerbose())
            {
                WriteDebugLogWarning("FileName: \"%s\"", clientFilename);
                WriteDebugLogWarning("FileStatus: %s", reqFile->GetFileName());
            }
            // The old map is dropped before the throw, so that a peer with a contradictory status
            // is not picked by stale parts.
            partCount = 0;
            partStatus.clear();
            throw FormatPrintf("ProcessFileStatus - wrong part number recv=%u  expected=%u  %s", count,
                               reqFile->GetED2KPartCount(), HashToHexString(reqFile->GetFileHash().data()));
        }
        completeSource = false;
        needed = TakePartMap(data, count);
        // The eD2k count has one more entry for a file that ends on a part boundary; that part is empty.
        if (partStatus.size() > reqFile->GetPartCount())
            partStatus.resize(reqFile->GetPartCount());
        // A file of exactly two full parts arrives with three entries and keeps two, so that
        // partCount equals the size of the map.
        partCount = uint16_t(partStatus.size());
    }

    RefreshDisplay(byUDP);
    reqFile->RefreshListRow();
    if (byUDP)
        SetDownloadState(needed ? DS_ONQUEUE : DS_NONEEDEDPARTS);
    else if (needed)
    {
        if (!reqFile->ArePartHashesNeeded())
            SendUploadRequest();
        else
            SendHashSetRequest();
    }
    else
    {
        // The state goes first: it stamps the ask time under the current reqFile, which the swap
        // on the next line may replace.
        SetDownloadState(DS_NONEEDEDPARTS);
        SwapToBetterFile(QStringLiteral("A4AF for NNP file. CUpDownClient::ProcessFileStatus() TCP"), false, false,
                         true, true);
    }
    // Tested again because the swap may have left the peer with another file or with none.
    if (reqFile)
    {
        reqFile->UpdatePartAvailability();
        reqFile->CountAvailableParts();
    }
}

// Accepts a hash set only as the answer to SendHashSetRequest and only for the current file. Once
// it has been read the upload request follows, which completes the detour that the file answers
// began.
void CUpDownClient::ProcessHashSet(const uint8_t* data, uint32_t size)
{
    if (!GetFlag(FLAG_HASHSET_REQUESTING))
        throw QStringLiteral("unwanted hashset");
    if (size < 16 || !SameHash(data, reqFile))
        throw WrongFileID(" (ProcessHashSet)");
    CSafeMemFile file(data, size);
    if (reqFile->ReadHashset(file, true))
    {
        SetFlag(FLAG_HASHSET_REQUESTING, false);
        SendUploadRequest();
        return;
    }
    // SendHashSetRequest cleared this mark; setting it again lets another source be asked after an
    // unusable answer.
    reqFile->SetPartHashesNeeded(true);
    throw LoadResourceString(STRING_BAD_HASHSET);
}

// Asks for a place in the peer's upload queue. Without a socket or file it returns with the state
// unchanged.
void CUpDownClient::SendUploadRequest()
{
    if (!socket || !reqFile)
        return;
    // The rank that answers this request is expected, so the flood count starts afresh and the
    // flag lets the next rank through CheckQueueRankFlood uncounted.
    SetUnaskedQueueRankCount(0);
    SetFlag(FLAG_QUEUE_RANK_PENDING, true);
    CSafeMemFile data(16);
    data.WriteHash16(reqFile->GetFileHash().data());
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_STARTUPLOADREQ);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
    SetDownloadState(DS_ONQUEUE);
}

// Handles the peer's offer of an upload slot. The session starts only if the file can take data
// now and the peer was waiting in DS_ONQUEUE; if the file cannot, the slot is given back with a
// cancel.
void CUpDownClient::OnUploadAccepted()
{
    SetFlag(FLAG_QUEUE_RANK_PENDING, true);
    // A missing file reads as StatusError and so fails the test for a file that can take data.
    const PartFileStatus status = reqFile ? reqFile->GetStatus() : StatusError;
    if (reqFile && !reqFile->IsStopped() && (status == StatusReady || status == StatusEmpty))
    {
        // CancelTransfer sends one cancel until this flag is cleared, so each accepted slot needs
        // it cleared here.
        SetFlag(FLAG_SENT_CANCEL_TRANSFER, false);
        // Through the provider's cache when both sides can, else straight from the peer.
        if (downloadState == DS_ONQUEUE && !(IsCacheUsable() && RequestViaCache()))
            StartDownloadSession();
        return;
    }
    // The cancel frees the slot. The peer stays queued if the file is merely unable to take data
    // now, but loses its state if the file is gone or stopped.
    CancelTransfer();
    SetDownloadState(!reqFile || reqFile->IsStopped() ? DS_NONE : DS_ONQUEUE);
}

// The start time and the success mark must be set before the block request, because that call can
// end the session at once when the peer has nothing to offer, and the closing bookkeeping reads
// both.
void CUpDownClient::StartDownloadSession()
{
    SetDownloadState(DS_DOWNLOADING);
    transferredInSession = false;
    downStartTime = GetTickCount();
    SendBlockRequests();
}

// ---- Blocks

bool CUpDownClient::FillPendingBlocks(uint16_t wanted)
{
    // Blocks this peer was asked for earlier in the session stay entered as requested while the choice goes on, so
    // that it moves past them; afterwards they are free for other sources.
    std::vector<std::unique_ptr<Requested_Block_Struct>> passedOver;
    // New blocks are picked only when the reserve is empty and the pending list is short;
    // otherwise the reserve is used up first.
    if (downloadBlocks.empty() && pendingBlocks.size() < wanted)
    {
        const SBlockPickContext context = reqFile->MakeBlockPickContext();
        // Each round asks for just the missing number. With three wanted and one pending, two are
        // picked; if one of them was already asked for, the next round picks one more. The loop
        // ends when enough are found or a round passes over none.
        for (bool again = true; again && pendingBlocks.size() + downloadBlocks.size() < wanted;)
        {
            std::vector<std::unique_ptr<Requested_Block_Struct>> picked;
            reqFile->PickBlocksToRequest(*this, context, picked,
                                         uint16_t(wanted - pendingBlocks.size() - downloadBlocks.size()));
            again = false;
            for (auto& block : picked)
            {
                if (askedInSession.contains({block->start, block->end}))
                {
                    passedOver.push_back(std::move(block));
                    again = true;
                }
                else
                    downloadBlocks.push_back(std::move(block));
            }
        }
        for (const auto& block : passedOver)
            reqFile->GetRanges().RemoveRequestedBlock(block->start, block->end);
    }
    while (pendingBlocks.size() < wanted && !downloadBlocks.empty())
    {
        // Ownership moves into the pending entry, leaving an empty pointer at the front of the
        // reserve for the next line to remove.
        pendingBlocks.push_back(std::make_unique<Pending_Block_Struct>(std::move(downloadBlocks.front())));
        downloadBlocks.pop_front();
    }
    // True tells SendBlockRequests that the peer still has needed blocks, although it was asked
    // for them in this session already.
    return !passedOver.empty();
}

// Tops up the pending blocks and sends a request for the first three. With nothing pending the
// transfer is cancelled, and the session is either renewed or ended for lack of needed parts.
// Callers must not rely on the session or its blocks afterwards, since this call can end both.
void CUpDownClient::SendBlockRequests()
{
    lastBlockReceived = GetTickCount();
    if (!reqFile)
        return;

    uint16_t wanted = WANTED_BLOCKS;
    // Near the end of the file a slow or new peer gets fewer blocks, so the last parts are not held up by it.
    if (extendedVersion > 0 && compatibleClient == 0 && reqFile->GetRanges().GetTotalGapSize() <= SLOW_PEER_REST)
    {
        // A rate of 5000 bytes a second with only 20000 bytes stored still gives one block,
        // because the peer is new; a rate of 800 with 50000 bytes stored gives two.
        if (downloadRate < SLOW_PEER_RATE || sessionPayloadDown < NEW_PEER_PAYLOAD)
            wanted = 1;
        else if (downloadRate < MEDIUM_PEER_RATE)
            wanted = 2;
    }
    // Blocks that have become complete would otherwise occupy places and keep new ones from being
    // picked.
    DropFilledPendingBlocks();
    const bool passedOver = FillPendingBlocks(wanted);

    if (pendingBlocks.empty())
    {
        // The cancel comes before a renewal, so the peer's old session is closed when the new
        // upload request reaches it.
        CancelTransfer();
        if (passedOver)
        {
            RenewDownloadSession();
            return;
        }
        // Set before the swap for the same reason as in ProcessFileStatus: the ask time belongs to
        // the file that ran out.
        SetDownloadState(DS_NONEEDEDPARTS);
        SwapToBetterFile(QStringLiteral("A4AF for NNP file. CUpDownClient::SendBlockRequests()"), false, false, true,
                         true);
        return;
    }

    // The request names the first three pending blocks, those on their way included: the peer drops the ranges it
    // has sent or queued already.
    std::array<Pending_Block_Struct*, 3> first{};
    bool large = false;
    size_t n = 0;
    for (auto& pending : pendingBlocks)
    {
        if (n == first.size())
            break;
        first[n++] = pending.get();
        const Requested_Block_Struct& block = *pending->block;
        // The packet carries exclusive ends, so a block whose last byte is at 0xFFFFFFFF ends at
        // 0x100000000 and no longer fits into 32 bits. One such block turns all offsets of the
        // packet into 64-bit ones.
        if (block.start > MAX_32BIT_END || block.end + 1 > MAX_32BIT_END)
            large = true;
    }
    // Offsets cut to 32 bits would name the wrong data, so a peer without large file support
    // cannot continue here.
    if (large && !SupportsLargeFiles())
    {
        CancelTransfer();
        SetDownloadState(DS_ERROR);
        return;
    }

    // The hash and six offsets take 16 + 6 * 4 = 40 bytes, or 16 + 6 * 8 = 64 in the large form.
    CSafeMemFile data(large ? 64 : 40);
    data.WriteHash16(reqFile->GetFileHash().data());
    // All three starts are written before the three ends. An unused place has zero for both, which
    // makes it an empty range.
    for (size_t i = 0; i < first.size(); ++i)
    {
        const uint64_t start = first[i] ? first[i]->block->start : 0;
        large ? data.WriteUInt64(start) : data.WriteUInt32(uint32_t(start));
    }
    for (size_t i = 0; i < first.size(); ++i)
    {
        // Blocks are kept with an inclusive end but sent with an exclusive one: a block from 1000
        // to 1999 goes out as 1000 and 2000.
        const uint64_t end = first[i] ? first[i]->block->end + 1 : 0;
        large ? data.WriteUInt64(end) : data.WriteUInt32(uint32_t(end));
        // Only blocks really named in a request are remembered; FillPendingBlocks passes over them
        // for the rest of the session.
        if (first[i])
            askedInSession.emplace(first[i]->block->start, first[i]->block->end);
    }
    auto packet = large ? Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_REQUESTPARTS_I64)
                        : Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_REQUESTPARTS);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    if (socket && IsSocketConnected())
        SendOnSocket(std::move(packet), true);
    else
        SendPacket(std::move(packet), true);
}

// Leaves the download state, which empties the set of blocks asked for, and joins the peer's queue
// again so that those blocks can be requested in a new session.
void CUpDownClient::RenewDownloadSession()
{
    // A peer counts upload requests for one file that come less than ten minutes apart and bans at the fourth.
    const uint32_t now = GetTickCount();
    // Zero means that no renewal has happened yet. When one comes too early the peer just stays
    // queued, with no new upload request.
    if (lastSessionRenewal != 0 && now - lastSessionRenewal < SESSION_RENEWAL_INTERVAL_MS)
    {
        SetDownloadState(DS_ONQUEUE, QStringLiteral("What is still needed of the peer came in this session already."));
        return;
    }
    lastSessionRenewal = now;
    // Set here so that the reason reaches the session log; the state change inside
    // SendUploadRequest then has no effect.
    SetDownloadState(DS_ONQUEUE, QStringLiteral("What is still needed of the peer came in this session already; "
                                                "a new session is asked for."));
    SendUploadRequest();
}

// Releases the range, destroys the entry and returns the iterator after it. References into the
// block are dead afterwards.
std::list<std::unique_ptr<Pending_Block_Struct>>::iterator
CUpDownClient::ReturnPendingBlock(std::list<std::unique_ptr<Pending_Block_Struct>>::iterator pending)
{
    const Requested_Block_Struct& block = *(*pending)->block;
    if (reqFile)
        reqFile->GetRanges().RemoveRequestedBlock(block.start, block.end);
    return pendingBlocks.erase(pending);
}

// Callers must return right after this call, as their references to the pending block no longer
// hold and the session itself may be over.
void CUpDownClient::GiveUpSpoiltBlock(std::list<std::unique_ptr<Pending_Block_Struct>>::iterator pending)
{
    // The peer sent the block once this session and drops a repeated request for it: it goes back to the download
    // for other sources or the next session, and the peer is asked for the next blocks at once.
    ReturnPendingBlock(pending);
    SendBlockRequests();
}

// Removes blocks whose ranges are complete by now, whichever source filled them. The iterator
// advances through the result of the erase or by one step, never through an erased entry. reqFile
// must be set.
void CUpDownClient::DropFilledPendingBlocks()
{
    for (auto pending = pendingBlocks.begin(); pending != pendingBlocks.end();)
    {
        const Requested_Block_Struct& block = *(*pending)->block;
        pending = reqFile->GetRanges().IsRangeComplete(block.start, block.end) ? ReturnPendingBlock(pending)
                                                                               : std::next(pending);
    }
}

// Takes one piece of a block, plain or packed, with 32-bit or 64-bit offsets. Size, hash and range
// are checked before anything is counted; then the pending block is looked up, the data stored,
// and the next request sent once the block is complete. Packets that come after the peer changed
// to DS_NONEEDEDPARTS still enter the statistics, even if no pending block takes them.
void CUpDownClient::ProcessBlockPacket(const uint8_t* data, uint32_t size, bool packed, bool largeOffsets)
{
    if (downloadState != DS_DOWNLOADING && downloadState != DS_NONEEDEDPARTS)
        return;
    lastBlockReceived = GetTickCount();

    const uint32_t header = packed ? (largeOffsets ? PACKED_BLOCK_HEADER_64 : PACKED_BLOCK_HEADER_32)
                                   : (largeOffsets ? BLOCK_HEADER_64 : BLOCK_HEADER_32);
    if (size < header)
        throw LoadResourceString(STRING_BAD_DATA_BLOCK) + QStringLiteral(" (ProcessBlockPacket)");
    if (!SameHash(data, reqFile))
        throw WrongFileID(" (ProcessBlockPacket)");
    const uint8_t* field = data + 16;
    const uint64_t start = largeOffsets ? LoadLittleEndian<uint64_t>(field) : LoadLittleEndian<uint32_t>(field);
    field += largeOffsets ? 8 : 4;
    const uint32_t payloadLength = size - header;
    uint64_t end = 0;
    if (packed)
        end = start + payloadLength; // the piece's share of the packed stream, exclusive
    else
    {
        end = largeOffsets ? LoadLittleEndian<uint64_t>(field) : LoadLittleEndian<uint32_t>(field);
        // The announced range must match the payload exactly: start 1000 and end 3000 demand 2000
        // bytes. Empty and reversed ranges fail here too.
        if (end <= start || end - start != payloadLength)
            throw LoadResourceString(STRING_BAD_DATA_BLOCK) + QStringLiteral(" (ProcessBlockPacket)");
    }
    const uint8_t* payload = data + header;

    // Traffic and credits are booked before the block is looked up, because the peer did send
    // these bytes even when they turn out to be of no use.
    CPreferenceStore::AddSessionTransferData(payloadLength, 0, clientSoft, userPort, true, friendSlot);
    bytesSinceRate += payloadLength;
    if (credits)
        credits->AddDownloaded(connectIP, payloadLength);

    // A piece belongs to the pending block that contains its start. If there is none, because the
    // block was given up or released, the piece is dropped without an error.
    auto pending = std::find_if(pendingBlocks.begin(), pendingBlocks.end(),
                                [start](const std::unique_ptr<Pending_Block_Struct>& item)
                                { return item->block->start <= start && start <= item->block->end; });
    if (pending == pendingBlocks.end())
        return;
    Pending_Block_Struct& current = **pending;
    Requested_Block_Struct& block = *current.block;
    lastBlockOffset = start;

    uint32_t stored = 0;
    uint64_t storedEnd = 0;
    if (packed)
    {
        // The output grows as the piece needs, but never past what is left of the block.
        uint32_t outputSize = std::min<uint32_t>(payloadLength * 2, MAX_UNZIP_CHUNK);
        std::unique_ptr<uint8_t[]> output(new uint8_t[outputSize]);
        // On return outputSize holds the number of bytes produced, and the buffer itself may have
        // been replaced by a larger one.
        const int result = unzip(current, payload, payloadLength, output, outputSize);
        if (result != Z_OK && result != Z_STREAM_END)
        {
            if (CPreferenceStore::GetVerbose())
                WriteDebugLogWarning(
                    QStringLiteral("PrcBlkPkt: ") +
                    FormatPrintf(LoadResourceString(STRING_BAD_COMPRESSED), reqFile->GetFileName(), uint32_t(result)) +
                    (current.zStream && current.zStream->msg ? FormatPrintf(" - %s", current.zStream->msg)
                                                             : QString()));
            // The rest of the broken stream then finds no pending block.
            GiveUpSpoiltBlock(pending);
            return;
        }
        // A piece can be consumed without yielding output yet; nothing is stored then, and the
        // packed stream waits for the next piece.
        if (outputSize > 0)
        {
            // The position follows from the output so far, not from the offset in the packet. With
            // a block start of 1000, 500 bytes unpacked earlier and 300 now, the total is 800 and
            // the piece covers 1500 to 1799.
            const uint64_t pieceStart = block.start + current.totalUnzipped - outputSize;
            const uint64_t pieceEnd = block.start + current.totalUnzipped - 1;
            if (pieceStart < block.start || pieceEnd > block.end)
            {
                if (CPreferenceStore::GetVerbose())
                    WriteDebugLogWarning(QStringLiteral("PrcBlkPkt: ") +
                                         FormatPrintf(LoadResourceString(STRING_BAD_COMPRESSED), reqFile->GetFileName(),
                                                      uint32_t(Z_ERROR_BEYOND_BLOCK)));
                GiveUpSpoiltBlock(pending);
                return;
            }
            // The first argument is the size as received, while the range describes the unpacked
            // data; the two differ for packed pieces.
            stored = reqFile->StoreReceivedBlock(payloadLength, output.get(), pieceStart, pieceEnd, &block, this);
            storedEnd = pieceEnd;
        }
    }
    else
    {
        const uint64_t last = end - 1;
        // A piece that runs past its block is discarded whole rather than cut, and the block goes
        // back to the download.
        if (last > block.end)
        {
            WriteDebugLogWarning("Received Blockpacket exceeds requested boundaries (requested end: %llu, Part %u, "
                                 "received end  %llu, Part %u), file %s, client %s",
                                 (unsigned long long)block.end, uint32_t(block.end / ED2K_PART_SIZE),
                                 (unsigned long long)last, uint32_t(last / ED2K_PART_SIZE), reqFile->GetFileName(),
                                 DbgGetClientInfo());
            GiveUpSpoiltBlock(pending);
            return;
        }
        stored = reqFile->StoreReceivedBlock(payloadLength, payload, start, last, &block, this);
        storedEnd = last;
    }

    if (stored == 0)
    {
        // A part re-checked or recovered while this peer still had blocks of it pending has no gap left there:
        // nothing more of those blocks can be stored, so they would never complete and the peer would be asked
        // for nothing until its time-out. They are done; the next blocks are asked at once.
        if (reqFile->GetRanges().IsRangeComplete(block.start, block.end))
            SendBlockRequests();
        return;
    }
    // The total counts bytes as they were sent, the session payload counts what was really stored;
    // for packed data the two differ.
    transferredDown += payloadLength;
    sessionPayloadDown += stored;
    transferredInSession = true;
    // The piece that reaches the last byte closes the block. Erasing it destroys current and
    // block, so the next request comes last and nothing after it uses them.
    if (storedEnd >= block.end)
    {
        reqFile->GetRanges().RemoveRequestedBlock(block.start, block.end);
        pendingBlocks.erase(pending);
        SendBlockRequests();
    }
}

// Inflates one piece of a block's compressed stream. The zlib state stays in the pending entry
// between calls, since one stream spans several packets. outputSize goes in as the room available
// and comes out as the bytes produced, or zero on failure. When the buffer fills up before the
// input is used, the method calls itself for the rest and joins the results.
int CUpDownClient::unzip(Pending_Block_Struct& pending, const uint8_t* input, uint32_t inputSize,
                         std::unique_ptr<uint8_t[]>& output, uint32_t& outputSize, int recursion)
{
    // Nothing of a block comes out beyond the block: the output never grows past what the block still lacks, so a
    // stream that would inflate further is cut off there instead of filling memory.
    const uint64_t blockLength = pending.block->end - pending.block->start + 1;
    // The clamp keeps the subtraction from wrapping: a block that is already full has zero bytes
    // remaining.
    const uint64_t remaining = blockLength - std::min(pending.totalUnzipped, blockLength);
    try
    {
        if (!pending.zStream)
        {
            pending.zStream = std::make_unique<z_stream>();
            // zlib reads the allocator fields during inflateInit, and null there selects its own
            // allocators.
            std::memset(pending.zStream.get(), 0, sizeof(z_stream));
            if (inflateInit(pending.zStream.get()) != Z_OK)
            {
                // A stream that failed to initialise must not stay behind, or the next piece would
                // skip the initialisation and inflate with it.
                pending.zStream.reset();
                outputSize = 0;
                return Z_MEM_ERROR;
            }
        }
        z_stream& stream = *pending.zStream;
        const uint32_t room = uint32_t(std::min<uint64_t>(outputSize, remaining));
        // With the block full, one byte of room tells the end of the stream from data beyond the block.
        uint8_t probe = 0;
        stream.next_in = const_cast<Bytef*>(input);
        stream.avail_in = inputSize;
        stream.next_out = room > 0 ? output.get() : &probe;
        stream.avail_out = room > 0 ? room : 1;
        int result = inflate(&stream, Z_SYNC_FLUSH);
        const uint32_t produced = (room > 0 ? room : 1) - stream.avail_out;
        // Even a single byte produced with the block full proves that the stream goes on beyond
        // the block.
        if (room == 0 && produced > 0)
        {
            outputSize = 0;
            return Z_ERROR_BEYOND_BLOCK;
        }
        const uint32_t consumed = inputSize - stream.avail_in;
        // Must be updated before the recursive call, which works out its own remaining room from
        // this total.
        pending.totalUnzipped += produced;

        if (result == Z_STREAM_END)
        {
            pending.FreeZStream();
            outputSize = produced;
            return result;
        }
        // The buffer is full while input is left, so the rest needs more room. Any other leftover
        // input is treated as an error further down.
        if (result == Z_OK && stream.avail_out == 0 && stream.avail_in > 0)
        {
            const uint64_t left = remaining - produced;
            const uint64_t doubled = outputSize == 0 ? uint64_t(inputSize) * 2 : uint64_t(outputSize) * 2;
            // With a buffer of 1000 bytes filled and 4000 bytes of the block still to come, the
            // doubled size of 2000 leaves 1000 for the rest; the part still lacking always stays
            // the upper limit.
            const uint32_t restRoom = uint32_t(std::min<uint64_t>(doubled > produced ? doubled - produced : 0, left));
            std::unique_ptr<uint8_t[]> rest(new uint8_t[std::max<uint32_t>(restRoom, 1)]);
            uint32_t restSize = restRoom;
            result = unzip(pending, input + consumed, inputSize - consumed, rest, restSize, recursion + 1);
            // A failure in the rest also discards what this level produced, since the caller gives
            // up the whole block.
            if (result != Z_OK && result != Z_STREAM_END)
            {
                outputSize = 0;
                return result;
            }
            // Joined into one buffer because the caller stores the piece as a single continuous
            // range.
            std::unique_ptr<uint8_t[]> joined(new uint8_t[produced + restSize]);
            std::memcpy(joined.get(), output.get(), produced);
            std::memcpy(joined.get() + produced, rest.get(), restSize);
            output = std::move(joined);
            outputSize = produced + restSize;
            return result;
        }
        if (result != Z_OK || stream.avail_in > 0)
        {
            if (CPreferenceStore::GetVerbose())
                WriteDebugLogWarning("Unexpected zip error %d: '%s' in file \"%s\"", result,
                                     stream.msg ? stream.msg : "", reqFile ? reqFile->GetFileName() : QString());
            outputSize = 0;
            // Input left over although zlib reported success must not look like success to the
            // caller, so it becomes a data error.
            return result == Z_OK ? Z_DATA_ERROR : result;
        }
        outputSize = produced;
        return result;
    }
    catch (...)
    {
        // A failed allocation of a buffer ends here as well and is reported like damaged data,
        // with no output.
        WriteDebugLogError("Unknown exception in %s: file \"%s\"", "CUpDownClient::unzip",
                           reqFile ? reqFile->GetFileName() : QString());
        outputSize = 0;
        return Z_DATA_ERROR;
    }
}

// Drops the cache connection in any case, then tells the peer to stop. The flag limits this to one
// cancel for each accepted slot, so repeated calls do no harm. A packet passed in replaces the
// standard cancel and is owned by this call; it is discarded if nothing is sent.
void CUpDownClient::CancelTransfer(std::unique_ptr<Packet> packet)
{
    DropCacheDownSocket();
    if (!socket || GetFlag(FLAG_SENT_CANCEL_TRANSFER))
        return;
    if (!packet)
        packet = std::make_unique<Packet>(OP_CANCELTRANSFER, 0, PROT_EDONKEY);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
    SetFlag(FLAG_SENT_CANCEL_TRANSFER, true);
}

// Returns true while the download may go on and false once it has been put back into the queue.
// The unsigned difference stays right when the tick counter wraps.
bool CUpDownClient::CheckDownloadTimeout()
{
    if (GetTickCount() - lastBlockReceived <= DOWNLOAD_TIMEOUT_MS)
        return true;
    // A stalled cache connection does not end the download here; the cache time-out handler takes
    // over and the caller is told to carry on.
    if (cacheDownState == CACHE_DOWN_RECEIVING && cacheDownSocket && cacheDownSocket->IsConnected())
    {
        OnCacheDownTimeout();
        return true;
    }
    if (socket)
        CancelTransfer();
    SetDownloadState(DS_ONQUEUE,
                     QStringLiteral("Timeout. More than 100 seconds since last complete block was received."));
    return false;
}

// Averages over at most 500 samples: the sum of all bytes divided by the time between the oldest
// and the newest. Samples of 2000, 3000 and 5000 bytes taken at 0, 1000 and 2000 ms give 10000 *
// 1000 / 2000 = 5000 bytes a second.
uint32_t CUpDownClient::UpdateDownloadRate()
{
    const uint32_t now = GetTickCount();
    rateHistory.emplace_back(bytesSinceRate, now);
    rateHistorySum += bytesSinceRate;
    bytesSinceRate = 0;
    while (rateHistory.size() > MAX_RATE_SAMPLES)
    {
        rateHistorySum -= rateHistory.front().first;
        rateHistory.pop_front();
    }
    // One sample spans no time, so the rate is zero. If several samples share one tick, the
    // previous rate is kept, which also avoids a division by zero.
    if (rateHistory.size() < 2)
        downloadRate = 0;
    else if (rateHistory.back().second != rateHistory.front().second)
        downloadRate = uint32_t(rateHistorySum * 1000 / (rateHistory.back().second - rateHistory.front().second));
    if (++rateCallCounter % REFRESH_EVERY_RATE_CALLS == 0)
        RefreshDisplay(false);
    return downloadRate;
}

// Applies to both connections, because the data may come over the cache or from the peer directly.
void CUpDownClient::SetDownloadLimit(uint32_t bytes)
{
    if (cacheDownSocket)
        cacheDownSocket->SetDownloadLimit(bytes);
    if (socket)
        socket->SetDownloadLimit(bytes);
}

void CUpDownClient::DisableDownloadLimit()
{
    if (cacheDownSocket)
        cacheDownSocket->DisableDownloadLimit();
    if (socket)
        socket->DisableDownloadLimit();
}

// Blocks in both lists are entered as requested in the file, so each range must be released before
// the lists are emptied. Without the release other sources would go on passing over them.
void CUpDownClient::ClearDownloadBlockRequests()
{
    for (const auto& block : downloadBlocks)
        if (reqFile)
            reqFile->GetRanges().RemoveRequestedBlock(block->start, block->end);
    for (const auto& pending : pendingBlocks)
        if (reqFile)
            reqFile->GetRanges().RemoveRequestedBlock(pending->block->start, pending->block->end);
    downloadBlocks.clear();
    pendingBlocks.clear();
}

// ---- Re-asks and queue ranks

void CUpDownClient::UDPReaskForDownload()
{
    if (!reqFile || reaskPending)
        return;
    // After more than three pings, a peer that leaves over 30 percent unanswered is left to the
    // TCP ask. Of ten pings, three unanswered are still accepted and four are not.
    if (udpReasksSent > UDP_REASK_MIN_SENT && udpReasksUnanswered * 10 > udpReasksSent * 3)
        return;
    if (udpPort == 0 || udpVersion == 0 || IsSocketConnected() || CPreferenceStore::GetBool(EPref::ProxyEnableProxy))
        return;
    // An answer can only arrive if this side has a UDP port open and is reachable from outside.
    if (CPreferenceStore::GetInt(EPref::UDPPort) == 0 || theApp.IsFirewalled())
        return;
    if (!theApp.clientudp)
        return;

    // Hash, then as much of our view of the file as the peer's UDP version reads.
    CSafeMemFile data(128);
    data.WriteHash16(reqFile->GetFileHash().data());
    if (udpVersion > 3)
        reqFile->WritePartMap(data);
    if (udpVersion > 2)
        data.WriteUInt16(reqFile->GetCompleteSourcesCount());

    if (HasLowID())
    {
        // A firewalled peer hears it from its buddy, which takes the ID off the front.
        if (buddyIP == 0 || buddyPort == 0 || !hasBuddyID)
            return;
        CSafeMemFile relayed(128);
        // The buddy ID has to lead, followed by the same bytes that a direct ping would carry.
        relayed.WriteHash16(buddyID.data());
        relayed.Write(data.GetBuffer(), size_t(data.GetLength()));
        auto packet = Packet::PacketFromMemFile(relayed, PROT_EXTENDED, OP_REASKCALLBACKUDP);
        theStats.AddUpOverheadFileRequest(packet->GetSize());
        // Marked as open before sending; only an answer clears it, otherwise the next TCP ask
        // counts it as failed.
        reaskPending = true;
        ++udpReasksSent;
        if (theApp.downloadqueue)
            theApp.downloadqueue->AddUDPFileReasks();
        theApp.clientudp->SendPacket(std::move(packet), buddyIP, buddyPort, false, nullptr, false, 0);
        return;
    }
    // While a source request is due, or another file is worth more, the TCP ask does the work.
    if (MaySendSourceRequest(reqFile, false) ||
        SwapToBetterFile(QStringLiteral("A4AF check before OP__ReaskFilePing. CUpDownClient::UDPReaskForDownload()"),
                         false, false, true, false))
        return;
    // The data was built for reqFile before the swap was tried. A successful swap has returned by
    // now, so the ping cannot carry the hash of a file the peer was moved away from.
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_REASKFILEPING);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    reaskPending = true;
    ++udpReasksSent;
    if (theApp.downloadqueue)
        theApp.downloadqueue->AddUDPFileReasks();
    const bool obfuscate = ShouldReceiveCryptUDPPackets();
    theApp.clientudp->SendPacket(std::move(packet), userIP, udpPort, obfuscate, obfuscate ? userHash.data() : nullptr,
                                 false, 0);
}

// An answer closes the open ping, so the next TCP ask does not count it as failed, and it renews
// the ask time just as a TCP ask does.
void CUpDownClient::OnUDPReaskAnswer(uint16_t queueRank)
{
    reaskPending = false;
    SetRemoteQueueRank(queueRank, true);
    StampLastAsked();
}

// Handles the peer's reply that it does not have the file. The peer is marked dead for this file,
// then moved to another one if possible, else removed as a source. The object may delete itself at
// the end, so a caller must not touch it afterwards.
void CUpDownClient::UDPReaskFNF()
{
    reaskPending = false;
    // A running transfer shows that the peer does have the file, so the reply is only logged.
    if (downloadState == DS_DOWNLOADING)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("UDP FNF-Answer: %s - did not remove client because of current download state",
                          DbgGetClientInfo());
        return;
    }
    if (CPreferenceStore::GetVerbose())
        WriteDebugLog("UDP FNF-Answer: %s - %s", DbgGetClientInfo(),
                      reqFile ? reqFile->GetFileName() : QStringLiteral("NULL"));
    if (reqFile)
        reqFile->GetDeadSources().MarkDead(*this);
    bool swapped = false;
    if (downloadState == DS_ONQUEUE || downloadState == DS_NONEEDEDPARTS)
    {
        // Suspends the refused file before the swap, so that the search for a better file does not
        // lead straight back to it.
        if (reqFile)
            SuspendSwapTo(reqFile);
        swapped = SwapToBetterFile(QStringLiteral("Source says it doesn't have the file. CUpDownClient::UDPReaskFNF()"),
                                   true, true, false, false);
    }
    if (swapped)
        return;
    if (DownloadServices().downloadQueue)
        DownloadServices().downloadQueue->RemoveSource(this);
    // Deletion is the very last step, and it happens only without a socket and when Disconnected
    // returns true.
    if (!socket && Disconnected(QStringLiteral("UDPReaskFNF socket=NULL")))
        delete this;
}

void CUpDownClient::SetRemoteQueueRank(uint16_t rank, bool forceRefresh)
{
    remoteQueueRank = rank;
    RefreshDisplay(forceRefresh);
}

// The packet must have its exact length, although only the first two bytes, the rank, are read. A
// rank also shows that the queue is not full.
void CUpDownClient::OnQueueRanking(const uint8_t* data, uint32_t size)
{
    if (size != QUEUE_RANKING_SIZE)
        throw LoadResourceString(STRING_BAD_QUEUERANKING);
    const uint16_t rank = LoadLittleEndian<uint16_t>(data);
    remoteQueueFull = false;
    SetRemoteQueueRank(rank, downloadState == DS_ONQUEUE);
    CheckQueueRankFlood();
}

// Longer packets are accepted and only the first four bytes are read. Unlike OnQueueRanking, this
// form leaves the mark for a full queue alone.
void CUpDownClient::OnQueueRank(const uint8_t* data, uint32_t size)
{
    if (size < 4)
        throw CFileException(CFileException::endOfFile, 0, QString());
    const uint32_t rank = LoadLittleEndian<uint32_t>(data);
    SetRemoteQueueRank(uint16_t(rank), downloadState == DS_ONQUEUE);
    CheckQueueRankFlood();
}

// The first rank after an upload request or an accepted slot is expected and resets the count.
// After that two unasked ranks are tolerated and the third adds a strike and throws. The count
// then stays at three, so the next unasked rank adds the second strike, which leads to the ban.
void CUpDownClient::CheckQueueRankFlood()
{
    if (GetFlag(FLAG_QUEUE_RANK_PENDING))
    {
        SetFlag(FLAG_QUEUE_RANK_PENDING, false);
        SetUnaskedQueueRankCount(0);
        return;
    }
    // A rank that crosses with the start of a transfer is not held against the peer.
    if (downloadState == DS_DOWNLOADING)
        return;
    const uint8_t unasked = GetUnaskedQueueRankCount();
    if (unasked < 3)
        SetUnaskedQueueRankCount(uint8_t(unasked + 1));
    if (GetUnaskedQueueRankCount() < 3)
        return;
    if (theApp.clientlist)
    {
        if (theApp.clientlist->GetBadRequests(this) < QR_FLOOD_BAN_COUNT)
            theApp.clientlist->TrackBadRequest(this, 1);
        if (theApp.clientlist->GetBadRequests(this) == QR_FLOOD_BAN_COUNT)
        {
            // Takes the strikes back before the ban, so that they are not counted a second time
            // later.
            theApp.clientlist->TrackBadRequest(this, -QR_FLOOD_BAN_COUNT);
            const QString reason = QStringLiteral("QR flood");
            Ban(reason);
        }
    }
    // Thrown with or without a ban, so the packet always ends in an error; the text is filled in
    // only for verbose logging.
    throw CPreferenceStore::GetVerbose() ? QStringLiteral("QR flood") : QString();
}

// ---- Hash-tree recovery

const uint8_t* CUpDownClient::GetAICHMasterHash() const
{
    // Null until the peer has named a root for the current file. The pointer goes into an object
    // owned here and becomes invalid when the file changes or a new root arrives.
    return reqFileAICHHash ? reqFileAICHHash->GetRawHash() : nullptr;
}

void CUpDownClient::SendAICHRequest(uint16_t part)
{
    if (reqFile)
        SendAICHRequest(reqFile, part);
}

// Asks the peer for the recovery hashes of one part. The request is registered before it is sent,
// because ProcessAICHAnswer accepts an answer only if client, file and part match the registered
// entry. The file must not be null.
void CUpDownClient::SendAICHRequest(CPartFile* file, uint16_t part)
{
    CAICHRequestedData request;
    request.part = part;
    request.partFile = file;
    request.client = this;
    CAICHFileHashSet::AddClientRequest(request);
    SetFlag(FLAG_AICH_REQUEST_PENDING, true);
    CSafeMemFile data(AICH_REQUEST_SIZE);
    data.WriteHash16(file->GetFileHash().data());
    data.WriteUInt16(part);
    file->GetAICHHashset().GetMasterHash().Write(data);
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_AICHREQUEST);
    theStats.AddUpOverheadOther(packet->GetSize());
    SafeConnectAndSendPacket(std::move(packet));
}

// Accepts one answer for each request. It is used only if it matches the registered request and
// names the same root as the local hash set; otherwise the request is reported as failed so that
// it does not stay open.
void CUpDownClient::ProcessAICHAnswer(const uint8_t* data, uint32_t size)
{
    if (!GetFlag(FLAG_AICH_REQUEST_PENDING))
        throw QStringLiteral("Received unrequested AICH Packet");
    SetFlag(FLAG_AICH_REQUEST_PENDING, false);
    // An answer with nothing beyond the file hash is a refusal, the form that ProcessAICHRequest
    // sends when it cannot help.
    if (size <= 16)
    {
        CAICHFileHashSet::OnClientRequestFailed(this);
        return;
    }
    CSafeMemFile file(data, size);
    uint8_t hash[16];
    file.ReadHash16(hash);
    CPartFile* partFile =
        DownloadServices().downloadQueue ? DownloadServices().downloadQueue->FindFileByHash(hash) : nullptr;
    // Falls back to the peer's current file when the download queue does not return a match.
    if (!partFile && SameHash(hash, reqFile))
        partFile = reqFile;
    const CAICHRequestedData request = CAICHFileHashSet::GetRequestOfClient(this);
    const uint16_t part = file.ReadUInt16();
    if (partFile && request.client == this && request.partFile == partFile && request.part == part)
    {
        CAICHHash master;
        master.Read(file);
        CAICHFileHashSet& hashSet = partFile->GetAICHHashset();
        const AICHStatus status = hashSet.GetStatus();
        // The local root must already be trusted or verified, since the received hashes are
        // checked against it; a root supplied only by this answer would prove nothing.
        if ((status == AICHStatusTrusted || status == AICHStatusVerified) && master == hashSet.GetMasterHash())
        {
            if (hashSet.ParseRecoveryData(uint64_t(part) * ED2K_PART_SIZE, file))
            {
                WriteDebugLog("AICH Packet Answer: Succeeded to read and validate received recoverydata");
                CAICHFileHashSet::RemoveClientRequest(this);
                partFile->ProcessAICHRecoveryData(part);
                return;
            }
        }
        else
            WriteDebugLogWarning("AICH Packet Answer: Masterhash differs from packethash or hashset has no trusted "
                                 "Masterhash");
    }
    else
        WriteDebugLogWarning("AICH Packet Answer: requested values differ from values in packet");
    CAICHFileHashSet::OnClientRequestFailed(this);
}

// Serves recovery hashes for a part of a shared file. Each case that cannot be served gets the
// short refusal, so the asking peer can close its request and need not wait.
void CUpDownClient::ProcessAICHRequest(const uint8_t* data, uint32_t size)
{
    if (size != AICH_REQUEST_SIZE)
        throw QStringLiteral("Received AICH Request Packet with wrong size");
    CSafeMemFile in(data, size);
    uint8_t hash[16];
    in.ReadHash16(hash);
    const uint16_t part = in.ReadUInt16();
    CAICHHash master;
    master.Read(in);
    CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(hash) : nullptr;
    // Sends the file hash alone, 16 bytes, which the asking side recognises by its length.
    auto refuse = [&]
    {
        CSafeMemFile answer(16);
        answer.WriteHash16(hash);
        auto packet = Packet::PacketFromMemFile(answer, PROT_EXTENDED, OP_AICHANSWER);
        theStats.AddUpOverheadOther(packet->GetSize());
        SafeConnectAndSendPacket(std::move(packet));
    };
    if (!file)
    {
        WriteDebugLogWarning("AICH Packet Request: Failed to find requested shared file -  %s", DbgGetClientInfo());
        refuse();
        return;
    }
    CAICHFileHashSet& hashSet = file->GetAICHHashset();
    const uint64_t partStart = uint64_t(part) * ED2K_PART_SIZE;
    // The part number is checked before the subtraction, so an offset beyond the file cannot wrap
    // to a huge remainder. A file or last part no longer than one AICH block has no smaller blocks
    // to tell apart, so recovery data would be of no use.
    if (hashSet.GetStatus() != AICHStatusVerified || !hashSet.HasValidMasterHash() ||
        !(hashSet.GetMasterHash() == master) || part >= file->GetPartCount() ||
        file->GetFileSize() <= AICH_BLOCK_SIZE || file->GetFileSize() - partStart <= AICH_BLOCK_SIZE)
    {
        WriteDebugLogWarning("AICH Packet Request: Failed to create recoverydata - Hashset not ready or requested Hash "
                             "differs from Masterhash for %s to %s",
                             file->GetFileName(), DbgGetClientInfo());
        refuse();
        return;
    }
    CSafeMemFile answer(4096);
    answer.WriteHash16(hash);
    answer.WriteUInt16(part);
    hashSet.GetMasterHash().Write(answer);
    // On failure the partly written answer is abandoned and a refusal goes out in its place.
    if (!hashSet.BuildRecoveryData(partStart, answer))
    {
        WriteDebugLogWarning("AICH Packet Request: Failed to create recoverydata for %s to %s", file->GetFileName(),
                             DbgGetClientInfo());
        refuse();
        return;
    }
    WriteDebugLog("AICH Packet Request: Successfully created and send recoverydata for %s to %s", file->GetFileName(),
                  DbgGetClientInfo());
    auto packet = Packet::PacketFromMemFile(answer, PROT_EXTENDED, OP_AICHANSWER);
    theStats.AddUpOverheadOther(packet->GetSize());
    SafeConnectAndSendPacket(std::move(packet));
}

void CUpDownClient::ProcessAICHFileHash(CSafeMemFile* data, CPartFile* file)
{
    // On its own the answer names its file first; inside a multipacket answer the file is the packet's and only
    // the root follows.
    if (!file)
    {
        uint8_t hash[16];
        data->ReadHash16(hash);
        if (DownloadServices().downloadQueue)
            file = DownloadServices().downloadQueue->FindFileByHash(hash);
        if (!file && SameHash(hash, reqFile))
            file = reqFile;
    }
    // A root is kept only for the file this peer is being asked for; an answer about any other
    // file is logged and dropped.
    if (file && file == reqFile)
    {
        CAICHHash master;
        master.Read(*data);
        reqFileAICHHash = std::make_unique<CAICHHash>(master);
        // The root is only the peer's claim, so it enters the hash set as untrusted, together with
        // the address it came from.
        file->GetAICHHashset().UntrustedHashReceived(master, connectIP);
        return;
    }
    WriteDebugLogWarning("ProcessAICHFileHash(): PartFile not found or Partfile differs from requested file, %s",
                         DbgGetClientInfo());
}

// ---- Small questions

bool CUpDownClient::IsExchangeableSource() const
{
    // States not listed, among them DS_CONNECTING, DS_TOOMANYCONNS, DS_LOWTOLOWIP and DS_ERROR,
    // keep the peer from being passed on as a source.
    switch (downloadState)
    {
    case DS_DOWNLOADING:
    case DS_ONQUEUE:
    case DS_CONNECTED:
    case DS_REQHASHSET:
    case DS_NONEEDEDPARTS:
    case DS_REMOTEQUEUEFULL:
        return true;
    default:
        return false;
    }
}

uint16_t CUpDownClient::GetAvailablePartCount() const
{
    return uint16_t(std::count(partStatus.begin(), partStatus.end(), 1));
}

bool CUpDownClient::IsPartAvailable(uint32_t part) const
{
    // Checks both the count and the map size, so a cleared or short map means the part is not
    // available instead of being read past its end.
    return part < partCount && part < partStatus.size() && partStatus[part] != 0;
}

// Marks a waiting peer for an earlier ask when a part it has is needed once more. No packet is
// sent here, and the next change of state clears the mark.
void CUpDownClient::OnPartNeededAgain(uint16_t part)
{
    // The long wait of a peer without needed parts stands for what it had then; the per-peer limits of the
    // ordinary re-ask still hold, so that the peer's upload side sees no burst of requests.
    if (downloadState == DS_NONEEDEDPARTS && IsPartAvailable(part))
        partNeededAgain = true;
}

// Unforced refreshes are dropped until a second plus displayRefreshOffset has passed since the
// last one. A forced refresh restarts that interval too, so a routine one does not follow right
// behind it.
void CUpDownClient::RefreshDisplay(bool force)
{
    const uint32_t now = GetTickCount();
    if (!force && now - lastRefreshedDisplay <= REFRESH_INTERVAL_MS + displayRefreshOffset)
        return;
    lastRefreshedDisplay = now;
    DownloadClientsView().RefreshClient(*this);
    KnownClientsView().RefreshClient(*this);
}
