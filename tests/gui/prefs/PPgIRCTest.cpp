/*
 * Drives the IRC preferences page against a real IRC window and a scripted local server. Edits go
 * into the page's controls, OnApply moves them to the preference store, and a changed nick travels
 * on through the window to the server when there is a connection. The tests then look at the
 * store, the controls and the lines the server received. The page needs its IRC window set before
 * it is initialised and used.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/irc/IrcWnd.h"
#include "gui/prefs/TreeOptionsCtrlEx.h"
#include "gui/prefs/pages/PPgIRC.h"
#include "services/irc/IrcMain.h"
#include "services/irc/IrcTestKit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
class PPgIRC : public testing::Test
{
protected:
    // The server address and nick are stored before the window and the page are initialised,
    // because both start from the stored settings.
    PPgIRC()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, server.GetAddress());
        CPreferenceStore::SetValue(EPref::IRCNick, QStringLiteral("tester"));
        window.OnInitDialog();
        page.SetIrcWindow(&window);
        page.resize(520, 560);
        page.OnInitDialog();
        page.show();
    }

    // A failed ASSERT in here leaves only this helper and not the calling test. Waiting for two
    // lines lets the login get through first, so that its NICK is already counted when a test
    // changes the nick.
    void ConnectWindow()
    {
        window.GetConnectButton().click();
        ASSERT_TRUE(server.WaitForClient());
        ASSERT_TRUE(WaitUntil([&] { return window.IsConnected(); }));
        ASSERT_TRUE(server.WaitForLines(2));
    }

    // The page keeps a pointer to the window and the window talks to the server, so they are
    // declared in that order and destroyed in reverse.
    QTemporaryDir home;
    CLogCapture log;
    CScriptedIrcServer server;
    CIrcWnd window;
    CPPgIRC page;
};

TEST_F(PPgIRC, ANewNickGoesToTheServerWhileConnectedAndOneWithoutLettersDoesNot)
{
    ConnectWindow();
    // The leading space is dropped and the nick ends at the dot, so " new.nick " becomes "new" on
    // the server as well as in the store.
    page.GetNickEdit()->setText(QStringLiteral(" new.nick "));
    ASSERT_TRUE(page.OnApply());
    ASSERT_TRUE(server.WaitForLine("NICK new"));
    EXPECT_EQ(CPreferenceStore::GetText(EPref::IRCNick), QStringLiteral("new"));

    // Applying "#abc" succeeds but changes nothing: the stored nick stays "new" and the edit shows
    // it again.
    page.GetNickEdit()->setText(QStringLiteral("#abc"));
    ASSERT_TRUE(page.OnApply());
    // MARK works as a fence. Lines on one connection arrive in order, so once it is seen, a NICK
    // sent by the apply before it would have arrived too and would make the count 3.
    window.GetIrcMain().SendString(QStringLiteral("MARK"));
    ASSERT_TRUE(server.WaitForLine("MARK"));
    // The login's and the one above.
    EXPECT_EQ(std::count_if(server.lines.begin(), server.lines.end(),
                            [](const QByteArray& line) { return line.startsWith("NICK "); }),
              2);
    EXPECT_EQ(CPreferenceStore::GetText(EPref::IRCNick), QStringLiteral("new"));
    EXPECT_EQ(page.GetNickEdit()->text(), QStringLiteral("new"));
}

TEST_F(PPgIRC, AcceptLinksGreysFriendsOnlyAndReopeningRebuildsFromTheSettings)
{
    CTreeOptionsCtrlEx& tree = *page.GetTree();
    QTreeWidgetItem* accept = page.GetItem(CPPgIRC::ITEM_ACCEPT_LINKS);
    QTreeWidgetItem* friendsOnly = page.GetItem(CPPgIRC::ITEM_ACCEPT_LINKS_FRIENDS);
    ASSERT_TRUE(tree.GetCheckBox(accept));
    EXPECT_TRUE(tree.GetCheckBoxEnable(friendsOnly));
    // The second argument is the state before the toggle, so true switches the box off. The
    // dependent box is then greyed but keeps its own check, which is stored as true further down.
    tree.ToggleCheck(accept, true);
    EXPECT_FALSE(tree.GetCheckBoxEnable(friendsOnly));
    EXPECT_TRUE(tree.GetCheckBox(friendsOnly));
    EXPECT_TRUE(page.IsModified());

    // The info group checks its four children; one child off shows it mixed.
    QTreeWidgetItem* info = page.GetItem(CPPgIRC::ITEM_IGNORE_INFO);
    tree.ToggleCheck(info, false);
    for (CPPgIRC::EItem child :
         {CPPgIRC::ITEM_IGNORE_MISC, CPPgIRC::ITEM_IGNORE_JOIN, CPPgIRC::ITEM_IGNORE_PART, CPPgIRC::ITEM_IGNORE_QUIT})
        EXPECT_TRUE(tree.GetCheckBox(page.GetItem(child)));
    // An emptied number field is stored as 0.
    page.GetFilterUsersEdit()->clear();
    KeepControlScreenshot(page, QStringLiteral("PPgIRC"));
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(CPreferenceStore::GetBool(EPref::IRCAcceptLink));
    EXPECT_TRUE(CPreferenceStore::GetBool(EPref::IRCAcceptLinkFriends));
    EXPECT_TRUE(CPreferenceStore::GetBool(EPref::IRCIgnoreMiscMessages));
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::IRCFilterUser), 0);

    // A later opening shows what is stored, not what the tree held.
    CPreferenceStore::SetValue(EPref::IRCAcceptLink, 1);
    CPreferenceStore::SetValue(EPref::IRCSoundEvents, 1);
    page.LoadSettings();
    // The tree and its items are asked for again, because the pointers taken before the reload may
    // no longer belong to what is shown.
    EXPECT_TRUE(page.GetTree()->GetCheckBox(page.GetItem(CPPgIRC::ITEM_ACCEPT_LINKS)));
    EXPECT_TRUE(page.GetTree()->GetCheckBoxEnable(page.GetItem(CPPgIRC::ITEM_ACCEPT_LINKS_FRIENDS)));
    EXPECT_TRUE(page.GetTree()->GetCheckBox(page.GetItem(CPPgIRC::ITEM_SOUNDS)));
}

TEST_F(PPgIRC, TheFilterAndPerformChecksEnableTheirEdits)
{
    // The starting states are the opposite of those wanted, since click() toggles: the filter ends
    // on and perform ends off. Unlike setChecked(), click() also emits clicked(), as a user's
    // click does.
    page.GetUseFilterCheck()->setChecked(false);
    page.GetUsePerformCheck()->setChecked(true);
    page.GetUseFilterCheck()->click();
    page.GetUsePerformCheck()->click();
    EXPECT_TRUE(page.GetFilterNameEdit()->isEnabled());
    EXPECT_TRUE(page.GetFilterUsersEdit()->isEnabled());
    EXPECT_FALSE(page.GetPerformEdit()->isEnabled());
}
} // namespace
