#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendListControl.h"
#include "peers/friends/FriendRegistry.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
using Hash = std::array<uint8_t, 16>;

Hash Filled(uint8_t seed)
{
    Hash hash{};
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(seed + i);
    return hash;
}

QByteArray HashBytes(const Hash& hash)
{
    return QByteArray(reinterpret_cast<const char*>(hash.data()), qsizetype(hash.size()));
}

// One record of the file, field by field from the table: the name in the long tag form, the Kad ID in the compact.
QByteArray Record(const Hash& user, uint32_t ip, uint16_t port, uint32_t seen, uint32_t chatted,
                  const QByteArray& nameBytes, const Hash* kadID)
{
    CFixtureBytes out;
    out.Raw(HashBytes(user)).U32(ip).U16(port).U32(seen).U32(chatted);
    out.U32(uint32_t(!nameBytes.isEmpty()) + uint32_t(kadID != nullptr));
    if (!nameBytes.isEmpty())
        out.U8(0x02).U16(1).U8(0x01).U16(uint16_t(nameBytes.size())).Raw(nameBytes);
    if (kadID)
        out.U8(0x81).U8(0x02).Raw(HashBytes(*kadID));
    return out.data;
}

const Hash KAD_ID = Filled(0x90);

QByteArray ThreeFriends()
{
    return CFixtureBytes()
        .U8(0x0E)
        .U32(3)
        .Raw(Record(Filled(0x11), 0x0100007F, 4662, 1700000000, 1700000100, "alice", &KAD_ID))
        // Added by hand: no hash, no name, no Kad ID, so no tags at all.
        .Raw(Record(Hash{}, 0x0402000A, 4711, 0, 0, {}, nullptr))
        // A name beyond ASCII is written as UTF-8 after a byte-order mark.
        .Raw(Record(Filled(0x31), 0x0302000A, 5000, 1700000200, 0,
                    QByteArray("\xEF\xBB\xBF") + QString::fromUtf8("J\xC3\xBCrgen \xE2\x98\x83").toUtf8(), nullptr))
        .data;
}

class FriendRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        CPreferenceStore::SetDefaults();
        CClock::Freeze(5000000, 1750000000);
    }
    void TearDown() override
    {
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }
    QString MetPath() const { return QDir(config.path()).filePath(QStringLiteral("ovfriends.met")); }
    void WriteMet(const QByteArray& bytes) const { WriteFile(MetPath(), bytes); }
    QByteArray ReadMet() const { return ReadFile(MetPath()); }

    QTemporaryDir config;
};

// Records what the registry tells the window's list.
class CRecordingList final : public IFriendListControl
{
public:
    void DeleteAllItems() override { calls.append(QStringLiteral("clear")); }
    void AddFriendItem(const CFriend& entry) override { calls.append(QStringLiteral("add ") + entry.GetName()); }
    void RemoveFriendItem(const CFriend& entry) override { calls.append(QStringLiteral("remove ") + entry.GetName()); }
    void UpdateFriendItem(const CFriend& entry) override { calls.append(QStringLiteral("update ") + entry.GetName()); }
    void UpdateCountAndSort() override { calls.append(QStringLiteral("count")); }
    QStringList calls;
};
} // namespace

TEST_F(FriendRegistryTest, FileReadAndWrittenBackByteForByte)
{
    WriteMet(ThreeFriends());
    {
        CFriendRegistry registry(config.path());
        ASSERT_EQ(registry.GetFriends().size(), 3u);
        const CFriend& alice = *registry.GetFriends()[0];
        EXPECT_EQ(alice.GetName(), QStringLiteral("alice"));
        EXPECT_EQ(alice.GetUserHash(), Filled(0x11));
        EXPECT_EQ(alice.GetKadID(), KAD_ID);
        EXPECT_EQ(alice.GetLastUsedIP(), 0x0100007Fu);
        EXPECT_EQ(alice.GetLastUsedPort(), 4662);
        EXPECT_EQ(alice.GetLastSeen(), 1700000000u);
        EXPECT_EQ(alice.GetLastChatted(), 1700000100u);
        EXPECT_FALSE(registry.GetFriends()[1]->HasUserHash());
        EXPECT_FALSE(registry.GetFriends()[1]->HasKadID());
        EXPECT_EQ(registry.GetFriends()[2]->GetName(), QString::fromUtf8("J\xC3\xBCrgen \xE2\x98\x83"));
        ASSERT_TRUE(QFile::remove(MetPath()));
    }
    // The registry saves when it goes.
    EXPECT_EQ(ReadMet().toHex().toStdString(), ThreeFriends().toHex().toStdString());
}

TEST_F(FriendRegistryTest, DamagedOrForeignFilesKeepWhatCameBeforeTheDamage)
{
    struct SCase
    {
        const char* name;
        QByteArray bytes;
        size_t friends;
        QString logged;
    };
    const QByteArray whole = ThreeFriends();
    // Header and count, alice's record with its two tags, the record without tags; then a count of nine.
    QByteArray claimsMore = whole.left(1 + 4 + 63 + 34);
    claimsMore[1] = 9;
    const SCase cases[] = {
        {"CutInTheThirdRecord", whole.left(whole.size() - 3), 2, QStringLiteral("is invalid or corrupted")},
        {"CutInTheFirstTag", whole.left(40), 0, QStringLiteral("is invalid or corrupted")},
        {"CountClaimsMore", claimsMore, 2, QStringLiteral("is invalid or corrupted")},
        {"OtherHeader", QByteArray(1, '\x0F') + whole.mid(1), 0, QString()},
        {"Empty", QByteArray(), 0, QString()},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteMet(c.bytes);
        CLogCapture log;
        auto registry = std::make_unique<CFriendRegistry>(config.path());
        EXPECT_EQ(registry->GetFriends().size(), c.friends);
        if (c.logged.isEmpty())
            EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_TRUE(log.Contains(c.logged)) << log.lines.join(QLatin1Char('\n')).toStdString();
        registry.reset();
    }
}

