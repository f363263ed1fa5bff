/*
 * Writes and reads the hello exchange and the older extended info packets, through which two peers
 * learn each other's identity, ports and abilities. Hello and hello answer share one body, written
 * by WriteHelloTypePacket and read by ProcessHelloTypePacket; only the hello carries a leading
 * size byte and resets the peer's abilities first. Once the body is read, the address, credits,
 * friend link and client software are settled in that order, each step using fields filled before
 * it. infoPacketsReceived collects bit 0x01 for a hello and 0x02 for extended info, until
 * InfoPacketsReceived clears it and starts secure identification.
 */
#include "peers/client/UpDownClient.h"
#include "kademlia/net/KadOpcodes.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "peers/client/HelloTags.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QtEndian>

namespace
{
constexpr uint32_t HELLO_VERSION = 60;
constexpr uint32_t MOD_TAG_VALUE = 1500;
constexpr uint32_t MLDONKEY_MARKER = 0x4B444C4D; // "MLDK"
constexpr uint8_t EXTENDED_INFO_VERSION = 0x49;
constexpr uint8_t EXTENDED_INFO_PROTOCOL = 1;

// Version 0.49, update 2, compatible-client code 0: code in bits 24-31, major 17-23, minor 10-16, update 7-9.
constexpr uint32_t OWN_EXTENDED_VERSION = (0u << 17) | (49u << 10) | (2u << 7);
// 49 << 10 is 0xC400 and 2 << 7 is 0x100, which together make 0xC500; the major and
// compatible-client fields add nothing.
static_assert(OWN_EXTENDED_VERSION == 0xC500);

// Appended to what a peer whose texts contain markup receives, so that our texts are told apart from its own.
const QString NAME_MARKER = QStringLiteral("<Ovrix-n>");
const QString MOD_MARKER = QStringLiteral("<Ovrix-m>");
const QString MOD_VERSION = QStringLiteral("Tesk+ Public");

bool SecureIdentAvailable()
{
    return theApp.clientcredits && theApp.clientcredits->IsSecureIdentAvailable();
}

// Hidden from friends too: from everybody.
bool SharesHidden()
{
    return !CUpDownClient::SharesVisibleTo(true);
}

uint16_t OwnUDPPort()
{
    return static_cast<uint16_t>(thePrefs.GetInt(EPref::UDPPort));
}

// Moves the wanted field down to bit 0 and masks off what lies above it: Bits(0x34000000, 24, 4)
// shifts to 0x34 and returns 4. The count must stay below 32, because a shift by the full width is
// undefined.
uint32_t Bits(uint32_t value, int from, int count)
{
    return (value >> from) & ((1u << count) - 1u);
}
} // namespace

// Works on its arguments alone. With external port 5000 and client port 4672 it gives 5000 if the
// external port is both in use and verified, 4672 if either condition fails, and 0 whenever
// Kademlia is not connected.
uint16_t CUpDownClient::HelloKadPort(bool kadConnected, uint16_t externalPort, bool useExternalPort, bool portVerified,
                                     uint16_t clientUDPPort)
{
    if (!kadConnected)
        return 0;
    // Behind a translating router peers reach Kademlia only on the port the firewall test proved.
    return externalPort != 0 && useExternalPort && portVerified ? externalPort : clientUDPPort;
}

