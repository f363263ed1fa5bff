/*
 * Runs real ovrix programs against a scripted server, a name server and a scripted cache inside
 * one network namespace, and checks how a cache is searched for, remembered and used for
 * transfers. A test builds a CPeerCacheLab, skips if it is not ready, lets it configure each
 * program, and then starts the programs. Results are gathered from several sides: the name
 * server's query list, the cache's event list, the programs' logs, the ini files they leave behind
 * and, in one test, a packet capture. The query and event lists grow over the whole life of a lab,
 * so tests that restart a program compare against a count taken before. Values in the ini files
 * are read after the program has been stopped.
 */
#include "TestWait.h"
#include "core/settings/Ini.h"
#include "integration/OvrixProcess.h"
#include "LoopbackCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "UploaderProcess.h"
#include "integration/NameServerLab.h"
#include "integration/ServerRunHelpers.h"
#include "services/peercache/PeerCacheFixture.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace
{
// The lab's addresses come from the block reserved for benchmarking networks, so they belong to no
// public host.
const QString SERVER = QStringLiteral("198.18.0.1");
// Host names of the two clients' addresses: a provider's customer line, and a name of two labels.
const QString CUSTOMER = QStringLiteral("198.18.0.2");
const QString SHORT_NAMED = QStringLiteral("198.18.0.3");
// An address without a name, whose neighbour above has one.
const QString UNNAMED = QStringLiteral("198.18.0.4");
// The neighbour's address of UNNAMED (named n.isp.example) and an uploader's, which needs no name.
const QString NEIGHBOUR = QStringLiteral("198.18.0.5");
const QString UPLOADER = QStringLiteral("198.18.0.6");
const QString DNS = QStringLiteral("198.18.0.53");
const QString CACHE = QStringLiteral("198.18.0.80");

// One namespace holding the scripted server, dnsmasq as the only name server and the cache on port 1214; the
// programs run there resolving through dnsmasq alone.
class CPeerCacheLab final
{
public:
    // The cache serves its descriptor in the mode of peercache.py; the options go to it as well.
    explicit CPeerCacheLab(const QString& cacheMode = QStringLiteral("ok"), const QStringList& cacheOptions = {})
        : network(QStringList{SERVER, CUSTOMER, SHORT_NAMED, UNNAMED, NEIGHBOUR, UPLOADER, DNS, CACHE}),
          names(network, DNS,
                {QStringLiteral("--address=/peercache.isp.example/") + CACHE,
                 QStringLiteral("--ptr-record=2.0.18.198.in-addr.arpa,h.a.isp.example"),
                 QStringLiteral("--ptr-record=3.0.18.198.in-addr.arpa,isp.example"),
                 QStringLiteral("--ptr-record=5.0.18.198.in-addr.arpa,n.isp.example")})
    {
        // Returning here leaves the cache and server pointers null and ready false.
        if (!names.IsReady() || !folder.isValid())
            return;
        // One key pair for the lab: the cache gets the private half, and Configure copies the
        // public half into a program's configuration folder.
        keys = SPeerCacheKeyFiles::Make(folder.path(), QStringLiteral("service"));
        const QStringList launcher = network.Launcher();
        cache = std::make_unique<CPeerCacheServer>(CACHE, QStringLiteral("1214"), keys.privatePem,
                                                   QStringList{QStringLiteral("--range"),
                                                               QStringLiteral("198.18.0.0-198.18.0.255"),
                                                               QStringLiteral("--mode"), cacheMode} +
                                                       cacheOptions,
                                                   launcher);
        server = std::make_unique<CScriptedServer>(QStringList{}, 300, launcher, SERVER);
        // A port of 0 from the scripted server counts as a failed start, so a ready lab has both
        // helpers running.
        ready = cache->IsReady() && server->Port() != 0;
    }

    bool IsReady() const { return ready; }
    // Dereferences the pointer without a check, so it may be called only once IsReady() has
    // returned true.
    const CPeerCacheServer& Cache() const { return *cache; }
    const CTestNetwork& Network() const { return network; }

    // A program on the host, logging in to the server (which tells it its public address) with the cache search
    // on and the service key in its configuration folder.
    void Configure(COvrixProcess& program, const QString& host, bool withKey = true) const
    {
        WriteStaticServer(program, SERVER, server->Port());
        // The name server's launcher is used here, not the plain one of the network that starts
        // the scripts, because the program has to resolve names through dnsmasq.
        program.SetLauncher(names.ProgramLauncher());
        program.SetPreference("Ovrix", "Autoconnect", "1");
        program.SetPreference("Ovrix", "FilterBadIPs", "0");
        // The tests look for the search messages with ReadLog(true), which reads the verbose log
        // file.
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        // All addresses live in the same namespace, so the bound address is what tells the
        // programs apart. It also decides which reverse name a search begins with.
        program.SetPreference("Ovrix", "BindAddr", host);
        program.SetPreference("PeerCache", "EnabledDeprecated", "1");
        // Without the key the cache search stays off, which one test checks and the uploader makes
        // use of.
        if (withKey)
        {
            QFile key(keys.publicPem);
            EXPECT_TRUE(key.open(QIODevice::ReadOnly));
            program.WriteConfigFile(QStringLiteral("service.pem"), key.readAll());
            program.SetPreference("PeerCache", "ServiceKey", "service.pem");
        }
    }

    // The names dnsmasq was asked for, in order, with their query type: "A peercache.isp.example".
    QStringList DnsQueries() const { return names.Queries(); }

private:
    // The order of the members matters. The name server is built from the network, and destruction
    // runs backwards, so the server and the cache go before the key folder and the namespace they
    // were started with.
    CTestNetwork network;
    CNameServer names;
    QTemporaryDir folder;
    SPeerCacheKeyFiles keys;
    std::unique_ptr<CPeerCacheServer> cache;
    std::unique_ptr<CScriptedServer> server;
    bool ready = false;
};

// Keeps the address queries for cache names and cuts off the type: "A peercache.isp.example" gives
// "peercache.isp.example". PTR and AAAA queries do not start with "A peercache" and are left out.
QStringList CacheNames(const QStringList& queries)
{
    QStringList names;
    for (const QString& query : queries)
        if (query.startsWith(QLatin1String("A peercache")))
            names.append(query.mid(2));
    return names;
}

// A missing key gives -1, which keeps "never stored" apart from the 0 that stands for a search
// without success.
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
    // This searches the whole verbose log, including the text of earlier runs on the same home, so
    // the helper suits the first run of a program.
    const bool logged = WaitUntil([&] { return program.ReadLog(true).contains(line); }, 60000);
    // The program is stopped even when the line never came: the failure text then quotes a
    // finished log, and no process is left running into the next check.
    const bool stopped = program.Stop();
    if (!logged)
        return ::testing::AssertionFailure() << "no line \"" << line.toStdString() << "\" in\n"
                                             << program.ReadLog(true).right(3000).toStdString();
    return stopped ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "did not end";
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper
// function it would not end the test. Every use comes before the first call of Cache().
#define SKIP_WITHOUT_LAB(lab)                                                                                          \
    if (!(lab).IsReady())                                                                                              \
    GTEST_SKIP() << "no lab with dnsmasq here (needs root, unshare, ip and dnsmasq-base)"
} // namespace

