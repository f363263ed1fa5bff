#pragma once

#include "files/known/UploadClient.h"
#include "files/partfile/DownloadPeer.h"
#include "files/partfile/PartFileRanges.h"
#include "peers/client/ClientStates.h"
#include "peers/client/PendingBlock.h"
#include "peers/client/UploadSide.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class CAICHHash;
class CClientCredits;
class CClientReqSocket;
class CFriend;
class CListenSocket;
class CFileDataIO;
class CAbstractFile;
class CKnownFile;
class CPartFile;
class CPeerCacheDownSocket;
class CPeerCacheSocket;
class CPeerCacheUpSocket;
class CSafeMemFile;
class Packet;

// One remote eD2k peer: the one we download from, upload to, chat with, or use for a Kademlia firewall check or
// as a buddy. The client list owns every instance; the peer's connection points back to it.
class CUpDownClient : public IDownloadPeer, public IUploadClient
{
public:
    using Hash = std::array<uint8_t, 16>;

    static constexpr uint32_t FAILED_FILE_ID_SHIFT = 13;
    static constexpr uint8_t MAX_FAILED_FILE_ID_REQUESTS = 6;

    // Bits of the flag word.
    enum EFlag : uint32_t
    {
        FLAG_HASHSET_REQUESTING = 0,
        FLAG_SHARED_DIRS = 1,
        FLAG_SENT_CANCEL_TRANSFER = 2,
        FLAG_NO_VIEW_SHARED_FILES = 3,
        FLAG_SUPPORTS_PREVIEW = 4,
        FLAG_PREVIEW_REQ_PENDING = 5,
        FLAG_PREVIEW_ANS_PENDING = 6,
        FLAG_SPAMMER = 7,
        FLAG_MESSAGE_FILTERED = 8,
        FLAG_PEERCACHE = 9,
        FLAG_QUEUE_RANK_PENDING = 10,
        FLAG_REQUESTED_PUBLIC_IP = 17,
        FLAG_AICH_REQUEST_PENDING = 21,
        FLAG_OUT_OF_PART_REQS = 22,
        FLAG_LARGE_FILES = 23,
        FLAG_EXT_MULTIPACKET = 24,
        FLAG_REQUESTS_CRYPT = 25,
        FLAG_SUPPORTS_CRYPT = 26,
        FLAG_REQUIRES_CRYPT = 27,
        FLAG_SOURCE_EXCHANGE2 = 28,
        FLAG_CAPTCHAS = 29,
        FLAG_DIRECT_UDP_CALLBACK = 30,
    };

    // A client for an incoming connection.
    explicit CUpDownClient(CClientReqSocket* sender);
    // A client from a source: a user id that is an eD2k id is the address for a high id, first byte lowest.
    CUpDownClient(CPartFile* file, uint16_t port, uint32_t userID, uint32_t serverIP, uint16_t serverPort, bool ed2kID);
    ~CUpDownClient() override;
    CUpDownClient(const CUpDownClient&) = delete;
    CUpDownClient& operator=(const CUpDownClient&) = delete;

    bool IsEd2kClient() const override { return true; }
    // Called with fromSocket when the socket itself reports the loss; true when the caller must delete the client.
    virtual bool Disconnected(const QString& reason, bool fromSocket = false);
    // Opens a connection to the peer. False only when the object was deleted on the way: the caller must then
    // forget its pointer.
    virtual bool TryToConnect(bool ignoreMaxCon = false, bool noCallbacks = false);
    virtual void Connect();
    // After the hello exchange.
    virtual void ConnectionEstablished();
    virtual void OnSocketConnected(int /*errorCode*/) {}
    virtual void SendHelloPacket();

    // ---- Identity

    const QString* GetUserName() const { return userName.get(); }
    void SetUserName(const QString* name);
    const uint8_t* GetUserHash() const override { return userHash.data(); }
    // A null hash clears it.
    void SetUserHash(const uint8_t* hash);
    bool HasValidHash() const;
    EClientSoftware GetHashType() const;
    uint32_t GetUserIDHybrid() const override { return userIDHybrid; }
    void SetUserIDHybrid(uint32_t id) { userIDHybrid = id; }
    bool HasLowID() const override;
    uint32_t GetIP() const { return userIP; }
    void SetIP(uint32_t ip)
    {
        userIP = ip;
        connectIP = ip;
    }
    uint32_t GetConnectIP() const override { return connectIP; }
    void SetConnectIP(uint32_t ip) { connectIP = ip; }
    uint16_t GetUserPort() const override { return userPort; }
    void SetUserPort(uint16_t port) { userPort = port; }
    uint32_t GetServerIP() const override { return serverIP; }
    void SetServerIP(uint32_t ip) { serverIP = ip; }
    uint16_t GetServerPort() const override { return serverPort; }
    void SetServerPort(uint16_t port) { serverPort = port; }
    uint16_t GetUDPPort() const { return udpPort; }
    void SetUDPPort(uint16_t port) { udpPort = port; }
    uint16_t GetKadPort() const { return kadPort; }
    void SetKadPort(uint16_t port) { kadPort = port; }
    uint8_t GetKadVersion() const { return kadVersion; }
    void SetKadVersion(uint8_t version) { kadVersion = version; }
    uint8_t GetUDPVersion() const { return udpVersion; }
    uint8_t GetSourceExchange1Version() const override { return sourceExchange1Version; }
    uint8_t GetAcceptCommentVersion() const { return acceptCommentVersion; }
    uint8_t GetExtendedRequestsVersion() const { return extendedRequestsVersion; }
    uint8_t GetDataCompressionVersion() const { return dataCompVersion; }
    uint8_t GetSecureIdentSupport() const { return secureIdentSupport; }
    uint8_t GetCompatibleClient() const { return compatibleClient; }
    uint32_t GetVersion() const override { return clientVersion; }
    uint8_t GetExtendedVersion() const { return extendedVersion; }
    bool ExtProtocolAvailable() const { return extendedProtocol; }
    bool IsHybrid() const { return isHybrid; }
    bool IsMLdonkey() const { return isMLdonkey; }
    bool GetUnicodeSupport() const { return unicodeSupport; }
    bool SupportMultiPacket() const { return multiPacket; }
    bool HasModTag() const { return modTagReceived; }
    bool IsCommunityMember() const { return communityMember; }
    void SetCommunityMember() { communityMember = true; }
    EClientSoftware GetClientSoft() const { return static_cast<EClientSoftware>(clientSoft); }
    const QString& GetClientSoftVer() const { return clientSoftware; }
    const QString& GetClientModVer() const { return modVersion; }
    QString GetSoftwareWithMod() const;
    // Derives the software code, the comparable version number and the software text from what the peer told.
    void IdentifyClientSoftware();
    bool GetFriendSlot() const { return friendSlot; }

