#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "TestPaths.h"
#include "TestWait.h"
#include "UploaderProcess.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/VrixStatusBarCtrl.h"
#include "gui/server/ServerWnd.h"
#include "gui/toolbar/VrixToolbarCtrl.h"
#include "integration/XDisplay.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <QThread>

#include <gtest/gtest.h>

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_NETWORKS_CHILD";
const char* SERVER_PORT_VARIABLE = "OVRIX_TEST_NETWORKS_SERVER_PORT";
const char* DOWNLOAD_LINK_VARIABLE = "OVRIX_TEST_NETWORKS_DOWNLOAD_LINK";
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
// Kademlia refuses LAN addresses and keeps few contacts of one /24: every host has a /24 of its own.
const QString PROGRAM_ADDRESS = QStringLiteral("198.18.1.1");
const QString SERVER_ADDRESS = QStringLiteral("198.18.5.1");
const QString UPLOADER_ADDRESS = QStringLiteral("198.18.6.1");
// Large enough, at the download limit, to be still coming when the rates are shown.
constexpr qsizetype UPLOADED_SIZE = 20000000;
constexpr int DOWNLOAD_LIMIT_KB = 300;
const QStringList NODE_ADDRESSES = {QStringLiteral("198.18.2.1"), QStringLiteral("198.18.3.1"),
                                    QStringLiteral("198.18.4.1")};
constexpr uint16_t NODE_PORT = 4700;
constexpr uint16_t PROGRAM_TCP_PORT = 4662;
constexpr uint16_t PROGRAM_UDP_PORT = 4672;
// Below 0x1000000: the server gives the program a low id.
constexpr int LOW_ID = 5;

QString StateFile(const char* name)
{
    return qEnvironmentVariable(CHILD_VARIABLE) + u'/' + QString::fromLatin1(name);
}

QString WindowName(const QWidget& window)
{
    return RunTool(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_NAME")})
        .trimmed();
}

// The whole program runs in this process as it starts, its main window on the parent's X display, inside the
// parent's network namespace. Run only as the child of the test below.
TEST(MainWindowNetworksRun, DISABLED_ChildFollowsKademliaAloneThenBothNetworks)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(CHILD_VARIABLE))
        << "run by MainWindowNetworksRun.PanesButtonTitleAndTrayFollowTheServerTheNodesAndADownload";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    thePrefs.SetValue(EPref::Autoconnect, 0);
    thePrefs.SetValue(EPref::NetworkED2K, 0);
    thePrefs.SetValue(EPref::NetworkKademlia, 1);
    thePrefs.SetValue(EPref::Port, PROGRAM_TCP_PORT);
    thePrefs.SetValue(EPref::UDPPort, PROGRAM_UDP_PORT);
    thePrefs.SetValue(EPref::BindAddr, PROGRAM_ADDRESS);
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    thePrefs.SetValue(EPref::ShowRatesOnTitle, 1);
    thePrefs.SetValue(EPref::MaxDownload, DOWNLOAD_LIMIT_KB);
    ASSERT_TRUE(program.Start());
    {
        CovrixDlg& dlg = program.Dialog();
        CMainDialogWindow& window = program.Window();
        window.resize(1100, 600);
        window.show();
        ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }, 20000));
        const CVrixStatusBarCtrl& bar = window.GetStatusBar();
        const CVrixToolbarCtrl& toolbar = window.GetToolbar();

        // Kademlia alone, with no contact yet: it runs but is not connected.
        dlg.ConnectNetworks();
        ASSERT_TRUE(theApp.kademlia->GetEngine().IsRunning());
        EXPECT_EQ(bar.GetPaneText(3), QStringLiteral("eD2K:Not Connected|Kad:Connecting"));
        EXPECT_EQ(dlg.GetStatusPaneIcon(3), QStringLiteral("ConnectedNotNot"));
        EXPECT_EQ(dlg.GetConnectButtonText(), QStringLiteral("&Cancel"));
        EXPECT_EQ(toolbar.GetLabel(CVrixToolbarCtrl::CONNECT_COMMAND), QStringLiteral("&Cancel"));
        // The server window's My Info follows Kademlia too.
        const auto* servers = qobject_cast<CServerWnd*>(window.GetChildWindow(CMainDialogWindow::SERVER_WND));
        ASSERT_NE(servers, nullptr);
        EXPECT_TRUE(servers->GetMyInfoText().contains(QStringLiteral("Kad Network\nStatus:\tConnecting")))
            << servers->GetMyInfoText().toStdString();
        KeepControlScreenshot(window, QStringLiteral("MainWindowKadConnecting"));

        // Now the server too; the parent starts the nodes, which greet the program and check its TCP port.
        dlg.HandleLinkText(
            QStringLiteral("ed2k://|server|%1|%2|/").arg(SERVER_ADDRESS, qEnvironmentVariable(SERVER_PORT_VARIABLE)));
        thePrefs.SetValue(EPref::NetworkED2K, 1);
        dlg.ConnectNetworks();
        QFile(StateFile("connecting")).open(QIODevice::WriteOnly);
        const QString bothConnected = QStringLiteral("eD2K:Connected|Kad:Connected");
        EXPECT_TRUE(WaitUntil([&] { return bar.GetPaneText(3) == bothConnected; }, 120000))
            << bar.GetPaneText(3).toStdString();
        // A low id on the server; Kademlia open once two of the nodes reached the TCP port.
        EXPECT_TRUE(WaitUntil([&] { return dlg.GetStatusPaneIcon(3) == QStringLiteral("ConnectedLowHigh"); }, 120000))
            << dlg.GetStatusPaneIcon(3).toStdString();
        EXPECT_EQ(bar.GetPaneText(3), bothConnected);
        EXPECT_FALSE(bar.GetPaneIcon(3).isNull());
        EXPECT_EQ(toolbar.GetLabel(CVrixToolbarCtrl::CONNECT_COMMAND), QStringLiteral("Dis&connect"));

        // A download from the scripted uploader shows its rate in pane 2.
        dlg.HandleLinkText(qEnvironmentVariable(DOWNLOAD_LINK_VARIABLE));
        const QRegularExpression downRate(QStringLiteral("^Up: \\d+\\.\\d \\| Down: (\\d+\\.\\d)$"));
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                const QRegularExpressionMatch match = downRate.match(bar.GetPaneText(2));
                return match.hasMatch() && match.captured(1).toDouble() > 0;
            },
            120000))
            << bar.GetPaneText(2).toStdString();

        // The title the window manager shows carries the rates (replies to the nodes are upload too); the tray
        // tooltip says connected with the rates of pane 2, within the tray's 63 characters.
        const QString version = CovrixApp::GetVersionText();
        const QRegularExpression titleForm(QStringLiteral("^\\(U:\\d+\\.\\d D:\\d+\\.\\d\\) Ovrix v") +
                                           QRegularExpression::escape(version) + u'$');
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                return titleForm.match(window.windowTitle()).hasMatch() &&
                       WindowName(window) ==
                           QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"%1\"").arg(window.windowTitle());
            },
            30000))
            << window.windowTitle().toStdString() << " / " << WindowName(window).toStdString();
        dlg.RefreshTransferRates(true);
        EXPECT_EQ(dlg.GetTrayToolTip().toStdString(),
                  (QStringLiteral("Ovrix v%1 (Connected)\r\n").arg(version) + dlg.GetTransferRateText())
                      .left(63)
                      .toStdString());
        EXPECT_EQ(bar.GetPaneText(2), dlg.GetTransferRateText());
        KeepControlScreenshot(window, QStringLiteral("MainWindowNetworksConnected"));

        program.Stop();
        EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    }
}

