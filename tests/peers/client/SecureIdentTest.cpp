#include "../credits/CreditsFixture.h"
#include "TestServices.h"
#include "../sockets/LoopbackListener.h"
#include "../sockets/RawPeer.h"
#include "ClientFixture.h"
#include "TestWait.h"
#include "LogCapture.h"
#include "TestNames.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/connection/ServerConnect.h"

#include <QTemporaryDir>

#include <optional>

namespace
{
constexpr uint8_t PROT_ED = 0xE3;
constexpr uint8_t PROT_EXT = 0xC5;
constexpr uint8_t HELLO = 0x01;
constexpr uint8_t HELLOANSWER = 0x4C;
constexpr uint8_t PUBLICKEY = 0x85;
constexpr uint8_t SIGNATURE = 0x86;
constexpr uint8_t SECIDENTSTATE = 0x87;
const auto PEER_HASH = PeerHash(1, 2);

using SFrame = CRawPeer::SPacket;

QByteArray Bytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray LittleEndian32(uint32_t value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

QByteArray StatePayload(uint8_t need, uint32_t challenge)
{
    return QByteArray(1, char(need)) + LittleEndian32(challenge);
}

// A length byte and what it counts, as key and signature packets carry them.
QByteArray Counted(const QByteArray& bytes)
{
    return QByteArray(1, char(bytes.size())) + bytes;
}

// The other end of a connection to our listen socket, speaking the client protocol from the wire table and
// signing with a key pair of its own.
class CScriptedPeer final
{
public:
    CScriptedPeer(uint16_t port, const QString& keyFolder) : keys(keyFolder), wire(port) {}

    bool IsConnected() const { return wire.IsConnected(); }
    bool IsClosed() { return wire.IsClosed(); }
    void Send(uint8_t protocol, uint8_t opcode, const QByteArray& payload)
    {
        EXPECT_TRUE(wire.Send(protocol, opcode, payload));
    }

    // The next packet we sent, or none within the bound.
    std::optional<SFrame> Next(int boundMs = 5000)
    {
        SFrame frame;
        if (!wire.Receive(frame, boundMs))
            return std::nullopt;
        return frame;
    }

    // The next packet, which must have this opcode.
    SFrame Expect(uint8_t opcode)
    {
        const std::optional<SFrame> frame = Next();
        EXPECT_TRUE(frame.has_value()) << "nothing came, waiting for opcode " << int(opcode);
        if (!frame)
            return {};
        EXPECT_EQ(frame->opcode, opcode);
        return *frame;
    }

    // Greets with a hello that announces the given secure identification support and the extended protocol.
    void Greet(uint8_t support, uint16_t port = 4662)
    {
        const QByteArray body = HelloBody(
            PEER_HASH, 0, port,
            {TextTag(0x01, "peer"), IntTag(0xFA, uint32_t(support) << 16), IntTag(0xFE, 0), IntTag(0xFB, 0x00C500)});
        Send(PROT_ED, HELLO, QByteArray(1, char(16)) + body);
        Expect(HELLOANSWER);
    }

    // Our signature over its key and the challenge it sent, checked with its copy of our key.
    bool VerifiesOurSignature(const QByteArray& signature, uint32_t challenge, uint32_t ip, uint8_t kind)
    {
        CClientCredits* us = keys.list->GetCredit(TestUserHash(99).data());
        us->SetSecureIdent(theApp.clientcredits->GetPublicKey(), theApp.clientcredits->GetPublicKeyLength());
        us->SetChallengeSent(challenge);
        keys.list->SetServerIdentitySource([ip] { return SServerIdentity{0, ip}; });
        return keys.list->VerifyIdent(us, reinterpret_cast<const uint8_t*>(signature.constData()),
                                      uint8_t(signature.size()), ip, kind);
    }

    QByteArray Key() const { return QByteArray(reinterpret_cast<const char*>(keys.Key()), keys.KeyLength()); }
    // Its answer to a challenge of ours, the first version.
    QByteArray SignatureFor(uint32_t challenge) { return Bytes(keys.SignFor(*theApp.clientcredits, challenge, 0, 0)); }

private:
    CTestPeer keys;
    CRawPeer wire;
};

// Our side as the running program has it: listening on loopback, with its client list, throttler and credits
// with a key pair of its own.
class SecureIdentTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        thePrefs.SetValue(EPref::Nick, QStringLiteral("us"));
        thePrefs.SetValue(EPref::Verbose, 1);
        thePrefs.SetValue(EPref::LogSecureIdent, 1);
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("us")));
        services.Make(&CServiceRegistry::clientcredits, dir.filePath(QStringLiteral("us")));
        ASSERT_TRUE(theApp.clientcredits->IsSecureIdentAvailable());
        ASSERT_TRUE(listen.Start(CLoopbackListener::Program | CLoopbackListener::InApplication));
    }
    void TearDown() override
    {
        // The clients hold their credits: they go first.
        listen.Stop();
        services.Remove(&CServiceRegistry::clientcredits);
        services.Remove(&CServiceRegistry::serverconnect);
        ClientTest::TearDown();
    }

    std::unique_ptr<CScriptedPeer> Connect(const char* keyFolder = "peer")
    {
        auto peer = std::make_unique<CScriptedPeer>(listen.Port(), dir.filePath(QString::fromLatin1(keyFolder)));
        EXPECT_TRUE(peer->IsConnected());
        return peer;
    }

    // The client our side made for the one connection.
    static CUpDownClient* Client()
    {
        for (CClientReqSocket* socket : theApp.listensocket->GetSockets())
            if (socket->GetClient())
                return socket->GetClient();
        return nullptr;
    }

    // Greets, takes our state packet and hands over the peer's key: we then wait for its signature.
    CUpDownClient* GreetAndGiveKey(CScriptedPeer& peer, uint8_t support = 3)
    {
        peer.Greet(support);
        const SFrame state = peer.Expect(SECIDENTSTATE);
        challenge = uint32_t(uint8_t(state.payload[1])) | uint32_t(uint8_t(state.payload[2])) << 8 |
                    uint32_t(uint8_t(state.payload[3])) << 16 | uint32_t(uint8_t(state.payload[4])) << 24;
        peer.Send(PROT_EXT, PUBLICKEY, Counted(peer.Key()));
        return Client();
    }

    QTemporaryDir dir;
    CLoopbackListener listen;
    uint32_t challenge = 0;
};

