/*
 * Drives a real browser through the web interface of a running program and checks what the pages
 * show, what their scripts do and what ends up in the configuration files. The base fixture writes
 * the settings, starts the program and then opens two clients on the same address: a plain HTTP
 * session for direct commands and the browser for everything a user sees. Derived fixtures add
 * their settings through a hook that runs before the start. The tests share one string full of
 * markup, placed in a category title, a log line, a server name and a nick, and a common page
 * check expects it to appear as plain text.
 */
#include "integration/BrowserSession.h"
#include "integration/ServerRunHelpers.h"
#include "integration/WebRunHelpers.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <vector>

namespace
{
// If a page put this in as markup, the image x would fail to load and its handler would set the
// title to x, which the title check in ExpectCleanPage notices. The two quotes at the end would
// close an attribute written with either kind of quote. The string is exactly 40 characters long
// and the server fixture asserts that, so a change here must keep the length.
const QString HOSTILE = QStringLiteral("<img src=x onerror=document.title='x'>\"'");
const QString TITLE = QStringLiteral("Ovrix ");

QString Text(const QJsonObject& answer, const char* field)
{
    // A missing field, or one that is not a string, gives an empty string. A check that some text
    // is absent would then pass on a page that never loaded, which is why the tests look at the ok
    // field first.
    return answer.value(QLatin1String(field)).toString();
}

// What every page of a session must show in the browser: it loaded, no script or resource failed, no marker is
// left, the menu is there, and the hostile category title changed nothing but shows as text.
void ExpectCleanPage(const QJsonObject& page)
{
    SCOPED_TRACE(Text(page, "url").toStdString());
    // A fatal failure in a helper leaves the helper and not the test that called it: the remaining
    // checks here are skipped, while the caller goes on with its next step.
    ASSERT_TRUE(page.value(QStringLiteral("ok")).toBool()) << Text(page, "error").toStdString();
    // Compared as joined text and not as a count, so a failure prints the errors themselves.
    EXPECT_EQ(BrowserErrors(page).join(u'\n').toStdString(), "");
    EXPECT_EQ(LeftMarkers(Text(page, "html")).join(u'\n').toStdString(), "");
    EXPECT_TRUE(Text(page, "title").startsWith(TITLE)) << Text(page, "title").toStdString();
    // The logout link stands for a logged-in page with its menu. For this reason the login form
    // and the comment list, which have no such link, cannot go through this function and are
    // checked by hand in their tests.
    EXPECT_TRUE(Text(page, "html").contains(QStringLiteral("w=logout"))) << Text(page, "html").toStdString();
    // Looks in the visible text and not in the HTML: the string is found there when the browser
    // shows its angle brackets and quotes as characters.
    EXPECT_TRUE(Text(page, "text").contains(HOSTILE));
}

// A running program with the web interface on loopback, an administrator and a guest login and a category with a
// hostile title, and a browser on it.
class WebBrowserRun : public ::testing::Test
{
protected:
    // Everything the program is to find at its start is written before Start. Prepare comes after
    // the common settings, so a derived fixture can replace them, but before Category.ini, which
    // would overwrite one written by Prepare. If an assertion fails here, googletest skips the
    // test body and still calls TearDown.
    void SetUp() override
    {
        EnableWebInterface(program);
        SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
        Prepare();
        program.WriteConfigFile(QStringLiteral("Category.ini"), "[General]\r\nCount=1\r\n[Cat#0]\r\nTitle=all\r\n"
                                                                "[Cat#1]\r\nTitle=" +
                                                                    HOSTILE.toUtf8() + "\r\n");
        ASSERT_TRUE(program.Start());
        // The address is known once the program runs, so both clients are made after the start.
        const QString address = WebInterfaceAddress(program);
        ASSERT_FALSE(address.isEmpty()) << program.StandardError().toStdString();
        curl = std::make_unique<CWebSession>(address);
        browser = std::make_unique<CBrowserSession>(QStringLiteral("http://") + address);
        ASSERT_TRUE(browser->IsStarted()) << browser->Errors().toStdString();
    }
    // The browser goes first, while the program can still answer it. A test that has already
    // stopped the program to read its files is not stopped a second time, but its exit code is
    // checked all the same. The reset also works when SetUp failed before there was a browser.
    void TearDown() override
    {
        browser.reset();
        if (program.IsRunning())
        {
            EXPECT_TRUE(program.Stop(SIGTERM));
        }
        EXPECT_EQ(program.ExitCode(), 0);
    }
    // Settings of a test before the program starts.
    virtual void Prepare() {}
    // The value of a form field of the page the browser shows.
    QString Field(const char* name)
    {
        return Text(browser->Script(
                        QStringLiteral("return document.querySelector('[name=%1]').value;").arg(QLatin1String(name))),
                    "value");
    }
    // Reads the checked property, because the value of a checkbox stays the same whether it is
    // ticked or not.
    bool Checked(const char* name)
    {
        return browser
            ->Script(QStringLiteral("return document.querySelector('[name=%1]').checked;").arg(QLatin1String(name)))
            .value(QStringLiteral("value"))
            .toBool();
    }
    // Reads the page's own refreshMs variable. A page without a number there gives -1, so a result
    // of 0 means that the page states it does not refresh, and not that the variable is missing.
    int RefreshMs()
    {
        return browser->Script(QStringLiteral("return refreshMs;")).value(QStringLiteral("value")).toInt(-1);
    }