// The layout is fixed: user hash, id, TCP port, tag count, the tags, then server address and port.
// The receiver finds the server fields only by reading exactly as many tags as were announced.
void CUpDownClient::WriteHelloTypePacket(CSafeMemFile& data) const
{
    data.WriteHash16(thePrefs.GetUserHash().data());
    data.WriteUInt32(theApp.GetID());
    data.WriteUInt16(static_cast<uint16_t>(thePrefs.GetInt(EPref::Port)));

    const bool peerMarkup = userName && userName->contains(QLatin1Char('<'));
    // A missing userName means the peer has not introduced itself yet, so the first hello of a
    // connection we open carries the mod version too.
    const bool sendModVersion = communityMember || modVersion.contains(QLatin1Char('<')) || !userName;
    const CUpDownClient* buddy = theApp.clientlist ? theApp.clientlist->GetBuddy() : nullptr;
    // The buddy is announced only while we are firewalled. The flag also implies a non-null buddy,
    // which the tag writes further down rely on.
    const bool sendBuddy = buddy && theApp.IsFirewalled();

    // Six tags are unconditional: name, version, UDP ports, both option sets and the extended
    // version. Adding the mod version and a buddy makes 6 + 1 + 2 = 9. The same flags guard the
    // writes below, so a new tag must be counted here under the same condition, or the peer would
    // take server bytes for a tag or a tag for the server.
    uint32_t tagCount = 6;
    tagCount += sendModVersion ? 1 : 0;
    tagCount += sendBuddy ? 2 : 0;
    tagCount += modTagReceived ? 1 : 0;
    data.WriteUInt32(tagCount);

    QString nick = thePrefs.GetText(EPref::Nick);
    if (peerMarkup)
        nick += QLatin1Char(' ') + NAME_MARKER;
    CTag::CTagString(CT_NAME, nick).WriteTagToFile(data, StrEncodingRawUtf8);
    CTag::CTagIntById(CT_VERSION, HELLO_VERSION).WriteTagToFile(data);

    const Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    const Kademlia::CKadPrefs* kadPrefs = kad.GetPrefs();
    // Without Kademlia preferences the external port counts as 0, which makes HelloKadPort fall
    // back to our own UDP port.
    const uint16_t kadUDPPort = HelloKadPort(kad.IsConnected(), kadPrefs ? kadPrefs->GetExternalKadPort() : 0,
                                             kadPrefs && kadPrefs->GetUseExternKadPort(),
                                             kad.GetUDPFirewallTester().IsVerified(), OwnUDPPort());
    // Two ports share one number, Kademlia's in the upper half and the client's in the lower: 5000
    // and 4672 become 0x13881240. The reader splits them the same way.
    CTag::CTagIntById(CT_EXT_UDPPORTS, (uint32_t(kadUDPPort) << 16) | OwnUDPPort()).WriteTagToFile(data);

    if (sendBuddy)
    {
        CTag::CTagIntById(CT_EXT_BUDDYIP, buddy->GetIP()).WriteTagToFile(data);
        CTag::CTagIntById(CT_EXT_BUDDYUDP, buddy->GetUDPPort()).WriteTagToFile(data);
    }

    // With secure identification available and shares visible this comes to 0x3413421B; with
    // neither it is 0x3410421E. Hiding the shares flips two bits at once, setting bit 2 and
    // clearing the preview bit 0.
    const uint32_t misc1 = (1u << 29)                                   // hash-tree version
                           | (1u << 28)                                 // UTF-8 strings
                           | (4u << 24)                                 // client UDP version
                           | (1u << 20)                                 // data compression version
                           | ((SecureIdentAvailable() ? 3u : 0u) << 16) //
                           | (4u << 12)                                 // source exchange 1 version
                           | (2u << 8)                                  // extended requests version
                           | (1u << 4)                                  // comment version
                           | (1u << 3)                                  // answers public-address requests
                           | ((SharesHidden() ? 1u : 0u) << 2)          // shared files not viewable
                           | (1u << 1)                                  // multipacket
                           | (SharesHidden() ? 0u : 1u);                // preview
    CTag::CTagIntById(CT_EXT_MISCOPTIONS1, misc1).WriteTagToFile(data);

    if (sendModVersion)
    {
        QString mod = MOD_VERSION;
        if (modVersion.contains(QLatin1Char('<')))
            mod += QLatin1Char(' ') + MOD_MARKER;
        CTag::CTagString(CT_MOD_VERSION, mod).WriteTagToFile(data, StrEncodingRawUtf8);
    }

    // Offered only when Kademlia runs and reports us firewalled while the UDP test has finished
    // and found the UDP port open, since the peer will then contact us by UDP directly.
    const bool directUDPCallback = theApp.kademlia->GetEngine().IsRunning() &&
                                   theApp.kademlia->GetEngine().IsFirewalled() &&
                                   !theApp.kademlia->GetUDPFirewallTester().IsUDPFirewalled(true) &&
                                   theApp.kademlia->GetUDPFirewallTester().IsVerified();
    // The Kademlia version is merged in unmasked and the reader takes it from bits 0-3, so it must
    // not exceed 15 or it would run into the large-file bit. Apart from that version, a client
    // that supports and requests encryption but does not require it, with no direct callback,
    // sends 0xDB0.
    const uint32_t misc2 = ((directUDPCallback ? 1u : 0u) << 12)                                //
                           | (1u << 11)                                                         // captchas
                           | (1u << 10)                                                         // source exchange 2
                           | ((CPreferenceStore::IsClientCryptLayerRequired() ? 1u : 0u) << 9)  //
                           | ((CPreferenceStore::IsClientCryptLayerRequested() ? 1u : 0u) << 8) //
                           | ((thePrefs.GetBool(EPref::CryptLayerSupported) ? 1u : 0u) << 7)    //
                           | (1u << 5)                                                          // ext. multipacket
                           | (1u << 4)                                                          // large files
                           | Kademlia::KADEMLIA_VERSION;
    CTag::CTagIntById(CT_EXT_MISCOPTIONS2, misc2).WriteTagToFile(data);
    CTag::CTagIntById(CT_EXT_VERSION, OWN_EXTENDED_VERSION).WriteTagToFile(data);
    if (modTagReceived)
        CTag::CTagIntById(CT_MOD_TAG, MOD_TAG_VALUE).WriteTagToFile(data);

    // The server we are logged in to: a peer that cannot reach our low id asks it for a callback.
    const CServer* server = theApp.serverconnect && theApp.serverconnect->IsConnected()
                                ? theApp.serverconnect->GetCurrentServer()
                                : nullptr;
    // Both fields are written even without a server, as zeros, because the receiver reads these
    // six bytes unconditionally.
    data.WriteUInt32(server ? server->GetIP() : 0);
    data.WriteUInt16(server ? server->GetPort() : 0);
}

