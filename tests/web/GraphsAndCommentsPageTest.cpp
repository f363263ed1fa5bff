/*
 * Builds the graphs page and the comment list page by calling the page methods of a web server
 * object directly, then compares the returned HTML with exact texts. One fixture loads the
 * template and ties a request to the server; a test changes the URL and picks the page through a
 * member pointer. The graph test feeds statistics points into the server and reads them back out
 * of the Draw calls. The comment tests lend a download queue to the application, attach sources
 * and Kad notes to a file in it and compare the table rows the page makes of them.
 */
#include "TestPaths.h"
// Not named Web*Test: the ThreadSanitizer build takes those, and this one needs the source tree and the download fixtures.
#include "../files/partfile/DownloadFixture.h"
#include "../peers/client/ClientFixture.h"
#include "core/registry/ServiceRegistry.h"
#include "core/text/Formatting.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "web/net/WebConnection.h"
#include "web/server/WebServer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A web server object with the shipped template, and a request to it; no transport.
class WebPageFixture
{
public:
    // The template path has to be in the settings before ReloadTemplates runs. The request keeps a
    // pointer to the server member beside it, so a copy of this fixture would still refer to the
    // server of the first one.
    WebPageFixture()
    {
        CWebServer::Settings settings;
        settings.templateFile = QStringLiteral(OVRIX_SOURCE_DIR "/src/res/web/Ovrix.tmpl");
        server.ApplySettings(settings);
        server.ReloadTemplates();
        request.server = &server;
    }
    // The page comes in as a pointer to a member function, so one helper serves both pages. The
    // request is reused between calls and only its URL changes.
    QString Build(const QString& url, QString (CWebServer::*page)(const WebRequest&) const)
    {
        request.url = url;
        return (server.*page)(request);
    }

    CWebServer server;
    WebRequest request;
};

// Returns the numbers of one graph as the texts the page holds. The pattern accepts digits and
// commas alone, so a sign, a fraction or an exponent in the array fails the match. An empty array
// needs its own case, because splitting an empty string gives a list with one empty entry, not an
// empty list.
QStringList GraphPoints(const QString& page, const char* id)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Draw\\(\"%1\", \\[([0-9,]*)\\]").arg(QLatin1String(id))).match(page);
    EXPECT_TRUE(match.hasMatch()) << page.toStdString();
    return match.captured(1).isEmpty() ? QStringList() : match.captured(1).split(u',');
}

class WebGraphsPage : public PreferenceStoreTest
{
protected:
    WebPageFixture web;
};

TEST_F(WebGraphsPage, PointsAsBytesPerSecondOldestFirstAtMostFiveHundred)
{
    QString page = web.Build(QStringLiteral("?w=graphs"), &CWebServer::BuildGraphsPage);
    EXPECT_EQ(GraphPoints(page, "graphdownload"), QStringList());
    EXPECT_EQ(GraphPoints(page, "graphconnections"), QStringList());
    // The default of a point every 3 s over 500 points, the capacities of the defaults plus 4.
    EXPECT_TRUE(page.contains(QStringLiteral("Time: 25:00 mins")));
    EXPECT_TRUE(page.contains(QStringLiteral("Draw(\"graphdownload\", [], 100 * 1024")));

    // Rates go in as KB/s and come out as whole bytes: 1.5 * 1024 = 1536 and 0.25 * 1024 = 256. In
    // the next point 0.0009 * 1024 is about 0.92 and is cut to 0, while 1e12 is held at
    // 4294967295, the largest 32-bit value.
    web.server.AddStatsPoint(1.5, 0.25, 3);
    web.server.AddStatsPoint(0.0009, 1e12, 0); // less than a byte; beyond what a counter holds
    page = web.Build(QStringLiteral("?w=graphs"), &CWebServer::BuildGraphsPage);
    EXPECT_EQ(GraphPoints(page, "graphdownload"), (QStringList{"1536", "0"}));
    EXPECT_EQ(GraphPoints(page, "graphupload"), (QStringList{"256", "4294967295"}));
    EXPECT_EQ(GraphPoints(page, "graphconnections"), (QStringList{"3", "0"}));

    // Two points are in already, so 498 more make exactly 500. The connection count is the loop
    // index, which makes each new point recognisable.
    for (uint32_t i = 2; i < 500; ++i)
        web.server.AddStatsPoint(0, 0, i);
    EXPECT_EQ(
        GraphPoints(web.Build(QStringLiteral("?w=graphs"), &CWebServer::BuildGraphsPage), "graphconnections").size(),
        500);
    // The 501st drops the oldest.
    web.server.AddStatsPoint(0, 0, 500);
    // The first point had 3 connections and is gone now; the second, with 0, has become the
    // oldest.
    const QStringList connections =
        GraphPoints(web.Build(QStringLiteral("?w=graphs"), &CWebServer::BuildGraphsPage), "graphconnections");
    ASSERT_EQ(connections.size(), 500);
    EXPECT_EQ(connections.first(), QStringLiteral("0"));
    EXPECT_EQ(connections.last(), QStringLiteral("500"));
}

// Joins a tag, both kinds of quotes and the name of a marker that the comment list template itself
// uses. Were the opening bracket not escaped, filling the template could replace that part of a
// user's text.
const QString HOSTILE = QStringLiteral("<img src=x onerror=document.title='x'>\"[USERNAME]");
const QString HOSTILE_SHOWN =
    QStringLiteral("&lt;img src=x onerror=document.title=&#8217;x&#8217;&gt;&quot;&#91;USERNAME]");

