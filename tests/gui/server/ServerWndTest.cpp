/*
 * Exercises the server window, its list, its model and its tabs from the inside: tests fill the
 * edits, call the window's handlers or send list commands, then check the catalog, the row order,
 * the log, the recorded messages and the files in the config folder. The shared fixture gives each
 * test a temporary home and a new catalog before a window is built. Tests that need more bring it
 * along: a small web server for list downloads, a run inside Xvfb for real pointer input, and a
 * derived fixture that logs in to a scripted server on loopback.
 */
#include "LogCapture.h"
#include "PlainWebServer.h"
#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "TestXvfb.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "gui/controls/ClosableTabCtrl.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/controls/ToolTipText.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/TitleMenu.h"
#include "gui/server/ServerListCtrl.h"
#include "gui/server/ServerListModel.h"
#include "gui/server/ServerWnd.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "../controls/ControlTestKit.h"
#include "../../servers/catalog/ServerMetBytes.h"
#include "../../servers/connection/ScriptedServer.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/connection/ServerConnect.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Gives the bytes of a server list with a single entry on port 4661. The address is written with
// its first octet in the lowest byte: 0x03020150 holds 0x50, 0x01, 0x02, 0x03 from the low end up,
// which is 80.1.2.3.
QByteArray OneServerMet(uint32_t ip, const QByteArray& name)
{
    using namespace ServerMetBytes;
    return MetFile(0xE0, 1, {Entry(ip, 4661, {StrTag(0x01, name)})});
}

class ServerWndTest : public testing::Test
{
protected:
    // The order counts. The home folder is redirected first, so that LoadSettings and the catalog
    // work below the temporary folder instead of the user's own. The log is emptied last, so that
    // a line written during this set-up can't satisfy a later Contains check.
    ServerWndTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        catalog = &services.Make(&CServiceRegistry::serverlist, ConfigFolder());
        log.Clear();
    }

    static QString ConfigFolder() { return CPreferenceStore::GetFolderPath(OV_CONFIGDIR); }
    static QString ConfigFile(const char* name) { return QDir(ConfigFolder()).filePath(QString::fromLatin1(name)); }

    // Adds by the same catalog call that takes a user's entry, then looks the server up by address
    // and port. The result is a plain pointer into the catalog, good only until that server is
    // removed.
    CServer* AddServer(const QString& address, const QString& name, uint16_t port = 4661)
    {
        // An ASSERT macro can't be used in a function that returns a value, so a refusal is only
        // reported here, with its address, and the test goes on.
        EXPECT_EQ(catalog->AddServerByUser(port, address, name), CServerCatalog::EUserAdd::Added) << address.toStdString();
        return catalog->FindServerByAddress(address, port);
    }

    // Reads the names in model row order, so one comparison checks both which servers are listed
    // and how they are sorted.
    static QStringList RowNames(const CServerListCtrl& list)
    {
        QStringList names;
        for (int row = 0; row < list.GetServerModel().GetRowCount(); ++row)
            names.append(list.GetServerModel().ServerAt(row)->GetListName());
        return names;
    }

    // Selects exactly the given rows and makes the first of them the current one. The list of rows
    // must not be empty, because its first element is read without a check.
    static void SelectRows(CServerListCtrl& list, std::initializer_list<int> rows)
    {
        list.clearSelection();
        for (int row : rows)
            list.selectionModel()->select(list.GetServerModel().index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves only the current index; a selecting flag here could disturb the multiple
        // selection built just above.
        list.selectionModel()->setCurrentIndex(list.GetServerModel().index(*rows.begin(), 0),
                                               QItemSelectionModel::NoUpdate);
    }

    // Declared first and so destroyed last: the folder still exists while the services and the
    // recorders are torn down.
    QTemporaryDir home;
    CTestServices services;
    // Set in the constructor to the catalog made through services; the fixture itself never
    // deletes it.
    CServerCatalog* catalog = nullptr;
    CLogCapture log;
    // Keeps the messages shown and the text copied by the controls, so that tests can compare
    // them.
    CControlFeedbackRecorder feedback;
};

