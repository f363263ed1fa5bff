#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadLowerCase.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "kademlia/KadTestNode.h"

#include <QTemporaryDir>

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
