/*
 * Runs a sharer and downloaders as real processes in a test network and checks what their web
 * interface shows of the transfers between them. Each program is configured first, the sharer is
 * started and its file registered, and the downloaders then get a link that names the sharer as
 * source. The web address is read from a program's log and reached from outside through a
 * forwarder, so a program must be running before its pages can be fetched. Pages are then cut into
 * rows and bars with regular expressions, or queried by script in a browser. One test looks at a
 * slow transfer still under way, the other at a finished one.
 */
#include "TestPaths.h"
#include "ServerRunHelpers.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
#include "integration/BrowserSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace
{
// The space and the brackets are deliberate test data: the link has to percent-encode them, and
// the pages have to escape the opening bracket.
const QString FILE_NAME = QStringLiteral("clip [1].avi");
constexpr qsizetype FILE_SIZE = 2500000;
// Expected sum of the run widths of one download's bar, in pixels, whether the file is partial,
// paused or complete.
constexpr int BAR_WIDTH = 200;

// A forwarder from 127.0.0.1 of this namespace to an address inside the test network: curl and the browser stay
// outside it, the programs inside.
class CNetworkForward final
{
public:
    // Starts the forwarder and blocks until it has written its port file, so Base() is ready when
    // the constructor returns. The namespace passed on is the launcher's second word without its
    // first six characters. If no port file can be opened, base stays empty, which the caller has
    // to check.
    CNetworkForward(const CTestNetwork& network, const QString& target)
    {
        const QString portFile = folder.filePath(QStringLiteral("port"));
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/browser/nsforward.py"),
                       QStringLiteral("--netns"), network.Launcher().value(1).mid(6), QStringLiteral("--to"), target,
                       QStringLiteral("--port-file"), portFile});
        WaitUntil([&] { return QFile::exists(portFile); }, 10000);
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(file.readAll().trimmed());
    }
    ~CNetworkForward()
    {
        // The script runs until it is killed; waiting afterwards, for at most five seconds, lets
        // the process end before its QProcess is destroyed.
        process.kill();
        process.waitForFinished(5000);
    }
    CNetworkForward(const CNetworkForward&) = delete;
    CNetworkForward& operator=(const CNetworkForward&) = delete;

    // Empty when the forwarder did not come up.
    const QString& Base() const { return base; }

private:
    // Declared before the process so that it is destroyed after it: members go in reverse order,
    // and the forwarder writes its port file into this folder.
    QTemporaryDir folder;
    QProcess process;
    QString base;
};

// "host:port" where the program's web interface listens, from the last such line of its log.
QString WebAddressInLog(COvrixProcess& program)
{
    if (!program.WaitForLogLine(QStringLiteral("Web Interface: listening on ")))
        return {};
    // Each match overwrites the one before, so the last address logged wins. The result is empty
    // when the line never appears or holds no numeric address and port.
    QString address;
    const QRegularExpression line(QStringLiteral("Web Interface: listening on ([0-9.]+:\\d+)"));
    for (auto it = line.globalMatch(program.ReadLog()); it.hasNext();)
        address = it.next().captured(1);
    return address;
}

// Writes the settings of one program, and both tests call it before Start(). The host number
// becomes the program's address in the network; host 1 is taken by the server, so programs begin
// at 2.
void Prepare(COvrixProcess& program, const CTestNetwork& network, uint16_t serverPort, int host, const QString& nick,
             bool web)
{
    JoinTestNetwork(program, network, serverPort, host);
    program.SetPreference("Ovrix", "Nick", nick);
    if (!web)
        return;
    program.SetPreference("WebServer", "Enabled", "1");
    // Port 0 leaves the choice of a free port to the system, which is why the tests take the real
    // one from the log.
    program.SetPreference("WebServer", "Port", "0");
    // The preference holds a digest, while the logins below send the plain password; the two have
    // to be kept in step.
    program.SetPreference("WebServer", "Password", LegacyWebDigest(QStringLiteral("admin pw")));
}

QString Field(const QString& html, const QString& pattern)
{
    // Returns the first capture group of the first match, so a pattern needs a group, and no match
    // gives an empty string. The dot also matches line breaks, as a row may span lines; the
    // patterns for whole rows therefore use a lazy .*? to stop at the first closing tag.
    return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(html).captured(1);
}