// Follows one server through the whole path: edits, catalog, list row, log and count label, then
// the list command that writes it to the static file.
TEST_F(ServerWndTest, AddFromTheEditsThenToTheStaticList)
{
    CServerWnd window;
    EXPECT_EQ(window.GetPortEdit().text(), u"4661");
    EXPECT_EQ(window.GetConnectButton().text(), u"Connect") << "no connection, no ampersand";
    QPushButton* add = window.findChild<QPushButton*>(u"AddButton"_s);
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(window.findChild<QPushButton*>(u"UpdateButton"_s)->isEnabled());
    // The blanks around the address are deliberate: the static file below must hold it without
    // them.
    window.GetAddressEdit().setText(u" 80.1.2.3 "_s);
    EXPECT_TRUE(add->isEnabled());
    window.GetNameEdit().setText(u"My server"_s);
    window.OnAddServer();
    ASSERT_EQ(catalog->GetServerCount(), 1u);
    EXPECT_EQ(RowNames(window.GetServerList()), QStringList{u"My server"_s});
    EXPECT_TRUE(log.Contains(u"Server added: My server"_s));
    EXPECT_EQ(window.GetCountLabel().text(), u"Servers (1)");
    // Success is reported in the log only; a message to the user would be a failure here.
    EXPECT_TRUE(feedback.messages.isEmpty()) << feedback.messages.join('\n').toStdString();

    SelectRows(window.GetServerList(), {0});
    window.GetServerList().SendCommand(CServerListCtrl::MP_ADDTOSTATIC);
    // The file is expected as UTF-16, low byte first, behind the two bytes FF FE. Each character
    // adds its low and then its high byte, so the digit 8 becomes 38 00. Comparing as hex keeps a
    // mismatch readable.
    QByteArray expected("\xFF\xFE", 2);
    for (QChar c : u"80.1.2.3:4661,0,My server\r\n"_s)
        expected.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    EXPECT_EQ(ReadFile(ConfigFile("staticservers.dat")).toHex(), expected.toHex());
    EXPECT_TRUE(log.Contains(u"'80.1.2.3:4661,My server' Added to static list"_s));
    EXPECT_EQ(CServerListModel::GetItemDisplayText(*catalog->GetServerAt(0), CServerListModel::COL_STATIC), u"Yes");
}

// Each refused input must produce exactly one message and leave both the catalog and the list
// empty.
TEST_F(ServerWndTest, BadInputIsRefusedWithItsMessage)
{
    struct SCase
    {
        QString address;
        QString port;
        QString message;
    };
    const SCase cases[] = {
        {QString(), u"4661"_s, u"Please enter a server address"_s},
        {u"80.1.2.3"_s, u"70000"_s, u"Incomplete server port: Please enter a server port"_s},
        {u"80.1.2.3"_s, QString(), u"Incomplete server port: Please enter a server port"_s},
        {u"80.1.2.3"_s, u"0"_s, u"Please enter a server address"_s},
        {u"192.168.1.1"_s, u"4661"_s, u"Server not added!"_s},
        {u"ed2k://|file|a.txt|10|0123456789ABCDEF0123456789ABCDEF|/"_s, u"4661"_s, u"Please enter a server address"_s},
    };
    CServerWnd window;
    for (const SCase& c : cases)
    {
        // Without this the messages of earlier cases would still be in the list and the exact
        // comparison would fail.
        feedback.messages.clear();
        window.GetAddressEdit().setText(c.address);
        window.GetPortEdit().setText(c.port);
        window.OnAddServer();
        EXPECT_EQ(feedback.messages, QStringList{c.message}) << c.address.toStdString() << " " << c.port.toStdString();
    }
    // A malformed link shows what the parser found wrong.
    feedback.messages.clear();
    // This link has no port field. Its message comes from the parser, so only its presence is
    // checked and not its wording.
    window.GetAddressEdit().setText(u"ed2k://|server|80.1.2.3|/"_s);
    window.OnAddServer();
    ASSERT_EQ(feedback.messages.size(), 1);
    EXPECT_FALSE(feedback.messages[0].isEmpty());
    EXPECT_EQ(catalog->GetServerCount(), 0u);
    EXPECT_EQ(window.GetServerList().GetServerModel().GetRowCount(), 0);
}

// The link supplies address and port, and its 4242 replaces the preset 4661 in the port edit; the
// name still comes from the name edit.
TEST_F(ServerWndTest, AServerLinkInTheAddressEditFillsTheEdits)
{
    CServerWnd window;
    window.GetAddressEdit().setText(u"ed2k://|server|81.4.5.6|4242|/"_s);
    window.GetNameEdit().setText(u"Linked"_s);
    window.OnAddServer();
    EXPECT_EQ(window.GetAddressEdit().text(), u"81.4.5.6");
    EXPECT_EQ(window.GetPortEdit().text(), u"4242");
    ASSERT_NE(catalog->FindServerByAddress(u"81.4.5.6"_s, 4242), nullptr);
    EXPECT_EQ(catalog->FindServerByAddress(u"81.4.5.6"_s, 4242)->GetListName(), u"Linked");
}

