/*
 * Checks how CKadPrefs loads, keeps and saves a node's identity and address, and the small
 * decisions it takes from reports by other nodes. A CKadPrefs reads its file when constructed and
 * saves when destroyed, so tests that look at the file let the object go first, by a block's end
 * or a delete. File contents are built and parsed here byte by byte, independently of the class,
 * so a mistake in its layout can't cancel itself out. Clock, secret and server average come from
 * the test context, which tests change while a CKadPrefs is alive.
 */
#include "kademlia/node/KadPrefs.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestPermissions.h"
#include "TestTools.h"
#include "kademlia/KadTestNode.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace
{
using Kademlia::CKadPrefs;
using Kademlia::CKadUInt128;

// The first octet is the most significant: IP(1, 2, 3, 4) is 0x01020304. Without the casts an
// octet of 128 or more would be shifted into the sign bit of an int.
constexpr uint32_t IP(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// preferencesKad.dat as its layout gives it, read without our code: address, two reserved bytes, the id as four
// little-endian words (most significant first), one reserved byte.
struct SPrefsFile
{
    uint32_t ip = 0;
    // The 16 id bytes with each word's reversal undone, so they compare directly with IdBytes.
    QByteArray idBigEndian;
    // Three bytes: offsets 4 and 5, then offset 22.
    QByteArray reserved;
};

// A wrong size is recorded as a failure and yields an empty result, so no byte past the end is
// read. ASSERT_EQ can't be used here, since it needs a function returning void.
SPrefsFile ParsePrefsFile(const QByteArray& bytes)
{
    EXPECT_EQ(bytes.size(), 23);
    SPrefsFile file;
    if (bytes.size() != 23)
        return file;
    const auto u8 = [&](int i) { return uint8_t(bytes.at(i)); };
    file.ip = u8(0) | u8(1) << 8 | u8(2) << 16 | uint32_t(u8(3)) << 24;
    // Word 0 lies at offsets 6 to 9 and is read 9, 8, 7, 6; the last word ends at offset 21, just
    // before the closing reserved byte.
    for (int word = 0; word < 4; ++word)
        for (int i = 3; i >= 0; --i)
            file.idBigEndian.append(bytes.at(6 + 4 * word + i));
    file.reserved = bytes.mid(4, 2) + bytes.mid(22, 1);
    return file;
}

QByteArray IdBytes(const CKadUInt128& id)
{
    unsigned char bytes[16];
    id.ToByteArray(bytes);
    return View(bytes, 16);
}

class KadPrefsTest : public ::testing::Test
{
protected:
    // The path must be set before a test constructs a CKadPrefs, which reads the file at once.
    // Each test has its own fixture object and so its own empty folder.
    void SetUp() override { context.prefsFile = folder.filePath(QStringLiteral("preferencesKad.dat")); }

    QTemporaryDir folder;
    CKadTestContext context;
};

TEST_F(KadPrefsTest, FileRoundTrip)
{
    const QByteArray id = PseudoRandomBytes(16, 38);
    CFixtureBytes file;
    file.U32(IP(1, 2, 3, 4)).U8(0xAB).U8(0xCD); // the reserved bytes are skipped when read
    // The inverse of the loop in ParsePrefsFile: id bytes 3, 2, 1, 0 go first, then 7, 6, 5, 4,
    // and so on.
    for (int word = 0; word < 4; ++word)
        for (int i = 3; i >= 0; --i)
            file.U8(uint8_t(id.at(4 * word + i)));
    file.U8(0xEF);
    WriteFile(context.prefsFile, file.data);
    {
        CKadPrefs prefs(context);
        EXPECT_EQ(prefs.GetIPAddress(), IP(1, 2, 3, 4));
        EXPECT_EQ(IdBytes(prefs.GetKadID()), id);
        EXPECT_EQ(prefs.GetClientHash(), context.clientHash);
        prefs.SetIPAddress(IP(5, 6, 7, 8));
    }
    const SPrefsFile written = ParsePrefsFile(ReadFile(context.prefsFile));
    EXPECT_EQ(written.ip, IP(5, 6, 7, 8));
    EXPECT_EQ(written.idBigEndian, id);
    // The 0xAB, 0xCD and 0xEF read earlier aren't carried over; saving writes zeros in their
    // place.
    EXPECT_EQ(written.reserved, QByteArray(3, '\0'));
    // The file is replaced, never rewritten in place, and nothing is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("preferencesKad.dat")});
}

TEST_F(KadPrefsTest, NoUsableIdentityGivesAFreshRandomOne)
{
    // 4 + 19 bytes make the full 23, so it is the zero id and not the length that makes this file
    // unusable.
    const QByteArray zeroId = CFixtureBytes().U32(IP(9, 9, 9, 9)).Zeros(19).data;
    struct SCase
    {
        const char* what;
        // No value means there is no file, unlike an empty array, which gives a file of length
        // zero.
        std::optional<QByteArray> file;
    };
    const SCase cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"cut inside the id", CFixtureBytes().U32(IP(9, 9, 9, 9)).U16(0).Raw(PseudoRandomBytes(8, 1)).data},
        {"all-zero id", zeroId},
    };
    std::set<QByteArray> ids;
    for (const SCase& c : cases)
    {
        // The previous case saved a valid id when its prefs were destroyed; left in place, that
        // file could supply the identity here.
        QFile::remove(context.prefsFile);
        if (c.file)
            WriteFile(context.prefsFile, *c.file);
        QByteArray id;
        {
            CKadPrefs prefs(context);
            EXPECT_NE(prefs.GetKadID(), 0u) << c.what;
            id = IdBytes(prefs.GetKadID());
        }
        ids.insert(id);
        EXPECT_EQ(ParsePrefsFile(ReadFile(context.prefsFile)).idBigEndian, id) << c.what << ": the new id is kept";
    }
    EXPECT_EQ(ids.size(), std::size(cases)) << "each fresh id is drawn anew";
}