// The row of the download with the hash, from a page.
QString DownloadRow(const QString& page, const QString& hash)
{
    // Empty when the page has no such row, which the tests use to check that a download is not
    // listed. The hash has to be in upper case like the row's id.
    return Field(page, QStringLiteral("(<tr class=\"download [^\"]*\" id=\"d%1\".*?</tr>)").arg(hash));
}

// The widths of the bar's runs (the images of height 12) and its percent image.
struct SBar
{
    QString percentImage;
    int percentWidth = 0;
    int runWidths = 0;
    QStringList runImages;
};

// Adds up a row's bar from its image tags. Height 4 marks the percent image and any other height
// counts as a run: two runs of widths 50 and 150 give runWidths 200 and two entries in runImages.
// Only tags with exactly this attribute order and an empty alt are seen, so a change to the page's
// markup gives an empty bar.
SBar ReadBar(const QString& row)
{
    SBar bar;
    const QRegularExpression image(
        QStringLiteral("<img src=\"/images/([a-z_0-9]+\\.gif)\" height=\"(\\d+)\" width=\"(\\d+)\" alt=\"\">"));
    for (auto it = image.globalMatch(row); it.hasNext();)
    {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(2) == u"4")
        {
            bar.percentImage = m.captured(1);
            bar.percentWidth = m.captured(3).toInt();
            continue;
        }
        bar.runImages << m.captured(1);
        bar.runWidths += m.captured(3).toInt();
    }
    return bar;
}

QStringList LeftMarkersButPriorities(const QString& html)
{
    // These three are dropped wherever they occur, so a page that shows priorities in brackets can
    // still be expected to leave an empty list.
    QStringList left = LeftMarkers(html);
    left.removeAll(QStringLiteral("[Hi]"));
    left.removeAll(QStringLiteral("[No]"));
    left.removeAll(QStringLiteral("[Lo]"));
    return left;
}

// The shared file's link with the sharer (host 2) as its source.
QString SourceLink(const QString& hash, uint16_t port)
{
    // Joined, not formatted: the name's escapes would read as placeholders.
    return QStringLiteral("ed2k://|file|") + QString::fromLatin1(QUrl::toPercentEncoding(FILE_NAME)) +
           QStringLiteral("|%1|%2|/|sources,%3:%4|/").arg(FILE_SIZE).arg(hash, CTestNetwork::Address(2)).arg(port);
}

QString Text(const QJsonObject& answer, const char* field)
{
    return answer.value(QLatin1String(field)).toString();
}

