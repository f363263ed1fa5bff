#include "DownloadSessionFixture.h"
#include "TestServices.h"
#include "UploaderProcess.h"

#include "app/AppTimerSteps.h"
#include "app/OvrixApp.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "peers/MainTimer.h"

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

// The program's main timer over the real application adapter, on the one clock: each tick is 100 ms, and between
// two ticks the connections read what they are let.
class DownloadByTheMainTimerTest : public DownloadFromUploaderTest
{
protected:
    void Tick()
    {
        CClock::Advance(CMainTimer::PERIOD_MS);
        timer.UploadTimer();
        for (CUpDownClient* client : theApp.clientlist->GetClients())
            CDownloadPeerLink::Flush(*client);
        RunEventsFor(15);
    }
    bool TickUntil(const std::function<bool()>& done, int ticks)
    {
        for (int i = 0; i < ticks && !done(); ++i)
            Tick();
        return done();
    }

    CAppTimerSteps steps{theOvrixApp};
    CMainTimer timer{steps};
};

// A source that sends as fast as loopback carries: no second on the clock takes in more than the limit, from the
// session's first byte on, and the limit is used. The rate the queue measures reaches the statistics.
TEST_F(DownloadByTheMainTimerTest, TheDownloadLimitHoldsFromTheFirstByteAndItsRateIsRecorded)
{
    constexpr uint64_t LIMIT = 100 * 1024;
    thePrefs.SetValue(EPref::MaxDownload, 100);
    const QString source = MakeSource(3 * DOWNLOAD_PART);
    CUploaderProcess uploader(dir.path(), source, {});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"limited.bin"_s, source);
    CUpDownClient* client = ConnectTo(file, port);
    // What the download has received after each tick, from before its session starts.
    std::vector<uint64_t> received{0};
    const auto tickAndCount = [&]
    {
        Tick();
        received.push_back(file.GetTransferred());
    };
    for (int i = 0; i < 600 && client->GetDownloadState() != DS_DOWNLOADING; ++i)
        tickAndCount();
    ASSERT_EQ(client->GetDownloadState(), DS_DOWNLOADING) << uploader.Errors();
    const size_t sessionStart = received.size() - 1;
    constexpr int SECONDS = 6;
    for (int i = 0; i < SECONDS * 10; ++i)
        tickAndCount();

    for (size_t end = 1; end < received.size(); ++end)
        EXPECT_LE(received[end] - received[end < 10 ? 0 : end - 10], LIMIT) << "the second ending at tick " << end;
    EXPECT_GE(received.back() - received[sessionStart], SECONDS * LIMIT * 7 / 10) << "the limit is used";

    // The same figure for every reader: the queue's ten-second mean, in the statistics within the limit.
    const uint32_t rate = theApp.downloadqueue->GetDownloadRate();
    EXPECT_GT(rate, LIMIT / 4);
    EXPECT_LE(rate, LIMIT);
    EXPECT_EQ(theApp.GetDownloadRate(), rate);
    EXPECT_GT(theStats.GetCurrentDownRate(), 0.0f);
    EXPECT_LE(theStats.GetCurrentDownRate(), 100.0f);
}

// A finished download is in known.met and its hash tree in known2_64.met after the next save step, long before
// the interval of the regular save: a crash then costs no rehash.
TEST_F(DownloadByTheMainTimerTest, AFinishedDownloadIsStoredByTheNextSaveStep)
{
    services.Put(&CServiceRegistry::knownfiles, std::move(known));
    theApp.knownfiles->Save();
    const QString source = MakeSource(DOWNLOAD_PART + 12345);
    CUploaderProcess uploader(dir.path(), source, {});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"kept.bin"_s, source);
    const QByteArray hash = FileHashOf(file);
    ConnectTo(file, port);
    const bool finished = TickUntil([&] { return file.GetStatus(true) == StatusComplete; }, 3000);
    // One second of ticks holds one save step.
    for (int i = 0; i < 10; ++i)
        Tick();
    known = services.Take(&CServiceRegistry::knownfiles);
    ASSERT_TRUE(finished) << uploader.Errors();
    EXPECT_TRUE(ReadFile(QDir(config).filePath(u"known.met"_s)).contains(hash));
    EXPECT_GT(QFileInfo(QDir(config).filePath(u"known2_64.met"_s)).size(), 0);
}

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
