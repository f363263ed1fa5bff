/*
 * Puts link text into the direct download dialog, presses OK and checks which files reached the
 * queue, in what order and with what data on disk. The links come from rhash run over generated
 * files, and the part.met files are read back by a Python script, so the expected values do not
 * come from the dialog. PressOk answers a message box from a timer, because the click does not
 * return while the box is open. The last test covers the window placement kept in the
 * configuration file.
 */
#include "gui/dialogs/DirectDownloadDlg.h"

#include "TestTools.h"
#include "TestWait.h"
#include "core/settings/Category.h"
#include "core/settings/Ini.h"
#include "files/partfile/DownloadFixture.h"
#include "gui/controls/ButtonsTabCtrl.h"
#include "gui/controls/ControlTestKit.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace
{
class DirectDownloadDlgTest : public DownloadTest
{
protected:
    // A file of `size` bytes and its link as rhash writes it.
    QString FixtureLink(const QString& name, int size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray data(size, '\0');
        // The content follows from the position and the length of the name: "rich.bin" has 8
        // characters, so its bytes start 8, 15, 22. Two files of equal size with equally long
        // names would be identical and share a hash, which is why "lf.bin" and "cr.bin" get
        // different sizes.
        for (int index = 0; index < size; ++index)
            data[index] = char(index * 7 + name.size());
        file.write(data);
        file.close();
        // Trimming drops the line end the tool prints, which would otherwise become part of the
        // link.
        return QString::fromUtf8(RunTool(u"rhash"_s, {u"--ed2k-link"_s, path})).trimmed();
    }
    // Output that is not JSON gives an empty object. The name, size and hash checks then fail, but
    // a missing category still reads as 0, so that field proves nothing alone.
    QJsonObject PartMet(size_t index)
    {
        return QJsonDocument::fromJson(
                   RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"),
                                          u"read"_s, At(index).GetFullName()}))
            .object();
    }
    static void AddCategories(const QStringList& titles)
    {
        // "All" goes in first and takes index 0 in an empty store, so the titles follow from 1: of
        // "Music" and "R&B", the second gets 2.
        Category_Struct all;
        all.title = u"All"_s;
        CPreferenceStore::AddCategory(all);
        for (const QString& title : titles)
        {
            Category_Struct category;
            category.title = title;
            CPreferenceStore::AddCategory(category);
        }
    }
    // Presses OK and answers the message box that may come; its text.
    static QString PressOk(CDirectDownloadDlg& dialog)
    {
        QString shown;
        // A modal message box runs its own event loop inside click(), and the timer keeps firing
        // there. It has to be started before the click, as nothing after the click runs until the
        // box is closed.
        QTimer answerer;
        answerer.setInterval(10);
        QObject::connect(&answerer, &QTimer::timeout,
                         [&shown]
                         {
                             if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                             {
                                 // Should several boxes come one after another, the text of the
                                 // last one is returned.
                                 shown = box->text();
                                 box->accept();
                             }
                         });
        answerer.start();
        dialog.show();
        // Clicking a disabled button does nothing and also returns an empty text, so callers check
        // the dialog's result or the queue as well.
        dialog.GetOkButton()->click();
        return shown;
    }
};

TEST_F(DirectDownloadDlgTest, QueuesEveryLinkInOrderWhateverSeparatesThem)
{
    const QString first = FixtureLink(u"first file.bin"_s, 1000);
    const QString second = FixtureLink(u"second.bin"_s, 70000);
    QString third = FixtureLink(u"third.txt"_s, 3);
    // The chop must take off exactly the closing slash, to show that a link without it is still
    // accepted.
    ASSERT_TRUE(third.endsWith(u'/'));
    third.chop(1);
    CDirectDownloadDlg dialog(*queue);
    EXPECT_TRUE(dialog.GetCategoryTabs()->isHidden());
    EXPECT_TRUE(dialog.GetCategoryLabel()->isHidden());
    EXPECT_FALSE(dialog.GetOkButton()->isEnabled());
    // The separators are a space, a tab with a line feed, and a closing line feed that must not
    // count as a fourth link.
    dialog.GetLinkBox()->setPlainText(first + u' ' + second + u"\t\n"_s + third + u'\n');
    EXPECT_TRUE(dialog.GetOkButton()->isEnabled());
    KeepControlScreenshot(dialog, u"DirectDownloadDlg"_s);

    EXPECT_EQ(PressOk(dialog), QString());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(queue->GetFileCount(), 3u);
    const QString links[] = {first, second, third + u'/'};
    for (size_t index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        // Part files are numbered from 1, so index 0 ends in "001.part.met".
        EXPECT_TRUE(At(index).GetFullName().endsWith(QString::asprintf("%03d.part.met", int(index) + 1)));
        const QJsonObject met = PartMet(index);
        const QStringList fields = links[index].split(u'|');
        EXPECT_EQ(met[u"name"_s].toString(), QUrl::fromPercentEncoding(fields[2].toUtf8()));
        EXPECT_EQ(met[u"size"_s].toInteger(), fields[3].toLongLong());
        EXPECT_EQ(met[u"hash"_s].toString(), fields[4].toUpper());
        EXPECT_EQ(met[u"category"_s].toInteger(), 0);
    }
}

