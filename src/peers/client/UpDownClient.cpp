/*
 * Holds what is known of one peer and ties it to sockets, files, queues and lists. The
 * constructors set its address, and IdentifyClientSoftware turns the numbers the peer sent into a
 * name and a comparable version. The upload, download and Kademlia states drive the texts and
 * decide what the end of a connection means. Disconnected reports unfinished work as failed,
 * resets the connection's state and tells the caller whether to delete the object. The destructor
 * takes the peer out of whatever still refers to it.
 */
#include "peers/client/UpDownClient.h"
#include "peers/peercache/PeerCacheDownSocket.h"
#include "peers/peercache/PeerCacheUpSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/node/KadNode.h"
#include "peers/credits/ClientCredits.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadQueue.h"
#include "peers/sockets/ClientReqSocket.h"
#include "platform/Clock.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr uint32_t BUDDY_PING_INTERVAL_MS = 600000;

constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_ASKING = 243;
constexpr uint32_t STRING_CONNVIASERVER = 244;
constexpr uint32_t STRING_ONQUEUE = 245;
constexpr uint32_t STRING_TRANSFERRING = 246;
constexpr uint32_t STRING_HASHSET = 247;
constexpr uint32_t STRING_NONEEDEDPARTS = 248;
constexpr uint32_t STRING_LOWTOLOWIP = 249;
constexpr uint32_t STRING_BANNED = 486;
constexpr uint32_t STRING_QUEUEFULL = 532;
constexpr uint32_t STRING_TOOMANYCONNS = 570;
constexpr uint32_t STRING_ERROR = 828;
constexpr uint32_t STRING_KAD_WAITCBK = 1299;
constexpr uint32_t STRING_KAD_TOOMANDYKADLKPS = 1300;
constexpr uint32_t STRING_SHAREDFILES_FAILED = 667;
} // namespace

CUpDownClient::CUpDownClient(CClientReqSocket* sender)
{
    Init(sender);
}

CUpDownClient::CUpDownClient(CPartFile* file, uint16_t port, uint32_t userID, uint32_t serverIPAddress,
                             uint16_t serverPortNumber, bool ed2kID)
{
    // Init comes first with no socket, so the address fields below are set from the arguments
    // alone.
    Init(nullptr);
    reqFile = file;
    userPort = port;
    userIDHybrid = ed2kID && !IsLowID(userID) ? qFromBigEndian(userID) : userID;
    // A low ID is no address, so there is nothing to connect to directly. For a high ID connectIP
    // is in network order, whichever order the ID came in.
    if (!HasLowID())
        connectIP = ed2kID ? userID : qToBigEndian(userID);
    serverIP = serverIPAddress;
    serverPort = serverPortNumber;
}

void CUpDownClient::Init(CClientReqSocket* sender)
{
    // Spreads the rows' refreshes over time.
    displayRefreshOffset = uint32_t(std::rand()) / 32;
    // The field holds a time ten minutes ahead, not the moment of the last ping.
    lastBuddyPingPong = GetTickCount() + BUDDY_PING_INTERVAL_MS;
    if (sender)
    {
        sender->SetClient(this);
        TakePeerAddress();
    }
}

CUpDownClient::~CUpDownClient()
{
    // A request left in the list would block the recovery of that part for good. While reported failed the flag
    // stays set, so that the part asks another source, not this one.
    if (GetFlag(FLAG_AICH_REQUEST_PENDING))
        CAICHFileHashSet::OnClientRequestFailed(this);
    CAICHFileHashSet::RemoveClientRequest(this);
    LeaveFriendAndChat();
    ClearDownloadBlockRequests();
    // A source deleted while transferring must not stay among its download's transferring sources.
    if (reqFile)
        reqFile->RemoveDownloadingSource(this);
    if (theApp.clientlist)
        theApp.clientlist->RemoveClient(this);
    ClearUploadBlockRequests();
    // The file's list of asking peers must not keep a peer that is gone.
    SetUploadFile(nullptr);
    DetachSocket();
    // The cache connections end with the peer; with both states cleared first nothing is reordered on the way.
    cacheDownState = CACHE_DOWN_NONE;
    cacheUpState = CACHE_UP_NONE;
    if (cacheDownSocket)
        cacheDownSocket->SafeDelete();
    if (cacheUpSocket)
        cacheUpSocket->SafeDelete();
}