// Covers a first run that finds the cache and a second run that relies on the stored result. The
// host name h.a.isp.example loses its first label, which gives a.isp.example and then isp.example,
// where the search ends.
TEST(PeerCacheRunTest, TheCacheIsFoundInTheProvidersDomainProvenAndRememberedAcrossRuns)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    COvrixProcess program;
    lab.Configure(program, CUSTOMER);
    // The two times enclose the run, so LastSearch can be checked against a span instead of an
    // exact second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(RunUntilLogged(program, "PeerCache: found the cache at " + CACHE + ":1214"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // The bare prefix (dnsmasq logs names without the final dot), then the domains of the host name down to two
    // labels.
    EXPECT_EQ(CacheNames(lab.DnsQueries()),
              (QStringList{QStringLiteral("peercache"), QStringLiteral("peercache.a.isp.example"),
                           QStringLiteral("peercache.isp.example")}));
    EXPECT_TRUE(lab.DnsQueries().contains(QStringLiteral("PTR 2.0.18.198.in-addr.arpa")));
    // Three names were asked for, but just the last one has an address record, so the cache sees a
    // single request.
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
    // That a request does not come cannot be waited for, so the program gets two more seconds in
    // which a wrong descriptor request would reach the cache.
    RunEventsFor(2000);
    ASSERT_TRUE(program.Stop());
    // Still the one request of the first run, as the event list is never reset.
    EXPECT_EQ(lab.Cache().Events(QStringLiteral("descriptor")).size(), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("Found")), 1);
    EXPECT_EQ(StoredInt(program, QStringLiteral("LastSearch")), lastSearch) << "an unchecked result keeps its time";
}