    // ---- Buddy and Kademlia

    bool HasValidBuddyID() const { return hasBuddyID; }
    const uint8_t* GetBuddyID() const { return buddyID.data(); }
    // A null id clears it.
    void SetBuddyID(const uint8_t* id);
    uint32_t GetBuddyIP() const { return buddyIP; }
    uint16_t GetBuddyPort() const { return buddyPort; }
    void SetBuddyIP(uint32_t ip) { buddyIP = ip; }
    void SetBuddyPort(uint16_t port) { buddyPort = port; }
    EKadState GetKadState() const { return static_cast<EKadState>(kadState); }
    void SetKadState(EKadState state) { kadState = state; }
    uint32_t GetLastBuddyPingPongTime() const { return lastBuddyPingPong; }
    void SetLastBuddyPingPongTime();

    // ---- Capabilities

    bool GetFlag(EFlag bit) const { return (flags >> bit) & 1u; }
    void SetFlag(EFlag bit, bool on) { flags = on ? (flags | (1u << bit)) : (flags & ~(1u << bit)); }
    uint32_t GetFlags() const { return flags; }
    uint8_t GetAICHVersion() const { return uint8_t((flags >> 18) & 7u); }
    // Bit 0 supports obfuscation, bit 1 requests it, bit 2 requires it, bit 3 direct UDP callback.
    void SetConnectOptions(uint8_t options, bool directCallback);
    bool SupportsCryptLayer() const override { return GetFlag(FLAG_SUPPORTS_CRYPT); }
    bool RequestsCryptLayer() const override { return SupportsCryptLayer() && GetFlag(FLAG_REQUESTS_CRYPT); }
    bool RequiresCryptLayer() const override { return RequestsCryptLayer() && GetFlag(FLAG_REQUIRES_CRYPT); }
    bool SupportsDirectUDPCallback() const;
    // The peer supports it and our UDP socket is open: it can be asked by a datagram to connect to us.
    bool CanCallBackDirectly() const;
    // Asks the low-ID peer's Kademlia buddy to have it connect to us, or looks the buddy up first.
    void RequestBuddyCallback();
    bool SupportsLargeFiles() const { return GetFlag(FLAG_LARGE_FILES); }
    bool SupportsSourceExchange2() const override { return GetFlag(FLAG_SOURCE_EXCHANGE2); }
    bool GetViewSharedFilesSupport() const { return !GetFlag(FLAG_NO_VIEW_SHARED_FILES); }
    bool GetPreviewSupport() const { return GetFlag(FLAG_SUPPORTS_PREVIEW); }
    bool ShouldReceiveCryptUDPPackets() const;
    bool IsBanned() const;
    bool HasObfuscatedConnection() const;
    bool HasPassedSecureIdent() const;
    CClientCredits* Credits() const { return credits; }
    // Bans the peer's address for two hours; the reason goes into the log line (null: aggressive behaviour).
    // A community member is never banned.
    // Bans the peer's address (a community member never) and stops reading from its connection; an empty reason
    // logs as "Aggressive behaviour".
    void Ban(const QString& reason = {}) override;
    void UnBan();

    // ---- Secure identification

    // Tells the peer what we still need to trust its user hash: its key and a signature, or a signature.
    void SendSecIdentStatePacket();
    // The peer's need and the challenge it wants signed; a payload not of five bytes changes nothing.
    void ProcessSecIdentStatePacket(const uint8_t* data, uint32_t size);
    void SendPublicKeyPacket();
    // Waits, sending nothing, until the peer's key has arrived: the signature covers it.
    void SendSignaturePacket();
    // Malformed key and signature packets are ignored, never answered with a disconnect.
    void ProcessPublicKeyPacket(const uint8_t* data, uint32_t size);
    void ProcessSignaturePacket(const uint8_t* data, uint32_t size);
    ESecureIdentState GetSecureIdentState() const { return static_cast<ESecureIdentState>(secureIdentState); }
    uint32_t GetLastSignatureIP() const { return lastSignatureIP; }

    // ---- Classification

    bool IsBadName() const { return badName; }
    // A mod name from the list of those we do not serve marks the peer.
    void CheckModName();
    bool IsSpammer() const { return GetFlag(FLAG_SPAMMER); }
    // Marking bans the peer; unmarking a peer banned as a spammer lifts its ban.
    void SetSpammer(bool value);

    // ---- States

