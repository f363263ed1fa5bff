#include "TestPaths.h"
#include "TestTools.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
#include "integration/BrowserSession.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Three downloads without sources: one with a name full of what a page must escape, one large, one small.
struct SDownload
{
    QString name;
    qint64 size;
    QString hash;
};
// Links are cleaned on the way in: the quotes become '-'.
const SDownload HOSTILE{QStringLiteral("it's [fsize] & \"x\".avi"), 5000000,
                        QStringLiteral("1A2B3C4D5E6F708192A3B4C5D6E7F801")};
const SDownload LARGE{QStringLiteral("beta.iso"), 20000000, QStringLiteral("2B3C4D5E6F708192A3B4C5D6E7F80112")};
const SDownload SMALL{QStringLiteral("gamma.mp3"), 1000000, QStringLiteral("3C4D5E6F708192A3B4C5D6E7F8011223")};
constexpr int BAR_WIDTH = 200; // the shipped template's

QString Link(const SDownload& download)
{
    // Joined, not formatted: the name's escapes would read as placeholders.
    return QStringLiteral("ed2k://|file|") + QString::fromLatin1(QUrl::toPercentEncoding(download.name)) +
           QStringLiteral("|%1|%2|/").arg(download.size).arg(download.hash);
}

// The rows of the download list by hash, each row's markup.
QMap<QString, QString> DownloadRows(const QString& page)
{
    QMap<QString, QString> rows;
    const QRegularExpression row(QStringLiteral("<tr class=\"download [^\"]*\" id=\"d([0-9A-F]{32})\".*?</tr>"),
                                 QRegularExpression::DotMatchesEverythingOption);
    for (auto it = row.globalMatch(page); it.hasNext();)
    {
        const QRegularExpressionMatch match = it.next();
        rows.insert(match.captured(1), match.captured(0));
    }
    return rows;
}

QStringList RowOrder(const QString& page)
{
    QStringList hashes;
    const QRegularExpression row(QStringLiteral("<tr class=\"download [^\"]*\" id=\"d([0-9A-F]{32})\""));
    for (auto it = row.globalMatch(page); it.hasNext();)
        hashes << it.next().captured(1);
    return hashes;
}

QString RowState(const QString& row)
{
    return QRegularExpression(QStringLiteral("<td class=\"state\">([a-z]*)</td>")).match(row).captured(1);
}

// The bar's images: the percent bar (height 4) and the runs (height 12), each as image name and width.
struct SBar
{
    QList<QPair<QString, int>> percent;
    QList<QPair<QString, int>> runs;
};

SBar ReadBar(const QString& row)
{
    SBar bar;
    const QRegularExpression image(
        QStringLiteral("<img src=\"/images/([a-z_0-9]+\\.gif)\" height=\"(\\d+)\" width=\"(\\d+)\" alt=\"\">"));
    for (auto it = image.globalMatch(row); it.hasNext();)
    {
        const QRegularExpressionMatch match = it.next();
        (match.captured(2) == u"4" ? bar.percent : bar.runs).append({match.captured(1), match.captured(3).toInt()});
    }
    return bar;
}

int RunWidths(const SBar& bar)
{
    int sum = 0;
    for (const auto& run : bar.runs)
        sum += run.second;
    return sum;
}

QString Text(const QJsonObject& answer, const char* field)
{
    return answer.value(QLatin1String(field)).toString();
}