TEST_F(ServerWndTest, SortingKeepsEmptyValuesLastAndOrdersPreferences)
{
    CServerWnd window;
    CServerListCtrl& list = window.GetServerList();
    // The variables don't follow the alphabet: a is named b-server and b is named A-server. This
    // way an order by insertion can't pass for an order by name.
    CServer* a = AddServer(u"80.1.2.3"_s, u"b-server"_s);
    CServer* b = AddServer(u"81.4.5.6"_s, u"A-server"_s);
    CServer* c = AddServer(u"82.7.8.9"_s, u"c-server"_s);
    CServer* d = AddServer(u"83.1.1.1"_s, u"d-server"_s);
    // Pings of 30, 0, 10 and 30 give a tie and an empty value. Ascending that is c (10), then a
    // and d (both 30, by name), then b (0). Descending, a and d come first, still by ascending
    // name, then c, and b is last again.
    a->SetPing(30);
    b->SetPing(0);
    c->SetPing(10);
    d->SetPing(30);
    a->SetPreference(SRV_PR_HIGH);
    b->SetPreference(SRV_PR_LOW);
    c->SetPreference(SRV_PR_NORMAL);
    d->SetPreference(SRV_PR_LOW);

    // Rows land at their places by the stored order, the name ascending.
    EXPECT_EQ(RowNames(list), (QStringList{u"A-server"_s, u"b-server"_s, u"c-server"_s, u"d-server"_s}));
    // Ping starts ascending; equal pings fall back to the name (the older key), 0 stays last either way.
    list.SortByColumnClick(CServerListModel::COL_PING);
    EXPECT_TRUE(list.IsSortAscending());
    EXPECT_EQ(RowNames(list), (QStringList{u"c-server"_s, u"b-server"_s, u"d-server"_s, u"A-server"_s}));
    // A second click on the same column turns the direction round.
    list.SortByColumnClick(CServerListModel::COL_PING);
    EXPECT_FALSE(list.IsSortAscending());
    EXPECT_EQ(RowNames(list), (QStringList{u"b-server"_s, u"d-server"_s, u"c-server"_s, u"A-server"_s}));
    // Preference starts descending; the second click gives Low, Normal, High.
    list.SortByColumnClick(CServerListModel::COL_PREFERENCE);
    // The two clicks are needed because the first one on this column sorts descending.
    list.SortByColumnClick(CServerListModel::COL_PREFERENCE);
    EXPECT_TRUE(list.IsSortAscending());
    const QStringList ascending = RowNames(list);
    // The first two places belong to the servers with low preference, so the rest starts at index
    // 2: c is normal, a is high.
    EXPECT_EQ(ascending.mid(2), (QStringList{u"c-server"_s, u"b-server"_s}));
    // Both of these have the low preference. They are compared as a set, so their order among
    // themselves, which depends on the earlier sort keys, is left open.
    EXPECT_EQ(QSet<QString>(ascending.begin(), ascending.begin() + 2), (QSet<QString>{u"A-server"_s, u"d-server"_s}));

    // Without a name a server stays at the end in both directions.
    c->SetListName(QString());
    // Two clicks cover both directions whichever one the name column starts with.
    for (int click = 0; click < 2; ++click)
    {
        list.SortByColumnClick(CServerListModel::COL_NAME);
        EXPECT_EQ(RowNames(list).last(), QString()) << click;
    }
}

// Sorting with a comparison that contradicts itself is undefined behaviour in the standard
// algorithms, so every column is tried in both directions against every pair and triple of five
// servers. The descending order needs its own check: empty values stay last there too, so it is
// not simply the ascending result with its sign changed.
TEST_F(ServerWndTest, ComparisonsAreStrictWeakOrderings)
{
    std::vector<std::unique_ptr<CServer>> servers;
    // Chosen to collide: two empty names, two that differ only in case, and below them two equal
    // pings and two pings of zero.
    const char* names[] = {"", "alpha", "Alpha", "beta", ""};
    const uint32_t pings[] = {0, 5, 5, 0, 9};
    for (int i = 0; i < 5; ++i)
    {
        auto server = std::make_unique<CServer>(uint16_t(4661 + i % 2), i == 3 ? u"dyn.example.org"_s
                                                                              : u"80.1.2.%1"_s.arg(i % 3));
        server->SetListName(QString::fromLatin1(names[i]));
        server->SetPing(pings[i]);
        server->SetPreference(uint32_t(i % 4));
        server->SetFailedCount(uint32_t(i % 2));
        server->SetIsStaticMember(i % 3 == 0);
        servers.push_back(std::move(server));
    }
    for (int column = 0; column < CServerListModel::COLUMN_COUNT; ++column)
        for (int direction : {0, CServerListModel::DESCENDING})
        {
            // A sort key is the column number with the direction as a flag in it; 0 means
            // ascending.
            const int key = column | direction;
            for (const auto& x : servers)
            {
                // A server must be equal to itself under every key.
                EXPECT_EQ(CServerListModel::CompareServers(*x, *x, key), 0) << key;
                for (const auto& y : servers)
                {
                    const int xy = CServerListModel::CompareServers(*x, *y, key);
                    // Swapping the arguments must swap the sign. As the loops visit each pair both
                    // ways round, testing "greater" against "less" covers the opposite case as
                    // well.
                    EXPECT_EQ(xy > 0, CServerListModel::CompareServers(*y, *x, key) < 0) << key;
                    for (const auto& z : servers)
                        if (xy <= 0 && CServerListModel::CompareServers(*y, *z, key) <= 0)
                        {
                            // If x is not after y and y is not after z, x must not be after z.
                            // Using "not after" instead of "before" brings ties into the check
                            // too.
                            EXPECT_LE(CServerListModel::CompareServers(*x, *z, key), 0) << key;
                        }
                }
            }
        }
}

