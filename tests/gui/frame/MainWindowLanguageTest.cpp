/*
 * Drives the whole main window from its preferences sheet and checks that a change on one page
 * reaches windows that already exist. The tests share one path: a temporary home folder and loaded
 * settings come first, then the services, a CovrixDlg and a CMainDialogWindow tied together by
 * SetWindow, and only then the sheet. RunSheet takes a lambda that works the sheet's controls and
 * ends with a button press. The language test also builds its own language module and walks the
 * widgets for texts that stayed English. The tests end by taking the window away from the dialog,
 * because the window, declared later, is destroyed first.
 */
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestServices.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ProgramVersionLine.h"
#include "core/text/Localisation.h"
#include "core/text/StringTable.h"
#include "files/import/PartFileConvert.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/prefs/PreferencesDlg.h"
#include "gui/prefs/PrefsTestSupport.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/dialogs/PartFileConvertDlg.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchParamsWnd.h"
#include "gui/server/ServerWnd.h"
#include "gui/toolbar/VrixToolbarCtrl.h"
#include "gui/controls/TitleMenu.h"
#include "gui/prefs/TreeOptionsCtrlEx.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchResultsWnd.h"
#include "gui/shared/SharedFilesCtrl.h"
#include "gui/shared/SharedFilesWnd.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace
{
// Used three ways that have to agree: for the module's file name, as the item data looked up in
// the language box, and as the value expected in the preferences.
constexpr uint16_t GERMAN = 0x0407;
// EnglishLeftOver takes a text with this character anywhere in it as relabelled, so an English
// text that held it would go unnoticed.
const QString MARK = QStringLiteral("\u00bb");

// A language module in which every text of the program's own table is the English one behind a mark, so that a
// label still showing the English text is one that did not relabel.
QByteArray MarkedModule(QMap<QString, uint32_t>& english)
{
    // The module is the program's version line, then one line of number, tab and text for each
    // entry, then a closing "end" line.
    QByteArray module = ProgramVersionLine();
    // A line such as "214", tab, "Connected" is split into its number and its text, and goes into
    // the module with the mark in front of "Connected".
    static const QRegularExpression entry(QStringLiteral("^(\\d+)\t(.*)$"));
    // Only the text files directly in the folder are read, as no subdirectory flag is given. Their
    // order does not matter to the lookup by text.
    QDirIterator files(QStringLiteral(OVRIX_SOURCE_DIR "/src/res/strings"), {QStringLiteral("*.txt")});
    while (files.hasNext())
    {
        QFile file(files.next());
        // A file that does not open is passed over here; the caller's check on the number of texts
        // catches a run in which too little was read.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        {
            // Trimming takes off a carriage return, and also the tab of an entry without text,
            // which then no longer matches and is left out.
            const QRegularExpressionMatch match = entry.match(line.trimmed());
            if (!match.hasMatch())
                continue;
            module += (match.captured(1) + u'\t' + MARK + match.captured(2) + u'\n').toUtf8();
            const uint32_t id = match.captured(1).toUInt();
            // The key is what the built-in table returns for the number, not the raw text of the
            // line, because the windows show the table's text.
            const QString text = CStringTable::BuiltIn().Get(id);
            // Words that say something; a lone number or unit could be anybody's.
            if (text.size() >= 3 && text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}"))))
                english.insert(text, id);
        }
    }
    return module + "end\n";
}

// The English text a shown text still is, ignoring an accelerator mark, a colon or an ellipsis after it.
QString EnglishLeftOver(QString shown, const QMap<QString, uint32_t>& english)
{
    shown = shown.trimmed();
    // An empty result means "nothing left in English", which is why callers test it with
    // isEmpty().
    if (shown.isEmpty() || shown.contains(MARK))
        return {};
    // The text is tried as it stands, without a trailing "..." and without a trailing colon:
    // "Name:" is looked up as "Name:" and as "Name". Chopping 0 characters leaves the text as it
    // was. Only whole texts match, so an English word inside a longer text is not found.
    for (const QString& candidate : {shown, shown.chopped(shown.endsWith(QStringLiteral("...")) ? 3 : 0),
                                     shown.chopped(shown.endsWith(u':') ? 1 : 0)})
        if (english.contains(candidate))
            return candidate;
    return {};
}

