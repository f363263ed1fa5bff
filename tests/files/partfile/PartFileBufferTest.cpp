#include "TestBytes.h"
#include "core/app/OvrixApp.h"
#include "files/partfile/DownloadFixture.h"
#include "files/known/KnownFilesStore.h"
#include "LogCapture.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/FileSizeLimit.h"
#include "TestNames.h"

#include <QDir>

namespace
{
// Downloads beside a real shared-file index, with the download queue's calls recorded.
class PartFileBufferTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        DownloadServices().sharedFiles = &shared;
        DownloadServices().checkDiskspace = [this](bool notNow) { diskChecks.push_back(notNow); };
        DownloadServices().removeLocalServerRequest = [this](CPartFile&) { ++serverRequestsDropped; };
    }
    void TearDown() override
    {
        theApp.SetAppState(APP_STATE_RUNNING);
        DownloadTest::TearDown();
    }

    SharedFolderSettings Folders() const
    {
        SharedFolderSettings folders;
        folders.configFolder = config;
        folders.incomingFolder = incoming;
        return folders;
    }

    QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
    CKnownFilesStore known{config};
    CSharedFileIndex shared{known, Folders()};
    std::vector<bool> diskChecks;
    int serverRequestsDropped = 0;
};

struct FirstPartCase
{
    const char* name;
    bool running;
    bool spoilt;
    PartFileStatus status;
    bool shared;
};

class PartFileFirstPartTest : public PartFileBufferTest, public ::testing::WithParamInterface<FirstPartCase>
{
};

TEST_P(PartFileFirstPartTest, GoodPartSharesTheDownload)
{
    const QByteArray data = PseudoRandomBytes(200000, 29);
    QByteArray received = data;
    if (GetParam().spoilt)
        received[100] = char(~received[100]);
    CPartFile& file = Add(u"clip.avi"_s, uint64_t(data.size()), data);
    if (!GetParam().running)
        theApp.SetAppState(APP_STATE_SHUTTINGDOWN);

    file.StoreReceivedBlock(uint64_t(received.size()), reinterpret_cast<const uint8_t*>(received.constData()), 0,
                            uint64_t(received.size()) - 1, nullptr, nullptr);

    EXPECT_EQ(file.GetStatus(), GetParam().status);
    EXPECT_EQ(shared.FindFileByHash(file.GetFileHash().data()) == &file, GetParam().shared);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileFirstPartTest,
                         ::testing::Values(FirstPartCase{"verified", true, false, StatusReady, true},
                                           FirstPartCase{"corrupt", true, true, StatusEmpty, false},
                                           FirstPartCase{"closing", false, false, StatusEmpty, false}),
                         ByCaseName());

struct WriteErrorCase
{
    const char* name;
    bool checkDiskspace;
    int64_t minFreeDiskSpace;
    // Else the data file cannot be opened at all.
    bool diskFull;
    PartFileStatus status;
    bool allDisksChecked;
    const char* logLine;
};

class PartFileWriteErrorTest : public PartFileBufferTest, public ::testing::WithParamInterface<WriteErrorCase>
{
};

TEST_P(PartFileWriteErrorTest, DownloadIsHeldAsTheErrorAsks)
{
    const WriteErrorCase& c = GetParam();
    CPreferenceStore::SetValue(EPref::CheckDiskspace, qlonglong(c.checkDiskspace));
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, qlonglong(c.minFreeDiskSpace));
    CPreferenceStore::SetValue(EPref::NotifyOnImportantError, qlonglong(1));
    CPartFile& file = Add(u"clip.avi"_s, 500000);
    if (!c.diskFull)
    {
        // A folder where the data file was: opening it again for the write fails.
        file.GetReceiving().Writer().Close();
        ASSERT_TRUE(QFile::remove(file.GetFilePath()));
        ASSERT_TRUE(QDir().mkdir(file.GetFilePath()));
    }
    const QByteArray block = PseudoRandomBytes(200000, 29);
    file.StoreReceivedBlock(uint64_t(block.size()), reinterpret_cast<const uint8_t*>(block.constData()), 0,
                            uint64_t(block.size()) - 1, nullptr, nullptr);
    CLogCapture log;
    {
        const CFileSizeLimit limit(c.diskFull ? 100000 : RLIM_INFINITY);
        file.WriteBufferedData(true);
    }

    EXPECT_EQ(file.GetStatus(), c.status);
    EXPECT_EQ(diskChecks, c.allDisksChecked ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_TRUE(log.Contains(QString::fromUtf8(c.logLine)));
    EXPECT_EQ(serverRequestsDropped > 0, c.status != StatusEmpty);
    // A full disk also pops up.
    EXPECT_EQ(view.notifierKind, c.diskFull ? 5 : 0);
    EXPECT_EQ(view.notifierText,
              c.diskFull ? u"You have insufficient diskspace to download \"clip.avi\"!"_s : QString());
    // What could not be written stays buffered for the next try.
    EXPECT_GT(file.GetReceiving().Ranges().GetBufferedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileWriteErrorTest,
                         ::testing::Values(WriteErrorCase{"DiskFullWithoutChecks", false, 0, true, StatusPaused, false,
                                                          "You have insufficient diskspace to download \"clip.avi\"!"},
                                           WriteErrorCase{"DiskFullWithoutMinimum", true, 0, true, StatusEmpty, true,
                                                          "You have insufficient diskspace to download \"clip.avi\"!"},
                                           WriteErrorCase{"DiskFullWithMinimum", true, 1, true, StatusInsufficientSpace,
                                                          false,
                                                          "Insufficient diskspace - pausing download of \"clip.avi\""},
                                           WriteErrorCase{"Unwritable", false, 0, false, StatusError, false,
                                                          "Unexpected file error while writing clip.avi"}),
                         ByCaseName());
} // namespace
