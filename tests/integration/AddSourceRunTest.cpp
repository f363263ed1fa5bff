/*
 * Checks, in a test network, that sources typed into a download's add-source dialog are contacted
 * and deliver the file. The parent test starts an uploader, a web source and a scripted server on
 * separate addresses, hands their ports and links to a child test process through one environment
 * variable, and afterwards judges what the uploader and the web source recorded. The child runs
 * the whole program, logs in, adds one download for each source and compares the hashes of the
 * files that arrive. The helpers need their ports before the environment can be put together.
 */
#include "HttpSourceProcess.h"
#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "UploaderProcess.h"
#include "core/crypto/HashCoding.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlTestKit.h"
#include "servers/connection/ServerConnect.h"
#include "gui/dialogs/AddSourceDlg.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "gui/transfer/TransferWnd.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_ADD_SOURCE_CHILD";
// Addresses of a range kept for network tests, which the program takes as routable, unlike a LAN's.
const QString SERVER_ADDRESS = u"198.18.0.1"_s;
const QString UPLOADER_ADDRESS = u"198.18.0.2"_s;
const QString PROGRAM_ADDRESS = u"198.18.0.3"_s;
const QString WEB_ADDRESS = u"198.18.0.4"_s;
// 553960 bytes: three stretches of 184320 and a rest of 1000, so the file does not end on a full
// stretch.
constexpr qsizetype SIZE = 3 * 184320 + 1000;

struct STask
{
    uint16_t serverPort = 0;
    QString peerLink;
    QString peer;
    QString urlLink;
    QString url;
};

STask ReadTask()
{
    // An unset variable splits into one empty part, not five, and so gives the default task with
    // port 0, which the child test refuses. The order of the parts has to match the list the
    // parent joins.
    const QStringList parts = qEnvironmentVariable(CHILD_VARIABLE).split(u'\n');
    if (parts.size() != 5)
        return {};
    return {parts[0].toUShort(), parts[1], parts[2], parts[3], parts[4]};
}

// A new download without sources, and the add-source dialog its row's command opens, for the action to fill in.
CPartFile* AddDownloadAndUseTheDialog(CLiveProgram& program, const QString& link,
                                      const std::function<void(CAddSourceDlg&)>& action)
{
    theApp.downloadqueue->AddFromLinkText(link, 0, 0);
    if (theApp.downloadqueue->GetFileCount() == 0)
        return nullptr;
    // The new download is taken to be the last in the queue.
    CPartFile* file = theApp.downloadqueue->GetFileByIndex(theApp.downloadqueue->GetFileCount() - 1);
    auto* transfer =
        qobject_cast<CTransferWnd*>(program.Window().GetChildWindow(CMainDialogWindow::TRANSFER_WND));
    if (!transfer)
        return nullptr;
    CDownloadListCtrl& list = transfer->GetDownloadList();
    const int row = list.FindFileRow(*file);
    if (row < 0)
        return nullptr;
    // The command below names no file; it acts on the selection.
    list.SelectSingleRow(row);
    bool opened = false;
    // Has to be set up before OnCommand, which blocks until the modal dialog is closed; `action`
    // therefore runs while the command is still under way.
    WhenModalOpens(
        [&](QWidget& modal)
        {
            auto& dialog = dynamic_cast<CAddSourceDlg&>(modal);
            opened = true;
            action(dialog);
        });
    constexpr int MP_ADDSOURCE = 10221;
    list.OnCommand(MP_ADDSOURCE);
    EXPECT_TRUE(opened) << "the download's add-source command opened the dialog";
    return file;
}