// The colour is worked out from the failure count and the current setting at each call, so
// changing either is enough and no window is needed.
TEST_F(ServerWndTest, RowColoursFollowFailuresAndTheDeadLimit)
{
    CServer* server = AddServer(u"80.1.2.3"_s, u"one"_s);
    struct SCase
    {
        int deadRetry;
        uint32_t failures;
        QColor colour;
    };
    // An invalid QColor means the row has no colour of its own. With a limit of 3, one failure
    // changes nothing, two give the darker grey, and three reach the limit and give the lighter
    // one. With a limit of 1 the first failure already gives the lighter grey.
    const SCase cases[] = {
        {3, 0, QColor()},
        {3, 1, QColor()},
        {3, 2, QColor(128, 128, 128)},
        {3, 3, QColor(192, 192, 192)},
        {1, 1, QColor(192, 192, 192)},
        {1, 0, QColor()},
    };
    for (const SCase& c : cases)
    {
        thePrefs.SetValue(EPref::DeadServerRetry, c.deadRetry);
        server->SetFailedCount(c.failures);
        EXPECT_EQ(CServerListModel::GetRowColour(*server), c.colour) << c.deadRetry << "/" << c.failures;
    }
}

// The tip with sums appears only for a row that belongs to a selection of several rows; in other
// cases the text is empty and the row's own tip applies.
TEST_F(ServerWndTest, TheTipSumsUpAMultipleSelection)
{
    CServerWnd window;
    CServerListCtrl& list = window.GetServerList();
    for (int i = 0; i < 4; ++i)
    {
        CServer* server = AddServer(u"80.1.2.%1"_s.arg(i + 1), u"s%1"_s.arg(i));
        // Users are 1000, 2000, 3000 and 4000, low IDs 1 to 4. The first three rows therefore sum
        // to 6000 users, 6 low IDs and 30 files, and a total that wrongly included the fourth
        // would be 10000.
        server->SetUserCount(1000u * uint32_t(i + 1));
        server->SetLowIDUsers(uint32_t(i + 1));
        server->SetFileCount(10u);
    }
    SelectRows(list, {0});
    EXPECT_EQ(list.GetSelectionTip(0), QString()) << "one row: the plain tip";
    SelectRows(list, {0, 1, 2});
    const QString tip = list.GetSelectionTip(1);
    EXPECT_TRUE(tip.endsWith(CToolTipText::FORMAT_MARK));
    // The closing mark is cut off first, or it would remain stuck to the last line and spoil the
    // comparison.
    EXPECT_EQ(tip.chopped(1).split(u"\r\n"_s),
              (QStringList{u"Servers: 3"_s, u"Users: "_s + FormatCountWithUnit64(6000), u"Low ID: "_s + FormatCountWithUnit64(6),
                           u"Files: "_s + FormatCountWithUnit64(30)}));
    EXPECT_EQ(list.GetSelectionTip(3), QString()) << "an unselected row keeps its plain tip";
}

TEST_F(ServerWndTest, CommandsCopyRemoveAndAskBeforeRemovingAll)
{
    CServerWnd window;
    CServerListCtrl& list = window.GetServerList();
    AddServer(u"80.1.2.3"_s, u"one"_s);
    AddServer(u"81.4.5.6"_s, u"two"_s, 4242);
    AddServer(u"82.7.8.9"_s, u"three"_s);
    // By name: one, three, two.
    ASSERT_EQ(RowNames(list), (QStringList{u"one"_s, u"three"_s, u"two"_s}));
    // Rows 0 and 2 are "one" and "two", with "three" left out between them. The links must come in
    // row order, parted by a line break but without one at the end.
    SelectRows(list, {0, 2});
    list.SendCommand(CServerListCtrl::MP_GETED2KLINK);
    EXPECT_EQ(feedback.copied, u"ed2k://|server|80.1.2.3|4661|/\r\ned2k://|server|81.4.5.6|4242|/");

    bool asked = false;
    CControlFeedback::SetAskYesNo(
        [&](QWidget*, const QString& text)
        {
            // The flag becomes true only for this exact question, so another question in its place
            // fails the test.
            asked = text == u"Do you really want to remove all servers?";
            return false;
        });
    list.SendCommand(CServerListCtrl::MP_REMOVEALL);
    EXPECT_TRUE(asked);
    EXPECT_EQ(catalog->GetServerCount(), 3u) << "No changes nothing";

    // Acts on the selection made above, which the declined question must have left alone: "one"
    // and "two" go and "three" stays.
    list.SendCommand(CVrixListCtrl::MP_CUT);
    EXPECT_EQ(RowNames(list), QStringList{u"three"_s});
    EXPECT_EQ(catalog->GetServerCount(), 1u);
    EXPECT_TRUE(list.IsRowSelected(0)) << "the focused row is selected again";
    CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return true; });
    list.SendCommand(CServerListCtrl::MP_REMOVEALL);
    EXPECT_EQ(catalog->GetServerCount(), 0u);
    EXPECT_EQ(window.GetCountLabel().text(), u"Servers (0)");
}

