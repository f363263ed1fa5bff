#include "TestBytes.h"
#include "core/registry/ServiceRegistry.h"
#include "platform/Volume.h"
#include "files/partfile/DownloadFixture.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/known/KnownFilesStore.h"
#include "LogCapture.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/UpDownClient.h"
#include "platform/FileSizeLimit.h"
#include "TestNames.h"

#include <QDir>
#include <QFileInfo>

namespace
{
// Downloads beside a real shared-file index.
class PartFileBufferTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        DownloadServices().sharedFiles = &shared;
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

TEST_F(PartFileBufferTest, RescanKeepsTheSharedDownloads)
{
    const QByteArray data = PseudoRandomBytes(200000, 29);
    CPartFile& file = Add(u"clip.avi"_s, uint64_t(data.size()), data);
    file.StoreReceivedBlock(uint64_t(data.size()), reinterpret_cast<const uint8_t*>(data.constData()), 0,
                            uint64_t(data.size()) - 1, nullptr, nullptr);
    const FileHash fileHash = file.GetFileHash();
    const uint8_t* hash = fileHash.data();
    ASSERT_EQ(shared.FindFileByHash(hash), &file);

    shared.Reload();
    EXPECT_EQ(shared.FindFileByHash(hash), &file) << "the queue shared its download again";
    EXPECT_FALSE(shared.WasUnshared(hash));

    // A download the queue let go of, without anybody deleting it, stays shared while its data is there; the
    // shut-down deletes it.
    CPartFile* orphan = queue->RemoveFile(&file).release();
    shared.Reload();
    EXPECT_EQ(shared.FindFileByHash(hash), orphan);
    shared.DeleteOrphanPartFiles();
    EXPECT_EQ(shared.FindFileByHash(hash), nullptr);
    EXPECT_TRUE(shared.WasUnshared(hash));
}

TEST_F(PartFileBufferTest, RecoveryOfAPartIsAskedOnceAndAgainWhenTheRequestFails)
{
    const QByteArray data = PseudoRandomBytes(300000, 29);
    QByteArray corrupt = data;
    corrupt[1000] = char(~corrupt[1000]);
    CPartFile& file = Add(u"clip.avi"_s, uint64_t(data.size()), data);
    const QByteArray master(20, '\x5A');
    file.GetAICHHashset().SetMasterHash(CAICHHash(reinterpret_cast<const uint8_t*>(master.constData())),
                                        AICHStatusTrusted);
    // A peer was asked for the recovery data of part 0 already; nothing of it is read.
    CUpDownClient peer(nullptr, 4662, 0x0100000A, 0, 0, false);
    CUpDownClient* client = &peer;
    CAICHFileHashSet::AddClientRequest({0, &file, client});
    CLogCapture log;

    file.StoreReceivedBlock(uint64_t(corrupt.size()), reinterpret_cast<const uint8_t*>(corrupt.constData()), 0,
                            uint64_t(corrupt.size()) - 1, nullptr, nullptr);
    file.WriteBufferedData(true);
    ASSERT_TRUE(log.Contains(u"Downloaded part 0 is corrupt"_s)) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.Contains(u"RequestAICHRecovery: Already a request for this part pending"_s))
        << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(log.Contains(u"found no client who supports it"_s));

    // That peer went away: its request is dropped and the part looks for another source.
    CAICHFileHashSet::OnClientRequestFailed(client);
    EXPECT_FALSE(CAICHFileHashSet::IsClientRequestPending(&file, 0));
    EXPECT_TRUE(log.Contains(u"AICH Request failed, Trying to ask another client (file clip.avi, Part: 0,  Client"_s +
                             peer.DbgGetClientInfo() + u")"_s));
    EXPECT_TRUE(log.Contains(u"Unable to request AICH Recoverydata because found no client who supports it"_s));

    // A client deleted while asked takes its request along, or the part could never be recovered again.
    auto* leaving = new CUpDownClient(nullptr, 4662, 0x0200000A, 0, 0, false);
    CAICHFileHashSet::AddClientRequest({0, &file, leaving});
    delete leaving;
    EXPECT_FALSE(CAICHFileHashSet::IsClientRequestPending(&file, 0));

    // A request of a download the queue no longer holds is only dropped.
    CAICHFileHashSet::AddClientRequest({0, &file, client});
    std::unique_ptr<CPartFile> gone = queue->RemoveFile(&file);
    log.lines.clear();
    CAICHFileHashSet::OnClientRequestFailed(client);
    EXPECT_FALSE(CAICHFileHashSet::IsClientRequestPending(&file, 0));
    EXPECT_FALSE(log.Contains(u"AICH Request failed"_s));
}