    // Members are destroyed in reverse order, so both clients go before the program they talk to.
    COvrixProcess program;
    std::unique_ptr<CWebSession> curl;
    std::unique_ptr<CBrowserSession> browser;
};

TEST_F(WebBrowserRun, LoginLeadsToTheMenuEveryPageLoadsCleanAndLogoutEndsTheSession)
{
    const QJsonObject login = browser->Login(QStringLiteral("admin pw"));
    ExpectCleanPage(login);
    // Kept for the end of the test, where a page is asked for with this session after the logout.
    const QString session = browser->Session();
    ASSERT_FALSE(session.isEmpty()) << Text(login, "html").toStdString();

    // A log line the program writes with markup in it: a command handed over by a later start.
    ASSERT_EQ(program.RunAgain({HOSTILE}), 0);
    // The line must be in the log before the log page is opened further down, or the page could be
    // loaded too early to show it.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: ") + HOSTILE));

    for (const char* w : {"log", "sinfo", "debuglog", "myinfo", "stats", "kad", "graphs", "options"})
    {
        SCOPED_TRACE(w);
        // Goes from page to page by the menu, so each page must offer the link to the next one.
        // The selector matches a part of the link's address, whatever other parameters it carries.
        ExpectCleanPage(browser->Click(QStringLiteral(".menu a[href*='w=%1']").arg(QLatin1String(w))));
        // Confirms that the browser really moved: a click that left the previous page on screen
        // would otherwise pass the clean page check.
        EXPECT_TRUE(Text(browser->Script(QStringLiteral("return location.search;")), "value")
                        .contains(QStringLiteral("w=") + QLatin1String(w)));
        EXPECT_EQ(LowContrastTexts(*browser).join(u'\n').toStdString(), "");
    }
    EXPECT_TRUE(Text(browser->Page(QStringLiteral("log")), "text").contains(QStringLiteral("CLI: ") + HOSTILE));

    const QJsonObject logout = browser->Click(QStringLiteral(".menu a[href*='w=logout']"));
    ASSERT_TRUE(logout.value(QStringLiteral("ok")).toBool()) << Text(logout, "error").toStdString();
    // The login form is recognised by its field p. The clean page check does not fit here, since
    // it requires the logout link.
    EXPECT_TRUE(Text(logout, "html").contains(QStringLiteral("name=\"p\"")));
    EXPECT_EQ(BrowserErrors(logout).join(u'\n').toStdString(), "");
    // The old session's pages lead to the login form.
    const QJsonObject after = browser->Open(QStringLiteral("/?ses=%1&w=log").arg(session));
    // Two sides of the same result: the form is there, and nothing of a logged-in page comes with
    // it.
    EXPECT_TRUE(Text(after, "html").contains(QStringLiteral("name=\"p\""))) << Text(after, "html").toStdString();
    EXPECT_FALSE(Text(after, "html").contains(QStringLiteral("w=logout")));
}

TEST_F(WebBrowserRun, AWrongPasswordStaysOnTheLoginForm)
{
    const QJsonObject wrong = browser->Login(QStringLiteral("not it"));
    ASSERT_TRUE(wrong.value(QStringLiteral("ok")).toBool()) << Text(wrong, "error").toStdString();
    // No session may come from a refused login; the login form alone would not show that.
    EXPECT_TRUE(browser->Session().isEmpty());
    EXPECT_TRUE(Text(wrong, "html").contains(QStringLiteral("class=\"failed\"")));
    EXPECT_EQ(LeftMarkers(Text(wrong, "html")).join(u'\n').toStdString(), "");
    // The same browser logs in right after the refusal, so one wrong password must not block the
    // next attempt.
    ExpectCleanPage(browser->Login(QStringLiteral("guest pw")));
    EXPECT_FALSE(browser->Session().isEmpty());
}
TEST_F(WebBrowserRun, AGuestsChangesHaveNoEffect)
{
    ExpectCleanPage(browser->Login(QStringLiteral("guest pw")));
    // Puts a known line into the log, so that the guest's reset further down has something it
    // could remove.
    ASSERT_EQ(program.RunAgain({HOSTILE}), 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: ") + HOSTILE));

    ExpectCleanPage(browser->Page(QStringLiteral("options")));
    // All three values differ from the current ones (0, 120 and ticked), so a change that got
    // through would show in the fields checked next.
    const QJsonObject submitted = browser->Fill({{QStringLiteral("maxdown"), QStringLiteral("5")},
                                                 {QStringLiteral("refresh"), QStringLiteral("1")},
                                                 {QStringLiteral("gzip"), false}},
                                                QStringLiteral("input.apply"));
    ExpectCleanPage(submitted);
    // The form shows 0 for no limit, the page text calls it Unlimited, and the settings file
    // stores it as 65535, as checked at the end of this test.
    EXPECT_EQ(Field("maxdown"), QStringLiteral("0"));
    EXPECT_EQ(Field("refresh"), QStringLiteral("120"));
    EXPECT_TRUE(Checked("gzip"));
    EXPECT_TRUE(Text(submitted, "text").contains(QStringLiteral("Unlimited")));

    ExpectCleanPage(browser->Page(QStringLiteral("kad")));
    // The guest presses the link although it must do nothing: the status cell in the answer still
    // has to say Disconnected.
    const QJsonObject kad = browser->Click(QStringLiteral(".kadaction a"));
    ExpectCleanPage(kad);
    EXPECT_TRUE(Text(kad, "html").contains(QStringLiteral("<td class=\"kadstatus\">Disconnected</td>")));

    ExpectCleanPage(browser->Page(QStringLiteral("log")));
    const QJsonObject reset = browser->Click(QStringLiteral(".reset a"));
    ExpectCleanPage(reset);
    // The line handed over at the start of the test is still listed, so the reset did not empty
    // the log.
    EXPECT_TRUE(Text(reset, "text").contains(QStringLiteral("CLI: ") + HOSTILE));

    // Stopped before the file is read, so that it holds the final state and cannot change during
    // the check.
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString ini = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    // The line break in front ties the match to the start of a line, so a longer key that ends in
    // the same words does not count.
    EXPECT_TRUE(ini.contains(QStringLiteral("\nMaxDownload=65535"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("\nPageRefreshTime=120")));
    EXPECT_TRUE(ini.contains(QStringLiteral("\nUseGzip=1")));
}

TEST_F(WebBrowserRun, AnAdministratorsOptionChangeTakesEffectAndIsSaved)
{
    ExpectCleanPage(browser->Login(QStringLiteral("admin pw")));
    ExpectCleanPage(browser->Click(QStringLiteral(".menu a[href*='w=options']")));
    // The options page states no refresh of its own. The new refresh time is therefore checked on
    // the log page after the change.
    EXPECT_EQ(RefreshMs(), 0);
    // Four values that differ from one another, so a field saved under another's key would show up
    // in the checks.
    const QJsonObject submitted = browser->Fill({{QStringLiteral("maxdown"), QStringLiteral("33")},
                                                 {QStringLiteral("refresh"), QStringLiteral("45")},
                                                 {QStringLiteral("maxconnections"), QStringLiteral("77")},
                                                 {QStringLiteral("gzip"), false}},
                                                QStringLiteral("input.apply"));
    ExpectCleanPage(submitted);
    // These fields come from the page the program sent back after the submit, so they show what it
    // accepted and not what was typed.
    EXPECT_EQ(Field("maxdown"), QStringLiteral("33"));
    EXPECT_EQ(Field("refresh"), QStringLiteral("45"));
    EXPECT_EQ(Field("maxconnections"), QStringLiteral("77"));
    EXPECT_FALSE(Checked("gzip"));

    // The running program uses them at once: the header's limits, the pages' refresh.
    const QJsonObject log = browser->Page(QStringLiteral("log"));
    ExpectCleanPage(log);
    EXPECT_TRUE(Text(log, "html").contains(QStringLiteral("<span class=\"maxdownload\">33</span>")));
    EXPECT_TRUE(Text(log, "html").contains(QStringLiteral("<span class=\"maxconnection\">77</span>")));
    // The setting is in seconds and the page's variable in milliseconds: 45 becomes 45000.
    EXPECT_EQ(RefreshMs(), 45000);

    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString ini = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    // The values seen on the pages must also be in the file once the program has ended; the
    // unticked box is stored as 0.
    for (const char* line : {"\nMaxDownload=33", "\nPageRefreshTime=45", "\nUseGzip=0", "\nMaxConnections=77"})
        EXPECT_TRUE(ini.contains(QLatin1String(line))) << line;
}

TEST_F(WebBrowserRun, TheCommentListOpensAloneAndShowsTheNameAsText)
{
    const QString hash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // Adds the download by a direct post that carries password and link together, without the
    // browser. The percent codes in the link stand for the name Bob's <b>old</b> & new.avi, which
    // brings an apostrophe, a tag and an ampersand into the page.
    ASSERT_TRUE(curl->Post({QStringLiteral("w=password"), QStringLiteral("p=admin pw"),
                            QStringLiteral("c=ed2k://|file|Bob's%20%3Cb%3Eold%3C%2Fb%3E%20%26%20new.avi|1000|") + hash +
                                QStringLiteral("|/")})
                    .contains(QStringLiteral("result=\"OK\"")));
    // The comment list is asked for by file hash, so the download has to exist before the page is
    // opened.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading ")));
    ExpectCleanPage(browser->Login(QStringLiteral("admin pw")));
    const QJsonObject list = browser->Page(QStringLiteral("commentlist"), QStringLiteral("&filehash=") + hash);
    ASSERT_TRUE(list.value(QStringLiteral("ok")).toBool()) << Text(list, "error").toStdString();
    EXPECT_EQ(BrowserErrors(list).join(u'\n').toStdString(), "");
    EXPECT_EQ(LeftMarkers(Text(list, "html")).join(u'\n').toStdString(), "");
    EXPECT_EQ(Text(list, "title"), QStringLiteral("Comments"));
    EXPECT_TRUE(Text(list, "text").contains(QStringLiteral("Comments: Bob's ")));
    EXPECT_TRUE(Text(list, "text").contains(QStringLiteral(" & new.avi"))) << Text(list, "text").toStdString();
    // The name's tag must not arrive as a tag. The check covers the whole document, so it also
    // fails if the page's own markup ever uses a plain b element.
    EXPECT_FALSE(Text(list, "html").contains(QStringLiteral("<b>")));
    // This page stands alone without the menu, which is why it is checked step by step above and
    // not by ExpectCleanPage.
    EXPECT_FALSE(Text(list, "html").contains(QStringLiteral("w=logout")));
}

// A page of another site (served from another port of loopback) that the administrator opens while logged in:
// five hidden login posts and an image that would pause his download. None counts, none acts, and he is not locked
// out.
TEST_F(WebBrowserRun, AnotherSitesPageNeitherLocksTheAdministratorOutNorGivesCommands)
{
    const QString hash = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    ASSERT_TRUE(curl->Post({QStringLiteral("w=password"), QStringLiteral("p=admin pw"),
                            QStringLiteral("c=ed2k://|file|kept.bin|1000000|") + hash + QStringLiteral("|/")})
                    .contains(QStringLiteral("result=\"OK\"")));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading kept.bin")));
    ExpectCleanPage(browser->Login(QStringLiteral("admin pw")));
    const QString interface = curl->Base();
    // The link carries the administrator's real session and the right hash, so the page it is
    // requested from is what sets it apart from a valid command. The end of the test gives the
    // same command from the interface's own page and expects it to work.
    const QString pause =
        interface + QStringLiteral("/?ses=%1&w=transfer&op=pause&file=%2").arg(browser->Session(), hash);
    QTemporaryDir site;
    QFile file(site.filePath(QStringLiteral("trap.html")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The five posts run one after another with the passwords guess0 to guess4, and a failed
    // request is swallowed so that the loop goes on. The image is requested last and sets the
    // title to done whether it loads or fails. Once the title reads done, all six requests are
    // therefore over. Without no-cors the browser would hold the answers to cross-origin rules and
    // report the fetches as failed.
    file.write(QStringLiteral("<html><body><script>\n"
                              "async function run() {\n"
                              "  for (let i = 0; i < 5; ++i)\n"
                              "    await fetch('%1/', {method: 'POST', mode: 'no-cors',\n"
                              "                        body: new URLSearchParams('w=password&p=guess' + i)})\n"
                              "      .catch(() => 0);\n"
                              "  const img = new Image();\n"
                              "  img.onload = img.onerror = () => { document.title = 'done'; };\n"
                              "  img.src = '%2';\n"
                              "}\n"
                              "run();\n"
                              "</script></body></html>\n")
                   .arg(interface, pause)
                   .toUtf8());
    file.close();
    QProcess other;
    // Port 0 lets the system pick a free port, which the script prints as its first line. The
    // flush matters: output to a pipe is buffered, and serve_forever never returns to write it
    // out, so the test would wait in vain for the port.
    other.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import functools, http.server, sys\n"
                        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                        "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
                        "print(server.server_address[1], flush=True)\n"
                        "server.serve_forever()\n"),
         site.path()});
    ASSERT_TRUE(other.waitForReadyRead(20000));
    const QString otherPort = QString::fromLatin1(other.readLine().trimmed());
    // The script returns at once while the browser is still moving to the other page, so the
    // result is awaited by asking for the title again and again.
    browser->Script(QStringLiteral("location.href = 'http://127.0.0.1:%1/trap.html'; return 0;").arg(otherPort));
    EXPECT_TRUE(WaitUntil(
        [&] { return Text(browser->Script(QStringLiteral("return document.title;")), "value") == u"done"; }, 30000));
    // The small server runs until it is ended from outside. It has done its work once the title
    // has changed.
    other.kill();
    other.waitForFinished();

    const QJsonObject transfer = browser->Page(QStringLiteral("transfer"));
    ASSERT_TRUE(transfer.value(QStringLiteral("ok")).toBool()) << Text(transfer, "error").toStdString();
    EXPECT_TRUE(Text(transfer, "html").contains(QStringLiteral("w=logout"))) << "still logged in";
    EXPECT_FALSE(Text(transfer, "html").contains(QStringLiteral("<td class=\"state\">paused</td>")));
    // Both places are checked, the interface's front page and the program's log, since either
    // could report a counted attempt.
    EXPECT_FALSE(curl->Get(QString()).contains(QStringLiteral("Failed login attempt")));
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("Failed login attempt")));
    // The same command from the interface's own page does pause it.
    const QJsonObject own = browser->Page(QStringLiteral("transfer"), QStringLiteral("&op=pause&file=") + hash);
    // The counterpart to the check above: it proves that the command and the hash are right and
    // that a paused download really shows this cell. Without it, the absence of the cell would
    // prove nothing.
    EXPECT_TRUE(Text(own, "html").contains(QStringLiteral("<td class=\"state\">paused</td>")));
}

