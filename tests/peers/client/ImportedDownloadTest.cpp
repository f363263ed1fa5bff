#include "DownloadSessionFixture.h"
#include "UploaderProcess.h"
#include "files/import/ForeignDownloads.h"

namespace
{
using ImportedDownloadTest = DownloadSessionTest;

// A split download of another client with parts 1 and 3 on disk is imported, gets part 2 from an uploader and
// completes with the hash of its link: the imported data sits where it belongs.
TEST_F(ImportedDownloadTest, SplitDownloadCompletesFromAnUploaderAsItsLinkHashes)
{
    const QString source = dir.filePath(u"served.bin"_s);
    WritePseudoRandomFile(source, 3 * DOWNLOAD_PART + 777, 5);
    const QString foreign = dir.filePath(u"foreign"_s);
    const QJsonObject built = BuildForeignDownload(
        {u"make"_s, u"split"_s, u"--out"_s, foreign, u"--name"_s, u"imported.bin"_s, u"--data"_s, source, u"--done"_s,
         u"0:%1"_s.arg(DOWNLOAD_PART), u"--done"_s, u"%1:%2"_s.arg(2 * DOWNLOAD_PART).arg(3 * DOWNLOAD_PART + 777)});
    const QString hash = built[u"job"_s][u"hash"_s].toString();
    ASSERT_EQ(hash, QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, source})).trimmed().toUpper());

    CPartFileConvert converter;
    ASSERT_TRUE(converter.AddJob(built[u"job"_s][u"folder"_s].toString(), true));
    const auto jobs = WaitForImports(converter);
    ASSERT_EQ(jobs.back().second.state, CONV_OK) << GetConvertStateText(jobs.back().second.state).toStdString();
    const QByteArray key = QByteArray::fromHex(hash.toLatin1());
    CPartFile* file = theApp.downloadqueue->FindFileByHash(reinterpret_cast<const uint8_t*>(key.constData()));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(QFileInfo::exists(QDir(foreign).filePath(u"split"_s)));

    CUploaderProcess uploader(dir.path(), source, {});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    ConnectTo(*file, port);
    ASSERT_TRUE(RunToCompletion(*file)) << uploader.Errors();
    ASSERT_FALSE(file->IsCompletionFailed());
    const QString landed = QDir(incoming).filePath(u"imported.bin"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, landed})).trimmed().toUpper(), hash);
    EXPECT_TRUE(SameFileContent(landed, source));
}
} // namespace
