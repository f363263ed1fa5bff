/*
 * Drives the IRC window as a user would, by typing into its input box, clicking and choosing menu
 * commands, and checks what reaches the server and what the tabs, lists and logs show. The IrcWnd
 * fixture runs against a real server process with a second client, the peer, which sees what the
 * window sends; IrcWndLists repeats this for two kinds of server. Two tests start whole programs
 * on displays of their own and steer them by mouse position. The scripted fixture sends chosen
 * lines, also malformed ones. As answers arrive through the event loop, a check on them has to
 * wait for its condition first.
 */
#include "LogCapture.h"
#include "TestServices.h"
#include "TestBytes.h"
#include "integration/OvrixProcess.h"
#include "integration/ServerRunHelpers.h"
#include "integration/XDisplay.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/settings/PreferencesDat.h"
#include "gui/frame/MainDialogWindow.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/irc/IrcChannelListCtrl.h"
#include "gui/irc/IrcChannelTabCtrl.h"
#include "gui/irc/IrcNickListCtrl.h"
#include "gui/irc/IrcWnd.h"
#include "services/irc/IrcMain.h"
#include "services/irc/IrcTestKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSet>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Gives an empty text for a missing channel or one without a log, so that a waiting test can ask
// again until the tab exists.
QString LogText(const Channel* channel)
{
    return channel && channel->log ? channel->log->GetText() : QString();
}

// Reads the rows as the list shows them, in sorted order and with the mode sign, such as "@bot".
// The Nicks helpers below read the channel's own record instead, which keeps another order.
QStringList NickRows(CIrcNickListCtrl& list)
{
    QStringList rows;
    for (int row = 0; row < list.GetListModel()->GetRowCount(); ++row)
        rows.append(list.GetListModel()->data(list.GetListModel()->index(row, 0), Qt::DisplayRole).toString());
    return rows;
}

class IrcWnd : public testing::Test
{
protected:
    // The window is made last, after the home folder and the preferences are in place, since it
    // connects to the server address stored there.
    explicit IrcWnd(CTestIrcServer::EKind kind = CTestIrcServer::Ngircd) : ircServer(kind)
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, ircServer.GetAddress());
        // The nick is stored with a "-x" on purpose: the login test expects it to be cut down to
        // "tester".
        CPreferenceStore::SetValue(EPref::IRCNick, QStringLiteral("tester-x"));
        CPreferenceStore::SetValue(EPref::IRCHelpChannel, 0);
        CPreferenceStore::SetValue(EPref::IRCAddTimestamp, 0);
        CPreferenceStore::SetValue(EPref::IRCIgnoreJoinMessages, 0);
        window = std::make_unique<CIrcWnd>();
        window->resize(900, 560);
        window->OnInitDialog();
        window->show();
    }
    // The window goes first, while its server, the peer and the home folder still exist.
    ~IrcWnd() override { window.reset(); }

    // Enters a line the way a user does. The Return key takes the text through the same path as
    // real input, history included.
    void Type(const QString& text)
    {
        window->GetInputBox().setText(text);
        QTest::keyClick(&window->GetInputBox(), Qt::Key_Return);
    }
    CIrcChannelTabCtrl& Tabs() const { return window->GetChannelTabs(); }
    // The channel is looked up anew on each try, because its tab may open only when the awaited
    // message arrives.
    bool WaitForLog(const QString& channel, const QString& text)
    {
        return WaitUntil([&] { return LogText(Tabs().FindChannelByName(channel)).contains(text); });
    }
    // Brings the window and the peer together in #t. The peer joins first and waits for the end of
    // its names list (366), so that the server makes it the operator and the window a plain
    // member. A failed ASSERT leaves just this function, not the test that called it.
    void ConnectAndJoin()
    {
        ASSERT_TRUE(ircServer.IsReady());
        ASSERT_TRUE(peer.WaitForLine(" 001 bot "));
        peer.Send("JOIN #t");
        ASSERT_TRUE(peer.WaitForLine(" 366 bot #t "));
        window->GetConnectButton().click();
        ASSERT_TRUE(WaitUntil([&] { return window->IsLoggedIn(); }));
        Type(QStringLiteral("/join #t"));
        // Two rows, the peer and the window's own nick, show that the names list has arrived and
        // not just the join.
        ASSERT_TRUE(WaitUntil([&] { return NickRows(window->GetNickList()).size() == 2; }));
    }

    QTemporaryDir home;
    CLogCapture log;
    CControlFeedbackRecorder feedback;
    CTestIrcServer ircServer;
    // Declared after the server because it needs the port; it is also closed before the server
    // goes.
    CIrcPeer peer{ircServer.GetPort(), QStringLiteral("bot")};
    std::unique_ptr<CIrcWnd> window;
};