// Pages that refresh every two seconds and a graph point every second, with a small connection limit for the
// connection graph's scale.
class WebBrowserRefreshRun : public WebBrowserRun
{
protected:
    void Prepare() override
    {
        // Given in seconds; the test reads it back from the page as 2000 milliseconds.
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("PageRefreshTime"), QStringLiteral("2"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("StatGraphsInterval"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxConnections"), QStringLiteral("4"));
    }
};

// A line of zeros is drawn two pixels wide on the bottom row.
constexpr int ZERO_LINE_ROWS = 6;

// The pixels of a colour (within a small distance, for the line's smoothed edges) above the bottom rows.
int RaisedPixels(const QImage& image, QColor colour, int bottomRows)
{
    // Rows are counted from the top and the last bottomRows rows are left out; 0 takes the whole
    // image. A null image has no rows and gives 0, so callers must make sure that the picture
    // exists.
    int count = 0;
    for (int y = 0; y < image.height() - bottomRows; ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            // The distance is the sum of the differences in red, green and blue. For the line's
            // colour (32, 80, 192), a pixel of (50, 95, 210) is 18 + 15 + 18 = 51 away and counts,
            // while (60, 100, 205) is 28 + 20 + 13 = 61 away and does not.
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                60)
                ++count;
        }
    return count;
}

TEST_F(WebBrowserRefreshRun, GraphsDrawTheirPointsAndPagesRefreshThemselves)
{
    // Open connections to the program's port: the connection graph rises.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 8; ++i)
    {
        // The vector keeps the sockets open until the test ends; a socket that went out of scope
        // here would close its connection before the graph could show it.
        peers.push_back(std::make_unique<QTcpSocket>());
        peers.back()->connectToHost(QStringLiteral("127.0.0.1"), program.TcpPort());
        ASSERT_TRUE(peers.back()->waitForConnected(10000));
    }
    ExpectCleanPage(browser->Login(QStringLiteral("admin pw")));
    QJsonObject graphs = browser->Click(QStringLiteral(".menu a[href*='w=graphs']"));
    ExpectCleanPage(graphs);
    EXPECT_EQ(RefreshMs(), 2000);
    // The page loads itself again with the newer points (at least once), until one counts the connections.
    const QRegularExpression counted(QStringLiteral("Draw\\(\"graphconnections\", \\[[0-9,]*[1-9]"));
    // Waits for at least one reload, even if the first page already has a point above zero,
    // because the reload itself is under test, and for at most 15. The pattern needs a digit from
    // 1 to 9 in the list of points: 0,0,3 matches and 0,0,0 does not.
    for (int i = 0; i < 15 && (i == 0 || !counted.match(Text(graphs, "html")).hasMatch()); ++i)
    {
        graphs = browser->WaitForReload(15000);
        ASSERT_TRUE(graphs.value(QStringLiteral("ok")).toBool()) << Text(graphs, "error").toStdString();
        // The same page and category again, as parameters of their own.
        EXPECT_TRUE(Text(graphs, "url").contains(QStringLiteral("&w=graphs&cat=&dummy=")))
            << Text(graphs, "url").toStdString();
    }
    ExpectCleanPage(graphs);
    // The loop also ends when its 15 rounds are used up, so the match is asserted once more before
    // the drawing is examined.
    ASSERT_TRUE(counted.match(Text(graphs, "html")).hasMatch()) << Text(graphs, "html").toStdString();

    QTemporaryDir shots;
    const QString drawn = shots.filePath(QStringLiteral("connections.png"));
    ASSERT_TRUE(browser->Screenshot(drawn, QStringLiteral("#graphconnections")).value(QStringLiteral("ok")).toBool());
    const QImage image(drawn);
    // An unreadable picture would count as no pixels and look like a graph that was not drawn.
    ASSERT_FALSE(image.isNull());
    // The line of the connections, above the bottom rows where a graph of nothing lies.
    EXPECT_GT(RaisedPixels(image, QColor(0x20, 0x50, 0xc0), ZERO_LINE_ROWS), 10)
        << Text(graphs, "html").right(1200).toStdString();
    // The same canvas left blank has none of it.
    const QString blank = shots.filePath(QStringLiteral("blank.png"));
    // Clears the canvas in the open page, so the second picture has the same size and surroundings
    // and lacks just the drawing.
    browser->Script(QStringLiteral("var c = document.getElementById('graphconnections');"
                                   "c.getContext('2d').clearRect(0, 0, c.width, c.height); return 1;"));
    ASSERT_TRUE(browser->Screenshot(blank, QStringLiteral("#graphconnections")).value(QStringLiteral("ok")).toBool());
    // Here no bottom rows are left out: even the line of zeros has to be gone. This shows that the
    // pixels counted before came from the drawing and not from something else in that colour.
    EXPECT_EQ(RaisedPixels(QImage(blank), QColor(0x20, 0x50, 0xc0), 0), 0);
    EXPECT_NE(QImage(blank), image);

    // The options and statistics pages do not refresh.
    browser->Page(QStringLiteral("options"));
    EXPECT_EQ(RefreshMs(), 0);
    browser->Page(QStringLiteral("stats"));
    EXPECT_EQ(RefreshMs(), 0);
    browser->Page(QStringLiteral("kad"));
    // This page does refresh, so the zeros before it belong to those two pages and the setting is
    // still in force.
    EXPECT_EQ(RefreshMs(), 2000);
}
// Connected to a server whose name is hostile, in the catalogue and on the wire: exactly 40 characters, shown whole.
class WebBrowserServerRun : public WebBrowserRun
{
protected:
    void Prepare() override
    {
        // The server tells the same name itself once logged in.
        server = std::make_unique<CScriptedServer>(QStringList{QStringLiteral("--ident"), HOSTILE}, 120);
        // The server is made first because the file below needs its port. If this assertion fails,
        // the rest of Prepare is skipped and SetUp carries on, but the test body does not run.
        ASSERT_EQ(HOSTILE.size(), 40);
        program.WriteConfigFile(QStringLiteral("staticservers.dat"),
                                QStringLiteral("localhost:%1,1,%2\r\n").arg(server->Port()).arg(HOSTILE).toUtf8());
        // Makes the program connect by itself after the start; the test has no step of its own for
        // that.
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    }