void CUpDownClient::SetUserName(const QString* name)
{
    userName = name ? std::make_unique<QString>(*name) : nullptr;
}

void CUpDownClient::SetUserHash(const uint8_t* hash)
{
    // The pointer must give as many bytes as userHash holds. Null clears the hash to zeros, which
    // HasValidHash then reports as no hash.
    if (hash)
        std::copy(hash, hash + userHash.size(), userHash.begin());
    else
        userHash.fill(0);
}

bool CUpDownClient::HasValidHash() const
{
    // The first four bytes decide alone; a hash that starts with four zero bytes counts as
    // missing, whatever follows.
    return userHash[0] != 0 || userHash[1] != 0 || userHash[2] != 0 || userHash[3] != 0;
}

EClientSoftware CUpDownClient::GetHashType() const
{
    // Some programs mark their hashes at bytes 5 and 14, and both must match: 'M' and 'L' there
    // mean MLdonkey. The marker is a hint about the software, and an unmarked hash gives
    // SO_UNKNOWN.
    if (userHash[5] == 13 && userHash[14] == 110)
        return SO_OLDOVRIX;
    if (userHash[5] == 14 && userHash[14] == 111)
        return SO_OVRIX;
    if (userHash[5] == 'M' && userHash[14] == 'L')
        return SO_MLDONKEY;
    return SO_UNKNOWN;
}

bool CUpDownClient::HasLowID() const
{
    return IsLowID(userIDHybrid);
}

void CUpDownClient::SetBuddyID(const uint8_t* id)
{
    hasBuddyID = id != nullptr;
    if (id)
        std::copy(id, id + buddyID.size(), buddyID.begin());
    else
        buddyID.fill(0);
}

void CUpDownClient::SetLastBuddyPingPongTime()
{
    lastBuddyPingPong = GetTickCount() + BUDDY_PING_INTERVAL_MS;
}

void CUpDownClient::SetConnectOptions(uint8_t options, bool directCallback)
{
    // The low bits map to one flag each, and a bit that is missing clears its flag. Options 0x03
    // mean the peer supports and requests encryption but does not require it. Bit 0x08 counts only
    // when the caller allows direct callbacks, so 0x0B without that gives the same flags as 0x03.
    SetFlag(FLAG_SUPPORTS_CRYPT, options & 0x01);
    SetFlag(FLAG_REQUESTS_CRYPT, options & 0x02);
    SetFlag(FLAG_REQUIRES_CRYPT, options & 0x04);
    SetFlag(FLAG_DIRECT_UDP_CALLBACK, directCallback && (options & 0x08));
}

bool CUpDownClient::SupportsDirectUDPCallback() const
{
    return GetFlag(FLAG_DIRECT_UDP_CALLBACK) && HasValidHash() && kadPort != 0;
}

bool CUpDownClient::ShouldReceiveCryptUDPPackets() const
{
    // Both sides must support encryption, our public address and the peer's hash must be known,
    // and at least one side must ask for it. Support on both sides alone is not enough.
    return thePrefs.GetBool(EPref::CryptLayerSupported) && SupportsCryptLayer() && theApp.GetPublicIP() != 0 &&
           HasValidHash() && (CPreferenceStore::IsClientCryptLayerRequested() || RequestsCryptLayer());
}

bool CUpDownClient::IsBanned() const
{
    // A ban belongs to the address, so other peers with the same userIP are banned too.
    return theApp.clientlist && theApp.clientlist->IsBannedIP(userIP);
}

QString CUpDownClient::GetSoftwareWithMod() const
{
    if (modVersion.isEmpty())
        return clientSoftware;
    return clientSoftware + QStringLiteral(" [") + modVersion + QLatin1Char(']');
}