// The program on an X display of the test's own, in a network namespace with the scripted server (which gives a
// low id) and three scripted Kademlia nodes that answer port checks: first Kademlia alone runs without contacts
// ("Connecting", the connect button offers "&Cancel"), then the server and the nodes connect it, and the status
// pane reads "eD2K:Connected|Kad:Connected" with the low-id-and-open icon; a download from the scripted uploader
// shows its rate in the rates pane, the title and the tray tooltip.
TEST(MainWindowNetworksRun, PanesButtonTitleAndTrayFollowTheServerTheNodesAndADownload)
{
    CXDisplay display;
    if (!display.Start(true))
        GTEST_SKIP() << display.SkipReason().toStdString();
    CTestNetwork network(QStringList{PROGRAM_ADDRESS, SERVER_ADDRESS, UPLOADER_ADDRESS} + NODE_ADDRESSES);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList launcher = network.Launcher();
    CScriptedServer server({QStringLiteral("--client-id"), QString::number(LOW_ID)}, 400, launcher, SERVER_ADDRESS);
    ASSERT_NE(server.Port(), 0);
    const QString served = folder.filePath(QStringLiteral("served.bin"));
    WritePseudoRandomFile(served, UPLOADED_SIZE, 65);
    CUploaderProcess uploader(folder.path(), served, {QStringLiteral("--bind"), UPLOADER_ADDRESS}, launcher);
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), folder.path());
    environment.insert(QString::fromLatin1(SERVER_PORT_VARIABLE), QString::number(server.Port()));
    environment.insert(QString::fromLatin1(DOWNLOAD_LINK_VARIABLE),
                       QStringLiteral("ed2k://|file|served.bin|%1|%2|/|sources,%3:%4|/")
                           .arg(UPLOADED_SIZE)
                           .arg(Ed2kHash(served), UPLOADER_ADDRESS)
                           .arg(uploaderPort));
    environment.insert(QStringLiteral("DISPLAY"), display.Name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("OVRIX_TEST_ON_DISPLAY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(launcher.front(),
                launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_also_run_disabled_tests"),
                                              QStringLiteral("--gtest_filter=MainWindowNetworksRun.DISABLED_*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QFile::exists(folder.filePath(QStringLiteral("connecting"))) ||
                   child.state() == QProcess::NotRunning;
        },
        180000));

    std::vector<std::unique_ptr<QProcess>> nodes;
    for (const QString& address : NODE_ADDRESSES)
    {
        auto node = std::make_unique<QProcess>();
        node->start(launcher.first(),
                    launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), KADNODE, "serve", "--bind",
                                                  QStringLiteral("%1:%2").arg(address).arg(NODE_PORT), "--check-ports",
                                                  "--greet",
                                                  QStringLiteral("%1:%2").arg(PROGRAM_ADDRESS).arg(PROGRAM_UDP_PORT),
                                                  "--seconds", "300"});
        ASSERT_TRUE(node->waitForStarted(10000));
        nodes.push_back(std::move(node));
    }
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(8000).toStdString();

    // The open Kademlia state came from real connections: the nodes reached the program's TCP port.
    int open = 0;
    for (auto& node : nodes)
    {
        node->kill();
        node->waitForFinished(10000);
        for (const QByteArray& line : node->readAllStandardOutput().split('\n'))
        {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            open +=
                entry[QStringLiteral("event")].toString() == u"port-check" && entry[QStringLiteral("open")].toBool();
        }
    }
    EXPECT_GE(open, 2);
    EXPECT_FALSE(server.Packets(QStringLiteral("OP_LoginRequest")).empty());
}

