/*
 * Checks a bounded list of distinct strings, first by itself and on disk, then behind a line
 * edit's drop-down. The history tests write to a temporary folder made anew for each test, and
 * shell tools decode the written bytes, so a mistake shared by the writer and the reader would
 * still show. The drop-down test sends key events straight to the popup and the edit, then looks
 * at what is left in the list.
 */
#include "TestFiles.h"
#include "TestWait.h"
#include "gui/controls/AutoCompleteHistory.h"
#include "gui/controls/CustomAutoComplete.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// The path follows the command on sh's command line and so becomes $0, which spares escaping it
// inside the command text. Exit code and error output are not looked at: a failed command shows as
// text that differs from the expected.
QString ShellOutput(const QString& command, const QString& path)
{
    QProcess shell;
    shell.start(u"sh"_s, {u"-c"_s, command, path});
    shell.waitForFinished(10000);
    return QString::fromUtf8(shell.readAllStandardOutput());
}

class AutoCompleteHistoryTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    // Must stay declared after the folder, since members are initialised in order and this one
    // asks the folder for its path.
    const QString path = folder.filePath(u"AC_SearchStrings.dat"_s);
};

TEST_F(AutoCompleteHistoryTest, ThirtyOneSearchesLeaveTheNewestThirtyInTheFile)
{
    CAutoCompleteHistory history;
    // Each string goes in at the front, so after 31 of them the list runs from 30 down to 1 and
    // "search 0" has fallen off the end.
    for (int i = 0; i <= 30; ++i)
        EXPECT_TRUE(history.InsertString(u"search %1"_s.arg(i), 0));
    // A string used again moves to the front, once.
    EXPECT_TRUE(history.InsertString(u"search 5"_s, 0));
    // With -1 no place is asked for, so a string already listed stays put and the call returns
    // false; the file still has 7 between 8 and 6.
    EXPECT_FALSE(history.InsertString(u"search 7"_s, -1));
    EXPECT_FALSE(history.InsertString({}, 0));
    ASSERT_TRUE(history.WriteToFile(path));

    EXPECT_EQ(ShellOutput(u"xxd -p -l 2 \"$0\""_s, path), u"fffe\n"_s);
    QString expected = u"search 5\r\n"_s;
    for (int i = 30; i >= 1; --i)
        if (i != 5)
            expected += u"search %1\r\n"_s.arg(i);
    // Output starts at the third byte, behind the two-byte mark, because iconv told the byte order
    // by name would keep the mark as a character.
    EXPECT_EQ(ShellOutput(u"tail -c +3 \"$0\" | iconv -f UTF-16LE -t UTF-8"_s, path), expected);

    CAutoCompleteHistory read;
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_EQ(read.GetStrings(), history.GetStrings());
    EXPECT_EQ(read.GetMostRecentString(), u"search 5"_s);
}

TEST_F(AutoCompleteHistoryTest, InsertKeepsTheListDistinctAndBounded)
{
    struct Case
    {
        QStringList before;
        QString text;
        int position;
        bool result;
        QStringList after;
    };
    // The position counts in the list as it was before the move: "a" sent to 2 lands before "c",
    // giving b, a, c. The last case shows that letters of another case make another string.
    const Case cases[] = {
        {{u"a"_s, u"b"_s, u"c"_s}, u"c"_s, 1, true, {u"a"_s, u"c"_s, u"b"_s}},
        {{u"a"_s, u"b"_s, u"c"_s}, u"a"_s, 2, true, {u"b"_s, u"a"_s, u"c"_s}},
        {{u"a"_s, u"b"_s}, u"x"_s, -1, true, {u"a"_s, u"b"_s, u"x"_s}},
        {{u"a"_s, u"b"_s}, u"A"_s, -1, true, {u"a"_s, u"b"_s, u"A"_s}},
    };
    for (const Case& test : cases)
    {
        CAutoCompleteHistory history;
        for (const QString& text : test.before)
            history.InsertString(text, -1);
        EXPECT_EQ(history.InsertString(test.text, test.position), test.result);
        EXPECT_EQ(history.GetStrings(), test.after);
    }
    // Adding at the end of a full list returns true although the new string is the one cut off, so
    // "late" cannot be found or removed afterwards.
    CAutoCompleteHistory full;
    for (int i = 0; i < 30; ++i)
        full.InsertString(QString::number(i), -1);
    EXPECT_TRUE(full.InsertString(u"late"_s, -1));
    EXPECT_EQ(full.FindString(u"late"_s), -1);
    EXPECT_FALSE(full.RemoveString(u"late"_s));
    EXPECT_TRUE(full.RemoveAllStrings());
    EXPECT_FALSE(full.RemoveAllStrings());
}

TEST_F(AutoCompleteHistoryTest, FilesOfOtherShapesReadAsTheyShould)
{
    // Without the mark the file is another program's.
    WriteFile(path, "plain\r\nlines\r\n");
    CAutoCompleteHistory history;
    EXPECT_FALSE(history.ReadFromFile(path));
    EXPECT_TRUE(history.GetStrings().isEmpty());

    // An empty list writes the mark alone.
    ASSERT_TRUE(history.WriteToFile(path));
    EXPECT_EQ(ReadFile(path), QByteArray("\xFF\xFE", 2));

    // A long line reads back whole; blank lines and blanks around entries go.
    const QString longLine(300, u'x');
    history.InsertString(longLine, 0);
    history.InsertString(u"short"_s, -1);
    ASSERT_TRUE(history.WriteToFile(path));
    // The length is given because the text holds zero bytes. In UTF-16 the 16 bytes are a line
    // with one blank, then " y ", each with its line end.
    WriteFile(path, ReadFile(path) + QByteArray(" \0\r\0\n\0 \0y\0 \0\r\0\n\0", 16));
    CAutoCompleteHistory read;
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_EQ(read.GetStrings(), (QStringList{longLine, u"short"_s, u"y"_s}));
}

TEST(CustomAutoCompleteTest, DeleteInTheDropDownForgetsTheHighlightedEntry)
{
    QLineEdit edit;
    CCustomAutoComplete history;
    ASSERT_TRUE(history.AttachToEdit(&edit, CCustomAutoComplete::ACO_AUTOSUGGEST));
    EXPECT_FALSE(history.AttachToEdit(&edit, CCustomAutoComplete::ACO_AUTOSUGGEST));
    for (const QString& text : {u"alpha"_s, u"almond"_s, u"beta"_s})
        history.InsertString(text, -1);
    edit.show();
    edit.setFocus();

    // No drop-down shown: nothing to delete.
    EXPECT_FALSE(history.DeleteHighlightedString());

    // The prefix is set by hand, as nothing is typed; "al" matches alpha and almond but not beta.
    history.GetCompleter()->setCompletionPrefix(u"al"_s);
    history.GetCompleter()->complete();
    QAbstractItemView* popup = history.GetCompleter()->popup();
    ASSERT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 5000));
    EXPECT_EQ(history.GetCompleter()->completionCount(), 2);
    popup->setCurrentIndex(popup->model()->index(1, 0));
    // The entry is read from the popup, so the test does not depend on the order in which the
    // matches are listed.
    const QString highlighted = popup->currentIndex().data().toString();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(popup, &del);
    EXPECT_EQ(history.FindString(highlighted), -1);
    EXPECT_EQ(history.GetStrings().size(), 2);

    // Ctrl+Delete goes to the edit, not the popup, and clears the whole list, including "beta",
    // which the prefix had left out.
    QKeyEvent all(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::sendEvent(&edit, &all);
    EXPECT_TRUE(history.GetStrings().isEmpty());
}
} // namespace