// The web interface removes the selected server while the menu is open: the chosen command finds it gone.
TEST_F(ServerWndTest, AServerRemovedWhileTheMenuIsOpenIsNotTouched)
{
    CServerWnd window;
    window.resize(900, 600);
    window.show();
    CServerListCtrl& list = window.GetServerList();
    CServer* doomed = AddServer(u"80.1.2.3"_s, u"doomed"_s);
    AddServer(u"81.4.5.6"_s, u"stays"_s);
    // The doomed server is alone in the selection, so the menu command is aimed at it.
    SelectRows(list, {0});
    bool menuSeen = false;
    QPoint menuAt;
    const QPoint pointer = list.viewport()->mapToGlobal(QPoint(10, 10));
    // The context menu keeps control until it is closed, so nothing after sendEvent can reach it
    // while it is open. The timer fires inside the menu's own event loop and does the rest from
    // there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]
                     {
                         CTitleMenu* menu = nullptr;
                         for (QWidget* top : QApplication::topLevelWidgets())
                             if (auto* open = qobject_cast<CTitleMenu*>(top); open && open->isVisible())
                                 menu = open;
                         if (!menu)
                             return;
                         // Stopped before the key is sent, so that the handler can't run a second
                         // time while the command is being carried out.
                         poll.stop();
                         menuSeen = true;
                         menuAt = menu->geometry().topLeft();
                         // From here on doomed points to a deleted server and must not be used
                         // again.
                         catalog->RemoveServer(doomed);
                         // Return triggers the active entry, so the command has to be made active
                         // first.
                         menu->setActiveAction(menu->FindCommand(CServerListCtrl::MP_ADDTOSTATIC));
                         QTest::keyClick(menu, Qt::Key_Return);
                     });
    poll.start(5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), pointer);
    QApplication::sendEvent(list.viewport(), &event);
    EXPECT_TRUE(menuSeen);
    EXPECT_EQ(menuAt, pointer) << "the menu opens at the pointer";
    EXPECT_EQ(RowNames(list), QStringList{u"stays"_s});
    // The server that moved up into the removed one's row must not receive the command in its
    // place; the missing static file confirms that nothing was stored.
    EXPECT_FALSE(catalog->GetServerAt(0)->IsStaticMember());
    EXPECT_FALSE(QFile::exists(ConfigFile("staticservers.dat")));
}

// Covers both ways of losing the verbose tab: if it was in front, the log pane takes over; if
// another was, that one stays.
TEST_F(ServerWndTest, TheVerboseTabFollowsTheSetting)
{
    // Set before the window is built, so that it starts with all three tabs.
    thePrefs.SetValue(EPref::Verbose, 1);
    CServerWnd window;
    window.resize(900, 600);
    window.show();
    CClosableTabCtrl& tabs = window.GetTabs();
    ASSERT_EQ(tabs.count(), 3);
    tabs.setCurrentIndex(CServerWnd::PANE_VERBOSE);
    thePrefs.SetValue(EPref::Verbose, 0);
    window.ToggleDebugWindow();
    EXPECT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.currentIndex(), CServerWnd::PANE_LOG);
    EXPECT_TRUE(window.GetPane(CServerWnd::PANE_LOG).isVisible());
    EXPECT_FALSE(window.GetPane(CServerWnd::PANE_VERBOSE).isVisible());

    thePrefs.SetValue(EPref::Verbose, 1);
    window.ToggleDebugWindow();
    tabs.setCurrentIndex(CServerWnd::PANE_SERVER_INFO);
    thePrefs.SetValue(EPref::Verbose, 0);
    window.ToggleDebugWindow();
    EXPECT_EQ(tabs.currentIndex(), CServerWnd::PANE_SERVER_INFO);
    EXPECT_TRUE(window.GetPane(CServerWnd::PANE_SERVER_INFO).isVisible());

    // A line for a pane that is not shown lights its tab until it is shown.
    window.AddPaneLine(CServerWnd::PANE_LOG, u"12:00:00: a line"_s, 0);
    EXPECT_TRUE(tabs.IsHighlighted(CServerWnd::PANE_LOG));
    tabs.setCurrentIndex(CServerWnd::PANE_LOG);
    EXPECT_FALSE(tabs.IsHighlighted(CServerWnd::PANE_LOG));
    EXPECT_TRUE(window.GetPane(CServerWnd::PANE_LOG).GetText().contains(u"a line"_s));
}

TEST_F(ServerWndTest, TheLastPaneAndTheAddressHistorySurviveARestart)
{
    thePrefs.SetValue(EPref::RestoreLastLogPane, 1);
    {
        CServerWnd window;
        ASSERT_NE(window.GetHistory(), nullptr);
        window.GetTabs().setCurrentIndex(CServerWnd::PANE_LOG);
        // Nothing is expected to answer at this address. It must still enter the history, which
        // doesn't depend on a successful download.
        window.UpdateServerMetFromURL(u"http://127.0.0.1:1/never.met"_s);
        window.SaveSettings();
    }
    EXPECT_EQ(thePrefs.GetInt(EPref::LastLogPaneID), CServerWnd::PANE_LOG);
    ASSERT_TRUE(QFile::exists(ConfigFile("AC_ServerMetURLs.dat")));
    CServerWnd again;
    EXPECT_EQ(again.GetTabs().currentIndex(), CServerWnd::PANE_LOG);
    // The second window is never shown, so isVisible would be false for every pane; isVisibleTo
    // asks whether the pane would appear along with its window.
    EXPECT_TRUE(again.GetPane(CServerWnd::PANE_LOG).isVisibleTo(&again));
    EXPECT_EQ(again.GetHistory()->GetStrings(), QStringList{u"http://127.0.0.1:1/never.met"_s});
}