void CUpDownClient::SendHelloPacket()
{
    if (!socket)
        return;
    CSafeMemFile data(128);
    // The length of the user hash that follows. ProcessHelloPacket skips this byte; the hello
    // answer has no such byte, so the two packets cannot be read by the same entry method.
    data.WriteUInt8(16);
    WriteHelloTypePacket(data);
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_HELLO);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet));
    // Stays set until the peer's answer has been processed or we send an answer of our own.
    helloAnswerPending = true;
}

void CUpDownClient::SendHelloAnswer()
{
    if (!socket)
        return;
    CSafeMemFile data(128);
    WriteHelloTypePacket(data);
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_HELLOANSWER);
    theStats.AddUpOverheadOther(packet->GetSize());
    // A server testing our port waits for the answer; it must not sit behind the throttler.
    const bool portTest = theApp.serverconnect && theApp.serverconnect->IsExpectingServerPortTest(connectIP);
    // The flag is true only for a server we expect a port test from, so ordinary answers keep
    // their usual place in the queue.
    SendOnSocket(std::move(packet), portTest);
    helloAnswerPending = false;
}

bool CUpDownClient::ProcessHelloPacket(const uint8_t* data, uint32_t size)
{
    CSafeMemFile file(data, size);
    file.ReadUInt8(); // the hash size
    // A tag that is absent leaves its field alone, so without this reset an ability from an
    // earlier hello would survive one that no longer mentions it. The hash size byte is read first
    // but its value is not used.
    ClearHelloProperties();
    return ProcessHelloTypePacket(file);
}

// Unlike a hello, an answer does not clear the abilities, so fields it has no tag for keep what
// they held. The result tells whether the extended version tag was present, which means the peer's
// extended info came along with the hello.
bool CUpDownClient::ProcessHelloAnswer(const uint8_t* data, uint32_t size)
{
    CSafeMemFile file(data, size);
    const bool extendedTag = ProcessHelloTypePacket(file);
    helloAnswerPending = false;
    return extendedTag;
}