    EDownloadState GetDownloadState() const { return static_cast<EDownloadState>(downloadState); }
    uint8_t GetUploadState() const override { return uploadState; }
    EConnectingState GetConnectingState() const { return static_cast<EConnectingState>(connectingState); }
    uint8_t GetChatState() const { return chatState; }
    void SetChatState(uint8_t state) { chatState = state; }
    QString GetUploadStateText() const;
    QString GetDownloadStateText() const;
    QString GetDebugDescription(bool padIP = false) const;
    QString DbgGetClientInfo() const override { return GetDebugDescription(); }

    // ---- Connection

    CClientReqSocket* GetSocket() const { return socket; }
    // Only the socket's own link operation calls this.
    void SetSocket(CClientReqSocket* connection) { socket = connection; }
    bool IsSocketConnected() const;
    bool IsHelloAnswerPending() const { return helloAnswerPending; }
    // Hands a packet to the connection; without one (or without a required connection) it is logged and freed.
    bool SendPacket(std::unique_ptr<Packet> packet, bool mustBeConnected = false);
    // Sends at once when connected, else keeps the packet until the hello exchange and connects.
    bool SafeConnectAndSendPacket(std::unique_ptr<Packet> packet);

    // ---- Hello

    // The body both hello packets carry.
    void WriteHelloTypePacket(CSafeMemFile& data) const;
    // The Kademlia port of our hello's UDP-ports tag: none while Kademlia is not connected, else its external port
    // once the firewall test verified it and Kademlia uses it, else our client UDP port.
    static uint16_t HelloKadPort(bool kadConnected, uint16_t externalPort, bool useExternalPort, bool portVerified,
                                 uint16_t clientUDPPort);
    // Both return whether the peer sent the extended-version tag; a short packet throws CFileException.
    bool ProcessHelloPacket(const uint8_t* data, uint32_t size);
    bool ProcessHelloAnswer(const uint8_t* data, uint32_t size);
    void ClearHelloProperties();
    void SendHelloAnswer();
    void SendExtendedInfoPacket(bool answer);
    void ProcessExtendedInfoPacket(const uint8_t* data, uint32_t size);
    uint8_t GetInfoPacketsReceived() const { return infoPacketsReceived; }
    void InfoPacketsReceived();

    // ---- Client list

    // Same peer by user hash, or else by address and port.
    bool IsSamePeer(const CUpDownClient& other, bool ignoreUserHash) const;

    // ---- Download side (UpDownClientDownload.cpp): asking the peer for one of our downloads, waiting in its
    // queue, requesting and receiving blocks.