TEST_F(SecureIdentTest, TwoSidesIdentifyEachOtherKeyBeforeSignature)
{
    auto peer = Connect();
    peer->Greet(3);
    CUpDownClient* client = Client();
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client->Credits(), nullptr);

    // We know no key for the peer yet: we need key and signature, over a fresh challenge we remember.
    const SFrame state = peer->Expect(SECIDENTSTATE);
    EXPECT_EQ(state.protocol, PROT_EXT);
    ASSERT_EQ(state.payload.size(), 5);
    EXPECT_EQ(uint8_t(state.payload[0]), IS_KEYANDSIGNEEDED);
    const uint32_t ourChallenge = client->Credits()->GetChallengeSent();
    EXPECT_NE(ourChallenge, 0u);
    EXPECT_EQ(state.payload.mid(1), LittleEndian32(ourChallenge));

    // It needs the same of us: our key comes at once, the signature only once its key is here to sign over.
    peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_KEYANDSIGNEEDED, 0x5EED1234));
    const SFrame key = peer->Expect(PUBLICKEY);
    EXPECT_EQ(key.payload, Counted(QByteArray(reinterpret_cast<const char*>(theApp.clientcredits->GetPublicKey()),
                                              theApp.clientcredits->GetPublicKeyLength())));
    EXPECT_EQ(client->GetSecureIdentState(), IS_SIGNATURENEEDED);
    peer->Send(PROT_EXT, PUBLICKEY, Counted(peer->Key()));
    const SFrame signature = peer->Expect(SIGNATURE);
    ASSERT_FALSE(signature.payload.isEmpty());
    EXPECT_EQ(signature.payload.size(), uint8_t(signature.payload[0]) + 1) << "first version: no IP kind";
    EXPECT_TRUE(peer->VerifiesOurSignature(signature.payload.mid(1), 0x5EED1234, 0, 0));
    EXPECT_EQ(client->GetSecureIdentState(), IS_NOTHINGNEEDED);

    EXPECT_FALSE(client->HasPassedSecureIdent());
    peer->Send(PROT_EXT, SIGNATURE, Counted(peer->SignatureFor(ourChallenge)));
    EXPECT_TRUE(WaitUntil([&] { return client->HasPassedSecureIdent(); }));
    EXPECT_EQ(client->Credits()->GetIdentStateForIP(PEER_IP), IDENT_IDENTIFIED);
    EXPECT_EQ(client->GetLastSignatureIP(), PEER_IP);
}