// Every text a user reads in the widget and below it: labels, buttons, group titles, tabs, list headers and
// entries of combo boxes and menus.
QStringList ShownTexts(QWidget& root)
{
    QStringList texts;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    // findChildren returns the widgets below the root at every depth but not the root itself, so
    // the root is put in front.
    widgets.prepend(&root);
    for (QWidget* widget : widgets)
    {
        // Each text gets the widget's class name and a blank in front, to tell in a failure
        // message where it was seen. Class names hold no blank, so callers get the text back with
        // section(u' ', 1): "QLabel Not Connected" gives "Not Connected".
        const QString where = QString::fromLatin1(widget->metaObject()->className()) + u' ';
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << where + label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << where + button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            texts << where + group->title();
        else if (auto* tabs = qobject_cast<QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                texts << where + tabs->tabText(i);
        else if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                texts << where + header->model()->headerData(i, header->orientation()).toString();
        // Outside the chain above, because a widget of any kind can carry actions. A menu's
        // entries come in this way; separators give empty texts, which EnglishLeftOver drops.
        for (QAction* action : widget->actions())
            texts << where + action->text();
    }
    return texts;
}

// Choosing a language on the General page relabels every window at once: the sheet, each child window, the
// toolbar, the status bar and the import window.
TEST(MainWindowLanguage, ANewLanguageRelabelsEveryWindow)
{
    QTemporaryDir home;
    UseHomeFolder(home.path());
    theOvrixApp.LoadSettings();
    QMap<QString, uint32_t> english;
    const QString folder = CPreferenceStore::GetFolderPath(OV_USERSKINDIR_LANG);
    QDir().mkpath(folder);
    // The module has to be in the language folder under the name CLanguages gives it before the
    // sheet opens, since the test later picks it from the language box.
    WriteFile(QDir(folder).filePath(CLanguages::GetLanguageModuleName(GERMAN)), MarkedModule(english));
    // Guards the final check: with a wrong source folder the map would be nearly empty and no
    // left-over text could ever be found.
    ASSERT_GT(english.size(), 1000);

    CTestServices services;
    CovrixDlg dialog;
    services.SetMainDialog(&dialog);
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    // Done before the texts are collected, so that the toolbar has its buttons when it is walked.
    window.GetToolbar().Init();
    window.resize(1280, 700);
    window.show();
    dialog.RefreshConnectionState();
    // A window of its own beside the main window's.
    CPartFileConvert importer;
    CPartFileConvertDlg import(importer);
    import.show();
    // The texts shown in English before, so that the check below finds labels of the windows and not of the table.
    const QStringList before = ShownTexts(window);
    const int shownBefore = int(std::count_if(before.cbegin(), before.cend(),
                                              [&](const QString& text)
                                              { return !EnglishLeftOver(text.section(u' ', 1), english).isEmpty(); }));
    // Shows that the walk and the comparison do find English texts in these windows. If they found
    // none here, an empty list after the change would prove nothing.
    ASSERT_GT(shownBefore, 50);

    CPreferencesDlg& sheet = window.GetPreferencesDlg();
    sheet.SetStartPage(CPPgGeneral::IDD);
    RunSheet(sheet,
             [&]
             {
                 QComboBox& box = *sheet.general.language;
                 box.setCurrentIndex(box.findData(int(GERMAN)));
                 // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so
                 // the signal is sent by hand.
                 Q_EMIT box.activated(box.currentIndex());
                 PressSheetButton(sheet, QDialogButtonBox::Ok);
             });
    // Stops here if Ok did not store the choice, as each check below would then fail for that one
    // reason.
    ASSERT_EQ(thePrefs.GetInt(EPref::Language), GERMAN);
    // Asks the string table directly, so a module that did not load can be told from a label that
    // did not follow.
    EXPECT_EQ(LoadResourceString(214), MARK + QStringLiteral("Connected"));

    QStringList leftOver;
    // The casts give the three pointers one common type, which the braced list needs to be a
    // range.
    for (QWidget* root :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(&sheet), static_cast<QWidget*>(&import)})
        for (const QString& text : ShownTexts(*root))
            if (const QString found = EnglishLeftOver(text.section(u' ', 1), english); !found.isEmpty())
                leftOver << QStringLiteral("%1 (%2: %3)").arg(text).arg(english.value(found)).arg(found);
    // The same text can turn up more than once, in several widgets or under two of the roots, and
    // is reported once.
    leftOver.removeDuplicates();
    EXPECT_TRUE(leftOver.isEmpty()) << leftOver.size() << " texts kept their English:\n"
                                    << leftOver.join(u'\n').toStdString();
    // Pane 3 joins two states in one text, such as "eD2K:Not Connected|Kad:Not Connected".
    // EnglishLeftOver compares whole texts and would not find the words in it, so the marked words
    // are looked for here.
    EXPECT_TRUE(window.GetStatusBar().GetPaneText(3).contains(MARK + QStringLiteral("Not Connected")))
        << window.GetStatusBar().GetPaneText(3).toStdString();

    // The picture goes to a folder beside the program's binary and is there to be looked at; no
    // check depends on it.
    const QString shots = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(shots);
    window.grab().save(QDir(shots).filePath(QStringLiteral("MainWindowRelabelled.png")));
    window.hide();
    dialog.SetWindow(nullptr);
}

