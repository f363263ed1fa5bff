#include "ClientFixture.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/FileException.h"
#include "core/io/Tag.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <map>

namespace
{
constexpr uint32_t FIXED_MISC1 = 0x3410421a;
const auto HASH = PeerHash(1, 2);

// The tags of a hello body as an outside reader sees them: id, type and value, in their order.
struct SReadTag
{
    uint8_t id = 0;
    uint8_t type = 0;
    uint32_t number = 0;
    QByteArray text;
};

struct SReadHello
{
    std::array<uint8_t, 16> hash{};
    uint32_t id = 0;
    uint16_t port = 0;
    std::vector<SReadTag> tags;
    uint32_t serverIP = 0;
    uint16_t serverPort = 0;
    size_t rest = 0;

    const SReadTag* Find(uint8_t tagId) const
    {
        for (const SReadTag& tag : tags)
            if (tag.id == tagId)
                return &tag;
        return nullptr;
    }
};

// Reads a hello body by the wire table alone: only one-byte tag names of the long form are expected.
SReadHello ReadHello(const QByteArray& body)
{
    CSafeMemFile in(Data(body), size_t(body.size()));
    SReadHello hello;
    in.ReadHash16(hello.hash.data());
    hello.id = in.ReadUInt32();
    hello.port = in.ReadUInt16();
    const uint32_t count = in.ReadUInt32();
    for (uint32_t i = 0; i < count; ++i)
    {
        SReadTag tag;
        tag.type = in.ReadUInt8();
        EXPECT_EQ(in.ReadUInt16(), 1) << "name length";
        tag.id = in.ReadUInt8();
        if (tag.type == 2)
        {
            tag.text.resize(in.ReadUInt16());
            in.Read(tag.text.data(), size_t(tag.text.size()));
        }
        else
        {
            EXPECT_EQ(tag.type, 3) << "integers are 32-bit";
            tag.number = in.ReadUInt32();
        }
        hello.tags.push_back(tag);
    }
    hello.serverIP = in.ReadUInt32();
    hello.serverPort = in.ReadUInt16();
    hello.rest = size_t(in.GetLength() - in.GetPosition());
    return hello;
}

QByteArray OurHelloFor(const CUpDownClient& peer)
{
    CSafeMemFile out;
    peer.WriteHelloTypePacket(out);
    return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
}

std::vector<uint8_t> TagIds(const SReadHello& hello)
{
    std::vector<uint8_t> ids;
    for (const SReadTag& tag : hello.tags)
        ids.push_back(tag.id);
    return ids;
}

class HelloTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        thePrefs.SetValue(EPref::Nick, QStringLiteral("me"));
        thePrefs.SetValue(EPref::Port, 4662);
        thePrefs.SetValue(EPref::UDPPort, 4672);
    }
};

TEST_F(HelloTest, OurHelloCarriesTheTagsInOrderWithTheOptionWords)
{
    thePrefs.SetValue(EPref::SeeShare, 0);
    CTestClient peer;
    const SReadHello hello = ReadHello(OurHelloFor(peer));
    EXPECT_EQ(std::vector<uint8_t>(hello.hash.begin(), hello.hash.end()),
              std::vector<uint8_t>(thePrefs.GetUserHash().begin(), thePrefs.GetUserHash().end()));
    EXPECT_EQ(hello.id, 0u) << "no network, no id";
    EXPECT_EQ(hello.port, 4662);
    // A peer whose name is unknown sees our mod version.
    EXPECT_EQ(TagIds(hello), (std::vector<uint8_t>{0x01, 0x11, 0xF9, 0xFA, 0x55, 0xFE, 0xFB}));
    EXPECT_EQ(hello.Find(0x01)->text, QByteArray("me"));
    EXPECT_EQ(hello.Find(0x11)->number, 60u);
    EXPECT_EQ(hello.Find(0xF9)->number, 4672u) << "no Kademlia port while Kademlia is not connected";
    EXPECT_EQ(hello.Find(0xFA)->number, FIXED_MISC1 | 0x1) << "preview on, shared files viewable";
    EXPECT_EQ(hello.Find(0x55)->text, QByteArray("Tesk+ Public"));
    EXPECT_EQ(hello.Find(0xFE)->number, 0x8u | 0x10 | 0x20 | 0x80 | 0x400 | 0x800);
    EXPECT_EQ(hello.Find(0xFB)->number, 0xC500u);
    EXPECT_EQ(hello.serverIP, 0u);
    EXPECT_EQ(hello.serverPort, 0);
    EXPECT_EQ(hello.rest, 0u);
}