QJsonObject ReadPartMet(const QString& path)
{
    const QByteArray out =
        RunTool(QStringLiteral("python3"),
                {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"), QStringLiteral("read"), path});
    return QJsonDocument::fromJson(out).object();
}

// A running program with the web interface on loopback, an administrator and a guest, two categories and the
// three downloads added through the transfer page's own link box.
class WebTransferRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnableWebInterface(program);
        temp = QDir(program.Home()).filePath(QStringLiteral("temp"));
        ASSERT_TRUE(QDir().mkpath(temp));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("TempDir"), temp);
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Password"),
                              LegacyWebDigest(QStringLiteral("admin pw")));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("PasswordLow"),
                              LegacyWebDigest(QStringLiteral("guest pw")));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("UseLowRightsUser"), QStringLiteral("1"));
        program.WriteConfigFile(QStringLiteral("Category.ini"),
                                "[General]\r\nCount=1\r\n[Cat#0]\r\nTitle=all\r\n[Cat#1]\r\nTitle=films\r\n");
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(web.Connect(program)) << program.StandardError().toStdString();
        admin = web.Login(QStringLiteral("admin pw"));
        guest = web.Login(QStringLiteral("guest pw"));
        ASSERT_FALSE(admin.isEmpty());
        ASSERT_FALSE(guest.isEmpty());
        for (const SDownload& download : {HOSTILE, LARGE, SMALL})
            Transfer(admin, QStringLiteral("&ed2k=") + QString::fromLatin1(QUrl::toPercentEncoding(Link(download))));
        ASSERT_EQ(DownloadRows(Transfer(admin)).size(), 3) << program.ReadLog().toStdString();
    }
    void TearDown() override
    {
        if (program.IsRunning())
        {
            EXPECT_TRUE(program.Stop(SIGTERM));
            EXPECT_EQ(program.ExitCode(), 0);
        }
    }
    QString Transfer(const QString& session, const QString& more = {})
    {
        return web.Get(QStringLiteral("?ses=%1&w=transfer").arg(session) + more);
    }
    QString Row(const QString& session, const SDownload& download, const QString& more = {})
    {
        return DownloadRows(Transfer(session, more)).value(download.hash);
    }
    // The part.met of the download, found by its hash among the temporary folder's.
    QJsonObject PartMet(const SDownload& download) const
    {
        for (const QString& name : QDir(temp).entryList({QStringLiteral("*.part.met")}, QDir::Files))
        {
            const QJsonObject met = ReadPartMet(QDir(temp).filePath(name));
            if (met[QStringLiteral("hash")].toString() == download.hash)
                return met;
        }
        return {};
    }

    COvrixProcess program;
    CWebSession web;
    QString temp;
    QString admin;
    QString guest;
};

TEST_F(WebTransferRun, RowsShowEveryDownloadEscapedWithBarsOfTheTemplatesWidth)
{
    const QString page = Transfer(admin);
    // "Auto [Hi]" is the automatic priority's own text.
    const QRegularExpressionMatch left =
        QRegularExpression(QStringLiteral("\\[(?!Hi\\]|No\\]|Lo\\])[A-Za-z0-9_!]+\\]")).match(page);
    EXPECT_FALSE(left.hasMatch()) << left.captured(0).toStdString();

    // The name comes out as text everywhere: in the scripts' strings no apostrophe of it survives, and no marker
    // inside it was replaced. The information text sits in a double-quoted attribute, where an apostrophe is text.
    const QString row = DownloadRows(page).value(HOSTILE.hash);
    const QString shown = QStringLiteral("it&#8217;s &#91;fsize] &amp; -x-.avi");
    EXPECT_TRUE(row.contains(QStringLiteral("data-name=\"") + shown + u'"')) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("'") + shown + QStringLiteral("')\">Rename")));
    EXPECT_TRUE(row.contains(QStringLiteral(">") + shown + QStringLiteral("</a></td>")));
    QString scripts = row;
    scripts.remove(QRegularExpression(QStringLiteral(" title=\"[^\"]*\"")));
    EXPECT_FALSE(scripts.contains(QStringLiteral("it's"))) << scripts.toStdString();
    EXPECT_FALSE(row.contains(QStringLiteral("[fsize]")));
    EXPECT_TRUE(row.contains(QStringLiteral("data-size=\"5000000\"")));
    EXPECT_TRUE(row.contains(QStringLiteral("href=\"ed2k://|file|it&#8217;s%20&#91;fsize]%20&amp;%20-x-.avi|5000000|") +
                             HOSTILE.hash + QStringLiteral("|/\"")))
        << row.toStdString();

    for (const SDownload& download : {HOSTILE, LARGE, SMALL})
    {
        SCOPED_TRACE(download.name.toStdString());
        const QString line = DownloadRows(page).value(download.hash);
        EXPECT_EQ(RowState(line), QStringLiteral("waiting"));
        // The information text's header (name, hash, size and progress) ends in a blank line, in the tip and in
        // the script's message alike; the list tip's own mark for it never reaches the page.
        EXPECT_FALSE(line.contains(QStringLiteral("br_head"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("(0.0%)<br /><br />part.met file: "))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("(0.0%)\\n\\npart.met file: "))) << line.toStdString();
        const SBar bar = ReadBar(line);
        // Nothing is downloaded and no source offers a part: a transparent percent bar of 5 pixels and one red run
        // over the whole width.
        ASSERT_EQ(bar.percent.size(), 1);
        EXPECT_EQ(bar.percent[0], qMakePair(QStringLiteral("transparent.gif"), 5));
        EXPECT_EQ(RunWidths(bar), BAR_WIDTH);
        EXPECT_EQ(bar.runs, (QList<QPair<QString, int>>{{QStringLiteral("red.gif"), BAR_WIDTH}}));
    }
    EXPECT_TRUE(page.contains(QStringLiteral("Total Files: 3")));
    EXPECT_TRUE(web.Get(QStringLiteral("images/p_blue3.gif")).startsWith(QStringLiteral("GIF89a")));
}