// Three refusals come first, then one good download on the same window, which shows that a failure
// doesn't block the next attempt.
TEST_F(ServerWndTest, UpdateRefusesBadAddressesAndMergesAList)
{
    CPlainWebServer web;
    ASSERT_NE(web.port, 0);
    web.Serve(u"good.met"_s, OneServerMet(0x03020150, "Merged"));
    CServerWnd window;

    // Without a scheme the text is rejected as an address. The file address below is well formed,
    // but it must end as a failed download and not be read from the disk.
    window.GetServerMetURLEdit().setText(u"no-scheme.example.org/server.met"_s);
    window.OnUpdateServerMet();
    EXPECT_TRUE(log.Contains(u"Invalid URL"_s));
    window.GetServerMetURLEdit().setText(u"file:///etc/passwd"_s);
    window.OnUpdateServerMet();
    EXPECT_TRUE(log.Contains(u"Failed to download the server list from file:///etc/passwd"_s));
    window.GetServerMetURLEdit().setText(web.Url(u"missing.met"_s));
    window.OnUpdateServerMet();
    // The log isn't cleared between the attempts, so the address is part of the expected text;
    // otherwise the previous failure would match.
    EXPECT_TRUE(log.Contains(u"Failed to download the server list from "_s + web.Url(u"missing.met"_s)));
    EXPECT_EQ(catalog->GetServerCount(), 0u);

    window.GetServerMetURLEdit().setText(web.Url(u"good.met"_s));
    window.OnUpdateServerMet();
    EXPECT_EQ(RowNames(window.GetServerList()), QStringList{u"Merged"_s});
    EXPECT_EQ(window.GetCountLabel().text(), u"Servers (1)");
}

TEST_F(ServerWndTest, UpdateWithoutAnAddressTriesTheStoredOnesFromTheLast)
{
    CPlainWebServer web;
    ASSERT_NE(web.port, 0);
    web.Serve(u"first.met"_s, OneServerMet(0x03020150, "First"));
    web.Serve(u"middle.met"_s, OneServerMet(0x06050451, "Middle"));
    // Three stored addresses, the last of which is not served. Going backwards, gone.met fails,
    // middle.met delivers, and first.met must not be asked.
    WriteFile(ConfigFile("addresses.dat"),
              (web.Url(u"first.met"_s) + u"\r\n"_s + web.Url(u"middle.met"_s) + u"\r\n"_s + web.Url(u"gone.met"_s) +
               u"\r\n"_s)
                  .toLatin1());
    // The fixture loaded the settings before this file existed, so they are loaded again, and
    // before the window is built.
    theOvrixApp.LoadSettings();
    CServerWnd window;
    window.OnUpdateServerMet();
    EXPECT_EQ(RowNames(window.GetServerList()), QStringList{u"Middle"_s});
    ASSERT_TRUE(WaitUntil([&] { return web.Requests().size() >= 2; }, 10000));
    const QStringList requests = web.Requests();
    // Exactly two requests prove that the search stopped at the first success; the row name alone
    // would not show a needless third one.
    ASSERT_EQ(requests.size(), 2) << requests.join('\n').toStdString();
    EXPECT_TRUE(requests[0].contains(u"/gone.met"_s));
    EXPECT_TRUE(requests[1].contains(u"/middle.met"_s));
}

// A small script named xdg-open, placed first in PATH, stands in for the desktop's opener and
// writes each argument on its own line. An address split or altered on its way through a shell
// would show up as different lines.
TEST_F(ServerWndTest, TheVersionLinkReachesTheDesktopAsOneArgument)
{
    QTemporaryDir bin;
    const QString record = QDir(bin.path()).filePath(u"opened"_s);
    WriteFile(QDir(bin.path()).filePath(u"xdg-open"_s),
              (u"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"_s + record + u"'; done\n"_s).toUtf8());
    // The search through PATH skips a file that isn't executable.
    QFile::setPermissions(QDir(bin.path()).filePath(u"xdg-open"_s), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);

    CServerWnd window;
    window.resize(900, 600);
    window.show();
    CHTRichEditCtrl& info = window.GetPane(CServerWnd::PANE_SERVER_INFO);
    QTextCursor cursor = info.document()->find(window.GetVersionLinkText());
    ASSERT_FALSE(cursor.isNull());
    // Two characters into the link, so that the click lands within its text and not on its edge.
    // Setting the position also drops the selection left by find.
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint inside = info.cursorRect(cursor).center();
    // Makes sure that the point lies on the link; otherwise a failed click and a missed one would
    // look the same.
    ASSERT_EQ(info.anchorAt(inside), window.GetVersionLinkText());
    QTest::mouseClick(info.viewport(), Qt::LeftButton, {}, inside);
    const bool opened = WaitUntil([&] { return QFile::exists(record); }, 10000);
    // Put back before the assertion, because a failing ASSERT leaves the test at once and later
    // tests would inherit the changed PATH.
    qputenv("PATH", oldPath);
    ASSERT_TRUE(opened);
    EXPECT_EQ(QString::fromUtf8(ReadFile(record)), CServerWnd::GetVersionCheckURL() + u"\n"_s);
    EXPECT_TRUE(CServerWnd::GetVersionCheckURL().contains(u"/en/version_check.php?version="_s));
}

