#include "TestPaths.h"
#include "ServerRunHelpers.h"
#include "integration/BrowserSession.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
#include "UploaderProcess.h"
#include "servers/catalog/ListServer.h"
#include "servers/catalog/ServerMetBytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace
{
const QString HOSTILE_NAME = QStringLiteral("<img src=x onerror=alert(1)> clip.avi");

// A text file of the program: UTF-16 after its byte-order mark, else UTF-8.
QString ReadText(const QString& path)
{
    const QByteArray bytes = ReadFile(path);
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return QString::fromUtf8(bytes);
}

QString Encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A program with the web interface on, an administrator and a guest password, reached with curl; with a network
// the program and curl run inside it.
class CWebProgram final
{
public:
    explicit CWebProgram(const CTestNetwork* inNetwork = nullptr, const QString& address = QStringLiteral("127.0.0.1"))
        : network(inNetwork), bindAddress(address),
          session(QString(), inNetwork ? inNetwork->Launcher() : QStringList())
    {
        EnableWebInterface(program);
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"), bindAddress);
        SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
        if (network)
        {
            program.SetLauncher(network->Launcher());
            // The test network's addresses lie in a LAN range.
            program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("FilterBadIPs"), QStringLiteral("0"));
        }
    }

    // Starts the program and logs both users in.
    bool Start()
    {
        if (!program.Start() || !program.WaitUntilReady())
            return false;
        const QString address = WebInterfaceAddress(program, bindAddress);
        if (address.isEmpty())
            return false;
        session.SetBase(QStringLiteral("http://") + address);
        admin = session.Login(QStringLiteral("admin pw"));
        guest = session.Login(QStringLiteral("guest pw"));
        return !admin.isEmpty() && !guest.isEmpty();
    }
    bool Stop() { return program.Stop(SIGTERM) && program.ExitCode() == 0; }

    QString Get(const QString& query, const QStringList& extra = {}) const { return session.Get(query, extra); }
    QString Page(const QString& user, const QString& w, const QString& more = {}) const
    {
        return session.Page(user, w, more);
    }

    const CTestNetwork* network;
    QString bindAddress;
    COvrixProcess program;
    CWebSession session;
    QString admin;
    QString guest;
};

// The rows of a list page by their class and the text of one of their cells.
QStringList Rows(const QString& page, const QString& rowClass)
{
    QStringList rows;
    const QRegularExpression row(QStringLiteral("<tr class=\"") + rowClass + QStringLiteral("[^\"]*\".*?</tr>"),
                                 QRegularExpression::DotMatchesEverythingOption);
    for (auto it = row.globalMatch(page); it.hasNext();)
        rows << it.next().captured(0);
    return rows;
}

QString Cell(const QString& row, const QString& cellClass)
{
    return QRegularExpression(QStringLiteral("<td class=\"") + cellClass + QStringLiteral("\">(.*?)</td>"),
                              QRegularExpression::DotMatchesEverythingOption)
        .match(row)
        .captured(1);
}

void ExpectWholePage(const QString& page)
{
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>"))) << page.left(300).toStdString();
    EXPECT_TRUE(page.trimmed().endsWith(QStringLiteral("</html>"))) << page.right(300).toStdString();
}

// ---- Server pages