    // The one way the download state changes: it keeps the download's transferring sources and the session
    // statistics.
    void SetDownloadState(EDownloadState state, const QString& reason = QStringLiteral("Unspecified"));
    // The download this client is a source of.
    CPartFile* GetRequestFile() const { return reqFile; }
    virtual void SetRequestedFile(CPartFile* file);
    bool AskForDownload();
    virtual void SendFileRequest();
    void ProcessFileInfo(CSafeMemFile& data, CPartFile* file);
    void ProcessFileStatus(bool byUDP, CSafeMemFile& data, CPartFile* file);
    void ProcessHashSet(const uint8_t* data, uint32_t size);
    void SendUploadRequest();
    void OnUploadAccepted();
    void StartDownloadSession();
    virtual void SendBlockRequests();
    virtual void ProcessBlockPacket(const uint8_t* data, uint32_t size, bool packed, bool largeOffsets);
    // Inflates one packet's piece of a compressed block; outputSize is the room on entry and the bytes made on
    // return. The output buffer grows (up to its block's size) while the piece does not fit.
    int unzip(Pending_Block_Struct& pending, const uint8_t* input, uint32_t inputSize,
              std::unique_ptr<uint8_t[]>& output, uint32_t& outputSize, int recursion = 0);
    // Tells the peer to stop sending; a prepared packet replaces the plain cancel.
    virtual void CancelTransfer(std::unique_ptr<Packet> packet = nullptr);
    // False when the time-out ended the transfer: the client may be gone with its connection then.
    virtual bool CheckDownloadTimeout();
    // A web server's answer to our range request; only an HTTP download source takes one. Faults are thrown as text.
    virtual bool HandleDownloadResponse(const QList<QByteArray>& /*headerLines*/) { return false; }
    // Body bytes of an accepted answer.
    virtual bool HandleDownloadBody(const uint8_t* data, uint32_t size);
    // Stores body bytes of the range asked for in the pending blocks that hold them; faults are thrown as text.
    void ProcessHttpDataBlock(const uint8_t* data, uint32_t size);
    // The kind of connection the peer speaks.
    virtual CClientReqSocket* CreateConnectionSocket(CListenSocket& owner);
    // Asks for the next block over HTTP (a web server: a run of blocks; the provider's cache: one block); false
    // when nothing is asked. Faults are thrown as text.
    virtual bool SendHttpBlockRequests();
    uint32_t UpdateDownloadRate();
    uint32_t GetDownloadDatarate() const override { return downloadRate; }
    void UDPReaskForDownload();
    void OnUDPReaskAnswer(uint16_t queueRank);
    void UDPReaskFNF();
    void OnQueueRank(const uint8_t* data, uint32_t size);
    void OnQueueRanking(const uint8_t* data, uint32_t size);
    void CheckQueueRankFlood();
    void SetRemoteQueueRank(uint16_t rank, bool forceRefresh = false);
    uint16_t GetRemoteQueueRank() const { return remoteQueueRank; }
    bool IsRemoteQueueFull() const { return remoteQueueFull; }
    void SetRemoteQueueFull(bool full) { remoteQueueFull = full; }
    void ClearDownloadBlockRequests();
    // The receive budget of the peer connection and, while a block comes through the cache, of the cache's.
    void SetDownloadLimit(uint32_t bytes);
    void DisableDownloadLimit();
    // Tops the pending blocks up to the wanted count; true when blocks the peer was asked for earlier in this
    // session were passed over (left to other sources), as the peer serves each range once a session.
    bool FillPendingBlocks(uint16_t wanted);
    bool MaySendSourceRequest(CPartFile* file, bool sourceExchangeCheck);
    void SendAICHRequest(CPartFile* file, uint16_t part);
    void SendAICHRequest(uint16_t part) override;
    void ProcessAICHRequest(const uint8_t* data, uint32_t size);
    void ProcessAICHAnswer(const uint8_t* data, uint32_t size);
    void ProcessAICHFileHash(CSafeMemFile* data, CPartFile* file);
    bool IsExchangeableSource() const;
    uint16_t GetAvailablePartCount() const;
    bool IsPartAvailable(uint32_t part) const override;
    // A part of the requested file failed its check after this peer had nothing more for us: when the peer has
    // it, it is asked again after the short re-ask wait instead of the long wait of a peer without needed parts.
    void OnPartNeededAgain(uint16_t part);
    bool IsPartNeededAgain() const { return partNeededAgain; }
    bool HasPartMap() const override { return !partStatus.empty(); }
    const std::vector<uint8_t>& GetPartStatus() const { return partStatus; }
    uint16_t GetPartCount() const { return partCount; }
    bool IsCompleteSource() const { return completeSource; }
    const QString& GetClientFilename() const { return clientFilename; }
    void RefreshDisplay(bool force);
    // Where the source came from: 0 server, 1 Kademlia, 2 source exchange, 3 passive, 4 link.
    uint8_t GetSourceFrom() const { return sourceFrom; }
    void SetSourceFrom(uint8_t origin) { sourceFrom = origin; }
    uint32_t GetLastSourceRequest() const { return lastSourceRequest; }
    uint32_t GetLastSourceAnswer() const { return lastSourceAnswer; }
    void SetLastSourceAnswer(uint32_t tick) { lastSourceAnswer = tick; }
    uint32_t GetLastBlockReceived() const { return lastBlockReceived; }
    // The last connection attempt or ask.
    uint32_t GetLastConnectAttempt() const { return lastConnectAttempt; }
    uint64_t GetTransferredDown() const { return transferredDown; }
    uint64_t GetSessionPayloadDown() const { return sessionPayloadDown; }
    size_t GetPendingBlockCount() const { return pendingBlocks.size(); }
    const std::list<std::unique_ptr<Pending_Block_Struct>>& GetPendingBlocks() const { return pendingBlocks; }
    bool IsReaskPending() const { return reaskPending; }
    uint32_t GetUDPReasksSent() const { return udpReasksSent; }
    uint32_t GetUDPReasksUnanswered() const { return udpReasksUnanswered; }
    uint32_t GetFileRequestCount() const { return fileRequestCount; }
    const CAICHHash* GetReqFileAICHHash() const { return reqFileAICHHash.get(); }
    // The unasked queue ranks in a row (0 to 3).
    uint8_t GetUnaskedQueueRankCount() const { return uint8_t((flags >> FLAG_UNASKED_QR_SHIFT) & 3u); }

    // IDownloadPeer
    uint16_t GetLastAskedPart() const override { return lastAskedPart; }
    void SetLastAskedPart(uint16_t part) override { lastAskedPart = part; }
    bool IsOwnClientKind() const override { return GetClientSoft() == SO_OVRIX; }
    bool IsSupportingAICH() const override { return (GetAICHVersion() & 1u) != 0; }
    bool HasAICHMasterHash() const override { return reqFileAICHHash != nullptr; }
    const uint8_t* GetAICHMasterHash() const override;
    bool IsAICHRequestPending() const override { return GetFlag(FLAG_AICH_REQUEST_PENDING); }

    // ---- Source swapping between our downloads (UpDownClientA4AF.cpp)

    // False when the file is in one of the two lists already.
    bool AddOtherFileRequest(CPartFile* file);
    std::list<CPartFile*>& GetOtherRequestsList() { return otherRequests; }
    std::list<CPartFile*>& GetOtherNoNeededList() { return otherNoNeeded; }
    bool IsInNoNeededList(const CPartFile* file) const;
    // Null asks for the requested file.
    uint32_t GetLastAskedTick(const CPartFile* file = nullptr) const;
    void StampLastAsked();
    void ForgetLastAsked(const CPartFile* file) { lastAsked.erase(file); }
    uint32_t GetReaskWaitRemaining(const CPartFile* file, bool allowShort, bool useGivenNNP, bool givenNNP) const;
    uint32_t GetReaskWaitForFile(const CPartFile* file) const
    {
        return GetReaskWaitRemaining(file, false, false, false);
    }
    bool IsSwapToFileSuspended(const CPartFile* file, bool allowShort, bool fileIsNNP);
    void SuspendSwapTo(CPartFile* file);
    bool ShouldSwapToFile(CPartFile* current, CPartFile* candidate, bool ignoreSuspensions, bool currentNNP,
                          bool candidateNNP, bool& skipped, bool aggressive);
    bool SwapToBetterFile(const QString& reason, bool ignoreSuspensions, bool removeCompletely, bool checkCurrent,
                          bool allowShort);
    bool ExecuteSwap(CPartFile* file, bool removeCompletely, const QString& reason);
    bool SwappedRecently() const;
    // Forgets a download that goes away: it leaves both other-file lists and the last-asked map.
    void RemoveOtherFile(const CPartFile* file);

