#include "TestWait.h"
#include "core/settings/Ini.h"
#include "integration/OvrixProcess.h"
#include "integration/ServerRunHelpers.h"
#include "services/peercache/PeerCacheFixture.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace
{
const QString SERVER = QStringLiteral("198.18.0.1");
// Host names of the two clients' addresses: a provider's customer line, and a name of two labels.
const QString CUSTOMER = QStringLiteral("198.18.0.2");
const QString SHORT_NAMED = QStringLiteral("198.18.0.3");
// An address without a name, whose neighbour above has one.
const QString UNNAMED = QStringLiteral("198.18.0.4");
const QString DNS = QStringLiteral("198.18.0.53");
const QString CACHE = QStringLiteral("198.18.0.80");

// One namespace holding the scripted server, dnsmasq as the only name server and the cache on port 1214; the
// programs run there with a resolver configuration that names dnsmasq alone, bind-mounted over the system's in a
// mount namespace of their own.
class CPeerCacheLab final
{
public:
    // The cache serves its descriptor in the mode of peercache.py.
    explicit CPeerCacheLab(const QString& cacheMode = QStringLiteral("ok"))
        : network(QStringList{SERVER, CUSTOMER, SHORT_NAMED, UNNAMED, DNS, CACHE})
    {
        if (geteuid() != 0 || !network.IsReady() || !folder.isValid() ||
            QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {QStringLiteral("/usr/sbin")}).isEmpty())
            return;
        QFile resolv(ResolvConf());
        if (!resolv.open(QIODevice::WriteOnly) ||
            resolv.write(QStringLiteral("nameserver %1\noptions timeout:1 attempts:1\n").arg(DNS).toLatin1()) <= 0)
            return;
        resolv.close();
        keys = SPeerCacheKeyFiles::Make(folder.path(), QStringLiteral("service"));
        const QStringList launcher = network.Launcher();
        dnsmasq.setProcessChannelMode(QProcess::ForwardedChannels);
        dnsmasq.start(launcher.first(),
                      launcher.mid(1) +
                          QStringList{QStringLiteral("/usr/sbin/dnsmasq"), QStringLiteral("--keep-in-foreground"),
                                      QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"),
                                      QStringLiteral("--log-queries"), QStringLiteral("--log-facility=") + DnsLog(),
                                      QStringLiteral("--listen-address=") + DNS, QStringLiteral("--bind-interfaces"),
                                      QStringLiteral("--user=root"),
                                      QStringLiteral("--pid-file=") + folder.filePath("pid"),
                                      QStringLiteral("--address=/peercache.isp.example/") + CACHE,
                                      QStringLiteral("--ptr-record=2.0.18.198.in-addr.arpa,h.a.isp.example"),
                                      QStringLiteral("--ptr-record=3.0.18.198.in-addr.arpa,isp.example"),
                                      QStringLiteral("--ptr-record=5.0.18.198.in-addr.arpa,n.isp.example")});
        ready = WaitUntil([&] { return DnsQueries().isEmpty() && ReadDnsLog().contains("started"); }, 10000);
        cache = std::make_unique<CPeerCacheServer>(CACHE, QStringLiteral("1214"), keys.privatePem,
                                                   QStringList{QStringLiteral("--range"),
                                                               QStringLiteral("198.18.0.0-198.18.0.255"),
                                                               QStringLiteral("--mode"), cacheMode},
                                                   launcher);
        server = std::make_unique<CScriptedServer>(QStringList{}, 300, launcher, SERVER);
        ready = ready && cache->IsReady() && server->Port() != 0;
    }
    ~CPeerCacheLab()
    {
        dnsmasq.kill();
        dnsmasq.waitForFinished(5000);
    }

    bool IsReady() const { return ready; }
    const CPeerCacheServer& Cache() const { return *cache; }

    // A program on the host, logging in to the server (which tells it its public address) with the cache search
    // on and the service key in its configuration folder.
    void Configure(COvrixProcess& program, const QString& host, bool withKey = true) const
    {
        WriteStaticServer(program, SERVER, server->Port());
        program.SetLauncher(
            network.Launcher() +
            QStringList{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind %1 /etc/resolv.conf && exec \"$@\"").arg(ResolvConf()),
                        QStringLiteral("sh")});
        program.SetPreference("Ovrix", "Autoconnect", "1");
        program.SetPreference("Ovrix", "FilterBadIPs", "0");
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        program.SetPreference("Ovrix", "BindAddr", host);
        program.SetPreference("PeerCache", "EnabledDeprecated", "1");
        if (withKey)
        {
            QFile key(keys.publicPem);
            EXPECT_TRUE(key.open(QIODevice::ReadOnly));
            program.WriteConfigFile(QStringLiteral("service.pem"), key.readAll());
            program.SetPreference("PeerCache", "ServiceKey", "service.pem");
        }
    }

    // The names dnsmasq was asked for, in order, with their query type: "A peercache.isp.example".
    QStringList DnsQueries() const
    {
        QStringList queries;
        for (const QByteArray& line : ReadDnsLog().split('\n'))
        {
            const qsizetype at = line.indexOf("query[");
            if (at < 0)
                continue;
            const QList<QByteArray> words = line.mid(at + 6).split(' ');
            if (words.size() >= 2)
                queries.append(QString::fromLatin1(words[0].chopped(1) + ' ' + words[1]));
        }
        return queries;
    }