TEST(WebListPagesRun, ServerAddedFromThePageIsListedSavedConnectedAndDisconnected)
{
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    CScriptedServer server({QStringLiteral("--ident"), QStringLiteral("Scripted:for the page")}, 300,
                           network.Launcher(), CTestNetwork::Address(1));
    CWebProgram web(&network, CTestNetwork::Address(2));
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();
    const QString port = QString::number(server.Port());
    const QString address = CTestNetwork::Address(1);

    // A guest sees the list but no box, and its commands do nothing.
    const QString guestPage = web.Page(web.guest, QStringLiteral("server"));
    ExpectWholePage(guestPage);
    EXPECT_FALSE(guestPage.contains(QStringLiteral("name=\"serveraddr\"")));
    EXPECT_TRUE(Rows(web.Page(web.guest, QStringLiteral("server"),
                              QStringLiteral("&addserver=true&serveraddr=%1&serverport=%2").arg(address, port)),
                     QStringLiteral("server"))
                    .isEmpty());

    // Missing port or a port that is none: the box's error, nothing added.
    for (const QString& bad :
         {QStringLiteral("&serveraddr=%1").arg(address), QStringLiteral("&serveraddr=%1&serverport=x").arg(address),
          QStringLiteral("&serveraddr=%1&serverport=70000").arg(address)})
    {
        const QString page = web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&addserver=true") + bad);
        EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"message\">Error</div>"))) << bad.toStdString();
        EXPECT_TRUE(Rows(page, QStringLiteral("server")).isEmpty()) << bad.toStdString();
    }

    // Added as the form sends it, blanks around the fields and a hostile name.
    const QString name = QStringLiteral("<b>Page's server</b>");
    const QString added =
        web.Page(web.admin, QStringLiteral("server"),
                 QStringLiteral("&addserver=true&serveraddr=+%1+&serverport=%2+&servername=%3&priority=low"
                                "&addtostatic=true&connectnow=true")
                     .arg(address, port, Encoded(name)));
    EXPECT_FALSE(added.contains(QStringLiteral("<div class=\"message\">Error</div>")));
    ASSERT_TRUE(web.program.WaitForLogLine(QStringLiteral("Connection established on:")))
        << web.program.ReadLog().right(3000).toStdString();
    const QStringList rows = Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(Cell(rows[0], QStringLiteral("address")), address + u':' + port);
    EXPECT_EQ(Cell(rows[0], QStringLiteral("priority")), QStringLiteral("Low"));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("staticsrv")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("&lt;b&gt;Page&#8217;s server&lt;/b&gt;"))) << rows[0].toStdString();
    EXPECT_FALSE(rows[0].contains(QStringLiteral("<b>")));
    // Our address is a high id here.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("<tr class=\"server high staticsrv"))) << rows[0].toStdString();
    const QString staticServers = ReadText(web.program.ConfigFile(QStringLiteral("staticservers.dat")));
    EXPECT_TRUE(staticServers.contains(QStringLiteral("%1:%2,2,%3").arg(address, port, name)))
        << staticServers.toStdString();

    // What the list cannot take says why, and stays out of it: the same address again, an address of loopback or
    // multicast (the LAN's are let in here, the lab being one), and texts that are no host name.
    const struct
    {
        QString address;
        QString message;
    } refused[] = {
        {address, QStringLiteral("Server not added: %1:%2 is in the list already").arg(address, port)},
        {QStringLiteral("127.0.0.1"),
         QStringLiteral("Server not added: 127.0.0.1 is a loopback, LAN or invalid address")},
        {QStringLiteral("224.0.0.9"),
         QStringLiteral("Server not added: 224.0.0.9 is a loopback, LAN or invalid address")},
        {QStringLiteral("no host!"), QStringLiteral("Server not added: no host! is no valid host name")},
        {QStringLiteral("300.1.2.3"), QStringLiteral("Server not added: 300.1.2.3 is no valid host name")},
        {QStringLiteral("-lead.example"), QStringLiteral("Server not added: -lead.example is no valid host name")},
    };
    for (const auto& r : refused)
    {
        const QString page = web.Page(web.admin, QStringLiteral("server"),
                                      QStringLiteral("&addserver=true&serveraddr=%1&serverport=%2&servername=again")
                                          .arg(Encoded(r.address), port));
        EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"message\">") + r.message + QStringLiteral("</div>")))
            << r.address.toStdString();
        EXPECT_EQ(Rows(page, QStringLiteral("server")).size(), 1) << r.address.toStdString();
    }

    // A guest cannot disconnect; the administrator can, and then the row is no longer the connected one.
    web.Page(web.guest, QStringLiteral("server"), QStringLiteral("&c=disconnect"));
    EXPECT_TRUE(Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server"))[0].startsWith(
        QStringLiteral("<tr class=\"server high")));
    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=disconnect"));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server"))
                .value(0)
                .startsWith(QStringLiteral("<tr class=\"server disconnected"));
        }));
    // Back to normal priority from the row's command, then out of the static list.
    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=prionormal&ip=%1&port=%2").arg(address, port));
    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=removefromstatic&ip=%1").arg(address));
    const QString row = Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server")).value(0);
    EXPECT_EQ(Cell(row, QStringLiteral("priority")), QStringLiteral("Normal"));
    EXPECT_FALSE(row.contains(QStringLiteral("staticsrv")));

    ASSERT_TRUE(web.Stop());
    // server.met holds the server at its address with its name.
    const QByteArray met = web.program.ReadConfigFile(QStringLiteral("server.met"));
    const QByteArray fixed = QByteArray("\x0A\x4D\x00\x01", 4) + ServerMetBytes::U16(server.Port());
    EXPECT_TRUE(met.startsWith(QByteArray("\xE0\x01\x00\x00\x00", 5) + fixed)) << met.toHex().toStdString();
    EXPECT_TRUE(met.contains(name.toUtf8()));
}