    // ---- File requests

    // The peer asked for a file we neither share nor download. The sixth such request on one connection throws
    // the text that ends it; the second connection that gets there bans the peer.
    void CountUnknownFileRequest(const uint8_t* hash);
    uint8_t GetFailedFileIdRequests() const { return uint8_t((flags >> FAILED_FILE_ID_SHIFT) & 0xFu); }
    bool IsCommentDirty() const { return commentDirty; }
    void SetCommentDirty(bool dirty) override { commentDirty = dirty; }
    void SetLastSourceRequest(uint32_t tick) { lastSourceRequest = tick; }

    // ---- Upload side (UpDownClientUpload.cpp)

    // All zero while the peer asks for no file.
    const uint8_t* GetUploadFileID() const override { return uploadFileID.data(); }
    // Remembers the file the peer asks for and stands in that file's list of asking peers; a new file forgets the
    // part map the peer sent for the old one.
    void SetUploadFile(CKnownFile* file);
    // When the peer started waiting for an upload slot, from its credits; 0 without credits.
    uint32_t GetWaitStartTime() const;
    void ResetWaitStartTime();
    void ClearWaitStartTime();
    // Answers a hash-set request; an unknown hash counts as a failed request and throws.
    void SendHashSet(const uint8_t* fileHash);
    // The peer's part map and complete-source count that follow its request for the file; false when the map
    // is not of the file's part count.
    bool ProcessUploadPartStatus(CSafeMemFile& data, CKnownFile* file);
    const std::vector<bool>& GetUpPartStatus() const override { return upPartStatus; }
    uint16_t GetUpCompleteSourcesCount() const override { return upCompleteSourcesCount; }
    void SetUpCompleteSourcesCount(uint16_t count) { upCompleteSourcesCount = count; }
    void AddRequestedBlock(std::unique_ptr<Requested_Block_Struct> block);
    // Our rating and comment of the file, once per file the peer asks for, when the peer takes comments.
    void SendFileComment(CKnownFile* file);

    // The order of the waiting list: seconds waited, weighted by credits and the file's priority.
    uint32_t GetScore(bool reachableOnly, bool asUploadingPeer = false, bool baseOnly = false) const;
    int GetFilePriorityFactor() const;
    float GetCombinedWeight() const;
    bool HasValidFriendSlot() const;
    void ChangeUploadState(EUploadState state);
    // The upload queue's tick for a peer holding a slot; the bytes sent since the last step.
    uint32_t UploadStep();
    // Counts what the connection sent since the last call (statistics under the port, credits, payload).
    uint64_t TakeSentUpload(CClientReqSocket& from, int port);
    void CreateNextBlockPackets();
    // A block that cannot be served ends the upload session and the connection with it.
    void EndSessionAndConnection(const QString& reason);
    // Between two ticks, when the socket's queue of file data runs low or new block requests arrive, the queue is
    // filled up at once by the same rule, so that a slot never waits for the next tick with data to send.
    void TopUpUploadPackets();
    void CreatePlainPackets(const uint8_t* data, uint32_t length, const Requested_Block_Struct& block,
                            bool fromPartFile);
    // The block as the body of an HTTP answer to the cache, the header before the first block of a request.
    void CreateCachePackets(const uint8_t* data, uint32_t length, const Requested_Block_Struct& block,
                            bool fromPartFile);
    void CreatePackedPackets(const uint8_t* data, uint32_t length, const Requested_Block_Struct& block,
                             bool fromPartFile);
    void SendOutOfPartsThenRequeue();
    void ClearUploadBlockRequests();
    // Only peers of the extended protocol get one; false when nothing was sent.
    bool SendQueueRank();
    // Requests for one file in quick succession, while we download nothing from the peer, ban it.
    void CountFileRequest(const uint8_t* fileHash);
    // The cache connection while an upload goes through the cache, else the peer connection.
    CClientReqSocket* GetUploadSocket() const;
    void SetCollectionSlot(bool on) { uploadSide.collectionSlot = on; }
    bool HasCollectionSlot() const { return uploadSide.collectionSlot; }

    // What the upload queue keeps per peer.
    bool IsReservedSlot() const { return uploadSide.reservedSlot; }
    void SetReservedSlot(bool on) { uploadSide.reservedSlot = on; }
    uint32_t GetSlotNumber() const { return uploadSide.slotNumber; }
    void SetSlotNumber(uint32_t number) { uploadSide.slotNumber = number; }
    uint32_t GetAskedCount() const { return uploadSide.askedCount; }
    void AddAskedCount() { ++uploadSide.askedCount; }
    void SetAskedCount(uint32_t count) { uploadSide.askedCount = count; }
    uint32_t GetLastUpRequest() const { return uploadSide.lastUpRequest; }
    void SetLastUpRequest();
    uint32_t GetUpStartTime() const { return uploadSide.upStartTime; }
    // A slot was given: the session's counters start from here.
    void BeginUploadSession();
    uint64_t GetTransferredUp() const { return uploadSide.transferredUp; }
    uint64_t GetSessionUp() const { return uploadSide.transferredUp - uploadSide.sessionBase; }
    uint64_t GetSessionPayloadUp() const { return uploadSide.payloadSent; }
    uint64_t GetPayloadInBuffer() const
    {
        return uploadSide.payloadQueued > uploadSide.payloadSent ? uploadSide.payloadQueued - uploadSide.payloadSent
                                                                 : 0;
    }
    size_t GetNumberOfRequestedBlocks() const { return uploadSide.requestedBlocks.size(); }
    size_t GetNumberOfDoneBlocks() const { return uploadSide.doneBlocks.size(); }
    uint32_t GetUploadDatarate() const { return uploadSide.rate; }

