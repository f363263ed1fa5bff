#include "ClientFixture.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/client/FakeQueueRank.h"
#include "peers/list/ClientList.h"

namespace
{
constexpr uint8_t CT_NAME = 0x01;
constexpr uint8_t MISC1 = 0xFA;
constexpr uint8_t MOD = 0x55;
constexpr uint8_t MISC2 = 0xFE;
const auto HASH = PeerHash(1, 2);

// A hello answer with these tags, read by a fresh peer object.
void ReadHello(CTestClient& client, const std::vector<SHelloTag>& tags)
{
    const QByteArray body = HelloBody(HASH, 0, 4662, tags);
    client.ProcessHelloAnswer(Data(body), uint32_t(body.size()));
}

// The tags of our hello to that peer, by id.
std::vector<uint8_t> OurHelloTagIds(const CUpDownClient& peer)
{
    CSafeMemFile out;
    peer.WriteHelloTypePacket(out);
    out.Seek(22, CFileDataIO::begin);
    const uint32_t count = out.ReadUInt32();
    std::vector<uint8_t> ids;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t type = out.ReadUInt8();
        out.ReadUInt16();
        ids.push_back(out.ReadUInt8());
        if (type == 2)
            out.Seek(out.ReadUInt16(), CFileDataIO::current);
        else
            out.ReadUInt32();
    }
    return ids;
}

using PeerClassificationTest = ClientTest;

TEST_F(PeerClassificationTest, UserNamesOfTheListAreFoundWithoutCaseAndBlanks)
{
    struct
    {
        const char* name;
        bool bad;
    } const cases[] = {
        {"Ovrix-Client", true},
        {"my o v r i x - c l i e n t", true},
        {"PowerVrix fan", true},
        {"power vrix", true},
        {"Ovrix Client", false},
        {"PowerVrlx", false},
        {"ovrix\xC2\xA0-client", false}, // only the plain blank is dropped
        {"someone", false},
    };
    for (const auto& c : cases)
    {
        CTestClient client;
        ReadHello(client, {TextTag(CT_NAME, c.name)});
        EXPECT_EQ(client.IsBadName(), c.bad) << c.name;
    }
    CTestClient nameless;
    ReadHello(nameless, {});
    EXPECT_FALSE(nameless.IsBadName());
}

TEST_F(PeerClassificationTest, ModNamesOfTheListAreFoundAfterLeadingBlanks)
{
    struct
    {
        const char* mod;
        bool bad;
    } const cases[] = {
        {"  lh 1.2", true}, {"LIO", true},       {"plus plus 3", true}, {"Lhasa", true}, {"xLH", false},
        {"\tLH", false},    {"PLUSPLUS", false}, {"L H", false},        {"", false},     {"Tesk+", false},
    };
    for (const auto& c : cases)
    {
        CTestClient fromHello;
        ReadHello(fromHello, {TextTag(CT_NAME, "someone"), TextTag(MOD, c.mod)});
        EXPECT_EQ(fromHello.IsBadName(), c.bad) << c.mod;

        // The extended info carries the same tag.
        CSafeMemFile info;
        info.WriteUInt8(0x49);
        info.WriteUInt8(1);
        info.WriteUInt32(1);
        info.WriteUInt8(2);
        info.WriteUInt16(1);
        info.WriteUInt8(MOD);
        info.WriteUInt16(uint16_t(strlen(c.mod)));
        info.Write(c.mod, strlen(c.mod));
        CTestClient fromInfo;
        fromInfo.ProcessExtendedInfoPacket(info.GetBuffer(), uint32_t(info.GetLength()));
        EXPECT_EQ(fromInfo.IsBadName(), c.bad) << c.mod << " in the extended info";
    }
}