// Three runs on one home: a failed search, a restart that trusts the stored failure, and a restart
// with the stored time moved back. Dropping a label from isp.example would leave one label, so the
// bare prefix is the only name asked for.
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
    // A failed search has to store its time as well, since the two-day wait is counted from it.
    EXPECT_GT(lastSearch, 0);

    // A day later: no query at all, and the stored failure stays as it was.
    const qsizetype queriesBefore = lab.DnsQueries().size();
    // No clock is moved for this run: it follows the first one directly, so the stored time is
    // recent and lies within the two days.
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // By then the program has been told its public address, so a search that was going to run
    // would have what it needs. The pause after it leaves time for its queries.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Connection established")));
    RunEventsFor(3000);
    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(CacheNames(lab.DnsQueries().mid(queriesBefore)), QStringList());
    EXPECT_EQ(StoredInt(program, QStringLiteral("LastSearch")), lastSearch);

    // Three days after: searched again.
    program.SetPreference("PeerCache", "LastSearch", QString::number(lastSearch - 3 * 86400));
    // Start writes just the changed LastSearch here, because the earlier starts emptied the queued
    // settings. The time lies 3 * 86400 = 259200 seconds back, more than the 172800 seconds of two
    // days.
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // The count dates from before the second run, but that run was shown to add no cache names, so
    // a match comes from the third one.
    EXPECT_TRUE(
        WaitUntil([&] { return CacheNames(lab.DnsQueries().mid(queriesBefore)).contains("peercache"); }, 60000));
    ASSERT_TRUE(program.Stop());
}

// Both programs run side by side in one lab, each with its own reason not to search. They share
// the name server, so one empty list of cache names at the end speaks for both.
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
    // The count takes in every line with this prefix in the normal log, so a second message about
    // the cache would fail the test too.
    EXPECT_EQ(withoutKey.ReadLog().count(QStringLiteral("PeerCache:")), 1) << "one line says why";
    EXPECT_FALSE(obfuscated.ReadLog(true).contains(QStringLiteral("PeerCache: looking up")));
    EXPECT_EQ(CacheNames(lab.DnsQueries()), QStringList());
}

// The cache is reached and asked for its descriptor once, but the signature check rejects it. What
// is stored then looks like a search that found nothing, with a port of 0 and the time of the
// attempt.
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

// The program's own address has no PTR record, so the search goes on with the next address, named
// n.isp.example. Without its first label that leaves isp.example, which has two labels and is the
// last domain tried.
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
    // indexOf gives -1 for a missing entry, which would pass as the smaller value here. The check
    // that follows rules that out for the first query; a missing second one fails this comparison
    // by itself.
    EXPECT_LT(queries.indexOf(QStringLiteral("PTR 4.0.18.198.in-addr.arpa")),
              queries.indexOf(QStringLiteral("PTR 5.0.18.198.in-addr.arpa")));
    EXPECT_NE(queries.indexOf(QStringLiteral("PTR 4.0.18.198.in-addr.arpa")), -1);
    EXPECT_EQ(CacheNames(queries), (QStringList{QStringLiteral("peercache"), QStringLiteral("peercache.isp.example")}));
}

namespace
{
// The scripted cache, the links and the expected byte sums all use this size, so they change
// together with it.
constexpr qsizetype TRANSFER_SIZE = 3 * 1000 * 1000;
constexpr qsizetype SMALL_SIZE = 200 * 1024;
// Size and seed fix the content of the small file, which lets a test compute its hash before any
// uploader exists.
constexpr uint32_t SMALL_SEED = 83;

// An uploader in the lab sharing a file of 3 MB and one of 200 KB; it needs no cache search of its own, only its
// public address from the server, which its answers to the downloaders carry.
class CCacheUploader final
{
public:
    // Puts everything in place before Start: the shared folder, its entry in shareddir.dat and
    // both files. The hash is taken from the file on disk and later serves both the link and the
    // comparison with the downloads.
    explicit CCacheUploader(const CPeerCacheLab& lab)
    {
        lab.Configure(program, UPLOADER, false);
        program.SetPreference("Ovrix", "Nick", "uploader");
        const QString shared = QDir(program.Home()).filePath("shared") + "/";
        QDir().mkpath(shared);
        program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
        // The seed 82 is used again by the test with a scripted uploader, which so offers the same
        // film under the same hash.
        WritePseudoRandomFile(shared + "film.bin", TRANSFER_SIZE, 82);
        WritePseudoRandomFile(shared + "small.bin", SMALL_SIZE, SMALL_SEED);
        hash = Ed2kHash(shared + "film.bin");
    }

