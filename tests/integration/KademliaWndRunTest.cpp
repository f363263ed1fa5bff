/*
 * Drives the whole program through its Kad page against a small Kad network of test nodes, using
 * two processes. The parent test makes the network, writes the shared contact file, starts the
 * nodes and then runs this same test binary again as a child in that network. The child sets
 * preferences, starts the program, bootstraps from a typed address and checks the list, the web
 * page and the stored contacts. The two meet through a marker file: the child keeps Kad running
 * until the parent, reading the nodes' logs, creates it.
 */
#include "LiveProgram.h"
#include "InProcessWeb.h"
#include "ServerRunHelpers.h"
#include "TestPaths.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/kad/KadContactListCtrl.h"
#include "gui/kad/KademliaWnd.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace
{
// Serves two purposes: being set marks the process as the child, and its value is the path of the
// marker file the parent creates.
const char* CHILD_VARIABLE = "OVRIX_TEST_KAD_WINDOW_CHILD";
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
// The program and the nodes each in a /24 of their own: a routing table keeps few contacts of one subnet.
const QString PROGRAM_ADDRESS = QStringLiteral("198.18.1.1");
// Index i here belongs to the same node as index i in NODE_IDS, so the two lists must keep the
// same length and order.
const QStringList NODE_ADDRESSES = {QStringLiteral("198.18.2.1"), QStringLiteral("198.18.3.1"),
                                    QStringLiteral("198.18.4.1")};
constexpr uint16_t NODE_PORT = 4700;
constexpr uint16_t WEB_PORT = 4711;
const QString WEB_PASSWORD = QStringLiteral("kad page");
// Lower-case as a user might paste them; the list shows them upper-case.
const QStringList NODE_IDS = {QStringLiteral("0123456789abcdef0123456789abcdef"),
                              QStringLiteral("fedcba9876543210fedcba9876543210"),
                              QStringLiteral("80000000000000000000000000000001")};

// The contact list's ID column.
std::set<QString> ShownIDs(const CKademliaWnd& window)
{
    // A set makes the comparison independent of the list's sort order, but it also collapses
    // duplicate rows.
    std::set<QString> ids;
    const CVrixListModel* model = window.GetContactList()->GetListModel();
    for (int row = 0; row < model->GetRowCount(); ++row)
        ids.insert(model->index(row, 0).data().toString());
    return ids;
}

// The contacts count of the web interface's Kademlia page; -1 when no page came.
int WebKadContacts(const QString& base)
{
    CInProcessWebSession web(base);
    if (!web.Login(WEB_PASSWORD))
        return -1;
    // Takes the first such cell of the page, so class="kadstatsdata">3<br /> gives 3. The -1 of a
    // failed login or a missing cell can never equal a row count, so the caller's comparison
    // fails.
    const QRegularExpressionMatch count = QRegularExpression(QStringLiteral("class=\"kadstatsdata\">(\\d+)<br />"))
                                              .match(web.Page(QStringLiteral("kad")));
    return count.hasMatch() ? count.captured(1).toInt() : -1;
}

// The whole program runs in this process as it starts, with its main window offscreen; the test types into the
// Kad page as its user would. Run only as the child of the test below, inside its namespace.
TEST(KademliaWndRun, DISABLED_ChildBootstrapsFromTheAddressTypedOnTheKadPage)
{
    // Started by hand with disabled tests enabled, the test ends here, before it touches
    // preferences or the network.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(CHILD_VARIABLE))
        << "run by KademliaWndRun.BootstrapByAddressFillsTheContactListWithTheNodes";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    // The preferences are set after the program object exists and before Start(), so that it
    // starts with them.
    thePrefs.SetValue(EPref::Autoconnect, 0);
    thePrefs.SetValue(EPref::NetworkED2K, 0);
    thePrefs.SetValue(EPref::NetworkKademlia, 1);
    // The parent picks out the program's packets by this source address, so the program has to
    // send from it.
    thePrefs.SetValue(EPref::BindAddr, PROGRAM_ADDRESS);
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    thePrefs.SetValue(EPref::WebEnabled, 1);
    thePrefs.SetValue(EPref::WebPort, WEB_PORT);
    // The preference takes the digest, while WebKadContacts logs in with the plain password.
    thePrefs.SetValue(EPref::WebPassword, LegacyWebDigest(WEB_PASSWORD));
    ASSERT_TRUE(program.Start());
    {
        CMainDialogWindow& window = program.Window();
        auto* kad = dynamic_cast<CKademliaWnd*>(window.GetChildWindow(CMainDialogWindow::KAD_WND));
        ASSERT_NE(kad, nullptr);

        // Sending the event directly reaches the edit even when the offscreen window is not
        // active.
        QFocusEvent focus(QEvent::FocusIn);
        QCoreApplication::sendEvent(kad->GetAddressEdit(), &focus);
        kad->GetAddressEdit()->setText(QStringLiteral("%1:%2").arg(NODE_ADDRESSES[0]).arg(NODE_PORT));
        QTest::mouseClick(kad->GetBootstrapButton(), Qt::LeftButton);
        // Read straight after the click without waiting, so the button has to change within the
        // click's own handling.
        EXPECT_EQ(kad->GetConnectButton()->text(), QStringLiteral("Cancel")) << "starting";
        EXPECT_EQ(kad->GetAddressEdit()->text(), NODE_ADDRESSES[0]);
        EXPECT_EQ(kad->GetPortEdit()->text(), QString::number(NODE_PORT));

        std::set<QString> expected;
        for (const QString& id : NODE_IDS)
            expected.insert(id.toUpper());
        EXPECT_TRUE(WaitUntil([&] { return ShownIDs(*kad) == expected; }, 60000))
            << "shown: " << QStringList(ShownIDs(*kad).begin(), ShownIDs(*kad).end()).join(u' ').toStdString();
        // The caption also catches what the set above cannot: a node listed twice would still give
        // equal sets, but not a count of 3.
        EXPECT_EQ(kad->GetContactsCaption()->text(), QStringLiteral("Contacts (3)"));
        EXPECT_TRUE(WaitUntil([&] { return kad->GetConnectButton()->text() == QStringLiteral("Disconnect"); }, 60000))
            << kad->GetConnectButton()->text().toStdString();
        EXPECT_FALSE(kad->GetBootstrapButton()->isEnabled()) << "connected";
        window.resize(1100, 700);
        window.ActivateChildWindow(CMainDialogWindow::KAD_WND);
        KeepControlScreenshot(*kad, QStringLiteral("KademliaWndLive"));
        // Disconnecting earlier could stop Kad before it greeted anyone, and the parent would then
        // wait for a hello in vain.
        EXPECT_TRUE(WaitUntil([] { return QFile::exists(qEnvironmentVariable(CHILD_VARIABLE)); }, 180000))
            << "the parent saw a hello";
        EXPECT_EQ(WebKadContacts(QStringLiteral("http://%1:%2").arg(PROGRAM_ADDRESS).arg(WEB_PORT)),
                  kad->GetContactList()->GetRowCount());

        // Disconnect stops Kad and stores the contacts, as the project's own reader of the file finds them.
        QTest::mouseClick(kad->GetConnectButton(), Qt::LeftButton);
        // No wait here either: the engine must have stopped by the time the click returns, and the
        // file is read right after.
        EXPECT_FALSE(theApp.kademlia->GetEngine().IsRunning());
        QProcess reader;
        reader.start(QStringLiteral("python3"),
                     {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadfiles.py"), QStringLiteral("nodes"),
                      QDir(CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true)).filePath(QStringLiteral("nodes.dat"))});
        EXPECT_TRUE(reader.waitForFinished(30000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        std::set<QString> stored;
        for (const QJsonValue contact : QJsonDocument::fromJson(reader.readAllStandardOutput())["contacts"].toArray())
            stored.insert(contact["id"].toString().toUpper());
        EXPECT_EQ(stored, expected);
        program.Stop();
        EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    }
}

// Three test nodes that know each other; the program, bootstrapped from the first by its typed address, asks it
// for contacts, lists all three under the IDs the test gave them, greets them, and stores them at Disconnect.
TEST(KademliaWndRun, BootstrapByAddressFillsTheContactListWithTheNodes)
{
    CTestNetwork network(QStringList{PROGRAM_ADDRESS} + NODE_ADDRESSES);
    // Without the network the test is skipped, not failed.
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString contacts = folder.filePath(QStringLiteral("contacts"));
    {
        // The block closes the file, and so flushes it, before a node is started with its path.
        QFile file(contacts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < NODE_IDS.size(); ++i)
            file.write(QStringLiteral("%1 %2 %3 4662 8\n").arg(NODE_IDS[i], NODE_ADDRESSES[i]).arg(NODE_PORT).toLatin1());
    }
    // The first entry is the command to run and the rest are its leading arguments; the real
    // command line is appended to them.
    const QStringList launcher = network.Launcher();
    std::vector<std::unique_ptr<QProcess>> nodes;
    for (int i = 0; i < NODE_IDS.size(); ++i)
    {
        auto node = std::make_unique<QProcess>();
        node->start(launcher.first(),
                    launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), KADNODE, "serve", "--bind",
                                                  QStringLiteral("%1:%2").arg(NODE_ADDRESSES[i]).arg(NODE_PORT),
                                                  "--id", NODE_IDS[i], "--contacts", contacts, "--seconds", "280"});
        ASSERT_TRUE(node->waitForStarted(10000));
        // The first output line tells that the node is up. canReadLine() does not consume it, so
        // it stays for heard() to read.
        ASSERT_TRUE(WaitUntil([&] { return node->canReadLine(); }, 20000)) << "node " << i << " listening";
        nodes.push_back(std::move(node));
    }

    // What each node heard from the program, in order.
    std::vector<QByteArray> logs(nodes.size());
    // Reading drains the process's output, so it is gathered in logs and parsed afresh on each
    // call. A line that has only half arrived is not valid JSON, yields an empty object and is
    // passed over until a later call sees it whole.
    const auto heard = [&](size_t node)
    {
        logs[node] += nodes[node]->readAllStandardOutput();
        QStringList names;
        for (const QByteArray& line : logs[node].split('\n'))
        {
            const QJsonObject json = QJsonDocument::fromJson(line).object();
            if (json[QStringLiteral("dir")].toString() == QStringLiteral("in") &&
                json[QStringLiteral("from")].toString().startsWith(PROGRAM_ADDRESS + u':'))
                names.append(json[QStringLiteral("name")].toString());
        }
        return names;
    };
    const auto greeted = [&]
    {
        for (size_t node = 0; node < nodes.size(); ++node)
            if (heard(node).contains(QStringLiteral("KADEMLIA2_HELLO_REQ")))
                return true;
        return false;
    };

    // The child is this same executable; the filter selects only the disabled test, so the parent
    // test does not start itself again.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), folder.filePath(QStringLiteral("greeted")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(launcher.front(),
                launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_also_run_disabled_tests"),
                                              QStringLiteral("--gtest_filter=KademliaWndRun.DISABLED_*")});
    // The program greets its contacts on its minute timer; the child keeps Kad up until a node heard a hello.
    EXPECT_TRUE(WaitUntil([&] { return greeted() || child.state() == QProcess::NotRunning; }, 180000));
    // The wait above also ends when the child exits early, so the hello is checked separately.
    EXPECT_TRUE(greeted()) << "a hello from the program";
    // Written even when no hello came, so that the child can go on to its end instead of sitting
    // out its own wait.
    WriteFile(folder.filePath(QStringLiteral("greeted")), QByteArray("1"));
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(6000).toStdString();

    // The typed node heard the program's bootstrap request before anything else of it.
    const QStringList first = heard(0);
    // Has to stop the test on an empty list, because first() needs at least one element.
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.first(), QStringLiteral("KADEMLIA2_BOOTSTRAP_REQ")) << first.join(u' ').toStdString();
    // The nodes are killed and not left to run out their time; waiting for each lets its process
    // end before the QProcess is destroyed.
    for (auto& node : nodes)
    {
        node->kill();
        node->waitForFinished(10000);
    }
}
} // namespace
