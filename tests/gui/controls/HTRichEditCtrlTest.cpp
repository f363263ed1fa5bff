/*
 * Checks how a log view turns added text into coloured runs, smiley pictures and links, and how it
 * gives the plain text back for reading and saving. Most tests use a view that is already shown,
 * because lines added earlier are held until the window appears. Preferences are set to their
 * defaults before a view is built. Mouse events go to the viewport, which is where a scrolling
 * text view receives them, and positions for them are looked up in the text.
 */
#include "TestPaths.h"
#include "TestWait.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/Smileys.h"
#include "gui/controls/TextLinks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
using SPiece = CSmileys::SPiece;

TEST(SmileysTest, ASmileyCountsOnlyBetweenBlanks)
{
    // Each case lists the pieces in order, and joined together they give the input again; an empty
    // id marks plain text. The longer spelling wins, so ":))" is happy and not a smile with a
    // bracket left over. A full stop before a smiley and a line end after it also let it count, as
    // "end.:(" shows, while "hi:)" stays one plain piece.
    const std::pair<const char16_t*, std::vector<SPiece>> cases[] = {
        {u":) hi", {{u":)"_s, u"smile"_s}, {u" hi"_s, {}}}},
        {u"hi :-)", {{u"hi "_s, {}}, {u":-)"_s, u"smile"_s}}},
        {u"hi:)", {{u"hi:)"_s, {}}}},
        {u":)x", {{u":)x"_s, {}}}},
        {u":))", {{u":))"_s, u"happy"_s}}},
        {u"end.:(\r\n", {{u"end."_s, {}}, {u":("_s, u"sad"_s}, {u"\r\n"_s, {}}}},
        {u"lol LOL lolx", {{u"lol"_s, u"laugh"_s}, {u" "_s, {}}, {u"LOL"_s, u"laugh"_s}, {u" lolx"_s, {}}}},
        {u":-\\ :~(~~~", {{u":-\\"_s, u"skeptic"_s}, {u" "_s, {}}, {u":~(~~~"_s, u"cry"_s}}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(CSmileys::Scan(QString::fromUtf16(text)), pieces) << QString::fromUtf16(text).toStdString();
    // Several spellings share one id, as ":)" and ":-)" do, so there are more table entries than
    // ids. Both counts need changing along with the table.
    EXPECT_EQ(CSmileys::Table().size(), 64u);
    EXPECT_EQ(CSmileys::Ids().size(), 17u);
}

// A cursor reports the format of the character before it, hence the step of one. The const is cast
// away because a cursor wants a mutable document; nothing is written through it.
QColor ColourAt(const QTextDocument& document, int position)
{
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
}

// Counts runs of text whose format is an image, since a picture sits in the document as a
// character with such a format.
int PictureCount(const QTextDocument& document)
{
    int pictures = 0;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            pictures += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    return pictures;
}

// The result of the save is not checked, so a folder that cannot be written does not fail a test.
void SaveShot(QWidget& widget, const QString& name)
{
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(u"screenshots"_s);
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name));
}

// A point on the character at `position`, in the viewport's coordinates.
QPoint PointAt(const CHTRichEditCtrl& view, int position)
{
    // The cursor's rectangle stands at the left edge of the character, and two pixels to the right
    // reach into it. The character must be scrolled into sight, or the point lies outside the
    // viewport.
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    return view.cursorRect(cursor).center() + QPoint(2, 0);
}

// Callers take the position from GetText, which matches the document only while no smiley picture
// comes before it: a picture is one character there but two or more in the text.
void Click(CHTRichEditCtrl& view, int position)
{
    const QPoint at = PointAt(view, position);
    QMouseEvent press(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &release);
}

// The settings at their defaults: a 64 K limit and the default severity colours.
class CDefaultSettings
{
protected:
    // As a base class this is built before the fixture's view, so the view's constructor already
    // meets the defaults. SetUp would be too late for that.
    CDefaultSettings() { CPreferenceStore::SetDefaults(); }
};

class HTRichEditCtrlTest : public ::testing::Test, protected CDefaultSettings
{
protected:
    void SetUp() override
    {
        view.resize(420, 240);
        view.show();
    }
    CHTRichEditCtrl view;
};

TEST_F(HTRichEditCtrlTest, SmileysBecomePicturesOnlyWhereTheyStandAlone)
{
    view.SetSmileyUse(true);
    view.AddLine(u"hi :-)\n"_s);
    view.AddLine(u"hi:) and :)x\n"_s);
    view.AddLine(u":)) <b>not bold</b> <img src=\"file:///etc/passwd\">\n"_s);
    // The two pictures are ":-)" and ":))". The tag in the last line must stay plain text; read as
    // markup, it would add an image and vanish from GetText.
    EXPECT_EQ(PictureCount(*view.document()), 2);
    EXPECT_EQ(view.GetText(), u"hi :-)\nhi:) and :)x\n:)) <b>not bold</b> <img src=\"file:///etc/passwd\">\n"_s);
    EXPECT_EQ(view.GetLastLogEntry(), u":)) <b>not bold</b> <img src=\"file:///etc/passwd\">"_s);
}

