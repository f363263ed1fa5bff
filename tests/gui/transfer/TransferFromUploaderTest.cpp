#include "../controls/ControlTestKit.h"
#include "UploaderProcess.h"
#include "peers/client/DownloadSessionFixture.h"

#include "app/AppDownloadList.h"
#include "app/OvrixApp.h"
#include "files/links/ED2KLink.h"
#include "gui/transfer/DownloadClientsCtrl.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "gui/transfer/TransferWnd.h"
#include "peers/upload/UploadQueue.h"

#include <QImage>

#include <gtest/gtest.h>

namespace
{
// The transfer window over a real download that takes its file from the scripted uploader on loopback.
class TransferFromUploaderTest : public DownloadSessionTest
{
protected:
    void SetUp() override
    {
        DownloadSessionTest::SetUp();
        services.Make(&CServiceRegistry::uploadqueue);
        rows = std::make_unique<CAppDownloadList>();
        DownloadServices().view = rows.get();
        theOvrixApp.downloadList.swap(ownRows);
        theOvrixApp.downloadList.reset(rows.get());
    }
    void TearDown() override
    {
        window.reset();
        (void)theOvrixApp.downloadList.release();
        theOvrixApp.downloadList.swap(ownRows);
        DownloadServices().view = nullptr;
        DownloadSessionTest::TearDown();
        rows.reset();
    }

    // The pixels of the row's cell drawn in exactly the colour.
    int PixelsOfColour(CDownloadListCtrl& list, int row, int column, const QColor& colour)
    {
        const QRect cell = list.visualRect(list.GetListModel()->index(row, column));
        const QImage image = list.viewport()->grab(cell).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
        return count;
    }

    std::unique_ptr<CAppDownloadList> rows;
    std::unique_ptr<CAppDownloadList> ownRows;
    std::unique_ptr<CTransferWnd> window;
    CControlFeedbackRecorder feedback;
};

TEST_F(TransferFromUploaderTest, ATransferringDownloadIsGreenWithItsSourceUnderIt)
{
    const QString source = dir.filePath(u"served film.avi"_s);
    WritePseudoRandomFile(source, DOWNLOAD_PART + 7 * DOWNLOAD_BLOCK + 99, 61);
    // Slow enough that the transfer is seen under way before the file is complete.
    CUploaderProcess uploader(dir.path(), source, {u"--stall-after"_s, QString::number(3 * DOWNLOAD_BLOCK)});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();

    window = std::make_unique<CTransferWnd>();
    window->resize(900, 500);
    window->OnInitDialog();
    window->ShowLowerList(CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS);
    window->show();
    CDownloadListCtrl& list = window->GetDownloadList();

    // Two downloads from links: the uploader's file and one nobody serves.
    CPartFile& served = AddDownloadOf(u"served film.avi"_s, source);
    const std::unique_ptr<CED2KLink> other =
        CED2KLink::ParseLink(u"ed2k://|file|nobody.iso|700000|00112233445566778899AABBCCDDEEFF|/"_s);
    queue->AddFromFileLink(*other->GetFileLink(), 0);
    ASSERT_EQ(list.GetListModel()->GetRowCount(), 2);

    // The uploader as the link's source would be; the queue refuses loopback sources, so the test hands it over
    // the way the queue's source check does once it accepted one.
    CUpDownClient* sender = ConnectTo(served, port);
    sender->SetSourceFrom(4);
    DownloadListView().AddSource(served, *sender, false);
    list.ExpandOrCollapseFile(list.FindFileRow(served), 1, false);
    ASSERT_EQ(list.GetListModel()->GetRowCount(), 3);

    ASSERT_TRUE(RunDownload(served, [&] { return served.GetTransferringSrcCount() > 0 && served.GetTransferred() > 0; },
                            30000))
        << uploader.Errors();
    RunEventsFor(50);

    // The transferring download is drawn in its green, the idle one is not; its source stands under it.
    const int servedRow = list.FindFileRow(served);
    const int otherRow = list.FindFileRow(*queue->FindFileByHash(other->GetFileLink()->GetHashKey().data()));
    const QColor green(29, 126, 2);
    EXPECT_GT(PixelsOfColour(list, servedRow, CDownloadListCtrl::COL_NAME, green), 0);
    EXPECT_EQ(PixelsOfColour(list, otherRow, CDownloadListCtrl::COL_NAME, green), 0);
    ASSERT_EQ(list.GetRowItem(servedRow + 1)->Client(), sender);
    EXPECT_EQ(list.GetRowItem(servedRow + 1)->type, CtrlItem_Struct::AVAILABLE_SOURCE);
    EXPECT_EQ(list.GetListModel()->index(servedRow + 1, CDownloadListCtrl::COL_NAME).data().toString(), u"hpy-uploader"_s);

    // The lower list shows whom we download from and how it was found.
    auto& sources = static_cast<CDownloadClientsCtrl&>(*window->GetClientList(0));
    ASSERT_EQ(sources.GetClientCount(), 1);
    EXPECT_EQ(sources.FillCellText(*sender, CDownloadClientsCtrl::COL_FILE), u"served film.avi"_s);
    EXPECT_EQ(sources.FillCellText(*sender, CDownloadClientsCtrl::COL_SOURCE_TYPE), u"eD2K Links"_s);
    KeepControlScreenshot(*window, u"transfer-uploader-source"_s);

    // Ctrl+C gives the link of the uploader's file as rhash writes it: the same name, size and hash.
    list.selectionModel()->setCurrentIndex(list.GetListModel()->index(servedRow, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list.OnCommand(CVrixListCtrl::MP_COPYSELECTED);
    const QStringList ours = feedback.copied.split(u'|');
    const QStringList theirs =
        QString::fromLatin1(RunTool(u"rhash"_s, {u"--ed2k-link"_s, source})).trimmed().split(u'|');
    ASSERT_GE(ours.size(), 5);
    ASSERT_GE(theirs.size(), 5);
    for (int field : {1, 2, 3})
        EXPECT_EQ(ours[field], theirs[field]) << field;
    EXPECT_EQ(ours[4].toUpper(), theirs[4].toUpper());
}

TEST_F(TransferFromUploaderTest, AFinishedDownloadStaysInTheWindowAndTheWebListUntilClearCompleted)
{
    const QString source = dir.filePath(u"small.bin"_s);
    WritePseudoRandomFile(source, 5 * DOWNLOAD_BLOCK + 7, 62);
    CUploaderProcess uploader(dir.path(), source, {});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    window = std::make_unique<CTransferWnd>();
    window->resize(900, 500);
    window->OnInitDialog();
    window->show();
    CDownloadListCtrl& list = window->GetDownloadList();

    CPartFile& file = AddDownloadOf(u"small.bin"_s, source);
    CUpDownClient* sender = ConnectTo(file, port);
    DownloadListView().AddSource(file, *sender, false);
    ASSERT_TRUE(RunToCompletion(file, 30000)) << uploader.Errors();
    ASSERT_EQ(file.GetStatus(true), StatusComplete);

    std::vector<CPartFile*> web;
    DownloadListView().GetAllFiles(web);
    EXPECT_EQ(web, std::vector<CPartFile*>{&file});
    ASSERT_NE(list.FindFileRow(file), -1);
    int total = 0;
    EXPECT_EQ(list.CountCompleteFiles(-1, total), 1);

    list.OnCommand(10205); // Clear Completed
    EXPECT_EQ(list.FindFileRow(file), -1);
    web.clear();
    DownloadListView().GetAllFiles(web);
    EXPECT_TRUE(web.empty());
}
} // namespace