private:
    QString ResolvConf() const { return folder.filePath(QStringLiteral("resolv.conf")); }
    QString DnsLog() const { return folder.filePath(QStringLiteral("dnsmasq.log")); }
    QByteArray ReadDnsLog() const
    {
        QFile file(DnsLog());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    CTestNetwork network;
    QTemporaryDir folder;
    SPeerCacheKeyFiles keys;
    QProcess dnsmasq;
    std::unique_ptr<CPeerCacheServer> cache;
    std::unique_ptr<CScriptedServer> server;
    bool ready = false;
};

QStringList CacheNames(const QStringList& queries)
{
    QStringList names;
    for (const QString& query : queries)
        if (query.startsWith(QLatin1String("A peercache")))
            names.append(query.mid(2));
    return names;
}

int StoredInt(const COvrixProcess& program, const QString& key)
{
    return CIni(program.ConfigFile(QStringLiteral("preferences.ini")), QStringLiteral("PeerCache")).GetInt(key, -1);
}

// Runs the program until its debug log holds the line, then ends it.
::testing::AssertionResult RunUntilLogged(COvrixProcess& program, const QString& line)
{
    if (!program.Start())
        return ::testing::AssertionFailure() << "did not start";
    if (::testing::AssertionResult ready = program.WaitUntilReady(); !ready)
        return ready;
    const bool logged = WaitUntil([&] { return program.ReadLog(true).contains(line); }, 60000);
    const bool stopped = program.Stop();
    if (!logged)
        return ::testing::AssertionFailure() << "no line \"" << line.toStdString() << "\" in\n"
                                             << program.ReadLog(true).right(3000).toStdString();
    return stopped ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "did not end";
}

#define SKIP_WITHOUT_LAB(lab)                                                                                          \
    if (!(lab).IsReady())                                                                                              \
    GTEST_SKIP() << "no lab with dnsmasq here (needs root, unshare, ip and dnsmasq-base)"
} // namespace

TEST(PeerCacheRunTest, TheCacheIsFoundInTheProvidersDomainProvenAndRememberedAcrossRuns)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    COvrixProcess program;
    lab.Configure(program, CUSTOMER);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(RunUntilLogged(program, "PeerCache: found the cache at " + CACHE + ":1214"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // The bare prefix (dnsmasq logs names without the final dot), then the domains of the host name down to two
    // labels.
    EXPECT_EQ(CacheNames(lab.DnsQueries()),
              (QStringList{QStringLiteral("peercache"), QStringLiteral("peercache.a.isp.example"),
                           QStringLiteral("peercache.isp.example")}));
    EXPECT_TRUE(lab.DnsQueries().contains(QStringLiteral("PTR 2.0.18.198.in-addr.arpa")));
    EXPECT_EQ(lab.Cache().Events(QStringLiteral("descriptor")).size(), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("Found")), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("PCPort")), 1214);
    const int lastSearch = StoredInt(program, QStringLiteral("LastSearch"));
    EXPECT_GE(lastSearch, before);
    EXPECT_LE(lastSearch, after);

    // Within two days the stored cache is looked up by name again but its descriptor is not asked for.
    const qsizetype queriesBefore = lab.DnsQueries().size();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(WaitUntil(
        [&] { return CacheNames(lab.DnsQueries().mid(queriesBefore)).contains("peercache.isp.example"); }, 60000));
    RunEventsFor(2000);
    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(lab.Cache().Events(QStringLiteral("descriptor")).size(), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("Found")), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("LastSearch")), lastSearch) << "an unchecked result keeps its time";
}