TEST_F(IrcWnd, LogsInJoinsAndTypedCommandsReachTheOtherUser)
{
    ConnectAndJoin();
    EXPECT_EQ(CPreferenceStore::GetText(EPref::IRCNick), QStringLiteral("tester"));
    EXPECT_EQ(window->GetConnectButton().text(), QStringLiteral("Disconnect"));
    EXPECT_TRUE(LogText(Tabs().GetStatusChannel()).contains(QStringLiteral("Connected")));
    // The operator stands first, by level and not by name.
    EXPECT_EQ(NickRows(window->GetNickList()), (QStringList{"@bot", "tester"}));
    EXPECT_EQ(Tabs().GetCurrentChannel(), Tabs().FindChannelByName(QStringLiteral("#t")));

    Type(QStringLiteral("/me waves"));
    // The literal is split because the A of ACTION is a hex digit and would become part of the
    // \x01 escape.
    EXPECT_TRUE(peer.WaitForLine("PRIVMSG #t :\x01"
                                 "ACTION waves\x01"));
    EXPECT_TRUE(WaitForLog(QStringLiteral("#t"), QStringLiteral("* tester waves")));
    Type(QStringLiteral("/msg bot hi there"));
    EXPECT_TRUE(peer.WaitForLine(":tester!~") && peer.WaitForLine("PRIVMSG bot :hi there"));
    EXPECT_TRUE(WaitForLog(QStringLiteral("#t"), QStringLiteral("* >> bot hi there")));
    Type(QStringLiteral("hello all"));
    EXPECT_TRUE(peer.WaitForLine("PRIVMSG #t :hello all"));
    EXPECT_TRUE(WaitForLog(QStringLiteral("#t"), QStringLiteral("<tester> hello all")));
    // The kick further down needs operator rights, so the peer grants them here and the list has
    // to show the sign before the test goes on.
    peer.Send("MODE #t +o tester");
    ASSERT_TRUE(WaitUntil([&] { return NickRows(window->GetNickList()).contains(QStringLiteral("@tester")); }));
    Type(QStringLiteral("/topic #t new topic"));
    EXPECT_TRUE(peer.WaitForLine("TOPIC #t :new topic"));

    // Tab completes the nick of the shown channel; Up and Down walk the typed lines.
    window->GetInputBox().setText(QStringLiteral("hi B"));
    QTest::keyClick(&window->GetInputBox(), Qt::Key_Tab);
    EXPECT_EQ(window->GetInputBox().text(), QStringLiteral("hi bot"));
    window->GetInputBox().clear();
    // Up starts at the newest line, "/topic", then gives "hello all". The first Down returns to
    // "/topic" and the second steps past the newest line, which empties the box.
    QTest::keyClick(&window->GetInputBox(), Qt::Key_Up);
    EXPECT_EQ(window->GetInputBox().text(), QStringLiteral("/topic #t new topic"));
    QTest::keyClick(&window->GetInputBox(), Qt::Key_Up);
    EXPECT_EQ(window->GetInputBox().text(), QStringLiteral("hello all"));
    QTest::keyClick(&window->GetInputBox(), Qt::Key_Down);
    QTest::keyClick(&window->GetInputBox(), Qt::Key_Down);
    EXPECT_EQ(window->GetInputBox().text(), QString());

    // A private message opens the sender's tab; the sender's new nick renames it and the channel entry.
    peer.Send("PRIVMSG tester :psst");
    ASSERT_TRUE(WaitForLog(QStringLiteral("bot"), QStringLiteral("<bot> psst")));
    peer.Send("NICK bot2");
    ASSERT_TRUE(WaitUntil([&] { return Tabs().FindChannelByName(QStringLiteral("bot2")) != nullptr; }));
    EXPECT_EQ(Tabs().FindChannelByName(QStringLiteral("bot")), nullptr);
    EXPECT_TRUE(NickRows(window->GetNickList()).contains(QStringLiteral("@bot2")));
    EXPECT_TRUE(WaitForLog(QStringLiteral("#t"), QStringLiteral("* bot is now known as bot2")));

    // The nick menu's friend request and kick.
    window->GetNickList().SelectSingleRow(NickRows(window->GetNickList()).indexOf(QStringLiteral("@bot2")));
    window->GetNickList().OnCommand(CIrcNickListCtrl::MP_ADDFRIEND);
    // The number in the request is the one the window's own IrcMain holds, so the expected line is
    // built from it and not written out.
    EXPECT_TRUE(peer.WaitForLine(QByteArray("PRIVMSG bot2 :\x01RQSFRIEND|") +
                                 QByteArray::number(window->GetIrcMain().GetVerify()) + "|\x01"));
    window->GetNickList().OnCommand(CIrcNickListCtrl::MP_KICK);
    EXPECT_TRUE(peer.WaitForLine("KICK #t bot2"));

    // CTCP VERSION is answered with a notice.
    peer.Send("JOIN #t");
    peer.Send("PRIVMSG tester :\x01VERSION\x01");
    EXPECT_TRUE(peer.WaitForLine("NOTICE bot2 :\x01VERSION Ovrix"));

    KeepControlScreenshot(*window, QStringLiteral("IrcWnd"));

    // The hop command leaves and rejoins the channel; in the private tab it sends nothing.
    Type(QStringLiteral("/hop"));
    EXPECT_TRUE(peer.WaitForLine(" PART #t"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The tab alone does not prove the rejoin is complete; the names list has to be filled
            // with both nicks as well.
            return Tabs().FindChannelByName(QStringLiteral("#t")) != nullptr &&
                   NickRows(window->GetNickList()).size() == 2;
        }));
}

TEST_F(IrcWnd, KillingTheServerDisconnectsAndClosesEveryTabButTheFirstTwo)
{
    ConnectAndJoin();
    peer.Send("PRIVMSG tester :psst");
    // Four tabs are the status, the channel list, #t and the private tab that the peer's message
    // opens.
    ASSERT_TRUE(WaitUntil([&] { return Tabs().count() == 4; }));
    ircServer.Kill();
    ASSERT_TRUE(WaitUntil([&] { return !window->IsConnected(); }));
    // Only the status and the channel list survive a lost connection, as they belong to no channel
    // on the server.
    EXPECT_EQ(Tabs().count(), 2);
    EXPECT_EQ(window->GetConnectButton().text(), QStringLiteral("Connect"));
    EXPECT_TRUE(LogText(Tabs().GetStatusChannel()).contains(QStringLiteral("Disconnected")));
    // Typed while disconnected: kept for later.
    window->GetInputBox().setText(QStringLiteral("later"));
    // Return must neither send nor clear the text here, or the user's line would be lost.
    QTest::keyClick(&window->GetInputBox(), Qt::Key_Return);
    EXPECT_EQ(window->GetInputBox().text(), QStringLiteral("later"));
    // Lets events still queued after the disconnect run while the window exists, so that trouble
    // with the closed tabs would show in this test.
    RunEventsFor(50);
}

TEST_F(IrcWnd, ChannelListHonoursTheUserFilterAndADoubleClickJoins)
{
    // With the filter at 2, #solo with its one user stays out and #t with the peer and the window
    // stays in, which gives the count of 1 below.
    CPreferenceStore::SetValue(EPref::IRCUseFilter, 1);
    CPreferenceStore::SetValue(EPref::IRCFilterUser, 2);
    ConnectAndJoin();
    Type(QStringLiteral("/join #solo"));
    ASSERT_TRUE(WaitUntil([&] { return Tabs().FindChannelByName(QStringLiteral("#solo")) != nullptr; }));
    Type(QStringLiteral("/list"));
    ASSERT_TRUE(WaitUntil([&] { return window->GetChannelList().GetChannelCount() == 1; }));
    // The list has to be on show before it can be double-clicked.
    Tabs().SelectChannel(Tabs().GetChannelListChannel());
    CIrcChannelListCtrl& list = window->GetChannelList();
    // Column 0 holds the channel's name and column 1 its number of users.
    EXPECT_EQ(list.GetListModel()->data(list.GetListModel()->index(0, 0), Qt::DisplayRole).toString(),
              QStringLiteral("#t"));
    EXPECT_EQ(list.GetListModel()->data(list.GetListModel()->index(0, 1), Qt::DisplayRole).toString(),
              QStringLiteral("2"));
    KeepControlScreenshot(*window, QStringLiteral("IrcWndChannelList"));
    // Typed without a slash while the channel list is the shown tab, the line still leaves #t, so
    // it goes to the server as a command.
    Type(QStringLiteral("PART #t"));
    ASSERT_TRUE(WaitUntil([&] { return Tabs().FindChannelByName(QStringLiteral("#t")) == nullptr; }));
    list.SelectSingleRow(0);
    // Item views take mouse events on their viewport, and visualRect gives positions in its
    // coordinates.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.GetListModel()->index(0, 0)).center());
    EXPECT_TRUE(WaitUntil([&] { return Tabs().FindChannelByName(QStringLiteral("#t")) != nullptr; }));
}

// The nick and channel lists against both servers, whose prefixes and channel modes differ; the other users are
// real clients of the server.
class IrcWndLists : public IrcWnd, public testing::WithParamInterface<CTestIrcServer::EKind>
{
protected:
    IrcWndLists() : IrcWnd(GetParam()) {}