TEST_F(DirectDownloadDlgTest, StopsAtTheFirstLinkThatIsNoFileLink)
{
    struct SCase
    {
        const char* bad;
        const char* message;
    };
    const SCase cases[] = {
        {"ed2k://|server|10.1.2.3|4661|/", "Invalid link: This eD2K link is invalid (bad link)"},
        {"ed2k://|serverlist|http://10.1.2.3/list.met|/", "Invalid link: This eD2K link is invalid (bad link)"},
        {"<b>bold</b>", "Invalid link: This eD2K link is invalid (Not an eD2K server or file link)"},
    };
    // The queue is kept over the rounds, so each one needs files of its own. The counter changes
    // both name and size: 501 and 901 bytes in the first round, 502 and 902 in the second.
    int fileNumber = 0;
    for (const SCase& entry : cases)
    {
        SCOPED_TRACE(entry.bad);
        const size_t before = queue->GetFileCount();
        const QString first = FixtureLink(u"kept%1.bin"_s.arg(++fileNumber), 500 + fileNumber);
        const QString third = FixtureLink(u"never%1.bin"_s.arg(fileNumber), 900 + fileNumber);
        const QString text = first + u'\n' + QString::fromUtf8(entry.bad) + u'\n' + third;
        CDirectDownloadDlg dialog(*queue);
        // The bad link stands between two good ones. Links before it stay queued and the one after
        // it is not reached, so the count grows by exactly one.
        dialog.GetLinkBox()->setPlainText(text);
        const QString shown = PressOk(dialog);
        EXPECT_EQ(shown, QString::fromUtf8(entry.message));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.GetLinkBox()->toPlainText(), text);
        ASSERT_EQ(queue->GetFileCount(), before + 1);
        EXPECT_TRUE(At(before).GetFileName().startsWith(u"kept"_s));
        dialog.reject();
    }
}

TEST_F(DirectDownloadDlgTest, AHugeGarbagePasteStopsAtItsFirstToken)
{
    QByteArray garbage(10 * 1024 * 1024, 'x');
    // A space at each multiple of 4096 cuts the 10 MiB into 2560 tokens, the first of them 4096
    // characters long.
    for (qsizetype index = 4096; index < garbage.size(); index += 4096)
        garbage[index] = ' ';
    CDirectDownloadDlg dialog(*queue);
    dialog.GetLinkBox()->setPlainText(QString::fromLatin1(garbage));
    const QString shown = PressOk(dialog);
    EXPECT_TRUE(shown.startsWith(u"Invalid link: This eD2K link is invalid ("_s)) << shown.left(300).toStdString();
    // The first token alone is far longer than this limit, so the message cannot be quoting it
    // whole.
    EXPECT_LE(shown.size(), 220);
    EXPECT_EQ(queue->GetFileCount(), 0u);
}

TEST_F(DirectDownloadDlgTest, PastedRichTextArrivesAsPlainText)
{
    const QString link = FixtureLink(u"rich.bin"_s, 321);
    CDirectDownloadDlg dialog(*queue);
    dialog.show();
    // The clipboard takes ownership of the data in setMimeData, so it is not deleted here. It
    // offers HTML and plain text together, and the box has to end up with the bare link.
    auto* mime = new QMimeData;
    mime->setHtml(u"<p><b>"_s + link.toHtmlEscaped() + u"</b></p>"_s);
    mime->setText(link);
    QApplication::clipboard()->setMimeData(mime);
    dialog.GetLinkBox()->setFocus();
    dialog.GetLinkBox()->paste();
    EXPECT_EQ(dialog.GetLinkBox()->toPlainText(), link);
    EXPECT_EQ(PressOk(dialog), QString());
    EXPECT_EQ(queue->GetFileCount(), 1u);
}