    ::testing::AssertionResult Start()
    {
        if (!program.Start())
            return ::testing::AssertionFailure() << "the uploader did not start";
        if (::testing::AssertionResult ready = program.WaitUntilReady(); !ready)
            return ready;
        // Downloaders must not arrive before the files are hashed and offered. The wait ends when
        // known.met is larger than 5 + 2 * 40 = 85 bytes.
        if (!WaitUntil([&] { return program.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 120000))
            return ::testing::AssertionFailure() << "the uploader did not hash its files";
        // The login brings the public address that the uploader's answers carry, so a download
        // must not begin before it.
        if (!program.WaitForLogLine(QStringLiteral("Connection established")))
            return ::testing::AssertionFailure() << "the uploader did not log in";
        return ::testing::AssertionSuccess();
    }

    // Names the uploader as a source within the link, so the downloader knows an address and port
    // to connect to without searching. The size becomes 3000000, followed by the hash, the address
    // and the port claimed for the program.
    QString Link() const
    {
        return QStringLiteral("ed2k://|file|film.bin|%1|%2|/|sources,%3:%4|/")
            .arg(TRANSFER_SIZE)
            .arg(hash, UPLOADER)
            .arg(program.TcpPort());
    }

    // Public because the tests stop the program themselves and read its port, home and statistics.
    COvrixProcess program;
    QString hash;
};

// A downloader that has found the cache before it is handed the link, so that its first block already goes
// through the cache; it waits until the file is complete.
::testing::AssertionResult DownloadThroughLab(const CPeerCacheLab& lab, COvrixProcess& downloader, const QString& host,
                                              const QString& link)
{
    // Expects a downloader that has not been started. On success it is still running, so the
    // caller has to stop it before reading the files it writes at its end.
    lab.Configure(downloader, host);
    const QString incoming = QDir(downloader.Home()).filePath("incoming");
    QDir().mkpath(incoming);
    downloader.SetPreference("Ovrix", "IncomingDir", incoming);
    if (!downloader.Start())
        return ::testing::AssertionFailure() << "the downloader did not start";
    if (::testing::AssertionResult ready = downloader.WaitUntilReady(); !ready)
        return ready;
    const QString found = "PeerCache: found the cache at " + CACHE + ":1214";
    if (!WaitUntil([&] { return downloader.ReadLog(true).contains(found); }, 60000))
        return ::testing::AssertionFailure() << "no cache found:\n"
                                             << downloader.ReadLog(true).right(3000).toStdString();
    // A second ovrix on the same home passes the link to the running one and ends; its exit code 0
    // means that the link was handed over.
    if (downloader.RunAgain({link}) != 0)
        return ::testing::AssertionFailure() << "the link was not taken";
    if (!downloader.WaitForLogLine(QStringLiteral("Finished downloading film.bin :-)"), 240000))
        return ::testing::AssertionFailure() << "not finished:\n" << downloader.ReadLog(true).right(4000).toStdString();
    return ::testing::AssertionSuccess();
}

// Read as text and then converted to 64 bits, so large byte counts fit. A missing key gives -1 and
// therefore cannot pass a check for 0.
qint64 StoredStatistic(const COvrixProcess& program, const QString& key)
{
    return CIni(program.ConfigFile(QStringLiteral("statistics.ini")), QStringLiteral("Statistics"))
        .GetString(key, QStringLiteral("-1"))
        .toLongLong();
}

// Finds the first header line with the name, whatever its case, and returns the text after the
// colon. For "Content-Length: 0" the name has 14 characters, so the value is taken from position
// 15 and trimmed to "0". Without a match the result is empty.
QString Header(const QJsonObject& event, const QString& name)
{
    for (const QJsonValue line : event[QStringLiteral("headers")].toArray())
        if (line.toString().startsWith(name + u':', Qt::CaseInsensitive))
            return line.toString().mid(name.size() + 1).trimmed();
    return {};
}

// The values of the acknowledgements in the captured TCP payloads (protocol 0xc5, size 2, opcode 0x96).
QList<int> AckValues(const CLoopbackCapture& capture)
{
    QList<int> values;
    for (const QString& payload :
         capture.ReadField(QStringLiteral("tcp.payload"), QStringLiteral("edonkey.message.type == 0x96")))
    {
        // Without the colons each byte is two hex digits, so the six bytes of the pattern take 12
        // digits and the value the next two: "c5020000009601" gives 1.
        const QString bytes = QString(payload).remove(u':');
        // One payload can carry several packets, so the search goes on after each match. A match
        // needs 14 digits; an acknowledgement whose value byte lies beyond the payload is left
        // out.
        for (qsizetype at = bytes.indexOf(QLatin1String("c50200000096")); at >= 0 && at + 14 <= bytes.size();
             at = bytes.indexOf(QLatin1String("c50200000096"), at + 1))
            values.append(bytes.mid(at + 12, 2).toInt(nullptr, 16));
    }
    return values;
}
} // namespace

// Two downloads of one file, strictly one after the other: the first fills the cache's store and
// the second is served from it. The cache's events, the captured packets and the stored statistics
// each have to tell the same story.
TEST(PeerCacheRunTest, AFileCompletesThroughTheCacheAndASecondDownloaderIsServedFromItsStore)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    CCacheUploader uploader(lab);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The capture starts before the uploader does, so the first connection is on record. The port
    // is known this early because it was claimed when the program object was built.
    CLoopbackCapture capture(uploader.program.TcpPort(), folder.filePath("peers.pcapng"), false,
                             lab.Network().Launcher());
    ASSERT_TRUE(capture.IsStarted());
    ASSERT_TRUE(uploader.Start());