// The whole program runs in this process inside the parent's network; run only as the child of the test below.
TEST(AddSourceRun, DISABLED_ChildAddsAPeerAndAWebAddressByHand)
{
    const STask task = ReadTask();
    ASSERT_NE(task.serverPort, 0) << "run by AddSourceRun.SourcesTypedIntoTheDialogAreReachedAndGiveTheFiles";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    // Written before Start, so that the program finds the server in its list and autoconnect has
    // somewhere to go.
    WriteFile(CLiveProgram::ConfigFolder() + u"staticservers.dat"_s,
              u"%1:%2,1,Lab\r\n"_s.arg(SERVER_ADDRESS).arg(task.serverPort).toLatin1());
    const QString incoming = home.filePath(u"incoming"_s);
    ASSERT_TRUE(QDir().mkpath(incoming));
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, incoming + u'/');
    thePrefs.SetValue(EPref::BindAddr, PROGRAM_ADDRESS);
    thePrefs.SetValue(EPref::Autoconnect, 1);
    // With Kad off it cannot bring in sources that the dialog did not add.
    thePrefs.SetValue(EPref::NetworkKademlia, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(WaitUntil([] { return theApp.serverconnect->IsConnected(); }, 60000)) << "logged in";

    // What is no routable dotted address with a port, or a web address without a host, adds nothing; the
    // uploader's address then does, with OK after Add adding nothing twice.
    CPartFile* fromPeer = AddDownloadAndUseTheDialog(
        program, task.peerLink,
        [&](CAddSourceDlg& dialog)
        {
            auto* add = dialog.findChild<QPushButton*>(u"addButton"_s);
            ASSERT_NE(add, nullptr);
            const std::pair<QString, QString> refused[] = {
                {u"127.0.0.1:4662"_s, QString()},
                {u"10.0.0.1:4662"_s, QString()},
                {u"uploader.lab"_s, u"4662"_s},
                {UPLOADER_ADDRESS + u":4662x"_s, QString()},
            };
            // An empty port means the address field holds both. Each entry fails for its own
            // reason: loopback, a private range, a name instead of a dotted address, a letter
            // after the port. The queue holds a single download here, so index 0 is the one the
            // dialog belongs to.
            for (const auto& [address, port] : refused)
            {
                dialog.GetAddressEdit()->setText(address);
                dialog.GetPortEdit()->setText(port);
                add->click();
                EXPECT_TRUE(theApp.downloadqueue->GetFileByIndex(0)->GetSourceList().empty()) << address.toStdString();
            }
            dialog.SetSourceType(CAddSourceDlg::SOURCE_URL);
            dialog.GetURLEdit()->setText(u"http:///served.bin"_s);
            add->click();
            dialog.SetSourceType(CAddSourceDlg::SOURCE_PEER);
            dialog.GetAddressEdit()->setText(task.peer);
            // task.peer already has its port behind the colon, so the separate field stays empty.
            dialog.GetPortEdit()->clear();
            KeepControlScreenshot(dialog, u"AddSourceDlgLive"_s);
            add->click();
            // The field still holds the address just added, and OK tries it once more; the count
            // of 1 checked after the dialog shows that the source was not doubled and that the web
            // address without a host added none.
            dialog.accept();
        });
    ASSERT_NE(fromPeer, nullptr);
    // Copied now because the download leaves the queue when it completes; the waits below go by
    // hash, not by pointer.
    const FileHash peerHash = fromPeer->GetFileHash();
    EXPECT_EQ(fromPeer->GetSourceList().size(), 1u);

    CPartFile* fromWeb = AddDownloadAndUseTheDialog(program, task.urlLink,
                                                    [&](CAddSourceDlg& dialog)
                                                    {
                                                        dialog.SetSourceType(CAddSourceDlg::SOURCE_URL);
                                                        dialog.GetURLEdit()->setText(task.url);
                                                        // Return takes the default button, OK: add and close.
                                                        QTest::keyClick(dialog.GetURLEdit(), Qt::Key_Return);
                                                    });
    ASSERT_NE(fromWeb, nullptr);
    const FileHash webHash = fromWeb->GetFileHash();

    // Both downloads complete and leave the queue.
    EXPECT_TRUE(WaitUntil([&] { return theApp.downloadqueue->FindFileByHash(peerHash.data()) == nullptr; }, 200000))
        << "the download from the peer finished";
    EXPECT_TRUE(WaitUntil([&] { return theApp.downloadqueue->FindFileByHash(webHash.data()) == nullptr; }, 200000))
        << "the download from the web address finished";
    // Leaving the queue does not prove the content, so each file on disk is hashed again and
    // compared with the hash its link carried.
    for (const QString& name : {u"from peer.bin"_s, u"from web.bin"_s})
        EXPECT_EQ(Ed2kHash(incoming + u'/' + name).toUpper(), name == u"from peer.bin"_s ? HashToHexString(peerHash.data())
                                                                             : HashToHexString(webHash.data()))
            << name.toStdString();
}

// An uploader.py and an httpsource.py in the test's network serve a file each; the program knows neither until
// the user types them into the add-source dialog of each download; both files then arrive whole.
TEST(AddSourceRun, SourcesTypedIntoTheDialogAreReachedAndGiveTheFiles)
{
    CTestNetwork network(QStringList{SERVER_ADDRESS, UPLOADER_ADDRESS, PROGRAM_ADDRESS, WEB_ADDRESS});
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString served = folder.filePath(u"from peer.bin"_s);
    WritePseudoRandomFile(served, SIZE, 71);
    const QString peerHash = Ed2kHash(served);
    const QString page = folder.filePath(u"from web.bin"_s);
    // Another seed than the first file's: with equal content both links would carry one hash and
    // name a single download.
    WritePseudoRandomFile(page, SIZE, 72);
    const QString webHash = Ed2kHash(page);
    CUploaderProcess uploader(folder.path(), served, {u"--bind"_s, UPLOADER_ADDRESS}, network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    CHttpSourceProcess web(page, u"normal"_s, {}, network.Launcher(), WEB_ADDRESS);
    ASSERT_NE(web.Port(), 0) << web.Errors();
    CScriptedServer server({}, 300, network.Launcher(), SERVER_ADDRESS);
    ASSERT_NE(server.Port(), 0);

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(QString::fromLatin1(CHILD_VARIABLE),
                       QStringList{QString::number(server.Port()),
                                   u"ed2k://|file|from peer.bin|%1|%2|/"_s.arg(SIZE).arg(peerHash),
                                   u"%1:%2"_s.arg(UPLOADER_ADDRESS).arg(uploaderPort),
                                   u"ed2k://|file|from web.bin|%1|%2|/"_s.arg(SIZE).arg(webHash), web.Url()}
                           .join(u'\n'));
    EXPECT_TRUE(RunChildTests(network.Launcher(), environment, u"AddSourceRun.DISABLED_*"_s, 280000));

    // The uploader heard our hello, and the web server was asked by ranges.
    EXPECT_FALSE(uploader.Received(u"OP_HELLO"_s).empty()) << uploader.Errors();
    // A greeting alone shows contact; requested blocks show that the program went on to ask this
    // uploader for data.
    EXPECT_FALSE(uploader.RequestedBlocks().empty());
    EXPECT_TRUE(WaitUntil([&] { return !web.Requests().isEmpty(); }, 10000)) << web.Errors();
    QStringList ranges;
    // A request without a range gives an empty string here, which the check for `bytes=` below
    // then fails.
    for (const QJsonObject& request : web.Requests())
        ranges << request[u"range"_s].toString();
    EXPECT_FALSE(ranges.isEmpty()) << web.Errors();
    for (const QString& range : ranges)
        EXPECT_TRUE(range.startsWith(u"bytes="_s)) << ranges.join(u' ').toStdString();
}
} // namespace