// Downloads of a queue that the application object holds, as the pages find them.
class WebCommentList : public DownloadTest
{
protected:
    // The base class has to run first, since the queue lent here is dereferenced at once.
    void SetUp() override
    {
        DownloadTest::SetUp();
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
    }
    // The source lists hold plain pointers to clients that this fixture owns. They are emptied
    // while files and clients both still exist, so no file is torn down with pointers to dead
    // clients. A file with several sources is cleared several times, which changes nothing.
    void TearDown() override
    {
        for (CPartFile* file : touched)
            file->GetSourceList().clear();
        DownloadTest::TearDown();
    }
    // Add runs with the two queue pointers exchanged, and the second swap restores them for the
    // page. An exit between the swaps would leave them exchanged.
    CPartFile& AddDownload(const QString& name)
    {
        std::swap(queue, theApp.downloadqueue);
        CPartFile& file = Add(name, 1000);
        std::swap(queue, theApp.downloadqueue);
        return file;
    }
    // The client is held through a unique_ptr, so the pointer given to the file stays valid when
    // the vector grows.
    void Source(CPartFile& file, const QString& user, const QString& name, const QString& comment, uint8_t rating)
    {
        sources.push_back(std::make_unique<CTestClient>());
        sources.back()->SetName(user);
        sources.back()->SetClientFilename(name);
        sources.back()->SetFileCommentAndRating(comment, rating);
        file.GetSourceList().push_back(sources.back().get());
        touched.push_back(&file);
    }
    QString List(const CPartFile& file)
    {
        return web.Build(QStringLiteral("?w=commentlist&filehash=") + HashToHexString(file.GetFileHash().data()),
                         &CWebServer::BuildCommentListPage);
    }

    WebPageFixture web;
    std::vector<std::unique_ptr<CTestClient>> sources;
    std::vector<CPartFile*> touched;
};

// One row as the page should hold it. The four texts are filled in a single pass, so a percent
// sign in one of them is not taken for another place.
QString Line(const QString& user, const QString& name, const QString& comment, const QString& rating)
{
    return QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>").arg(user, name, comment, rating);
}

TEST_F(WebCommentList, SourcesThatSaidSomethingThenNotesEveryTextEscaped)
{
    CPartFile& file = AddDownload(QStringLiteral("Bob's & Alice's.avi"));
    // A rating without a comment is enough for a row; the next source has neither and must not
    // appear.
    Source(file, QStringLiteral("rater"), QStringLiteral("rated.avi"), QString(), 5);
    Source(file, QStringLiteral("silent"), QStringLiteral("silent.avi"), QString(), 0);
    Source(file, HOSTILE, HOSTILE + QStringLiteral(".avi"), HOSTILE + QStringLiteral("\nsecond line"), 1);
    auto note = std::make_unique<Kademlia::CEntry>();
    note->sourceID = Kademlia::CKadUInt128(7u);
    note->SetFileName(HOSTILE + QStringLiteral(".mkv"));
    note->AddTag(std::make_unique<Kademlia::CKadTagStr>(Kademlia::CEntry::TAG_DESCRIPTION, HOSTILE));
    note->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, 3));
    ASSERT_TRUE(file.AddKadNote(note));
    // A note without name, comment or rating still gets a row, unlike a silent source.
    auto bare = std::make_unique<Kademlia::CEntry>();
    bare->sourceID = Kademlia::CKadUInt128(8u);
    ASSERT_TRUE(file.AddKadNote(bare));

    const QString page = List(file);
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h1>Comments: Bob's &amp; Alice's.avi</h1>"))) << page.toStdString();
    // Expected order: sources as they were added, then the notes with the later one first. Notes
    // have no user name, and the line break in a comment is shown as a backslash and an n.
    const QString lines = Line(QStringLiteral("rater"), QStringLiteral("rated.avi"), QString(), GetFileRatingText(5)) +
                          Line(HOSTILE_SHOWN, HOSTILE_SHOWN + QStringLiteral(".avi"),
                               HOSTILE_SHOWN + QStringLiteral("\\nsecond line"), GetFileRatingText(1)) +
                          Line(QString(), QString(), QString(), GetFileRatingText(0)) +
                          Line(QString(), HOSTILE_SHOWN + QStringLiteral(".mkv"), HOSTILE_SHOWN, GetFileRatingText(3));
    EXPECT_TRUE(page.contains(lines)) << page.toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("silent")));
    EXPECT_FALSE(page.contains(QStringLiteral("<img")));
    EXPECT_EQ(page.count(QStringLiteral("<th>User Name</th>")), 1);
}

TEST_F(WebCommentList, NoSuchDownloadGivesNothing)
{
    CPartFile& file = AddDownload(QStringLiteral("kept.avi"));
    // Shows that the page is built for a real hash, so the empty results below come from the
    // hashes alone.
    EXPECT_FALSE(List(file).isEmpty());
    // The first has full length but names no download, others are too short or missing, and the
    // last has 32 characters of which two are not hex digits.
    for (const char* hash : {"00000000000000000000000000000000", "0123", "", "zz23456789ABCDEF0123456789ABCDEF"})
        EXPECT_EQ(web.Build(QStringLiteral("?w=commentlist&filehash=") + QLatin1String(hash),
                            &CWebServer::BuildCommentListPage),
                  QString())
            << hash;
}
} // namespace