// The UDP-ports tag names Kademlia's external port only when a router translates it and the firewall test proved it.
TEST(HelloKadPort, IsTheExternalPortOnlyWhenVerifiedAndUsed)
{
    struct
    {
        const char* what;
        bool connected;
        uint16_t external;
        bool useExternal;
        bool verified;
        uint16_t expected;
    } const cases[] = {
        {"Kademlia not connected", false, 5000, true, true, 0},
        {"verified external port", true, 5000, true, true, 5000},
        {"not verified yet", true, 5000, true, false, 4672},
        {"the internal port proved open", true, 5000, false, true, 4672},
        {"no external port known", true, 0, true, true, 4672},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUpDownClient::HelloKadPort(c.connected, c.external, c.useExternal, c.verified, 4672), c.expected)
            << c.what;
}

TEST_F(HelloTest, SettingsChangeTheirOptionBits)
{
    thePrefs.SetValue(EPref::SeeShare, 2);
    thePrefs.SetValue(EPref::CryptLayerSupported, 1);
    thePrefs.SetValue(EPref::CryptLayerRequested, 1);
    thePrefs.SetValue(EPref::CryptLayerRequired, 1);
    CTestClient peer;
    peer.SetName(QStringLiteral("known"));
    const SReadHello hello = ReadHello(OurHelloFor(peer));
    EXPECT_EQ(TagIds(hello), (std::vector<uint8_t>{0x01, 0x11, 0xF9, 0xFA, 0xFE, 0xFB})) << "6 tags for a named peer";
    EXPECT_EQ(hello.Find(0xFA)->number, FIXED_MISC1 | 0x4) << "no preview, shared files hidden";
    EXPECT_EQ(hello.Find(0xFE)->number & 0x380u, 0x380u);

    thePrefs.SetValue(EPref::CryptLayerSupported, 0);
    EXPECT_EQ(ReadHello(OurHelloFor(peer)).Find(0xFE)->number & 0x380u, 0u)
        << "without support nothing is requested or required";
}

TEST_F(HelloTest, MarkupInThePeersTextsGetsOurMarkers)
{
    struct
    {
        const char* name;
        const char* mod;
        bool nameMarker;
        bool modTag;
        bool modMarker;
    } const cases[] = {
        {"plain", "", false, false, false},
        {"a <b>", "", true, false, false},
        {"plain", "x<y", false, true, true},
    };
    for (const auto& c : cases)
    {
        CTestClient peer;
        peer.SetName(QString::fromLatin1(c.name));
        peer.SetModVersion(QString::fromLatin1(c.mod));
        const SReadHello hello = ReadHello(OurHelloFor(peer));
        const QByteArray name = hello.Find(0x01)->text;
        if (c.nameMarker)
        {
            ASSERT_TRUE(name.startsWith("me <")) << c.name;
            EXPECT_EQ(name.size(), 3 + 9);
            EXPECT_TRUE(name.endsWith('>'));
        }
        else
            EXPECT_EQ(name, QByteArray("me")) << c.name;
        const SReadTag* mod = hello.Find(0x55);
        ASSERT_EQ(mod != nullptr, c.modTag) << c.mod;
        if (mod && c.modMarker)
        {
            EXPECT_TRUE(mod->text.startsWith("Tesk+ Public <"));
            EXPECT_EQ(mod->text.size(), 12 + 1 + 9);
        }
    }
}

