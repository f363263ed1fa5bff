/*
 * Drives the pages that show or change the state of the running program: options, compression,
 * Kademlia, graphs, comments and links added by request. The fixture starts the program with known
 * settings and logs in an administrator and a guest, so a test can send the same request with both
 * rights and compare. Results are read from the returned HTML and, where that is not proof enough,
 * from the log, the preferences file, the download folder or a Kademlia node played by a Python
 * script. Many steps build on the state the step before left, so their order matters. The last
 * test needs a network of its own and sets everything up without the fixture.
 */
#include "TestPaths.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/ServerRunHelpers.h"
#include "integration/WebRunHelpers.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <utility>

namespace
{
// A link whose file name carries what a page must escape: an apostrophe and an ampersand survive the cleaning of
// names, quotes become '-' (percent-encoded as links carry them).
const QString LINK_NAME = QStringLiteral("Bob's%20%22best%22%20%26%20worst.avi");
// 32 hex digits, the full length of a file hash in a link; the test of refused links uses one of
// 16 digits as the wrong form.
const QString LINK_HASH = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// Reads the value of an input field whose name is directly followed by its value. A missing field
// gives a text of its own, so it can neither pass for an empty value nor match an expected one.
// The field name goes into the pattern unescaped and must be plain letters.
QString Value(const QString& page, const QString& field)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(field)).match(page);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<no field %1>").arg(field);
}

// A running program with the web interface on loopback, an administrator and a guest login; graph points every
// second.
class WebStatePagesRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnableWebInterface(program);
        SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
        // These two feed the graph test: one point a second lets it finish soon, and the limit of
        // 250 connections appears in the scale it expects.
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("StatGraphsInterval"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxConnections"), QStringLiteral("250"));
        ASSERT_TRUE(program.Start());
        const QString address = WebInterfaceAddress(program);
        ASSERT_FALSE(address.isEmpty()) << program.StandardError().toStdString();
        curl = std::make_unique<CWebSession>(address);
        // Both sessions are opened once and then used side by side, so tests can change between
        // administrator and guest without logging in again.
        admin = curl->Login(QStringLiteral("admin pw"));
        guest = curl->Login(QStringLiteral("guest pw"));
        ASSERT_FALSE(admin.isEmpty());
        ASSERT_FALSE(guest.isEmpty());
    }
    void TearDown() override
    {
        // Some tests stop the program themselves to read its files; stopping twice is avoided,
        // while the exit code is checked in both cases.
        if (program.IsRunning())
        {
            EXPECT_TRUE(program.Stop(SIGTERM));
        }
        EXPECT_EQ(program.ExitCode(), 0);
    }
    // The options form as the page sends it, with the fields given.
    QString SubmitOptions(const QString& session, const QStringList& fields)
    {
        // Each entry is encoded on its own by curl, so blanks in a value, as in "maxdown=  40 KB",
        // arrive as they are written here.
        return curl->Post(QStringList{QStringLiteral("ses=") + session, QStringLiteral("w=options"),
                                      QStringLiteral("saveprefs=true")} +
                          fields);
    }
    // Whether a page comes gzip-encoded to a browser sending these header fields (one that lists gzip by default).
    bool PageIsCompressed(const QString& w, const QStringList& fields = {QStringLiteral("Accept-Encoding: gzip")})
    {
        // The headers go to standard output and the body is thrown away. curl is run without its
        // option for compressed replies, so it adds no Accept-Encoding of its own and only the
        // fields given here count; CWebSession uses that option and would hide the difference.
        QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-D"),        QStringLiteral("-"),
                                 QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--max-time"),
                                 QStringLiteral("20")};
        for (const QString& field : fields)
            arguments << QStringLiteral("-H") << field;
        const QByteArray head =
            RunTool(QStringLiteral("curl"),
                    arguments << QStringLiteral("http://%1/?ses=%2&w=%3").arg(WebInterfaceAddress(program), admin, w));
        // Header names may come in either case, so the text is lowered before the search.
        return head.toLower().contains("content-encoding: gzip");
    }

    COvrixProcess program;
    std::unique_ptr<CWebSession> curl;
    QString admin;
    QString guest;
};

