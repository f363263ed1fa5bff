/*
 * Checks how eD2K links get from a text or the clipboard into the download queue. The fixture
 * gives the app a queue that only records, a question box with a set answer and a capture of the
 * log, so a test sees what was added, asked and reported. AddLinksFromText and
 * PasteLinksFromClipboard are told a category, while SearchClipboard asks first and remembers the
 * text it has dealt with. The clipboard belongs to the whole process, so the fixture empties it
 * before each test.
 */
#include "core/app/AppTimerSteps.h"
#include "core/app/OvrixApp.h"
#include "core/app/QuestionBox.h"
#include "core/settings/PreferenceStore.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/DownloadQueue.h"
#include "peers/MainTimer.h"
#include "LogCapture.h"
#include "TestNames.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
const QString LINK_A = QStringLiteral("ed2k://|file|a.txt|100|0123456789ABCDEF0123456789ABCDEF|/");
const QString LINK_B = QStringLiteral("ed2k://|file|b.bin|2000|FEDCBA9876543210FEDCBA9876543210|/");
const QString SERVER_LINK = QStringLiteral("ed2k://|server|10.1.2.3|4661|/");

// Notes the name and category of each link instead of starting a download.
class CRecordingQueue final : public CDownloadQueue
{
public:
    void AddFromFileLink(const CED2KFileLink& link, uint32_t category) override
    {
        names.append(link.GetName());
        categories.push_back(category);
    }
    QStringList names;
    std::vector<uint32_t> categories;
};

class CAnsweringBox final : public IQuestionBox
{
public:
    bool AskYesNo(const QString& text) override
    {
        questions.append(text);
        return answer;
    }
    QStringList questions;
    // Yes, unless a test changes it.
    bool answer = true;
};

class OvrixAppClipboardTest : public ::testing::Test
{
protected:
    OvrixAppClipboardTest()
    {
        // Points the usual configuration and data folders into the temporary one before the
        // settings are loaded, so that the user's own files stay out of the test.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        app.LoadSettings();
        // The settings set the log's options; the capture's own come after them.
        log = std::make_unique<CLogCapture>();
        auto recording = std::make_unique<CRecordingQueue>();
        // Ownership goes to the app on the next line; the raw pointer is good for as long as the
        // app keeps this queue.
        queue = recording.get();
        app.downloadqueue = std::move(recording);
        app.SetQuestionBox(&box);
        QGuiApplication::clipboard()->clear();
    }

    static void PutOnClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    // Counts from the start of the test, so a second broken link brings the result to 2.
    int InvalidLinkLines() const
    {
        return static_cast<int>(log->lines.filter(QStringLiteral("Invalid link: ")).size());
    }

    QTemporaryDir home;
    CovrixApp app;
    CRecordingQueue* queue = nullptr;
    CAnsweringBox box;
    std::unique_ptr<CLogCapture> log;
};

