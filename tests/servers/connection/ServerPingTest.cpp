#include "ServerUDPFixture.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"

#include <QJsonObject>

namespace
{
constexpr uint32_t UDP_KEY = 0x0A0B0C0D;
constexpr uint32_t ANSWER_DELAY_MS = 37;

class ServerPingTest : public ServerUDPTest
{
protected:
    // The scripted server, logged in to: its record is the one the pings go to.
    CServer* Start(const QStringList& options)
    {
        scripted = std::make_unique<CScriptedServer>(options);
        if (!LogIn(*scripted))
            return nullptr;
        return theApp.serverlist->GetServerAt(0);
    }
    // One ping step that the server answers: the answer is taken once the ping's challenge is cleared.
    bool PingAnswered(CServer& server)
    {
        theApp.serverlist->ServerStats();
        // The answer cannot be read before the event loop runs again.
        CClock::Advance(ANSWER_DELAY_MS);
        return WaitUntil([&] { return server.GetChallenge() == 0; });
    }
    // The datagrams of one name the server took in (or sent).
    std::vector<QJsonObject> Pings(const QString& name, const char* direction = "in")
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& entry : scripted->Log())
            if (entry[QStringLiteral("udp")].isDouble() &&
                entry[QStringLiteral("dir")].toString() == QLatin1String(direction) &&
                entry[QStringLiteral("opcode_name")].toString() == name)
                found.push_back(entry);
        return found;
    }

    std::unique_ptr<CScriptedServer> scripted;
};

// Fields a shorter answer leaves out count as 0.
TEST_F(ServerPingTest, TheStatusAnswerIsStoredAsFarAsItGoes)
{
    struct SCase
    {
        int size;
        bool limit, fileLimits, flags, lowIDs, key;
    } const cases[] = {
        {12, false, false, false, false, false}, {16, true, false, false, false, false},
        {24, true, true, false, false, false},   {28, true, true, true, false, false},
        {32, true, true, true, true, false},     {40, true, true, true, true, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        CServer* server =
            Start({QStringLiteral("--status-size"), QString::number(c.size), QStringLiteral("--status"),
                   QStringLiteral("1234:56789"), QStringLiteral("--limits"), QStringLiteral("5000:60000:70000"),
                   QStringLiteral("--low-id-users"), QStringLiteral("42"), QStringLiteral("--udp-flags"),
                   QStringLiteral("0x13b"), QStringLiteral("--udp-key"), QString::number(UDP_KEY)});
        ASSERT_NE(server, nullptr);
        // Stale values of an earlier answer, which a short answer must clear.
        server->SetMaxUsers(1);
        server->SetSoftFiles(1);
        server->SetUDPFlags(1);
        server->SetObfuscationPortUDP(1);
        ASSERT_TRUE(PingAnswered(*server));
        // We know our public address, so the first ping went obfuscated, and its answer came obfuscated too.
        EXPECT_EQ(Pings(QStringLiteral("obfuscated status ping")).size(), 1u);
        EXPECT_FALSE(server->GetCryptPingReplyPending());
        EXPECT_EQ(server->GetPing(), ANSWER_DELAY_MS);
        EXPECT_EQ(server->GetUsers(), 1234u);
        EXPECT_EQ(server->GetFiles(), 56789u);
        EXPECT_EQ(server->GetMaxUsers(), c.limit ? 5000u : 0u);
        EXPECT_EQ(server->GetSoftFiles(), c.fileLimits ? 60000u : 0u);
        EXPECT_EQ(server->GetHardFiles(), c.fileLimits ? 70000u : 0u);
        EXPECT_EQ(server->GetUDPFlags(), c.flags ? 0x13Bu : 0u);
        EXPECT_EQ(server->GetLowIDUsers(), c.lowIDs ? 42u : 0u);
        EXPECT_EQ(server->GetServerKeyUDP(), c.key ? UDP_KEY : 0u);
        EXPECT_EQ(server->GetServerKeyUDPIP(), LOOPBACK);
        EXPECT_EQ(server->GetObfuscationPortUDP(),
                  c.key ? uint16_t(server->GetPort() + CServer::OBFUSCATED_UDP_PORT_OFFSET) : 0u);
        // The next regular ping is 3.5 to 4.5 hours away.
        const uint32_t age = uint32_t(CClock::GetTime()) - server->GetLastPingedTime();
        EXPECT_LT(age, CServerCatalog::UDP_PING_SPREAD_SECONDS);
        EXPECT_TRUE(Connection().Disconnect());
        theApp.serverlist->RemoveAllServers();
    }
}

// Once the server gave its key, the plain ping goes obfuscated with it to its obfuscation port and is answered
// there.
TEST_F(ServerPingTest, APlainPingToAKeyedServerGoesObfuscated)
{
    CServer* server = Start({QStringLiteral("--status-size"), QStringLiteral("40"), QStringLiteral("--udp-key"),
                             QString::number(UDP_KEY), QStringLiteral("--status"), QStringLiteral("7:8")});
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(PingAnswered(*server));
    ASSERT_EQ(server->GetServerKeyUDP(), UDP_KEY);
    server->SetLastPingedTime(0);
    server->SetUserCount(0);
    // An obfuscated ping goes only while none is pending; a pending one makes this step the plain one.
    server->SetCryptPingReplyPending(true);
    ASSERT_TRUE(PingAnswered(*server));
    const auto plain = Pings(QStringLiteral("OP_GlobServStatReq"));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0][QStringLiteral("obfuscated")].toBool());
    EXPECT_EQ(plain[0][QStringLiteral("udp")].toInt(), server->GetPort() + CServer::OBFUSCATED_UDP_PORT_OFFSET);
    EXPECT_EQ(server->GetUsers(), 7u);
}