// Each submission in turn, on the settings the ones before it left; the field values of the page after it.
struct SOptionsStep
{
    const char* what;
    // Holds "name=value" pairs. Leaving gzip out is a statement of its own, since an unticked box
    // is not sent by a browser and means off.
    QStringList fields;
    // Only the fields listed here are compared, so a step names what it changes and what it must
    // leave alone.
    std::map<QString, QString> shown;
    bool gzipChecked;
};

TEST_F(WebStatePagesRun, AdministratorsOptionsTakeEffectAndReachThePreferencesFile)
{
    // The starting point: compression is on before the first submission, so the second step really
    // switches something off.
    ASSERT_TRUE(PageIsCompressed(QStringLiteral("log")));
    // The steps cannot be reordered. The refresh of 7 and the 300 sources set in the second step
    // are what the fourth must keep when it sends -2 and 0, and the upload limit of 20 comes from
    // the first.
    const SOptionsStep steps[] = {
        {"a download limit of 0 is unlimited, shown as 0; a capacity of 0 is 96",
         {"gzip=true", "maxdown=0", "maxcapdown=0", "maxup=20", "maxcapup=100"},
         {{"maxdown", "0"}, {"maxcapdown", "96"}, {"maxup", "20"}, {"maxcapup", "100"}},
         true},
        {"no gzip field switches compression off; empty fields leave their settings",
         {"refresh=7", "maxdown=", "maxsources=300", "maxconnections=12abc", "maxconnectionsperfive=33"},
         {{"refresh", "7"},
          {"maxdown", "0"},
          {"maxsources", "300"},
          {"maxconnections", "12"},
          {"maxconnectionsperfive", "33"}},
         false},
        {"ON in capitals switches it on", {"gzip=ON"}, {{"refresh", "7"}}, true},
        {"yes leaves it; values a setting cannot hold are refused",
         {"gzip=yes", "maxup=70000", "maxdown=-5", "maxsources=0", "maxconnections=-1", "refresh=-2",
          "maxcapdown=99999999999999999999"},
         {{"maxup", "20"},
          {"maxdown", "0"},
          {"maxsources", "300"},
          {"maxconnections", "12"},
          {"refresh", "7"},
          {"maxcapdown", "96"}},
         true},
        {"digits after blanks count, a word reads as 0",
         {"gzip=true", "maxdown=  40 KB", "maxup=fast"},
         {{"maxdown", "40"}, {"maxup", "0"}},
         true},
    };
    for (const SOptionsStep& step : steps)
    {
        SCOPED_TRACE(step.what);
        // The page is the answer to the submission itself, so it has to show the new values at
        // once.
        const QString page = SubmitOptions(admin, step.fields);
        for (const auto& [field, value] : step.shown)
            EXPECT_EQ(Value(page, field), value) << field.toStdString();
        // The search text contains "checked", so an existing but unticked box gives false.
        EXPECT_EQ(page.contains(QStringLiteral("name=\"gzip\" value=\"true\" checked>")), step.gzipChecked);
    }
    // The running program uses them: the header shows the limits, pages refresh after 7 s, compressed again.
    const QString log = curl->Page(admin, QStringLiteral("log"));
    EXPECT_TRUE(log.contains(QStringLiteral("<span class=\"maxdownload\">40</span>")));
    // The last step sent "maxup=fast", which reads as 0 and therefore means no limit.
    EXPECT_TRUE(log.contains(QStringLiteral("<span class=\"maxupload\">Unlimited</span>")));
    // The form takes seconds and the script counts milliseconds: 7 becomes 7000.
    EXPECT_TRUE(log.contains(QStringLiteral("var refreshMs = 7000;")));
    EXPECT_TRUE(PageIsCompressed(QStringLiteral("log")));

    // A guest's identical submission changes nothing and sees the administrator's values.
    const QString guestPage =
        SubmitOptions(guest, {QStringLiteral("gzip="), QStringLiteral("maxdown=5"), QStringLiteral("refresh=1")});
    // The guest sent 5 and 1; the values seen are those the administrator's steps left, 40 from
    // the last one and 7 from the second.
    EXPECT_EQ(Value(guestPage, QStringLiteral("maxdown")), QStringLiteral("40"));
    EXPECT_EQ(Value(guestPage, QStringLiteral("refresh")), QStringLiteral("7"));
    EXPECT_TRUE(guestPage.contains(QStringLiteral("value=\"true\" checked>")));
    // Asked of the program's behaviour too, since the guest's empty gzip field would have switched
    // compression off.
    EXPECT_TRUE(PageIsCompressed(QStringLiteral("log")));

    // The file is read after the program has ended, so what it writes on its way out is included.
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString ini = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    // Each entry must fill a whole line, so "MaxConnections=12" is not satisfied by
    // "MaxConnections=120". The upload limit of 0 from the form is stored as 65535, while a
    // download limit of 40 is stored as it is.
    for (const char* line :
         {"MaxDownload=40", "MaxUpload=65535", "DownloadCapacity=96", "UploadCapacityNew=100", "MaxSourcesPerFile=300",
          "MaxConnections=12", "MaxConnectionsPerFiveSeconds=33", "PageRefreshTime=7", "UseGzip=1"})
        EXPECT_TRUE(ini.contains(QRegularExpression(QStringLiteral("(^|\\n)%1\\r?\\n").arg(QLatin1String(line)))))
            << line;
}

