/*
 * Runs the program twice against one scripted server that offers two clips, searching and marking
 * spam through the web interface. After each close, a Python script turns the stored spam data
 * into JSON, which is compared field by field. Both runs share one program object, and only the
 * first marks anything, so whatever the second run knows about spam must come from the file on
 * disk.
 */
#include "ServerRunHelpers.h"
#include "TestPaths.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
#include "integration/OvrixProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace
{
// Lower case matters: the hash is later compared exactly, as text, with what the reader prints.
const QString SPAM_HASH = QString(32, u'c');
const QString CLEAN_HASH = QString(32, u'd');

// SearchSpam.met as the project's own reader of the file finds it.
QJsonObject ReadSpamFile(const COvrixProcess& program)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/searchspam.py"),
                  program.ConfigFile(QStringLiteral("SearchSpam.met"))});
    EXPECT_TRUE(reader.waitForFinished(30000));
    // The streamed reads happen only when the check fails. They empty the output buffer, so the
    // parse below then yields an empty object; on success the JSON is still there to parse.
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString()
                                    << reader.readAllStandardOutput().toStdString();
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

QStringList Texts(const QJsonValue& array)
{
    QStringList texts;
    // Numbers are printed in fixed notation without decimals, so 2000000 becomes "2000000" and not
    // "2e+06". A missing key gives an empty list.
    for (const QJsonValue value : array.toArray())
        texts.append(value.isString() ? value.toString() : QString::number(value.toDouble(), 'f', 0));
    return texts;
}
} // namespace

// A result marked as spam is learned into SearchSpam.met when the program closes, read back at the next start the
// first time a result is rated, and written again at the next close.
TEST(SearchSpamRun, AMarkedResultStaysLearnedAcrossARestart)
{
    // Both names contain "clip", so one search finds both files, while hash and size differ to
    // keep the marked one distinguishable.
    CScriptedServer server({QStringLiteral("--catalog"), QStringLiteral("video clip.avi|2000000|%1|3|1|Video").arg(SPAM_HASH),
                            QStringLiteral("--catalog"), QStringLiteral("clip of a cat.avi|3000000|%1|2|1|Video").arg(CLEAN_HASH)},
                           240);
    COvrixProcess program;
    WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    EnableWebInterface(program);
    SetWebLogins(program, QStringLiteral("admin"), QStringLiteral("guest"));
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Connection established on:")))
            << program.ReadLog().right(3000).toStdString();
        CWebSession web;
        ASSERT_TRUE(web.Connect(program));
        const QString session = web.Login(QStringLiteral("admin"));
        ASSERT_FALSE(session.isEmpty());
        // Only this request carries the search words; the polls below just reload the result page.
        // Waiting for both names ensures that the clean file has arrived too before the log is
        // judged.
        web.Page(session, QStringLiteral("search"), QStringLiteral("&tosearch=clip&method=server"));
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                const QString page = web.Page(session, QStringLiteral("search"));
                return page.contains(QStringLiteral("video clip.avi")) && page.contains(QStringLiteral("clip of a cat.avi"));
            },
            20000));
        if (run == 0)
        {
            EXPECT_FALSE(program.ReadLog(true).contains(QStringLiteral("Spamrating Result:"))) << "nothing learned yet";
            web.Page(session, QStringLiteral("search"), QStringLiteral("&spam=") + SPAM_HASH);
        }
        else
        {
            // What the first run learned is read back, and the same file is rated spam again as soon as it is found;
            // the other one stays clean.
            const auto rated = [&]
            {
                const QString log = program.ReadLog(true);
                return log.contains(QStringLiteral(", Hashs: 1, PositiveHashs: 0, FileSizes: 1, FullNames: 1, "
                                                   "SimilarNames: 1")) &&
                       log.contains(QRegularExpression(QStringLiteral("Spamrating Result: [0-9]+\\. .*"
                                                                      "Filename: video clip\\.avi")));
            };
            // The log is polled because the rating line may be written later than the page shows
            // the result.
            EXPECT_TRUE(WaitUntil(rated)) << program.ReadLog(true).right(4000).toStdString();
            EXPECT_FALSE(program.ReadLog(true).contains(QStringLiteral("Filename: clip of a cat.avi")));
        }
        // The program must have closed before the file is read, since closing is what writes it.
        ASSERT_TRUE(program.Stop(SIGTERM));
        ASSERT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();

        const QJsonObject spam = ReadSpamFile(program);
        // An empty object would read as 0 here and fail, whereas the two zero checks below would
        // pass on it.
        EXPECT_EQ(spam["header"].toInt(), 0x0F);
        EXPECT_EQ(spam["trailing"].toInt(), 0);
        EXPECT_EQ(spam["skipped"].toInt(), 0);
        // Whole lists are compared after both runs, so an entry stored twice by the second close
        // would show up as well.
        EXPECT_EQ(Texts(spam["names"]), QStringList{QStringLiteral("video clip.avi")}) << "run " << run;
        EXPECT_EQ(Texts(spam["similar_names"]).size(), 1);
        EXPECT_EQ(Texts(spam["spam_hashes"]), QStringList{SPAM_HASH});
        EXPECT_EQ(Texts(spam["good_hashes"]), QStringList{});
        EXPECT_EQ(Texts(spam["sizes"]), QStringList{QStringLiteral("2000000")});
    }
}
