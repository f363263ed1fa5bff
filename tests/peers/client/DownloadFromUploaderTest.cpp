#include "DownloadSessionFixture.h"
#include "TestServices.h"
#include "UploaderProcess.h"

#include "app/AppTimerSteps.h"
#include "app/OvrixApp.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "peers/MainTimer.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ScriptedServer.h"
#include "servers/connection/ServerConnect.h"

#include <QJsonArray>

#include <algorithm>
#include <set>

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

// The peer spoils the first compressed block it sends and serves each range once an upload session. The block is
// not asked of it again in that session: spoilt in its header, nothing of it inflates, and a new session brings
// it after the rest; spoilt in its checksum, what it inflated before the check is kept and the rest of the block,
// a range not asked before, comes in the same session. Either way the download completes without waiting for a
// time-out.
struct SSpoiltStreamCase
{
    const char* name;
    const char* how;
    bool inALaterSession;
};

class ABlockThatFailedToInflateTest : public DownloadFromUploaderTest,
                                      public ::testing::WithParamInterface<SSpoiltStreamCase>
{
};

TEST_P(ABlockThatFailedToInflateTest, IsNotAskedAgainInItsSession)
{
    const QString source = MakeSource(DOWNLOAD_PART + 6 * DOWNLOAD_BLOCK + 99);
    CUploaderProcess uploader(dir.path(), source,
                              {u"--drop-repeats"_s, u"--compressed"_s, u"--corrupt-zlib"_s,
                               QString::fromLatin1(GetParam().how), u"--corrupt-zlib-blocks"_s, u"1"_s});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"spoilt stream.bin"_s, source);
    ConnectTo(file, port);
    ASSERT_TRUE(RunToCompletion(file, 60000)) << uploader.Errors();
    const QString landed = QDir(incoming).filePath(u"spoilt stream.bin"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(), linkHash);

    // The requests that named any of the spoilt block, by session (counted by the peer's ends of them); none of
    // them was dropped as a repeat.
    const std::vector<QJsonObject> entries = uploader.Entries();
    const auto spoilt = std::find_if(entries.begin(), entries.end(),
                                     [](const QJsonObject& entry) { return entry.value(u"event"_s) == u"spoilt"_s; });
    ASSERT_NE(spoilt, entries.end()) << uploader.Errors();
    const int64_t spoiltStart = spoilt->value(u"start"_s).toInteger();
    const int64_t spoiltEnd = spoilt->value(u"end"_s).toInteger();
    const auto overlaps = [&](int64_t start, int64_t end) { return start < spoiltEnd && spoiltStart < end; };
    std::vector<int> askedInSession;
    int session = 0;
    int droppedRepeats = 0;
    for (const QJsonObject& entry : entries)
    {
        const QString event = entry.value(u"event"_s).toString();
        if (event == u"session_ended"_s)
            ++session;
        else if (event == u"dropped"_s &&
                 overlaps(entry.value(u"start"_s).toInteger(), entry.value(u"end"_s).toInteger()))
            ++droppedRepeats;
        else if (entry.value(u"opcode_name"_s).toString() == u"OP_REQUESTPARTS"_s)
            for (const QJsonValue& block : entry.value(u"fields"_s).toObject().value(u"blocks"_s).toArray())
                if (overlaps(block.toArray().at(0).toInteger(), block.toArray().at(1).toInteger()))
                    askedInSession.push_back(session);
    }
    EXPECT_EQ(droppedRepeats, 0);
    ASSERT_EQ(askedInSession.size(), 2u) << uploader.Errors();
    EXPECT_EQ(askedInSession[0], 0);
    EXPECT_EQ(askedInSession[1] > 0, GetParam().inALaterSession);
}

INSTANTIATE_TEST_SUITE_P(Spoilt, ABlockThatFailedToInflateTest,
                         ::testing::Values(SSpoiltStreamCase{"InItsHeader", "header", true},
                                           SSpoiltStreamCase{"InItsChecksum", "adler", false}),
                         ByCaseName());

// The peer sends more than each block it was asked for, plainly or inflating past the block, and serves each range
// once an upload session. Each such block is given up and the next blocks are asked for at once, rather than
// waiting with an empty slot for another block to complete; none is named to the peer again.
class ABlockSentPastItsEndTest : public DownloadFromUploaderTest,
                                 public ::testing::WithParamInterface<SMisbehaviourCase>
{
};