// A sharer uploading slowly to two downloaders: one holds the upload slot, the other waits in the queue. The
// sharer's and the first downloader's web interfaces are looked at with curl and in a real browser.
TEST(WebTransferDownloadRun, ProgressUploadsAndTheQueueOfRealTransfers)
{
    // Four hosts: the server at 1, the sharer at 2 and the two downloaders at 3 and 4.
    CTestNetwork network(4);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    CScriptedServer server({}, 600, network.Launcher(), CTestNetwork::Address(1));
    COvrixProcess sharer;
    COvrixProcess first;
    COvrixProcess second;
    Prepare(sharer, network, server.Port(), 2, QStringLiteral("sharer"), true);
    Prepare(first, network, server.Port(), 3, QStringLiteral("first downloader"), true);
    Prepare(second, network, server.Port(), 4, QStringLiteral("second downloader"), true);
    // The pages write hashes in upper case.
    const QString hash = ShareRandomFile(sharer, FILE_NAME, FILE_SIZE, 47).toUpper();
    ASSERT_FALSE(hash.isEmpty());

    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());
    // The link is handed out only after known.met has grown past 85 bytes (5 + 2 * 40), which an
    // empty list of shared files would not reach.
    ASSERT_TRUE(WaitUntil([&] { return sharer.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 60000));
    // One slot's worth: the second downloader has to wait.
    ASSERT_EQ(sharer.RunAgain({QStringLiteral("limits=3,0")}), 0);
    ASSERT_TRUE(sharer.WaitForLogLine(QStringLiteral("CLI: limits=3,0")));
    const QString link = SourceLink(hash, sharer.TcpPort());
    ASSERT_TRUE(first.Start({link}));
    ASSERT_TRUE(first.WaitUntilReady());

    CNetworkForward sharerWeb(network, WebAddressInLog(sharer));
    CNetworkForward firstWeb(network, WebAddressInLog(first));
    ASSERT_FALSE(sharerWeb.Base().isEmpty());
    ASSERT_FALSE(firstWeb.Base().isEmpty());
    CWebSession sharerCurl;
    sharerCurl.SetBase(sharerWeb.Base());
    CWebSession firstCurl;
    firstCurl.SetBase(firstWeb.Base());
    const QString sharerSession = sharerCurl.Login(QStringLiteral("admin pw"));
    const QString firstSession = firstCurl.Login(QStringLiteral("admin pw"));
    ASSERT_FALSE(sharerSession.isEmpty());
    ASSERT_FALSE(firstSession.isEmpty());

    // The sharer: the first downloader in the upload list, then the second one in the waiting queue, both of our
    // own kind.
    const QString sharerPage = QStringLiteral("?ses=%1&w=transfer&showuploadqueue=true").arg(sharerSession);
    QString page;
    // The lambdas store each fetched page in the outer variable, so the checks after a wait see
    // the very page that ended it. The second downloader starts only once the first is in the
    // upload list; started together, either could get the slot.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            page = sharerCurl.Get(sharerPage);
            return page.contains(QStringLiteral("<td class=\"user\">first downloader</td>"));
        },
        120000))
        << sharer.ReadLog(true).toStdString();
    ASSERT_TRUE(second.Start({link}));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            page = sharerCurl.Get(sharerPage);
            return page.count(QStringLiteral("<tr class=\"upload ")) == 1 &&
                   page.count(QStringLiteral("<tr class=\"queued ")) == 1;
        },
        120000))
        << sharer.ReadLog(true).toStdString() << "\n=== first\n"
        << first.ReadLog(true).toStdString();
    const QString upload = Field(page, QStringLiteral("(<tr class=\"upload .*?</tr>)"));
    EXPECT_TRUE(upload.contains(QStringLiteral("data-soft=\"1\""))) << upload.toStdString();
    // In the page only the opening bracket is escaped, so clip [1].avi reads clip &#91;1].avi.
    EXPECT_TRUE(upload.contains(QStringLiteral("clip &#91;1].avi"))) << upload.toStdString();
    EXPECT_TRUE(upload.contains(QStringLiteral("<td class=\"user\">first downloader</td>")));
    const QString queued = Field(page, QStringLiteral("(<tr class=\"queued .*?</tr>)"));
    EXPECT_TRUE(queued.contains(QStringLiteral("<td class=\"user\">second downloader</td>"))) << queued.toStdString();
    // The only waiting client is the next one.
    EXPECT_TRUE(queued.contains(QStringLiteral("class=\"queued next next none\""))) << queued.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"counter-queue\">1</span>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"counter-all\">1</span>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"counter-banned\">0</span>")));
    EXPECT_EQ(LeftMarkersButPriorities(page), QStringList());

    // The waiting client made a friend moves to the friends' part of the queue, and back when it is dropped.
    const QString waiting = Field(queued, QStringLiteral("data-userhash=\"([0-9A-F]{32})\""));
    ASSERT_FALSE(waiting.isEmpty());
    // One request changes the friend and returns the page, so the answer must already show the new
    // state. The friends' part is asked for in the same request, since its row is what gets
    // checked.
    page = sharerCurl.Get(sharerPage + QStringLiteral("&showuploadqueuefriend=true&op=addfriend&userhash=") + waiting);
    EXPECT_TRUE(page.contains(QStringLiteral("<tr class=\"queued-friend ")));
    EXPECT_FALSE(page.contains(QStringLiteral("<tr class=\"queued ")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"counter-friends\">1</span>")));
    // Read right after the answer with no waiting, so the friend list has to be on disk by then.
    EXPECT_FALSE(sharer.ReadConfigFile(QStringLiteral("ovfriends.met")).isEmpty());
    page = sharerCurl.Get(sharerPage + QStringLiteral("&op=removefriend&userhash=") + waiting);
    EXPECT_TRUE(page.contains(QStringLiteral("<tr class=\"queued ")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"counter-friends\">0</span>")));

    // The sharer's queue in the browser: hidden until asked for, then the one waiting client.
    CBrowserSession sharerBrowser(sharerWeb.Base());
    ASSERT_TRUE(sharerBrowser.IsStarted()) << sharerBrowser.Errors().toStdString();
    ASSERT_TRUE(sharerBrowser.Login(QStringLiteral("admin pw")).value(QStringLiteral("ok")).toBool());
    // Asking for the hidden queue sets a known starting state, so the rows counted after the click
    // come from the link.
    QJsonObject shown = sharerBrowser.Page(QStringLiteral("transfer"), QStringLiteral("&showuploadqueue=false"));
    EXPECT_FALSE(Text(shown, "html").contains(QStringLiteral("<tr class=\"queued ")));
    shown = sharerBrowser.Click(QStringLiteral("a.showqueue"));
    EXPECT_EQ(BrowserErrors(shown), QStringList());
    EXPECT_EQ(sharerBrowser.Script(QStringLiteral("return document.querySelectorAll('div.queue tr.queued').length;"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              1);
    EXPECT_EQ(
        sharerBrowser.Script(QStringLiteral("return document.querySelectorAll('table.uploads tr.upload').length;"))
            .value(QStringLiteral("value"))
            .toInt(),
        1);

    // The first downloader: its row fills up, and its bar always spans the template's width.
    const QString firstPage = QStringLiteral("?ses=%1&w=transfer").arg(firstSession);
    QString row;
    // Waits for a row that has both a green percent image and a black run. The width is then
    // measured on that same row, not on a newer page.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            row = DownloadRow(firstCurl.Get(firstPage), hash);
            const SBar bar = ReadBar(row);
            return bar.percentImage == u"greenpercent.gif" && bar.runImages.contains(QStringLiteral("black.gif"));
        },
        120000))
        << row.toStdString() << first.ReadLog(true).toStdString();
    EXPECT_EQ(ReadBar(row).runWidths, BAR_WIDTH) << row.toStdString();

    // In the browser: the same rows, their bars, a pause and a resume by the row's links.
    CBrowserSession browser(firstWeb.Base());
    ASSERT_TRUE(browser.IsStarted()) << browser.Errors().toStdString();
    ASSERT_TRUE(browser.Login(QStringLiteral("admin pw")).value(QStringLiteral("ok")).toBool());
    shown = browser.Click(QStringLiteral(".menu a[href*='w=transfer']"));
    ASSERT_TRUE(shown.value(QStringLiteral("ok")).toBool()) << Text(shown, "error").toStdString();
    EXPECT_EQ(BrowserErrors(shown), QStringList());
    EXPECT_EQ(LeftMarkersButPriorities(Text(shown, "html")), QStringList());
    // Gives one array per download row: [0] the summed widths of the images of height 12 as the
    // browser lays them out, [1] the sources of all bar images joined by spaces, [2] the text of
    // the state cell. The checks below use these positions.
    const QString barWidths =
        QStringLiteral("return Array.from(document.querySelectorAll('tr.download')).map(r => ["
                       "  Array.from(r.querySelectorAll('td.bar img[height=\"12\"]')).reduce((s, i) => s + i.width, 0),"
                       "  Array.from(r.querySelectorAll('td.bar img')).map(i => i.getAttribute('src')).join(' '),"
                       "  r.querySelector('td.state').textContent]);");
    QJsonArray rows = browser.Script(barWidths).value(QStringLiteral("value")).toArray();
    // Has to be an assertion that ends the test, as the lines below index the first row.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toInt(), BAR_WIDTH);
    EXPECT_TRUE(rows[0][1].toString().contains(QStringLiteral("black.gif"))) << rows[0][1].toString().toStdString();

    shown = browser.Click(QStringLiteral("tr.download a.pause"));
    ASSERT_TRUE(shown.value(QStringLiteral("ok")).toBool()) << Text(shown, "error").toStdString();
    // The rows are read again after the click, since the earlier array describes the page before
    // it.
    rows = browser.Script(barWidths).value(QStringLiteral("value")).toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][2].toString(), QStringLiteral("paused"));
    EXPECT_EQ(rows[0][0].toInt(), BAR_WIDTH);
    // The list includes the percent image, so a paused row must have the p_ variant for it as well
    // as for the runs.
    for (const QString& image : rows[0][1].toString().split(u' '))
        EXPECT_TRUE(image.startsWith(QStringLiteral("/images/p_"))) << image.toStdString();
    shown = browser.Click(QStringLiteral("tr.download a.resume"));
    ASSERT_TRUE(shown.value(QStringLiteral("ok")).toBool()) << Text(shown, "error").toStdString();
    // Only the paused state is ruled out, because which state follows a resume depends on how far
    // the source has got.
    EXPECT_NE(browser.Script(barWidths).value(QStringLiteral("value")).toArray()[0][2].toString(),
              QStringLiteral("paused"));

    // The downloaders stop before the sharer they load from. An exit code of 0 shows that SIGTERM
    // led to an orderly end.
    for (COvrixProcess* program : {&second, &first, &sharer})
    {
        ASSERT_TRUE(program->Stop(SIGTERM));
        EXPECT_EQ(program->ExitCode(), 0);
    }
}
// A download that completes at once: its row stays as complete until cleared, and commands for it change nothing.
TEST(WebTransferDownloadRun, CommandsForAFinishedDownloadChangeNothingAndClearingTakesItsRow)
{
    CTestNetwork network(3);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));
    COvrixProcess sharer;
    COvrixProcess downloader;
    // The sharer needs no web interface here; only the downloader's pages are read. No upload
    // limit is set either, so the file can complete within the wait below.
    Prepare(sharer, network, server.Port(), 2, QStringLiteral("sharer"), false);
    Prepare(downloader, network, server.Port(), 3, QStringLiteral("downloader"), true);
    const QString hash = ShareRandomFile(sharer, FILE_NAME, FILE_SIZE, 48).toUpper();
    ASSERT_FALSE(hash.isEmpty());
    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return sharer.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 60000));
    ASSERT_TRUE(downloader.Start({SourceLink(hash, sharer.TcpPort())}));
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(FILE_NAME), 240000))
        << downloader.ReadLog().right(3000).toStdString();
    CNetworkForward web(network, WebAddressInLog(downloader));
    CWebSession curl;
    curl.SetBase(web.Base());
    const QString page = QStringLiteral("?ses=%1&w=transfer").arg(curl.Login(QStringLiteral("admin pw")));
    QString row;
    // Some entries carry their own parameters, as the text is put straight after op=: the rename
    // entry becomes &op=rename&name=other.avi&file= followed by the hash.
    for (const char* op : {"pause", "stop", "cancel", "priohigh", "rename&name=other.avi", "setcat&filecat=0"})
    {
        SCOPED_TRACE(op);
        row = DownloadRow(curl.Get(page + QStringLiteral("&op=%1&file=%2").arg(QLatin1String(op), hash)), hash);
        EXPECT_TRUE(row.contains(QStringLiteral("<td class=\"state\">complete</td>"))) << row.toStdString();
        // Checked after each command, so the rename must leave the old name in place too.
        EXPECT_TRUE(row.contains(QStringLiteral("data-name=\"clip &#91;1].avi\"")));
    }
    // Uses the row from the last command. A complete file has a percent image of the full 200
    // pixels and a single green run.
    const SBar full = ReadBar(row);
    EXPECT_EQ(full.percentImage, QStringLiteral("greenpercent.gif"));
    EXPECT_EQ(full.percentWidth, BAR_WIDTH);
    EXPECT_EQ(full.runImages, QStringList{QStringLiteral("green.gif")});
    // The same finished download is listed under category -3 and left out under -2.
    EXPECT_FALSE(DownloadRow(curl.Get(page + QStringLiteral("&cat=-3")), hash).isEmpty());
    EXPECT_TRUE(DownloadRow(curl.Get(page + QStringLiteral("&cat=-2")), hash).isEmpty());
    // Clearing another hash leaves it.
    EXPECT_FALSE(
        DownloadRow(curl.Get(page + QStringLiteral("&cat=0&clearcompleted=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), hash)
            .isEmpty());
    // The row has to be gone both from the answer to the clearing request and from a page fetched
    // afresh.
    EXPECT_TRUE(DownloadRow(curl.Get(page + QStringLiteral("&clearcompleted=") + hash), hash).isEmpty());
    EXPECT_TRUE(DownloadRow(curl.Get(page), hash).isEmpty());
    for (COvrixProcess* program : {&downloader, &sharer})
    {
        ASSERT_TRUE(program->Stop(SIGTERM));
        EXPECT_EQ(program->ExitCode(), 0);
    }
}
} // namespace