void CUpDownClient::IdentifyClientSoftware()
{
    // Without a name the software is unknown, and the version and its text stay as they were.
    if (!userName)
    {
        clientSoft = SO_UNKNOWN;
        return;
    }

    const EClientSoftware hashType = GetHashType();
    if (extendedProtocol || hashType == SO_OVRIX)
    {
        const char* name = nullptr;
        // The raw version in clientVersion is replaced further down by major * 100000 + minor *
        // 1000 + update * 100, in which versions compare as plain numbers. The method must
        // therefore run once per raw value, since a second run would take the converted number for
        // a raw one.
        switch (compatibleClient)
        {
        case SO_CDONKEY:
            clientSoft = SO_CDONKEY;
            name = "cDonkey";
            break;
        case SO_XVRIX:
            clientSoft = SO_XVRIX;
            name = "xVrix";
            break;
        case SO_ZOVOZ:
            clientSoft = SO_ZOVOZ;
            name = "zOvoz";
            break;
        case SO_SHAREAZA:
        case 40:
            clientSoft = SO_SHAREAZA;
            name = "Shareaza";
            break;
        case SO_LPHANT:
            clientSoft = SO_LPHANT;
            name = "lphant";
            break;
        default:
            // The order matters: the MLdonkey and hybrid signs win over a compatible-client number
            // not listed above, and only a peer with none of these gets the plain name.
            if (isMLdonkey || compatibleClient == SO_MLDONKEY)
            {
                clientSoft = SO_MLDONKEY;
                name = "MLdonkey";
            }
            else if (isHybrid)
            {
                clientSoft = SO_EDONKEYHYBRID;
                name = "eDonkeyHybrid";
            }
            else if (compatibleClient != 0)
            {
                clientSoft = SO_XVRIX;
                name = "Ovrix Compat";
            }
            else
            {
                clientSoft = SO_OVRIX;
                name = "Ovrix";
            }
        }

        // With no extended version there is no number to show, so the text is the bare name and
        // the version is 0.
        if (extendedVersion == 0)
        {
            clientVersion = 0;
            clientSoftware = QString::fromLatin1(name);
        }
        else if (extendedVersion == 0x99)
        {
            // The raw number packs the major version in bits 17 to 23, the minor in bits 10 to 16
            // and the update in bits 7 to 9. For example 51328 is 50 * 1024 + 128, so major 0,
            // minor 50, update 1, and clientVersion becomes 50100.
            const uint32_t major = (clientVersion >> 17) & 0x7F;
            const uint32_t minor = (clientVersion >> 10) & 0x7F;
            const uint32_t update = (clientVersion >> 7) & 0x07;
            clientVersion = major * 100000 + minor * 1000 + update * 100;
            // The update is shown as a letter here, so 0.50 with update 1 reads "v0.50b". Other
            // programs get a third number or none. For lphant without an update the major is shown
            // one lower and the minor with two digits, so 1 and 5 read "v0.05".
            if (clientSoft == SO_OVRIX)
                clientSoftware = FormatPrintf("%s v%u.%u%c", name, major, minor, int('a' + update));
            else if (clientSoft == SO_ZOVOZ || update != 0)
                clientSoftware = FormatPrintf("%s v%u.%u.%u", name, major, minor, update);
            else if (clientSoft == SO_LPHANT)
                clientSoftware = FormatPrintf(minor < 10 ? "%s v%u.0%u" : "%s v%u.%u", name, major - 1, minor);
            else
                clientSoftware = FormatPrintf("%s v%u.%u", name, major, minor);
        }
        else
        {
            // The two hex digits are read as decimal ones: 0x42 gives 42, shown as "v0.42" and
            // kept as 42000.
            const uint32_t version = (extendedVersion >> 4) * 10u + (extendedVersion & 0x0F);
            clientVersion = version * 1000;
            clientSoftware = FormatPrintf("%s v0.%u", name, version);
        }
        return;
    }

    if (isHybrid)
    {
        clientSoft = SO_EDONKEYHYBRID;
        const uint32_t c = clientVersion;
        uint32_t major = 0;
        uint32_t minor = 0;
        uint32_t update = 0;
        // Hybrid versions come in several decimal forms, told apart by size. Version 0.53.1 can
        // arrive as 105301, 10531 or 531, and 0.53 as 1053 or 53. The narrow ranges hold versions
        // from 1.0 on, such as 10213 for 1.2.3 and 1012 for 1.1.2. They must be tested before the
        // wider ranges that contain or follow them, which take one off the major.
        if (c > 100000)
        {
            major = c / 100000 - 1;
            minor = (c % 100000) / 100;
            update = c % 100;
        }
        else if (c >= 10100 && c <= 10309)
        {
            major = c / 10000;
            minor = (c % 10000) / 100;
            update = c % 10;
        }
        else if (c > 10000)
        {
            major = c / 10000 - 1;
            minor = (c % 10000) / 10;
            update = c % 10;
        }
        else if (c >= 1000 && c < 1020)
        {
            major = c / 1000;
            minor = (c % 1000) / 10;
            update = c % 10;
        }
        else if (c >= 1020)
        {
            major = c / 1000 - 1;
            minor = c % 1000;
        }
        else if (c > 100)
        {
            minor = c / 10;
            update = c % 10;
        }
        else
            minor = c;
        clientVersion = major * 100000 + minor * 1000 + update * 100;
        clientSoftware = update != 0 ? FormatPrintf("eDonkeyHybrid v%u.%u.%u", major, minor, update)
                                     : FormatPrintf("eDonkeyHybrid v%u.%u", major, minor);
        return;
    }

    const char* format = "eDonkey v0.%u";
    clientSoft = SO_EDONKEY;
    if (isMLdonkey || hashType == SO_MLDONKEY)
    {
        clientSoft = SO_MLDONKEY;
        format = "MLdonkey v0.%u";
    }
    else if (hashType == SO_OLDOVRIX)
    {
        clientSoft = SO_OLDOVRIX;
        format = "Old Ovrix v0.%u";
    }
    // The text needs the raw number, so it is made before the multiplication: 60 shows as "v0.60"
    // and is kept as 60000.
    clientSoftware = FormatPrintf(format, clientVersion);
    clientVersion *= 1000;
}