// The built program itself on the display, in the namespace with the scripted server and the three nodes: once both
// networks are connected (Kademlia open), the title the window manager reads carries the rates and status.log says
// connected; the screenshot is of the real window.
TEST(MainWindowNetworksRun, TheProgramsTitleCarriesTheRatesOnceBothNetworksAreConnected)
{
    CXDisplay display;
    if (!display.Start(true))
        GTEST_SKIP() << display.SkipReason().toStdString();
    CTestNetwork network(QStringList{PROGRAM_ADDRESS, SERVER_ADDRESS} + NODE_ADDRESSES);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    const QStringList launcher = network.Launcher();
    CScriptedServer server({QStringLiteral("--client-id"), QString::number(LOW_ID)}, 400, launcher, SERVER_ADDRESS);
    ASSERT_NE(server.Port(), 0);

    COvrixProcess program;
    program.SetLauncher(launcher);
    program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
    program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
    // Not the first start of this version, which would ask its wizard first.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AppVersion"), CPreferenceStore::GetAppVersionText());
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, QString>>{
             {"BindAddr", PROGRAM_ADDRESS},
             {"Autoconnect", QStringLiteral("1")},
             {"NetworkKademlia", QStringLiteral("1")},
             {"FilterBadIPs", QStringLiteral("0")},
             {"ShowRatesOnTitle", QStringLiteral("1")},
             {"ConfirmExit", QStringLiteral("0")}})
        program.SetPreference(QStringLiteral("Ovrix"), QString::fromLatin1(key), value);
    WriteStaticServer(program, SERVER_ADDRESS, server.Port());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());

    std::vector<std::unique_ptr<QProcess>> nodes;
    for (const QString& address : NODE_ADDRESSES)
    {
        auto node = std::make_unique<QProcess>();
        node->start(launcher.first(),
                    launcher.mid(1) +
                        QStringList{QStringLiteral("/usr/bin/python3"), KADNODE, "serve", "--bind",
                                    QStringLiteral("%1:%2").arg(address).arg(NODE_PORT), "--check-ports", "--greet",
                                    QStringLiteral("%1:%2").arg(PROGRAM_ADDRESS).arg(program.UdpPort()), "--seconds",
                                    "300"});
        ASSERT_TRUE(node->waitForStarted(10000));
        nodes.push_back(std::move(node));
    }
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Connection established on: ")));
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Kademlia connected: open"))) << program.ReadLog().toStdString();

    const QStringList windows = display.WaitForWindows(QStringLiteral("Ovrix v"));
    ASSERT_FALSE(windows.isEmpty());
    const QRegularExpression title(QStringLiteral("_NET_WM_NAME\\(UTF8_STRING\\) = \"\\(U:\\d+\\.\\d D:\\d+\\.\\d\\) "
                                                  "Ovrix v") +
                                   QRegularExpression::escape(CovrixApp::GetVersionText()) + QStringLiteral("\"$"));
    const auto name = [&]
    {
        return QString::fromUtf8(
                   display.Run(QStringLiteral("xprop"), {QStringLiteral("-id"), windows.first(), "_NET_WM_NAME"}).output)
            .trimmed();
    };
    EXPECT_TRUE(WaitUntil([&] { return title.match(name()).hasMatch(); }, 30000)) << name().toStdString();

    // The status command writes the connection state and the rates beside the configuration folder.
    const QString statusFile = program.ConfigBaseFolder() + QStringLiteral("status.log");
    EXPECT_EQ(program.RunAgain({QStringLiteral("status")}), 0);
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(statusFile); }, 30000));
    EXPECT_TRUE(ReadFile(statusFile).startsWith("Connected\r\nUp: ")) << ReadFile(statusFile).toStdString();
    // Let the pop-up of the connection's log line go before the picture is taken.
    QThread::msleep(3000);
    EXPECT_TRUE(display.Screenshot(windows.first(),
                                   CXDisplay::ScreenshotFolder() + QStringLiteral("/main-window-networks.png")));

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    for (auto& node : nodes)
    {
        node->kill();
        node->waitForFinished(10000);
    }
}
} // namespace
