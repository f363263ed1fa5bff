/*
 * Checks the main window's status bar: which pane lies under a point, what a double click on a
 * pane opens, and the tooltip of the connection pane. The base fixture gives a test a temporary
 * home folder and a bar 700 pixels wide with five panes, so panes are addressed by x coordinate.
 * The double-click test uses the bar of a real main window instead and answers its dialogs through
 * callbacks set before the click. The derived fixture adds the services and connects to a scripted
 * server, and its test waits for the tooltip to follow the connection.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/dialogs/NetworkInfoDlg.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/VrixStatusBarCtrl.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ScriptedServer.h"
#include "servers/connection/ServerConnect.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

namespace
{
class VrixStatusBarCtrlTest : public testing::Test
{
protected:
    VrixStatusBarCtrlTest()
    {
        // The home folder is set before the settings are loaded, so that they come from the
        // temporary folder and not from the user's own.
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        bar.resize(700, 24);
        // The numbers are right edges, and -1 stretches the last pane to the bar's width: the
        // panes span x 0-99, 100-249, 250-399, 400-599 and 600-699.
        bar.SetParts({100, 250, 400, 600, -1});
    }
    // A dialog made in a test body is a local that dies before the fixture, so the application's
    // pointer must not live on into the next test.
    ~VrixStatusBarCtrlTest() override { theOvrixApp.ovrixdlg = nullptr; }

    QTemporaryDir home;
    CVrixStatusBarCtrl bar;
};

TEST_F(VrixStatusBarCtrlTest, FindsThePaneUnderAPoint)
{
    // A right edge already belongs to the next pane: x 99 is pane 0, x 100 is pane 1. Points
    // outside the 700 by 24 bar give -1, also at x 700 or y 24 exactly.
    const struct
    {
        QPoint point;
        int pane;
    } cases[] = {{{0, 5}, 0}, {{99, 5}, 0}, {{100, 5}, 1}, {{399, 23}, 2}, {{450, 0}, 3}, {{699, 5}, 4},
                 {{700, 5}, -1}, {{50, 24}, -1}, {{-1, 5}, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(bar.GetPaneAtPosition(c.point), c.pane) << c.point.x() << "," << c.point.y();

    CVrixStatusBarCtrl empty;
    empty.resize(300, 24);
    EXPECT_EQ(empty.GetPaneAtPosition({10, 5}), -1);
    // A pane squeezed out by a narrow window is no target.
    bar.SetParts({-50, 40, -1});
    // A right edge of -50 leaves pane 0 without any width, so x 10 falls to pane 1, which ends at
    // 40.
    EXPECT_EQ(bar.GetPaneAtPosition({10, 5}), 1);
    EXPECT_TRUE(bar.GetRect(0).isEmpty());
}

TEST_F(VrixStatusBarCtrlTest, DoubleClicksShowTheLogLineTheNetworkInfoAndThePages)
{
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();
    CVrixStatusBarCtrl& statusBar = window.GetStatusBar();
    statusBar.SetParts({100, 250, 400, 600, -1});
    window.resize(760, 400);
    // The click at x 650 further down has to land inside the bar, and the layout may reach its new
    // width only after some events have run.
    ASSERT_TRUE(WaitUntil([&] { return statusBar.width() >= 700; }));

    // Markup in a log line has to show as the characters themselves, hence the plain text format.
    // The empty line leaves just the heading.
    for (const QString& line : {QStringLiteral("<b>Server</b> said hello"), QString()})
    {
        statusBar.SetPaneText(CVrixStatusBarCtrl::PANE_LOG, line);
        QString shown;
        // Starts as the wrong value, so that the check below fails if the callback never ran.
        Qt::TextFormat format = Qt::RichText;
        // The callback is set before the click because the box opens and closes within
        // mouseDClick; the checks right after it rely on that.
        WhenModalOpens(
            [&](QWidget& modal)
            {
                auto* box = qobject_cast<QMessageBox*>(&modal);
                ASSERT_NE(box, nullptr);
                shown = box->text();
                format = box->textFormat();
                box->accept();
            });
        QTest::mouseDClick(&statusBar, Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_EQ(shown, QStringLiteral("Ovrix Log\n\n") + line);
        EXPECT_EQ(format, Qt::PlainText);
    }

    // x 150 lies in pane 1 and x 500 in pane 3; both lead to the same dialog.
    for (const int x : {150, 500})
    {
        QString opened;
        WhenModalOpens(
            [&](QWidget& modal)
            {
                opened = modal.objectName();
                static_cast<QDialog&>(modal).accept();
            });
        QTest::mouseDClick(&statusBar, Qt::LeftButton, {}, QPoint(x, 10));
        EXPECT_EQ(opened, QStringLiteral("NetworkInfoDlg")) << x;
    }

    QTest::mouseDClick(&statusBar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(window.GetActiveChildWindow(), CMainDialogWindow::STATISTICS_WND);
    QTest::mouseDClick(&statusBar, Qt::LeftButton, {}, QPoint(650, 10));
    EXPECT_EQ(window.GetActiveChildWindow(), CMainDialogWindow::CHAT_WND);
    // Beyond the last right edge of a shorter layout nothing happens.
    statusBar.SetParts({100, 250, 400, 600});
    QTest::mouseDClick(&statusBar, Qt::LeftButton, {}, QPoint(650, 10));
    EXPECT_EQ(window.GetActiveChildWindow(), CMainDialogWindow::CHAT_WND);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    statusBar.SetParts({100, 250, 400, 600, -1});
    statusBar.SetPaneText(CVrixStatusBarCtrl::PANE_LOG, QStringLiteral("Connection established on: Scripted"));
    statusBar.SetPaneText(CVrixStatusBarCtrl::PANE_USERS_FILES, QStringLiteral("Users:1.2 k|Files:5"));
    statusBar.SetPaneIcon(CVrixStatusBarCtrl::PANE_USERS_FILES, theOvrixApp.LoadSkinnedIcon("AAAOVRIXAPP"));
    statusBar.SetPaneText(CVrixStatusBarCtrl::PANE_RATES, QStringLiteral("Up: 1.5 | Down: 20.0"));
    statusBar.SetPaneText(CVrixStatusBarCtrl::PANE_CONNECTION, QStringLiteral("eD2K:Connected|Kad:Not Connected"));
    statusBar.SetPaneIcon(CVrixStatusBarCtrl::PANE_CONNECTION, theOvrixApp.LoadSkinnedIcon("TrayConnected"));
    KeepControlScreenshot(statusBar, QStringLiteral("VrixStatusBarCtrl"));
    // The icon sits at the pane's left, the text after it.
    const QImage grab = statusBar.grab().toImage();
    // Pane 1 starts at x 100, where pane 0 ends, so the probe at x 111 lies within the icon and
    // must have its colour.
    EXPECT_EQ(grab.pixelColor(100 + 3 + 8, grab.height() / 2), QColor(240, 200, 40));
}

class StatusBarServerTest : public VrixStatusBarCtrlTest
{
protected:
    StatusBarServerTest()
    {
        // The preferences are set before the services are made, so that these find the port, the
        // loopback address and the switched-off reconnect from the start.
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Reconnect, 0);
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::serverlist, home.path());
        services.Make(&CServiceRegistry::serverconnect);
    }
    // The tooltip the bar shows when the mouse rests at x.
    QString HoverText(int x)
    {
        // A tip still on show from an earlier call would be taken for this one's answer, and
        // hiding takes effect with a delay, so its end is waited for.
        QToolTip::hideText();
        EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }));
        QHelpEvent help(QEvent::ToolTip, QPoint(x, 10), bar.mapToGlobal(QPoint(x, 10)));
        QApplication::sendEvent(&bar, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    CTestServices services;
    CLogCapture log;
};

TEST_F(StatusBarServerTest, ConnectionPaneNamesTheConnectedServerWithItsUsers)
{
    bar.show();
    // The script's status gives the user count before the colon: 1234 shows grouped as 1,234, and
    // 0 is still shown.
    for (const auto& [status, users] : {std::pair{"1234:77", "1,234"}, std::pair{"0:0", "0"}})
    {
        CScriptedServer server({QStringLiteral("--status"), QString::fromLatin1(status), QStringLiteral("--order"),
                                QStringLiteral("idchange,status")});
        auto listed = std::make_unique<CServer>(server.Port(), QStringLiteral("localhost"));
        listed->SetListName(QStringLiteral("Scripted <b>Server</b>"));
        // The plain pointer is taken first, since AddServer gets the unique_ptr itself and may
        // empty it.
        CServer* entry = listed.get();
        ASSERT_TRUE(theApp.serverlist->AddServer(listed, true));
        theApp.serverconnect->ConnectToServer(entry);
        // Connecting, not yet connected: none.
        ASSERT_TRUE(theApp.serverconnect->IsConnecting());
        EXPECT_EQ(bar.GetPaneToolTipText(CVrixStatusBarCtrl::PANE_CONNECTION), QString());
        EXPECT_EQ(HoverText(450), QString());

        const QString expected = QStringLiteral("eD2K Server: Scripted <b>Server</b>  (%1 Users)").arg(users);
        // The script sends the ID before the status, so the server can be connected while its user
        // count is not known yet. Waiting for the full text covers that gap.
        ASSERT_TRUE(WaitUntil([&] { return bar.GetPaneToolTipText(CVrixStatusBarCtrl::PANE_CONNECTION) == expected; }))
            << bar.GetPaneToolTipText(CVrixStatusBarCtrl::PANE_CONNECTION).toStdString();
        EXPECT_EQ(HoverText(450), expected);
        // These x values lie in panes 0, 1, 2 and 4, which have no tooltip even while connected.
        for (const int x : {50, 150, 300, 650})
            EXPECT_EQ(HoverText(x), QString()) << x;

        // Gone from the catalog: no tooltip even while connected.
        theApp.serverconnect->Disconnect();
        theApp.serverlist->RemoveAllServers();
        EXPECT_EQ(bar.GetPaneToolTipText(CVrixStatusBarCtrl::PANE_CONNECTION), QString());
    }
}
} // namespace