QString CUpDownClient::GetDownloadStateText() const
{
    return DownloadStateText() + CacheStateText(cacheDownState, cacheDownHit, true);
}

QString CUpDownClient::CacheStateText(int32_t state, bool hit, bool downloading)
{
    // State 0 means no cache takes part, so nothing is added to the state text. The text otherwise
    // starts with a space because it is appended.
    if (state == 0 || !thePrefs.GetBool(EPref::PeerCacheEnabledDeprecated))
        return {};
    constexpr uint32_t STRING_CLIENT_WAIT = 1301;
    constexpr uint32_t STRING_CACHE_WAIT = 1302;
    constexpr uint32_t STRING_CACHE = 1303;
    // The download goes query (1), request (2), receiving (3); the upload waits for the cache (1), then sends (2).
    const uint32_t text = downloading ? (state == 1   ? STRING_CLIENT_WAIT
                                         : state == 2 ? STRING_CACHE_WAIT
                                                      : STRING_CACHE)
                                      : (state == 1 ? STRING_CACHE_WAIT : STRING_CACHE);
    return u' ' + LoadResourceString(text) + (hit ? QStringLiteral(" Hit") : QString());
}

QString CUpDownClient::DownloadStateText() const
{
    switch (downloadState)
    {
    case DS_DOWNLOADING:
        return LoadResourceString(STRING_TRANSFERRING);
    case DS_ONQUEUE:
        // A full queue at the peer is a flag beside the on-queue state, so the text depends on
        // both. The states without a case here, such as DS_NONE and DS_BANNED, give an empty text.
        return LoadResourceString(remoteQueueFull ? STRING_QUEUEFULL : STRING_ONQUEUE);
    case DS_CONNECTED:
        return LoadResourceString(STRING_ASKING);
    case DS_CONNECTING:
        return LoadResourceString(STRING_CONNECTING);
    case DS_WAITCALLBACK:
        return LoadResourceString(STRING_CONNVIASERVER);
    case DS_WAITCALLBACKKAD:
        return LoadResourceString(STRING_KAD_WAITCBK);
    case DS_REQHASHSET:
        return LoadResourceString(STRING_HASHSET);
    case DS_NONEEDEDPARTS:
        return LoadResourceString(STRING_NONEEDEDPARTS);
    case DS_TOOMANYCONNS:
        return LoadResourceString(STRING_TOOMANYCONNS);
    case DS_TOOMANYCONNSKAD:
        return LoadResourceString(STRING_KAD_TOOMANDYKADLKPS);
    case DS_LOWTOLOWIP:
        return LoadResourceString(STRING_LOWTOLOWIP);
    case DS_ERROR:
        return LoadResourceString(STRING_ERROR);
    default:
        return {};
    }
}