// The list as server.met gave it: rows, cells, order, columns. Nothing connects, so the whole run stays in a
// network of its own.
TEST(WebListPagesRun, ServerListShowsCutNamesCountsAndSortsAndHidesForEverySession)
{
    using namespace ServerMetBytes;
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    const QByteArray forty = "Bravo server " + QByteArray(27, 'x');
    const QByteArray fortyOne = "alpha " + QByteArray(35, 'y');
    const QByteArray bravo = Entry(0x03020150, 4661,
                                   {StrTag(0x01, forty), StrTag(0x0B, fortyOne), IntTag(0x0C, 30), IntTag(0x0E, 1),
                                    NamedTag(3, "users", U32(1500))});
    const QByteArray alpha = Entry(0x04020150, 4662,
                                   {StrTag(0x01, fortyOne), IntTag(0x0C, 80), IntTag(0x0E, 2), IntTag(0x0D, 2),
                                    IntTag(0x87, 100), NamedTag(3, "files", U32(2500))});
    const QByteArray charlie = Entry(0x05020150, 4663,
                                     {StrTag(0x01, "Charlie"), IntTag(0x0C, 10), NamedTag(3, "users", U32(20000)),
                                      IntTag(0x87, 50000), NamedTag(3, "files", U32(1))});
    CWebProgram web(&network, CTestNetwork::Address(2));
    web.program.WriteConfigFile(QStringLiteral("server.met"), MetFile(0xE0, 3, {bravo, alpha, charlie}));
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();

    const auto names = [](const QStringList& rows)
    {
        QStringList out;
        for (const QString& row : rows)
            out << QRegularExpression(QStringLiteral("<td class=\"name\"><a [^>]*>(?:<acronym[^>]*>)?(\\w+)"))
                       .match(row)
                       .captured(1);
        return out;
    };
    // Names A to Z by default; a name of 40 characters whole, one of 41 cut with its whole text as the title.
    const QString page = web.Page(web.guest, QStringLiteral("server"));
    ExpectWholePage(page);
    QStringList rows = Rows(page, QStringLiteral("server"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(names(rows), (QStringList{"alpha", "Bravo", "Charlie"}));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("<acronym title=\"%1\">%2...</acronym>")
                                     .arg(QString::fromLatin1(fortyOne), QString::fromLatin1(fortyOne.left(37)))));
    EXPECT_TRUE(rows[1].contains(QStringLiteral(">%1</a>").arg(QString::fromLatin1(forty))));
    EXPECT_EQ(Cell(rows[1], QStringLiteral("description")),
              QStringLiteral("<acronym title=\"%1\">%2...</acronym>")
                  .arg(QString::fromLatin1(fortyOne), QString::fromLatin1(fortyOne.left(37))));
    // Users alone without a maximum, none at all as an empty cell; the failed server's state.
    EXPECT_EQ(Cell(rows[0], QStringLiteral("users")), QString());
    EXPECT_EQ(Cell(rows[1], QStringLiteral("users")), QStringLiteral("1.50 k"));
    EXPECT_EQ(Cell(rows[2], QStringLiteral("users")), QStringLiteral("20.00 k (50.00 k)"));
    EXPECT_EQ(Cell(rows[0], QStringLiteral("files")), QStringLiteral("2.50 k"));
    EXPECT_EQ(Cell(rows[1], QStringLiteral("files")), QString());
    EXPECT_EQ(Cell(rows[0], QStringLiteral("ping")), QStringLiteral("80"));
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("<tr class=\"server failed ")));
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("<tr class=\"server disconnected ")));
    // The current key's header link turns the direction round.
    EXPECT_TRUE(page.contains(QStringLiteral("sort=name&sortreverse=false\">Server Name</a>")));
    EXPECT_TRUE(page.contains(QStringLiteral("sort=users\">Users</a>")));

    struct Order
    {
        QString query;
        QStringList names;
    };
    for (const Order& order : {
             Order{QStringLiteral("&sort=users"), {"Charlie", "Bravo", "alpha"}},
             Order{QStringLiteral("&sort=users&sortreverse=true"), {"alpha", "Bravo", "Charlie"}},
             Order{QStringLiteral("&sort=ping"), {"alpha", "Bravo", "Charlie"}},
             Order{QStringLiteral("&sort=priority"), {"Bravo", "Charlie", "alpha"}},
             Order{QStringLiteral("&sort=name"), {"alpha", "Bravo", "Charlie"}},
             // An unknown word keeps the key and clears the flag: names Z to A.
             Order{QStringLiteral("&sort=bogus"), {"Charlie", "Bravo", "alpha"}},
         })
        EXPECT_EQ(names(Rows(web.Page(web.guest, QStringLiteral("server"), order.query), QStringLiteral("server"))),
                  order.names)
            << order.query.toStdString();

    // By state: "disconnected" before "failed" (the two disconnected ones in the catalog's order).
    EXPECT_EQ(names(Rows(web.Page(web.guest, QStringLiteral("server"), QStringLiteral("&sort=state")),
                         QStringLiteral("server")))
                  .value(2),
              QStringLiteral("alpha"));

    // A guest hides the users column: header and cells go, the menu keeps its label; the choice is his alone, the
    // administrator's view and the saved one stay.
    const QString preferences = web.program.ConfigFile(QStringLiteral("preferences.ini"));
    const QString hidden = web.Page(web.guest, QStringLiteral("server"), QStringLiteral("&c=menu&m=4&v=1"));
    EXPECT_EQ(Cell(Rows(hidden, QStringLiteral("server")).value(2), QStringLiteral("users")), QString());
    EXPECT_FALSE(hidden.contains(QStringLiteral("\">Users</a>")));
    EXPECT_TRUE(hidden.contains(QStringLiteral(">-Users</a>")));
    EXPECT_EQ(Cell(Rows(web.Page(web.guest, QStringLiteral("server")), QStringLiteral("server")).value(2),
                   QStringLiteral("users")),
              QString());
    EXPECT_FALSE(Cell(Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server")).value(2),
                      QStringLiteral("users"))
                     .isEmpty());
    EXPECT_FALSE(ReadText(preferences).contains(QStringLiteral("serverColumnHidden=0,0,0,0,1")));
    // The administrator's choice is written at once; indexes outside the table change nothing.
    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=menu&m=4&v=1"));
    EXPECT_TRUE(ReadText(preferences).contains(QStringLiteral("serverColumnHidden=0,0,0,0,1,0,0,0,0,0")));
    for (const QString& column : {QStringLiteral("10"), QStringLiteral("-1"), QStringLiteral("x")})
        web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=menu&v=1&m=") + column);
    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=menu&m=4&v=0"));
    EXPECT_TRUE(ReadText(preferences).contains(QStringLiteral("serverColumnHidden=0,0,0,0,0,0,0,0,0,0")));

    // A guest's commands do nothing: the server stays.
    web.Page(web.guest, QStringLiteral("server"), QStringLiteral("&c=remove&ip=80.1.2.4&port=4662"));
    EXPECT_EQ(Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server")).size(), 3);
    // The administrator's remove by address, any port.
    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=remove&ip=80.1.2.4"));
    EXPECT_EQ(names(Rows(web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&sort=name")),
                         QStringLiteral("server"))),
              (QStringList{"Bravo", "Charlie"}));
    ASSERT_TRUE(web.Stop());
}