// An answer to another challenge is a sign of life, nothing more.
TEST_F(ServerPingTest, AnAnswerWithTheWrongChallengeIsIgnored)
{
    thePrefs.SetValue(EPref::CryptLayerSupported, 0);
    CServer* server = Start({QStringLiteral("--wrong-challenge"), QStringLiteral("--limits"), QStringLiteral("9:9:9")});
    ASSERT_NE(server, nullptr);
    theApp.serverlist->ServerStats();
    EXPECT_EQ(server->GetFailedCount(), 1u);
    const uint32_t challenge = server->GetChallenge();
    EXPECT_EQ(challenge >> 16, CServerCatalog::PING_CHALLENGE_MARKER);
    ASSERT_TRUE(WaitUntil([&] { return server->GetFailedCount() == 0; }));
    EXPECT_EQ(server->GetChallenge(), challenge);
    EXPECT_EQ(server->GetMaxUsers(), 0u);
    EXPECT_TRUE(Pings(QStringLiteral("OP_ServerDescReq")).empty());
}

// No answer: an obfuscated ping that counts no failure, 20 s later the plain one that does, and at its next
// turn the server that failed as often as DeadServerRetry allows leaves the list.
TEST_F(ServerPingTest, AServerThatNeverAnswersIsRemovedAtItsNextTurn)
{
    CServer* server = Start({QStringLiteral("--udp-silent")});
    ASSERT_NE(server, nullptr);
    theApp.serverlist->ServerStats();
    EXPECT_TRUE(server->GetCryptPingReplyPending());
    EXPECT_EQ(server->GetFailedCount(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return Pings(QStringLiteral("obfuscated status ping")).size() == 1; }));

    CClock::Advance(19000);
    theApp.serverlist->ServerStats();
    EXPECT_TRUE(server->GetCryptPingReplyPending()) << "not due yet";
    CClock::Advance(1000);
    theApp.serverlist->ServerStats();
    EXPECT_FALSE(server->GetCryptPingReplyPending());
    EXPECT_EQ(server->GetFailedCount(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Pings(QStringLiteral("OP_GlobServStatReq")).size() == 1; }));
    EXPECT_FALSE(Pings(QStringLiteral("OP_GlobServStatReq"))[0][QStringLiteral("obfuscated")].toBool());

    CClock::Advance(uint64_t(CServerCatalog::UDP_PING_INTERVAL_SECONDS) * 1000);
    theApp.serverlist->ServerStats();
    EXPECT_EQ(theApp.serverlist->GetServerCount(), 0u);
}

