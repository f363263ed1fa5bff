/*
 * Tests the check of a peer cache's descriptor against a local server that spoils one chosen part
 * of it, and tests the version rules on their own without a network. The suite makes one key pair:
 * the server gets the private file, the validator the public one. Validate starts a server in the
 * wanted mode, loads the key, fills the request and returns the result, so a table of modes is
 * enough for the first test. The version test needs neither server nor keys.
 */
#include "services/peercache/PCValditeThread.h"
#include "services/peercache/PeerCacheServiceKey.h"
#include "services/peercache/PeerCacheVersionRules.h"
#include "services/peercache/PeerCacheFixture.h"

#include <QTemporaryDir>

#include <arpa/inet.h>

#include <optional>

namespace
{
constexpr const char* CACHE_HOST = "127.0.0.1";
constexpr const char* CLIENT = "198.18.7.9";

uint32_t Address(const char* text)
{
    // inet_addr returns the address in network byte order, and the request is given it in that
    // form.
    return inet_addr(text);
}

class PeerCacheDescriptorTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so its tests share the folder and the keys and
    // must not alter them.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        keys = new SPeerCacheKeyFiles(SPeerCacheKeyFiles::Make(folder->path(), QStringLiteral("service")));
    }
    static void TearDownTestSuite()
    {
        delete keys;
        delete folder;
    }

    // Serves the descriptor in the mode and checks it as the locator does.
    static CPCValditeThread::SResult Validate(const QString& mode, const QStringList& options = {})
    {
        CPeerCacheServer cache(QLatin1String(CACHE_HOST), QStringLiteral("0"), keys->privatePem,
                               QStringList{QStringLiteral("--mode"), mode, QStringLiteral("--client"),
                                           QLatin1String(CLIENT), QStringLiteral("--range"),
                                           QStringLiteral("198.18.0.0-198.19.255.255")} +
                                   options);
        // The checks in this function are EXPECT and not ASSERT, because ASSERT cannot be used in
        // a function that returns a value. It therefore runs on after a failure, and value_or
        // below supplies a default key where the load gave none.
        EXPECT_TRUE(cache.IsReady());
        QString error;
        const std::optional<CPeerCacheServiceKey> key = CPeerCacheServiceKey::Load(keys->publicPem, error);
        EXPECT_TRUE(key) << error.toStdString();
        CPCValditeThread::SRequest request;
        request.cacheIP = Address(CACHE_HOST);
        request.publicIP = Address(CLIENT);
        request.key = key.value_or(CPeerCacheServiceKey{});
        // A closed port first: the next one is tried.
        request.ports = {1, cache.Ports().value(0)};
        CPeerCacheVersionRules rules;
        return CPCValditeThread::Validate(request, rules);
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline SPeerCacheKeyFiles* keys = nullptr;
};
} // namespace

TEST_F(PeerCacheDescriptorTest, EachCheckRefusesItsSpoiltPartAndASoundDescriptorHolds)
{
    struct SCase
    {
        const char* mode;
        const char* failure; // empty: taken
    };
    // The second field is a piece of the expected failure message, so a row passes only when the
    // descriptor is refused for the intended reason and not for some other one.
    const SCase cases[] = {
        {"ok", ""},
        {"expire-today", "ExpireDate"},
        {"expire-short", "ExpireDate"},
        {"exact256", "too short"},
        {"bad-signature", "signature"},
        {"other-cacheip", "CacheIP"},
        {"no-client", "ClientIPRange"},
        {"ed2k-off", "EnableED2K"},
        {"reject-version", "version"},
        {"require-0.50", "version"},
        {"require-1.0", "version"},
        {"require-0.48", ""},
        // Past 64 KiB the answer is not read at all.
        {"oversize", "no descriptor"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const CPCValditeThread::SResult result = Validate(QLatin1String(c.mode));
        // Port 1 is the closed one tried first; it must not be reported as the port that answered.
        EXPECT_NE(result.port, 1);
        EXPECT_EQ(result.valid, *c.failure == 0) << result.failure.toStdString();
        EXPECT_TRUE(result.failure.contains(QLatin1String(c.failure))) << result.failure.toStdString();
    }
}

TEST_F(PeerCacheDescriptorTest, NoAnsweringPortFailsAndAWeakOrMissingKeyIsRefused)
{
    CPCValditeThread::SRequest request;
    request.cacheIP = Address(CACHE_HOST);
    request.publicIP = Address(CLIENT);
    // Only the closed port is offered, so there is no descriptor to judge and the result keeps
    // port 0.
    request.ports = {1};
    CPeerCacheVersionRules rules;
    const CPCValditeThread::SResult result = CPCValditeThread::Validate(request, rules);
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.port, 0);

    const SPeerCacheKeyFiles weak = SPeerCacheKeyFiles::Make(folder->path(), QStringLiteral("weak"), true);
    QString error;
    EXPECT_FALSE(CPeerCacheServiceKey::Load(weak.publicPem, error));
    // The message must name 65537, so that a key file which merely failed to load does not pass
    // for a refused weak key.
    EXPECT_TRUE(error.contains(QLatin1String("65537"))) << error.toStdString();
    EXPECT_FALSE(CPeerCacheServiceKey::Load(weak.privatePem + QStringLiteral(".none"), error));
    // A private key file holds no public key block.
    EXPECT_FALSE(CPeerCacheServiceKey::Load(keys->privatePem, error));
}

TEST(PeerCacheVersionRulesTest, RequiredPartsCompareOneByOneAndRefusedRecordsMatchWithWildcards)
{
    struct SCase
    {
        const char* required;
        const char* rejected;
        const char* version;
        bool compatible;
    };
    const SCase cases[] = {
        {"Ovrix/0.49", "", "Ovrix/0.49.2.37", true},
        {"Ovrix/0.49", "", "Ovrix/0.48", false},
        // Each part on its own: 1.0 has a lower minor part.
        {"Ovrix/0.49", "", "Ovrix/1.0", false},
        {"eDonkey/1.0", "", "Ovrix/0.1", true},
        {"", "Ovrix/0.49.*", "Ovrix/0.49.2.37", false},
        {"", "Ovrix/0.49.*", "Ovrix/0.50", true},
        {"", "eDonkey/*", "Ovrix/0.49.2.37", true},
        // A bad record keeps the other client's code and refuses none of ours.
        {"", "garbage", "Ovrix/0.49", true},
        {"Ovrix/0.48 Ovrix/*.*.3", "", "Ovrix/0.49.2.37", false},
    };
    for (const SCase& c : cases)
    {
        // Starting with a std::string makes the + signs join text; two plain character pointers
        // cannot be added.
        SCOPED_TRACE(std::string(c.required) + " | " + c.rejected + " | " + c.version);
        // New rules for each row, so that records from an earlier one do not carry over.
        CPeerCacheVersionRules rules;
        rules.AddRequired(QLatin1String(c.required));
        rules.AddRejected(QLatin1String(c.rejected));
        EXPECT_EQ(rules.IsVersionCompatible(CClientVersionInfo::FromText(QLatin1String(c.version))), c.compatible);
    }
}
