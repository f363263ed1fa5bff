/*
 * Checks a Kademlia keyword search made by hand in the search page, from the typed words to the
 * result rows and the tab's icon. The work is split in two: the outer test makes a network
 * namespace, starts a kadnode.py node and publishes files to it, then runs this same test binary
 * inside the namespace, where the disabled child test holds the whole program. The child joins the
 * node through the Kad page and must wait until the node's address counts as verified before it
 * searches. Afterwards the outer test reads the node's output to confirm that the keyword's hash
 * really was asked for.
 */
#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "TestPaths.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/EditX.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/kad/KademliaWnd.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchParamsWnd.h"
#include "gui/search/SearchResultsWnd.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingZone.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchParameters.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// Set by the outer test in the child's environment. Without it the child test stops at its first
// line, even when disabled tests are run by hand outside the namespace.
const char* CHILD_VARIABLE = "OVRIX_TEST_KAD_SEARCH_WINDOW_CHILD";
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
// The program, the node and the publishing tool each in a /24 of their own.
const QString PROGRAM_ADDRESS = QStringLiteral("198.18.1.1");
// Used both by the outer test, which binds the node here, and by the child, which types it into
// the Kad page; the two processes share nothing else but these constants.
const QString NODE_ADDRESS = QStringLiteral("198.18.2.1");
const QString TOOL_ADDRESS = QStringLiteral("198.18.3.1");
constexpr uint16_t NODE_PORT = 4700;
const QString NODE_ID = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString KEYWORD = QStringLiteral("holiday");
// The place in the list gives each file its number and size when it is published: the first
// becomes "holiday clip 1.avi" with 700000 bytes, the second "holiday clip 2.avi" with 700001.
const QStringList FILE_HASHES = {QStringLiteral("00112233445566778899aabbccddeeff"),
                                 QStringLiteral("ffeeddccbbaa99887766554433221100")};

// QIcon has no comparison of its own, so icons are compared by the pixels they draw at one fixed
// size.
QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}
} // namespace

