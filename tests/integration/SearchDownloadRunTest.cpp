#include "ServerRunHelpers.h"
#include "TestServices.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/crypto/HashCoding.h"
#include "files/queue/DownloadQueue.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_SEARCH_CHILD";

// The whole program runs in this process, started as the real one starts: no window and no command line can
// search yet, so the test stands where the search window will, and drives the program through its one search
// entry. Run only as the child of the test below, inside its network (the variable holds "hash|words").
TEST(SearchDownloadRun, DISABLED_ChildFindsTheFileAndDownloadsIt)
{
    CTestServices services;
    const QStringList task = qEnvironmentVariable(CHILD_VARIABLE).split(u'|');
    ASSERT_EQ(task.size(), 2) << "run by SearchDownloadRun.AFileFoundByASearchIsDownloadedFromItsSharer";
    FileHash hash{};
    ASSERT_TRUE(DecodeHashFromHex(task[0], hash.data()));

    theOvrixApp.LoadSettings();
    CovrixDlg dlg;
    services.SetMainDialog(&dlg);
    theOvrixApp.CreateServices();
    dlg.OnInitDialog();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsStartupTimerActive(); }, 60000)) << "the start-up steps ran";
    ASSERT_TRUE(WaitUntil([] { return theApp.serverconnect->IsConnected(); }, 60000)) << "logged in";

    auto search = std::make_unique<SearchParameters>();
    search->expression = task[1];
    search->searchType = SearchTypeEd2kServer;
    QString message;
    ASSERT_TRUE(theApp.ed2kSearch->StartNewSearch(std::move(search), &message)) << message.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return theApp.searchlist->GetSearchFileByHash(hash.data()) != nullptr; }, 60000))
        << "the server's answer is in the results";
    ASSERT_TRUE(theApp.ed2kSearch->DownloadResult(hash.data(), 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return theApp.downloadqueue->FindFileByHash(hash.data()) == nullptr; }, 240000))
        << "the download finished";

    dlg.OnConsoleThreadEvent(SIGTERM);
    EXPECT_EQ(theApp.GetAppState(), APP_STATE_DONE);
    services.SetMainDialog(nullptr);
}

TEST(SearchDownloadRun, AFileFoundByASearchIsDownloadedFromItsSharer)
{
    constexpr qsizetype SIZE = 12 * 1000 * 1000;
    // Sources on 127.x are refused as a peer would refuse them, so the programs meet in a network of their own.
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";

    COvrixProcess sharer;
    const QString name = QStringLiteral("found by search.bin");
    const QString hash = ShareRandomFile(sharer, name, SIZE, 37);
    ASSERT_FALSE(hash.isEmpty());

    // The server lists the shared file with the sharer as its source.
    CScriptedServer server(
        {QStringLiteral("--catalog"),
         QStringLiteral("%1|%2|%3|1|1||10.77.0.2:%4").arg(name).arg(SIZE).arg(hash).arg(sharer.TcpPort()),
         QStringLiteral("--sources"), QStringLiteral("%1=10.77.0.2:%2").arg(hash.toLower()).arg(sharer.TcpPort())},
        300, network.Launcher(), QStringLiteral("10.77.0.1"));
    WriteStaticServer(sharer, QStringLiteral("10.77.0.1"), server.Port());
    sharer.SetLauncher(network.Launcher());
    sharer.SetPreference("Ovrix", "Autoconnect", "1");
    sharer.SetPreference("Ovrix", "FilterBadIPs", "0");
    sharer.SetPreference("Ovrix", "BindAddr", "10.77.0.2");
    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());

    // The searching program's home, with the settings a start would read.
    COvrixProcess searcher;
    const QString incoming = QDir(searcher.Home()).filePath("incoming");
    ASSERT_TRUE(QDir().mkpath(incoming));
    WriteStaticServer(searcher, QStringLiteral("10.77.0.1"), server.Port());
    searcher.WriteConfigFile("preferences.ini",
                             QStringLiteral("[Ovrix]\r\nAutoconnect=1\r\nFilterBadIPs=0\r\nBindAddr=10.77.0.3\r\n"
                                            "Port=%1\r\nUDPPort=%2\r\nIncomingDir=%3\r\nVerbose=1\r\n")
                                 .arg(searcher.TcpPort())
                                 .arg(searcher.UdpPort())
                                 .arg(incoming)
                                 .toUtf8());
    QProcess child;
    QProcessEnvironment environment = searcher.Environment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), hash + QStringLiteral("|found search"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(network.Launcher().front(),
                network.Launcher().mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                                        QStringLiteral("--gtest_also_run_disabled_tests"),
                                                        QStringLiteral("--gtest_filter=SearchDownloadRun.DISABLED_*")});
    ASSERT_TRUE(child.waitForFinished(360000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(4000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(4000).toStdString();

    EXPECT_EQ(server.Packets(QStringLiteral("OP_SearchRequest")).size(), 1u);
    EXPECT_EQ(Ed2kHash(incoming + "/" + name), hash);
    ASSERT_TRUE(sharer.Stop(SIGTERM));
    EXPECT_EQ(sharer.ExitCode(), 0);
}
} // namespace