void CUpDownClient::ClearHelloProperties()
{
    udpPort = 0;
    udpVersion = 0;
    dataCompVersion = 0;
    extendedVersion = 0;
    sourceExchange1Version = 0;
    acceptCommentVersion = 0;
    extendedRequestsVersion = 0;
    compatibleClient = 0;
    secureIdentSupport = 0;
    clientVersion = 0;
    multiPacket = false;
    kadVersion = 0;
    kadPort = 0;
    modVersion.clear();
    for (EFlag bit : {FLAG_SHARED_DIRS, FLAG_SUPPORTS_PREVIEW, FLAG_PEERCACHE})
        SetFlag(bit, false);
    // Runs over a range of enum values, so the order of EFlag matters: a flag placed between these
    // two is reset by each hello, and one moved outside the range is not.
    for (uint32_t bit = FLAG_LARGE_FILES; bit <= FLAG_DIRECT_UDP_CALLBACK; ++bit)
        SetFlag(static_cast<EFlag>(bit), false);
}

bool CUpDownClient::ProcessHelloTypePacket(CSafeMemFile& data)
{
    helloInfo.clear();
    // This flag and the ones below are reset here and not in ClearHelloProperties, so they start
    // afresh for an answer as well as for a hello.
    SetFlag(FLAG_NO_VIEW_SHARED_FILES, false);
    isHybrid = false;
    isMLdonkey = false;
    unicodeSupport = false;

    data.ReadHash16(userHash.data());
    userIDHybrid = data.ReadUInt32();
    // Provisional, because a port tag in the list may replace it; userPort is therefore assigned
    // only after the loop.
    uint16_t port = data.ReadUInt16();
    const uint32_t tagCount = data.ReadUInt32();
    bool extendedTag = false;
    bool hybridMarker = false;
    for (uint32_t i = 0; i < tagCount; ++i)
    {
        const CTag tag = CTag::CTagFromFile(data, true);
        if (tag.HasName())
        {
            // A tag with a text name beginning with "pr" is merely remembered. It makes the peer a
            // hybrid after the loop, and only if no extended version tag arrived.
            hybridMarker = hybridMarker || QByteArray(tag.GetName()).startsWith("pr");
            continue;
        }
        StepTagOrder(tag.GetNameID());
        switch (tag.GetNameID())
        {
        case CT_NAME:
            if (tag.IsStr())
            {
                const QString name = tag.GetStr();
                SetUserName(&name);
            }
            break;
        case CT_VERSION:
            if (tag.IsInt())
                clientVersion = tag.GetInt();
            break;
        case CT_PORT:
            if (tag.IsInt())
                port = static_cast<uint16_t>(tag.GetInt());
            break;
        case CT_MOD_VERSION:
            if (tag.IsStr())
                modVersion = tag.GetStr();
            else if (tag.IsInt())
                modVersion = FormatPrintf("ModID=%u", tag.GetInt());
            else
                modVersion = QStringLiteral("ModID=<Unknown>");
            CheckModName();
            break;
        case CT_MOD_TAG:
            modTagReceived = true;
            break;
        case CT_EXT_UDPPORTS:
            if (tag.IsInt())
            {
                kadPort = static_cast<uint16_t>(tag.GetInt() >> 16);
                udpPort = static_cast<uint16_t>(tag.GetInt());
            }
            break;
        case CT_EXT_MISCOPTIONS1:
            if (tag.IsInt())
            {
                const uint32_t v = tag.GetInt();
                udpVersion = uint8_t(Bits(v, 24, 4));
                dataCompVersion = uint8_t(Bits(v, 20, 4));
                secureIdentSupport = uint8_t(Bits(v, 16, 4));
                sourceExchange1Version = uint8_t(Bits(v, 12, 4));
                extendedRequestsVersion = uint8_t(Bits(v, 8, 4));
                acceptCommentVersion = uint8_t(Bits(v, 4, 4));
                multiPacket = Bits(v, 1, 1);
                SetFlag(FLAG_SUPPORTS_PREVIEW, Bits(v, 0, 1));
                SetFlag(FLAG_NO_VIEW_SHARED_FILES, Bits(v, 2, 1));
                SetFlag(FLAG_PEERCACHE, Bits(v, 3, 1));
                // The three-bit hash-tree version is kept in bits 18-20 of flags. The old value is
                // masked out first, since OR alone would mix the two: an old 1 and a new 2 would
                // read as 3.
                flags = (flags & ~(7u << 18)) | (Bits(v, 29, 3) << 18);
                unicodeSupport = Bits(v, 28, 1);
            }
            break;
        case CT_EXT_VERSION:
            if (tag.IsInt())
            {
                SetFlag(FLAG_SHARED_DIRS, true);
                // The top byte is the compatible-client code and the other 24 bits are the
                // version, so 0x0000C500 gives code 0 and version 0xC500. clientVersion is also
                // set by the plain version tag, and whichever of the two comes later in the packet
                // wins.
                compatibleClient = uint8_t(tag.GetInt() >> 24);
                clientVersion = tag.GetInt() & 0x00FFFFFF;
                extendedVersion = 0x99;
                extendedTag = true;
            }
            break;
        case CT_EXT_BUDDYIP:
            if (tag.IsInt())
                buddyIP = tag.GetInt();
            break;
        case CT_EXT_BUDDYUDP:
            if (tag.IsInt())
                buddyPort = static_cast<uint16_t>(tag.GetInt());
            break;
        case CT_EXT_MISCOPTIONS2:
            if (tag.IsInt())
            {
                const uint32_t v = tag.GetInt();
                SetFlag(FLAG_LARGE_FILES, Bits(v, 4, 1));
                SetFlag(FLAG_EXT_MULTIPACKET, Bits(v, 5, 1));
                SetFlag(FLAG_SUPPORTS_CRYPT, Bits(v, 7, 1));
                SetFlag(FLAG_REQUESTS_CRYPT, Bits(v, 8, 1));
                SetFlag(FLAG_REQUIRES_CRYPT, Bits(v, 9, 1));
                SetFlag(FLAG_SOURCE_EXCHANGE2, Bits(v, 10, 1));
                SetFlag(FLAG_CAPTCHAS, Bits(v, 11, 1));
                SetFlag(FLAG_DIRECT_UDP_CALLBACK, Bits(v, 12, 1));
                kadVersion = uint8_t(Bits(v, 0, 4));
                // A request without support, or a requirement without a request, means nothing.
                if (!GetFlag(FLAG_SUPPORTS_CRYPT))
                    SetFlag(FLAG_REQUESTS_CRYPT, false);
                // Must follow the check above, because the clearing cascades: a peer that claims a
                // request and a requirement but no support loses the request first and the
                // requirement here.
                if (!GetFlag(FLAG_REQUESTS_CRYPT))
                    SetFlag(FLAG_REQUIRES_CRYPT, false);
            }
            break;
        default:
            break;
        }
    }

    userPort = port;
    serverIP = data.ReadUInt32();
    serverPort = data.ReadUInt16();

    // The body proper ends with the server port. Exactly four further bytes are a client marker;
    // any other remainder is ignored.
    if (data.GetLength() - data.GetPosition() == 4)
    {
        if (data.ReadUInt32() == MLDONKEY_MARKER)
            isMLdonkey = true;
        else
            isHybrid = true;
    }

    TakePeerAddress();
    // A server is learnt only if the user allows it and both address and port are non-zero, which
    // leaves out peers that are not logged in to one.
    if (thePrefs.GetBool(EPref::AddServersFromClient) && serverIP != 0 && serverPort != 0 && theApp.serverlist)
        theApp.serverlist->AddLearntServer(serverIP, serverPort);

    // A genuine low id is kept, since the peer is reached through its server by it. Anything else
    // is replaced by the address we see, turned from network to host order: on a little-endian
    // machine a userIP of 0x04030201 becomes 0x01020304. A peer therefore cannot choose its own
    // high id.
    if (!IsLowID(userIDHybrid) || userIDHybrid == 0 || userIDHybrid == userIP)
        userIDHybrid = qFromBigEndian(userIP);

    // Needs userHash, userPort and userName from the packet. It may ban the peer, yet processing
    // goes on and the remaining steps still run.
    TakeCreditsOfHash();
    LinkFriendOfHello();
    CheckUserName();

    infoPacketsReceived |= 0x01;
    if (extendedTag)
    {
        // The extended version tag makes a separate extended info packet unnecessary, so the hello
        // counts as both and the mask reaches 0x03.
        infoPacketsReceived |= 0x02;
        extendedProtocol = true;
    }
    else if (hybridMarker)
        isHybrid = true;

    // Comes after the marker bytes, the version tags and the hybrid decision, because those are
    // the fields that tell the programs apart.
    IdentifyClientSoftware();
    if (isHybrid)
        SetFlag(FLAG_SHARED_DIRS, true);

    if (thePrefs.GetBool(EPref::Verbose) && serverIP == 0xFFFFFFFF)
        WriteDebugLog("Received invalid server IP %s from %s", IPToString(serverIP), DbgGetClientInfo());
    DetectCommunity();
    return extendedTag;
}