// The My Info report, longer than its pane, is shown from its top, also after it was built again.
TEST_F(ServerWndTest, MyInfoIsShownFromItsTop)
{
    CServerWnd window;
    window.resize(1000, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTextBrowser* pane = nullptr;
    // The pane is recognised by its text. Empty browsers are passed over, since they would match
    // an empty report.
    for (QTextBrowser* browser : window.findChildren<QTextBrowser*>())
        if (!browser->toPlainText().isEmpty() && browser->toPlainText() == window.GetMyInfoText())
            pane = browser;
    ASSERT_NE(pane, nullptr);
    // The second round covers a report that replaces one already shown.
    for (int i = 0; i < 2; ++i)
    {
        window.UpdateMyInfo();
        QCoreApplication::processEvents();
        // If everything fitted into the pane, the scroll position would be 0 in any case and the
        // next check would prove nothing.
        ASSERT_GT(pane->verticalScrollBar()->maximum(), 0) << "the report is longer than its pane";
        EXPECT_EQ(pane->verticalScrollBar()->value(), 0) << i;
        EXPECT_EQ(pane->textCursor().position(), 0) << i;
    }
}

// Produces a picture and checks no values. The rows are filled so that ordinary, failing and
// static servers appear together.
TEST_F(ServerWndTest, Screenshot)
{
    thePrefs.SetValue(EPref::Verbose, 1);
    CServerWnd window;
    const char* names[] = {"Big Server", "Second One", "Dead Server", "Static Server"};
    for (int i = 0; i < 4; ++i)
    {
        CServer* server = AddServer(u"80.1.2.%1"_s.arg(i + 1), QString::fromLatin1(names[i]));
        server->SetDescription(u"A server for everyone"_s);
        // Whole-number division gives 250000, 125000, 83333 and 62500 users, so the column shows
        // numbers of different widths.
        server->SetUserCount(250000u / uint32_t(i + 1));
        server->SetFileCount(9000000u / uint32_t(i + 1));
        server->SetPing(uint32_t(20 * (i + 1)));
        server->SetFailedCount(i == 2 ? 1 : 0);
        server->SetIsStaticMember(i == 3);
        // The row was made when the server was added, before these values were set, so the list is
        // told to show them.
        window.GetServerList().RefreshServer(*server);
    }
    window.AddPaneLine(CServerWnd::PANE_SERVER_INFO, u"Welcome to this server"_s, 0);
    window.AddPaneLine(CServerWnd::PANE_LOG, u"12:00:00: Server added: Big Server"_s, 0);
    window.resize(1000, 620);
    window.show();
    QTest::qWait(50);
    KeepControlScreenshot(window, u"servers"_s);
}
} // namespace

namespace
{
// Run by the test below inside Xvfb with a window manager: the real pointer right-clicks a server row.
TEST_F(ServerWndTest, OnDisplayARightClickOnARowOpensTheMenuAtThePointer)
{
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs inside Xvfb only";
    CServerWnd window;
    window.resize(900, 600);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CServerListCtrl& list = window.GetServerList();
    AddServer(u"80.1.2.3"_s, u"first"_s);
    AddServer(u"81.4.5.6"_s, u"second"_s, 4242);
    RunEventsFor(100);
    // The middle of the second row, in screen coordinates because the pointer tool knows nothing
    // of the window.
    const QPoint pointer =
        list.viewport()->mapToGlobal(list.visualRect(list.GetServerModel().index(1, 0)).center());
    QRect menuAt;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]
                     {
                         auto* menu = qobject_cast<CTitleMenu*>(QApplication::activePopupWidget());
                         if (!menu || !menu->isVisible())
                             return;
                         poll.stop();
                         menuAt = menu->geometry();
                         menu->setActiveAction(menu->FindCommand(CServerListCtrl::MP_ADDTOSTATIC));
                         QTest::keyClick(menu, Qt::Key_Return);
                     });
    poll.start(5);
    // Started without waiting: the click has to be handled by this process, so the events must go
    // on running while the tool works. The short sleep separates the move from the right click.
    QProcess pointerTool;
    pointerTool.start(u"xdotool"_s, {u"mousemove"_s, QString::number(pointer.x()), QString::number(pointer.y()),
                                     u"sleep"_s, u"0.2"_s, u"click"_s, u"3"_s});
    // The static file is the last result of the chain of click, menu, key and command, so waiting
    // for it covers all of them.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(ConfigFile("staticservers.dat")); }, 20000))
        << "no menu command ran";
    pointerTool.waitForFinished(10000);
    // The menu's corner is at the pointer, moved only when the screen's edge is near.
    EXPECT_LE((menuAt.topLeft() - pointer).manhattanLength(), 2) << menuAt.x() << "," << menuAt.y();
    EXPECT_TRUE(list.IsRowSelected(1)) << "the clicked row is the selection";
    EXPECT_TRUE(catalog->FindServerByAddress(u"81.4.5.6"_s, 4242)->IsStaticMember());
    EXPECT_FALSE(catalog->FindServerByAddress(u"80.1.2.3"_s, 4661)->IsStaticMember());
    // The first two bytes are the mark and are skipped; the rest is two bytes per character, hence
    // the halved length.
    const QByteArray bytes = ReadFile(ConfigFile("staticservers.dat"));
    const QString stored =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(stored.startsWith(u"81.4.5.6:4242,"_s)) << stored.toStdString();
}