TEST_P(ABlockSentPastItsEndTest, IsGivenUpAndTheNextBlocksAreAskedAtOnce)
{
    const QString source = MakeSource(DOWNLOAD_PART + 6 * DOWNLOAD_BLOCK + 99);
    QStringList flags = GetParam().flags;
    flags.append(u"--drop-repeats"_s);
    CUploaderProcess uploader(dir.path(), source, flags);
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(QString::fromLatin1(GetParam().name), source);
    ConnectTo(file, port);
    // Well within the 100 s a pending block waits for its time-out.
    EXPECT_TRUE(RunDownload(
        file, [&] { return uploader.Received(u"OP_REQUESTPARTS"_s).size() >= 3; }, 20000))
        << uploader.Errors();
    const std::vector<QJsonObject> entries = uploader.Entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const QJsonObject& entry) { return entry.value(u"event"_s) == u"dropped"_s; }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ABlockSentPastItsEndTest,
                         ::testing::Values(SMisbehaviourCase{"PlainData", {u"--beyond-block"_s, u"100"_s}, nullptr},
                                           SMisbehaviourCase{"CompressedData",
                                                             {u"--compressed"_s, u"--inflate-beyond"_s, u"1000000"_s},
                                                             nullptr}),
                         ByCaseName());

// A download logged in to a server, as sources are asked only through a network.
class DownloadThroughAServerTest : public DownloadFromUploaderTest
{
protected:
    bool LogIn()
    {
        // The server connection's packets go out through the throttler.
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::serverlist, config);
        services.Make(&CServiceRegistry::serverconnect);
        auto record = std::make_unique<CServer>(server.Port(), u"localhost"_s);
        record->SetIP(0x0100007F);
        CServer* listed = record.get();
        EXPECT_TRUE(theApp.serverlist->AddServer(record, true));
        theApp.serverconnect->ConnectToServer(listed);
        return WaitUntil([] { return theApp.serverconnect->IsConnected(); });
    }
    void TearDown() override
    {
        if (theApp.serverconnect)
            theApp.serverconnect->Disconnect();
        services.Remove(&CServiceRegistry::serverconnect);
        services.Remove(&CServiceRegistry::serverlist);
        DownloadFromUploaderTest::TearDown();
    }

    CScriptedServer server{{}, 180};
};

// The peer has part 0 alone and serves each range once an upload session. It sends the blocks of part 0 that the
// download lacks and, having nothing more for it, is left without needed parts; then the part fails its check (its
// first block had come damaged from elsewhere). The peer has the part that is needed again: it is asked again on
// the ordinary re-ask path, not after the long wait of a peer without needed parts, and not at once either; the
// new session brings the whole part.
TEST_F(DownloadThroughAServerTest, APeerWithoutNeededPartsIsAskedAgainSoonForAPartThatFailedAfterwards)
{
    constexpr uint32_t MINUTE = 60000;
    ASSERT_TRUE(LogIn());
    const uint64_t size = DOWNLOAD_PART + 4 * DOWNLOAD_BLOCK + 77;
    const QString source = MakeSource(size);
    CUploaderProcess uploader(dir.path(), source, {u"--drop-repeats"_s, u"--parts"_s, u"0"_s});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"failed later.bin"_s, source);
    const uint64_t fromElsewhere = 50 * DOWNLOAD_BLOCK;
    QByteArray damaged = ReadFile(source).left(qsizetype(fromElsewhere));
    damaged[77] = char(damaged[77] ^ 0x5A);
    ASSERT_EQ(file.StoreReceivedBlock(fromElsewhere, Data(damaged), 0, fromElsewhere - 1, nullptr, nullptr),
              fromElsewhere);
    file.WriteBufferedData(true);

    CUpDownClient* client = ConnectTo(file, port);
    ASSERT_TRUE(RunDownload(
        file, [&] { return client->GetDownloadState() == DS_NONEEDEDPARTS; }, 30000))
        << uploader.Errors();
    ASSERT_TRUE(file.GetRanges().IsRangeComplete(0, DOWNLOAD_PART - 1));
    file.WriteBufferedData(true);
    ASSERT_EQ(file.GetCorruptedParts(), (std::vector<uint16_t>{0}));
    const size_t sessions = uploader.Received(u"OP_STARTUPLOADREQ"_s).size();
    ASSERT_EQ(sessions, 1u);

    // Each minute a second of the download's ticks; the peer's upload side counts requests less than ten minutes
    // apart, and a source is asked at most every twenty minutes.
    const auto runMinutes = [&](int minutes)
    {
        for (int i = 0; i < minutes; ++i)
        {
            CClock::Advance(MINUTE);
            RunDownload(
                file, [] { return false; }, 1000);
        }
    };
    runMinutes(19);
    EXPECT_EQ(uploader.Received(u"OP_STARTUPLOADREQ"_s).size(), sessions) << "asked again too soon";
    runMinutes(2);
    ASSERT_TRUE(RunDownload(
        file, [&] { return file.GetRanges().IsRangeComplete(0, DOWNLOAD_PART - 1); }, 30000))
        << "the peer was not asked again; its state: " << int(client->GetDownloadState()) << uploader.Errors();
    EXPECT_EQ(uploader.Received(u"OP_STARTUPLOADREQ"_s).size(), sessions + 1);
    file.WriteBufferedData(true);
    EXPECT_TRUE(file.GetCorruptedParts().empty());
}
} // namespace