// The box's second form merges a list from an address; the message is the log's line about it.
TEST(WebListPagesRun, ServerListFromAnAddressIsMergedAndItsLogLineShown)
{
    using namespace ServerMetBytes;
    CListServer lists;
    ASSERT_NE(lists.port, 0);
    lists.Serve(QStringLiteral("list.met"),
                MetFile(0xE0, 1, {Entry(0x03020150, 4661, {StrTag(0x01, "From the list")})}));
    CWebProgram web;
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();
    // A guest has no box, so the form does nothing.
    web.Page(web.guest, QStringLiteral("server"),
             QStringLiteral("&updateservermetfromurl=true&servermeturl=") +
                 Encoded(lists.Url(QStringLiteral("list.met"))));
    EXPECT_TRUE(Rows(web.Page(web.admin, QStringLiteral("server")), QStringLiteral("server")).isEmpty());

    const QString page = web.Page(web.admin, QStringLiteral("server"),
                                  QStringLiteral("&updateservermetfromurl=true&servermeturl=") +
                                      Encoded(lists.Url(QStringLiteral("list.met"))));
    const QStringList rows = Rows(page, QStringLiteral("server"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(Cell(rows[0], QStringLiteral("address")), QStringLiteral("80.1.2.3:4661"));
    EXPECT_TRUE(page.contains(QStringLiteral("1 servers added, 0 not added (already listed/invalid)</div>")))
        << page.toStdString();
    ASSERT_TRUE(web.Stop());
}

// A list address that sends without end holds the page's request for minutes; closing the program meanwhile
// cancels the download and closes in order at once, instead of waiting for it or deleting what waits for it.
TEST(WebListPagesRun, ExitDuringAStalledListDownloadClosesAtOnceAndSavesTheState)
{
    CListServer lists;
    ASSERT_NE(lists.port, 0);
    CWebProgram web;
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();
    QProcess pending;
    pending.start(QStringLiteral("curl"),
                  {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("200"),
                   web.session.Base() + QStringLiteral("/?ses=%1&w=server&updateservermetfromurl=true&servermeturl=")
                                            .arg(web.admin) +
                       Encoded(lists.Url(QStringLiteral("drip")))});
    ASSERT_TRUE(web.program.WaitForLogLine(QStringLiteral("Downloading server.met from")));

    EXPECT_EQ(web.program.RunAgain({QStringLiteral("exit")}), 0);
    ASSERT_TRUE(web.program.WaitForExit(30000)) << web.program.ReadLog().right(2000).toStdString();
    EXPECT_EQ(web.program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(web.program.ExitCode(), 0);
    const QString log = web.program.ReadLog();
    const qsizetype failed = log.indexOf(QStringLiteral("Failed to download the server list from"));
    EXPECT_GT(failed, log.indexOf(QStringLiteral("CLI: exit"))) << log.toStdString();
    EXPECT_GT(log.indexOf(QStringLiteral("Closing Ovrix")), failed);
    EXPECT_TRUE(QFile::exists(web.program.ConfigFile(QStringLiteral("server.met"))));
    pending.waitForFinished(10000);
}

// ---- Search page

// What makes the scripted uploader serve at a host of the test's network, under that host's client id.
QStringList UploaderAt(int host)
{
    const QStringList address = CTestNetwork::Address(host).split(u'.');
    const uint32_t id =
        address[0].toUInt() | address[1].toUInt() << 8 | address[2].toUInt() << 16 | address[3].toUInt() << 24;
    return {QStringLiteral("--bind"), CTestNetwork::Address(host), QStringLiteral("--client-id"), QString::number(id)};
}

TEST(WebListPagesRun, SearchFromThePageFindsResultsAndTwoDownloadsCompleteFromTheirSources)
{
    CTestNetwork network(4);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir files;
    const QString alpha = files.filePath(QStringLiteral("alpha clip.avi"));
    const QString beta = files.filePath(QStringLiteral("beta clip.avi"));
    WritePseudoRandomFile(alpha, 2100000, 41);
    WritePseudoRandomFile(beta, 1700000, 42);
    const QString alphaHash = Ed2kHash(alpha);
    const QString betaHash = Ed2kHash(beta);
    // Each uploader keeps its port file and log in a folder of its own.
    ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("alpha")) &&
                QDir(files.path()).mkpath(QStringLiteral("beta")));
    CUploaderProcess alphaUploader(files.filePath(QStringLiteral("alpha")), alpha, UploaderAt(3), network.Launcher());
    CUploaderProcess betaUploader(files.filePath(QStringLiteral("beta")), beta, UploaderAt(4), network.Launcher());
    const uint16_t alphaPort = alphaUploader.WaitForPort();
    const uint16_t betaPort = betaUploader.WaitForPort();
    ASSERT_NE(alphaPort, 0) << alphaUploader.Errors();
    ASSERT_NE(betaPort, 0) << betaUploader.Errors();

    const QString hostileHash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    CScriptedServer server(
        {QStringLiteral("--catalog"),
         QStringLiteral("alpha clip.avi|2100000|%1|3|1|Video|%2:%3")
             .arg(alphaHash, CTestNetwork::Address(3))
             .arg(alphaPort),
         QStringLiteral("--catalog"),
         QStringLiteral("beta clip.avi|1700000|%1|7|1|Video|%2:%3")
             .arg(betaHash, CTestNetwork::Address(4))
             .arg(betaPort),
         QStringLiteral("--catalog"), QStringLiteral("%1|3000000|%2|50|2|Video").arg(HOSTILE_NAME, hostileHash),
         QStringLiteral("--catalog"), QStringLiteral("tiny clip.avi|1000|%1|1|1|Video").arg(QString(32, u'e')),
         QStringLiteral("--sources"),
         QStringLiteral("%1=%2:%3").arg(alphaHash.toLower(), CTestNetwork::Address(3)).arg(alphaPort),
         QStringLiteral("--sources"),
         QStringLiteral("%1=%2:%3").arg(betaHash.toLower(), CTestNetwork::Address(4)).arg(betaPort)},
        300, network.Launcher(), CTestNetwork::Address(1));
    CWebProgram web(&network, CTestNetwork::Address(2));
    WriteStaticServer(web.program, CTestNetwork::Address(1), server.Port());
    const QString incoming = QDir(web.program.Home()).filePath(QStringLiteral("incoming"));
    ASSERT_TRUE(QDir().mkpath(incoming));
    web.program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("IncomingDir"), incoming);
    // A second category with a folder of its own, which the chosen results are downloaded into.
    const QString clips = QDir(web.program.Home()).filePath(QStringLiteral("clips"));
    ASSERT_TRUE(QDir().mkpath(clips));
    web.program.WriteConfigFile(QStringLiteral("Category.ini"),
                                "[General]\r\nCount=1\r\n[Cat#0]\r\nTitle=all\r\n[Cat#1]\r\nTitle=clips\r\nIncoming=" +
                                    clips.toUtf8() + "\r\n");
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();

    // Not connected: the page says so for either network and starts nothing; a guest may not search at all.
    struct Refused
    {
        QString session;
        QString method;
        QString message;
    };
    for (const Refused& refused :
         {Refused{web.admin, QStringLiteral("server"), QStringLiteral("You are not connected to a server!")},
          Refused{web.admin, QStringLiteral("global"), QStringLiteral("You are not connected to a server!")},
          Refused{web.admin, QStringLiteral("kademlia"), QStringLiteral("You are not connected to the Kad network!")},
          Refused{web.guest, QStringLiteral("server"), QStringLiteral("Access denied!")}})
    {
        const QString page = web.Page(refused.session, QStringLiteral("search"),
                                      QStringLiteral("&tosearch=clip&method=") + refused.method);
        ExpectWholePage(page);
        EXPECT_TRUE(
            page.contains(QStringLiteral("<div class=\"message\">") + refused.message + QStringLiteral("</div>")))
            << refused.method.toStdString();
    }
    EXPECT_TRUE(web.Page(web.admin, QStringLiteral("search"))
                    .contains(QStringLiteral("<div class=\"message\">Refetch Results</div>")));

    web.Page(web.admin, QStringLiteral("server"), QStringLiteral("&c=connect"));
    ASSERT_TRUE(web.program.WaitForLogLine(QStringLiteral("Connection established on:")))
        << web.program.ReadLog().right(3000).toStdString();
    // A guest's search is refused while connected too.
    web.Page(web.guest, QStringLiteral("search"), QStringLiteral("&tosearch=clip"));
    // Text that does not parse starts nothing.
    EXPECT_TRUE(web.Page(web.admin, QStringLiteral("search"),
                         QStringLiteral("&tosearch=") + Encoded(QStringLiteral("clip AND")))
                    .contains(QStringLiteral("<div class=\"message\">Error</div>")));
    EXPECT_TRUE(server.Packets(QStringLiteral("OP_SearchRequest")).empty());

    // The form's fields: sizes in MB (a maximum below the minimum is none), the kind, the availability cut.
    const QString cut = web.Page(web.admin, QStringLiteral("search"),
                                 QStringLiteral("&tosearch=clip&type=Video&min=1&max=0&avail=5000000&method=server"));
    EXPECT_TRUE(
        cut.contains(QStringLiteral("<div class=\"message\">Search in progress. Refetch results in a moment!</div>")));
    ASSERT_EQ(server.Packets(QStringLiteral("OP_SearchRequest")).size(), 1u);
    EXPECT_EQ(server.Packets(QStringLiteral("OP_SearchRequest"))[0]["fields"].toObject()["expression"].toString(),
              QStringLiteral("(clip AND (type=Video AND (size>1048575 AND sources>999999)))"));
    // A new search ends the old ones: only its results are listed.
    web.Page(web.admin, QStringLiteral("search"), QStringLiteral("&tosearch=clip&min=1&max=10&avail=2"));
    ASSERT_EQ(server.Packets(QStringLiteral("OP_SearchRequest")).size(), 2u);
    EXPECT_EQ(server.Packets(QStringLiteral("OP_SearchRequest"))[1]["fields"].toObject()["expression"].toString(),
              QStringLiteral("(clip AND (size>1048575 AND (size<10485761 AND sources>1)))"));

    QStringList results;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            results = Rows(web.Page(web.admin, QStringLiteral("search"), QStringLiteral("&sort=1&sortAsc=1")),
                           QStringLiteral("result"));
            return results.size() == 3;
        }))
        << results.join(u'\n').toStdString();
    // By size, smallest first; the tiny file was below the minimum; the buckets of 3, 7 and 50 sources.
    EXPECT_TRUE(results[0].contains(QStringLiteral("beta clip.avi")));
    EXPECT_TRUE(results[0].startsWith(QStringLiteral("<tr class=\"result sources5\"")));
    EXPECT_TRUE(results[1].contains(QStringLiteral("alpha clip.avi")));
    EXPECT_TRUE(results[1].startsWith(QStringLiteral("<tr class=\"result sources0\"")));
    EXPECT_TRUE(results[2].startsWith(QStringLiteral("<tr class=\"result sources50\"")));
    EXPECT_TRUE(results[2].contains(HtmlEscaped(HOSTILE_NAME))) << results[2].toStdString();
    EXPECT_FALSE(results.join(QString()).contains(QStringLiteral("<img")));
    // A guest's sort is his own: largest first for him, while the administrator's page keeps smallest first.
    const QStringList guestResults =
        Rows(web.Page(web.guest, QStringLiteral("search"), QStringLiteral("&sort=1&sortAsc=0")), QStringLiteral("result"));
    ASSERT_EQ(guestResults.size(), 3);
    EXPECT_TRUE(guestResults[0].startsWith(QStringLiteral("<tr class=\"result sources50\"")));
    EXPECT_TRUE(guestResults[2].contains(QStringLiteral("beta clip.avi")));
    EXPECT_EQ(Rows(web.Page(web.admin, QStringLiteral("search")), QStringLiteral("result")), results);

    // The results' form offers the categories.
    EXPECT_TRUE(
        web.Page(web.admin, QStringLiteral("search"))
            .contains(QStringLiteral("<select name=\"cat\" size=\"1\"><option selected value=\"0\">all</option>\n"
                                     "<option value=\"1\">clips</option>")));
    // Both chosen results, in one value joined by '|' and as two values as a form sends them, into category 1.
    web.Page(web.admin, QStringLiteral("search"),
             QStringLiteral("&downloads=%1%7C%2&downloads=%1&cat=1").arg(alphaHash, betaHash));
    for (const QString& name : {QStringLiteral("alpha clip.avi"), QStringLiteral("beta clip.avi")})
        ASSERT_TRUE(web.program.WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(name), 240000))
            << web.program.ReadLog().right(3000).toStdString();
    EXPECT_EQ(Ed2kHash(clips + QStringLiteral("/alpha clip.avi")), alphaHash);
    EXPECT_EQ(Ed2kHash(clips + QStringLiteral("/beta clip.avi")), betaHash);
    ASSERT_TRUE(web.Stop());
}