// With compression on, a page comes packed only to a browser whose Accept-Encoding admits gzip.
TEST_F(WebStatePagesRun, PagesComePackedOnlyToABrowserThatAsksForGzip)
{
    // The rows pair a header with the expected packing. An entry for gzip itself outweighs the
    // star, so "*, gzip;q=0" stays unpacked, and a weight above zero admits it however low, as
    // with q=0.1. Names count as a whole: "gzipped" is another coding.
    const struct
    {
        const char* what;
        // Complete header lines as curl sends them; two entries make two fields of the same name,
        // which must be read together.
        QStringList fields;
        bool packed;
    } cases[] = {
        {"no Accept-Encoding field", {}, false},
        {"identity alone, as Python's urllib asks", {"Accept-Encoding: identity"}, false},
        {"a browser's list", {"Accept-Encoding: gzip, deflate, br"}, true},
        {"the name in capitals, without blanks", {"ACCEPT-ENCODING:GZIP"}, true},
        {"the old name", {"Accept-Encoding: x-gzip"}, true},
        {"gzip refused by its quality", {"Accept-Encoding: gzip;q=0, identity"}, false},
        {"gzip refused with a decimal zero", {"Accept-Encoding: gzip; q=0.000"}, false},
        {"gzip weighted low is still admitted", {"Accept-Encoding: identity;q=1, gzip;q=0.1"}, true},
        {"only other codings", {"Accept-Encoding: deflate, br"}, false},
        {"a name that only contains gzip", {"Accept-Encoding: gzipped, notgzip"}, false},
        {"any coding", {"Accept-Encoding: *"}, true},
        {"any coding but gzip", {"Accept-Encoding: *, gzip;q=0"}, false},
        {"any coding refused", {"Accept-Encoding: *;q=0"}, false},
        {"gzip in a second field", {"Accept-Encoding: identity", "Accept-Encoding: gzip"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An empty list is passed on as it is and does not bring back the default argument, so the
        // first row truly sends no Accept-Encoding.
        EXPECT_EQ(PageIsCompressed(QStringLiteral("log"), c.fields), c.packed);
    }
    // Python's own client reads the page as it came, no packing undone for it.
    const QString url = QStringLiteral("http://%1/?ses=%2&w=log").arg(WebInterfaceAddress(program), admin);
    // urllib does not unpack replies, so the page can be read here only if it came unpacked. The
    // address is passed as an argument of the script and needs no quoting inside its text.
    const QByteArray page =
        RunTool(QStringLiteral("python3"), {QStringLiteral("-c"),
                                            QStringLiteral("import sys, urllib.request; "
                                                           "r = urllib.request.urlopen(sys.argv[1], timeout=20); "
                                                           "sys.stdout.buffer.write(r.read())"),
                                            url});
    EXPECT_TRUE(page.contains("ses=" + admin.toLatin1()) && page.contains("</html>")) << page.left(200).toStdString();
}

TEST_F(WebStatePagesRun, KademliaCommandsAreTheAdministratorsAlone)
{
    // The guest tries to connect while the network is off, and later to disconnect while it is
    // coming up. Testing each command in the state it would change is what makes a refusal
    // visible.
    const QString disconnected = curl->Page(guest, QStringLiteral("kad"), QStringLiteral("&c=connect"));
    EXPECT_TRUE(disconnected.contains(QStringLiteral("<td class=\"kadstatus\">Disconnected</td>")));
    EXPECT_TRUE(disconnected.contains(
        QStringLiteral("<td class=\"kadaction\"><a href=\"?ses=%1&w=kad&c=connect\">Connect</a></td>").arg(guest)));
    EXPECT_TRUE(disconnected.contains(QStringLiteral("name=\"bootstrap\" value=\"Bootstrap\"")));
    EXPECT_TRUE(disconnected.contains(QStringLiteral("<td>Contacts<br />Current Searches</td>")));
    // The bootstrap fields are a second way to start the network and must be closed to a guest as
    // well.
    EXPECT_TRUE(curl->Page(guest, QStringLiteral("kad"), QStringLiteral("&bootstrap=1&ip=127.0.0.1&port=4672"))
                    .contains(QStringLiteral("kadstatus\">Disconnected")));

    // The same request as the guest's first one, now with the administrator's session; the status
    // and the link offered both turn round.
    const QString connecting = curl->Page(admin, QStringLiteral("kad"), QStringLiteral("&c=connect"));
    EXPECT_TRUE(connecting.contains(QStringLiteral("<td class=\"kadstatus\">Connecting</td>")));
    EXPECT_TRUE(connecting.contains(
        QStringLiteral("<td class=\"kadaction\"><a href=\"?ses=%1&w=kad&c=disconnect\">Disconnect</a></td>")
            .arg(admin)));
    // Not connected yet: the bootstrap form stays.
    EXPECT_TRUE(connecting.contains(QStringLiteral("name=\"bootstrap\"")));
    // A guest cannot stop it either.
    EXPECT_TRUE(curl->Page(guest, QStringLiteral("kad"), QStringLiteral("&c=disconnect"))
                    .contains(QStringLiteral("kadstatus\">Connecting")));
    // Brings the network back to off, so that the bootstrap that follows is what starts it again.
    EXPECT_TRUE(curl->Page(admin, QStringLiteral("kad"), QStringLiteral("&c=disconnect"))
                    .contains(QStringLiteral("kadstatus\">Disconnected")));
    // A bootstrap from the form starts the network as well.
    EXPECT_TRUE(curl->Page(admin, QStringLiteral("kad"), QStringLiteral("&bootstrap=Bootstrap&ip=198.18.0.9&port=4672"))
                    .contains(QStringLiteral("kadstatus\">Connecting")));
}

// The form takes a host name as well: the program looks it up and asks the node there for contacts. The node,
// written from the wire tables, listens on loopback under the name "localhost".
TEST_F(WebStatePagesRun, BootstrapFromTheFormResolvesAHostName)
{
    QProcess node;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the node reports
    // the port it got in its first line.
    node.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py"), "serve", "--bind",
                "127.0.0.1:0", "--seconds", "120"});
    ASSERT_TRUE(node.waitForStarted(10000));
    // The wait also ends when the node has exited, so a script that fails to start is noticed by
    // the port check below and not only after the full time.
    ASSERT_TRUE(WaitUntil([&] { return node.canReadLine() || node.state() != QProcess::Running; }, 20000));
    const QJsonObject listening = QJsonDocument::fromJson(node.readLine()).object();
    const QString port = listening["addr"].toString().section(u':', 1);
    ASSERT_FALSE(port.isEmpty()) << listening["addr"].toString().toStdString();

    EXPECT_TRUE(
        curl->Page(admin, QStringLiteral("kad"), QStringLiteral("&bootstrap=Bootstrap&ip=localhost&port=") + port)
            .contains(QStringLiteral("kadstatus\">Connecting")));
    // The sender must be the program's own UDP port, so a packet from elsewhere on loopback is not
    // taken for its request.
    const QString from = QStringLiteral("127.0.0.1:%1").arg(program.UdpPort());
    QStringList heard;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // Drains all complete lines on each try. heard lives outside the lambda, so it gathers
            // entries over all tries and can be printed when the wait fails.
            while (node.canReadLine())
            {
                const QJsonObject line = QJsonDocument::fromJson(node.readLine()).object();
                if (line["dir"].toString() == u"in")
                    heard.append(line["from"].toString() + u' ' + line["name"].toString());
            }
            return heard.contains(from + QStringLiteral(" KADEMLIA2_BOOTSTRAP_REQ"));
        },
        30000))
        << heard.join(u'\n').toStdString() << program.ReadLog().right(2000).toStdString();
    // The node would go on for its 120 seconds; it is ended here and waited for, so no process
    // outlives the test.
    node.kill();
    node.waitForFinished(5000);
}