QString CUpDownClient::GetUploadStateText() const
{
    return UploadStateText() + CacheStateText(cacheUpState, cacheUpHit, false);
}

QString CUpDownClient::UploadStateText() const
{
    switch (uploadState)
    {
    case US_TRANSFERRING:
        return LoadResourceString(STRING_TRANSFERRING);
    case US_ONQUEUE:
        return LoadResourceString(STRING_ONQUEUE);
    case US_CONNECTING:
        return LoadResourceString(STRING_CONNECTING);
    case US_BANNED:
        return LoadResourceString(STRING_BANNED);
    default:
        return {};
    }
}

QString CUpDownClient::GetDebugDescription(bool padIP) const
{
    const QString name = userName ? *userName : QString();
    const char* download = DbgGetDownloadStateName(downloadState);
    const char* upload = DbgGetUploadStateName(uploadState);
    const char* kad = DbgGetKadStateName(kadState);
    // A high ID is shown by its address, padded to 15 characters on request, the longest dotted
    // IPv4 form. A low ID means something only together with its server, so it is shown as
    // ID@server, with the peer's address added when known.
    if (!HasLowID())
        return FormatPrintf(padIP ? "%-15s '%s' (%s,%s/%s/%s)" : "%s '%s' (%s,%s/%s/%s)", IPToString(connectIP), name,
                            GetSoftwareWithMod(), download, upload, kad);
    if (connectIP != 0)
        return FormatPrintf("%u@%s (%s) '%s' (%s,%s/%s/%s)", userIDHybrid, IPToString(serverIP), IPToString(connectIP),
                            name, GetSoftwareWithMod(), download, upload, kad);
    return FormatPrintf("%u@%s '%s' (%s,%s/%s/%s)", userIDHybrid, IPToString(serverIP), name, GetSoftwareWithMod(),
                        download, upload, kad);
}

bool CUpDownClient::IsSamePeer(const CUpDownClient& other, bool ignoreUserHash) const
{
    // When both hashes are valid they settle the question alone: equal hashes match even at
    // different addresses, and different ones do not match at the same address.
    if (!ignoreUserHash && HasValidHash() && other.HasValidHash())
        return userHash == other.userHash;

    if (!HasLowID())
    {
        // An address of 0 means unknown and must not match another unknown one. The ID can stand
        // in for it, because a high ID is itself an address.
        const bool sameAddress =
            (userIP != 0 && other.userIP != 0 && userIP == other.userIP) || userIDHybrid == other.userIDHybrid;
        // The same address is not enough, since several peers can share it; one port must match
        // too. When the TCP ports differ, an equal Kademlia port still makes it the same peer.
        if (userPort != 0 && sameAddress && userPort == other.userPort)
            return true;
        if (kadPort != 0)
            return sameAddress && kadPort == other.kadPort;
        return false;
    }
    if (userIP != 0 && userIP == other.userIP)
    {
        if ((userPort != 0 && userPort == other.userPort) || (kadPort != 0 && kadPort == other.kadPort))
            return true;
    }
    // A server hands out low IDs for itself, so the same number at two servers can be two peers.
    // The server's address and port must therefore match as well and be known.
    return userIDHybrid != 0 && userIDHybrid == other.userIDHybrid && serverIP != 0 && serverIP == other.serverIP &&
           serverPort != 0 && serverPort == other.serverPort;
}