// A Kademlia search from the page: the program's only contact, a test node written from the wire tables, holds
// what another node published for the keyword, and the results come from its answer.
TEST(WebListPagesRun, KademliaSearchFromThePageListsWhatTheNodeHolds)
{
    // Kademlia refuses LAN addresses; this range is kept for network tests.
    CTestNetwork network(2, QStringLiteral("198.18.0."));
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    const QString nodeAddress = QStringLiteral("198.18.0.1");
    const QString programAddress = QStringLiteral("198.18.0.2");
    constexpr uint16_t NODE_PORT = 4672;
    constexpr uint32_t NODE_WORD = 0x88888888;
    const QString script = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
    QProcess node;
    node.start(network.Launcher().front(),
               network.Launcher().mid(1) +
                   QStringList{QStringLiteral("/usr/bin/python3"), script, QStringLiteral("serve"),
                               QStringLiteral("--bind"), QStringLiteral("%1:%2").arg(nodeAddress).arg(NODE_PORT),
                               QStringLiteral("--id"), QString(32, u'8'), QStringLiteral("--version"),
                               QStringLiteral("8"), QStringLiteral("--seconds"), QStringLiteral("280")});
    ASSERT_TRUE(node.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return node.canReadLine(); }, 20000)) << node.readAllStandardError().toStdString();
    // The keyword's target is the MD4 of the word.
    const QString keyword = QString::fromLatin1(
        RunTool(QStringLiteral("rhash"), {QStringLiteral("--md4"), QStringLiteral("-")}, "lantern").left(32));
    const QString fileHash = QStringLiteral("00112233445566778899aabbccddeeff");
    QProcess publish;
    publish.start(network.Launcher().front(),
                  network.Launcher().mid(1) +
                      QStringList{QStringLiteral("/usr/bin/python3"), script, QStringLiteral("publish-key"),
                                  QStringLiteral("--bind"), QStringLiteral("%1:4673").arg(nodeAddress),
                                  QStringLiteral("--to"), QStringLiteral("%1:%2").arg(nodeAddress).arg(NODE_PORT),
                                  QStringLiteral("--target"), keyword, QStringLiteral("--file"),
                                  fileHash + QStringLiteral(":") + HOSTILE_NAME + QStringLiteral(" lantern:700000"),
                                  QStringLiteral("--wait"), QStringLiteral("3")});
    ASSERT_TRUE(publish.waitForFinished(30000));
    ASSERT_TRUE(publish.readAllStandardOutput().contains("KADEMLIA2_PUBLISH_RES"));

    CWebProgram web(&network, programAddress);
    web.program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    web.program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("NetworkED2K"), QStringLiteral("0"));
    // The node as a verified contact of version 8.
    CFixtureBytes nodesDat;
    nodesDat.U32(0).U32(2).U32(1).U32(NODE_WORD).U32(NODE_WORD).U32(NODE_WORD).U32(NODE_WORD);
    nodesDat.U32(198u << 24 | 18u << 16 | 1).U16(NODE_PORT).U16(4662).U8(8).U32(0).U32(0).U8(1);
    web.program.WriteConfigFile(QStringLiteral("nodes.dat"), nodesDat.data);
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();

    // Once the node answered, Kademlia counts as connected and the search starts, with no wait on the page.
    QString started;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            started =
                web.Page(web.admin, QStringLiteral("search"), QStringLiteral("&tosearch=lantern&method=kademlia"));
            return started.contains(QStringLiteral("Search in progress. Refetch results in a moment!"));
        },
        60000))
        << web.program.ReadLog().right(3000).toStdString() << started.toStdString();
    QStringList results;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            results = Rows(web.Page(web.admin, QStringLiteral("search")), QStringLiteral("result"));
            return !results.isEmpty();
        },
        60000))
        << web.program.ReadLog(true).right(3000).toStdString();
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].contains(HtmlEscaped(HOSTILE_NAME + QStringLiteral(" lantern"))))
        << results[0].toStdString();
    EXPECT_TRUE(results[0].contains(fileHash.toUpper()) || results[0].contains(fileHash));
    EXPECT_FALSE(results[0].contains(QStringLiteral("<img")));
    // A new search closes the old ones, their lookups with them: the same keyword may be searched again.
    EXPECT_TRUE(web.Page(web.admin, QStringLiteral("search"), QStringLiteral("&tosearch=lantern&method=kademlia"))
                    .contains(QStringLiteral("Search in progress. Refetch results in a moment!")))
        << web.program.ReadLog().right(2000).toStdString();
    ASSERT_TRUE(web.Stop());
    node.kill();
    node.waitForFinished(5000);
}

