/*
 * Checks how a catalog downloads server lists from a local list server and merges them into the
 * list it already has. A test registers answers with the server, writes addresses.dat and usually
 * server.met, and then calls Init, which tries the addresses in order until one gives a list. The
 * outcome is read from the names in the catalog, the log and the files left in the config folder.
 * The order matters: the home folder is set before the config folder is asked for, and
 * addresses.dat is written before the preferences start up. The last test skips Init and hands the
 * catalog one URL directly.
 */
#include "ListServer.h"
#include "LogCapture.h"
#include "ServerMetBytes.h"
#include "TestFiles.h"
#include "core/settings/PreferenceStore.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace ServerMetBytes;
using namespace Qt::StringLiterals;

namespace
{
// A loopback port nobody listens on.
uint16_t ClosedPort()
{
    // listen without a port lets the system pick a free one. The probe closes when the function
    // returns, which leaves that port without a listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QByteArray GzipFile(const QByteArray& bytes)
{
    z_stream stream{};
    // 16 added to MAX_WBITS makes zlib write a gzip header and trailer in place of its own format.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output, so a single deflate call with Z_FINISH can
    // complete; the unused rest is cut off by total_out below.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size())) + 32), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Both lists hold one server, at different addresses, so merging them must give two entries and no
// duplicate.
const QByteArray CURRENT_LIST = MetFile(0xE0, 1, {Entry(Address(80, 1, 2, 3), 4661, {StrTag(0x01, "Current")})});
const QByteArray NEW_LIST = MetFile(0xE0, 1, {Entry(Address(81, 4, 5, 6), 4242, {StrTag(0x01, "Downloaded")})});

class ServerListDownloadTest : public ::testing::Test
{
protected:
    ServerListDownloadTest()
    {
        // Has to come first, so that the config folder asked for next lies in the temporary home
        // and not in the real one.
        UseHomeFolder(home.path());
        config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
    }

    QString PathOf(const QString& name) const { return QDir(config).filePath(name); }

    // addresses.dat as the user writes it, read by the settings' start-up like every side file.
    void UseAddresses(const QStringList& addresses)
    {
        WriteFile(PathOf(u"addresses.dat"_s), addresses.join(u"\r\n"_s).toLatin1());
        CPreferenceStore::Init();
        thePrefs.SetValue(EPref::Serverlist, 1);
    }

    // Sorted, so the comparisons do not depend on the order in which the catalog holds its
    // servers.
    QStringList Names(const CServerCatalog& catalog) const
    {
        QStringList names;
        for (size_t i = 0; i < catalog.GetServerCount(); ++i)
            names.append(catalog.GetServerAt(i)->GetListName());
        names.sort();
        return names;
    }

    QTemporaryDir home;
    QString config;
    CListServer server;
};
} // namespace

TEST_F(ServerListDownloadTest, StartUpTakesTheFirstAddressThatGivesAList)
{
    ASSERT_NE(server.port, 0);
    server.Serve(u"error.html"_s, "<html><body>Not here</body></html>");
    server.Serve(u"list.met"_s, NEW_LIST);
    // The first three must fail, each in its own way: nothing served, a page that is no server
    // list, and a URL of a local file. The fourth gives the list, so the fifth must not be tried.
    const QStringList addresses = {server.Url(u"missing.met"_s), server.Url(u"error.html"_s), u"file:///etc/passwd"_s,
                                   server.Url(u"gzip/list.met"_s), server.Url(u"never-asked.met"_s)};
    UseAddresses(addresses);
    WriteFile(PathOf(u"server.met"_s), CURRENT_LIST);

    CLogCapture log;
    CServerCatalog catalog(config);
    EXPECT_TRUE(catalog.Init());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.Contains(u"Failed to download the server list from "_s + addresses[i]))
            << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(log.Contains(u"Failed to download the server list from "_s + addresses[3]));
    EXPECT_FALSE(log.Contains(addresses[4]));
    EXPECT_TRUE(log.Contains(u"1 servers added, 0 not added (already listed/invalid)"_s));

    EXPECT_EQ(Names(catalog), (QStringList{u"Current"_s, u"Downloaded"_s}));
    EXPECT_EQ(ReadFile(PathOf(u"server_met.download"_s)), NEW_LIST);
    // The list in use was never moved aside for the download.
    EXPECT_EQ(ReadFile(PathOf(u"server.met"_s)), CURRENT_LIST);
    EXPECT_FALSE(QFile::exists(PathOf(u"server_met.old"_s)));
}

TEST_F(ServerListDownloadTest, EndlessOrHugeAnswersAreCutOff)
{
    ASSERT_NE(server.port, 0);
    // One answer is to be stopped by the time limit, one by the size limit, and the last address
    // refuses the connection.
    const QStringList addresses = {server.Url(u"drip"_s), server.Url(u"flood"_s),
                                   u"http://127.0.0.1:%1/server.met"_s.arg(ClosedPort())};
    UseAddresses(addresses);
    WriteFile(PathOf(u"server.met"_s), CURRENT_LIST);
    WriteFile(PathOf(u"server_met.download"_s), NEW_LIST); // from an earlier start: replaced or removed

    CLogCapture log;
    CServerCatalog catalog(config);
    // 1 << 20 is the 1048576 named in the log text below; the short time keeps the endless answer
    // from holding up the test.
    catalog.SetDownloadLimits({.maxBytes = 1 << 20, .timeoutMs = 1500});
    catalog.Init();
    for (const QString& address : addresses)
        EXPECT_TRUE(log.Contains(u"Failed to download the server list from "_s + address))
            << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.Contains(u"did not end within"_s));
    EXPECT_TRUE(log.Contains(u"larger than 1048576 bytes"_s));
    // "Downloaded" would appear here if the file from the earlier start were taken for a result of
    // this one.
    EXPECT_EQ(Names(catalog), QStringList{u"Current"_s});
    EXPECT_FALSE(QFile::exists(PathOf(u"server_met.download"_s)));
    EXPECT_EQ(ReadFile(PathOf(u"server.met"_s)), CURRENT_LIST);
    const QStringList leftovers = QDir(config).entryList({u"*.part"_s, u"*.tmp"_s}, QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

TEST_F(ServerListDownloadTest, WithoutAddressesNothingIsDownloaded)
{
    // Downloading stays switched on and addresses.dat exists but is empty, so the missing address
    // alone is what stops the download.
    UseAddresses({});
    WriteFile(PathOf(u"server.met"_s), CURRENT_LIST);
    CLogCapture log;
    CServerCatalog catalog(config);
    EXPECT_TRUE(catalog.Init());
    EXPECT_TRUE(log.Contains(u"No server list address entry in 'addresses.dat' found."_s));
    EXPECT_EQ(Names(catalog), QStringList{u"Current"_s});
}

TEST_F(ServerListDownloadTest, ListLinkMergesAPackedList)
{
    ASSERT_NE(server.port, 0);
    CPreferenceStore::SetDefaults();
    server.Serve(u"list.met.gz"_s, GzipFile(NEW_LIST));
    // Init is not called, so the catalog starts empty and the merge must leave just the downloaded
    // name.
    CServerCatalog catalog(config);
    CLogCapture log;
    // A bare file name without scheme and host is turned down as a URL, even though the server has
    // a file of that name.
    EXPECT_FALSE(catalog.UpdateServerMetFromURL(u"list.met.gz"_s));
    EXPECT_TRUE(log.Contains(u"Invalid URL"_s));
    EXPECT_FALSE(catalog.UpdateServerMetFromURL(server.Url(u"missing"_s)));
    EXPECT_TRUE(log.Contains(u"Failed to download the server list from "_s + server.Url(u"missing"_s)));

    EXPECT_TRUE(catalog.UpdateServerMetFromURL(server.Url(u"list.met.gz"_s)));
    EXPECT_TRUE(log.Contains(u"Downloading server.met from "_s + server.Url(u"list.met.gz"_s)));
    EXPECT_EQ(Names(catalog), QStringList{u"Downloaded"_s});
    // Covers the failed download as well as the good one: neither may leave its temporary file
    // behind.
    const QStringList leftovers = QDir(config).entryList({u"temp-*"_s}, QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}
