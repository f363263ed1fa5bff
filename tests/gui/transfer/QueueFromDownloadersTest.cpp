#include "../controls/ControlTestKit.h"
#include "peers/client/ClientFixture.h"
#include "peers/sockets/LoopbackListener.h"
#include "peers/sockets/SmallSharedFile.h"

#include "TestPaths.h"
#include "TestWait.h"
#include "core/text/Localisation.h"
#include "gui/transfer/QueueListCtrl.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientListViews.h"
#include "peers/upload/UploadQueue.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{
constexpr int DOWNLOADERS = 3;
// The queue serves peers of its community only; the others get a rank and wait outside.
const QString COMMUNITY = QStringLiteral("Tesk+ Public");

// Our upload queue listening on loopback with one shared file, and the scripted downloaders that ask for it. The
// clock stands still, so no slot opens and every asking peer waits.
class QueueFromDownloadersTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // Within the first second no slot opens by itself.
        CClock::Freeze(500, 1750000000);
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(listen.Start(CLoopbackListener::Program | CLoopbackListener::InApplication));
        services.Make(&CServiceRegistry::clientcredits, dir.path());
        ASSERT_TRUE(shared.Share(dir.path()));
        services.Make(&CServiceRegistry::uploadqueue);
    }
    void TearDown() override
    {
        for (auto& peer : peers)
        {
            peer->kill();
            peer->waitForFinished(5000);
        }
        peers.clear();
        list.reset();
        theApp.uploadqueue->ClearLists();
        listen.Stop();
        services.Remove(&CServiceRegistry::uploadqueue);
        shared.Unshare();
        services.Remove(&CServiceRegistry::clientcredits);
        ClientTest::TearDown();
    }

    // The downloaders of our community, each from an address and with a port (and so a user hash) of its own, as
    // an address holds only a few places; each waits connected for a slot.
    void RunDownloaders()
    {
        for (int i = 0; i < DOWNLOADERS; ++i)
        {
            auto& peer = *peers.emplace_back(std::make_unique<QProcess>());
            peer.start(u"python3"_s,
                       {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/downloader.py"), u"--connect"_s,
                        u"127.0.0.1:%1"_s.arg(listen.Port()), u"--hash"_s, QString::fromLatin1(shared.hash.toHex()),
                        u"--size"_s, QString::number(shared.file->GetFileSize()), u"--port"_s,
                        QString::number(5000 + i), u"--bind"_s, u"127.0.0.%1"_s.arg(11 + i), u"--timeout"_s,
                        u"120"_s, u"--mod-version"_s, COMMUNITY, u"--separate"_s});
        }
        ASSERT_TRUE(WaitUntil([] { return theApp.uploadqueue->GetWaitingUserCount() == DOWNLOADERS; }, 60000))
            << theApp.uploadqueue->GetWaitingUserCount() << " waiting, " << theApp.uploadqueue->GetUploadQueueLength()
            << " uploading";
    }

    CQueueListCtrl& OpenList()
    {
        list = std::make_unique<CQueueListCtrl>();
        list->resize(900, 200);
        list->Init();
        list->show();
        return *list;
    }

    QTemporaryDir dir;
    CLoopbackListener listen;
    CSmallSharedFile shared;
    std::unique_ptr<CQueueListCtrl> list;
    std::vector<std::unique_ptr<QProcess>> peers;
};

TEST_F(QueueFromDownloadersTest, TheWaitingPeersAreTheRows)
{
    CQueueListCtrl& queue = OpenList();
    RunDownloaders();
    ASSERT_EQ(queue.GetClientCount(), DOWNLOADERS);
    for (const CUpDownClient* waiting : theApp.uploadqueue->GetWaitingList())
    {
        const int row = queue.GetListModel()->FindRow(const_cast<CUpDownClient*>(waiting));
        ASSERT_NE(row, -1);
        EXPECT_EQ(queue.FillCellText(*waiting, CQueueListCtrl::COL_USER), u"hpy-downloader"_s);
        EXPECT_EQ(queue.FillCellText(*waiting, CQueueListCtrl::COL_FILE), u"small.txt"_s);
        EXPECT_EQ(queue.FillCellText(*waiting, CQueueListCtrl::COL_ASKED), u"1"_s);
        EXPECT_EQ(queue.FillCellText(*waiting, CQueueListCtrl::COL_BANNED), LoadResourceString(518));
    }
    KeepControlScreenshot(queue, u"queue-list-downloaders"_s);
}

// Switched off, the list stays empty while the peers still enter the queue afresh; switched on, it lists them all.
TEST_F(QueueFromDownloadersTest, WithTheListOffPeersStillEnterAfreshAndSwitchingItOnListsThem)
{
    CPreferenceStore::SetValue(EPref::DisableQueueList, 1);
    CQueueListCtrl& queue = OpenList();
    RunDownloaders();
    EXPECT_EQ(queue.GetClientCount(), 0);
    for (const CUpDownClient* waiting : theApp.uploadqueue->GetWaitingList())
    {
        EXPECT_EQ(waiting->GetAskedCount(), 1u);
        EXPECT_NE(waiting->GetWaitStartTime(), 0u);
    }
    CPreferenceStore::SetValue(EPref::DisableQueueList, 0);
    queue.ShowAllWaitingClients();
    EXPECT_EQ(queue.GetClientCount(), DOWNLOADERS);
}
} // namespace