TEST_F(KadPrefsTest, FailedWriteKeepsTheOldFile)
{
    // Where permission bits are ignored, as for root, the write would succeed and the test would
    // show nothing.
    const CFilePermissionsBind bind;
    if (!bind.Binds())
        GTEST_SKIP() << "permissions do not bind here";
    // Raw pointers let the test choose the moment of saving. This first instance just leaves a
    // valid file to compare with.
    CKadPrefs* prefs = new CKadPrefs(context);
    delete prefs;
    const QByteArray before = ReadFile(context.prefsFile);
    ASSERT_EQ(before.size(), 23);

    prefs = new CKadPrefs(context);
    // The new address makes a successful save differ from the old bytes; without it the comparison
    // below would pass either way.
    prefs->SetIPAddress(IP(7, 7, 7, 7));
    // Only the folder loses write permission. Replacing the file then fails, while writing into
    // the existing file would still work and show up as changed bytes.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    CLogCapture log;
    delete prefs;
    // Restored before the checks, because a failing ASSERT leaves the test early and the temporary
    // folder must still be removable.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(ReadFile(context.prefsFile), before);
    ASSERT_EQ(log.problems.size(), 1);
    EXPECT_TRUE(log.problems.front().startsWith(QStringLiteral("Failed to save ") + context.prefsFile));
}