// ---- Shared-files page

TEST(WebListPagesRun, SharedFilesAreListedTheirPriorityPersistsAndAReloadRescans)
{
    CWebProgram web;
    web.program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("MaxFileUploadSizeMB"), QStringLiteral("1"));
    // Offered for download below the limit only.
    ASSERT_FALSE(ShareRandomFile(web.program, QStringLiteral("exactly the limit.bin"), 1048576, 53).isEmpty());
    ASSERT_FALSE(ShareRandomFile(web.program, QStringLiteral("below the limit.bin"), 1048575, 54).isEmpty());
    const QString hash = ShareRandomFile(web.program, QStringLiteral("first file.bin"), 1234567, 51);
    ASSERT_FALSE(hash.isEmpty());
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();

    QStringList rows;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            rows = Rows(web.Page(web.admin, QStringLiteral("shared"), QStringLiteral("&sort=size")),
                        QStringLiteral("sharedfile"));
            return rows.size() == 3;
        }));
    // Largest first.
    EXPECT_TRUE(rows[0].contains(QStringLiteral("data-hash=\"%1\"").arg(hash.toUpper()))) << rows[0].toStdString();
    EXPECT_EQ(Cell(rows[0], QStringLiteral("size")), QStringLiteral("1.18 MB"));
    EXPECT_TRUE(rows[0].contains(QStringLiteral(">first file.bin</a>")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("data-downloadable=\"no\"")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("<!--<a class=\"getfile\"")));
    EXPECT_TRUE(rows[1].contains(QStringLiteral("exactly the limit.bin")));
    EXPECT_TRUE(rows[1].contains(QStringLiteral("data-downloadable=\"no\"")));
    EXPECT_TRUE(rows[2].contains(QStringLiteral("below the limit.bin")));
    EXPECT_TRUE(rows[2].contains(QStringLiteral("data-downloadable=\"yes\"")));
    EXPECT_TRUE(rows[2].contains(QStringLiteral("\n<a class=\"getfile\"")));

    // The transferred column's header steps from this run's value to the all-time one and back.
    const QString byTransferred =
        web.Page(web.guest, QStringLiteral("shared"), QStringLiteral("&sort=transferred&sortreverse=true"));
    EXPECT_TRUE(
        byTransferred.contains(QStringLiteral("sort=alltimetransferred&sortreverse=false\">Transferred Data</a>")));
    const QString byAllTime = web.Page(web.guest, QStringLiteral("shared"), QStringLiteral("&sort=alltimetransferred"));
    EXPECT_TRUE(byAllTime.contains(QStringLiteral("sort=alltimetransferred&sortreverse=true\">Transferred Data</a>")));
    EXPECT_TRUE(
        byAllTime.contains(QStringLiteral("Transferred Data</a><img src=\"/images/arrow-down.png\" alt=\"v\"><img")));
    EXPECT_TRUE(byAllTime.contains(QStringLiteral("&sort=requests&sortreverse=false\">Requests</a>")));

    // A guest's priority is ignored; the administrator's stays across a restart.
    web.Page(web.guest, QStringLiteral("shared"), QStringLiteral("&hash=%1&prio=low").arg(hash));
    const QString release =
        Rows(web.Page(web.admin, QStringLiteral("shared"), QStringLiteral("&sort=size&hash=%1&prio=release").arg(hash)),
             QStringLiteral("sharedfile"))
            .value(0);
    EXPECT_EQ(Cell(release, QStringLiteral("priority")), QStringLiteral("Release"));
    EXPECT_TRUE(release.contains(QStringLiteral("sharedfile file release checked\""))) << release.toStdString();
    ASSERT_TRUE(web.Stop());
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            rows = Rows(web.Page(web.admin, QStringLiteral("shared"), QStringLiteral("&sort=size")),
                        QStringLiteral("sharedfile"));
            return rows.size() == 3;
        }));
    EXPECT_EQ(Cell(rows[0], QStringLiteral("priority")), QStringLiteral("Release"));

    // A file that appears later is listed after a reload, which any session may ask for.
    WritePseudoRandomFile(QDir(web.program.Home()).filePath(QStringLiteral("shared/second file.bin")), 2000, 52);
    web.Page(web.guest, QStringLiteral("shared"), QStringLiteral("&reload=true"));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            rows = Rows(web.Page(web.guest, QStringLiteral("shared"), QStringLiteral("&sort=name")),
                        QStringLiteral("sharedfile"));
            return rows.size() == 4;
        }));
    // By name, A to Z.
    EXPECT_TRUE(rows[0].contains(QStringLiteral("below the limit.bin")));
    EXPECT_TRUE(rows[3].contains(QStringLiteral("second file.bin")));
    ASSERT_TRUE(web.Stop());
}
// ---- In the browser