void CUpDownClient::TakeCreditsOfHash()
{
    if (!theApp.clientcredits)
        return;
    // Credit records are found by user hash, so comparing record pointers below amounts to
    // comparing hashes. A repeated hello with an unchanged hash enters neither branch.
    CClientCredits* found = theApp.clientcredits->GetCredit(userHash.data());
    const QString name = userName ? *userName : QString();
    if (!credits)
    {
        // On the first hello there is no earlier record to compare with, so the client list is
        // asked whether this address and port were seen with another hash. The record is assigned
        // beforehand because that check takes it as an argument.
        credits = found;
        if (theApp.clientlist && !theApp.clientlist->IsSameHashOnPort(connectIP, userPort, credits))
        {
            if (thePrefs.GetLogBannedClients())
                WriteDebugLog("Clients: %s (%s), Banreason: Userhash changed (Found in TrackedClientsList)", name,
                              IPToString(connectIP));
            Ban();
        }
    }
    else if (credits != found)
    {
        // The same connection told another hash than before.
        credits = found;
        if (thePrefs.GetLogBannedClients())
            WriteDebugLog("Clients: %s (%s), Banreason: Userhash changed", name, IPToString(connectIP));
        Ban();
    }
}

void CUpDownClient::SendExtendedInfoPacket(bool answer)
{
    if (!socket)
        return;
    CSafeMemFile data(64);
    data.WriteUInt8(EXTENDED_INFO_VERSION);
    data.WriteUInt8(EXTENDED_INFO_PROTOCOL);
    // Must equal the number of tags written below, as the receiver loops exactly this often.
    data.WriteUInt32(7);
    CTag::CTagIntById(ET_COMPRESSION, 1).WriteTagToFile(data);
    CTag::CTagIntById(ET_UDPVER, 4).WriteTagToFile(data);
    CTag::CTagIntById(ET_UDPPORT, OwnUDPPort()).WriteTagToFile(data);
    CTag::CTagIntById(ET_SOURCEEXCHANGE, 3).WriteTagToFile(data);
    CTag::CTagIntById(ET_COMMENTS, 1).WriteTagToFile(data);
    CTag::CTagIntById(ET_EXTENDEDREQUEST, 2).WriteTagToFile(data);
    // Bits 0-1 tell of secure identification and bit 7 of preview: 0x83 with both, 0x80 with
    // visible shares alone, 0 with neither.
    CTag::CTagIntById(ET_FEATURES, (SecureIdentAvailable() ? 3u : 0u) | (SharesHidden() ? 0u : 0x80u))
        .WriteTagToFile(data);
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, answer ? OP_OVRIXINFOANSWER : OP_OVRIXINFO);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet));
}