    // Another user, logged in and in the channels.
    CIrcPeer& User(const QString& nick, const QList<QByteArray>& channels)
    {
        // Held by pointer so that a reference returned earlier, such as amy in the test below,
        // stays valid when the vector grows.
        users.push_back(std::make_unique<CIrcPeer>(ircServer.GetPort(), nick));
        CIrcPeer& user = *users.back();
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(user.WaitForLine(" 001 " + nick.toUtf8() + ' '));
        for (const QByteArray& channel : channels)
        {
            // Waiting for the end of the names list settles the order of joining, and with it who
            // becomes operator: the first one in a channel.
            user.Send("JOIN " + channel);
            EXPECT_TRUE(user.WaitForLine(" 366 " + nick.toUtf8() + ' ' + channel + ' '));
        }
        return user;
    }
    // Reads the channel's record, so the tab need not be the one on show. A channel that is not
    // there gives an empty list.
    QStringList Nicks(const QString& channel) const
    {
        QStringList names;
        if (const Channel* record = Tabs().FindChannelByName(channel))
            for (const auto& nick : record->nicks)
                names.append(nick->modes + nick->name);
        return names;
    }
    // The nick list shows the channel of the selected tab, and that tab may not exist yet at the
    // first try, so it is selected again each time round.
    bool ShowsNicks(const QString& channel, const QStringList& rows)
    {
        return WaitUntil(
            [&]
            {
                Tabs().SelectChannel(Tabs().FindChannelByName(channel));
                return NickRows(window->GetNickList()) == rows;
            });
    }

    std::vector<std::unique_ptr<CIrcPeer>> users;
};

TEST_P(IrcWndLists, NicksSortByLevelFollowModesAndRenamesAndTheChannelListFilters)
{
    // The filter of 3 matters only at the "/list" near the end. By then #t and #three have three
    // users and #u has two.
    CPreferenceStore::SetValue(EPref::IRCUseFilter, 1);
    CPreferenceStore::SetValue(EPref::IRCFilterUser, 3);
    ASSERT_TRUE(ircServer.IsReady());
    ASSERT_TRUE(peer.WaitForLine(" 001 bot "));
    peer.Send("JOIN #t");
    ASSERT_TRUE(peer.WaitForLine(" 366 bot #t "));
    peer.Send("JOIN #three");
    ASSERT_TRUE(peer.WaitForLine(" 366 bot #three "));
    User(QStringLiteral("zed"), {"#t", "#three"});
    // amy is the first in #u and so its operator there, while the peer already holds #t and
    // #three.
    CIrcPeer& amy = User(QStringLiteral("amy"), {"#t", "#u", "#three"});
    window->GetConnectButton().click();
    ASSERT_TRUE(WaitUntil([&] { return window->IsLoggedIn(); }));
    Type(QStringLiteral("/join #t"));
    // Operators come first, then the others by name, although zed joined before amy.
    ASSERT_TRUE(ShowsNicks(QStringLiteral("#t"), {"@bot", "amy", "tester", "zed"}));
    Type(QStringLiteral("/join #u"));
    // The same nick has its own sign in each channel: amy is an operator in #u but not in #t.
    ASSERT_TRUE(ShowsNicks(QStringLiteral("#u"), {"@amy", "tester"}));

    // A second NAMES reply adds nobody twice; operator status moves a nick up and back.
    Tabs().SelectChannel(Tabs().FindChannelByName(QStringLiteral("#t")));
    Type(QStringLiteral("/names #t"));
    // The server answers in order: our own message coming back means the NAMES reply was taken.
    Type(QStringLiteral("/msg tester mark"));
    ASSERT_TRUE(WaitForLog(QStringLiteral("tester"), QStringLiteral("<tester> mark")));
    // The record is counted and not the rows, so that a doubled entry cannot hide behind the list.
    EXPECT_EQ(Nicks(QStringLiteral("#t")).size(), 4);
    peer.Send("MODE #t +o zed");
    // zed moves from the last place to the second, behind bot, since operators are again sorted by
    // name among themselves.
    ASSERT_TRUE(ShowsNicks(QStringLiteral("#t"), {"@bot", "@zed", "amy", "tester"}));
    peer.Send("MODE #t -o zed");
    ASSERT_TRUE(ShowsNicks(QStringLiteral("#t"), {"@bot", "amy", "tester", "zed"}));
    EXPECT_EQ(Nicks(QStringLiteral("#t")).size(), 4);

    // A new nick renames the private tab and the entries of both channels.
    amy.Send("PRIVMSG tester :psst");
    ASSERT_TRUE(WaitForLog(QStringLiteral("amy"), QStringLiteral("<amy> psst")));
    amy.Send("NICK amy2");
    ASSERT_TRUE(WaitUntil([&] { return Tabs().FindChannelByName(QStringLiteral("amy2")) != nullptr; }));
    EXPECT_EQ(Tabs().FindChannelByName(QStringLiteral("amy")), nullptr);
    EXPECT_TRUE(Nicks(QStringLiteral("#t")).contains(QStringLiteral("amy2")));
    EXPECT_TRUE(Nicks(QStringLiteral("#u")).contains(QStringLiteral("@amy2")));
    // The old name must be gone, not just joined by the new one.
    EXPECT_FALSE(Nicks(QStringLiteral("#u")).contains(QStringLiteral("@amy")));

    // The nick menu: a friend request and, as an operator, a kick.
    peer.Send("MODE #t +o tester");
    ASSERT_TRUE(ShowsNicks(QStringLiteral("#t"), {"@bot", "@tester", "amy2", "zed"}));
    CIrcNickListCtrl& nicks = window->GetNickList();
    nicks.SelectSingleRow(NickRows(nicks).indexOf(QStringLiteral("amy2")));
    nicks.OnCommand(CIrcNickListCtrl::MP_ADDFRIEND);
    EXPECT_TRUE(amy.WaitForLine(QByteArray("PRIVMSG amy2 :\x01RQSFRIEND|") +
                                QByteArray::number(window->GetIrcMain().GetVerify()) + "|\x01"));
    nicks.SelectSingleRow(NickRows(nicks).indexOf(QStringLiteral("zed")));
    nicks.OnCommand(CIrcNickListCtrl::MP_KICK);
    // The first user made in this test is zed, who sees the kick in its own connection.
    EXPECT_TRUE(users.front()->WaitForLine("KICK #t zed"));
    // The kick leaves three users in #t, which still meets the filter below.
    ASSERT_TRUE(ShowsNicks(QStringLiteral("#t"), {"@bot", "@tester", "amy2"}));

    // With the filter at 3 a channel of 2 is not listed, one of 3 is.
    Type(QStringLiteral("/list"));
    ASSERT_TRUE(WaitUntil([&] { return window->GetChannelList().GetChannelCount() == 2; }));
    Tabs().SelectChannel(Tabs().GetChannelListChannel());
    CIrcChannelListCtrl& list = window->GetChannelList();
    QStringList listed;
    for (int row = 0; row < list.GetListModel()->GetRowCount(); ++row)
        listed.append(list.GetListModel()->data(list.GetListModel()->index(row, 0), Qt::DisplayRole).toString());
    // Compared as sets, since the order in which a server lists its channels is not part of the
    // check.
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), (QSet<QString>{"#t", "#three"}));
    KeepControlScreenshot(*window, GetParam() == CTestIrcServer::Ngircd ? QStringLiteral("IrcWndListsNgircd")
                                                                          : QStringLiteral("IrcWndListsInspircd"));

    // A double click on a listed channel joins it.
    const int three = int(listed.indexOf(QStringLiteral("#three")));
    ASSERT_GE(three, 0);
    list.SelectSingleRow(three);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                       list.visualRect(list.GetListModel()->index(three, 0)).center());
    // The join is seen from amy, who is in #three under her new nick. The line is matched at both
    // ends, because servers may or may not put a colon before the channel.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            for (const QByteArray& line : amy.Lines())
                if (line.startsWith(":tester!") && line.contains(" JOIN ") && line.endsWith("#three"))
                    return true;
            return false;
        }));
    EXPECT_TRUE(WaitUntil([&] { return Tabs().FindChannelByName(QStringLiteral("#three")) != nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Servers, IrcWndLists, testing::Values(CTestIrcServer::Ngircd, CTestIrcServer::Inspircd),
                         [](const testing::TestParamInfo<CTestIrcServer::EKind>& info)
                         { return info.param == CTestIrcServer::Ngircd ? "ngircd" : "inspircd"; });

// A click of the program's user, at a place of its window.
void ClickAt(const CXDisplay& display, const QString& window, int x, int y, int button = 1)
{
    // The position counts from the window's top left corner. --sync waits until the pointer has
    // arrived, so that the click does not land at its old place. Button 1 is the left one and 3
    // the right.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                            QStringLiteral("--window"), window, QString::number(x), QString::number(y),
                                            QStringLiteral("click"), QString::number(button)});
}