TEST_F(HelloTest, OurHelloReadBackIdentifiesUs)
{
    CTestClient peer;
    const QByteArray body = OurHelloFor(peer);
    CTestClient reader;
    reader.SetIP(PEER_IP);
    EXPECT_TRUE(reader.ProcessHelloAnswer(Data(body), uint32_t(body.size())));
    EXPECT_EQ(reader.GetClientSoft(), SO_OVRIX);
    EXPECT_EQ(reader.GetClientSoftVer(), QStringLiteral("Ovrix v0.49c"));
    EXPECT_EQ(*reader.GetUserName(), QStringLiteral("me"));
    EXPECT_EQ(reader.GetUserPort(), 4662);
    EXPECT_EQ(reader.GetUDPPort(), 4672);
    EXPECT_EQ(reader.GetUDPVersion(), 4);
    EXPECT_EQ(reader.GetSourceExchange1Version(), 4);
    EXPECT_EQ(reader.GetExtendedRequestsVersion(), 2);
    EXPECT_EQ(reader.GetAcceptCommentVersion(), 1);
    EXPECT_EQ(reader.GetDataCompressionVersion(), 1);
    EXPECT_EQ(reader.GetAICHVersion(), 1);
    EXPECT_EQ(reader.GetKadVersion(), 8);
    EXPECT_TRUE(reader.SupportMultiPacket());
    EXPECT_TRUE(reader.GetUnicodeSupport());
    EXPECT_TRUE(reader.SupportsLargeFiles());
    EXPECT_TRUE(reader.SupportsSourceExchange2());
    EXPECT_TRUE(reader.GetFlag(CUpDownClient::FLAG_CAPTCHAS));
    EXPECT_TRUE(reader.GetFlag(CUpDownClient::FLAG_SHARED_DIRS));
    EXPECT_TRUE(reader.ExtProtocolAvailable());
    EXPECT_EQ(reader.GetInfoPacketsReceived(), 3);
}

TEST_F(HelloTest, ObfuscationBitsWithoutTheirPrerequisiteAreCleared)
{
    struct
    {
        uint32_t misc2;
        bool supports, requests, required;
    } const cases[] = {
        {0x200, false, false, false}, // required alone
        {0x300, false, false, false}, // requests and required without support
        {0x280, true, false, false},  // supports and required, no request
        {0x380, true, true, true},
    };
    for (const auto& c : cases)
    {
        const QByteArray hello = HelloBody(HASH, 7, 4662, {TextTag(0x01, "x"), IntTag(0xFE, c.misc2)});
        CTestClient client;
        client.ProcessHelloAnswer(Data(hello), uint32_t(hello.size()));
        EXPECT_EQ(client.GetFlag(CUpDownClient::FLAG_SUPPORTS_CRYPT), c.supports) << c.misc2;
        EXPECT_EQ(client.GetFlag(CUpDownClient::FLAG_REQUESTS_CRYPT), c.requests) << c.misc2;
        EXPECT_EQ(client.GetFlag(CUpDownClient::FLAG_REQUIRES_CRYPT), c.required) << c.misc2;
    }
}

TEST_F(HelloTest, TheHybridIdComesFromTheAddressUnlessItIsALowId)
{
    struct
    {
        uint32_t id;
        uint32_t hybrid;
    } const cases[] = {
        {0, qFromBigEndian(PEER_IP)},
        {0x05060708, qFromBigEndian(PEER_IP)}, // a high id is never taken as told
        {PEER_IP, qFromBigEndian(PEER_IP)},
        {16777215, 16777215},
        {1234, 1234},
    };
    for (const auto& c : cases)
    {
        const QByteArray hello = HelloBody(HASH, c.id, 4662, {});
        CTestClient client;
        client.SetIP(PEER_IP);
        client.ProcessHelloAnswer(Data(hello), uint32_t(hello.size()));
        EXPECT_EQ(client.GetUserIDHybrid(), c.hybrid) << c.id;
    }
}

TEST_F(HelloTest, BytesAfterTheServerAddressMarkTheSoftware)
{
    struct
    {
        QByteArray extra;
        bool mldonkey;
        bool hybrid;
    } const cases[] = {
        {QByteArray("MLDK"), true, false},
        {QByteArray("ABCD"), false, true},
        {QByteArray("MLDK!"), false, false}, // five bytes mean nothing
        {QByteArray(), false, false},
    };
    for (const auto& c : cases)
    {
        const QByteArray hello = HelloBody(HASH, 7, 4662, {TextTag(0x01, "x"), IntTag(0x11, 60)}, c.extra);
        CTestClient client;
        client.ProcessHelloAnswer(Data(hello), uint32_t(hello.size()));
        EXPECT_EQ(client.IsMLdonkey(), c.mldonkey) << c.extra.constData();
        EXPECT_EQ(client.IsHybrid(), c.hybrid) << c.extra.constData();
    }
}