    COvrixProcess first;
    ASSERT_TRUE(DownloadThroughLab(lab, first, CUSTOMER, uploader.Link()));
    EXPECT_EQ(Ed2kHash(first.Home() + "/incoming/film.bin"), uploader.hash);
    COvrixProcess second;
    // This host is called n.isp.example, so it arrives at the same cache as the first downloader
    // through the shared domain isp.example.
    ASSERT_TRUE(DownloadThroughLab(lab, second, NEIGHBOUR, uploader.Link()));
    EXPECT_EQ(Ed2kHash(second.Home() + "/incoming/film.bin"), uploader.hash);
    // All three programs end before the events are counted and the statistics files are read, so
    // nothing changes during the checks.
    ASSERT_TRUE(first.Stop());
    ASSERT_TRUE(second.Stop());
    ASSERT_TRUE(uploader.program.Stop());

    // Every block the first downloader asked for was pushed by the uploader: a GIVE with the query's push id, the
    // cache's GET with that id and the block's range, the uploader's 206 with its Content-Range.
    const QList<QJsonObject> gives = lab.Cache().Events(QStringLiteral("give"));
    const QList<QJsonObject> gets = lab.Cache().Events(QStringLiteral("get"));
    const QList<QJsonObject> pushed = lab.Cache().Events(QStringLiteral("upload-response"));
    ASSERT_FALSE(gets.isEmpty());
    QSet<qint64> givenIds;
    for (const QJsonObject& give : gives)
        givenIds.insert(give[QStringLiteral("push_id")].toInteger());
    qint64 missBytes = 0;
    qint64 hitBytes = 0;
    for (const QJsonObject& get : gets)
    {
        const QString range = get[QStringLiteral("range")].toString();
        // Both ends of a range are included: "bytes=0-184319" splits into 0 and 184319, a length
        // of 184320. A range with an open end would give an empty second part and a wrong length.
        const QStringList ends = range.mid(QStringLiteral("bytes=").size()).split(u'-');
        ASSERT_EQ(ends.size(), 2) << range.toStdString();
        const qint64 length = ends[1].toLongLong() - ends[0].toLongLong() + 1;
        EXPECT_EQ(get[QStringLiteral("uploader")].toString(), UPLOADER);
        EXPECT_EQ(get[QStringLiteral("hash")].toString(), uploader.hash.toLower());
        EXPECT_TRUE(get[QStringLiteral("user_agent")].toString().startsWith(QLatin1String("Ovrix/")));
        if (get[QStringLiteral("cache")].toString() == QLatin1String("HIT"))
            hitBytes += length;
        else
        {
            // The push id ties a request to the connection the uploader had opened for it; an id
            // that no GIVE announced would mean the block came over a foreign connection.
            EXPECT_TRUE(givenIds.contains(get[QStringLiteral("push_id")].toInteger())) << range.toStdString();
            missBytes += length;
        }
    }
    // The sum has to match exactly: a block taken directly from the uploader would make it
    // smaller, and one fetched twice would make it larger.
    EXPECT_EQ(missBytes, TRANSFER_SIZE) << "the first downloader took every block through the cache";
    EXPECT_EQ(hitBytes, TRANSFER_SIZE) << "the second one was served from the store";
    // Every query opened a GIVE connection; only those of the misses were asked over.
    EXPECT_EQ(gives.size(), gets.size());
    // Both downloaders ask for the same blocks, so half of the requests are misses, and those are
    // the ones the uploader has to answer.
    EXPECT_EQ(pushed.size(), gets.size() / 2);
    for (const QJsonObject& answer : pushed)
    {
        EXPECT_EQ(answer[QStringLiteral("status")].toInt(), 206);
        EXPECT_TRUE(Header(answer, QStringLiteral("Content-Range")).endsWith(QStringLiteral("/%1").arg(TRANSFER_SIZE)))
            << Header(answer, QStringLiteral("Content-Range")).toStdString();
    }