// Starts the display test above in a run of its own. Missing tools lead to a skip, not a failure,
// and empty output is the sign that the run could not be started.
TEST(ServerListRightClick, OnAnXvfbScreenWithOpenbox)
{
    if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
        GTEST_SKIP() << "needs xdotool";
    int exitCode = -1;
    const QString output = RunTestsOnXvfb(u"ServerWndTest.OnDisplay*"_s, u"1024x768"_s, exitCode);
    if (output.isEmpty())
        GTEST_SKIP() << "needs xvfb-run and openbox";
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // The exit code isn't enough: a run in which the test was skipped also ends with 0, but
    // reports no passed test.
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << output.toStdString();
}
} // namespace

namespace
{
// The window beside a real server connection to the scripted server on loopback.
class ServerWndConnectedTest : public ServerWndTest
{
protected:
    // The settings are in place before the connection services are made. The random port keeps
    // parallel runs apart, and the binding keeps the traffic on loopback.
    ServerWndConnectedTest()
    {
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Reconnect, 0);
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::serverconnect);
    }
    // Runs before the base fixture's members are destroyed, so the connection is closed while the
    // catalog and the other services still exist.
    ~ServerWndConnectedTest() override
    {
        if (theApp.serverconnect)
            theApp.serverconnect->Disconnect();
    }

    // The scripted server in the catalog, connected to and logged in.
    CServer& ConnectTo(const CScriptedServer& server)
    {
        // By name: the catalog takes no loopback address.
        auto listed = std::make_unique<CServer>(server.Port(), QStringLiteral("localhost"));
        listed->SetListName(QStringLiteral("scripted"));
        // The reference is taken while the pointer still holds the server, because the next call
        // hands it to the catalog; callers get the catalog's own entry.
        CServer& entry = *listed;
        EXPECT_TRUE(catalog->AddServerToList(listed, false));
        theApp.serverconnect->ConnectToServer(&entry);
        EXPECT_TRUE(WaitUntil([] { return theApp.serverconnect->IsConnected(); }, 30000)) << "no login";
        return entry;
    }
};

// The connected server's row is blue; a login removes the servers that failed as often as the dead limit, with the
// window shown and without it.
TEST_F(ServerWndConnectedTest, TheConnectedRowIsBlueAndALoginRemovesDeadServers)
{
    // The second round has no window, which shows that the clean-up after a login doesn't depend
    // on one.
    for (const bool withWindow : {true, false})
    {
        thePrefs.SetValue(EPref::DeadServerRetry, 3);
        std::unique_ptr<CServerWnd> window = withWindow ? std::make_unique<CServerWnd>() : nullptr;
        CServer* dead = AddServer(u"80.1.2.3"_s, u"dead"_s);
        CServer* failing = AddServer(u"81.4.5.6"_s, u"failing"_s);
        // With a limit of 3, three failures reach it and the server is removed at login; two stay
        // below it, so the other one must survive.
        dead->SetFailedCount(3);
        failing->SetFailedCount(2);
        CScriptedServer server({});
        CServer& connected = ConnectTo(server);
        EXPECT_EQ(catalog->FindServerByAddress(u"80.1.2.3"_s, 4661), nullptr) << withWindow;
        ASSERT_NE(catalog->FindServerByAddress(u"81.4.5.6"_s, 4661), nullptr) << withWindow;
        if (window)
        {
            window->resize(900, 600);
            window->show();
            const CServerListModel& rows = window->GetServerList().GetServerModel();
            ASSERT_EQ(rows.GetRowCount(), 2);
            for (int row = 0; row < rows.GetRowCount(); ++row)
            {
                const QColor colour = rows.index(row, 0).data(Qt::ForegroundRole).value<QColor>();
                // Two rows are left. The connected one is blue, and the other has two failures out
                // of three, which gives the darker grey.
                EXPECT_EQ(colour, rows.ServerAt(row) == &connected ? QColor(32, 32, 255) : QColor(128, 128, 128))
                    << rows.ServerAt(row)->GetListName().toStdString();
            }
            KeepControlScreenshot(*window, u"servers-connected"_s);
        }
        // The connection is closed before its catalog entry goes away. The catalog must then be
        // empty, because the next round adds the same addresses and expects each to be accepted as
        // new.
        theApp.serverconnect->Disconnect();
        catalog->RemoveAllServers();
    }
}
} // namespace
