#include "DownloadSessionFixture.h"

#include "core/text/Localisation.h"

#include <QProcess>

namespace
{
// The scripted uploader of tests/integration/peers, written from the wire tables alone, serving one file on
// loopback.
class CUploaderProcess final
{
public:
    CUploaderProcess(const QString& folder, const QString& file, const QStringList& extra)
    {
        portFile = folder + u"/uploader.port"_s;
        logFile = folder + u"/uploader.jsonl"_s;
        QStringList arguments = {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/uploader.py"),
                                 u"--file"_s,
                                 file,
                                 u"--port-file"_s,
                                 portFile,
                                 u"--log"_s,
                                 logFile,
                                 u"--lifetime"_s,
                                 u"120"_s};
        process.start(u"python3"_s, arguments + extra);
    }
    ~CUploaderProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    CUploaderProcess(const CUploaderProcess&) = delete;
    CUploaderProcess& operator=(const CUploaderProcess&) = delete;

    // The port once the uploader has hashed its file and listens; 0 when it does not come up.
    uint16_t WaitForPort()
    {
        uint16_t port = 0;
        WaitUntil(
            [&]
            {
                port = uint16_t(ReadFile(portFile).trimmed().toUInt());
                return port != 0 || process.state() == QProcess::NotRunning;
            },
            60000);
        return port;
    }
    // What went wrong, for the failure message: the uploader's errors and the end of its packet log.
    std::string Errors()
    {
        return (QString::fromLocal8Bit(process.readAllStandardError()) +
                QString::fromUtf8(ReadFile(logFile).right(3000)))
            .toStdString();
    }

private:
    QProcess process;
    QString portFile;
    QString logFile;
};

class DownloadFromUploaderTest : public DownloadSessionTest
{
protected:
    // Runs the download's ticks as the queue does, and the control packets out, until done holds.
    bool Run(CPartFile& file, CUpDownClient* client, const std::function<bool()>& done, int bound = 60000)
    {
        uint32_t ticks = 0;
        return WaitUntil(
            [&]
            {
                if (theApp.clientlist->ContainsClient(client))
                    CDownloadPeerLink::Flush(*client);
                ++ticks;
                file.Process(0, ticks % 10 == 0 ? 10 : 1);
                return done();
            },
            bound);
    }

    // Each file its own content, so that no two downloads share a hash.
    QString MakeSource(uint64_t size)
    {
        const QString path = dir.filePath(u"served%1.bin"_s.arg(++sources));
        WritePseudoRandomFile(path, size, 23 + sources);
        return path;
    }
    uint32_t sources = 0;
};

struct SUploaderCase
{
    const char* name;
    QStringList flags;
};

class DownloadFromUploaderCaseTest : public DownloadFromUploaderTest, public ::testing::WithParamInterface<SUploaderCase>
{
};

TEST_P(DownloadFromUploaderCaseTest, AFileOfThreePartsCompletesAndHashesAsItsLink)
{
    const QString source = MakeSource(2 * DOWNLOAD_PART + 5 * DOWNLOAD_BLOCK + 321);
    CUploaderProcess uploader(dir.path(), source, GetParam().flags);
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();

    CPartFile& file = AddDownloadOf(u"three parts.bin"_s, source);
    CUpDownClient* client = ConnectTo(file, port);
    ASSERT_TRUE(Run(
        file, client, [&] { return file.GetStatus(true) == StatusComplete || file.IsCompletionFailed(); }, 30000))
        << uploader.Errors();
    const QString landed = QDir(incoming).filePath(u"three parts.bin"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(), linkHash);
    EXPECT_TRUE(SameFileContent(landed, source));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DownloadFromUploaderCaseTest,
                         ::testing::Values(SUploaderCase{"Plain", {}}, SUploaderCase{"Compressed", {u"--compressed"_s}},
                                           SUploaderCase{"EdonkeyPacketsOnly",
                                                         {u"--opt"_s, u"multipacket=0"_s, u"--opt"_s,
                                                          u"extended_multipacket=0"_s, u"--opt"_s,
                                                          u"source_exchange2=0"_s}}),
                         ByCaseName());

TEST_F(DownloadFromUploaderTest, AMisbehavingUploaderIsRefusedAsTheDownloadSideSays)
{
    thePrefs.SetValue(EPref::Verbose, 1);
    struct
    {
        const char* name;
        QStringList flags;
        QString logged;
    } const cases[] = {
        {"a wrong file hash in the blocks", {u"--wrong-hash"_s, u"blocks"_s}, u"Wrong file ID sent (ProcessBlockPacket)"_s},
        {"a differing part count", {u"--part-count"_s, u"5"_s}, u"ProcessFileStatus - wrong part number recv=5"_s},
        {"a hash set that does not give the file hash", {u"--corrupt-hashset"_s}, LoadResourceString(146)},
        {"data beyond the block", {u"--beyond-block"_s, u"100"_s}, u"Received Blockpacket exceeds requested boundaries"_s},
        {"corrupt zlib data", {u"--compressed"_s, u"--corrupt-zlib"_s, u"body"_s}, u"Corrupted compressed packet"_s},
        {"a compressed block inflating beyond its block", {u"--compressed"_s, u"--inflate-beyond"_s, u"1000000"_s},
         u"Corrupted compressed packet"_s},
    };
    for (const auto& c : cases)
    {
        const QString source = MakeSource(2 * DOWNLOAD_PART + 777);
        // A case that ends in a ban must not keep the next one from connecting to the same address.
        theApp.clientlist->RemoveBannedIP(0x0100007F);
        CUploaderProcess uploader(dir.path(), source, c.flags);
        const uint16_t port = uploader.WaitForPort();
        ASSERT_NE(port, 0) << c.name << uploader.Errors();
        CPartFile& file = AddDownloadOf(QString::fromLatin1(c.name), source);
        CLogCapture log;
        CUpDownClient* client = ConnectTo(file, port);
        EXPECT_TRUE(Run(file, client, [&] { return log.Contains(c.logged); }, 30000)) << c.name << uploader.Errors();
        // Nothing the peer sent wrongly reached the file.
        file.WriteBufferedData(true);
        EXPECT_TRUE(file.GetCorruptedParts().empty()) << c.name;
        EXPECT_TRUE(file.GetRanges().HasGaps()) << c.name;
        if (theApp.clientlist->ContainsClient(client))
            DownloadServices().downloadQueue->RemoveSource(client);
    }
}
} // namespace