    // ---- Extended requests

    // A rating and description of the file we download from the peer; filtered words mark a spammer.
    void ProcessFileCommentPacket(const uint8_t* data, uint32_t size);
    const QString& GetFileComment() const { return fileComment; }
    uint8_t GetFileRating() const { return fileRating; }
    void SetFileCommentAndRating(const QString& comment, uint8_t rating)
    {
        fileComment = comment;
        fileRating = rating;
    }
    void SendPublicIPRequest();
    void ProcessPublicIPAnswer(const uint8_t* data, uint32_t size);
    void RequestPreview(const CAbstractFile& file);
    void ProcessPreviewRequest(const uint8_t* data, uint32_t size);
    // The frames grabbed for the peer's preview request, or none without the file.
    void SendPreviewAnswer(const CKnownFile& file, const std::vector<QImage>& frames) override;
    void SendPreviewAnswer(const CKnownFile* file, const std::vector<QImage>& frames);
    void ProcessPreviewAnswer(const uint8_t* data, uint32_t size);
    void ProcessFirewallCheckUDPRequest(CSafeMemFile& data);
    // The check connection for our UDP firewall test stands: ask the peer to send the test datagram.
    void SendFirewallCheckUDPRequest();

    // ---- The provider's cache (UpDownClientPeerCache.cpp): a block goes from the uploader through the cache

    enum ECacheDownState : int32_t
    {
        CACHE_DOWN_NONE = 0,
        CACHE_DOWN_QUERY_SENT = 1,
        CACHE_DOWN_REQUEST_SENT = 2,
        CACHE_DOWN_RECEIVING = 3,
    };
    enum ECacheUpState : int32_t
    {
        CACHE_UP_NONE = 0,
        CACHE_UP_WAITING = 1,
        CACHE_UP_UPLOADING = 2,
    };
    // The peer offers the cache, ours is found and usable, and the cache takes the peer's version.
    bool IsCacheUsable() const;
    // Asks the uploader to push the next block into the cache; false when the peer cannot be asked.
    bool RequestViaCache();
    // The three packets; a refused one returns false and changes nothing.
    bool HandleCacheQuery(const uint8_t* data, uint32_t size);
    bool HandleCacheAnswer(const uint8_t* data, uint32_t size);
    bool HandleCacheAck(const uint8_t* data, uint32_t size);
    // The cache's answer to our block request; a refusal throws its text.
    bool HandleCacheDownResponse(const QList<QByteArray>& headerLines);
    // The cache's request for a range it lacks; the HTTP status to answer, 200 when the range is being sent.
    uint32_t HandleCacheUpRequest(const QList<QByteArray>& headerLines);
    void OnCacheDownTimeout();
    void OnCacheDownClosed(int errorCode);
    // The cache's answer was refused: the failure is counted and the block is asked for again.
    void OnCacheDownRefused(const QString& reason);
    void SetPeerCacheDownState(int32_t state);
    void SetPeerCacheUpState(int32_t state);
    int32_t GetPeerCacheDownState() const { return cacheDownState; }
    int32_t GetPeerCacheUpState() const { return cacheUpState; }
    bool IsCacheDownloading() const { return cacheDownState == CACHE_DOWN_RECEIVING; }
    bool IsCacheUploading() const { return cacheUpState == CACHE_UP_UPLOADING; }
    bool GetCacheDownHit() const { return cacheDownHit; }
    bool GetCacheUpHit() const { return cacheUpHit; }
    CPeerCacheDownSocket* GetCacheDownSocket() const { return cacheDownSocket; }
    CPeerCacheUpSocket* GetCacheUpSocket() const { return cacheUpSocket; }
    // Only the cache sockets call these.
    void ForgetCacheSocket(const CPeerCacheSocket* cacheSocket);
    void SetCacheHttpHeaderSent(bool sent) { cacheHttpHeaderSent = sent; }

    // ---- Chat and captchas (UpDownClientChat.cpp)

    // A message of the peer passes the sender filter, the word filter, the captcha and the spam check before the
    // chat sessions show it; length is the byte count, already cut to the limit.
    void ProcessChatMessage(CSafeMemFile& data, uint16_t length);
    void SendChatMessage(const QString& message);
    // A captcha the peer wants solved before it shows our message, and its verdict on our answer.
    void ProcessCaptchaRequest(CSafeMemFile& data);
    void ProcessCaptchaReqRes(uint8_t result);
    uint8_t GetMessagesReceived() const { return messagesReceived; }
    uint8_t GetMessagesSent() const { return messagesSent; }
    // Both stop at 255.
    void AddMessageReceived();
    void AddMessageSent();
    EChatCaptchaState GetChatCaptchaState() const { return static_cast<EChatCaptchaState>(chatCaptchaState); }
    void SetChatCaptchaState(EChatCaptchaState state) { chatCaptchaState = state; }
    uint8_t GetCaptchasSent() const { return captchasSent; }
    const QString& GetCaptchaChallenge() const { return captchaChallenge; }

    // ---- Friends

    // The friend this peer is linked to, while the friend registry still holds it.
    CFriend* GetFriend() const;
    // Only the friend's own linking sets these.
    void SetFriendLink(CFriend* link) { friendLink = link; }
    void SetFriendSlot(bool on) { friendSlot = on; }

    // ---- Browsing shared files