TEST_F(FriendRegistryTest, MissingFileIsSilentUnreadableOneIsLogged)
{
    {
        CLogCapture log;
        CFriendRegistry registry(config.path());
        EXPECT_TRUE(registry.GetFriends().empty());
        EXPECT_TRUE(log.problems.isEmpty());
        EXPECT_FALSE(registry.LoadList());
    }
    ASSERT_TRUE(QFile::remove(MetPath()));
    // A folder where the file should be cannot be read as one.
    ASSERT_TRUE(QDir(config.path()).mkdir(QStringLiteral("ovfriends.met")));
    CLogCapture log;
    auto registry = std::make_unique<CFriendRegistry>(config.path());
    EXPECT_TRUE(log.Contains(QStringLiteral("Unknown error while reading ovfriends.met: ")))
        << log.lines.join(QLatin1Char('\n')).toStdString();
    // Saving cannot replace a folder either; the failure is named, the program goes on.
    registry.reset();
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to save ovfriends.met file - ")))
        << log.lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FriendRegistryTest, SearchMatchesByHashWhereBothHaveOneElseByAddress)
{
    WriteMet(ThreeFriends());
    CFriendRegistry registry(config.path());
    const CFriend* alice = registry.GetFriends()[0].get();
    const CFriend* byAddress = registry.GetFriends()[1].get();
    const Hash aliceHash = Filled(0x11);
    const Hash stranger = Filled(0x51);
    struct SCase
    {
        const char* name;
        const uint8_t* hash;
        uint32_t ip;
        uint16_t port;
        const CFriend* expected;
    };
    const SCase cases[] = {
        {"HashOfAlice", aliceHash.data(), 0, 0, alice},
        // Alice's address does not help a peer with another hash.
        {"OtherHashAtAlicesAddress", stranger.data(), 0x0100007F, 4662, nullptr},
        {"NoHashAtAlicesAddress", nullptr, 0x0100007F, 4662, alice},
        // A friend without a hash is found by its address, whatever hash the peer has.
        {"OtherHashAtHashlessAddress", stranger.data(), 0x0402000A, 4711, byAddress},
        {"HashlessAddressOtherPort", stranger.data(), 0x0402000A, 4712, nullptr},
        {"PortZeroNeverMatches", nullptr, 0x0402000A, 0, nullptr},
        {"AddressZeroNeverMatches", nullptr, 0, 4711, nullptr},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(registry.SearchFriend(c.hash, c.ip, c.port), c.expected) << c.name;
}

TEST_F(FriendRegistryTest, AddingByHandNeedsAHashOrAHighAddressAndSavesAtOnce)
{
    CRecordingList list;
    CFriendRegistry registry(config.path());
    registry.SetListControl(&list);
    const Hash hash = Filled(0x61);
    // Below 16777216 as a number: the last byte of the address is 0.
    EXPECT_FALSE(registry.AddFriend(nullptr, 0x0000A8C0, 4662, QStringLiteral("low"), false));
    EXPECT_FALSE(registry.AddFriend(hash.data(), 0x0000A8C0, 4662, QStringLiteral("flag off"), false));
    EXPECT_TRUE(registry.AddFriend(hash.data(), 0x0000A8C0, 4662, QStringLiteral("hashed"), true));
    EXPECT_FALSE(registry.AddFriend(hash.data(), 0x0500A8C0, 1, QStringLiteral("same hash"), true));
    EXPECT_TRUE(registry.AddFriend(nullptr, 0x0500A8C0, 4662, QStringLiteral("by address"), false));
    EXPECT_FALSE(registry.AddFriend(nullptr, 0x0500A8C0, 4662, QStringLiteral("same address"), false));
    ASSERT_EQ(registry.GetFriends().size(), 2u);
    EXPECT_EQ(list.calls,
              (QStringList{"clear", "add hashed", "count", "clear", "add hashed", "add by address", "count"}));
    EXPECT_TRUE(registry.HasFriendHashText(QStringLiteral("6162636465666768696A6B6C6D6E6F70")));
    EXPECT_FALSE(registry.HasFriendHashText(QStringLiteral("6162636465666768696a6b6c6d6e6f70")));

    CFriendRegistry reread(config.path());
    ASSERT_EQ(reread.GetFriends().size(), 2u);
    EXPECT_EQ(reread.GetFriends()[0]->GetName(), QStringLiteral("hashed"));
    EXPECT_EQ(reread.GetFriends()[1]->GetLastUsedIP(), 0x0500A8C0u);

    list.calls.clear();
    CFriend* gone = registry.GetFriends()[0].get();
    registry.RemoveFriend(gone);
    EXPECT_FALSE(registry.HoldsFriend(gone));
    EXPECT_EQ(list.calls, (QStringList{"remove hashed", "count"}));
    CFriendRegistry afterRemoval(config.path());
    EXPECT_EQ(afterRemoval.GetFriends().size(), 1u);
}

TEST_F(FriendRegistryTest, SavesWhenNineteenMinutesPassed)
{
    CFriendRegistry registry(config.path());
    ASSERT_TRUE(registry.AddFriend(nullptr, 0x0500A8C0, 4662, QStringLiteral("first"), false));
    ASSERT_TRUE(QFile::remove(MetPath()));
    CClock::Advance(CFriendRegistry::SAVE_INTERVAL_MS);
    registry.SaveIfDue();
    EXPECT_FALSE(QFile::exists(MetPath()));
    CClock::Advance(1);
    registry.SaveIfDue();
    EXPECT_TRUE(QFile::exists(MetPath()));
}