void CUpDownClient::ProcessExtendedInfoPacket(const uint8_t* data, uint32_t size)
{
    CSafeMemFile file(data, size);
    extendedInfoText.clear();
    compatibleClient = 0;
    extendedVersion = file.ReadUInt8();
    // Remapped before the comparisons below, so such a peer gets source exchange version 1 but no
    // default UDP version, as 0x22 lies above 0x21 but not above 0x22.
    if (extendedVersion == 0x2B)
        extendedVersion = 0x22;
    // On another protocol the tags are not read and the packet is not counted as received, though
    // extendedVersion has already been replaced.
    if (file.ReadUInt8() != EXTENDED_INFO_PROTOCOL)
        return;

    // Defaults by version, set before the tags so that a tag can still override them. 0x23 gets
    // UDP and source exchange version 1, 0x24 gets comments as well, and 0x25 or above gets none
    // of them.
    if (extendedVersion < 0x25 && extendedVersion > 0x22)
        udpVersion = 1;
    if (extendedVersion < 0x25 && extendedVersion > 0x21)
        sourceExchange1Version = 1;
    if (extendedVersion == 0x24)
        acceptCommentVersion = 1;
    if (extendedVersion >= 0x28 && !isMLdonkey)
        SetFlag(FLAG_SHARED_DIRS, true);

    const uint32_t tagCount = file.ReadUInt32();
    for (uint32_t i = 0; i < tagCount; ++i)
    {
        const CTag tag = CTag::CTagFromFile(file, false);
        if (tag.HasName())
            continue;
        // Handled ahead of the integer check, since a mod version is usually text and would be
        // dropped there.
        if (tag.GetNameID() == CT_MOD_VERSION)
        {
            if (tag.IsStr())
                modVersion = tag.GetStr();
            else if (tag.IsInt())
                modVersion = FormatPrintf("ModID=%u", tag.GetInt());
            else
                modVersion = QStringLiteral("ModID=<Unknwon>");
            CheckModName();
            continue;
        }
        if (!tag.IsInt())
            continue;
        const uint32_t v = tag.GetInt();
        switch (tag.GetNameID())
        {
        case ET_COMPRESSION:
            dataCompVersion = uint8_t(v);
            break;
        case ET_UDPPORT:
            udpPort = uint16_t(v);
            break;
        case ET_UDPVER:
            udpVersion = uint8_t(v);
            break;
        case ET_SOURCEEXCHANGE:
            sourceExchange1Version = uint8_t(v);
            break;
        case ET_COMMENTS:
            acceptCommentVersion = uint8_t(v);
            break;
        case ET_EXTENDEDREQUEST:
            extendedRequestsVersion = uint8_t(v);
            break;
        case ET_COMPATIBLECLIENT:
            compatibleClient = uint8_t(v);
            break;
        case ET_FEATURES:
            secureIdentSupport = uint8_t(v & 3u);
            SetFlag(FLAG_SUPPORTS_PREVIEW, v & 0x80u);
            break;
        default:
            break;
        }
    }

    // Done after the loop so that it overrules what the tags claimed. dataCompVersion is not reset
    // at the start, so a value from an earlier hello also counts when the compression tag is
    // absent.
    if (dataCompVersion == 0)
    {
        sourceExchange1Version = 0;
        extendedRequestsVersion = 0;
        acceptCommentVersion = 0;
        udpPort = 0;
    }
    infoPacketsReceived |= 0x02;
    extendedProtocol = true;
    IdentifyClientSoftware();
    if (thePrefs.GetBool(EPref::Verbose) && serverIP == 0xFFFFFFFF)
        WriteDebugLog("Received invalid server IP %s from %s", IPToString(serverIP), DbgGetClientInfo());
}

void CUpDownClient::InfoPacketsReceived()
{
    // Cleared so that the next exchange is collected from the start. Identification follows only
    // for a peer that announced support, in either the hello options or the features tag.
    infoPacketsReceived = 0;
    if (secureIdentSupport != 0)
        SendSecIdentStatePacket();
}