    // Asks the peer for its shared folders (or, without folder support, all its files) once connected.
    void RequestSharedFileList();
    int32_t GetSharedFilesRequested() const { return sharedFilesRequested; }
    bool IsFriend() const { return GetFriend() != nullptr; }
    // The one rule for our shared files and their previews: the "SeeShare" setting shows them to everybody (0),
    // to friends (1) or to nobody (2).
    static bool SharesVisibleTo(bool isFriend);
    bool MaySeeSharedFiles() const { return SharesVisibleTo(IsFriend()); }
    // Answers to the peer's requests, each decided by the "SeeShare" setting.
    void SendSharedFilesList();
    void SendSharedDirectoriesIfAllowed();
    void SendSharedDirectories();
    void SendSharedFilesOfDirectory(const QString& requested);
    // What the peer sends back; a list holding less than it claims throws CFileException.
    void ProcessSharedDirectoriesAnswer(CSafeMemFile& data);
    void ProcessSharedFilesOfDirectoryAnswer(const uint8_t* data, uint32_t size);
    void ProcessSharedDenied();
    void ProcessSharedFileList(const uint8_t* data, uint32_t size, const QString* folder);

protected:
    void Init(CClientReqSocket* sender);
    // Into the client list's dead sources, which every download consults.
    void MarkDeadForAllFiles() const;
    QString BrowseUserText() const;
    void SendSharedFilesRequest();
    void SendSharedDenied();
    void SendSharedFileEntries(uint8_t opcode, const QString* folder, const std::vector<CKnownFile*>& files);
    // userIP and connectIP from the connection's peer address.
    void TakePeerAddress();
    // Unlinks the connection and lets the listen socket delete it.
    void DetachSocket();
    // A control packet straight to the connection; sendNow writes it without waiting for the throttler.
    void SendOnSocket(std::unique_ptr<Packet> packet, bool sendNow);
    // Ends a failed attempt through Disconnected; false when that deleted the client.
    bool EndConnectAttempt(const QString& reason);
    // Adopts the credits of the user hash just received; a hash that changed on this address bans the peer.
    void TakeCreditsOfHash();
    bool ProcessHelloTypePacket(CSafeMemFile& data);
    // A user name with one of the texts we do not serve marks the peer.
    void CheckUserName();
    // Follows the order of the three tags by which clients of our kind recognise each other in a hello.
    void StepTagOrder(uint8_t tagId);
    // At the end of a hello: the tags came in our order, so the peer is one of ours.
    void DetectCommunity();
    // The friend link of a hello: the friend of this user hash, or else of this address and port.
    void LinkFriendOfHello();
    // An open chat hears how the connection went: through the friend trying to connect, else the chat sessions.
    void ReportChatConnection(bool established);
    // The destructor's part: a connecting friend is told, the link and an open chat session go.
    void LeaveFriendAndChat();

    bool modTagReceived = false;
    bool communityMember = false;
    CClientReqSocket* socket = nullptr;
    CClientCredits* credits = nullptr;

    uint32_t connectIP = 0;
    uint32_t userIP = 0;
    uint32_t serverIP = 0;
    uint16_t serverPort = 0;
    uint32_t userIDHybrid = 0;
    uint16_t userPort = 0;

    uint32_t clientVersion = 0;
    uint8_t extendedVersion = 0;
    uint8_t dataCompVersion = 0;
    bool extendedProtocol = false;
    bool isHybrid = false;

    std::unique_ptr<QString> userName;
    Hash userHash{};

    uint16_t udpPort = 0;
    uint16_t kadPort = 0;
    uint8_t udpVersion = 0;
    uint8_t sourceExchange1Version = 0;
    uint8_t acceptCommentVersion = 0;
    uint8_t extendedRequestsVersion = 0;
    uint8_t compatibleClient = 0;

    bool friendSlot = false;
    bool commentDirty = false;
    bool isMLdonkey = false;
    bool badName = false;
    bool helloAnswerPending = false;
    uint8_t infoPacketsReceived = 0;
    uint8_t secureIdentSupport = 0;
    uint32_t lastSignatureIP = 0;

    QString clientSoftware;
    QString modVersion;

    uint32_t lastSourceRequest = 0;
    uint32_t lastSourceAnswer = 0;
    int32_t sharedFilesRequested = 0;
    uint8_t messagesReceived = 0;
    uint8_t messagesSent = 0;

    bool multiPacket = false;
    bool unicodeSupport = false;
    bool hasBuddyID = false;
    uint16_t buddyPort = 0;
    uint8_t kadVersion = 0;
    uint8_t captchasSent = 0;
    uint32_t buddyIP = 0;
    uint32_t lastBuddyPingPong = 0;
    Hash buddyID{};

    QString helloInfo;
    QString extendedInfoText;

    uint8_t clientSoft = SO_UNKNOWN;
    uint8_t chatState = 0;
    uint8_t kadState = KS_NONE;
    uint8_t secureIdentState = IS_NOTHINGNEEDED;
    uint8_t uploadState = US_NONE;
    uint8_t downloadState = DS_NONE;
    uint8_t sourceFrom = 0;
    uint8_t chatCaptchaState = CAPTCHA_NONE;
    uint8_t connectingState = CONN_NONE;
    QString captchaChallenge;
    QString withheldMessage;
    CFriend* friendLink = nullptr;

    std::deque<std::unique_ptr<Packet>> waitingPackets;

    CPartFile* reqFile = nullptr;
    Hash uploadFileID{};
    std::vector<bool> upPartStatus;
    QString fileComment;
    uint8_t fileRating = 0;
    uint16_t upCompleteSourcesCount = 0;
    bool reaskPending = false;
    bool remoteQueueFull = false;