TEST_F(HelloTest, TagsAreReadByTypeAndTheHelloPacketSkipsItsSizeByte)
{
    const QByteArray body =
        HelloBody(HASH, 7, 4662,
                  {TextTag(0x01, "n\xC3\xA4me"), IntTag(0x0F, 5555), IntTag(0xF9, (4673u << 16) | 4674u),
                   IntTag(0xFC, OTHER_IP), IntTag(0xFD, 4675), IntTag(0x55, 42), IntTag(0x85, 0),
                   TextTag(0x11, "sixty"), // a version of the wrong type is skipped
                   IntTag(0xFA, (3u << 16) | (1u << 2) | (1u << 3) | (2u << 29))});
    CTestClient client;
    EXPECT_FALSE(client.ProcessHelloPacket(Data(QByteArray(1, char(16)) + body), uint32_t(body.size() + 1)));
    EXPECT_EQ(*client.GetUserName(), QString::fromUtf8("n\xC3\xA4me"));
    EXPECT_EQ(client.GetUserPort(), 5555) << "the port tag overrides the port field";
    EXPECT_EQ(client.GetKadPort(), 4673);
    EXPECT_EQ(client.GetUDPPort(), 4674);
    EXPECT_EQ(client.GetBuddyIP(), OTHER_IP);
    EXPECT_EQ(client.GetBuddyPort(), 4675);
    EXPECT_EQ(client.GetClientModVer(), QStringLiteral("ModID=42"));
    EXPECT_TRUE(client.HasModTag());
    EXPECT_EQ(client.GetVersion(), 0u);
    EXPECT_EQ(client.GetSecureIdentSupport(), 3);
    EXPECT_FALSE(client.GetViewSharedFilesSupport());
    EXPECT_TRUE(client.GetFlag(CUpDownClient::FLAG_PEERCACHE));
    EXPECT_EQ(client.GetAICHVersion(), 2);
    EXPECT_EQ(client.GetServerIP(), 0x0A0B0C0Du);
    EXPECT_EQ(client.GetServerPort(), 4661);
    EXPECT_EQ(client.GetInfoPacketsReceived(), 1) << "no extended-version tag";

    // A peer that sends the mod tag gets ours back.
    CSafeMemFile out;
    client.WriteHelloTypePacket(out);
    const SReadHello ours =
        ReadHello(QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength())));
    EXPECT_EQ(ours.tags.back().id, 0x85);
    EXPECT_EQ(ours.tags.back().number, 1500u);
}

TEST_F(HelloTest, TheServerAPeerNamesJoinsOurListWhenTheSettingSaysSo)
{
    QTemporaryDir config;
    services.Make(&CServiceRegistry::serverlist, config.path());
    const QByteArray body = HelloBody(HASH, 7, 4662, {});
    for (const bool add : {false, true})
    {
        thePrefs.SetValue(EPref::AddServersFromClient, add ? 1 : 0);
        CTestClient client;
        client.ProcessHelloAnswer(Data(body), uint32_t(body.size()));
        EXPECT_EQ(theApp.serverlist->GetServerCount(), add ? 1u : 0u) << add;
    }
    const CServer* learnt = theApp.serverlist->FindServerByIPPort(0x0A0B0C0D, 4661);
    ASSERT_NE(learnt, nullptr);
    EXPECT_EQ(learnt->GetListName(), QStringLiteral("13.12.11.10"));
    EXPECT_EQ(learnt->GetPreference(), 2u);
    services.Remove(&CServiceRegistry::serverlist);
}

TEST_F(HelloTest, ATruncatedHelloThrowsAtEveryLength)
{
    CTestClient peer;
    const QByteArray body = OurHelloFor(peer);
    for (qsizetype length = 0; length < body.size(); ++length)
    {
        CTestClient client;
        EXPECT_THROW(client.ProcessHelloAnswer(Data(body), uint32_t(length)), CFileException) << length;
    }
    const QByteArray packet = QByteArray(1, char(16)) + body;
    CTestClient empty;
    EXPECT_THROW(empty.ProcessHelloPacket(Data(packet), 0), CFileException);
}