// The program's user presses Connect on its IRC page, which sits at the bottom left, above the status bar.
void PressIrcConnect(const CXDisplay& display, const QString& window)
{
    // A fixed place in a window of the program's starting size. It has to be measured again when
    // the page's layout or that size changes.
    ClickAt(display, window, 44, 444);
}

// A program that runs on a display of its own with its IRC page shown, logged in to our IRC server and in #t by its
// perform list once its user pressed Connect.
void PrepareIrcProgram(COvrixProcess& program, const CXDisplay& display, const QString& server, const QString& nick)
{
    // The mouse steps need a real X window, so the program gets the xcb platform and the display
    // made for it.
    program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
    program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
    // The program's own nick is the IRC nick in capitals, so that a check for "bee" cannot be met
    // by "BEE". The last main window is set to the IRC page, which makes the page show at once
    // without a click.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, QString>>{
             {"Nick", nick.toUpper()},
             {"AppVersion", CPreferenceStore::GetAppVersionText()},
             {"Splashscreen", QStringLiteral("0")},
             {"RestoreLastMainWndDlg", QStringLiteral("1")},
             {"LastMainWndDlgID", QString::number(CMainDialogWindow::IRC_WND)},
             {"DefaultIRCServerNew", server},
             {"IRCNick", nick},
             {"IRCHelpChannel", QStringLiteral("0")},
             {"IRCListOnConnect", QStringLiteral("0")},
             {"IRCUsePerform", QStringLiteral("1")},
             {"IRCPerformString", QStringLiteral("/join #t")}})
        program.SetPreference(QStringLiteral("Ovrix"), QString::fromLatin1(key), value);
}