TEST_F(WebTransferRun, CommandsChangeTheDownloadsOnDisk)
{
    // Pause: the row and its bar turn to the paused images, part.met says paused.
    QString row = Row(admin, HOSTILE, QStringLiteral("&op=pause&file=") + HOSTILE.hash);
    EXPECT_EQ(RowState(row), QStringLiteral("paused"));
    for (const auto& image : ReadBar(row).percent + ReadBar(row).runs)
        EXPECT_TRUE(image.first.startsWith(QStringLiteral("p_")) || image.first == u"transparent.gif")
            << image.first.toStdString();
    EXPECT_EQ(PartMet(HOSTILE)[QStringLiteral("status")].toInt(), 1);
    // Stop keeps it held; resume lets it go again and part.met loses the status tag.
    EXPECT_EQ(RowState(Row(admin, HOSTILE, QStringLiteral("&op=stop&file=") + HOSTILE.hash)),
              QStringLiteral("stopped"));
    EXPECT_EQ(RowState(Row(admin, HOSTILE, QStringLiteral("&op=resume&file=") + HOSTILE.hash)),
              QStringLiteral("waiting"));
    EXPECT_EQ(PartMet(HOSTILE)[QStringLiteral("status")].toInt(-1), 0);

    // Priorities: 0, 1, 2 as they are, automatic stored as 5.
    struct SPriority
    {
        const char* op;
        int stored;
        const char* shown;
    };
    for (const SPriority& priority : {SPriority{"priohigh", 2, "High"}, SPriority{"priolow", 0, "Low"},
                                      SPriority{"prioauto", 5, "Auto [Hi]"}, SPriority{"prionormal", 1, "Normal"}})
    {
        SCOPED_TRACE(priority.op);
        row = Row(admin, LARGE, QStringLiteral("&op=%1&file=%2").arg(QString::fromLatin1(priority.op), LARGE.hash));
        EXPECT_TRUE(
            row.contains(QStringLiteral("<td class=\"priority\">%1</td>").arg(QString::fromLatin1(priority.shown))))
            << row.toStdString();
        EXPECT_EQ(PartMet(LARGE)[QStringLiteral("dl_priority")].toInt(), priority.stored);
    }
    // Automatic priority from the state the download already had: high stays high, only the flag changes.
    Transfer(admin, QStringLiteral("&op=priohigh&file=") + LARGE.hash);
    Transfer(admin, QStringLiteral("&op=prioauto&file=") + LARGE.hash);
    EXPECT_EQ(PartMet(LARGE)[QStringLiteral("dl_priority")].toInt(), 5);

    // Category: moved into "films", which the filter by category then shows alone; a category that does not
    // exist moves nothing.
    Transfer(admin, QStringLiteral("&op=setcat&filecat=1&file=") + LARGE.hash);
    EXPECT_EQ(PartMet(LARGE)[QStringLiteral("category")].toInt(), 1);
    Transfer(admin, QStringLiteral("&op=setcat&filecat=7&file=") + LARGE.hash);
    Transfer(admin, QStringLiteral("&op=setcat&filecat=-1&file=") + LARGE.hash);
    EXPECT_EQ(PartMet(LARGE)[QStringLiteral("category")].toInt(), 1);
    EXPECT_EQ(DownloadRows(Transfer(admin, QStringLiteral("&cat=1"))).keys(), QStringList{LARGE.hash});

    // Cancel: the row and every file of the download go.
    const int before = int(QDir(temp).entryList(QDir::Files).size());
    EXPECT_FALSE(
        DownloadRows(Transfer(admin, QStringLiteral("&cat=0&op=cancel&file=") + SMALL.hash)).contains(SMALL.hash));
    EXPECT_TRUE(PartMet(SMALL).isEmpty());
    EXPECT_LT(int(QDir(temp).entryList(QDir::Files).size()), before);

    // After a restart the downloads load as the commands left them.
    ASSERT_TRUE(program.Stop(SIGTERM));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(web.Connect(program));
    const QString session = web.Login(QStringLiteral("admin pw"));
    const QMap<QString, QString> rows = DownloadRows(Transfer(session));
    EXPECT_EQ(rows.keys(), (QStringList{HOSTILE.hash, LARGE.hash}));
    EXPECT_TRUE(rows.value(LARGE.hash).contains(QStringLiteral("<td class=\"priority\">Auto [Hi]</td>")));
    EXPECT_TRUE(rows.value(LARGE.hash).contains(QStringLiteral("<td class=\"category\">films</td>")));
}