TEST_F(OvrixAppClipboardTest, FileLinksOfATextBecomeDownloadsAndEverythingElseIsLoggedOnce)
{
    // The second link lacks its closing slash, which a mail program likes to cut off.
    app.AddLinksFromText(LINK_A + QStringLiteral("\r\n") + LINK_B.chopped(1) + QStringLiteral("\t ") + SERVER_LINK, 3);
    EXPECT_EQ(queue->names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.bin")}));
    EXPECT_EQ(queue->categories, (std::vector<uint32_t>{3, 3}));
    // The one line comes from the server link; the shortened file link was accepted.
    ASSERT_EQ(InvalidLinkLines(), 1);
    EXPECT_TRUE(log->Contains(QStringLiteral("Invalid link: This eD2K link is invalid (bad link)")));

    // A broken link does not stop the ones after it; the parser's reason is shown.
    queue->names.clear();
    app.AddLinksFromText(QStringLiteral("ed2k://|file|x|notasize|0123|/ ") + LINK_A, 0);
    EXPECT_EQ(queue->names, QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(InvalidLinkLines(), 2);
}

TEST_F(OvrixAppClipboardTest, PastingTakesTheClipboardTrimmed)
{
    app.PasteLinksFromClipboard(1);
    EXPECT_TRUE(queue->names.isEmpty());
    EXPECT_EQ(InvalidLinkLines(), 0) << "an empty clipboard is no link";

    PutOnClipboard(QStringLiteral("  \n") + LINK_B + QStringLiteral("\n\n"));
    app.PasteLinksFromClipboard(1);
    EXPECT_EQ(queue->names, QStringList{QStringLiteral("b.bin")});
    EXPECT_EQ(queue->categories, std::vector<uint32_t>{1});
}

struct SLinkCheckCase
{
    const char* name;
    QString text;
    bool fileLink;
    bool serverLink;
};

class OvrixAppLinkCheckTest : public OvrixAppClipboardTest, public ::testing::WithParamInterface<SLinkCheckCase>
{
};

TEST_P(OvrixAppLinkCheckTest, RecognisesTheLinkKindAfterLeadingSpace)
{
    PutOnClipboard(GetParam().text);
    EXPECT_EQ(app.IsEd2kFileLinkInClipboard(), GetParam().fileLink);
    EXPECT_EQ(app.IsEd2kServerLinkInClipboard(), GetParam().serverLink);
}

INSTANTIATE_TEST_SUITE_P(Clipboard, OvrixAppLinkCheckTest,
                         ::testing::Values(SLinkCheckCase{"FileLink", LINK_A, true, false},
                                           SLinkCheckCase{"UpperCaseAfterBlanks",
                                                          QStringLiteral(" \t\r\nED2K://|FILE|x|1|00|/"), true, false},
                                           SLinkCheckCase{"ServerLink", SERVER_LINK, false, true},
                                           SLinkCheckCase{"TextBeforeTheLink", QStringLiteral("see ") + LINK_A, false,
                                                          false},
                                           SLinkCheckCase{"SchemeOnly", QStringLiteral("ed2k://|fil"), false, false},
                                           SLinkCheckCase{"Empty", QString(), false, false}),
                         ByCaseName());

TEST_F(OvrixAppClipboardTest, WatcherAsksOnceForEachNewTextAndNeverForOwnCopies)
{
    PutOnClipboard(QStringLiteral("  ") + LINK_A);
    app.SearchClipboard();
    ASSERT_EQ(box.questions.size(), 1);
    // The question shows the text as it was found, with its leading blanks, while the link goes to
    // category 0.
    EXPECT_EQ(box.questions[0], QStringLiteral("Add these eD2K file links to download?\n\r\n  ") + LINK_A);
    EXPECT_EQ(queue->names, QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(queue->categories, std::vector<uint32_t>{0});

    app.SearchClipboard();
    EXPECT_EQ(box.questions.size(), 1) << "asked again for the same text";

    // What the program copies out itself is not offered back.
    ASSERT_TRUE(app.CopyTextToClipboard(LINK_B));
    EXPECT_EQ(app.CopyTextFromClipboard(), LINK_B);
    app.SearchClipboard();
    EXPECT_EQ(box.questions.size(), 1);
    EXPECT_FALSE(app.CopyTextToClipboard(QString()));

    // Plain text is never asked about; a no adds nothing.
    PutOnClipboard(QStringLiteral("just words"));
    // This pass over other text makes LINK_B new again. It was last seen as the program's own copy
    // and would not be asked about had it stayed on the clipboard.
    app.SearchClipboard();
    box.answer = false;
    PutOnClipboard(LINK_B);
    app.SearchClipboard();
    EXPECT_EQ(box.questions.size(), 2);
    EXPECT_EQ(queue->names, QStringList{QStringLiteral("a.txt")});
}

TEST_F(OvrixAppClipboardTest, LongClipboardTextIsCutInTheQuestion)
{
    box.answer = false;
    // 512 characters are the most that is shown in full; with one more the text is cut to 512 and
    // gets three dots.
    for (const int length : {512, 513})
    {
        const QString text = LINK_A + QString(length - LINK_A.size(), QLatin1Char('x'));
        PutOnClipboard(text);
        app.SearchClipboard();
        // Takes all that follows the first CR LF, which ends the fixed part of the question.
        const QString shown = box.questions.constLast().section(QStringLiteral("\r\n"), 1);
        if (length == 512)
            EXPECT_EQ(shown, text);
        else
            EXPECT_EQ(shown, text.left(512) + QStringLiteral("..."));
    }
}

TEST_F(OvrixAppClipboardTest, MainTimerWatchesTheClipboardOnlyWhenAsked)
{
    CAppTimerSteps steps(app);
    CMainTimer timer(steps);
    PutOnClipboard(LINK_A);
    // Ten ticks are enough for the clipboard step to come round, as the second half shows; without
    // the setting it asks nothing.
    for (int tick = 0; tick < 10; ++tick)
        timer.UploadTimer();
    EXPECT_TRUE(box.questions.isEmpty());

    thePrefs.SetValue(EPref::WatchClipboard4ED2kFilelinks, 1);
    // Still one question, since the text is remembered however often the watcher runs.
    for (int tick = 0; tick < 10; ++tick)
        timer.UploadTimer();
    EXPECT_EQ(box.questions.size(), 1);
}

TEST_F(OvrixAppClipboardTest, HeadlessNobodyAgreesToDownload)
{
    // Without a question box the answer counts as no.
    app.SetQuestionBox(nullptr);
    PutOnClipboard(LINK_A);
    app.SearchClipboard();
    EXPECT_TRUE(queue->names.isEmpty());
}
} // namespace