TEST_F(HelloTest, ExtendedInfoVersionByteGivesVersionsBeforeItsTags)
{
    CSafeMemFile out;
    out.WriteUInt8(0x24);
    out.WriteUInt8(1);
    out.WriteUInt32(2);
    CTag::CTagIntById(0x20, 1).WriteTagToFile(out);
    CTag::CTagIntById(0x23, 3).WriteTagToFile(out);
    const QByteArray info(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));

    CTestClient client;
    client.SetName(QStringLiteral("x"));
    client.ProcessExtendedInfoPacket(Data(info), uint32_t(info.size()));
    EXPECT_EQ(client.GetUDPVersion(), 1);
    EXPECT_EQ(client.GetSourceExchange1Version(), 3) << "the tag overrides the version byte";
    EXPECT_EQ(client.GetAcceptCommentVersion(), 1);
    EXPECT_EQ(client.GetInfoPacketsReceived(), 2);
    EXPECT_EQ(client.GetClientSoftVer(), QStringLiteral("Ovrix v0.24"));

    CSafeMemFile noCompression;
    noCompression.WriteUInt8(0x24);
    noCompression.WriteUInt8(1);
    noCompression.WriteUInt32(0);
    CTestClient other;
    other.ProcessExtendedInfoPacket(noCompression.GetBuffer(), uint32_t(noCompression.GetLength()));
    EXPECT_EQ(other.GetSourceExchange1Version(), 0) << "without compression the versions are cleared";
    EXPECT_EQ(other.GetAcceptCommentVersion(), 0);

    for (uint32_t length = 0; length < uint32_t(info.size()); ++length)
    {
        CTestClient truncated;
        if (length == 2)
            continue; // ends after the protocol byte: a tag count is still due
        EXPECT_THROW(truncated.ProcessExtendedInfoPacket(Data(info), length), CFileException) << length;
    }
}

// The credits list and the client list as the running program has them.
class HelloCreditsTest : public HelloTest
{
protected:
    void SetUp() override
    {
        HelloTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        services.Make(&CServiceRegistry::clientcredits, dir.path());
        services.Make(&CServiceRegistry::clientlist);
        thePrefs.SetValue(EPref::Verbose, 1);
        thePrefs.SetValue(EPref::LogBannedClients, 1);
    }

    QTemporaryDir dir;
};

TEST_F(HelloCreditsTest, AnotherUserHashOnTheSameAddressIsBanned)
{
    CLogCapture log;
    auto* first = new CTestClient;
    first->SetIP(PEER_IP);
    theApp.clientlist->AddClient(first);
    const QByteArray helloA = HelloBody(PeerHash(1, 2, 0x10), 7, 4662, {TextTag(0x01, "peer")});
    first->ProcessHelloAnswer(Data(helloA), uint32_t(helloA.size()));
    EXPECT_FALSE(first->IsBanned());
    theApp.clientlist->TrackClient(first);

    // The same connection tells another hash.
    const QByteArray helloB = HelloBody(PeerHash(1, 2, 0x50), 7, 4662, {TextTag(0x01, "peer")});
    first->ProcessHelloAnswer(Data(helloB), uint32_t(helloB.size()));
    EXPECT_TRUE(first->IsBanned());
    EXPECT_EQ(first->GetUploadState(), US_BANNED);
    EXPECT_TRUE(log.Contains(QStringLiteral("Clients: peer (127.0.0.1), Banreason: Userhash changed")));

    // A new object from that address and port with a third hash is found in the tracked list.
    theApp.clientlist->RemoveBannedIP(PEER_IP);
    auto* second = new CTestClient;
    second->SetIP(PEER_IP);
    theApp.clientlist->AddClient(second);
    const QByteArray helloC = HelloBody(PeerHash(1, 2, 0x70), 7, 4662, {TextTag(0x01, "peer")});
    second->ProcessHelloAnswer(Data(helloC), uint32_t(helloC.size()));
    EXPECT_TRUE(second->IsBanned());
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Clients: peer (127.0.0.1), Banreason: Userhash changed (Found in TrackedClientsList)")));

    // Another port of the same address is another user.
    theApp.clientlist->RemoveBannedIP(PEER_IP);
    auto* third = new CTestClient;
    third->SetIP(PEER_IP);
    theApp.clientlist->AddClient(third);
    const QByteArray helloD = HelloBody(PeerHash(1, 2, 0x90), 7, 4663, {TextTag(0x01, "peer")});
    third->ProcessHelloAnswer(Data(helloD), uint32_t(helloD.size()));
    EXPECT_FALSE(third->IsBanned());
}
} // namespace