// Every other status answer, starting with the first, brings a description request.
TEST_F(ServerPingTest, FourStatusAnswersBringTwoDescriptionRequests)
{
    thePrefs.SetValue(EPref::CryptLayerSupported, 0);
    CServer* server = Start({QStringLiteral("--ident"), QStringLiteral("Big Server:The best one"),
                             QStringLiteral("--server-version"), QStringLiteral("0x00110022")});
    ASSERT_NE(server, nullptr);
    for (int round = 1; round <= 4; ++round)
    {
        server->SetLastPingedTime(0);
        ASSERT_TRUE(PingAnswered(*server)) << round;
        const size_t expected = size_t(round + 1) / 2;
        ASSERT_TRUE(WaitUntil([&] { return Pings(QStringLiteral("OP_ServerDescReq")).size() == expected; })) << round;
        ASSERT_TRUE(WaitUntil([&] { return server->GetDescReqChallenge() == 0; })) << round;
    }
    RunEventsFor(200);
    EXPECT_EQ(Pings(QStringLiteral("OP_ServerDescReq")).size(), 2u);
    EXPECT_EQ(server->GetListName(), QStringLiteral("Big Server"));
    EXPECT_EQ(server->GetDescription(), QStringLiteral("The best one"));
    EXPECT_EQ(server->GetVersion(), QStringLiteral("17.34"));
}

TEST_F(ServerPingTest, DescriptionAnswersInBothFormsAndWithAWrongChallenge)
{
    struct SCase
    {
        const char* name;
        QStringList options;
        bool taken;
        const char* hostName;
    } const cases[] = {
        {"new form with a host name",
         {QStringLiteral("--host-name"), QStringLiteral("srv.example.org")},
         true,
         "srv.example.org"},
        {"new form with an address as host name",
         {QStringLiteral("--host-name"), QStringLiteral("10.1.2.3")},
         true,
         "localhost"},
        {"old form", {QStringLiteral("--desc-form"), QStringLiteral("old")}, true, "localhost"},
        {"wrong challenge", {QStringLiteral("--wrong-desc-challenge")}, false, "localhost"},
    };
    thePrefs.SetValue(EPref::CryptLayerSupported, 0);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CServer* server = Start(QStringList{QStringLiteral("--ident"), QStringLiteral("Named:Described")} + c.options);
        ASSERT_NE(server, nullptr);
        server->SetListName(QStringLiteral("before"));
        ASSERT_TRUE(PingAnswered(*server));
        ASSERT_TRUE(WaitUntil([&] { return Pings(QStringLiteral("OP_ServerDescReq")).size() == 1; }));
        if (c.taken)
            ASSERT_TRUE(WaitUntil([&] { return server->GetListName() == QStringLiteral("Named"); }));
        else
        {
            ASSERT_TRUE(WaitUntil([&] { return !Pings(QStringLiteral("OP_ServerDescRes"), "out").empty(); }));
            RunEventsFor(300);
            EXPECT_EQ(server->GetListName(), QStringLiteral("before"));
            EXPECT_NE(server->GetDescReqChallenge(), 0u);
        }
        EXPECT_EQ(server->GetAddress(), QString::fromLatin1(c.hostName));
        EXPECT_TRUE(Connection().Disconnect());
        theApp.serverlist->RemoveAllServers();
    }
}

// A new-form answer nobody asked for changes nothing.
TEST_F(ServerPingTest, AnUnrequestedDescriptionIsIgnored)
{
    CUdpServerSide side;
    CServer* server = AddServer(side.TcpPort(), LOOPBACK);
    server->SetListName(QStringLiteral("kept"));
    const QByteArray answer =
        Datagram(OP_SERVER_DESC_RES, Le32(0x1234F0FF) + Le32(1) + Bytes({0x02, 0x01, 0x00, 0x01, 0x03, 0x00}) + "new");
    const QByteArray oldForm = Datagram(OP_SERVER_DESC_RES, Bytes({3, 0}) + "old" + Bytes({0, 0}));
    server->SetFailedCount(2);
    side.Send(answer, OurPort());
    ASSERT_TRUE(WaitUntil([&] { return server->GetFailedCount() == 0; }));
    server->SetFailedCount(2);
    side.Send(oldForm, OurPort());
    ASSERT_TRUE(WaitUntil([&] { return server->GetFailedCount() == 0; }));
    EXPECT_EQ(server->GetListName(), QStringLiteral("kept"));
}
} // namespace