TEST_F(DirectDownloadDlgTest, TheSelectedCategoryTabGivesTheCategory)
{
    AddCategories({u"Music"_s, u"R&B"_s});
    const QString link = FixtureLink(u"song.mp3"_s, 4321);
    CDirectDownloadDlg dialog(*queue);
    CButtonsTabCtrl& tabs = *dialog.GetCategoryTabs();
    EXPECT_FALSE(tabs.isHidden());
    EXPECT_FALSE(dialog.GetCategoryLabel()->isHidden());
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.tabText(0), u"All"_s);
    EXPECT_EQ(tabs.tabText(1), u"Music"_s);
    // A single ampersand in a tab text marks a shortcut key in Qt, so a literal one has to be
    // doubled.
    EXPECT_EQ(tabs.tabText(2), u"R&&B"_s);
    tabs.setCurrentIndex(2);
    // Refreshing the tabs after the choice must not move the selection back to the first one.
    dialog.UpdateCatTabs();
    EXPECT_EQ(tabs.currentIndex(), 2);
    dialog.GetLinkBox()->setPlainText(link);
    KeepControlScreenshot(dialog, u"DirectDownloadDlgCategories"_s);
    EXPECT_EQ(PressOk(dialog), QString());
    ASSERT_EQ(queue->GetFileCount(), 1u);
    EXPECT_EQ(PartMet(0)[u"category"_s].toInteger(), 2);
}

// Whatever line breaks a paste brings (a line feed, a carriage return and line feed, a lone carriage return), the
// box shows one link a line and leaving it changes nothing more.
TEST_F(DirectDownloadDlgTest, EveryKindOfLineBreakShowsOneLinkALine)
{
    const QStringList links{FixtureLink(u"lf.bin"_s, 100), FixtureLink(u"crlf.bin"_s, 200),
                            FixtureLink(u"cr.bin"_s, 300)};
    CDirectDownloadDlg dialog(*queue);
    dialog.show();
    QPlainTextEdit& box = *dialog.GetLinkBox();
    QApplication::clipboard()->setText(links[0] + u"\n"_s + links[1] + u"\r\n"_s + links[2] + u"\r"_s);
    box.setFocus();
    box.paste();
    // Three links, each followed by a break, make three filled blocks and an empty last one. Had
    // the carriage return and line feed counted as two breaks, there would be five.
    ASSERT_EQ(box.blockCount(), 4);
    for (int line = 0; line < 3; ++line)
        EXPECT_EQ(box.document()->findBlockByNumber(line).text(), links[line]);
    EXPECT_TRUE(box.document()->findBlockByNumber(3).text().isEmpty());
    const QString pasted = box.toPlainText();
    EXPECT_FALSE(pasted.contains(u'\r'));

    dialog.GetOkButton()->setFocus();
    // The focus may move only once events are handled. Comparing the text before that would not
    // test what leaving the box does.
    ASSERT_TRUE(WaitUntil([&] { return !box.hasFocus(); }));
    EXPECT_EQ(box.toPlainText(), pasted);
    EXPECT_EQ(PressOk(dialog), QString());
    EXPECT_EQ(queue->GetFileCount(), 3u);
}

// The dialog opens at the size and place the user left it at; a stored place that fits no screen, or a size
// smaller than its controls need, is not taken as it stands.
TEST_F(DirectDownloadDlgTest, OpensWhereItWasLeft)
{
    {
        CDirectDownloadDlg dialog(*queue);
        dialog.show();
        dialog.resize(700, 320);
        dialog.move(30, 40);
        dialog.reject();
    }
    int stored[4] = {};
    // With true the array is filled from the file, with false, as further down, it is written
    // there. The four numbers are x, y, width and height.
    CIni(CPreferenceStore::GetConfigFile(), u"DirectDownloadDlg"_s)
        .SerializeIntArray(true, u"WindowRect"_s, 4, 0, stored);
    EXPECT_EQ(QRect(stored[0], stored[1], stored[2], stored[3]), QRect(30, 40, 700, 320));
    {
        CDirectDownloadDlg dialog(*queue);
        dialog.show();
        EXPECT_EQ(dialog.size(), QSize(700, 320));
        EXPECT_EQ(dialog.pos(), QPoint(30, 40));
        dialog.reject();
    }

    // Both halves are unusable: the place lies far off any usual screen, and 3 by 2 pixels is
    // below what the controls need.
    int damaged[4] = {-40000, -40000, 3, 2};
    CIni(CPreferenceStore::GetConfigFile(), u"DirectDownloadDlg"_s)
        .SerializeIntArray(false, u"WindowRect"_s, 4, 0, damaged);
    CDirectDownloadDlg dialog(*queue);
    dialog.show();
    EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width());
    EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height());
    EXPECT_NE(dialog.pos(), QPoint(-40000, -40000));
    KeepControlScreenshot(dialog, u"DirectDownloadDlgSmallest"_s);
    dialog.reject();
}
} // namespace