    // What the peers said to each other, read by tshark: the three packets of the extended protocol, and
    // acknowledgements of a miss (0) for the first downloader and of a hit (1) for the second.
    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    for (const char* type : {"0x94", "0x95", "0x96"})
        EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
    EXPECT_TRUE(capture.ReadField(QStringLiteral("edonkey.protocol"), QStringLiteral("edonkey.message.type == 0x94"))
                    .contains(QStringLiteral("0xc5")));
    EXPECT_TRUE(capture.ReadField(QStringLiteral("_ws.malformed")).isEmpty()) << "tshark found a malformed frame";
    const QList<int> acks = AckValues(capture);
    EXPECT_TRUE(acks.contains(0));
    EXPECT_TRUE(acks.contains(1));

    // The bytes through the cache count under its own port, on both sides.
    EXPECT_GE(StoredStatistic(first, QStringLiteral("DownDataPort_PeerCache")), TRANSFER_SIZE);
    EXPECT_GE(StoredStatistic(second, QStringLiteral("DownDataPort_PeerCache")), TRANSFER_SIZE);
    // The uploader sent the file once through the cache, for the misses; the hits cost it nothing,
    // so one file size is the lower bound here as well.
    EXPECT_GE(StoredStatistic(uploader.program, QStringLiteral("UpDataPort_PeerCache")), TRANSFER_SIZE);
}

// The cache's answers to the downloader, each spoiled in one way with a body of 0xEE bytes: each is refused with
// its text and counted as a failure; after the 21st attempt with as many failures the downloader stops asking the
// cache and takes the file from the uploader, intact.
class PeerCacheRefusalRun : public testing::TestWithParam<std::pair<const char*, const char*>>
{
};

// The lab itself runs in mode "ok", so the cache is found and proven as usual, and just the blocks
// it serves are spoiled. The download still has to finish, because the helper waits for the
// finished line.
TEST_P(PeerCacheRefusalRun, ASpoiledAnswerIsRefusedCountedAndNeverReachesTheFile)
{
    const auto& [mode, text] = GetParam();
    CPeerCacheLab lab(QStringLiteral("ok"), {QStringLiteral("--serve"), QString::fromLatin1(mode),
                                             QStringLiteral("--file-size"), QString::number(TRANSFER_SIZE)});
    SKIP_WITHOUT_LAB(lab);
    CCacheUploader uploader(lab);
    ASSERT_TRUE(uploader.Start());
    COvrixProcess downloader;
    ASSERT_TRUE(DownloadThroughLab(lab, downloader, CUSTOMER, uploader.Link()));
    EXPECT_EQ(Ed2kHash(downloader.Home() + "/incoming/film.bin"), uploader.hash);
    const QString log = downloader.ReadLog(true);
    EXPECT_TRUE(log.contains(QString::fromLatin1(text))) << log.right(3000).toStdString();
    EXPECT_EQ(log.count(QStringLiteral("PeerCache fail value too high, disabling cache downloads")), 1);
    // The limit shows in the number of requests: after the 21st none may follow, although the file
    // is not complete yet.
    EXPECT_EQ(lab.Cache().Events(QStringLiteral("get")).size(), 21);
    ASSERT_TRUE(downloader.Stop());
    ASSERT_TRUE(uploader.program.Stop());
    // Refused bodies must not count as downloaded data. As a missing key reads as -1, this also
    // demands that the statistic was written.
    EXPECT_EQ(StoredStatistic(downloader, QStringLiteral("DownDataPort_PeerCache")), 0);
}

// Each pair holds a mode of the cache and the text expected in the log. Two of them are off by
// one: a total of 3000001 for a file of 3000000 bytes, and a length of 184321 for the 184320 bytes
// from 0 to 184319.
INSTANTIATE_TEST_SUITE_P(
    Modes, PeerCacheRefusalRun,
    testing::Values(std::pair{"no-range", "Unexpected HTTP response - No valid HTTP content range found"},
                    std::pair{"wrong-total", "Unexpected HTTP header field \"Content-Range: bytes 0-184319/3000001\""},
                    std::pair{"status-500", "Unexpected HTTP status code \"500\""},
                    std::pair{"long", "Unexpected HTTP header field \"Content-Length: 184321\""}));