// Two programs on one IRC server: the other one (B) runs on a display of its own, logged in to an eD2k server for
// its ID and in our channel by its perform list, its user pressing Connect. Our friend request gets its answer, and B
// becomes our friend with its hash, ID and port, in ovfriends.met too.
TEST_F(IrcWnd, AFriendRequestToAnotherProgramMakesItAFriendWithItsHashIdAndPort)
{
    // Without a display the test is skipped and not failed, as the machine may lack the tools for
    // one.
    CXDisplay display;
    if (!display.Start())
        GTEST_SKIP() << display.SkipReason().toStdString();
    CTestServices services;
    CFriendRegistry& friends = services.Make(&CServiceRegistry::friendlist, home.path());
    CScriptedServer server({}, 240);

    COvrixProcess program;
    PrepareIrcProgram(program, display, ircServer.GetAddress(), QStringLiteral("bee"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
    // The hash is written into B's preferences before B starts, so that the test knows beforehand
    // which one the friend must have.
    SPreferencesDat identity;
    identity.userHash = CreateUserHash();
    ASSERT_TRUE(QDir().mkpath(program.ConfigFolder()));
    ASSERT_TRUE(identity.Write(program.ConfigFile(QStringLiteral("preferences.dat"))));

    ASSERT_TRUE(program.Start());
    const QStringList windows = display.WaitForWindows(QStringLiteral("Ovrix v"));
    ASSERT_FALSE(windows.isEmpty()) << program.StandardError().toStdString();
    ASSERT_TRUE(program.WaitUntilReady());
    // B must have its ID before it goes on IRC, because the ID is part of what ends up in the
    // friends file.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is 16777343")));
    PressIrcConnect(display, windows.first());

    ASSERT_TRUE(peer.WaitForLine(" 001 bot "));
    peer.Send("JOIN #t");
    ASSERT_TRUE(peer.WaitForLine(" 366 bot #t "));
    window->GetConnectButton().click();
    ASSERT_TRUE(WaitUntil([&] { return window->IsLoggedIn(); }));
    Type(QStringLiteral("/join #t"));
    // The program is a process of its own and may be slow to log in and run its perform list,
    // hence the two minutes. Its log is printed if it never shows up.
    ASSERT_TRUE(WaitUntil([&] { return NickRows(window->GetNickList()).contains(QStringLiteral("bee")); }, 120000))
        << program.ReadLog().toStdString();
    CIrcNickListCtrl& nicks = window->GetNickList();
    nicks.SelectSingleRow(NickRows(nicks).indexOf(QStringLiteral("bee")));
    nicks.OnCommand(CIrcNickListCtrl::MP_ADDFRIEND);
    // The request alone adds nobody: the friend appears when B's answer has come back, so the test
    // waits for the list to grow to one.
    ASSERT_TRUE(WaitUntil([&] { return friends.GetFriends().size() == 1; }, 60000));
    EXPECT_TRUE(friends.HasFriendHashText(HashToHexString(identity.userHash.data())));
    // The friend is named by its IRC nick.
    EXPECT_EQ(friends.GetFriends().front()->GetName(), QStringLiteral("bee"));
    ASSERT_TRUE(friends.SaveList());

    // The file as it was written, read by its record layout: hash, ID, port.
    const QByteArray file = ReadFile(QDir(home.path()).filePath(QStringLiteral("ovfriends.met")));
    // Five bytes stand before the first record's hash. The hash fills bytes 5 to 20, the ID starts
    // at 5 + 16 = 21 and the port at 25, so these fields end at 27 = 5 + 16 + 6.
    ASSERT_GE(file.size(), 5 + 16 + 6);
    EXPECT_EQ(file.mid(5, 16), QByteArray(reinterpret_cast<const char*>(identity.userHash.data()), 16));
    EXPECT_EQ(qFromLittleEndian<uint32_t>(file.constData() + 21), 16777343u);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(file.constData() + 25), program.TcpPort());
    EXPECT_TRUE(display.Screenshot(windows.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/irc-friend.png")));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

// A right click of the program's user that opens a menu, waited for until the menu shows.
void OpenMenuAt(const CXDisplay& display, const QString& window, int x, int y)
{
    // A menu is a window of its own, so it is recognised by the count of windows going up. The
    // count has to be taken before the clicks.
    const qsizetype before = display.WaitForWindows(QString(), 0).size();
    // The left click selects the row first, so that the menu opens for it.
    ClickAt(display, window, x, y, 1);
    ClickAt(display, window, x, y, 3);
    EXPECT_TRUE(WaitUntil([&] { return display.WaitForWindows(QString(), 0).size() > before; }));
}

// Whether the window shows dark text in the area (client coordinates): waited for before a click on a row that
// the program fills by itself.
bool ShowsTextAt(const CXDisplay& display, const QString& window, const QRect& area)
{
    // A fresh folder for each picture, so that an older one is never read by mistake.
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("window.png"));
    // A failed capture counts as no text yet, and a caller that waits simply tries again.
    if (display.Run(QStringLiteral("import"), {QStringLiteral("-window"), window, path}).exitCode != 0)
        return false;
    const QImage image(path);
    // QRect's bottom and right are inclusive: an area of 80 by 12 at (220, 122) covers x 220 to
    // 299 and y 122 to 133. Points beyond the picture are passed over.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.valid(x, y) && qGray(image.pixel(x, y)) < 96)
                return true;
    return false;
}

// Two programs on one IRC server, each on a display of its own, in #t by their perform lists once their users
// pressed Connect. B's user puts a shared file on the IRC clipboard and sends it to A from the nick menu; A, whose
// friends list holds B under its nick, adds the link as a download at once.
TEST_F(IrcWnd, AFileLinkOfOneProgramBecomesADownloadOfTheOtherThatHasItAsFriend)
{
    CXDisplay displayA, displayB;
    if (!displayA.Start() || !displayB.Start())
        GTEST_SKIP() << displayA.SkipReason().toStdString() << displayB.SkipReason().toStdString();
    COvrixProcess receiver, sender;
    PrepareIrcProgram(receiver, displayA, ircServer.GetAddress(), QStringLiteral("aye"));
    const QString temp = QDir(receiver.Home()).filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    // An empty temp folder of its own lets the test know the name of the first download,
    // 001.part.met.
    receiver.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("TempDir"), temp);
    PrepareIrcProgram(sender, displayB, ircServer.GetAddress(), QStringLiteral("bee"));
    sender.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("ShowExtControls"), QStringLiteral("1"));
    SPreferencesDat identity;
    // B's hash is fixed before either program starts, because A's friends list has to name it.
    identity.userHash = CreateUserHash();
    ASSERT_TRUE(QDir().mkpath(sender.ConfigFolder()));
    ASSERT_TRUE(identity.Write(sender.ConfigFile(QStringLiteral("preferences.dat"))));
    ASSERT_TRUE(QDir().mkpath(receiver.ConfigFolder()));
    {
        // The registry is closed at the end of this block and its file is written before A starts
        // and reads it. The entry has B's hash and IRC nick.
        CFriendRegistry friends(receiver.ConfigFolder());
        ASSERT_TRUE(friends.AddFriend(identity.userHash.data(), 0, 4662, QStringLiteral("bee"), true));
        ASSERT_TRUE(friends.SaveList());
    }
    const QString shared = QDir(sender.Home()).filePath(QStringLiteral("shared")) + u'/';
    ASSERT_TRUE(QDir().mkpath(shared));
    WritePseudoRandomFile(shared + QStringLiteral("sent by bee.bin"), 300000, 7);
    // Smaller than one part: the file hash is the MD4 of the data.
    const QString fileHash =
        QString::fromLatin1(QCryptographicHash::hash(ReadFile(shared + QStringLiteral("sent by bee.bin")),
                                                     QCryptographicHash::Md4)
                                .toHex()
                                .toUpper());
    // The folder list is UTF-16 text with a byte order mark and one folder per line.
    sender.WriteConfigFile(QStringLiteral("shareddir.dat"), Utf16WithMark(shared + QStringLiteral("\r\n")));

    // The other user holds the channel, so that both programs join it as plain members.
    ASSERT_TRUE(peer.WaitForLine(" 001 bot "));
    peer.Send("JOIN #t");
    ASSERT_TRUE(peer.WaitForLine(" 366 bot #t "));
    ASSERT_TRUE(receiver.Start());
    ASSERT_TRUE(sender.Start());
    const QStringList windowsA = displayA.WaitForWindows(QStringLiteral("Ovrix v"));
    const QStringList windowsB = displayB.WaitForWindows(QStringLiteral("Ovrix v"));
    ASSERT_FALSE(windowsA.isEmpty()) << receiver.StandardError().toStdString();
    ASSERT_FALSE(windowsB.isEmpty()) << sender.StandardError().toStdString();
    ASSERT_TRUE(receiver.WaitUntilReady());
    ASSERT_TRUE(sender.WaitUntilReady());
    PressIrcConnect(displayA, windowsA.first());
    // The peer sees a line from aye once they share #t, so this also means that A has joined. Then
    // B presses Connect.
    ASSERT_TRUE(peer.WaitForLine(":aye!", 120000));
    PressIrcConnect(displayB, windowsB.first());
    ASSERT_TRUE(peer.WaitForLine(":bee!", 120000));
    // The shared file is hashed once the known-files store was written.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(sender.ConfigFile(QStringLiteral("known.met"))); }, 120000));

    // B's user: the shared-files window, its one file's menu, "Add To IRC Clipboard"; then the IRC window, A's row
    // in the nick list (after @bot), its menu, "Send link".
    ClickAt(displayB, windowsB.first(), 368, 55);
    // The file's row fills in by itself, and a click before that would open a menu for nothing.
    ASSERT_TRUE(WaitUntil([&] { return ShowsTextAt(displayB, windowsB.first(), QRect(220, 122, 80, 12)); }));
    OpenMenuAt(displayB, windowsB.first(), 400, 130);
    ClickAt(displayB, windowsB.first(), 450, 267);
    ClickAt(displayB, windowsB.first(), 498, 55);
    // The area covers y 109 to 120, around the row that is clicked next at y 115. Row one is @bot
    // and row two is aye.
    ASSERT_TRUE(WaitUntil([&] { return ShowsTextAt(displayB, windowsB.first(), QRect(8, 109, 30, 12)); }));
    OpenMenuAt(displayB, windowsB.first(), 30, 115);
    // The menu opens at the pointer, so the entry is given as a distance from the click: 115 + 71
    // = 186.
    ClickAt(displayB, windowsB.first(), 70, 115 + 71);

    const QString met = QDir(temp).filePath(QStringLiteral("001.part.met"));
    // The result is kept and checked after the screenshots, so that a failure still leaves
    // pictures of both windows.
    const bool added = WaitUntil([&] { return QFile::exists(met); }, 60000);
    // A's status tab holds the notice of the link it took.
    ClickAt(displayA, windowsA.first(), 240, 84);
    EXPECT_TRUE(displayA.Screenshot(windowsA.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/irc-link-a.png")));
    EXPECT_TRUE(displayB.Screenshot(windowsB.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/irc-link-b.png")));
    ASSERT_TRUE(added) << receiver.ReadLog().toStdString();
    // The file is read by a separate script and not by the program's own code, so that a mistake
    // shared by writing and reading would show.
    const QJsonObject download = QJsonDocument::fromJson(RunTool(
        QStringLiteral("python3"),
        {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"), QStringLiteral("read"), met})).object();
    EXPECT_EQ(download.value(QStringLiteral("name")).toString(), QStringLiteral("sent by bee.bin"));
    // The size and hash come from the link, as no data has to be transferred for this check.
    EXPECT_EQ(download.value(QStringLiteral("size")).toInteger(), 300000);
    EXPECT_EQ(download.value(QStringLiteral("hash")).toString(), fileHash);
    EXPECT_TRUE(receiver.Stop(SIGTERM));
    EXPECT_TRUE(sender.Stop(SIGTERM));
}

// Before any connection the status and channel-list tabs are there to be seen.
TEST_F(IrcWnd, TheFirstTwoTabsShowBeforeConnecting)
{
    // The tab bar gets its place and size when events run, so the geometry cannot be checked
    // straight after show().
    RunEventsFor(50);
    ASSERT_EQ(Tabs().count(), 2);
    EXPECT_GE(Tabs().height(), Tabs().sizeHint().height());
    // A tab can exist and yet lie outside the visible bar; the second one has to be at least
    // partly inside.
    EXPECT_TRUE(Tabs().tabRect(1).intersects(Tabs().rect()));
    // The status tab wears the log picture, the channel list the window's own.
    for (int tab : {0, 1})
        EXPECT_FALSE(Tabs().tabIcon(tab).isNull()) << tab;
    // Each button of the format bar wears its picture: smiley, bold, underline, colour and reset.
    const auto* formatBar = window->findChild<QToolBar*>();
    ASSERT_NE(formatBar, nullptr);
    ASSERT_EQ(formatBar->actions().size(), 5);
    for (const QAction* action : formatBar->actions())
        EXPECT_FALSE(action->icon().isNull()) << action->toolTip().toStdString();
    KeepControlScreenshot(*window, QStringLiteral("IrcWndBeforeConnecting"));
}

// F1 anywhere in the window opens its help topic on the desktop (the xdg-open stub records what it was given).
TEST_F(IrcWnd, F1OpensTheWindowsHelp)
{
    QTemporaryDir bin;
    const QString record = QDir(bin.path()).filePath(QStringLiteral("opened"));
    // The stub appends its first argument as one line to the record file, so the number of lines
    // is the number of calls.
    WriteFile(QDir(bin.path()).filePath(QStringLiteral("xdg-open")),
              (QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '") + record + QStringLiteral("'\n")).toUtf8());
    QFile::setPermissions(QDir(bin.path()).filePath(QStringLiteral("xdg-open")), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The stub's folder comes first in the search path, so it is found before a real xdg-open.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
    // Two widgets with the focus in turn show that the key works for the window as a whole; both
    // must lead to the same topic.
    QTest::keyClick(&window->GetInputBox(), Qt::Key_F1);
    QTest::keyClick(&window->GetNickList(), Qt::Key_F1);
    const bool opened = WaitUntil([&] { return ReadFile(record).count('\n') == 2; }, 10000);
    // Restored before the ASSERT, which would leave the function and keep the changed path for the
    // tests after this one.
    qputenv("PATH", oldPath);
    ASSERT_TRUE(opened) << ReadFile(record).toStdString();
    for (const QByteArray& line : ReadFile(record).trimmed().split('\n'))
        EXPECT_TRUE(line.endsWith("&topic=206")) << line.toStdString();
}

TEST_F(IrcWnd, ColourCodesAndLinksRenderAsRunsOfTheLog)
{
    CHTRichEditCtrl view;
    view.resize(400, 200);
    view.show();
    // The second \x03 has no digits and ends the colours, so the link is not red. The third reads
    // "16" as colour 1 and the text "6x".
    window->RenderIrcText(QStringLiteral("\x03"
                                         "04,12red\x03 http://example.org/a. \x03"
                                         "16x"),
                          view, 0xFF000000);
    // The last piece of text is waited for; once it is there, the ones before it are too.
    ASSERT_TRUE(WaitUntil([&] { return view.document()->toPlainText().contains(QStringLiteral("6x")); }));
    // A fragment of the document is a stretch of one format, so fragments match the renderer's
    // runs.
    struct SRun
    {
        QString text;
        QColor fore, back;
        QString anchor;
    };
    std::vector<SRun> runs;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
        {
            const QTextCharFormat format = it.fragment().charFormat();
            // A run without background gets an invalid colour, which differs from black.
            runs.push_back({it.fragment().text(), format.foreground().color(),
                            format.background().style() == Qt::NoBrush ? QColor() : format.background().color(),
                            format.anchorHref()});
        }
    // A text that is not a run by itself gives an empty SRun, whose invalid colours and empty
    // anchor fail the checks below.
    auto find = [&](const QString& text)
    {
        for (const SRun& run : runs)
            if (run.text == text)
                return run;
        return SRun{};
    };
    EXPECT_EQ(find(QStringLiteral("red")).fore, QColor(255, 0, 0));
    EXPECT_EQ(find(QStringLiteral("red")).back, QColor(0, 0, 255));
    EXPECT_EQ(find(QStringLiteral("http://example.org/a")).anchor, QStringLiteral("http://example.org/a"));
    EXPECT_EQ(find(QStringLiteral("6x")).fore, QColor(0, 0, 0));
}
} // namespace

namespace
{
// The window against a scripted server that says what a test wants, also what no sound server would.
// A nick that is the program's placeholder, or holds it, is asked for again until the answer is a nick of its own.
TEST(IrcWndNick, ThePlaceholderNickIsAskedForUntilTheAnswerIsAUsersNick)
{
    QTemporaryDir home;
    UseHomeFolder(home.path());
    theOvrixApp.LoadSettings();
    CScriptedIrcServer server;
    CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, server.GetAddress());
    // The stored nick is the placeholder itself, so pressing Connect has to ask before anything is
    // sent.
    CPreferenceStore::SetValue(EPref::IRCNick, QStringLiteral("OVRIX"));
    CIrcWnd window;
    window.OnInitDialog();
    QStringList asked;
    // The first answer still holds the placeholder and is refused. The second has blanks and a
    // "-x" and becomes "tester". There are just two answers, so a third question would find none.
    QStringList answers = {QStringLiteral("OvrixIRC7"), QStringLiteral(" tester-x ")};
    window.SetNickQuestion(
        [&](const QString& shown)
        {
            asked.append(shown);
            return answers.takeFirst();
        });
    window.GetConnectButton().click();
    ASSERT_TRUE(server.WaitForClient());
    ASSERT_TRUE(server.WaitForLine("NICK tester"));
    // The second question shows the refused answer and not the stored nick.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("OVRIX"), QStringLiteral("OvrixIRC7")}));
    EXPECT_EQ(CPreferenceStore::GetText(EPref::IRCNick), QStringLiteral("tester"));
}

class IrcWndScripted : public testing::Test
{
protected:
    // The window is a member and is built before this body runs; its OnInitDialog and the
    // connection come after the settings are loaded.
    IrcWndScripted()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, server.GetAddress());
        CPreferenceStore::SetValue(EPref::IRCNick, QStringLiteral("tester"));
        CPreferenceStore::SetValue(EPref::IRCIgnoreMiscMessages, 0);
        window.resize(900, 560);
        window.OnInitDialog();
        window.show();
        window.GetConnectButton().click();
        // EXPECT is used because ASSERT does not work in a constructor.
        EXPECT_TRUE(server.WaitForClient());
        EXPECT_TRUE(WaitUntil([&] { return window.IsConnected(); }));
    }
    // Sends the lines, then waits until the window has taken them all.
    void Say(const QList<QByteArray>& lines)
    {
        for (const QByteArray& line : lines)
            server.WriteLine(line);
        // The connection keeps the order of lines, so once the numbered mark is in the status log,
        // the lines before it have been handled. The numbers grow, so an earlier mark cannot be
        // taken for a later one: "done1" does not contain "done10".
        server.WriteLine(":irc.test 002 tester :done" + QByteArray::number(++marks));
        const QString mark = QStringLiteral("done%1").arg(marks);
        ASSERT_TRUE(WaitUntil([&] { return LogText(window.GetChannelTabs().GetStatusChannel()).contains(mark); }));
    }
    // Unlike the list on the page, this gives the nicks in the order the channel's record holds
    // them.
    QStringList Nicks(const QString& channel) const
    {
        QStringList names;
        if (const Channel* record = window.GetChannelTabs().FindChannelByName(channel))
            for (const auto& nick : record->nicks)
                names.append(nick->modes + nick->name);
        return names;
    }

    QTemporaryDir home;
    CLogCapture log;
    CScriptedIrcServer server;
    CIrcWnd window;
    int marks = 0;
};

TEST_F(IrcWndScripted, NickListsFollowNamesModesAndRenamesAcrossChannels)
{
    // The names of #a come twice and must not be added twice. The private message at the end opens
    // a tab for bot, which the rename below has to follow.
    Say({":irc.test 005 tester PREFIX=(ov)@+ CHANMODES=b,k,l,imnpst :are supported", ":tester!u@h JOIN :#a",
         ":irc.test 353 tester = #a :@op +voice tester bot", ":irc.test 353 tester = #a :@op +voice tester bot",
         ":irc.test 366 tester #a :End of NAMES list", ":tester!u@h JOIN #b", ":irc.test 353 tester = #b :bot tester",
         ":irc.test 366 tester #b :End", ":bot!u@h PRIVMSG tester :hi"});
    EXPECT_EQ(Nicks(QStringLiteral("#a")), (QStringList{"@op", "+voice", "tester", "bot"}));
    window.GetChannelTabs().SelectChannel(window.GetChannelTabs().FindChannelByName(QStringLiteral("#a")));
    EXPECT_EQ(NickRows(window.GetNickList()), (QStringList{"@op", "+voice", "bot", "tester"}));
    // Sorting by the column again turns the names round but leaves the levels in place: @op and
    // +voice stay on top.
    window.GetNickList().SortByColumn(0);
    EXPECT_EQ(NickRows(window.GetNickList()), (QStringList{"@op", "+voice", "tester", "bot"}));

    // Parameters of channel modes are passed over; letters before any sign change nothing.
    Say({":op!u@h MODE #a +o-v+k bot voice key", ":op!u@h MODE #a ov+v bot", ":op!u@h MODE #a +l 10"});
    EXPECT_EQ(Nicks(QStringLiteral("#a")), (QStringList{"@op", "voice", "tester", "@+bot"}));
    // The last parameter may come marked as the trailing one.
    Say({":op!u@h MODE #a +v :voice", ":op!u@h MODE #a :-t"});
    EXPECT_EQ(Nicks(QStringLiteral("#a")), (QStringList{"@op", "+voice", "tester", "@+bot"}));
    Say({":op!u@h MODE #a -v+o voice :tester"});
    EXPECT_EQ(Nicks(QStringLiteral("#a")), (QStringList{"@op", "voice", "@tester", "@+bot"}));

    Say({":bot!u@h NICK :robot"});
    // The renamed nick keeps both its signs and its place in the record.
    EXPECT_EQ(Nicks(QStringLiteral("#a")).last(), QStringLiteral("@+robot"));
    EXPECT_TRUE(Nicks(QStringLiteral("#b")).contains(QStringLiteral("robot")));
    EXPECT_NE(window.GetChannelTabs().FindChannelByName(QStringLiteral("robot")), nullptr);
    EXPECT_EQ(window.GetChannelTabs().FindChannelByName(QStringLiteral("bot")), nullptr);
    for (const char* channel : {"#a", "#b"})
        EXPECT_TRUE(LogText(window.GetChannelTabs().FindChannelByName(QString::fromLatin1(channel)))
                        .contains(QStringLiteral("* bot is now known as robot")))
            << channel;

    Say({":robot!u@h QUIT :gone"});
    EXPECT_FALSE(Nicks(QStringLiteral("#b")).contains(QStringLiteral("robot")));
}

TEST_F(IrcWndScripted, AHostileServerCausesNoHarm)
{
    // The limit is inclusive: with 10 set, #nine is left out and #ten is listed.
    CPreferenceStore::SetValue(EPref::IRCUseFilter, 1);
    CPreferenceStore::SetValue(EPref::IRCFilterUser, 10);
    // The prefix list has five letters but two signs, and other lines lack parameters or have too
    // many. Two channels remain: "nohash" has no channel sign and the bare 322 has no name.
    Say({":irc.test 005 tester PREFIX=(qaohv)~@ CHANMODES=b :uneven", ":tester!u@h JOIN #a",
         ":irc.test 353 tester = #a :~@&x ~y", ":irc.test 366 tester #a :End", ":irc.test 321 tester Channel :Users",
         ":irc.test 322 tester #nine 9 :small",
         ":irc.test 322 tester #ten 10 :\x03"
         "04,12colour\x03 topic",
         ":irc.test 322 tester #huge 99999999999999999999999 :big", ":irc.test 322 tester nohash 50 :x",
         ":irc.test 322 tester", ":x!u@h MODE #a +qaohv x x x x x", ":x!u@h MODE #a -", ":irc.test 999 :unknown",
         ":irc.test", "::::::", ":x!u@h PRIVMSG #a :\x01"});
    // The mode line that names x five times has left its entry as it was.
    EXPECT_EQ(Nicks(QStringLiteral("#a")), (QStringList{"~@&x", "~y"}));
    CIrcChannelListCtrl& list = window.GetChannelList();
    ASSERT_EQ(list.GetChannelCount(), 2);
    auto cell = [&](int row, int column)
    { return list.GetListModel()->data(list.GetListModel()->index(row, column), Qt::DisplayRole).toString(); };
    // Sorted here because the rows' order is not part of this check.
    QStringList names = {cell(0, 0), cell(1, 0)};
    names.sort();
    EXPECT_EQ(names, (QStringList{"#huge", "#ten"}));
    // The topic of #ten loses its colour codes. The count of #huge is too large for 32 bits and
    // stops at 4294967295, the largest value, instead of wrapping round to a small one that the
    // filter would drop.
    for (int row = 0; row < 2; ++row)
        if (cell(row, 0) == QStringLiteral("#ten"))
            EXPECT_EQ(cell(row, 2), QStringLiteral("colour topic"));
        else
            EXPECT_EQ(cell(row, 1), QStringLiteral("4294967295"));
    EXPECT_TRUE(window.IsConnected());
}
} // namespace

namespace
{
// A password for the nick service reaches the server but neither the shown echo nor the recalled history.
TEST_F(IrcWndScripted, NickServPasswordsAreMaskedAndAnAmpersandShowsOnceOnATab)
{
    Say({":tester!u@h JOIN #a", ":irc.test 366 tester #a :End"});
    QLineEdit& input = window.GetInputBox();
    // An ordinary message goes first, so that the history has a line to fall back on when the
    // second one is left out.
    for (const QString& text : {QStringLiteral("/msg bot hi"), QStringLiteral("/msg nickserv identify s3cret")})
    {
        input.setText(text);
        QTest::keyClick(&input, Qt::Key_Return);
    }
    ASSERT_TRUE(server.WaitForLine("ns identify s3cret"));
    const QString shown = LogText(window.GetChannelTabs().FindChannelByName(QStringLiteral("#a")));
    EXPECT_TRUE(shown.contains(QStringLiteral("* >> nickserv ****"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("s3cret"))) << shown.toStdString();
    // The second Up stays on the same line, which shows that it is the oldest and that the
    // password line is not in the history.
    for (int up = 0; up < 2; ++up)
    {
        QTest::keyClick(&input, Qt::Key_Up);
        EXPECT_EQ(input.text(), QStringLiteral("/msg bot hi")) << up;
    }
    // An "&" of a channel name shows once on its tab rather than marking a shortcut.
    Say({":tester!u@h JOIN #r&b"});
    const CIrcChannelTabCtrl& tabs = window.GetChannelTabs();
    // Qt draws "&&" in a tab's text as a single "&", so the stored text has two.
    EXPECT_EQ(tabs.tabText(tabs.count() - 1), QStringLiteral("#r&&b"));
}

// A typed sound goes to the channel as it was typed, but plays by the rule of a received one: the name only, a .wav
// or .mp3 of the IRC sound folder.
TEST_F(IrcWndScripted, ATypedSoundIsSentAsTypedAndPlaysOnlyAFileOfTheSoundFolder)
{
    QStringList played;
    // The player only notes the path, so the test needs neither sound files nor a sound device.
    window.SetSoundPlayer([&](const QString& path) { played.append(path); });
    Say({":tester!u@h JOIN #a", ":irc.test 366 tester #a :End"});
    QLineEdit& input = window.GetInputBox();
    // The first name has both kinds of separators and capitals, the second is no sound file, and
    // the third is a plain name without a message.
    for (const char* typed : {"/sound ..\\../Evil.WAV boom", "/sound /etc/passwd", "/sound ding.mp3"})
    {
        input.setText(QString::fromLatin1(typed));
        QTest::keyClick(&input, Qt::Key_Return);
    }
    // The last line is waited for; as lines arrive in order, the two before it are then in the
    // server's list.
    ASSERT_TRUE(server.WaitForLine("PRIVMSG #a :\x01SOUND ding.mp3\x01"));
    EXPECT_TRUE(server.lines.contains("PRIVMSG #a :\x01SOUND ..\\../Evil.WAV boom\x01"));
    EXPECT_TRUE(server.lines.contains("PRIVMSG #a :\x01SOUND /etc/passwd\x01"));
    const QString folder =
        QDir(CPreferenceStore::GetFolderPath(OV_EXECUTABLEDIR, false)).filePath(QStringLiteral("Sounds/IRC/"));
    // Separators are dropped and letters made small, so "..\../Evil.WAV" becomes "....evil.wav"
    // inside the sound folder. Nothing is played for the name without a sound ending.
    EXPECT_EQ(played, (QStringList{folder + QStringLiteral("....evil.wav"), folder + QStringLiteral("ding.mp3")}));
    const QString shown = LogText(window.GetChannelTabs().FindChannelByName(QStringLiteral("#a")));
    // The channel shows the message typed after the name, or [SOUND] where there was none.
    EXPECT_TRUE(shown.contains(QStringLiteral("* tester boom"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("* tester [SOUND]"))) << shown.toStdString();
}

// An error reply shows in the status tab and in the tab the user looks at, marked as an error.
TEST_F(IrcWndScripted, ANickInUseShowsAsAnErrorInTheStatusAndTheShownTab)
{
    Say({":tester!u@h JOIN #a", ":irc.test 366 tester #a :End"});
    // The error goes to the tab on show at that moment, so #a is selected before the reply is
    // sent.
    window.GetChannelTabs().SelectChannel(window.GetChannelTabs().FindChannelByName(QStringLiteral("#a")));
    Say({":irc.test 433 tester other :Nickname is already in use"});
    for (const Channel* channel : {window.GetChannelTabs().GetStatusChannel(),
                                   window.GetChannelTabs().FindChannelByName(QStringLiteral("#a"))})
        EXPECT_TRUE(LogText(channel).contains(QStringLiteral("-Error- other :Nickname is already in use")))
            << LogText(channel).toStdString();
    // The stored nick, set to "tester" by the fixture, is emptied by this reply.
    EXPECT_TRUE(CPreferenceStore::GetText(EPref::IRCNick).isEmpty());
}

TEST_F(IrcWndScripted, TheNickMenuSendsTheLinkOnlyWhenThereIsOneAndItIsOneLine)
{
    Say({":irc.test 005 tester PREFIX=(ov)@+ :are supported", ":tester!u@h JOIN #a",
         ":irc.test 353 tester = #a :tester bot", ":irc.test 366 tester #a :End"});
    CIrcNickListCtrl& nicks = window.GetNickList();
    nicks.SelectSingleRow(NickRows(nicks).indexOf(QStringLiteral("bot")));
    // The message carries the program's own user hash before the link.
    const QString hash = HashToHexString(CPreferenceStore::GetUserHash().data());
    const QString link = QStringLiteral("ed2k://|file|a.txt|10|0123456789ABCDEF0123456789ABCDEF|/");
    // No link sends nothing. A link with a line break is refused, since the server would read the
    // part after the break as a command of its own. The last one is sent.
    for (const QString& sendLink : {QString(), QStringLiteral("ed2k://|file|a\nQUIT|10|/"), link})
    {
        window.SetSendFileString(sendLink);
        nicks.OnCommand(CIrcNickListCtrl::MP_SENDLINK);
    }
    // Sent after the three tries, so once it has arrived, anything they sent is in the server's
    // list.
    window.GetIrcMain().SendString(QStringLiteral("MARK"));
    ASSERT_TRUE(server.WaitForLine("MARK"));
    QList<QByteArray> sent;
    // Lines that start with QUIT are collected too, to catch a link that was split in two.
    for (const QByteArray& line : server.lines)
        if (line.contains("SENDLINK") || line.startsWith("QUIT"))
            sent.append(line);
    EXPECT_EQ(sent, QList<QByteArray>{"PRIVMSG bot :\x01SENDLINK|" + hash.toLatin1() + "|" + link.toLatin1() + "\x01"});
    // A refused link is reported in the log, not dropped in silence.
    EXPECT_TRUE(log.Contains(QStringLiteral("not sent")));
}
} // namespace