// What a page must be in the browser: loaded, no script or resource failed, no marker left.
void ExpectCleanBrowserPage(const QJsonObject& page)
{
    SCOPED_TRACE(page.value(QStringLiteral("url")).toString().toStdString());
    ASSERT_TRUE(page.value(QStringLiteral("ok")).toBool())
        << page.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(BrowserErrors(page), QStringList());
    // The automatic upload priorities' texts ("Auto [Hi]") hold brackets of their own.
    QStringList left = LeftMarkers(page.value(QStringLiteral("html")).toString());
    left.removeIf([](const QString& marker) { return QStringList{"[Hi]", "[No]", "[Re]", "[Lo]"}.contains(marker); });
    EXPECT_EQ(left, QStringList());
}

// The browser reaches loopback only: inside the test's network a forwarder takes its loopback port to the
// program's address there.
class CLoopbackForwarder final
{
public:
    CLoopbackForwarder(const CTestNetwork& network, uint16_t port, const QString& target)
    {
        process.start(network.Launcher().front(),
                      network.Launcher().mid(1) +
                          QStringList{QStringLiteral("socat"),
                                      QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,fork,reuseaddr").arg(port),
                                      QStringLiteral("TCP:%1:%2").arg(target).arg(port)});
        process.waitForStarted(10000);
    }
    ~CLoopbackForwarder()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CLoopbackForwarder(const CLoopbackForwarder&) = delete;
    CLoopbackForwarder& operator=(const CLoopbackForwarder&) = delete;

private:
    QProcess process;
};