// The display page's Reset empties the search and server-list histories of the running windows at once.
TEST(MainWindowHistories, TheDisplayPagesResetEmptiesTheSearchAndServerHistories)
{
    QTemporaryDir home;
    UseHomeFolder(home.path());
    theOvrixApp.LoadSettings();
    // Set before the window is built, so that the child windows are made with autocompletion on;
    // the test needs both histories to exist.
    CPreferenceStore::SetValue(EPref::UseAutocompletion, 1);
    CTestServices services;
    CovrixDlg dialog;
    services.SetMainDialog(&dialog);
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    // The cast gives null if the child window is of another class, and the assertions below stop
    // the test before such a pointer is used.
    auto* search = dynamic_cast<CSearchDlg*>(window.GetChildWindow(CMainDialogWindow::SEARCH_WND));
    auto* servers = dynamic_cast<CServerWnd*>(window.GetChildWindow(CMainDialogWindow::SERVER_WND));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(servers, nullptr);
    CCustomAutoComplete* searchHistory = search->GetParamsWnd().GetHistory();
    CCustomAutoComplete* serverHistory = servers->GetHistory();
    ASSERT_NE(searchHistory, nullptr);
    ASSERT_NE(serverHistory, nullptr);
    // Each history gets one entry first, as an empty one would pass the check without Reset having
    // done anything.
    searchHistory->InsertString(QStringLiteral("some words"), 0);
    serverHistory->InsertString(QStringLiteral("http://127.0.0.1/server.met"), 0);

    CPreferencesDlg& sheet = window.GetPreferencesDlg();
    sheet.SetStartPage(CPPgDisplay::IDD);
    RunSheet(sheet,
             [&]
             {
                 sheet.display.resetAutoCompletion->click();
                 // Checked while the sheet is still open and then left with Cancel: the Reset
                 // works at once and does not wait for Ok.
                 EXPECT_TRUE(searchHistory->GetStrings().isEmpty());
                 EXPECT_TRUE(serverHistory->GetStrings().isEmpty());
                 PressSheetButton(sheet, QDialogButtonBox::Cancel);
             });
    dialog.SetWindow(nullptr);
}

// Whether one of the context menus the list keeps holds the command.
bool KeptMenuHolds(const QWidget& list, int commandId)
{
    // Only menus that are the list's own children are asked. A list without such a menu gives
    // false, the same answer as a menu without the command.
    for (const CTitleMenu* menu : list.findChildren<CTitleMenu*>(Qt::FindDirectChildrenOnly))
        if (menu->FindCommand(commandId))
            return true;
    return false;
}

// The extended controls switched on the tweaks page reach the menus the search and shared-files lists keep at once,
// and leave them again when switched off.
TEST(MainWindowOptions, TheExtendedControlsReachTheMenusTheListsKeep)
{
    // These numbers have to equal the ones the lists use in their menus. Otherwise the two checks
    // before the sheet opens would still hold and the round that switches on would fail.
    constexpr int SEARCH_DOWNLOAD_PAUSED = 10228;
    constexpr int SHARED_ADD_TO_IRC = 10245;
    QTemporaryDir home;
    UseHomeFolder(home.path());
    theOvrixApp.LoadSettings();
    CPreferenceStore::SetValue(EPref::ShowExtControls, 0);
    CTestServices services;
    CovrixDlg dialog;
    services.SetMainDialog(&dialog);
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    auto* search = dynamic_cast<CSearchDlg*>(window.GetChildWindow(CMainDialogWindow::SEARCH_WND));
    auto* shared = dynamic_cast<CSharedFilesWnd*>(window.GetChildWindow(CMainDialogWindow::SHARED_FILES_WND));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(shared, nullptr);
    const QWidget& searchList = search->GetResultsWnd().GetSearchList();
    const QWidget& sharedList = shared->GetList();
    // The start state matters because the click below toggles: the first round must find the
    // option off.
    ASSERT_FALSE(KeptMenuHolds(searchList, SEARCH_DOWNLOAD_PAUSED));
    ASSERT_FALSE(KeptMenuHolds(sharedList, SHARED_ADD_TO_IRC));

    CPreferencesDlg& sheet = window.GetPreferencesDlg();
    sheet.SetStartPage(CPPgTweaks::IDD);
    // On comes first, as the option starts off. The second round then clicks the same box again
    // and shows that the commands are taken out, not just added.
    for (const bool on : {true, false})
    {
        RunSheet(sheet,
                 [&]
                 {
                     CTreeOptionsCtrlEx& tree = *sheet.tweaks.GetTree();
                     QTreeWidgetItem* item = sheet.tweaks.Items().extControls;
                     // The box's rectangle is in viewport coordinates, so the item is scrolled
                     // into view before the rectangle is asked for; a click outside the viewport
                     // would not reach it.
                     tree.scrollToItem(item);
                     QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.StateImageRect(item).center());
                     PressSheetButton(sheet, QDialogButtonBox::Ok);
                 });
        EXPECT_EQ(thePrefs.GetBool(EPref::ShowExtControls), on);
        EXPECT_EQ(KeptMenuHolds(searchList, SEARCH_DOWNLOAD_PAUSED), on);
        EXPECT_EQ(KeptMenuHolds(sharedList, SHARED_ADD_TO_IRC), on);
    }
    dialog.SetWindow(nullptr);
}
} // namespace