TEST_F(SecureIdentTest, ANeedOfKeyAndSignatureIsAnsweredInThatOrderWhenTheKeyIsKnown)
{
    auto peer = Connect();
    CUpDownClient* client = GreetAndGiveKey(*peer);
    WaitUntil([&] { return client->Credits()->GetReceivedKeyLength() != 0; });
    peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_KEYANDSIGNEEDED, 77));
    peer->Expect(PUBLICKEY);
    const SFrame signature = peer->Expect(SIGNATURE);
    EXPECT_TRUE(peer->VerifiesOurSignature(signature.payload.mid(1), 77, 0, 0));
}

struct SVersionCase
{
    const char* what;
    uint8_t support;
    bool secondVersion;
};

class SignatureVersionTest : public SecureIdentTest, public ::testing::WithParamInterface<SVersionCase>
{
};

// Without a server connection (no high id of ours) the second version signs the address we see the peer at.
TEST_P(SignatureVersionTest, FollowsWhatThePeerAnnounced)
{
    auto peer = Connect();
    GreetAndGiveKey(*peer, GetParam().support);
    peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_SIGNATURENEEDED, 4242));
    const SFrame signature = peer->Expect(SIGNATURE);
    ASSERT_FALSE(signature.payload.isEmpty());
    const int length = uint8_t(signature.payload[0]);
    if (GetParam().secondVersion)
    {
        ASSERT_EQ(signature.payload.size(), length + 2);
        EXPECT_EQ(uint8_t(signature.payload.back()), 10);
        EXPECT_TRUE(peer->VerifiesOurSignature(signature.payload.mid(1, length), 4242, PEER_IP, 10));
    }
    else
    {
        ASSERT_EQ(signature.payload.size(), length + 1);
        EXPECT_TRUE(peer->VerifiesOurSignature(signature.payload.mid(1), 4242, 0, 0));
    }
}

struct SPeerSignatureCase
{
    const char* what;
    uint8_t kind;
    uint32_t signedIP;
    EIdentState outcome;
};

class PeerSignatureKindTest : public SecureIdentTest, public ::testing::WithParamInterface<SPeerSignatureCase>
{
};

// A peer that takes only the second version signs an address too: ours as it sees us (kind 10), which we know as
// our local address while no server tells us better, or its own (kind 20).
TEST_P(PeerSignatureKindTest, IsCheckedAgainstTheAddressOfItsKind)
{
    services.Make(&CServiceRegistry::serverconnect);
    theApp.clientcredits->SetServerIdentitySource(
        [] {
            return SServerIdentity{theApp.serverconnect->GetClientID(), theApp.serverconnect->GetLocalIP()};
        });
    auto peer = Connect();
    CUpDownClient* client = GreetAndGiveKey(*peer, 2);
    ASSERT_TRUE(WaitUntil([&] { return client->Credits()->GetReceivedKeyLength() != 0; }));
    const QByteArray signature =
        Bytes(CTestPeer(dir.filePath(QStringLiteral("peer")))
                  .SignFor(*theApp.clientcredits, challenge, GetParam().signedIP, GetParam().kind));
    peer->Send(PROT_EXT, SIGNATURE, Counted(signature) + char(GetParam().kind));
    ASSERT_TRUE(WaitUntil([&] { return client->GetLastSignatureIP() == PEER_IP; }));
    EXPECT_EQ(client->Credits()->GetIdentStateForIP(PEER_IP), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(SecureIdent, PeerSignatureKindTest,
                         ::testing::Values(SPeerSignatureCase{"our address", 10, PEER_IP, IDENT_IDENTIFIED},
                                           SPeerSignatureCase{"another address of ours", 10, OTHER_IP, IDENT_FAILED},
                                           SPeerSignatureCase{"its own address", 20, PEER_IP, IDENT_IDENTIFIED},
                                           SPeerSignatureCase{"its own address as another", 20, OTHER_IP,
                                                              IDENT_FAILED}),
                         ByCaseDescription{});

INSTANTIATE_TEST_SUITE_P(SecureIdent, SignatureVersionTest,
                         ::testing::Values(SVersionCase{"first version only", 1, false},
                                           SVersionCase{"second version only", 2, true},
                                           SVersionCase{"both means the first", 3, false}),
                         ByCaseDescription{});

TEST_F(SecureIdentTest, MalformedKeyPacketsAreIgnoredAndTheConnectionStays)
{
    auto peer = Connect();
    peer->Greet(3);
    peer->Expect(SECIDENTSTATE);
    CUpDownClient* client = Client();
    CLogCapture log;
    const QByteArray key = peer->Key();
    struct
    {
        const char* what;
        QByteArray payload;
    } const cases[] = {
        {"empty", {}},
        {"length byte only", QByteArray(1, char(0))},
        {"nine bytes", Counted(key.left(8))},
        {"251 bytes", QByteArray(1, char(250)) + QByteArray(250, 'k')},
        {"length byte larger than the key", QByteArray(1, char(key.size() + 1)) + key},
        {"length byte smaller than the key", QByteArray(1, char(key.size() - 1)) + key},
    };
    for (const auto& c : cases)
        peer->Send(PROT_EXT, PUBLICKEY, c.payload);
    // Of the right form but longer than any key we keep.
    peer->Send(PROT_EXT, PUBLICKEY, Counted(QByteArray(100, 'k')));
    EXPECT_TRUE(WaitUntil([&] { return log.Contains(QStringLiteral("Failed to use new received public key")); }));
    EXPECT_EQ(client->Credits()->GetReceivedKeyLength(), 0);

    // Still connected and still waiting for a key: asked for a signature, we can only wait.
    peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_SIGNATURENEEDED, 9));
    EXPECT_FALSE(peer->Next(500).has_value());
    peer->Send(PROT_EXT, PUBLICKEY, Counted(key));
    const SFrame signature = peer->Expect(SIGNATURE);
    EXPECT_TRUE(peer->VerifiesOurSignature(signature.payload.mid(1), 9, 0, 0));
    EXPECT_FALSE(peer->IsClosed());
}