TEST_F(KadPrefsTest, UnreadableFileIsLeftAsItIs)
{
    const CFilePermissionsBind bind;
    if (!bind.Binds())
        GTEST_SKIP() << "permissions do not bind here";
    delete new CKadPrefs(context);
    const QByteArray before = ReadFile(context.prefsFile);
    // Reading is denied but the folder stays writable, so a save could still replace the file.
    // That it survives is the doing of CKadPrefs, not of the permissions.
    ASSERT_TRUE(QFile::setPermissions(context.prefsFile, QFileDevice::WriteOwner));
    CLogCapture log;
    {
        CKadPrefs prefs(context);
        // The node still gets an identity for this run, just not the stored one, which it couldn't
        // read.
        EXPECT_NE(IdBytes(prefs.GetKadID()), ParsePrefsFile(before).idBigEndian);
    }
    ASSERT_TRUE(QFile::setPermissions(context.prefsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(ReadFile(context.prefsFile), before);
    EXPECT_EQ(log.problems,
              QStringList{QStringLiteral("Failed to read %1 - Permission denied").arg(context.prefsFile)});
}

TEST_F(KadPrefsTest, AddressChangesTakeTwoEqualReports)
{
    struct SReport
    {
        uint32_t reported;
        uint32_t expected;
    };
    const std::vector<std::vector<SReport>> sequences = {
        {{IP(1, 1, 1, 1), IP(1, 1, 1, 1)}, {IP(2, 2, 2, 2), IP(1, 1, 1, 1)}, {IP(2, 2, 2, 2), IP(2, 2, 2, 2)}},
        {{IP(1, 1, 1, 1), IP(1, 1, 1, 1)},
         {IP(2, 2, 2, 2), IP(1, 1, 1, 1)},
         {IP(3, 3, 3, 3), IP(1, 1, 1, 1)},
         {IP(2, 2, 2, 2), IP(1, 1, 1, 1)}},
        {{IP(1, 1, 1, 1), IP(1, 1, 1, 1)}, {0, 0}, {IP(4, 4, 4, 4), IP(4, 4, 4, 4)}},
    };
    for (size_t s = 0; s < sequences.size(); ++s)
    {
        CKadPrefs prefs(context);
        for (size_t i = 0; i < sequences[s].size(); ++i)
        {
            prefs.SetIPAddress(sequences[s][i].reported);
            EXPECT_EQ(prefs.GetIPAddress(), sequences[s][i].expected) << "sequence " << s << ", report " << i;
        }
    }
}

TEST_F(KadPrefsTest, TcpFirewallDecision)
{
    struct SCase
    {
        const char* what;
        bool lastCycleFirewalled;
        uint32_t answers;
        uint32_t successes;
        bool firewalled;
    };
    // Two successes mean open, however few the answers. Otherwise the fourth answer settles on
    // firewalled, and until then the previous cycle's result holds: 3 answers with 1 success stay
    // open if the last cycle was open.
    const SCase cases[] = {
        {"two successes open at once", true, 0, 2, false},
        {"four answers without two successes", false, 4, 1, true},
        {"three answers keep the last open state", false, 3, 1, false},
        {"three answers keep the last firewalled state", true, 3, 0, true},
        {"one success is not enough", true, 1, 1, true},
    };
    for (const SCase& c : cases)
    {
        CKadPrefs prefs(context);
        EXPECT_TRUE(prefs.GetFirewalled()) << "a new node starts firewalled";
        if (!c.lastCycleFirewalled)
        {
            // Each IncFirewalled call counts a success, so two of them turn the state to open, not
            // to firewalled.
            prefs.IncFirewalled();
            prefs.IncFirewalled();
        }
        prefs.SetRecheckIP(); // closes the previous cycle and starts this one
        EXPECT_EQ(prefs.GetFirewalled(), c.lastCycleFirewalled) << c.what;
        for (uint32_t i = 0; i < c.answers; ++i)
            prefs.IncRecheckIP();
        for (uint32_t i = 0; i < c.successes; ++i)
            prefs.IncFirewalled();
        EXPECT_EQ(prefs.GetFirewalled(), c.firewalled) << c.what;
        EXPECT_EQ(prefs.GetRecheckIP(), c.answers < 4) << c.what;
    }
}

TEST_F(KadPrefsTest, ExternalPortVotes)
{
    struct SCase
    {
        const char* what;
        std::vector<uint16_t> votes;
        uint16_t port;
        bool stillOpen;
        const char* lastLine;
    };
    const SCase cases[] = {
        {"two of three agree", {4000, 5000, 4000}, 4000, false, "Set external Kad Port to 4000"},
        {"the first two agree", {4000, 4000}, 4000, false, "Set external Kad Port to 4000"},
        {"three disagree",
         {4000, 5000, 6000},
         0,
         false,
         "Our external port seems unreliable, not using it for firewallchecks"},
        {"a fourth vote is ignored", {4000, 5000, 4000, 6000}, 4000, false, "Set external Kad Port to 4000"},
        {"one vote leaves it open", {4000}, 0, true, "Received possible external Kad Port 4000 from 10.0.0.1"},
    };
    for (const SCase& c : cases)
    {
        CLogCapture log;
        CKadPrefs prefs(context);
        for (size_t i = 0; i < c.votes.size(); ++i)
            prefs.SetExternKadPort(c.votes[i], IP(10, 0, 0, uint8_t(1 + i)));
        EXPECT_EQ(prefs.GetExternalKadPort(), c.port) << c.what;
        EXPECT_EQ(prefs.FindExternKadPort(), c.stillOpen) << c.what;
        ASSERT_FALSE(log.lines.isEmpty());
        EXPECT_EQ(log.lines.back(), QString::fromLatin1(c.lastLine)) << c.what;
    }

    CKadPrefs prefs(context);
    prefs.SetExternKadPort(4000, IP(10, 0, 0, 1));
    // If this repeat counted, 5000 would have two votes after the next line and win; instead 4000
    // and 5000 stand at one each.
    prefs.SetExternKadPort(5000, IP(10, 0, 0, 1));
    prefs.SetExternKadPort(5000, IP(10, 0, 0, 2));
    EXPECT_EQ(prefs.GetExternalKadPort(), 0) << "one reporter votes once";
    // Passing true discards the votes so far, so both addresses may vote again.
    EXPECT_TRUE(prefs.FindExternKadPort(true));
    prefs.SetExternKadPort(5000, IP(10, 0, 0, 1));
    prefs.SetExternKadPort(5000, IP(10, 0, 0, 2));
    EXPECT_EQ(prefs.GetExternalKadPort(), 5000) << "after a reset the vote starts over";
    EXPECT_EQ(prefs.GetInternKadPort(), context.udpPort);
}

TEST_F(KadPrefsTest, FirewalledRatioNeedsElevenOpenNodes)
{
    struct SCase
    {
        uint32_t firewalled;
        uint32_t open;
        float ratio;
    };
    // The ratio is firewalled / (firewalled + open): 5 and 15 give 5 / 20 = 0.25. With 10 open
    // nodes it stays 0, though 5 / 15 would be a third.
    const SCase cases[] = {{5, 10, 0.0f}, {5, 15, 0.25f}, {0, 20, 0.0f}, {1, 11, 1.0f / 12}};
    for (const SCase& c : cases)
    {
        CKadPrefs prefs(context);
        for (uint32_t i = 0; i < c.firewalled; ++i)
            prefs.StatsIncUDPFirewalledNodes(true);
        for (uint32_t i = 0; i < c.open; ++i)
            prefs.StatsIncUDPFirewalledNodes(false);
        EXPECT_FLOAT_EQ(prefs.StatsGetFirewalledRatio(true), c.ratio) << c.firewalled << "/" << c.open;
        EXPECT_EQ(prefs.StatsGetFirewalledRatio(false), 0.0f) << "TCP counts apart";
    }
}

TEST_F(KadPrefsTest, ConnectedWhileHeardFromWithin1200Seconds)
{
    CKadPrefs prefs(context);
    EXPECT_FALSE(prefs.IsConnected());
    EXPECT_FALSE(prefs.HasLostConnection()) << "never connected is not lost";
    prefs.SetLastContact();
    context.clock.time += 1199;
    EXPECT_TRUE(prefs.IsConnected());
    EXPECT_FALSE(prefs.HasLostConnection());
    // The limit is exclusive: at 1199 seconds the node is connected, at exactly 1200 it has lost
    // the connection.
    context.clock.time += 1;
    EXPECT_FALSE(prefs.IsConnected());
    EXPECT_TRUE(prefs.HasLostConnection());
}

TEST_F(KadPrefsTest, FilesEstimate)
{
    CKadPrefs prefs(context);
    prefs.SetKademliaUsers(1000);
    prefs.SetKademliaFiles();
    EXPECT_EQ(prefs.GetKademliaFiles(), 108000u) << "at least 108 files a user";
    prefs.SetKademliaFiles(150);
    EXPECT_EQ(prefs.GetKademliaFiles(), 150000u);
    // The context's average of 200 now outweighs the 150 passed in: 1000 users * 200 files.
    context.serverAverageFiles = 200;
    prefs.SetKademliaFiles(150);
    EXPECT_EQ(prefs.GetKademliaFiles(), 200000u);
}

TEST_F(KadPrefsTest, FindBuddyIsAskedOnce)
{
    CKadPrefs prefs(context);
    EXPECT_FALSE(prefs.GetFindBuddy());
    prefs.SetFindBuddy();
    // Reading the request also clears it, so a caller must act on the first true.
    EXPECT_TRUE(prefs.GetFindBuddy());
    EXPECT_FALSE(prefs.GetFindBuddy());
}

// The keys against an HMAC-SHA256 computed by Python over the address as four little-endian bytes.
TEST_F(KadPrefsTest, VerifyKeysAreKeyedDigestsOfTheAddress)
{
    // Zero and all ones read the same in either byte order; the asymmetric addresses reveal a
    // swapped one.
    const uint32_t targets[] = {0, 1, IP(192, 168, 1, 20), IP(255, 255, 255, 255), IP(1, 2, 3, 4)};
    // The expected key is the first four digest bytes read as a little-endian number.
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("import hmac, struct, sys\n"
                                         "secret = bytes.fromhex(sys.argv[1])\n"
                                         "for ip in sys.argv[2:]:\n"
                                         "    d = hmac.new(secret, struct.pack('<I', int(ip)), 'sha256').digest()\n"
                                         "    print(struct.unpack('<I', d[:4])[0])\n"),
                          QString::fromLatin1(context.secret.toHex())};
    for (uint32_t target : targets)
        arguments.append(QString::number(target));
    const QList<QByteArray> expected = RunTool(QStringLiteral("python3"), arguments).trimmed().split('\n');
    // Has to stop the test on a mismatch, as the loop below indexes the output by target.
    ASSERT_EQ(size_t(expected.size()), std::size(targets));

    CKadPrefs prefs(context);
    for (size_t i = 0; i < std::size(targets); ++i)
    {
        EXPECT_EQ(prefs.GetUDPVerifyKey(targets[i]), expected[qsizetype(i)].toUInt()) << targets[i];
        EXPECT_EQ(prefs.GetUDPVerifyKey(targets[i]), prefs.GetUDPVerifyKey(targets[i]));
    }
    // Zero must not come out as a key, since a verify key of 0 on a datagram means that it carries
    // none.
    for (uint32_t target = 0; target < 200000; ++target)
        ASSERT_NE(prefs.GetUDPVerifyKey(target), 0u) << target;

    const uint32_t before = prefs.GetUDPVerifyKey(IP(1, 2, 3, 4));
    // One flipped bit is enough, and the same object sees it: the secret is taken from the context
    // on each call, not kept from construction.
    context.secret[0] = char(context.secret[0] ^ 1);
    EXPECT_NE(prefs.GetUDPVerifyKey(IP(1, 2, 3, 4)), before) << "another secret, other keys";
}
} // namespace
