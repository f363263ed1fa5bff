/*
 * Checks how a download's colour string and percentage become a row of images: a percent bar on a
 * line of its own, then one image for each run of equal colours. The tests render with simple
 * markup that names each image and its width, and read the result back into a list to compare.
 * That reader is strict and fails on stray text, so a case also proves that nothing else was
 * written. Fixed cases cover the edges, and a seeded random test checks that the widths add up.
 */
#include "web/server/WebServer.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace
{
// One image read back from a bar. The flag tells which of the two markups produced it, and the
// defaulted comparison lets whole lists be compared at once.
struct SImage
{
    QString name;
    int width;
    bool percent;
    bool operator==(const SImage&) const = default;
};

// A template whose images say what they are, a width and images of both forms.
WebTemplates Templates(int width)
{
    WebTemplates t;
    t.iProgressbarWidth = uint16_t(width);
    t.sProgressbarImgs = QStringLiteral("<run %s %i>");
    t.sProgressbarImgsPercent = QStringLiteral("<pct %s %i>");
    return t;
}

// Walks through the matches while "at" holds the end of the last one. A match that starts later
// means foreign text between two images, and the check after the loop catches text at the end. The
// optional "<br />" must follow a percent image and no other.
std::vector<SImage> Images(const QString& bar)
{
    std::vector<SImage> images;
    const QRegularExpression image(QStringLiteral("<(run|pct) ([a-z_0-9]+\\.gif) (\\d+)>(<br />)?"));
    qsizetype at = 0;
    for (auto it = image.globalMatch(bar); it.hasNext();)
    {
        const QRegularExpressionMatch m = it.next();
        EXPECT_EQ(m.capturedStart(), at) << "nothing but images: " << bar.toStdString();
        at = m.capturedEnd();
        images.push_back({m.captured(2), m.captured(3).toInt(), m.captured(1) == u"pct"});
        EXPECT_EQ(m.captured(1) == u"pct", !m.captured(4).isEmpty()) << "the percent bar ends its line";
    }
    EXPECT_EQ(at, bar.size());
    return images;
}

QString Bar(int width, bool paused, const QString& colours, double percent)
{
    return CWebServer::RenderProgressBar(Templates(width), {true, paused, colours, percent});
}

TEST(WebProgressBar, PercentBarAndRunsFollowTheColourString)
{
    struct Case
    {
        const char* name;
        int width;
        QString colours;
        double percent;
        std::vector<SImage> images;
    };
    // A digit stands for one pixel: 0 is green, 1 black, 2 yellow, 3 red, and 4 to 9 are blue1 to
    // blue6. In "9x1" with width 6 the "x" reads as 0 and so do the three missing pixels, giving
    // blue6, green, black and a green run of 3.
    const Case cases[] = {
        {"half a percent of 400 is 2 pixels",
         400,
         QString(400, u'3'),
         0.5,
         {{"greenpercent.gif", 2, true}, {"red.gif", 400, false}}},
        {"under one pixel the percent bar is 5 transparent ones",
         400,
         QString(400, u'3'),
         0.2,
         {{"transparent.gif", 5, true}, {"red.gif", 400, false}}},
        {"a string starting with 1 has no empty first run",
         10,
         QStringLiteral("1111133333"),
         50,
         {{"greenpercent.gif", 5, true}, {"black.gif", 5, false}, {"red.gif", 5, false}}},
        {"a string starting with 0 starts with green",
         10,
         QStringLiteral("0012345678"),
         10,
         {{"greenpercent.gif", 1, true},
          {"green.gif", 2, false},
          {"black.gif", 1, false},
          {"yellow.gif", 1, false},
          {"red.gif", 1, false},
          {"blue1.gif", 1, false},
          {"blue2.gif", 1, false},
          {"blue3.gif", 1, false},
          {"blue4.gif", 1, false},
          {"blue5.gif", 1, false}}},
        {"characters that are no digits and a short string read as 0",
         6,
         QStringLiteral("9x1"),
         100,
         {{"greenpercent.gif", 6, true},
          {"blue6.gif", 1, false},
          {"green.gif", 1, false},
          {"black.gif", 1, false},
          {"green.gif", 3, false}}},
        {"a bar of no width", 0, QString(), 40, {{"transparent.gif", 5, true}, {"black.gif", 0, false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Images(Bar(c.width, false, c.colours, c.percent)), c.images) << c.name;
}

TEST(WebProgressBar, PausedDownloadsUseThePausedImagesThroughout)
{
    // 30 percent of 10 pixels is 3, enough for a real percent image, so the prefix is checked on
    // that one as well as on the runs.
    for (const SImage& image : Images(Bar(10, true, QStringLiteral("0123456789"), 30)))
        EXPECT_TRUE(image.name.startsWith(QStringLiteral("p_"))) << image.name.toStdString();
    // The transparent image has no paused form.
    EXPECT_EQ(Images(Bar(10, true, QStringLiteral("3333333333"), 0)).front(), (SImage{"transparent.gif", 5, true}));
}

TEST(WebProgressBar, NoDownloadOrAFinishedOneIsAFullGreenBar)
{
    const std::vector<SImage> full{{"greenpercent.gif", 300, true}, {"green.gif", 300, false}};
    EXPECT_EQ(Images(CWebServer::RenderProgressBar(Templates(300), {})), full);
    CWebServer server;
    // Both texts are no file hash, the second being one digit short of 32. The result is no markup
    // at all, not the full green bar.
    EXPECT_TRUE(server.BuildProgressBar(QStringLiteral("not a hash")).isEmpty());
    EXPECT_TRUE(server.BuildProgressBar(QStringLiteral("0123456789ABCDEF0123456789ABCDE")).isEmpty());
}

TEST(WebProgressBar, RunsAlwaysAddUpToTheWidth)
{
    // The fixed seed makes the same 500 bars each time, so a failure can be repeated.
    QRandomGenerator random(47);
    for (int round = 0; round < 500; ++round)
    {
        const int width = int(random.bounded(1, 500));
        QString colours;
        // Long runs and single pixels alike: each character repeats a random number of times.
        while (colours.size() < width)
            colours += QString(int(random.bounded(1, 40)), QChar(u'0' + random.bounded(10)));
        // Cuts the string to between half the width and two characters more than it, so that
        // missing pixels and surplus ones both occur.
        colours.truncate(int(random.bounded(width / 2, width + 3)));
        const double percent = random.bounded(100.0);
        int sum = 0;
        QString previous;
        for (const SImage& image : Images(Bar(width, false, colours, percent)))
        {
            if (image.percent)
            {
                // The percent width is rounded down, and below one pixel it becomes the 5 pixel
                // transparent image. For width 250 and 33.3 percent, 83.25 becomes 83.
                EXPECT_EQ(image.width, int(percent * width / 100) < 1 ? 5 : int(percent * width / 100));
                continue;
            }
            EXPECT_GT(image.width, 0);
            // Equal neighbours must have been joined, including a trailing run of 0 with the
            // missing pixels that also read as 0. The first run is compared with an empty name and
            // passes.
            EXPECT_NE(image.name, previous) << "neighbouring runs differ";
            previous = image.name;
            sum += image.width;
        }
        EXPECT_EQ(sum, width) << colours.toStdString();
    }
}

TEST(WebProgressBar, TheTemplatesMarkupIsNoFormat)
{
    WebTemplates t = Templates(4);
    // Only %s and %i are filled in. The other percent signs must come out untouched, even the
    // doubled one, which a printf-style function would shrink or take as a request for more
    // arguments.
    t.sProgressbarImgs = QStringLiteral("<%n%x %s %i %d%%>");
    EXPECT_EQ(CWebServer::RenderProgressBar(t, {true, false, QStringLiteral("1111"), 100}),
              QStringLiteral("<pct greenpercent.gif 4><br /><%n%x black.gif 4 %d%%>"));
}
} // namespace
