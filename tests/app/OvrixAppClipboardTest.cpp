/*
 * Follows eD2K links from text or the clipboard into the download queue. Most tests put a text on
 * the clipboard, call the app and then compare three things: the downloads with their categories,
 * the questions asked, and the lines logged. The fixture builds a real app and queue in a
 * temporary home, and a scripted question box stands in for the user. The clipboard is shared by
 * the whole process, so it is cleared before each test.
 */
#include "app/AppTimerSteps.h"
#include "app/OvrixApp.h"
#include "core/registry/QuestionBox.h"
#include "core/settings/PreferenceStore.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/MainTimer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestNames.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace
{
const QString LINK_A = QStringLiteral("ed2k://|file|a.txt|100|0123456789ABCDEF0123456789ABCDEF|/");
const QString LINK_B = QStringLiteral("ed2k://|file|b.bin|2000|FEDCBA9876543210FEDCBA9876543210|/");
const QString LINK_C = QStringLiteral("ed2k://|file|c.dat|300|00112233445566778899AABBCCDDEEFF|/");
const QString SERVER_LINK = QStringLiteral("ed2k://|server|10.1.2.3|4661|/");


// Answers at once with a preset reply and keeps each question, so a test can count how often the
// user would have been disturbed.
class CAnsweringBox final : public IQuestionBox
{
public:
    bool AskYesNo(const QString& text) override
    {
        questions.append(text);
        return answer;
    }
    QStringList questions;
    bool answer = true;
};

class OvrixAppClipboardTest : public ::testing::Test
{
protected:
    OvrixAppClipboardTest()
    {
        // Comes before LoadSettings, so that the settings are looked up in the temporary folder.
        UseHomeFolder(home.path());
        app.LoadSettings();
        // The settings set the log's options; the capture's own come after them.
        log = std::make_unique<CLogCapture>();
        // Links become real downloads in the home's temporary folder, in categories up to 3.
        for (int index = 0; index < 3; ++index)
            CPreferenceStore::AddCategory(Category_Struct{});
        app.downloadqueue = std::make_unique<CDownloadQueue>();
        // The download code finds its queue through this shared pointer, while the app keeps the
        // ownership.
        DownloadServices().downloadQueue = app.downloadqueue.get();
        app.SetQuestionBox(&box);
        QGuiApplication::clipboard()->clear();
    }

    // The body runs before the members are destroyed, so the shared pointer is cleared while the
    // queue still exists and never points to a freed one.
    ~OvrixAppClipboardTest() override { DownloadServices().downloadQueue = nullptr; }

    static void PutOnClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    // The downloads by name, each with its category.
    std::map<QString, uint32_t> Downloads() const
    {
        std::map<QString, uint32_t> downloads;
        for (size_t index = 0; index < app.downloadqueue->GetFileCount(); ++index)
        {
            CPartFile* file = app.downloadqueue->GetFileByIndex(index);
            // Keyed by name, so two downloads of the same name would show as one entry.
            downloads[file->GetFileName()] = file->GetCategory();
        }
        return downloads;
    }

    int InvalidLinkLines() const
    {
        return static_cast<int>(log->lines.filter(QStringLiteral("Invalid link: ")).size());
    }

    // Declared first and therefore destroyed last: the folder is still there while the app shuts
    // down.
    QTemporaryDir home;
    CovrixApp app;
    CAnsweringBox box;
    std::unique_ptr<CLogCapture> log;
};

TEST_F(OvrixAppClipboardTest, FileLinksOfATextBecomeDownloadsAndEverythingElseIsLoggedOnce)
{
    // The second link lacks its closing slash, which a mail program likes to cut off.
    app.AddLinksFromText(LINK_A + QStringLiteral("\r\n") + LINK_B.chopped(1) + QStringLiteral("\t ") + SERVER_LINK, 3);
    // Line breaks, tabs and blanks all separate links, and the link without its last slash is
    // accepted like the complete one.
    EXPECT_EQ(Downloads(), (std::map<QString, uint32_t>{{u"a.txt"_s, 3}, {u"b.bin"_s, 3}}));
    // The server link is the one piece refused: this call takes file links only.
    ASSERT_EQ(InvalidLinkLines(), 1);
    EXPECT_TRUE(log->Contains(QStringLiteral("Invalid link: This eD2K link is invalid (bad link)")));

    // A broken link does not stop the ones after it; the parser's reason is shown.
    app.AddLinksFromText(QStringLiteral("ed2k://|file|x|notasize|0123|/ ") + LINK_C, 0);
    EXPECT_EQ(Downloads().count(u"c.dat"_s), 1u);
    // The log is not cleared between the calls, so this is the server link's line plus one for the
    // broken link.
    EXPECT_EQ(InvalidLinkLines(), 2);
}

TEST_F(OvrixAppClipboardTest, PastingTakesTheClipboardTrimmed)
{
    // The fixture has emptied the clipboard, so there is nothing to paste.
    app.PasteLinksFromClipboard(1);
    EXPECT_TRUE(Downloads().empty());
    EXPECT_EQ(InvalidLinkLines(), 0) << "an empty clipboard is no link";

    PutOnClipboard(QStringLiteral("  \n") + LINK_B + QStringLiteral("\n\n"));
    app.PasteLinksFromClipboard(1);
    EXPECT_EQ(Downloads(), (std::map<QString, uint32_t>{{u"b.bin"_s, 1}}));
}

struct SLinkCheckCase
{
    const char* name;
    QString text;
    // What the two checks should answer; at most one of them is true in a case.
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

// The checks look at how the text begins, not at whether the link is valid: the upper-case case
// has a hash of two digits and still counts as a file link. Letter case and leading white space do
// not matter, but any other text in front does, and so does a prefix that breaks off early.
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
    // The question quotes the clipboard as it is, with its leading blanks, although the link is
    // then found without them.
    EXPECT_EQ(box.questions[0], QStringLiteral("Add these eD2K file links to download?\n\r\n  ") + LINK_A);
    EXPECT_EQ(Downloads(), (std::map<QString, uint32_t>{{u"a.txt"_s, 0}}));

    // The clipboard still holds the text that was just answered, so the watcher passes over it.
    app.SearchClipboard();
    EXPECT_EQ(box.questions.size(), 1) << "asked again for the same text";

    // What the program copies out itself is not offered back.
    ASSERT_TRUE(app.CopyTextToClipboard(LINK_B));
    EXPECT_EQ(app.CopyTextFromClipboard(), LINK_B);
    app.SearchClipboard();
    EXPECT_EQ(box.questions.size(), 1);
    // An empty text is refused.
    EXPECT_FALSE(app.CopyTextToClipboard(QString()));

    // Plain text is never asked about; a no adds nothing.
    PutOnClipboard(QStringLiteral("just words"));
    app.SearchClipboard();
    box.answer = false;
    PutOnClipboard(LINK_B);
    app.SearchClipboard();
    // The second question is for LINK_B, although the program copied that link itself earlier.
    // Other text has been on the clipboard since, so it counts as new: an own copy is passed over
    // while it is the latest text, not for good.
    EXPECT_EQ(box.questions.size(), 2);
    EXPECT_EQ(Downloads(), (std::map<QString, uint32_t>{{u"a.txt"_s, 0}}));
}

TEST_F(OvrixAppClipboardTest, LongClipboardTextIsCutInTheQuestion)
{
    box.answer = false;
    // The two sides of the limit: 512 characters are shown whole, 513 are cut and marked with
    // dots. The lengths make two different texts, so the watcher asks both times.
    for (const int length : {512, 513})
    {
        // Pads the link to the exact length; the text still begins like a file link, which is what
        // makes the watcher ask.
        const QString text = LINK_A + QString(length - LINK_A.size(), QLatin1Char('x'));
        PutOnClipboard(text);
        app.SearchClipboard();
        // Drops the sentence before the first line break pair and keeps the quoted text. That text
        // has no such pair of its own, so nothing else is lost.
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
    // Several ticks rather than one, because the timer need not reach the clipboard step on each
    // of them.
    for (int tick = 0; tick < 10; ++tick)
        timer.UploadTimer();
    EXPECT_TRUE(box.questions.isEmpty());

    // The text has not changed since the first loop. That it is asked about now shows that ticks
    // with the watcher off did not mark it as seen, and the single question shows that later ticks
    // did not repeat it.
    thePrefs.SetValue(EPref::WatchClipboard4ED2kFilelinks, 1);
    for (int tick = 0; tick < 10; ++tick)
        timer.UploadTimer();
    EXPECT_EQ(box.questions.size(), 1);
}

TEST_F(OvrixAppClipboardTest, HeadlessNobodyAgreesToDownload)
{
    // With no box to ask, the answer counts as a no.
    app.SetQuestionBox(nullptr);
    PutOnClipboard(LINK_A);
    app.SearchClipboard();
    EXPECT_TRUE(Downloads().empty());
}
} // namespace