// The whole program in this process, its main window offscreen, joined to the node through the Kad page; the test
// types a keyword search into the search page as its user would. Run only as the child of the test below, inside
// its namespace.
TEST(KademliaSearchWndRun, DISABLED_ChildSearchesAKeywordFromTheSearchPage)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(CHILD_VARIABLE))
        << "run by KademliaSearchWndRun.AKeywordSearchListsTheNodesFilesAndEndsInItsTab";
    // Declared before the program, so it is destroyed after it: the folder is still there while
    // the program shuts down.
    QTemporaryDir home;
    CLiveProgram program(home.path());
    // With ED2K off and no automatic connecting, the bootstrap below is what joins the program to
    // a network.
    thePrefs.SetValue(EPref::Autoconnect, 0);
    thePrefs.SetValue(EPref::NetworkED2K, 0);
    thePrefs.SetValue(EPref::NetworkKademlia, 1);
    thePrefs.SetValue(EPref::BindAddr, PROGRAM_ADDRESS);
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    ASSERT_TRUE(program.Start());
    {
        CMainDialogWindow& window = program.Window();
        // The cast gives null when the window is of another class, and the assertions below stop
        // the test before either pointer is used.
        auto* kad = dynamic_cast<CKademliaWnd*>(window.GetChildWindow(CMainDialogWindow::KAD_WND));
        auto* search = dynamic_cast<CSearchDlg*>(window.GetChildWindow(CMainDialogWindow::SEARCH_WND));
        ASSERT_NE(kad, nullptr);
        ASSERT_NE(search, nullptr);

        // The field is given its focus event first and its text second, the order in which a user
        // reaches it.
        QFocusEvent focus(QEvent::FocusIn);
        QCoreApplication::sendEvent(kad->GetAddressEdit(), &focus);
        kad->GetAddressEdit()->setText(QStringLiteral("%1:%2").arg(NODE_ADDRESS).arg(NODE_PORT));
        QTest::mouseClick(kad->GetBootstrapButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return theApp.kademlia->GetEngine().IsConnected(); }, 60000)) << "joined";
        // A lookup asks only contacts that proved their address, which the node does after its hello.
        Kademlia::CKadEngine& engine = theApp.kademlia->GetEngine();
        // The target the search will look up: the hash of "holiday", the first word typed, and the
        // same one the outer test published under.
        const Kademlia::CKadUInt128 target = Kademlia::CKadEngine::GetKeywordHash(KEYWORD);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                // A copy, because Xor changes the number in place and our own ID must stay as it
                // is. The routing zone is given both the target and this distance from us to it.
                Kademlia::CKadUInt128 distance(engine.GetPrefs()->GetKadID());
                distance.Xor(target);
                Kademlia::ContactMap usable;
                engine.GetRoutingZone()->GetClosestTo(Kademlia::CContact::TYPE_NEW, target, distance, 1, usable, true,
                                                      false);
                return !usable.empty();
            },
            120000))
            << "the node's address verified";

        // Joining happened on the Kad page; the search page is brought to the front before its
        // controls are used.
        window.resize(1100, 700);
        window.ActivateChildWindow(CMainDialogWindow::SEARCH_WND);
        CSearchParamsWnd& bar = search->GetParamsWnd();
        // The method is chosen before Start is pressed, since it decides which network the search
        // goes to.
        bar.GetMethodCombo().setCurrentIndex(SearchTypeKademlia);
        bar.GetNameEdit().setText(KEYWORD + QStringLiteral(" clip"));
        ASSERT_TRUE(bar.GetStartButton().isEnabled());
        bar.GetStartButton().click();

        CSearchResultsWnd& results = search->GetResultsWnd();
        CSearchResultsSelector& tabs = results.GetSearchSelector();
        // Checked without waiting: the tab has to be there by the time the click returns, before
        // any result could have come.
        ASSERT_EQ(tabs.count(), 1) << "a tab for the search";
        EXPECT_EQ(IconImage(tabs.tabIcon(0)), IconImage(ControlSkin::LoadIcon(QStringLiteral("SearchMethod_KademliaActive"))))
            << "running";
        EXPECT_TRUE(bar.GetCancelButton().isEnabled());
        // Both files of the node that hold both words, one row each.
        CSearchListCtrl& list = results.GetSearchList();
        EXPECT_TRUE(WaitUntil([&] { return list.GetListModel()->GetRowCount() == 2; }, 60000))
            << list.GetListModel()->GetRowCount() << " rows";
        // The rows come in the order the answers did, which is not fixed, so the names are sorted
        // before they are compared.
        QStringList names;
        for (int row = 0; row < list.GetListModel()->GetRowCount(); ++row)
            names.append(list.GetResult(row)->GetFileName());
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("holiday clip 1.avi"), QStringLiteral("holiday clip 2.avi")}));
        EXPECT_TRUE(WaitUntil([&] { return tabs.tabText(0) == KEYWORD + QStringLiteral(" clip (2)"); }))
            << tabs.tabText(0).toStdString();
        // Taken while the rows are listed and before Cancel changes the icon, so the picture shows
        // a running search.
        KeepControlScreenshot(*search, QStringLiteral("search-kad"));

        // Cancel ends the lookup: the tab shows the finished icon and Start is back.
        bar.GetCancelButton().click();
        // The end of the lookup may come some time after the click, so the icon is waited for. The
        // button states below are read only once it has changed.
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                return IconImage(tabs.tabIcon(0)) ==
                       IconImage(ControlSkin::LoadIcon(QStringLiteral("SearchMethod_KADEMLIA")));
            },
            60000))
            << "finished";
        EXPECT_FALSE(bar.GetCancelButton().isEnabled());
        EXPECT_TRUE(bar.GetStartButton().isEnabled());
        EXPECT_EQ(list.GetListModel()->GetRowCount(), 2) << "the results stay";

        // Stopping inside this block lets the final state be checked while the program object
        // still exists.
        program.Stop();
        EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    }
}