// The points and the scale a graph of the page is drawn with: "Draw("<id>", [<points>], <scale>".
std::pair<QStringList, QString> Graph(const QString& page, const char* id)
{
    // For 'Draw("graphdownload", [0,0,0], 100' the result is three points "0" and the scale "100".
    // The scale stays text, which keeps a missing graph apart from any number.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Draw\\(\"%1\", \\[([0-9,]*)\\], ([0-9]+)").arg(QLatin1String(id)))
            .match(page);
    if (!match.hasMatch())
        return {{}, QStringLiteral("<no graph>")};
    // Splitting an empty text would give one empty entry and count as a point, so an empty graph
    // is returned as an empty list.
    return {match.captured(1).isEmpty() ? QStringList() : match.captured(1).split(u','), match.captured(2)};
}

TEST_F(WebStatePagesRun, GraphsCarryOnePointASecondWithTheirScales)
{
    // A point a second: a few have come within the bound.
    QString page;
    // Up to 60 tries with half a second between them, about 30 seconds of waiting at the least.
    // The empty page of the first check holds no graph, so at least one page is always fetched,
    // and the first one without delay.
    for (int i = 0; i < 60 && Graph(page, "graphconnections").first.size() < 3; ++i)
    {
        if (i > 0)
            RunToolStatus(QStringLiteral("sleep"), {QStringLiteral("0.5")});
        page = curl->Page(admin, QStringLiteral("graphs"));
    }
    // All three graphs are taken from the same page, so their numbers of points can be compared
    // even though new points keep coming.
    const auto [download, downloadScale] = Graph(page, "graphdownload");
    const auto [upload, uploadScale] = Graph(page, "graphupload");
    const auto [connections, connectionScale] = Graph(page, "graphconnections");
    ASSERT_GE(connections.size(), 3) << page.toStdString();
    EXPECT_EQ(download.size(), connections.size());
    EXPECT_EQ(upload.size(), connections.size());
    // Nothing moves: rates of 0 bytes per second.
    EXPECT_EQ(download.filter(QRegularExpression(QStringLiteral("^0$"))).size(), download.size());
    // Scales: the download capacity (96) + 4, the estimated upload capacity (16) + 4, the connection limit + 20.
    EXPECT_EQ(downloadScale, QStringLiteral("100"));
    EXPECT_EQ(uploadScale, QStringLiteral("20"));
    // The limit of 250 connections set in SetUp plus 20 gives 270.
    EXPECT_EQ(connectionScale, QStringLiteral("270"));
    // 500 points a second apart.
    EXPECT_TRUE(page.contains(QStringLiteral("<p class=\"scale\">Time: 8:20 mins</p>"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>Downloads (KB/s)</h2>")));
}

TEST_F(WebStatePagesRun, CommentListOfADownloadStandsAloneWithItsNameEscaped)
{
    // Both values must go into one arg call. The name contains sequences such as "%20" and "%22",
    // which a second, chained call would take for place markers and fill in.
    const QString link = QStringLiteral("ed2k://|file|%1|1000|%2|/").arg(LINK_NAME, LINK_HASH);
    // One request both logs in and adds the link. curl encodes the percent signs once more, so the
    // link reaches the program just as it is written here.
    ASSERT_TRUE(curl->Post({QStringLiteral("w=password"), QStringLiteral("p=admin pw"), QStringLiteral("c=") + link})
                    .contains(QStringLiteral("result=\"OK\"")));
    // The comment list is found by the hash of a download, so the download must exist before the
    // page is asked for.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading "))) << program.ReadLog().toStdString();

    const QString list = curl->Page(admin, QStringLiteral("commentlist"), QStringLiteral("&filehash=") + LINK_HASH);
    EXPECT_TRUE(list.startsWith(QStringLiteral("<!DOCTYPE html>"))) << list.toStdString();
    EXPECT_FALSE(list.contains(QStringLiteral("class=\"menu\""))) << "no header";
    // The name in the link decodes to Bob's "best" & worst.avi; the quotes have become '-', the
    // ampersand is escaped and the apostrophe stays.
    EXPECT_TRUE(list.contains(QStringLiteral("<h1>Comments: Bob's -best- &amp; worst.avi</h1>"))) << list.toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral("<th>User Name</th><th>File Name</th><th>Comments</th><th>Rating</th>")));
    EXPECT_FALSE(QRegularExpression(QStringLiteral("\\[[A-Za-z0-9_]+\\]")).match(list).hasMatch())
        << list.toStdString();
    // A guest sees it too; a hash of no download gives the normal page.
    EXPECT_TRUE(curl->Page(guest, QStringLiteral("commentlist"), QStringLiteral("&filehash=") + LINK_HASH)
                    .contains(QStringLiteral("<h1>Comments: ")));
    const QString none =
        curl->Page(admin, QStringLiteral("commentlist"), QStringLiteral("&filehash=00000000000000000000000000000000"));
    // The menu, absent from the list above, shows that this is the normal page and not an empty
    // comment list.
    EXPECT_TRUE(none.contains(QStringLiteral("class=\"menu\"")));
    EXPECT_FALSE(none.contains(QStringLiteral("<h1>Comments")));
}
// A script that adds links by password reads only the answer: one the program refuses says so, and adds nothing.
TEST_F(WebStatePagesRun, LinkRequestAnswerSaysWhetherTheLinkWasTaken)
{
    // Sends the password with each link, so no session is needed, as a script would do it.
    const auto addLink = [this](const QString& link)
    { return curl->Post({QStringLiteral("w=password"), QStringLiteral("p=admin pw"), QStringLiteral("c=") + link}); };
    // Four different reasons to refuse: a size of 20 digits that exceeds 64 bits, a hash of half
    // the length, a link that names a server and no file, and text that is no link.
    for (const QString& refused :
         {QStringLiteral("ed2k://|file|huge.bin|99999999999999999999|%1|/").arg(LINK_HASH),
          QStringLiteral("ed2k://|file|short hash.bin|1000|0123456789ABCDEF|/"),
          QStringLiteral("ed2k://|server|80.1.2.3|4661|/"), QStringLiteral("no link at all")})
    {
        const QString answer = addLink(refused);
        EXPECT_TRUE(answer.startsWith(QStringLiteral("<status result=\"FAILED\" reason=\"INVALID_LINK\"><description>"
                                                     "Link not added. The link is invalid.</description>")))
            << refused.toStdString() << ": " << answer.toStdString();
    }
    // Same hash as in the oversized link, so the refused attempt must not have left anything
    // behind that would block this one.
    EXPECT_TRUE(addLink(QStringLiteral("ed2k://|file|taken.bin|1000|%1|/").arg(LINK_HASH))
                    .startsWith(QStringLiteral("<status result=\"OK\">")));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading taken.bin")));
    // Counted after the log has reported the download. Each download has a .part.met file, so a
    // refused link that had still been added would raise the count above 1.
    EXPECT_EQ(QDir(program.Home() + QStringLiteral("/Downloads/Ovrix/Temp"))
                  .entryList({QStringLiteral("*.part.met")}, QDir::Files)
                  .size(),
              1)
        << "only the taken link became a download";
}

// In a network of the test's own (Kademlia takes no loopback contact): a bootstrap from the page's form reaches a
// node written from the wire tables, and once it answers the page shows the node connected without the form.
TEST(WebKadPageRun, BootstrapFromTheFormConnectsAndTheFormGoes)
{
    // Host 1 of this range is the program and host 2 the node; both addresses exist only inside
    // the test network.
    const QString prefix = QStringLiteral("198.18.0.");
    CTestNetwork network(2, prefix);
    // Without the rights to make the network the test is skipped and not failed, since that says
    // nothing about the program.
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    // The command that runs another one inside the network. Node, program and curl must all go
    // through it, or they could not reach each other.
    const QStringList launcher = network.Launcher();
    QProcess node;
    // The first word of the launcher is the executable; its remaining words come before the
    // command that is to run inside.
    node.start(launcher.first(),
               launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"),
                                             QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py"),
                                             "serve", "--bind", prefix + "2:4700", "--id",
                                             "0123456789abcdef0123456789abcdef", "--version", "5", "--seconds", "200"});
    ASSERT_TRUE(node.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return node.canReadLine() || node.state() != QProcess::Running; }, 20000));

    COvrixProcess program;
    program.SetLauncher(launcher);
    EnableWebInterface(program);
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"), prefix + "1");
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("NetworkED2K"), QStringLiteral("0"));
    SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
    ASSERT_TRUE(program.Start());
    // The host is given because the log line to look for names the bound address and not the
    // default 127.0.0.1.
    const QString address = WebInterfaceAddress(program, prefix + "1");
    ASSERT_FALSE(address.isEmpty()) << program.StandardError().toStdString();
    const CWebSession curl(address, launcher);
    const QString admin = curl.Login(QStringLiteral("admin pw"));
    ASSERT_FALSE(admin.isEmpty());

    // A guest's bootstrap does nothing.
    EXPECT_TRUE(curl.Page(curl.Login(QStringLiteral("guest pw")), QStringLiteral("kad"),
                          QStringLiteral("&bootstrap=Bootstrap&ip=") + prefix + QStringLiteral("2&port=4700"))
                    .contains(QStringLiteral("kadstatus\">Disconnected")));
    // The same request that left the guest at "Disconnected" now starts the network, so the
    // difference lies in the session alone.
    EXPECT_TRUE(curl.Page(admin, QStringLiteral("kad"),
                          QStringLiteral("&bootstrap=Bootstrap&ip=") + prefix + QStringLiteral("2&port=4700"))
                    .contains(QStringLiteral("kadstatus\">Connecting")));
    QString page;
    // Ends as soon as the status is no longer "Connecting", which a fall back to "Disconnected"
    // would do as well; that is why the status is checked again below. page keeps the last answer
    // for those checks.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            page = curl.Page(admin, QStringLiteral("kad"));
            return !page.contains(QStringLiteral("kadstatus\">Connecting"));
        },
        60000))
        << page.toStdString();
    // Connected, and firewalled until a check says otherwise: recheck and disconnect are offered.
    EXPECT_TRUE(page.contains(QStringLiteral("<td class=\"kadstatus\">Firewalled</td>")) ||
                page.contains(QStringLiteral("<td class=\"kadstatus\">Connected</td>")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("&w=kad&c=disconnect\">Disconnect</a>")));
    EXPECT_FALSE(page.contains(QStringLiteral("name=\"bootstrap\"")));
    // The two numbers stand in the order of their labels, contacts first and current searches
    // second. At least one contact is expected, the node that answered.
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("<td class=\"kadstatsdata\">(\\d+)<br />(\\d+)</td>")).match(page);
    ASSERT_TRUE(data.hasMatch()) << page.toStdString();
    EXPECT_GE(data.captured(1).toInt(), 1);
    // There is no fixture here, so the test stops the program itself, and does so before the node
    // is ended.
    EXPECT_TRUE(program.Stop(SIGTERM));
    node.kill();
    node.waitForFinished(5000);
}
} // namespace