// Here the cache sends requests of its own over the connection the uploader opened, one well
// formed and four broken in different ways. The download around them supplies that connection and
// has to survive the refusals.
TEST(PeerCacheRunTest, TheUploaderAnswersTheCachesRequestsOverItsGiveConnection)
{
    // The probe asks for the small file, whose content (and so its hash) is the same each time it is made.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The cache needs the hash on its command line, before the uploader and its shared folder
    // exist, so an equal file is made here first.
    WritePseudoRandomFile(scratch.filePath("small.bin"), SMALL_SIZE, SMALL_SEED);
    CPeerCacheLab lab(QStringLiteral("ok"), {QStringLiteral("--probe"), Ed2kHash(scratch.filePath("small.bin"))});
    SKIP_WITHOUT_LAB(lab);
    CCacheUploader uploader(lab);
    ASSERT_TRUE(uploader.Start());
    COvrixProcess downloader;
    ASSERT_TRUE(DownloadThroughLab(lab, downloader, CUSTOMER, uploader.Link()));
    ASSERT_TRUE(downloader.Stop());
    ASSERT_TRUE(uploader.program.Stop());

    // Keyed by the name of the case, so a repeated probe would replace the earlier one and the
    // size counts distinct cases.
    QMap<QString, QJsonObject> probes;
    for (const QJsonObject& probe : lab.Cache().Events(QStringLiteral("probe")))
        probes.insert(probe[QStringLiteral("case")].toString(), probe);
    ASSERT_EQ(probes.size(), 5);
    struct SCase
    {
        const char* name;
        int status;
    };
    for (const SCase& c :
         {SCase{"no-range", 411}, SCase{"unshared", 404}, SCase{"end-before-start", 416}, SCase{"bad-push-id", 400}})
    {
        SCOPED_TRACE(c.name);
        const QJsonObject probe = probes.value(QString::fromLatin1(c.name));
        EXPECT_EQ(probe[QStringLiteral("status")].toInt(), c.status);
        // The first entry of the recorded headers is the status line. It must match in full, so it
        // ends right after the code.
        EXPECT_EQ(probe[QStringLiteral("headers")].toArray().first().toString(),
                  QStringLiteral("HTTP/1.0 %1").arg(c.status));
        EXPECT_EQ(Header(probe, QStringLiteral("Content-Length")), QStringLiteral("0"));
    }
    // "bytes = 100 -": from byte 100 to the last of the 200 KB file.
    const QJsonObject open = probes.value(QStringLiteral("open-end"));
    EXPECT_EQ(open[QStringLiteral("status")].toInt(), 206);
    // With 200 * 1024 = 204800 bytes the last position is 204799, so the header reads "bytes
    // 100-204799/204800" and the body has 204700 bytes.
    EXPECT_EQ(Header(open, QStringLiteral("Content-Range")),
              QStringLiteral("bytes 100-%1/%2").arg(SMALL_SIZE - 1).arg(SMALL_SIZE));
    EXPECT_EQ(open[QStringLiteral("body")].toInt(), SMALL_SIZE - 100);
    QFile small(uploader.program.Home() + "/shared/small.bin");
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    // Comparing the four bytes at offset 100 shows that the answer really starts there and not at
    // the beginning of the file.
    EXPECT_EQ(open[QStringLiteral("first_bytes")].toString(), QString::fromLatin1(small.readAll().mid(100, 4).toHex()));
    // The five refused answers counted as failures, and the file still came through the cache.
    EXPECT_EQ(Ed2kHash(downloader.Home() + "/incoming/film.bin"), uploader.hash);
    // A block of 184320 bytes fits 16 times into 3000000 with 50880 bytes left over, which makes
    // at least 17 answers for the film.
    EXPECT_GE(lab.Cache().Events(QStringLiteral("upload-response")).size(), 17);
}