// A node holding two files under the keyword; the program, joined to it through the Kad page, finds both from the
// search page, each a row, and the tab follows the lookup until Cancel ends it.
TEST(KademliaSearchWndRun, AKeywordSearchListsTheNodesFilesAndEndsInItsTab)
{
    CTestNetwork network(QStringList{PROGRAM_ADDRESS, NODE_ADDRESS, TOOL_ADDRESS});
    // Without the rights for a namespace the test is skipped rather than failed.
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    // The command that enters the namespace: its first entry is the program to start, the rest
    // come before the arguments of whatever is to run inside.
    const QStringList launcher = network.Launcher();
    QProcess node;
    // Error text goes straight to the test's own output, which leaves standard output to the JSON
    // lines parsed at the end.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The node serves for 280 seconds, longer than the 240 the child is given, so it does not
    // leave while the child is still searching.
    node.start(launcher.first(),
               launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), KADNODE, "serve", "--bind",
                                             QStringLiteral("%1:%2").arg(NODE_ADDRESS).arg(NODE_PORT), "--id", NODE_ID,
                                             "--version", "6", "--seconds", "280"});
    ASSERT_TRUE(node.waitForStarted(10000));
    // The first line of output is the sign that the node is up. It is only looked for, not read,
    // so it stays in the buffer.
    ASSERT_TRUE(WaitUntil([&] { return node.canReadLine(); }, 20000)) << "the node listens";

    // The files go in under the keyword's hash, as a publishing peer would put them.
    const QString target = Kademlia::CKadEngine::GetKeywordHash(KEYWORD).ToHexString().toLower();
    // Sent from a third address, so the node sees the publisher and the program as different
    // peers.
    QStringList publish = launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), KADNODE, "publish-key",
                                                        "--bind", TOOL_ADDRESS + QStringLiteral(":0"), "--to",
                                                        QStringLiteral("%1:%2").arg(NODE_ADDRESS).arg(NODE_PORT),
                                                        "--target", target};
    for (int i = 0; i < FILE_HASHES.size(); ++i)
        publish << "--file" << QStringLiteral("%1:holiday clip %2.avi:%3").arg(FILE_HASHES[i]).arg(i + 1).arg(700000 + i);
    // The decoy: it sits under the same keyword but its name lacks "clip". A search for "holiday
    // clip" must leave it out, which is why the child expects two rows and not three.
    publish << "--file" << QStringLiteral("%1:holiday photos.zip:5000").arg(QString(32, u'e'));
    QProcess tool;
    tool.start(launcher.first(), publish);
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_TRUE(tool.readAllStandardOutput().contains("KADEMLIA2_PUBLISH_RES")) << tool.readAllStandardError().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The filter picks only the disabled test of this suite, so the child process does not start
    // the outer test again.
    EXPECT_TRUE(RunChildTests(launcher, environment, QStringLiteral("KademliaSearchWndRun.DISABLED_*"), 240000));

    // The node was asked for the keyword's hash.
    node.kill();
    // The node runs until it is killed. Waiting for its end first means that the output read below
    // is all there will be.
    node.waitForFinished(10000);
    bool asked = false;
    QStringList heard;
    // Any one request for this target is enough. The names of all lines are gathered too, so that
    // a failure can show what the node heard instead.
    for (const QByteArray& line : node.readAllStandardOutput().split('\n'))
    {
        heard.append(QJsonDocument::fromJson(line).object()[QStringLiteral("name")].toString());
        const QJsonObject json = QJsonDocument::fromJson(line).object();
        if (json[QStringLiteral("name")].toString() == QStringLiteral("KADEMLIA2_SEARCH_KEY_REQ") &&
            json[QStringLiteral("fields")].toObject()[QStringLiteral("target")].toString().toLower() == target)
            asked = true;
    }
    EXPECT_TRUE(asked) << "a keyword request for " << target.toStdString() << "; heard " << heard.join(u' ').toStdString();
}