TEST(WebListPagesRun, InTheBrowserAServerIsAddedSearchedDownloadedFromAndItsFileGetsAPriority)
{
    CTestNetwork network(3);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir files;
    const QString clip = files.filePath(QStringLiteral("gamma clip.avi"));
    WritePseudoRandomFile(clip, 1300000, 43);
    const QString hash = Ed2kHash(clip);
    CUploaderProcess uploader(files.path(), clip, UploaderAt(3), network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    CScriptedServer server(
        {QStringLiteral("--catalog"), QStringLiteral("gamma clip.avi|1300000|%1|4|1|Video").arg(hash),
         QStringLiteral("--catalog"), QStringLiteral("%1|3000000|%2|60|2|Video").arg(HOSTILE_NAME, QString(32, u'c')),
         QStringLiteral("--sources"),
         QStringLiteral("%1=%2:%3").arg(hash.toLower(), CTestNetwork::Address(3)).arg(uploaderPort)},
        300, network.Launcher(), CTestNetwork::Address(1));
    CWebProgram web(&network, CTestNetwork::Address(2));
    const QString incoming = QDir(web.program.Home()).filePath(QStringLiteral("incoming"));
    ASSERT_TRUE(QDir().mkpath(incoming));
    web.program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("IncomingDir"), incoming);
    ASSERT_TRUE(web.Start()) << web.program.ReadLog().right(3000).toStdString();
    const uint16_t webPort = uint16_t(QUrl(web.session.Base()).port());
    CLoopbackForwarder forwarder(network, webPort, CTestNetwork::Address(2));
    CBrowserSession browser(QStringLiteral("http://127.0.0.1:%1").arg(webPort), network.Launcher());
    ASSERT_TRUE(browser.IsStarted()) << browser.Errors().toStdString();
    ExpectCleanBrowserPage(browser.Login(QStringLiteral("admin pw")));

    // The add-server box, as a user fills it.
    ExpectCleanBrowserPage(browser.Page(QStringLiteral("server")));
    const QJsonObject added = browser.Fill({{QStringLiteral("serveraddr"), CTestNetwork::Address(1)},
                                            {QStringLiteral("serverport"), QString::number(server.Port())},
                                            {QStringLiteral("servername"), QStringLiteral("Lab server")},
                                            {QStringLiteral("connectnow"), true}},
                                           QStringLiteral("form.addserver input[type=submit]"));
    ExpectCleanBrowserPage(added);
    EXPECT_TRUE(added.value(QStringLiteral("text")).toString().contains(QStringLiteral("Lab server")));
    EXPECT_EQ(LowContrastTexts(browser).join(u'\n').toStdString(), "");
    ASSERT_TRUE(web.program.WaitForLogLine(QStringLiteral("Connection established on:")))
        << web.program.ReadLog().right(3000).toStdString();

    // The search form, then the results until they are in; the hostile name is text.
    ExpectCleanBrowserPage(browser.Page(QStringLiteral("search")));
    const QJsonObject searching = browser.Fill(
        {{QStringLiteral("tosearch"), QStringLiteral("clip")}, {QStringLiteral("type"), QStringLiteral("Video")}},
        QStringLiteral("form.search input[type=submit]"));
    ExpectCleanBrowserPage(searching);
    EXPECT_TRUE(searching.value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("Search in progress. Refetch results in a moment!")));
    QJsonObject results;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            results = browser.Page(QStringLiteral("search"));
            return results.value(QStringLiteral("text")).toString().contains(QStringLiteral("gamma clip.avi"));
        }));
    ExpectCleanBrowserPage(results);
    EXPECT_TRUE(results.value(QStringLiteral("text")).toString().contains(HOSTILE_NAME));
    // Both results, on an odd and an even row, are readable.
    EXPECT_EQ(LowContrastTexts(browser).join(u'\n').toStdString(), "");
    EXPECT_EQ(browser.Script(QStringLiteral("return document.querySelectorAll('img[src=x]').length;"))
                  .value(QStringLiteral("value"))
                  .toInt(-1),
              0);

    // Its box ticked and the download button: the download completes from the uploader.
    browser.Script(QStringLiteral("document.querySelector('input[name=downloads][value=\"%1\"]').checked = true;")
                       .arg(hash.toUpper()));
    ExpectCleanBrowserPage(browser.Click(QStringLiteral("form.results input[type=submit]")));
    ASSERT_TRUE(web.program.WaitForLogLine(QStringLiteral("Finished downloading gamma clip.avi :-)"), 240000))
        << web.program.ReadLog().right(3000).toStdString();
    // The result of a known file has a colour of its own, readable too.
    browser.Page(QStringLiteral("search"));
    EXPECT_EQ(LowContrastTexts(browser).join(u'\n').toStdString(), "");
    EXPECT_EQ(Ed2kHash(incoming + QStringLiteral("/gamma clip.avi")), hash);

    // The finished file is shared; its release link gives it that priority.
    QJsonObject shared;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            shared = browser.Page(QStringLiteral("shared"));
            return shared.value(QStringLiteral("text")).toString().contains(QStringLiteral("gamma clip.avi"));
        }));
    ExpectCleanBrowserPage(shared);
    EXPECT_EQ(LowContrastTexts(browser).join(u'\n').toStdString(), "");
    const QJsonObject release = browser.Click(QStringLiteral("a.release"));
    ExpectCleanBrowserPage(release);
    EXPECT_EQ(browser.Script(QStringLiteral("return document.querySelector('tr.sharedfile td.priority').textContent;"))
                  .value(QStringLiteral("value"))
                  .toString(),
              QStringLiteral("Release"));
    ASSERT_TRUE(web.Stop());
}
} // namespace