void CUpDownClient::Ban(const QString& reason)
{
    // Community members are exempt, and without the client list there is nowhere to keep a ban.
    if (communityMember || !theApp.clientlist)
        return;
    // An open chat would make Disconnected keep the peer, so it is dropped before the connection
    // ends.
    chatState = 0;
    theApp.clientlist->TrackClient(this);
    // An address already banned is neither logged nor added again, but this peer's upload state
    // still changes below.
    if (!IsBanned())
    {
        if (thePrefs.GetBool(EPref::Verbose))
            WriteDebugLog("Banned: %s; %s", reason.isEmpty() ? QStringLiteral("Aggressive behaviour") : reason,
                          DbgGetClientInfo());
        theApp.clientlist->AddBannedIP(userIP);
    }
    ChangeUploadState(US_BANNED);
    // Nothing more of the peer is read, however much it still sends. The connection then ends by its own close or
    // time-out, not under the handler that is judging it now.
    if (socket && socket->IsConnected())
        socket->ShutDown(SHUT_RD);
}

void CUpDownClient::UnBan()
{
    if (theApp.clientlist)
    {
        theApp.clientlist->TrackClient(this);
        theApp.clientlist->RemoveBannedIP(userIP);
    }
    ChangeUploadState(US_NONE);
    ClearWaitStartTime();
    // The request history is cleared as well, so the peer starts again without its earlier bad
    // requests.
    for (SUploadSide::SFileRequest& request : uploadSide.fileRequests)
    {
        request.badRequests = 0;
        request.lastAsked = 0;
    }
}

void CUpDownClient::MarkDeadForAllFiles() const
{
    if (theApp.clientlist)
        theApp.clientlist->GetGlobalDeadSourceList().MarkDead(*this);
}