    uint32_t flags = 0;

    // Any values do, as long as only the order misc options 1, mod version, misc options 2 gives the sum
    // TAG_ORDER_A + TAG_ORDER_B: every other mix of the three below sums to something else.
    static constexpr int32_t TAG_ORDER_START = 1;
    static constexpr int32_t TAG_ORDER_A = 4;
    static constexpr int32_t TAG_ORDER_B = 16;
    int32_t tagOrderCounter1 = TAG_ORDER_START;
    int32_t tagOrderCounter2 = TAG_ORDER_START;
    int32_t tagOrderSum = TAG_ORDER_START;
    uint32_t displayRefreshOffset = 0;

    // ---- Download side

    static constexpr uint32_t FLAG_UNASKED_QR_SHIFT = 11; // two bits
    void SetUnaskedQueueRankCount(uint8_t count)
    {
        flags = (flags & ~(3u << FLAG_UNASKED_QR_SHIFT)) | (uint32_t(count & 3u) << FLAG_UNASKED_QR_SHIFT);
    }
    // Marks the parts the peer has; false when it lists nothing we still need.
    bool TakePartMap(CSafeMemFile& data, uint16_t count);
    void SendHashSetRequest();
    // Returns the block to the download and forgets it; the next pending block follows.
    std::list<std::unique_ptr<Pending_Block_Struct>>::iterator
    ReturnPendingBlock(std::list<std::unique_ptr<Pending_Block_Struct>>::iterator pending);
    // A block whose data came spoilt: given back, and the next blocks asked for.
    void GiveUpSpoiltBlock(std::list<std::unique_ptr<Pending_Block_Struct>>::iterator pending);
    // Drops the pending blocks the download no longer lacks, such as those of a part saved by a re-check or by
    // its hash tree while they were on their way.
    void DropFilledPendingBlocks();
    // Ends the session and asks the peer for a new one, at most once in ten minutes; otherwise the ordinary re-ask
    // brings the next session.
    void RenewDownloadSession();
    void SendSourceRequestIfAllowed(CSafeMemFile* bundle);

    std::vector<uint8_t> partStatus;
    uint16_t partCount = 0;
    bool completeSource = false;
    QString clientFilename;
    uint16_t remoteQueueRank = 0;
    uint16_t lastAskedPart = NO_PART;
    std::map<const CPartFile*, uint32_t> lastAsked;
    std::list<std::unique_ptr<Requested_Block_Struct>> downloadBlocks;
    std::list<std::unique_ptr<Pending_Block_Struct>> pendingBlocks;
    // The ranges named in block requests during this download session, start and end inclusive. The peer drops a
    // request for a range it has sent or queued in the session already, so one that came and was lost (its part
    // failed the check, its compressed data did not inflate) is not asked of it again before the next session.
    std::set<std::pair<uint64_t, uint64_t>> askedInSession;
    uint32_t lastSessionRenewal = 0;
    // Set while the peer stays without needed parts since a part it has became needed again.
    bool partNeededAgain = false;
    std::deque<std::pair<uint32_t, uint32_t>> rateHistory; // bytes, tick
    uint64_t rateHistorySum = 0;
    uint32_t downloadRate = 0;
    uint32_t bytesSinceRate = 0;
    uint32_t rateCallCounter = 0;
    uint64_t transferredDown = 0;
    uint64_t sessionBaseDown = 0;
    uint64_t sessionPayloadDown = 0;
    uint32_t downStartTime = 0;
    bool transferredInSession = false;
    uint64_t lastBlockOffset = 0;
    uint32_t lastBlockReceived = 0;
    // The range of the current HTTP request, both ends inclusive, and where the next body byte goes (all ones: no
    // body expected).
    QByteArray requestUrl;
    uint64_t rangeStart = 0;
    uint64_t rangeEnd = 0;
    uint64_t dataPosition = UINT64_MAX;
    uint32_t lastConnectAttempt = 0;
    uint32_t lastRefreshedDisplay = 0;
    uint32_t udpReasksSent = 0;
    uint32_t udpReasksUnanswered = 0;
    uint32_t fileRequestCount = 0;
    std::unique_ptr<CAICHHash> reqFileAICHHash;

    // ---- The provider's cache

    // The state's own text, and what the cache adds to it while the feature is on.
    QString DownloadStateText() const;
    QString UploadStateText() const;
    static QString CacheStateText(int32_t state, bool hit, bool downloading);
    // Counts the current cache download as failed, once however many ways its end is reported.
    void CountCacheFailure();
    // Drops the connection (the state goes with it).
    void DropCacheDownSocket();
    void DropCacheUpSocket();
    // The block goes back to the download and the cache is asked again, or the peer itself when the cache is no
    // longer usable.
    void RetryCacheDownload();

    CPeerCacheDownSocket* cacheDownSocket = nullptr;
    CPeerCacheUpSocket* cacheUpSocket = nullptr;
    uint32_t cachePushId = 0;
    uint32_t cacheUploaderIP = 0;
    uint32_t cacheUpPushId = 0;
    bool cacheDownHit = false;
    bool cacheUpHit = false;
    bool cacheFailureCounted = false;
    bool cacheHttpHeaderSent = false;
    int32_t cacheDownState = CACHE_DOWN_NONE;
    int32_t cacheUpState = CACHE_UP_NONE;

    // ---- Source swapping

    std::list<CPartFile*> otherRequests;
    std::list<CPartFile*> otherNoNeeded;
    std::list<std::pair<CPartFile*, uint32_t>> dontSwap; // newest first
    uint32_t lastSwap = 0;
    SUploadSide uploadSide;
};