TEST_F(PeerClassificationTest, OnlyOurTagOrderMarksACommunityMember)
{
    const SHelloTag misc1 = IntTag(MISC1, 0);
    const SHelloTag mod = TextTag(MOD, "Tesk+ Public");
    const SHelloTag misc2 = IntTag(MISC2, 0);
    const SHelloTag modAsNumber = IntTag(MOD, 7); // the type does not matter
    struct
    {
        const char* what;
        std::vector<SHelloTag> tags;
        bool member;
    } const cases[] = {
        {"ours", {misc1, mod, misc2}, true},
        {"mod version as a number", {misc1, modAsNumber, misc2}, true},
        {"options again before", {misc1, misc1, mod, misc2}, true},
        {"mod version again after options", {mod, misc1, mod, misc2}, true},
        {"mod version first", {mod, misc1, misc2}, false},
        {"options 2 before the mod version", {misc1, misc2, mod}, false},
        {"no options 2", {misc1, mod}, false},
        {"no options 1", {mod, misc2}, false},
        {"no mod version", {misc1, misc2}, false},
        {"two mod versions", {misc1, mod, mod, misc2}, false},
        {"options 1 between", {misc1, mod, misc1, misc2}, false},
        {"a later options 2 decides", {misc1, mod, misc2, mod, misc2}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases)
    {
        CLogCapture log;
        CTestClient client;
        std::vector<SHelloTag> tags{TextTag(CT_NAME, "peer")};
        tags.insert(tags.end(), c.tags.begin(), c.tags.end());
        ReadHello(client, tags);
        EXPECT_EQ(client.IsCommunityMember(), c.member) << c.what;
        EXPECT_EQ(log.Contains(QStringLiteral("[Community] Find User: peer [")), c.member) << c.what;
    }
}

TEST_F(PeerClassificationTest, AMemberStaysOneAndSeesOurModVersion)
{
    CTestClient client;
    ReadHello(client, {TextTag(CT_NAME, "peer"), IntTag(MISC1, 0), TextTag(MOD, "Tesk+ Public"), IntTag(MISC2, 0)});
    ASSERT_TRUE(client.IsCommunityMember());
    const std::vector<uint8_t> ids = OurHelloTagIds(client);
    EXPECT_NE(std::find(ids.begin(), ids.end(), MOD), ids.end()) << "a named member still gets the mod version";

    // A later hello in another order changes nothing, and the find is logged once.
    CLogCapture log;
    ReadHello(client, {TextTag(CT_NAME, "peer"), TextTag(MOD, "x"), IntTag(MISC2, 0)});
    EXPECT_TRUE(client.IsCommunityMember());
    EXPECT_FALSE(log.Contains(QStringLiteral("[Community]")));

    CTestClient stranger;
    ReadHello(stranger, {TextTag(CT_NAME, "stranger")});
    const std::vector<uint8_t> strangerIds = OurHelloTagIds(stranger);
    EXPECT_EQ(std::find(strangerIds.begin(), strangerIds.end(), MOD), strangerIds.end());
}

class SpammerTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        services.Make(&CServiceRegistry::clientlist);
    }

    CTestClient* Add(bool member)
    {
        auto* client = new CTestClient;
        client->SetIP(PEER_IP);
        client->SetUserPort(4662);
        if (member)
            client->SetCommunityMember();
        theApp.clientlist->AddClient(client);
        return client;
    }
};

TEST_F(SpammerTest, ASpammerIsBannedUntilTheUserWritesToIt)
{
    CLogCapture log;
    thePrefs.SetValue(EPref::Verbose, 1);
    CTestClient* client = Add(false);
    client->SetSpammer(true);
    EXPECT_TRUE(client->IsSpammer());
    EXPECT_TRUE(client->IsBanned());
    EXPECT_EQ(client->GetUploadState(), US_BANNED);
    EXPECT_TRUE(log.Contains(QStringLiteral("Banned: Identified as Spammer")));

    client->SetSpammer(false);
    EXPECT_FALSE(client->IsSpammer());
    EXPECT_FALSE(client->IsBanned());
    EXPECT_EQ(client->GetUploadState(), US_NONE);
}

TEST_F(SpammerTest, UnmarkingKeepsABanForAnotherReason)
{
    CTestClient* client = Add(false);
    client->Ban();
    client->SetSpammer(false);
    EXPECT_TRUE(client->IsBanned());
}

TEST_F(SpammerTest, AMemberIsMarkedButNeverBanned)
{
    CTestClient* client = Add(true);
    client->SetSpammer(true);
    EXPECT_TRUE(client->IsSpammer());
    EXPECT_FALSE(client->IsBanned());
    client->Ban();
    EXPECT_FALSE(client->IsBanned());
    EXPECT_NE(client->GetUploadState(), US_BANNED);
}

TEST_F(PeerClassificationTest, TheMadeUpRankFallsSlowlyAndNeverReachesTheFront)
{
    CLogCapture log;
    CFakeQueueRank fake;
    uint16_t rank = fake.GetFakeQueueRank(false);
    EXPECT_GE(rank, 2251);
    EXPECT_LE(rank, 2400);
    EXPECT_TRUE(log.Contains(QStringLiteral("FakeRank Initialised = %1").arg(rank)));
    CClock::Advance(CFakeQueueRank::UPDATE_INTERVAL_MS);
    EXPECT_EQ(fake.GetFakeQueueRank(false), rank) << "unchanged up to the update tick";

    // Many days of updates: each one 1 to 12 lower, a fresh start once below 191, never below 179.
    int restarts = 0;
    for (int step = 0; step < 2000; ++step)
    {
        CClock::Advance(CFakeQueueRank::UPDATE_INTERVAL_MS + 1);
        const uint16_t next = fake.GetFakeQueueRank(false);
        ASSERT_GE(next, 179);
        if (rank < 191)
        {
            ASSERT_GE(next, 2251);
            ASSERT_LE(next, 2400);
            ++restarts;
        }
        else
        {
            ASSERT_LT(next, rank);
            ASSERT_GE(next, rank - 12);
        }
        rank = next;
    }
    EXPECT_GT(restarts, 0);

    const uint16_t restarted = fake.GetFakeQueueRank(true);
    EXPECT_GE(restarted, 2251);
    EXPECT_LE(restarted, 2400);
}
} // namespace