TEST_F(SecureIdentTest, MalformedStatePacketsChangeNothing)
{
    auto peer = Connect();
    peer->Greet(3);
    peer->Expect(SECIDENTSTATE);
    CUpDownClient* client = Client();
    for (const QByteArray& payload : {QByteArray(), StatePayload(2, 5).left(4), StatePayload(2, 5) + 'x'})
        peer->Send(PROT_EXT, SECIDENTSTATE, payload);
    // An unknown need keeps the state, but the challenge is taken.
    peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(7, 31));
    EXPECT_FALSE(peer->Next(500).has_value());
    EXPECT_EQ(client->GetSecureIdentState(), IS_NOTHINGNEEDED);
    EXPECT_EQ(client->Credits()->GetChallengeReceived(), 31u);
    EXPECT_FALSE(peer->IsClosed());
}

TEST_F(SecureIdentTest, OnlyAWellFormedFirstSignatureIsChecked)
{
    auto peer = Connect();
    CUpDownClient* client = GreetAndGiveKey(*peer, 1);
    ASSERT_TRUE(WaitUntil([&] { return client->Credits()->GetReceivedKeyLength() != 0; }));
    CLogCapture log;
    const QByteArray good = peer->SignatureFor(challenge);
    struct
    {
        const char* what;
        QByteArray payload;
    } const cases[] = {
        {"empty", {}},
        {"nine bytes", Counted(good.left(8))},
        {"251 bytes", QByteArray(1, char(249)) + QByteArray(250, 's')},
        {"length byte off by two", QByteArray(1, char(good.size() - 2)) + good},
        {"an IP kind from a peer that announced only the first version", Counted(good) + char(10)},
    };
    for (const auto& c : cases)
        peer->Send(PROT_EXT, SIGNATURE, c.payload);
    peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_NOTHINGNEEDED, 1)); // a marker: all before it is read
    EXPECT_FALSE(peer->Next(500).has_value());
    EXPECT_EQ(client->Credits()->GetIdentStateForIP(PEER_IP), IDENT_NEEDED);
    EXPECT_EQ(client->GetLastSignatureIP(), 0u);

    peer->Send(PROT_EXT, SIGNATURE, Counted(good));
    ASSERT_TRUE(WaitUntil([&] { return client->HasPassedSecureIdent(); }));
    // A second one from the same address is not checked again, even a false one.
    QByteArray forged = good;
    forged[5] = char(forged[5] ^ 1);
    peer->Send(PROT_EXT, SIGNATURE, Counted(forged));
    EXPECT_TRUE(
        WaitUntil([&] { return log.Contains(QStringLiteral("received multiple signatures from one client")); }));
    EXPECT_EQ(client->Credits()->GetIdentStateForIP(PEER_IP), IDENT_IDENTIFIED);
    EXPECT_FALSE(peer->IsClosed());
}

