#include "DownloadSessionFixture.h"
#include "UploaderProcess.h"

#include "core/text/Localisation.h"

namespace
{
class DownloadFromUploaderTest : public DownloadSessionTest
{
protected:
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

class DownloadFromUploaderCaseTest : public DownloadFromUploaderTest,
                                     public ::testing::WithParamInterface<SUploaderCase>
{
};

TEST_P(DownloadFromUploaderCaseTest, AFileOfThreePartsCompletesAndHashesAsItsLink)
{
    const QString source = MakeSource(2 * DOWNLOAD_PART + 5 * DOWNLOAD_BLOCK + 321);
    CUploaderProcess uploader(dir.path(), source, GetParam().flags);
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();

    CPartFile& file = AddDownloadOf(u"three parts.bin"_s, source);
    ConnectTo(file, port);
    ASSERT_TRUE(RunToCompletion(file, 30000)) << uploader.Errors();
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

// A peer without multipackets gets the second form of the source request as a packet of its own: the uploader's
// decoder reads its version, options and hash in the order the other peers of the network write them.
TEST_F(DownloadFromUploaderTest, ASourceRequestOfItsOwnIsReadByTheOutsideDecoder)
{
    const QString source = MakeSource(2 * DOWNLOAD_PART + 99);
    CUploaderProcess uploader(dir.path(), source,
                              {u"--opt"_s, u"multipacket=0"_s, u"--opt"_s, u"extended_multipacket=0"_s});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"asked for sources.bin"_s, source);
    ConnectTo(file, port);
    ASSERT_TRUE(RunDownload(
        file, [&] { return !uploader.Received(u"OP_REQUESTSOURCES2"_s).empty(); }, 30000))
        << uploader.Errors();
    const std::vector<QJsonObject> requests = uploader.Received(u"OP_REQUESTSOURCES2"_s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().value(u"version"_s).toInt(), 4);
    EXPECT_EQ(requests.front().value(u"options"_s).toInt(), 0);
    EXPECT_EQ(requests.front().value(u"hash"_s).toString().toLower(), linkHash.toLower());
}

// Each case its own test, so that the ban one case earns at 127.0.0.1 lives in a client list of its own.
struct SMisbehaviourCase
{
    const char* name;
    QStringList flags;
    // The log line that shows the refusal: a text of its own, or the string table's when textId is set.
    const char* logged;
    uint32_t textId = 0;
};

class DownloadFromMisbehavingUploaderTest : public DownloadFromUploaderTest,
                                            public ::testing::WithParamInterface<SMisbehaviourCase>
{
};

TEST_P(DownloadFromMisbehavingUploaderTest, IsRefusedAndNothingItSentReachesTheFile)
{
    thePrefs.SetValue(EPref::Verbose, 1);
    const SMisbehaviourCase& c = GetParam();
    const QString source = MakeSource(2 * DOWNLOAD_PART + 777);
    CUploaderProcess uploader(dir.path(), source, c.flags);
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(QString::fromLatin1(c.name), source);
    CLogCapture log;
    ConnectTo(file, port);
    const QString logged = c.textId != 0 ? LoadResourceString(c.textId) : QString::fromLatin1(c.logged);
    EXPECT_TRUE(RunDownload(
        file, [&] { return log.Contains(logged); }, 30000))
        << uploader.Errors();
    file.WriteBufferedData(true);
    EXPECT_TRUE(file.GetCorruptedParts().empty());
    EXPECT_TRUE(file.GetRanges().HasGaps());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFromMisbehavingUploaderTest,
    ::testing::Values(
        SMisbehaviourCase{
            "WrongFileHashInTheBlocks", {u"--wrong-hash"_s, u"blocks"_s}, "Wrong file ID sent (ProcessBlockPacket)"},
        SMisbehaviourCase{
            "DifferingPartCount", {u"--part-count"_s, u"5"_s}, "ProcessFileStatus - wrong part number recv=5"},
        SMisbehaviourCase{"HashSetNotGivingTheFileHash", {u"--corrupt-hashset"_s}, nullptr, 146},
        SMisbehaviourCase{
            "DataBeyondTheBlock", {u"--beyond-block"_s, u"100"_s}, "Received Blockpacket exceeds requested boundaries"},
        SMisbehaviourCase{
            "CorruptZlibData", {u"--compressed"_s, u"--corrupt-zlib"_s, u"body"_s}, "Corrupted compressed packet"},
        SMisbehaviourCase{"CompressedBlockInflatingBeyondItsBlock",
                          {u"--compressed"_s, u"--inflate-beyond"_s, u"1000000"_s},
                          "Corrupted compressed packet"}),
    ByCaseName());
} // namespace
