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
#include <QSignalSpy>
#include <QTimer>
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
        ASSERT_TRUE(shared.Share(dir.path(), {u"small.txt"_s, u"release.txt"_s, u"high.txt"_s, u"normal.txt"_s,
                                              u"low.txt"_s, u"verylow.txt"_s}));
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
    // an address holds only a few places; each waits connected for a slot. Without files, each asks for the one
    // shared file; otherwise one downloader a file.
    void RunDownloaders(std::vector<const CKnownFile*> files = {})
    {
        if (files.empty())
            files.assign(DOWNLOADERS, shared.file);
        for (size_t i = 0; i < files.size(); ++i)
        {
            const QByteArray hash(reinterpret_cast<const char*>(files[i]->GetFileHash().data()), 16);
            auto& peer = *peers.emplace_back(std::make_unique<QProcess>());
            peer.start(u"python3"_s,
                       {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/downloader.py"), u"--connect"_s,
                        u"127.0.0.1:%1"_s.arg(listen.Port()), u"--hash"_s, QString::fromLatin1(hash.toHex()),
                        u"--size"_s, QString::number(files[i]->GetFileSize()), u"--port"_s,
                        QString::number(5000 + i), u"--bind"_s, u"127.0.0.%1"_s.arg(11 + i), u"--timeout"_s,
                        u"120"_s, u"--mod-version"_s, COMMUNITY, u"--separate"_s});
        }
        const size_t count = files.size();
        ASSERT_TRUE(WaitUntil([count] { return theApp.uploadqueue->GetWaitingUserCount() == count; }, 60000))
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
// Five downloaders, each asking for a file of another upload priority: the priority column orders them very low,
// low, normal, high, release; the list's 10 s refresh repaints the waiting rows only while the list is on screen and
// UpdateQueueListPref is on.
TEST_F(QueueFromDownloadersTest, FilePriorityOrdersVeryLowFirstAndTheRefreshRunsOnlyWhereItIsSeen)
{
    const std::pair<const char*, uint8_t> priorities[] = {
        {"release.txt", PR_VERYHIGH}, {"high.txt", PR_HIGH}, {"normal.txt", PR_NORMAL},
        {"low.txt", PR_LOW},          {"verylow.txt", PR_VERYLOW}};
    std::vector<const CKnownFile*> files;
    for (const auto& [name, priority] : priorities)
    {
        CKnownFile* file = shared.Find(QString::fromLatin1(name));
        ASSERT_NE(file, nullptr) << name;
        file->SetAutoUpPriority(false);
        file->SetUpPriority(priority);
        files.push_back(file);
    }
    CQueueListCtrl& queue = OpenList();
    RunDownloaders(files);
    ASSERT_EQ(queue.GetClientCount(), 5);

    queue.OnColumnClick(CQueueListCtrl::COL_FILE_PRIORITY);
    if (!queue.IsSortAscending())
        queue.OnColumnClick(CQueueListCtrl::COL_FILE_PRIORITY);
    QStringList order;
    for (int row = 0; row < queue.GetClientCount(); ++row)
        order.append(queue.GetListModel()->index(row, CQueueListCtrl::COL_FILE).data().toString());
    EXPECT_EQ(order, (QStringList{u"verylow.txt"_s, u"low.txt"_s, u"normal.txt"_s, u"high.txt"_s, u"release.txt"_s}));
    EXPECT_EQ(queue.GetListModel()->index(0, CQueueListCtrl::COL_FILE_PRIORITY).data().toString(),
              LoadResourceString(290));
    queue.OnColumnClick(CQueueListCtrl::COL_FILE_PRIORITY);
    EXPECT_EQ(queue.GetListModel()->index(0, CQueueListCtrl::COL_FILE).data().toString(), u"release.txt"_s);
    KeepControlScreenshot(queue, u"queue-list-priorities"_s);

    const QTimer* timer = queue.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), CQueueListCtrl::REFRESH_INTERVAL_MS);
    EXPECT_TRUE(timer->isActive());
    // The rows the refresh repainted: the stretch of the repaint signals once the posted repaints ran.
    const auto repaintedRows = [&]
    {
        QSignalSpy repainted(queue.GetListModel(), &QAbstractItemModel::dataChanged);
        QMetaObject::invokeMethod(const_cast<QTimer*>(timer), "timeout");
        QCoreApplication::sendPostedEvents();
        int rows = 0;
        for (const QList<QVariant>& signal : repainted)
            rows += signal[1].value<QModelIndex>().row() - signal[0].value<QModelIndex>().row() + 1;
        return rows;
    };
    CPreferenceStore::SetValue(EPref::UpdateQueueListPref, 1);
    EXPECT_EQ(repaintedRows(), 5);
    CPreferenceStore::SetValue(EPref::UpdateQueueListPref, 0);
    EXPECT_EQ(repaintedRows(), 0) << "the setting is off";
    CPreferenceStore::SetValue(EPref::UpdateQueueListPref, 1);
    queue.hide();
    EXPECT_EQ(repaintedRows(), 0) << "the list is not on screen";
}
} // namespace