TEST_F(HTRichEditCtrlTest, AFullLogDropsWholeLinesFromTheTop)
{
    ASSERT_EQ(view.GetSizeLimit(), 64 * 1024);
    // Five digits, a blank, 93 letters and the line break make exactly 100 characters, which the
    // sums below rely on.
    const auto line = [](int n) { return u"%1 %2\n"_s.arg(n, 5, 10, QChar(u'0')).arg(QString(93, u'x')); };
    int n = 0;
    // Qt counts one closing paragraph mark that is not text, hence the 1 taken off. The loop stops
    // at 655 lines: 65500 characters, with no room for 100 more in 65536.
    while (view.document()->characterCount() - 1 + 100 <= view.GetSizeLimit())
        view.AddLine(line(n++));
    const int before = view.document()->blockCount();
    view.AddLine(line(n));
    const QString text = view.GetText();
    EXPECT_LE(text.size(), view.GetSizeLimit());
    EXPECT_TRUE(text.endsWith(line(n)));
    // An eighth of the limit beyond the new line goes at once, in whole lines, oldest first.
    const int dropped = before + 1 - view.document()->blockCount();
    // An eighth of 65536 is 8192, or 81 whole lines of 100, so between 81 and 83 lines may go.
    EXPECT_GE(dropped, view.GetSizeLimit() / 8 / 100);
    EXPECT_LE(dropped, view.GetSizeLimit() / 8 / 100 + 2);
    // Lines are numbered from 0, so after dropping 82, say, the first one left is number 82.
    EXPECT_TRUE(text.startsWith(line(dropped))) << text.left(20).toStdString();
    // The room it made takes the next lines without another cut.
    const int kept = view.document()->blockCount();
    view.AddLine(line(n + 1));
    EXPECT_EQ(view.document()->blockCount(), kept + 1);
    EXPECT_TRUE(view.GetText().startsWith(line(dropped)));
}

TEST_F(HTRichEditCtrlTest, TheViewFollowsOnlyWhileNearTheEnd)
{
    for (int i = 0; i < 200; ++i)
        view.AddLine(u"line %1\n"_s.arg(i));
    QScrollBar* bar = view.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Thirty lines above the end counts as reading back, so a new line must leave the scroll
    // position alone.
    bar->setValue(bar->maximum() - 30);
    const int away = bar->value();
    view.AddLine(u"while away\n"_s);
    EXPECT_EQ(bar->value(), away);

    // The view scrolls by lines: one line above the end still follows.
    bar->setValue(bar->maximum() - 1);
    view.AddLine(u"while near\n"_s);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(HTRichEditCtrlQueueTest, ALineQueuedBeforeTheWindowComesInItsSeverityColour)
{
    // This test has no fixture, since the fixture shows its view at once and nothing would be
    // queued. It therefore sets the defaults itself, before the view is built.
    CPreferenceStore::SetDefaults();
    CHTRichEditCtrl view;
    view.AddLine(u"it failed\n"_s, LogFlagError);
    view.AddLine(u"a warning\n"_s, LogFlagWarning);
    EXPECT_TRUE(view.document()->isEmpty());
    view.show();
    view.AddLine(u"after\n"_s);
    EXPECT_EQ(view.GetText(), u"it failed\na warning\nafter\n"_s);
    EXPECT_EQ(ColourAt(*view.document(), 0), QColor(255, 0, 0));
    // "it failed" and its line break take 10 characters, so position 10 is the first letter of the
    // warning.
    EXPECT_EQ(ColourAt(*view.document(), 10), QColor(128, 0, 128));
}

TEST_F(HTRichEditCtrlTest, SaveLogWritesTheTextAsUtf16AndIsGreyedWhileEmpty)
{
    // Builds a new menu for each question, so the answer reflects the view as it is now. An id
    // that is not found fails the test, since returning false alone would look like a greyed
    // command.
    const auto enabled = [&](int id)
    {
        std::unique_ptr<QMenu> menu(view.CreateContextMenu());
        for (QAction* action : menu->actions())
            if (action->data().toInt() == id)
                return action->isEnabled();
        ADD_FAILURE() << "no command " << id;
        return false;
    };
    EXPECT_FALSE(enabled(CHTRichEditCtrl::MP_SAVELOG));
    EXPECT_FALSE(enabled(CHTRichEditCtrl::MP_SELECTALL));
    EXPECT_FALSE(enabled(CHTRichEditCtrl::MP_COPYSELECTED));
    EXPECT_TRUE(enabled(CHTRichEditCtrl::MP_AUTOSCROLL));

    view.SetSmileyUse(true);
    // Letters outside ASCII show that the file really holds UTF-16, and the smiley must be saved
    // as typed although the view draws a picture.
    view.AddLine(u"Grüße, 世界 :)\n"_s);
    view.InsertTextWithLinks(u"see www.x.org. now\n"_s);
    EXPECT_TRUE(enabled(CHTRichEditCtrl::MP_SAVELOG));
    EXPECT_FALSE(enabled(CHTRichEditCtrl::MP_COPYSELECTED));
    view.selectAll();
    EXPECT_TRUE(enabled(CHTRichEditCtrl::MP_COPYSELECTED));

    QTemporaryDir folder;
    const QString path = folder.filePath(u"Log.log"_s);
    ASSERT_TRUE(view.SaveLogTo(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(2), QByteArray("\xFF\xFE", 2));
    QProcess iconv;
    iconv.start(u"sh"_s, {u"-c"_s, u"tail -c +3 \"$0\" | iconv -f UTF-16LE -t UTF-8"_s, path});
    ASSERT_TRUE(iconv.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()), view.GetText());
    // Comparing with the literal text as well catches a mistake in GetText, which the file could
    // share.
    EXPECT_EQ(view.GetText(), u"Grüße, 世界 :)\nsee www.x.org. now\n"_s);
}

TEST_F(HTRichEditCtrlTest, ClickedLinksGoToTheDesktopOrTheLinkHandlerOrNowhere)
{
    QTemporaryDir stub;
    const QString opened = stub.filePath(u"opened"_s);
    // A script named xdg-open, put first in PATH below, stands in for the desktop's opener and
    // appends its arguments to a file, so no browser starts.
    QFile script(stub.filePath(u"xdg-open"_s));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(opened).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (stub.path() + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
    QStringList handled;
    // The handler is static and refers to a local list, so it has to be removed at the end of the
    // test, before that list is gone.
    CTextLinks::SetEd2kHandler([&](const QString& link) { handled.append(link); });

    view.InsertTextWithLinks(u"web www.x.org. and ed2k://|file|a.txt|3|0123456789ABCDEF0123456789ABCDEF|/ end\n"_s);
    view.InsertTextRun(u"bad"_s, u"javascript:alert(1)"_s);
    view.InsertTextRun(u"\n"_s);
    const QString text = view.GetText();
    Click(view, int(text.indexOf(u"www.")) + 2);
    Click(view, int(text.indexOf(u"ed2k:")) + 2);
    Click(view, int(text.indexOf(u"bad")) + 1);
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(opened); }, 10000));
    // The file exists as soon as the first link is opened; this pause gives a link that should go
    // nowhere time to be recorded too.
    RunEventsFor(300);
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll(), "http://www.x.org\n");
    EXPECT_EQ(handled, QStringList{u"ed2k://|file|a.txt|3|0123456789ABCDEF0123456789ABCDEF|/"_s});
    CTextLinks::SetEd2kHandler({});
}