// A scripted downloader sends the uploader one query per case and reports the answer it got. The
// answer alone is not enough, so the cache's list of GIVE connections is checked each time as
// well.
TEST(PeerCacheRunTest, AScriptedQueryOpensACacheConnectionOnlyForASharedFileAndACachesPort)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    CCacheUploader uploader(lab);
    ASSERT_TRUE(uploader.Start());
    struct SCase
    {
        const char* what;
        QStringList options;
        int operation;
    };
    const QString unshared = QStringLiteral("00112233445566778899aabbccddeeff");
    const SCase cases[] = {
        {"a shared file", {}, 2},
        {"an unshared file", {QStringLiteral("--query-hash"), unshared}, 0},
        {"a port no cache answers on", {QStringLiteral("--cache-query"), CACHE + QStringLiteral(":8080")}, 0},
        {"version 2", {QStringLiteral("--query-version"), QStringLiteral("2")}, 0},
    };
    // Raised before each case, so a connection or an answer can be matched to its own query and
    // not to an earlier one.
    qint32 pushId = 0x1234567;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const qsizetype givesBefore = lab.Cache().Events(QStringLiteral("give")).size();
        ++pushId;
        // Runs the script inside the lab's namespace. The options of the case come last, so the
        // third case passes --cache-query twice and counts on the later value.
        const QByteArray output = RunTool(
            lab.Network().Launcher().first(),
            lab.Network().Launcher().mid(1) +
                QStringList{QStringLiteral("python3"),
                            QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/downloader.py"),
                            QStringLiteral("--connect"), UPLOADER + u':' + QString::number(uploader.program.TcpPort()),
                            QStringLiteral("--bind"), CUSTOMER, QStringLiteral("--hash"), uploader.hash,
                            QStringLiteral("--size"), QString::number(TRANSFER_SIZE), QStringLiteral("--cache-query"),
                            CACHE + QStringLiteral(":1214"), QStringLiteral("--push-id"), QString::number(pushId)} +
                c.options);
        // Output that is not valid JSON ends up as an empty object, and the version check then
        // fails and prints what the script wrote.
        const QJsonObject answer = QJsonDocument::fromJson(output).object()[QStringLiteral("cache_answer")].toObject();
        EXPECT_EQ(answer[QStringLiteral("version")].toInt(), 1) << output.toStdString();
        EXPECT_EQ(answer[QStringLiteral("operation")].toInt(), c.operation) << output.toStdString();
        if (c.operation == 2)
        {
            const QJsonObject tags = answer[QStringLiteral("tags")].toObject();
            EXPECT_EQ(tags[QStringLiteral("5")].toInteger(), pushId);
            // The uploader opens its connection to the cache independently of the answer, so the
            // GIVE may show up a little later and is waited for.
            ASSERT_TRUE(WaitUntil([&] { return lab.Cache().Events(QStringLiteral("give")).size() == givesBefore + 1; },
                                  COvrixProcess::DEFAULT_WAIT_MS));
            EXPECT_EQ(lab.Cache().Events(QStringLiteral("give")).last()[QStringLiteral("push_id")].toInteger(), pushId);
        }
        else
        {
            // A refused query should leave the count unchanged; the pause gives an unwanted
            // connection time to show up before the count is compared.
            RunEventsFor(1000);
            EXPECT_EQ(lab.Cache().Events(QStringLiteral("give")).size(), givesBefore) << "no cache connection";
        }
    }
    ASSERT_TRUE(uploader.program.Stop());
}

// The uploader is a script here that accepts the query but spoils its answer in one of three ways.
// The downloader then has to drop the cache for this source and take the blocks from it directly.
TEST(PeerCacheRunTest, ASpoiledAnswerOfAScriptedUploaderTurnsTheDownloadBackToThePeer)
{
    CPeerCacheLab lab;
    SKIP_WITHOUT_LAB(lab);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("film.bin");
    WritePseudoRandomFile(file, TRANSFER_SIZE, 82);
    const QString hash = Ed2kHash(file);
    for (const char* mode : {"other-hash", "version2", "other-push-id"})
    {
        SCOPED_TRACE(mode);
        // Each mode gets a folder of its own for the scripted uploader, while the lab and the
        // shared file are used by all three.
        const QString place = folder.filePath(QString::fromLatin1(mode));
        ASSERT_TRUE(QDir().mkpath(place));
        CUploaderProcess uploader(
            place, file,
            {QStringLiteral("--bind"), UPLOADER, QStringLiteral("--cache-answer"), QString::fromLatin1(mode)},
            lab.Network().Launcher());
        const uint16_t port = uploader.WaitForPort();
        ASSERT_NE(port, 0) << uploader.Errors();
        // A new program with a new home per mode, so neither a finished file nor a stored search
        // result carries over.
        COvrixProcess downloader;
        const QString link = QStringLiteral("ed2k://|file|film.bin|%1|%2|/|sources,%3:%4|/")
                                 .arg(TRANSFER_SIZE)
                                 .arg(hash, UPLOADER)
                                 .arg(port);
        ASSERT_TRUE(DownloadThroughLab(lab, downloader, CUSTOMER, link)) << uploader.Errors();
        EXPECT_EQ(Ed2kHash(downloader.Home() + "/incoming/film.bin"), hash);
        ASSERT_TRUE(downloader.Stop());
        // Exactly one query: after the spoiled answer the downloader does not ask this uploader
        // for the cache again.
        EXPECT_EQ(uploader.Received(QStringLiteral("OP_PEERCACHE_QUERY")).size(), 1u);
        // Together with the matching hash, this shows that the data was requested from the peer.
        EXPECT_FALSE(uploader.RequestedBlocks().empty());
    }
    // Checked after the loop, since the event list covers all three modes.
    EXPECT_TRUE(lab.Cache().Events(QStringLiteral("get")).isEmpty()) << "the cache was never asked";
}