TEST_F(SecureIdentTest, AFalseSignatureFailsTheIdentificationWithoutADisconnect)
{
    auto peer = Connect();
    CUpDownClient* client = GreetAndGiveKey(*peer);
    ASSERT_TRUE(WaitUntil([&] { return client->Credits()->GetReceivedKeyLength() != 0; }));
    CLogCapture log;
    // Signed over another challenge than ours.
    peer->Send(PROT_EXT, SIGNATURE, Counted(peer->SignatureFor(challenge + 1)));
    EXPECT_TRUE(WaitUntil([&] { return client->GetLastSignatureIP() == PEER_IP; }));
    EXPECT_EQ(client->Credits()->GetIdentStateForIP(PEER_IP), IDENT_FAILED);
    EXPECT_FALSE(client->HasPassedSecureIdent());
    EXPECT_TRUE(log.Contains(QStringLiteral("'peer' has failed the secure identification, V2 State: 0")));
    EXPECT_FALSE(peer->IsClosed());
}

TEST_F(SecureIdentTest, APeerThatCannotIdentifyIsNotAsked)
{
    struct
    {
        const char* what;
        uint8_t support;
        bool ourKey;
    } const cases[] = {
        {"peer announces nothing", 0, true},
        {"our identification is off", 3, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        thePrefs.SetValue(EPref::SecureIdent, c.ourKey ? 1 : 0);
        auto peer = Connect();
        peer->Greet(c.support);
        // No question of ours came after the hello. Asked anyway, we answer only with a key of our own.
        peer->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_KEYANDSIGNEEDED, 3));
        const std::optional<SFrame> next = peer->Next(c.ourKey ? 5000 : 500);
        if (c.ourKey)
        {
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(next->opcode, PUBLICKEY);
        }
        else
            EXPECT_FALSE(next.has_value());
    }
}

// An older peer tells its support only in the extended info that follows a hello without the extended version.
TEST_F(SecureIdentTest, SupportAnnouncedInTheExtendedInfoStartsTheExchangeAfterIt)
{
    auto peer = Connect();
    const QByteArray hello = HelloBody(PEER_HASH, 0, 4662, {TextTag(0x01, "older")});
    peer->Send(PROT_ED, HELLO, QByteArray(1, char(16)) + hello);
    peer->Expect(HELLOANSWER);
    EXPECT_FALSE(peer->Next(500).has_value()) << "nothing asked before the extended info";

    // Version 0x49, protocol 1, one tag: features (0x27) = both signature versions.
    const QByteArray info = CFixtureBytes().U8(0x49).U8(1).U32(1).U8(3).U16(1).U8(0x27).U32(3).data;
    peer->Send(PROT_EXT, 0x01, info);
    const SFrame state = peer->Expect(SECIDENTSTATE);
    ASSERT_EQ(state.payload.size(), 5);
    EXPECT_EQ(uint8_t(state.payload[0]), IS_KEYANDSIGNEEDED);
    peer->Expect(0x02); // the answer to its extended info
    EXPECT_EQ(Client()->GetSecureIdentSupport(), 3);
}

// The peer comes back from the same address; whether we ask again depends on whether its object lived on.
TEST_F(SecureIdentTest, AReconnectFromTheSameAddressAsksOnlyWhatIsStillOpen)
{
    auto first = Connect();
    CUpDownClient* client = GreetAndGiveKey(*first);
    first->Send(PROT_EXT, SIGNATURE, Counted(first->SignatureFor(challenge)));
    ASSERT_TRUE(WaitUntil([&] { return client->HasPassedSecureIdent(); }));
    // Waiting in our queue, the peer's object outlives the connection.
    client->ChangeUploadState(US_ONQUEUE);
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return client->GetSocket() == nullptr; }));
    ASSERT_TRUE(theApp.clientlist->ContainsClient(client));

    auto second = Connect();
    second->Greet(3);
    // Its signature from this address stands: no state packet. Its own question is answered as before.
    second->Send(PROT_EXT, SECIDENTSTATE, StatePayload(IS_SIGNATURENEEDED, 55));
    EXPECT_EQ(second->Expect(SIGNATURE).opcode, SIGNATURE);
    EXPECT_EQ(Client(), client);
    EXPECT_TRUE(client->HasPassedSecureIdent());

    // Gone from the list, the peer is a new object the next time: its key is known, a signature is needed.
    client->ChangeUploadState(US_NONE);
    second.reset();
    ASSERT_TRUE(WaitUntil([&] { return !theApp.clientlist->ContainsClient(client); }));
    auto third = Connect();
    third->Greet(3);
    const SFrame state = third->Expect(SECIDENTSTATE);
    EXPECT_EQ(uint8_t(state.payload[0]), IS_SIGNATURENEEDED);
}
} // namespace