TEST_F(WebTransferRun, RenameCleansTheNameAndRefusesWhatCannotBeAFileName)
{
    const auto rename = [this](const QString& name)
    {
        Transfer(admin, QStringLiteral("&op=rename&file=%1&name=%2")
                            .arg(SMALL.hash, QString::fromLatin1(QUrl::toPercentEncoding(name))));
        return PartMet(SMALL)[QStringLiteral("name")].toString();
    };
    EXPECT_EQ(rename(QStringLiteral("new: name?.mp3")), QStringLiteral("new name.mp3"));
    for (const QString& refused :
         {QString(), QStringLiteral("   "), QStringLiteral("a/b.mp3"), QStringLiteral("a\\b.mp3"), QStringLiteral("."),
          QStringLiteral(".."), QStringLiteral("?*"), QStringLiteral(" .. ")})
    {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_EQ(rename(refused), QStringLiteral("new name.mp3"));
    }
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("\"a/b.mp3\" cannot be a file name")));
    EXPECT_TRUE(DownloadRows(Transfer(admin)).value(SMALL.hash).contains(QStringLiteral("data-name=\"new name.mp3\"")));
}

TEST_F(WebTransferRun, GuestsUnknownHashesAndOutOfRangeMenusChangeNothing)
{
    const QJsonObject before = PartMet(HOSTILE);
    const QString config = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    for (const QString& op :
         {QStringLiteral("pause"), QStringLiteral("stop"), QStringLiteral("priohigh"),
          QStringLiteral("rename&name=x.avi"), QStringLiteral("setcat&filecat=1"), QStringLiteral("cancel")})
    {
        SCOPED_TRACE(op.toStdString());
        EXPECT_EQ(RowState(Row(guest, HOSTILE, QStringLiteral("&op=%1&file=%2").arg(op, HOSTILE.hash))),
                  QStringLiteral("waiting"));
        // A hash of no download, and text that is no hash.
        Transfer(admin, QStringLiteral("&op=%1&file=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").arg(op));
        Transfer(admin, QStringLiteral("&op=%1&file=%2zz").arg(op, HOSTILE.hash.left(30)));
    }
    Transfer(guest, QStringLiteral("&c=menuprio&p=high"));
    Transfer(guest, QStringLiteral("&clearcompleted=all"));
    EXPECT_EQ(PartMet(HOSTILE), before);
    EXPECT_EQ(DownloadRows(Transfer(admin)).size(), 3);

    // Column menus: an index outside the table is ignored; one inside it hides the column. A guest's choice stays
    // in his session; the administrator's holds for him and is written to the settings at once.
    for (const char* index : {"8", "-1", "99999999999", "x"})
        Transfer(admin, QStringLiteral("&c=menudown&v=1&m=") + QString::fromLatin1(index));
    EXPECT_EQ(QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini"))), config);
    EXPECT_TRUE(Row(admin, LARGE).contains(QStringLiteral("<td class=\"size\">")));
    Transfer(guest, QStringLiteral("&c=menudown&m=1&v=1"));
    EXPECT_TRUE(Row(guest, LARGE).contains(QStringLiteral("<td class=\"size\"></td>")));
    EXPECT_FALSE(Row(admin, LARGE).contains(QStringLiteral("<td class=\"size\"></td>")));
    EXPECT_EQ(QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini"))), config);
    Transfer(admin, QStringLiteral("&c=menudown&m=1&v=1"));
    EXPECT_TRUE(Row(admin, LARGE).contains(QStringLiteral("<td class=\"size\"></td>")));
    EXPECT_TRUE(QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")))
                    .contains(QStringLiteral("downloadColumnHidden=0,1,0,0,0,0,0,0")));
}

TEST_F(WebTransferRun, SortingAndTheSessionsLastCategory)
{
    EXPECT_EQ(RowOrder(Transfer(admin, QStringLiteral("&sort=dname"))),
              (QStringList{LARGE.hash, SMALL.hash, HOSTILE.hash}));
    EXPECT_EQ(RowOrder(Transfer(admin, QStringLiteral("&sort=dsize"))),
              (QStringList{LARGE.hash, HOSTILE.hash, SMALL.hash}));
    // A direction without a sort word changes nothing; with one it turns the order round.
    EXPECT_EQ(RowOrder(Transfer(admin, QStringLiteral("&sortreverse=true"))),
              (QStringList{LARGE.hash, HOSTILE.hash, SMALL.hash}));
    EXPECT_EQ(RowOrder(Transfer(admin, QStringLiteral("&sort=dsize&sortreverse=true"))),
              (QStringList{SMALL.hash, HOSTILE.hash, LARGE.hash}));

    // A session keeps the category it chose last; another session has its own.
    Transfer(admin, QStringLiteral("&op=setcat&filecat=1&file=") + SMALL.hash);
    EXPECT_EQ(RowOrder(Transfer(admin, QStringLiteral("&cat=1"))), QStringList{SMALL.hash});
    const QString page = Transfer(admin);
    EXPECT_EQ(RowOrder(page), QStringList{SMALL.hash});
    EXPECT_TRUE(page.contains(QStringLiteral("&amp;w=transfer&cat=1&amp;sort=dname")));
    EXPECT_EQ(RowOrder(Transfer(guest)).size(), 3);
    // Category 0 shows everything and leaves the category out of the links; the filters pick by state and type.
    const QString all = Transfer(admin, QStringLiteral("&cat=0"));
    EXPECT_EQ(RowOrder(all).size(), 3);
    EXPECT_TRUE(all.contains(QStringLiteral("&amp;w=transfer&amp;sort=dname")));
    Transfer(admin, QStringLiteral("&op=pause&file=") + LARGE.hash);
    struct SFilter
    {
        int category;
        QStringList shown;
    };
    for (const SFilter& filter :
         {SFilter{-1, {HOSTILE.hash, LARGE.hash}}, SFilter{-2, {HOSTILE.hash, LARGE.hash, SMALL.hash}}, SFilter{-3, {}},
          SFilter{-7, {LARGE.hash}}, SFilter{-9, {HOSTILE.hash}}, SFilter{-10, {SMALL.hash}},
          SFilter{-12, {LARGE.hash}}, SFilter{-16, {HOSTILE.hash, LARGE.hash, SMALL.hash}}})
    {
        SCOPED_TRACE(filter.category);
        QStringList shown = RowOrder(Transfer(admin, QStringLiteral("&cat=%1").arg(filter.category)));
        shown.sort();
        EXPECT_EQ(shown, filter.shown);
    }
}

TEST_F(WebTransferRun, InTheBrowserHeadersSortAndTheMenusMoveAndFilter)
{
    CBrowserSession browser(web.Base());
    ASSERT_TRUE(browser.IsStarted()) << browser.Errors().toStdString();
    ASSERT_TRUE(browser.Login(QStringLiteral("admin pw")).value(QStringLiteral("ok")).toBool());
    const QString order = QStringLiteral(
        "return Array.from(document.querySelectorAll('tr.download'), r => r.getAttribute('data-hash')).join(' ');");
    const auto rows = [&]
    { return browser.Script(order).value(QStringLiteral("value")).toString().split(u' ', Qt::SkipEmptyParts); };
    QJsonObject shown = browser.Click(QStringLiteral(".menu a[href*='w=transfer']"));
    ASSERT_TRUE(shown.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(BrowserErrors(shown), QStringList());

    // The size header sorts largest first, a second click turns it round.
    browser.Click(QStringLiteral("th.col-size a"));
    EXPECT_EQ(rows(), (QStringList{LARGE.hash, HOSTILE.hash, SMALL.hash}));
    browser.Click(QStringLiteral("th.col-size a"));
    EXPECT_EQ(rows(), (QStringList{SMALL.hash, HOSTILE.hash, LARGE.hash}));

    // The row's category menu (markup in a script string) moves the download; the view menu then filters by it,
    // and the session keeps that view.
    shown = browser.Click(QStringLiteral("tr[data-hash='%1'] a.setcat").arg(SMALL.hash));
    EXPECT_EQ(BrowserErrors(shown), QStringList());
    shown = browser.Click(QStringLiteral("#popup a[href*='filecat=1']"));
    EXPECT_EQ(BrowserErrors(shown), QStringList());
    EXPECT_EQ(PartMet(SMALL)[QStringLiteral("category")].toInt(), 1);
    browser.Click(QStringLiteral("a.viewmenu"));
    shown = browser.Click(QStringLiteral("#popup a[href*='cat=1']"));
    EXPECT_EQ(rows(), QStringList{SMALL.hash});
    EXPECT_TRUE(Text(shown, "text").contains(QStringLiteral("films")));
    browser.Page(QStringLiteral("transfer"));
    EXPECT_EQ(rows(), QStringList{SMALL.hash});

    // The hostile name reaches the rename prompt's script intact: the script sees the name as typed.
    browser.Page(QStringLiteral("transfer"), QStringLiteral("&cat=0"));
    const QJsonObject name = browser.Script(
        QStringLiteral("return document.querySelector(\"tr[data-hash='%1']\").getAttribute('data-name');")
            .arg(HOSTILE.hash));
    EXPECT_EQ(name.value(QStringLiteral("value")).toString(), QStringLiteral("it\u2019s [fsize] & -x-.avi"));
}
} // namespace