bool CUpDownClient::Disconnected(const QString& reason, bool fromSocket)
{
    if (connectingState == CONN_DIRECT_CALLBACK)
        WriteDebugLog("Direct Callback failed - %s", DbgGetClientInfo());

    // Failures are reported while the states still say what was under way; the resets come
    // afterwards. The result is true when the caller is to delete the object, which this method
    // does not do itself.
    switch (kadState)
    {
    case KS_BUDDYCONNECTED:
        WriteDebugLogWarning("Buddy client disconnected - %s, %s", reason, DbgGetClientInfo());
        break;
    case KS_QUEUEDFWCHECKUDP:
    case KS_FWCHECKCONNECTINGUDP:
        // The peer we asked for a UDP check could not be reached: no result, ask the next one.
        theApp.kademlia->GetUDPFirewallTester().ProcessCheckResult(false, true, qFromBigEndian(connectIP), 0);
        break;
    case KS_FWCHECKUDP:
        // The check had already begun here, so the lost connection counts as its result. The
        // second argument is therefore false, unlike in the case above.
        theApp.kademlia->GetUDPFirewallTester().ProcessCheckResult(false, false, qFromBigEndian(connectIP), 0);
        break;
    default:
        break;
    }
    kadState = KS_NONE;

    // The upload session ends first. Blocks still listed after that are logged and dropped, so
    // that they are not served on a later connection.
    if ((uploadState == US_TRANSFERRING || uploadState == US_CONNECTING) && theApp.uploadqueue)
        theApp.uploadqueue->EndUploadSession(this, QStringLiteral("CUpDownClient::Disconnected: ") + reason);
    if (!uploadSide.requestedBlocks.empty() || !uploadSide.doneBlocks.empty())
    {
        WriteDebugLogWarning("Disconnected client with non empty block send queue; %s reqs: %s doneblocks: %s",
                             DbgGetClientInfo(), uploadSide.requestedBlocks.empty() ? "false" : "true",
                             uploadSide.doneBlocks.empty() ? "false" : "true");
        ClearUploadBlockRequests();
    }

    if (downloadState == DS_DOWNLOADING)
    {
        // The block asked of the cache cannot arrive without the uploader.
        if (cacheDownState == CACHE_DOWN_REQUEST_SENT || cacheDownState == CACHE_DOWN_RECEIVING)
            CountCacheFailure();
        // Back on the queue the peer remains a source, which the choice further down relies on to
        // keep the object.
        SetDownloadState(DS_ONQUEUE, QStringLiteral("Disconnected: ") + reason);
    }
    else
    {
        ClearDownloadBlockRequests();
        // Connected but dropped before it answered the file request: it is not offered again for a while.
        if (downloadState == DS_CONNECTED)
        {
            MarkDeadForAllFiles();
            if (DownloadServices().downloadQueue)
                DownloadServices().downloadQueue->RemoveSource(this);
        }
    }
    if (GetFlag(FLAG_AICH_REQUEST_PENDING))
    {
        // The flag is cleared before the failure is reported, so this peer is not ruled out for
        // the next request. The destructor does the opposite because its peer is going away.
        SetFlag(FLAG_AICH_REQUEST_PENDING, false);
        CAICHFileHashSet::OnClientRequestFailed(this);
    }
    // The hash set asked of this peer will not arrive now, so the file must ask for it again.
    if ((downloadState == DS_REQHASHSET || GetFlag(FLAG_HASHSET_REQUESTING)) && reqFile)
        reqFile->SetPartHashesNeeded(true);

    if (sharedFilesRequested != 0)
    {
        WriteLogWarningFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_SHAREDFILES_FAILED),
                                                            userName ? *userName : QString()));
        sharedFilesRequested = 0;
    }
    if (CFriend* linked = GetFriend(); linked && theApp.friendlist)
        theApp.friendlist->RefreshFriendRow(*linked);

    // A peer is kept while it waits in our upload queue or while its download state shows it can
    // still serve as a source. The two tests that follow can overrule this, and the later one
    // wins.
    bool deleteIt = uploadState != US_ONQUEUE;
    switch (downloadState)
    {
    case DS_ONQUEUE:
    case DS_NONEEDEDPARTS:
    case DS_TOOMANYCONNS:
    case DS_LOWTOLOWIP:
        deleteIt = false;
        break;
    default:
        break;
    }
    // A connection that could not be made (unless only the proxy failed) or a source in error is useless for
    // every download: servers, source exchange and Kademlia must not bring it back at once.
    if ((connectingState != CONN_NONE && !(socket && socket->IsProxyConnectFailed())) || downloadState == DS_ERROR)
    {
        // The connecting state is still the one of the attempt, because it is reset only further
        // down. This case overrules the reasons to keep the peer, a place in the upload queue
        // included.
        if (downloadState != DS_NONE && DownloadServices().downloadQueue)
            DownloadServices().downloadQueue->RemoveSource(this);
        MarkDeadForAllFiles();
        deleteIt = true;
    }
    // An open chat keeps the peer so that the conversation can go on.
    if (chatState != 0)
    {
        deleteIt = false;
        ReportChatConnection(false);
    }

    // When the socket itself reports the end it is not detached here, and just the pointer to it
    // is dropped.
    if (!fromSocket && socket)
        DetachSocket();
    socket = nullptr;
    connectingState = CONN_NONE;
    if (theApp.clientlist)
        theApp.clientlist->RemoveConnectingClient(this);

    // An object about to be deleted needs no further resets. Those below prepare a kept peer for
    // its next connection, so that no answer or cache transfer of the old one is still awaited.
    if (deleteIt)
    {
        WriteDebugLog("--- Deleted client            %s; Reason=%s", DbgGetClientInfo(), reason);
        return true;
    }
    WriteDebugLog("--- Disconnected client       %s; Reason=%s", DbgGetClientInfo(), reason);
    for (EFlag bit : {FLAG_HASHSET_REQUESTING, FLAG_SENT_CANCEL_TRANSFER, FLAG_OUT_OF_PART_REQS})
        SetFlag(bit, false);
    // The mask covers seven neighbouring bits, starting at the position of
    // FLAG_QUEUE_RANK_PENDING, so one step clears the flags and the counter. It depends on these
    // bits staying next to each other in the enum.
    flags &= ~(0x7Fu << FLAG_QUEUE_RANK_PENDING); // queue-rank bits and the failed-request counter
    helloAnswerPending = false;
    cachePushId = 0;
    cacheUpPushId = 0;
    cacheUploaderIP = 0;
    DropCacheDownSocket();
    DropCacheUpSocket();
    return false;
}
