/*
 * Starts the real program with its web interface, reads its pages through curl and checks the HTML
 * text that comes back. The fixture prepares the settings before the start, takes the address from
 * the log and stops the program after each test, which also has to end with exit code 0. Markup is
 * planted in two places, a category title and a log line, so the pages must show it escaped. One
 * test reads the pages as administrator, the other as guest, and both try to clear the log.
 */
#include "TestTools.h"
#include "TestWait.h"
#include "WebRunHelpers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace
{
const QString HOSTILE_CATEGORY = QStringLiteral("<img src=x onerror=document.title='x'>");
const QString HOSTILE_COMMAND = QStringLiteral("<b>&\"q\"</b>");
const QStringList PAGES = {QStringLiteral("log"), QStringLiteral("sinfo"), QStringLiteral("debuglog"),
                           QStringLiteral("myinfo"), QStringLiteral("stats")};

// A running program with the web interface on loopback, an administrator and a guest password and two
// categories, one with a hostile title.
class WebPagesRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnableWebInterface(program);
        SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
        // Must be written before Start, as the program is expected to come up with these
        // categories. The section Cat#1 is the one the page checks later look for as the option
        // with value 1.
        program.WriteConfigFile(
            QStringLiteral("Category.ini"),
            "[General]\r\nCount=1\r\n[Cat#0]\r\nTitle=all\r\n[Cat#1]\r\nTitle=" + HOSTILE_CATEGORY.toUtf8() + "\r\n");
        ASSERT_TRUE(program.Start());
        // The port setting is 0, so the port in use is known only from the log of the running
        // program; that is why curl is created here and not with the fixture.
        const QString address = WebInterfaceAddress(program);
        ASSERT_FALSE(address.isEmpty()) << program.StandardError().toStdString();
        curl = std::make_unique<CWebSession>(address);
    }
    void TearDown() override
    {
        EXPECT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0);
    }
    QString Login(const char* password)
    {
        const QString session = curl->Login(QString::fromLatin1(password));
        EXPECT_FALSE(session.isEmpty());
        return session;
    }
    // more is appended to the query as it stands, so it has to begin with '&', as in "&clear=yes".
    QString Page(const QString& session, const QString& w, const QString& more = {})
    {
        return curl->Page(session, w, more);
    }
    // A log line the program writes with markup in it: a command handed over by a later start.
    QString WriteHostileLogLine()
    {
        // The second start only hands its argument over and must return 0. Waiting for the log
        // line afterwards makes sure that the running program has taken the command before a test
        // fetches a page.
        EXPECT_EQ(program.RunAgain({HOSTILE_COMMAND}), 0);
        const QString line = QStringLiteral("CLI: ") + HOSTILE_COMMAND;
        EXPECT_TRUE(program.WaitForLogLine(line)) << program.ReadLog().toStdString();
        return line;
    }

    COvrixProcess program;
    std::unique_ptr<CWebSession> curl;
};

void ExpectNoMarkerLeft(const QString& page, const QString& w)
{
    // A marker is one run of letters, digits or underscores in square brackets: "[Name]" matches,
    // "[]" and "[a b]" do not. The search covers the whole page, so log text with a single
    // bracketed word would fail it too.
    const QRegularExpressionMatch left = QRegularExpression(QStringLiteral("\\[[A-Za-z0-9_]+\\]")).match(page);
    EXPECT_FALSE(left.hasMatch()) << w.toStdString() << ": " << left.captured(0).toStdString();
    // The start and the end are both checked, so a page cut short or with output before the
    // doctype fails even when no marker is left.
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>"))) << page.left(300).toStdString();
    EXPECT_TRUE(page.trimmed().endsWith(QStringLiteral("</html>"))) << w.toStdString();
}