    // TearDown stops the program before the fixture's members are destroyed, so the server stays
    // up for as long as the program runs.
    std::unique_ptr<CScriptedServer> server;
};

TEST_F(WebBrowserServerRun, AHostileServerNameShowsAsTextOnEveryPage)
{
    // The name appears on the pages once the connection stands, so the test waits for the login to
    // finish before it opens the first one.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is"))) << program.ReadLog().toStdString();
    ExpectCleanPage(browser->Login(QStringLiteral("admin pw")));
    for (const char* w : {"log", "kad", "graphs", "options", "stats"})
    {
        SCOPED_TRACE(w);
        const QJsonObject page = browser->Page(QLatin1String(w));
        ExpectCleanPage(page);
        // The name and the text of the link behind it are matched in one piece, so a name that was
        // cut short or lost its last quotes would fail.
        EXPECT_TRUE(Text(page, "text").contains(HOSTILE + QStringLiteral(" (Disconnect)")))
            << Text(page, "text").toStdString();
        EXPECT_TRUE(Text(page, "html").contains(QStringLiteral("class=\"connection high\"")));
    }
}
// Stored statistics and a hostile nick.
class WebBrowserStatsRun : public WebBrowserRun
{
protected:
    void Prepare() override
    {
        // Round numbers for the rows checked in the test: 3758096384 bytes are 3.5 times 1024
        // cubed, and 1879048192 bytes are 1.75 times that.
        program.WriteConfigFile(QStringLiteral("statistics.ini"),
                                "[Statistics]\r\nDownSuccessfulSessions=7\r\nDownFailedSessions=2\r\n"
                                "TotalDownloadedBytes=3758096384\r\nTotalUploadedBytes=1879048192\r\n");
        // Empty: every section opens.
        program.SetPreference(QStringLiteral("Statistics"), QStringLiteral("statsExpandedTreeItems"), QString());
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Nick"), HOSTILE);
    }
};

// The statistics page in the browser: the tree's rows with the stored values, every image of it loaded, the nick
// as text.
TEST_F(WebBrowserStatsRun, TheStatisticsPageShowsTheTreeWithItsValues)
{
    ExpectCleanPage(browser->Login(QStringLiteral("admin pw")));
    const QJsonObject stats = browser->Click(QStringLiteral(".menu a[href*='w=stats']"));
    ExpectCleanPage(stats);
    const QString text = Text(stats, "text");
    // Derived from the stored values: 7 successful and 2 failed sessions make 9, and 1.75 GB sent
    // against 3.50 GB received is a ratio of 1 to 2.00.
    for (const char* row : {"Download Sessions: 9", "Downloaded Data: 3.50 GB", "Uploaded Data: 1.75 GB",
                            "Cumulative UL:DL Ratio: 1 : 2.00"})
        EXPECT_TRUE(text.contains(QLatin1String(row))) << row << "\n" << text.toStdString();
    // The rows of a collapsed section are in the document, hidden.
    for (const char* row : {"Successful Download Sessions: 7 (77.8%)", "Failed Download Sessions: 2 (22.2%)"})
    {
        // The shares are taken from the 9 sessions: 7 of 9 is 77.8% and 2 of 9 is 22.2%. The
        // visible text must lack these rows while the HTML has them.
        EXPECT_FALSE(text.contains(QLatin1String(row))) << row;
        EXPECT_TRUE(Text(stats, "html").contains(QLatin1String(row))) << row;
    }
    // The tree's rows and folders, each with the image of its kind.
    const QJsonObject images =
        browser->Script(QStringLiteral("return Array.from(document.images).filter(i => i.src.includes('stats_'))"
                                       ".map(i => i.complete && i.naturalWidth > 0 ? 'ok' : i.src);"));
    // Each entry is ok for a loaded image, or the image's address otherwise, so a failure names
    // the one that is missing. A broken image also counts as complete in the browser, which is why
    // the script asks for its natural width too.
    const QJsonArray loaded = images.value(QStringLiteral("value")).toArray();
    // Without a minimum, a page with no matching images would pass the loop below.
    EXPECT_GT(loaded.size(), 20);
    for (const QJsonValue image : loaded)
        EXPECT_EQ(image.toString(), QStringLiteral("ok"));
    // The picture goes into a folder beside the program's binary and not into a temporary one, so
    // it is still there after the test.
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    EXPECT_TRUE(browser->Screenshot(QDir(folder).filePath(QStringLiteral("web-statistics.png")))
                    .value(QStringLiteral("ok"))
                    .toBool());
}
} // namespace