TEST_F(DownloadTest, SparsePartFilesDecidesWhetherGrowthTakesItsSpace)
{
    constexpr uint64_t SIZE = 1500000;
    for (const bool sparse : {false, true})
    {
        SCOPED_TRACE(sparse ? "sparse" : "allocated");
        CPreferenceStore::SetValue(EPref::SparsePartFiles, qlonglong(sparse ? 1 : 0));
        CPartFile& file = Add(u"file%1.bin"_s.arg(queue->GetFileCount()), SIZE);
        EXPECT_EQ(file.GetReceiving().Writer().IsSparse(), sparse);
        // Only the last bytes arrive: the data file reaches its full length either way.
        const QByteArray tail(1000, 'x');
        file.StoreReceivedBlock(uint64_t(tail.size()), reinterpret_cast<const uint8_t*>(tail.constData()), SIZE - 1000,
                                SIZE - 1, nullptr, nullptr);
        file.WriteBufferedData(true);
        ASSERT_EQ(uint64_t(QFileInfo(file.GetFilePath()).size()), SIZE);
        const uint64_t onDisk = GetFileSizeOnDisk(file.GetFilePath());
        if (sparse)
            EXPECT_LT(onDisk, SIZE / 2) << "only the written blocks take space";
        else
            EXPECT_GE(onDisk, SIZE) << "the space was taken before the data was written";
        // A loaded download keeps what its data file is.
        auto loaded = CPartFile::LoadWithRecovery(temp, file.GetPartMetFileName(), context);
        ASSERT_NE(loaded, nullptr);
        CPreferenceStore::SetValue(EPref::SparsePartFiles, qlonglong(0));
        EXPECT_EQ(loaded->GetReceiving().Writer().IsSparse(), sparse);
    }
}

struct WriteErrorCase
{
    const char* name;
    bool checkDiskspace;
    int64_t minFreeDiskSpace;
    // Else the data file cannot be opened at all.
    bool diskFull;
    PartFileStatus status;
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
    EXPECT_TRUE(log.Contains(QString::fromUtf8(c.logLine))) << log.lines.join(u'\n').toStdString();
    // A full disk also pops up.
    EXPECT_EQ(view.notifierKind, c.diskFull ? 5 : 0);
    EXPECT_EQ(view.notifierText,
              c.diskFull ? u"You have insufficient diskspace to download \"clip.avi\"!"_s : QString());
    // What could not be written stays buffered for the next try.
    EXPECT_GT(file.GetReceiving().Ranges().GetBufferedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileWriteErrorTest,
                         // Without a minimum every download is checked against a disk taken as full: the one that
                         // needs space is held for it.
                         ::testing::Values(WriteErrorCase{"DiskFullWithoutChecks", false, 0, true, StatusPaused,
                                                          "You have insufficient diskspace to download \"clip.avi\"!"},
                                           WriteErrorCase{"DiskFullWithoutMinimum", true, 0, true,
                                                          StatusInsufficientSpace,
                                                          "Insufficient diskspace - pausing download of \"clip.avi\""},
                                           WriteErrorCase{"DiskFullWithMinimum", true, 1, true, StatusInsufficientSpace,
                                                          "Insufficient diskspace - pausing download of \"clip.avi\""},
                                           WriteErrorCase{"Unwritable", false, 0, false, StatusError,
                                                          "Unexpected file error while writing clip.avi"}),
                         ByCaseName());
// On this system a data file can be deleted while the download writes into it: what would be written next goes
// nowhere, so the download is held in its error state with what it received still buffered, and nothing at the
// path is made again.
TEST_F(PartFileBufferTest, ADataFileDeletedUnderTheDownloadHoldsItInError)
{
    CPartFile& file = Add(u"clip.avi"_s, 500000);
    const QByteArray block = PseudoRandomBytes(200000, 31);
    const auto store = [&](uint64_t start)
    {
        file.StoreReceivedBlock(uint64_t(block.size()), reinterpret_cast<const uint8_t*>(block.constData()), start,
                                start + uint64_t(block.size()) - 1, nullptr, nullptr);
        file.WriteBufferedData(true);
    };
    store(0);
    ASSERT_EQ(file.GetReceiving().Ranges().GetBufferedBytes(), 0u);
    ASSERT_NE(file.GetStatus(), StatusError);

    ASSERT_TRUE(QFile::remove(file.GetFilePath()));
    CLogCapture log;
    store(200000);

    EXPECT_EQ(file.GetStatus(), StatusError);
    EXPECT_TRUE(file.IsPaused());
    EXPECT_TRUE(log.Contains(u"Unexpected file error while writing clip.avi"_s)) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(file.GetReceiving().Ranges().GetBufferedBytes(), uint64_t(block.size()));
    EXPECT_FALSE(QFileInfo::exists(file.GetFilePath()));
}
} // namespace