TEST(PeerCacheRunTest, ANameOfTwoLabelsFindsNothingAndAStoredFailureWaitsTwoDays)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    COvrixProcess program;
    lab.Configure(program, SHORT_NAMED);
    ASSERT_TRUE(RunUntilLogged(program, "PeerCache: no cache found in the domains of isp.example"));
    EXPECT_EQ(CacheNames(lab.DnsQueries()), QStringList{QStringLiteral("peercache")});
    EXPECT_EQ(StoredInt(program, QStringLiteral("Found")), 0);
    EXPECT_EQ(StoredInt(program, QStringLiteral("PCPort")), 0);
    const int lastSearch = StoredInt(program, QStringLiteral("LastSearch"));
    EXPECT_GT(lastSearch, 0);

    // A day later: no query at all, and the stored failure stays as it was.
    const qsizetype queriesBefore = lab.DnsQueries().size();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Connection established")));
    RunEventsFor(3000);
    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(CacheNames(lab.DnsQueries().mid(queriesBefore)), QStringList());
    EXPECT_EQ(StoredInt(program, QStringLiteral("LastSearch")), lastSearch);

    // Three days after: searched again.
    program.SetPreference("PeerCache", "LastSearch", QString::number(lastSearch - 3 * 86400));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_TRUE(
        WaitUntil([&] { return CacheNames(lab.DnsQueries().mid(queriesBefore)).contains("peercache"); }, 60000));
    ASSERT_TRUE(program.Stop());
}

TEST(PeerCacheRunTest, TheSearchStaysOffWithoutAServiceKeyOrWithObfuscationRequested)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    COvrixProcess withoutKey;
    lab.Configure(withoutKey, CUSTOMER, false);
    COvrixProcess obfuscated;
    lab.Configure(obfuscated, SHORT_NAMED);
    obfuscated.SetPreference("Ovrix", "CryptLayerRequested", "1");
    ASSERT_TRUE(withoutKey.Start());
    ASSERT_TRUE(obfuscated.Start());
    ASSERT_TRUE(withoutKey.WaitUntilReady());
    ASSERT_TRUE(obfuscated.WaitUntilReady());
    EXPECT_TRUE(withoutKey.WaitForLogLine(QStringLiteral("PeerCache: no service key set")));
    // Logged in: the public address is known, which a running search would go on with.
    EXPECT_TRUE(withoutKey.WaitForLogLine(QStringLiteral("Connection established")));
    EXPECT_TRUE(obfuscated.WaitForLogLine(QStringLiteral("Connection established")));
    RunEventsFor(3000);
    ASSERT_TRUE(withoutKey.Stop());
    ASSERT_TRUE(obfuscated.Stop());
    EXPECT_EQ(withoutKey.ReadLog().count(QStringLiteral("PeerCache:")), 1) << "one line says why";
    EXPECT_FALSE(obfuscated.ReadLog(true).contains(QStringLiteral("PeerCache: looking up")));
    EXPECT_EQ(CacheNames(lab.DnsQueries()), QStringList());
}

TEST(PeerCacheRunTest, ACacheWhoseSignatureFailsIsStoredAsNotFound)
{
    CPeerCacheLab lab(QStringLiteral("bad-signature"));
    SKIP_WITHOUT_LAB(lab);
    COvrixProcess program;
    lab.Configure(program, CUSTOMER);
    ASSERT_TRUE(RunUntilLogged(program, QStringLiteral("failed validation: signature does not match")));
    EXPECT_EQ(lab.Cache().Events(QStringLiteral("descriptor")).size(), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("Found")), 0);
    EXPECT_EQ(StoredInt(program, QStringLiteral("PCPort")), 0);
    EXPECT_GT(StoredInt(program, QStringLiteral("LastSearch")), 0);
}

TEST(PeerCacheRunTest, AnAddressWithoutANameSearchesTheDomainsOfItsNeighbour)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    COvrixProcess program;
    lab.Configure(program, UNNAMED);
    ASSERT_TRUE(RunUntilLogged(program, "PeerCache: found the cache at " + CACHE + ":1214"));
    EXPECT_TRUE(program.ReadLog(true).contains(QStringLiteral(
        "198.18.0.4 has no host name, searching the domains of its neighbour 198.18.0.5 (n.isp.example)")));
    const QStringList queries = lab.DnsQueries();
    EXPECT_LT(queries.indexOf(QStringLiteral("PTR 4.0.18.198.in-addr.arpa")),
              queries.indexOf(QStringLiteral("PTR 5.0.18.198.in-addr.arpa")));
    EXPECT_NE(queries.indexOf(QStringLiteral("PTR 4.0.18.198.in-addr.arpa")), -1);
    EXPECT_EQ(CacheNames(queries), (QStringList{QStringLiteral("peercache"), QStringLiteral("peercache.isp.example")}));
}
