#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/EditX.h"
#include "servers/connection/ServerConnect.h"
#include "gui/dialogs/PreviewDlg.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchParamsWnd.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchParameters.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_PREVIEW_WINDOW_CHILD";
// A search result's source address holds no zero byte.
const QString SERVER_ADDRESS = u"198.18.1.1"_s;
const QString SHARER_ADDRESS = u"198.18.2.2"_s;
const QString VIEWER_ADDRESS = u"198.18.3.3"_s;
const QString VIDEO = u"harbour.avi"_s;

PreviewDlg* ShownPreview()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* preview = dynamic_cast<PreviewDlg*>(widget); preview && preview->isVisible())
            return preview;
    return nullptr;
}

// The whole viewing program runs in this process inside the parent's network; run only as the child of the test
// below. It finds the video by a search in the search window and asks its sharer for a preview from the result's
// row, as its user would.
TEST(PreviewWindowRun, DISABLED_ChildShowsThePreviewOfAFoundVideo)
{
    const uint16_t serverPort = qEnvironmentVariable(CHILD_VARIABLE).toUShort();
    ASSERT_NE(serverPort, 0) << "run by PreviewWindowRun.TheFramesAnotherProgramGrabsAreShownOneByOne";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    WriteFile(CLiveProgram::ConfigFolder() + u"staticservers.dat"_s,
              u"%1:%2,1,Lab\r\n"_s.arg(SERVER_ADDRESS).arg(serverPort).toLatin1());
    thePrefs.SetValue(EPref::BindAddr, VIEWER_ADDRESS);
    thePrefs.SetValue(EPref::Autoconnect, 1);
    thePrefs.SetValue(EPref::NetworkKademlia, 0);
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(WaitUntil([] { return theApp.serverconnect->IsConnected(); }, 60000)) << "logged in";

    auto* search = qobject_cast<CSearchDlg*>(program.Window().GetChildWindow(CMainDialogWindow::SEARCH_WND));
    ASSERT_NE(search, nullptr);
    search->GetParamsWnd().GetMethodCombo().setCurrentIndex(SearchTypeEd2kServer);
    search->GetParamsWnd().GetNameEdit().setText(u"harbour"_s);
    ASSERT_TRUE(WaitUntil([&] { return search->GetParamsWnd().GetStartButton().isEnabled(); }));
    search->GetParamsWnd().GetStartButton().click();
    CSearchListCtrl& list = search->GetResultsWnd().GetSearchList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetListModel()->GetRowCount() == 1; }, 60000)) << "the video was found";
    list.SelectSingleRow(0);
    list.SendCommand(CSearchListCtrl::MP_PREVIEW);

    // The sharer grabs the frames and sends them; the window opens by itself when they arrive.
    ASSERT_TRUE(WaitUntil([] { return ShownPreview() != nullptr; }, 180000))
        << "a preview window opened";
    PreviewDlg& preview = *ShownPreview();
    EXPECT_EQ(preview.windowTitle(), u"Preview: "_s + VIDEO);
    EXPECT_EQ(preview.GetCaption()->text(), u"Image 1 of 4"_s);
    EXPECT_FALSE(preview.GetPicture()->pixmap().isNull());
    KeepControlScreenshot(preview, u"PreviewDlgLive"_s);
    auto* forward = preview.findChild<QPushButton*>(u"forward"_s);
    auto* back = preview.findChild<QPushButton*>(u"back"_s);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(back, nullptr);
    QStringList captions;
    for (int i = 0; i < 4; ++i)
    {
        forward->click();
        captions << preview.GetCaption()->text();
    }
    EXPECT_EQ(captions, (QStringList{u"Image 2 of 4"_s, u"Image 3 of 4"_s, u"Image 4 of 4"_s, u"Image 1 of 4"_s}));
    back->click();
    EXPECT_EQ(preview.GetCaption()->text(), u"Image 4 of 4"_s);
    preview.close();
}

// Program B shares a video that the scripted server lists with B as its source; program A, which found it by a
// search, asks B for a preview: B grabs four frames and A shows them in its preview window.
TEST(PreviewWindowRun, TheFramesAnotherProgramGrabsAreShownOneByOne)
{
    CTestNetwork network(QStringList{SERVER_ADDRESS, SHARER_ADDRESS, VIEWER_ADDRESS});
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    COvrixProcess sharer;
    const QString shared = QDir(sharer.Home()).filePath(u"shared"_s) + u'/';
    ASSERT_TRUE(QDir().mkpath(shared));
    sharer.WriteConfigFile(u"shareddir.dat"_s, Utf16WithMark(shared + u"\r\n"_s));
    RunTool(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=640x360:rate=1:duration=160"_s,
             u"-c:v"_s, u"mpeg4"_s, u"-q:v"_s, u"20"_s, u"-f"_s, u"avi"_s, shared + VIDEO},
            {}, 120000);
    const QString hash = Ed2kHash(shared + VIDEO);
    ASSERT_FALSE(hash.isEmpty());
    const qint64 size = QFileInfo(shared + VIDEO).size();

    CScriptedServer server({u"--catalog"_s,
                            u"%1|%2|%3|1|1|Video|%4:%5"_s.arg(VIDEO).arg(size).arg(hash, SHARER_ADDRESS).arg(sharer.TcpPort())},
                           300, network.Launcher(), SERVER_ADDRESS);
    ASSERT_NE(server.Port(), 0);
    WriteStaticServer(sharer, SERVER_ADDRESS, server.Port());
    sharer.SetLauncher(network.Launcher());
    sharer.SetPreference(u"Ovrix"_s, u"Autoconnect"_s, u"1"_s);
    sharer.SetPreference(u"Ovrix"_s, u"FilterBadIPs"_s, u"0"_s);
    sharer.SetPreference(u"Ovrix"_s, u"BindAddr"_s, SHARER_ADDRESS);
    // Everybody may see what B shares, previews included.
    sharer.SetPreference(u"Ovrix"_s, u"SeeShare"_s, u"0"_s);
    sharer.SetPreference(u"Ovrix"_s, u"Verbose"_s, u"1"_s);
    sharer.SetPreference(u"Ovrix"_s, u"SaveDebugToDisk"_s, u"1"_s);
    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return sharer.ReadConfigFile(u"known.met"_s).size() > 5 + 40; }, 120000))
        << "the video is hashed and shared";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), QString::number(server.Port()));
    EXPECT_TRUE(RunChildTests(network.Launcher(), environment, u"PreviewWindowRun.DISABLED_*"_s, 280000))
        << sharer.ReadLog(true).right(3000).toStdString();
    ASSERT_TRUE(sharer.Stop(SIGTERM));
    EXPECT_EQ(sharer.ExitCode(), 0);
}
} // namespace