TEST_F(WebPagesRun, AdministratorSeesEveryPageFilledFromTheProgram)
{
    const QString session = Login("admin pw");
    const QString hostileLine = WriteHostileLogLine();
    // Limits set while the program runs are the ones the header shows.
    ASSERT_EQ(program.RunAgain({QStringLiteral("limits=10,40")}), 0);
    // The command is handed over by another process; without this wait the first page could still
    // show the old limits.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: limits=10,40")));
    for (const QString& w : PAGES)
    {
        SCOPED_TRACE(w.toStdString());
        const QString page = Page(session, w);
        ExpectNoMarkerLeft(page, w);
        // The session id of this login is part of the expected link, so a link without it or with
        // another one fails.
        EXPECT_TRUE(page.contains(QStringLiteral("Disconnected (<a href=\"?ses=%1&w=server&c=connect\">Connect To "
                                                 "Any Server</a>)")
                                      .arg(session)));
        EXPECT_TRUE(page.contains(
            QStringLiteral("Disconnected (<a href=\"?ses=%1&w=kad&c=connect\">Connect</a>)").arg(session)));
        // The first number of "limits=10,40" is the upload limit and the second the download
        // limit; 10 here and 40 below would change places if the two were mixed up.
        EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"maxupload\">10</span>")))
            << page.mid(page.indexOf(QStringLiteral("class=\"speeds\"")), 600).toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"maxdownload\">40</span>")));
        EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"curupload\">0.0</span>")));
        // Two categories: the links' list, the hostile title as text only.
        EXPECT_TRUE(page.contains(QStringLiteral("<option value=\"1\">") + HtmlEscaped(HOSTILE_CATEGORY) +
                                  QStringLiteral("</option>")));
        // Looks for the raw tag anywhere in the page, since the escaped option above could be
        // right while another place writes the title unescaped.
        EXPECT_FALSE(page.contains(QStringLiteral("<img src=x")));
        EXPECT_FALSE(page.contains(QStringLiteral("<b>&")));
        // The stats page is the exception with 0; the other four carry 120000.
        EXPECT_TRUE(page.contains(QStringLiteral("var refreshMs = %1;").arg(w == u"stats" ? 0 : 120000)));
    }
    const QString log = Page(session, QStringLiteral("log"));
    // The log line is expected as "CLI: &lt;b&gt;&amp;&quot;q&quot;&lt;/b&gt;" with its line end
    // directly behind it.
    EXPECT_TRUE(log.contains(HtmlEscaped(hostileLine) + u'\n')) << hostileLine.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("<br /><a name=\"end\"></a></div>")));
    EXPECT_TRUE(log.contains(QStringLiteral("w=log&amp;clear=yes#end\">Reset</a>")));
    // No server was connected: its pane holds nothing but the anchor.
    EXPECT_TRUE(Page(session, QStringLiteral("sinfo"))
                    .contains(QStringLiteral("<div class=\"serverinfo pane\"><br /><a name=\"end\"></a></div>")));

    const QString cleared = Page(session, QStringLiteral("log"), QStringLiteral("&clear=yes"));
    // The answer to the clearing request itself must already be without the line.
    EXPECT_FALSE(cleared.contains(HtmlEscaped(hostileLine)));
    // A second request without the clear field shows that the pane was emptied, not just left out
    // of one answer.
    EXPECT_FALSE(Page(session, QStringLiteral("log")).contains(HtmlEscaped(hostileLine)));
}

TEST_F(WebPagesRun, GuestSeesNoServerLinksAndCannotClearThePanes)
{
    // Written before the guest logs in, so that there is something in the log which the refused
    // clearing could have removed.
    const QString hostileLine = WriteHostileLogLine();
    const QString session = Login("guest pw");
    for (const QString& w : PAGES)
    {
        SCOPED_TRACE(w.toStdString());
        const QString page = Page(session, w);
        ExpectNoMarkerLeft(page, w);
        // Covers connect and disconnect alike, because the text stops right after "c=".
        EXPECT_FALSE(page.contains(QStringLiteral("&w=server&c=")));
        // No limit was set for downloads.
        EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"maxdownload\">Unlimited</span>")));
        // The Kademlia page refuses a guest's commands itself; the link is offered.
        EXPECT_TRUE(page.contains(
            QStringLiteral("Disconnected (<a href=\"?ses=%1&w=kad&c=connect\">Connect</a>)").arg(session)));
    }
    // The guest's clearing request gets the normal page with the line in it, and the next request
    // shows that nothing was removed later either.
    EXPECT_TRUE(Page(session, QStringLiteral("log"), QStringLiteral("&clear=yes")).contains(HtmlEscaped(hostileLine)));
    EXPECT_TRUE(Page(session, QStringLiteral("log")).contains(HtmlEscaped(hostileLine)));
}
} // namespace