TEST_F(HTRichEditCtrlTest, ThePointerIsAHandOverALinkOnly)
{
    view.InsertTextWithLinks(u"see http://www.example.org for more\n"_s);
    const Qt::CursorShape resting = view.viewport()->cursor().shape();
    const auto pointerAt = [&](int position)
    {
        const QPoint at = PointAt(view, position);
        QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        return view.viewport()->cursor().shape();
    };
    const QString text = view.GetText();
    EXPECT_EQ(pointerAt(int(text.indexOf(u"example"))), Qt::PointingHandCursor);
    EXPECT_EQ(pointerAt(int(text.indexOf(u"more"))), resting);
    // Were the resting pointer a hand itself, the check on "more" would prove nothing.
    EXPECT_NE(resting, Qt::PointingHandCursor);
}

TEST_F(HTRichEditCtrlTest, ColoursLinksAndSmileysShowInTheView)
{
    view.SetSmileyUse(true);
    view.AddLine(u"Ovrix started :)\n"_s);
    view.AddLine(u"a warning\n"_s, LogFlagWarning);
    view.AddLine(u"an error\n"_s, LogFlagError);
    view.AddLine(u"done\n"_s, LogFlagSuccess);
    view.InsertTextWithLinks(u"see http://www.example.org for more\n"_s);
    // The background number has red in its lowest byte, so 0x00FFFF is full red and green without
    // blue: yellow, not cyan.
    view.InsertColouredText(u"bold on yellow\n"_s, CHTRichEditCtrl::NOT_SET, 0x00FFFF, CHTRichEditCtrl::EffectBold);
    const QImage shot = view.grab().toImage();
    // Saved before the checks, so that the picture is there to look at when one of them fails.
    SaveShot(view, u"log-view.png"_s);
    // One matching pixel anywhere is enough. The tests below use ranges, since smoothed letter
    // edges blend the text colour with the background.
    const auto has = [&](auto test)
    {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (test(shot.pixelColor(x, y)))
                    return true;
        return false;
    };
    EXPECT_TRUE(has([](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }));  // error
    EXPECT_TRUE(has([](QColor c) { return c.red() < 60 && c.green() < 60 && c.blue() > 200; }));  // success
    EXPECT_TRUE(has([](QColor c) { return c.red() > 240 && c.green() > 240 && c.blue() < 20; })); // yellow
    // Green between 200 and 230 tells the smiley's yellow from the highlighted line, whose green
    // lies above 240.
    EXPECT_TRUE(
        has([](QColor c) { return c.red() > 240 && c.green() > 200 && c.green() < 230 && c.blue() < 20; })); // smiley
}
} // namespace
