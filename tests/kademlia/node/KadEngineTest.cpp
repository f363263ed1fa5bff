#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/search/Search.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadLowerCase.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "kademlia/KadTestNode.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace
{
using namespace Kademlia;

// The MD4 of the bytes as rhash computes it, 32 hexadecimal digits.
QByteArray RhashMD4(const QByteArray& bytes)
{
    return RunTool(QStringLiteral("rhash"),
                   {QStringLiteral("--md4"), QStringLiteral("-p"), QStringLiteral("%x{md4}"), QStringLiteral("-")},
                   bytes)
        .trimmed()
        .toUpper();
}

TEST(KadEngine, KeywordHashIsTheMD4OfTheFoldedUtf8Keyword)
{
    struct SCase
    {
        QString typed;
        QByteArray folded; // UTF-8
    };
    const SCase cases[] = {
        {QStringLiteral("abc"), "abc"},
        {QStringLiteral("ÄRGER"), "\xC3\xA4rger"},
        {QStringLiteral(u"ΣΊΣΥΦΟΣ"), "\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x83"},
        {QStringLiteral(u"日本語"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {QStringLiteral(u"Grüße\U0001F600"), "gr\xC3\xBC\xC3\x9F"
                                             "e\xF0\x9F\x98\x80"},
        {QString(300, u'X'), QByteArray(300, 'x')},
    };
    for (const SCase& c : cases)
    {
        QString keyword = c.typed;
        KadTagStrMakeLower(keyword);
        const CKadUInt128 hash = CKadEngine::GetKeywordHash(keyword);
        const QByteArray digest = RhashMD4(c.folded);
        EXPECT_EQ(hash.ToHexString().toLatin1(), digest) << c.typed.toStdString();

        // On the wire each group of four digest bytes travels reversed.
        const QByteArray bytes = QByteArray::fromHex(digest);
        QByteArray wire;
        for (int word = 0; word < 4; ++word)
            for (int i = 3; i >= 0; --i)
                wire.append(bytes.at(4 * word + i));
        uint8_t buffer[16];
        CByteIO out(buffer, sizeof buffer);
        out.WriteUInt128(hash);
        EXPECT_EQ(View(buffer, 16), wire) << c.typed.toStdString();
    }
}

class KadEngineNode : public ::testing::Test
{
protected:
    KadEngineNode()
    {
        auto owned = std::make_unique<CKadTestContext>();
        context = owned.get();
        context->prefsFile = folder.filePath(QStringLiteral("preferencesKad.dat"));
        node = std::make_unique<CKadNode>(std::move(owned));
    }

    QTemporaryDir folder;
    CKadTestContext* context = nullptr;
    std::unique_ptr<CKadNode> node;
};

TEST_F(KadEngineNode, StoppedNodeIsFirewalledAndUnconnected)
{
    const CKadEngine& engine = node->GetEngine();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_TRUE(engine.IsFirewalled());
    EXPECT_EQ(engine.GetIPAddress(), 0u);
    EXPECT_EQ(engine.GetPrefs(), nullptr);
    // Until a test decided, the datagram port counts as open.
    EXPECT_FALSE(node->GetUDPFirewallTester().IsUDPFirewalled(true));
    EXPECT_FALSE(node->GetUDPFirewallTester().IsVerified());
}

TEST_F(KadEngineNode, RunsWithItsPreferencesAndKeepsTheIdentityAcrossRuns)
{
    CKadEngine& engine = node->GetEngine();
    engine.StartNew();
    ASSERT_TRUE(engine.IsRunning());
    CKadPrefs* prefs = engine.GetPrefs();
    ASSERT_NE(prefs, nullptr);
    const CKadUInt128 id = prefs->GetKadID();
    prefs->SetIPAddress(0x01020304);
    EXPECT_EQ(engine.GetIPAddress(), 0x01020304u);
    EXPECT_FALSE(engine.IsConnected());
    prefs->SetLastContact();
    EXPECT_TRUE(engine.IsConnected());

    // A second start while running leaves the running node as it is.
    engine.Start(std::make_unique<CKadPrefs>(*context));
    EXPECT_EQ(engine.GetPrefs(), prefs);

    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(ReadFile(context->prefsFile).size(), 23);
    engine.StartNew();
    EXPECT_EQ(engine.GetPrefs()->GetKadID(), id);
    EXPECT_EQ(engine.GetIPAddress(), 0x01020304u);
}

// A part that fails to build leaves no half-started node behind: the start is logged as failed, nothing runs, and
// the next start succeeds.
TEST_F(KadEngineNode, FailedStartCleansUpAndCanStartAgain)
{
    CKadEngine& engine = node->GetEngine();
    context->clientSideFails = true;
    {
        CLogCapture log;
        engine.StartNew();
        EXPECT_TRUE(log.Contains(QStringLiteral("the client side is not there")));
    }
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(engine.GetPrefs(), nullptr);
    EXPECT_EQ(engine.GetRoutingZone(), nullptr);
    EXPECT_EQ(engine.GetIndexed(), nullptr);
    engine.Process();

    context->clientSideFails = false;
    engine.StartNew();
    ASSERT_TRUE(engine.IsRunning());
    EXPECT_NE(engine.GetUDPListener(), nullptr);
    engine.Process();
}

// Nodes of one process share nothing: each has its own identity, clock and file.
TEST_F(KadEngineNode, NodesSideBySide)
{
    auto otherContext = std::make_unique<CKadTestContext>();
    otherContext->prefsFile = folder.filePath(QStringLiteral("other.dat"));
    CKadTestContext* other = otherContext.get();
    CKadNode second(std::move(otherContext));
    node->GetEngine().StartNew();
    second.GetEngine().StartNew();
    EXPECT_NE(node->GetEngine().GetPrefs()->GetKadID(), second.GetEngine().GetPrefs()->GetKadID());
    node->GetEngine().GetPrefs()->SetLastContact();
    second.GetEngine().GetPrefs()->SetLastContact();
    other->clock.time += 1200;
    EXPECT_TRUE(node->GetEngine().IsConnected());
    EXPECT_FALSE(second.GetEngine().IsConnected());
}
} // namespace

namespace
{
using namespace Kademlia;

// The users estimate from lookup distances: the word 0 of a distance d gives the sample (2^32 - 1) / d / 2; the
// outer sixth on either side is dropped before averaging, and the mean is scaled by 1.2 while nothing is known of
// firewalled nodes.
TEST_F(KadEngineNode, UsersEstimateFromLookupDistances)
{
    CKadEngine& engine = node->GetEngine();
    engine.StartNew();
    EXPECT_EQ(engine.GetKadUsers(true), 0u);
    // 30 samples of 1000, 2000, ... 30000 nodes: five go from either end, the mean of the rest is 15500.
    const auto word = [](uint32_t nodes) { return 0xFFFFFFFFu / (2 * nodes); };
    for (uint32_t i = 1; i <= 30; ++i)
        engine.RecordLookupDistance(word(1000 * i));
    EXPECT_NEAR(double(engine.CalculateKadUsersNew()), 1.2 * 15500, 10);
    EXPECT_EQ(engine.GetKadUsers(true), engine.CalculateKadUsersNew());

    // Only the newest hundred count: 40010 ... 41000 nodes, sixteen dropped from either end.
    for (uint32_t i = 1; i <= 100; ++i)
        engine.RecordLookupDistance(word(40000 + 10 * i));
    EXPECT_NEAR(double(engine.CalculateKadUsersNew()), 1.2 * 40505, 10);
}

TEST_F(KadEngineNode, UsersEstimateNeedsTenDistinctSamples)
{
    CKadEngine& engine = node->GetEngine();
    engine.StartNew();
    for (uint32_t i = 1; i <= 9; ++i)
        engine.RecordLookupDistance(0xFFFFFFFFu / (2 * 1000 * i));
    EXPECT_EQ(engine.CalculateKadUsersNew(), 0u) << "nine samples are too few";
    engine.RecordLookupDistance(0);
    engine.RecordLookupDistance(0xFFFFFFFFu / (2 * 1000 * 9));
    EXPECT_EQ(engine.CalculateKadUsersNew(), 0u) << "neither a zero distance nor a repeated sample counts";
    engine.RecordLookupDistance(0xFFFFFFFFu / (2 * 1000 * 10));
    EXPECT_GT(engine.CalculateKadUsersNew(), 0u);
    engine.Stop();
    EXPECT_EQ(engine.GetKadUsers(true), 0u) << "stopped";
}

// The self lookup comes three minutes after the start, then every four hours; its end lets the node publish.
TEST_F(KadEngineNode, SelfLookupAfterThreeMinutesThenEveryFourHours)
{
    CKadEngine& engine = node->GetEngine();
    engine.StartNew();
    const CKadUInt128 ownID = engine.GetPrefs()->GetKadID();
    const time_t start = context->clock.time;
    std::vector<time_t> started;
    bool wasSearching = false;
    for (time_t second = 1; second <= 14400 + 200; ++second)
    {
        context->clock.time = start + second;
        context->clock.tick += 1000;
        engine.Process();
        const bool searching = engine.GetSearchManager().IsSearching(ownID);
        if (searching && !wasSearching)
        {
            started.push_back(second);
            EXPECT_EQ(engine.GetSearchManager().GetSearch(ownID)->GetSearchType(), uint32_t(CSearch::NODECOMPLETE));
        }
        if (second == 179)
        {
            EXPECT_FALSE(engine.GetPublish());
        }
        wasSearching = searching;
    }
    EXPECT_EQ(started, (std::vector<time_t>{180, 180 + 14400}));
    // Without contacts the lookup had nobody to ask: it stopped at once and ended 15 seconds later.
    EXPECT_TRUE(engine.GetPublish());
}

// The port mapping is re-checked a minute before each firewall check: 3540 s after the start and after every
// check, whether the hourly one or one the user asked for.
TEST_F(KadEngineNode, UPnPRecheckAMinuteBeforeEachFirewallCheck)
{
    CKadEngine& engine = node->GetEngine();
    engine.StartNew();
    const time_t start = context->clock.time;
    for (time_t second = 1; second <= 8600; ++second)
    {
        context->clock.time = start + second;
        context->clock.tick += 1000;
        if (second == 5000)
            engine.RecheckFirewalled();
        engine.Process();
    }
    EXPECT_EQ(context->upnpRechecks, (std::vector<time_t>{start + 3540, start + 5000 + 3540}));
}
} // namespace
