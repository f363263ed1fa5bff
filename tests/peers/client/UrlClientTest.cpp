#include "TestPaths.h"
#include "TestServices.h"
#include "DownloadSessionFixture.h"
#include "HttpSourceProcess.h"
#include "UploaderProcess.h"

#include "core/ipfilter/IPFilter.h"
#include "peers/client/UrlClient.h"
#include "peers/http/HttpClientDownSocket.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

// A download whose source is a web server on loopback, the in-process client speaking to the independent
// httpsource.py: what it takes, what it refuses with which text, and that nothing outside the asked ranges ever
// reaches the file.
namespace
{
class UrlClientTest : public DownloadSessionTest
{
protected:
    void SetUp() override
    {
        DownloadSessionTest::SetUp();
        thePrefs.SetValue(EPref::Verbose, 1);
    }
    void TearDown() override
    {
        services.Remove(&CServiceRegistry::ipfilter);
        DownloadSessionTest::TearDown();
    }

    QString MakeSource(uint64_t size, uint32_t seed = 29)
    {
        const QString path = dir.filePath(u"served%1.bin"_s.arg(seed));
        WritePseudoRandomFile(path, size, seed);
        return path;
    }

    // A URL source of the download, asked for data as the download's processing would.
    CUrlClient* AddUrlSource(CPartFile& file, const QString& url)
    {
        auto* client = new CUrlClient();
        EXPECT_TRUE(client->SetSourceUrl(url, 0));
        client->SetRequestedFile(&file);
        client->SetSourceFrom(4);
        theApp.clientlist->AddClient(client);
        file.GetSourceList().push_back(client);
        EXPECT_TRUE(client->AskForDownload());
        return client;
    }

    // The ranges the server was asked for, [first, last] each.
    static std::vector<std::pair<uint64_t, uint64_t>> AskedRanges(CHttpSourceProcess& web)
    {
        std::vector<std::pair<uint64_t, uint64_t>> asked;
        static const QRegularExpression range(u"^bytes=(\\d+)-(\\d+)$"_s);
        for (const QJsonObject& request : web.Requests())
        {
            const QRegularExpressionMatch match = range.match(request.value(u"range"_s).toString());
            if (match.hasMatch())
                asked.emplace_back(match.captured(1).toULongLong(), match.captured(2).toULongLong());
        }
        return asked;
    }

    // The download's data as its metadata on disk says it holds, read by the independent part.met reader: every
    // filled stretch lies inside a range the server was asked for and holds the source's bytes.
    void ExpectOnlyAskedDataStored(CPartFile& file, CHttpSourceProcess& web, const QString& source)
    {
        file.WriteBufferedData(true);
        ASSERT_TRUE(file.SavePartMet());
        const QJsonObject met =
            QJsonDocument::fromJson(
                RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"),
                                       u"read"_s, file.GetFullName()}))
                .object();
        const QJsonArray gaps = met.value(u"gaps"_s).toArray();
        const uint64_t size = file.GetFileSize();
        std::vector<std::pair<uint64_t, uint64_t>> filled; // [first, last]
        uint64_t next = 0;
        for (const QJsonValue& gap : gaps)
        {
            const auto start = uint64_t(gap.toArray().at(0).toInteger());
            if (start > next)
                filled.emplace_back(next, start - 1);
            next = uint64_t(gap.toArray().at(1).toInteger());
        }
        if (next < size)
            filled.emplace_back(next, size - 1);
        const auto asked = AskedRanges(web);
        QFile data(file.GetFullName().chopped(4));
        QFile original(source);
        ASSERT_TRUE(data.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        for (const auto& [first, last] : filled)
        {
            EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                                    [&](const auto& range) { return range.first <= first && last <= range.second; }))
                << "bytes " << first << "-" << last << " were never asked for";
            data.seek(qint64(first));
            original.seek(qint64(first));
            EXPECT_TRUE(data.read(qint64(last - first + 1)) == original.read(qint64(last - first + 1)))
                << "bytes " << first << "-" << last << " differ from the source";
        }
        storedBytes = 0;
        for (const auto& [first, last] : filled)
            storedBytes += last - first + 1;
    }

    uint64_t storedBytes = 0;
};

// Two parts, the first one more than one request of 52 blocks: an answer that is refused leaves part of the file
// unasked.
constexpr uint64_t SOURCE_SIZE = DOWNLOAD_PART + 3 * DOWNLOAD_BLOCK + 777;
// Three parts, so that any one request has room for a range of its length beside it.
constexpr uint64_t THREE_PARTS = 2 * DOWNLOAD_PART + 5 * DOWNLOAD_BLOCK + 321;

struct SAnswerCase
{
    const char* name;
    const char* mode;
    QStringList flags;
    // The fault's text after "Error: HTTP socket: " (%1 the server's port, %2 the file's size); "*" for any fault,
    // empty when the download completes from this server.
    const char* fault;
    // Requests the server answers before the fault; 0 for any number.
    int requests = 1;
    // Whether the answer's body is taken before the fault shows.
    bool storesBody = false;
    uint64_t size = SOURCE_SIZE;

    friend void PrintTo(const SAnswerCase& c, std::ostream* out) { *out << c.name; }
};

class UrlClientAnswerTest : public UrlClientTest, public ::testing::WithParamInterface<SAnswerCase>
{
};

TEST_P(UrlClientAnswerTest, IsTakenOrRefusedWithItsTextAndNothingUnaskedIsStored)
{
    const SAnswerCase& c = GetParam();
    const QString source = MakeSource(c.size);
    CHttpSourceProcess web(source, QString::fromLatin1(c.mode), c.flags);
    ASSERT_NE(web.Port(), 0) << web.Errors();
    CPartFile& file = AddDownloadOf(QString::fromLatin1(c.name), source);
    CLogCapture log;
    CUrlClient* client = AddUrlSource(file, web.Url());

    if (!*c.fault)
    {
        ASSERT_TRUE(RunToCompletion(file)) << web.Errors() << log.lines.join(u'\n').right(3000).toStdString();
        EXPECT_TRUE(SameFileContent(QDir(incoming).filePath(QString::fromLatin1(c.name)), source));
        // A web server gives no part hashes: the parts are taken unchecked, and the whole file is judged at its end.
        const QStringList problems = log.problems.filter(
            QRegularExpression(u"^(?!Warning: Unable to hash downloaded part - hashset incomplete)"_s));
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        return;
    }
    QString fault = u"Error: HTTP socket: "_s;
    if (std::strcmp(c.fault, "*") != 0)
        fault += QString::fromLatin1(c.fault)
                     .replace(u"%1"_s, QString::number(web.Port()))
                     .replace(u"%2"_s, QString::number(c.size));
    ASSERT_TRUE(RunDownload(file, [&] { return log.Contains(fault) && !theApp.clientlist->ContainsClient(client); }))
        << fault.toStdString() << "\n"
        << log.lines.join(u'\n').right(3000).toStdString();
    // The connection went with the source, in the error state.
    EXPECT_TRUE(log.Contains(u"--- Deleted client"_s));
    EXPECT_TRUE(theApp.listensocket->GetSockets().empty() ||
                std::all_of(theApp.listensocket->GetSockets().begin(), theApp.listensocket->GetSockets().end(),
                            [](const auto* socket) { return socket->IsMarkedForDeletion(); }));
    if (c.requests != 0)
    {
        EXPECT_EQ(web.Requests().size(), c.requests);
    }
    ExpectOnlyAskedDataStored(file, web, source);
    if (!c.storesBody)
    {
        EXPECT_EQ(storedBytes, 0u) << "a refused answer's body reached the file";
    }
    EXPECT_TRUE(file.GetCorruptedParts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UrlClientAnswerTest,
    ::testing::Values(
        SAnswerCase{"Normal", "normal", {}, ""}, SAnswerCase{"BlanksInTheContentRange", "range-spaces", {}, ""},
        SAnswerCase{"HeaderOf2048Bytes", "headers-2048", {}, ""},
        SAnswerCase{"LongLineInOneRead", "long-line-whole", {}, ""},
        SAnswerCase{"CrLfSplitAcrossReads", "crlf-split", {}, ""},
        SAnswerCase{"BodyInTheHeadersRead", "body-with-header", {u"--chunk"_s, u"1000"_s}, ""},
        SAnswerCase{"BodyInSmallWrites", "normal", {u"--chunk"_s, u"4099"_s}, ""},
        SAnswerCase{"OneRedirection", "redirect-once", {}, ""},
        SAnswerCase{"Version20", "version20", {}, "Unexpected HTTP version: \"HTTP/2.0 206 Partial Content\""},
        SAnswerCase{"Status404", "status404", {}, "Unexpected HTTP status code \"404\""},
        SAnswerCase{"WrongTotal", "range-total-wrong", {}, "Unexpected HTTP header field \"Content-Range: bytes "},
        SAnswerCase{"RangeOtherThanAsked",
                    "outside-range",
                    {},
                    "Unexpected HTTP header field \"Content-Range: ",
                    1,
                    false,
                    THREE_PARTS},
        SAnswerCase{"RangePastTheEnd", "range-past-end", {}, "Unexpected HTTP header field \"Content-Range: bytes %2-"},
        SAnswerCase{
            "NoContentRange", "no-content-range", {}, "Unexpected HTTP response - No valid HTTP content range found"},
        SAnswerCase{
            "StatusLineOnly", "status-line-only", {}, "Unexpected HTTP response - No valid HTTP content range found"},
        SAnswerCase{"EmptyFirstLine", "empty-first-line", {}, "Invalid HTTP header received"},
        SAnswerCase{"HeaderOf2049Bytes", "headers-2049", {}, "Received HTTP headers exceed limit"},
        SAnswerCase{"LongLineAcrossReads", "long-line-split", {}, "Received HTTP header line exceeds limit"},
        SAnswerCase{"ZeroLengthBody", "zero-body", {}, "Unexpected HTTP header field \"Content-Length: 0\""},
        // What follows the asked range is refused as file data, or as the next answer when it comes in a read of
        // its own; what was asked is kept.
        SAnswerCase{"BodyLongerThanAsked", "body-longer", {}, "*", 0, true},
        SAnswerCase{"RedirectionToHttps",
                    "redirect-https",
                    {},
                    "Failed to process HTTP redirection URL \"https://127.0.0.1:%1/file\""},
        SAnswerCase{"RedirectionToFtp",
                    "redirect-once",
                    {u"--location"_s, u"ftp://127.0.0.1/file"_s},
                    "Failed to process HTTP redirection URL \"ftp://127.0.0.1/file\""},
        SAnswerCase{"EndlessRedirections", "redirect-loop", {}, "Max. HTTP redirection count exceeded", 3}),
    ByCaseName());

// A redirection to an address the IP filter blocks is not followed: the source goes, and the server there is never
// asked.
TEST_F(UrlClientTest, ARedirectionToABlockedAddressIsNotFollowed)
{
    const QString source = MakeSource(SOURCE_SIZE);
    CHttpSourceProcess target(source, u"normal"_s, {}, {}, u"127.0.0.2"_s);
    ASSERT_NE(target.Port(), 0) << target.Errors();
    CHttpSourceProcess web(source, u"redirect-once"_s, {u"--location"_s, target.Url()});
    ASSERT_NE(web.Port(), 0) << web.Errors();
    services.Make(&CServiceRegistry::ipfilter, QString());
    theApp.ipfilter->AddIPRange(0x7F000002, 0x7F000002, 0, "test range");
    thePrefs.SetValue(EPref::LogFilteredIPs, 1);
    CPartFile& file = AddDownloadOf(u"blocked.bin"_s, source);
    CLogCapture log;
    CUrlClient* client = AddUrlSource(file, web.Url());
    ASSERT_TRUE(RunDownload(file,
                            [&]
                            {
                                return log.Contains(u"Error: HTTP socket: Failed to connect to redirected URL"_s) &&
                                       !theApp.clientlist->ContainsClient(client);
                            }))
        << log.lines.join(u'\n').right(3000).toStdString();
    EXPECT_TRUE(log.Contains(u"127.0.0.2"_s) && log.Contains(u"IPFilter"_s)) << log.lines.join(u'\n').toStdString();
    RunEventsFor(200);
    EXPECT_TRUE(target.Requests().isEmpty());
    EXPECT_EQ(web.Requests().size(), 1);
    ExpectOnlyAskedDataStored(file, web, source);
    EXPECT_EQ(storedBytes, 0u);
}
} // namespace

namespace
{
// Whether the ranges, [start, end) each, cover [first, last] together.
bool Covered(std::vector<std::pair<uint64_t, uint64_t>> ranges, uint64_t first, uint64_t last)
{
    std::sort(ranges.begin(), ranges.end());
    uint64_t next = first;
    for (const auto& [start, end] : ranges)
        if (start <= next && end > next)
            next = end;
    return next > last;
}

// A web server and a peer feed one download: each is handed blocks of its own, and the file completes with the
// link's hash.
TEST_F(UrlClientTest, AUrlAndAPeerFeedOneDownload)
{
    const QString source = MakeSource(THREE_PARTS);
    CHttpSourceProcess web(source, u"normal"_s);
    ASSERT_NE(web.Port(), 0) << web.Errors();
    CUploaderProcess uploader(dir.path(), source, {});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"two sources.bin"_s, source);
    CLogCapture log;
    ConnectTo(file, port);
    AddUrlSource(file, web.Url());
    ASSERT_TRUE(RunToCompletion(file)) << uploader.Errors() << web.Errors()
                                       << log.lines.join(u'\n').right(3000).toStdString();
    const QString landed = QDir(incoming).filePath(u"two sources.bin"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"--ed2k"_s, u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(),
              linkHash);

    const auto fromWeb = AskedRanges(web);
    const auto fromPeer = uploader.RequestedBlocks();
    ASSERT_FALSE(fromWeb.empty());
    ASSERT_FALSE(fromPeer.empty()) << "the peer was never asked";
    for (const auto& [first, last] : fromWeb)
        for (const auto& [start, end] : fromPeer)
            EXPECT_TRUE(last < start || end <= first) << "bytes " << first << "-" << last << " asked of both";
    EXPECT_TRUE(file.GetCorruptedParts().empty());
}

// Part 0 failed its check once; while a web server's answer to a range of it is on its way, the re-check on a
// write finds the old bytes good and saves the part. The rest of the answer is no longer wanted: it passes through,
// the range ends and the next one is asked at once, not after the source's time-out. The answer is fed as it comes
// off the wire, so that the re-check falls between its blocks.
TEST_F(UrlClientTest, APartSavedWhileItsRangeIsOnItsWayLetsTheSourceGoOn)
{
    thePrefs.SetValue(EPref::ICH, 1);
    const uint64_t size = DOWNLOAD_PART + 4 * DOWNLOAD_BLOCK;
    const QString source = MakeSource(size, 31);
    const QByteArray original = ReadFile(source);
    CPartFile& file = AddDownloadOf(u"saved part.bin"_s, source);
    std::vector<FileHash> partHashes(2);
    for (size_t part = 0; part < 2; ++part)
        CMD4::Hash(original.constData() + part * DOWNLOAD_PART,
                   size_t(std::min(DOWNLOAD_PART, size - part * DOWNLOAD_PART)), partHashes[part].data());
    ASSERT_TRUE(file.SetPartHashes(partHashes));
    file.SetPartHashesNeeded(false);
    CLogCapture log;
    FailPartZeroOnce(file, original);
    if (HasFatalFailure())
        return;

    auto* client = new CUrlClient();
    theApp.clientlist->AddClient(client);
    ASSERT_TRUE(client->SetSourceUrl(u"http://127.0.0.1:8080/file"_s, 0));
    client->SetRequestedFile(&file);
    auto* socket = new CHttpClientDownSocket(*theApp.listensocket);
    socket->SetClient(client);
    client->SetSocket(socket);
    ASSERT_TRUE(client->SendHttpBlockRequests());
    const uint64_t last = client->GetRangeEnd();
    ASSERT_EQ(client->GetRangeStart(), 0u);
    ASSERT_LT(last, DOWNLOAD_PART);
    auto feed = [&](const QByteArray& bytes)
    { socket->RawBytesReceived(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())); };
    feed("HTTP/1.1 206 Partial Content\r\nContent-Length: " + QByteArray::number(last + 1) +
         "\r\nContent-Range: bytes 0-" + QByteArray::number(last) + '/' + QByteArray::number(size) + "\r\n\r\n");
    feed(original.left(qsizetype(DOWNLOAD_BLOCK)));
    file.WriteBufferedData(true);
    ASSERT_TRUE(log.Contains(u"I.C.H.: Recovered corrupted part 0"_s)) << log.lines.join(u'\n').toStdString();
    for (uint64_t at = DOWNLOAD_BLOCK; at <= last; at += 10240)
        feed(original.mid(qsizetype(at), qsizetype(std::min<uint64_t>(10240, last + 1 - at))));

    EXPECT_FALSE(socket->IsMarkedForDeletion()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(client->GetDownloadState(), DS_DOWNLOADING);
    EXPECT_EQ(client->GetRangeStart(), DOWNLOAD_PART) << "the next range is not asked";
    EXPECT_EQ(client->GetRangeEnd(), size - 1);

    // The source goes with its connection, as the fuzz of this layer lets them go.
    file.GetSourceList().remove(client);
    services.Make(&CServiceRegistry::clientlist);
    delete socket;
}

// A web server whose copy is damaged in every block answers once, then is gone: the parts it fed fail their check
// and come again from the peer, which serves each range once an upload session as upload sides do, and the file
// completes with the link's hash. Without the re-check of corrupted parts on every write, each such part is judged
// once more when the peer has sent all of it.
TEST_F(UrlClientTest, ACorruptPartFromTheUrlIsCaughtAndFetchedAgainFromThePeer)
{
    thePrefs.SetValue(EPref::ICH, 0);
    ASSERT_FALSE(thePrefs.GetBool(EPref::ICH));
    const QString source = MakeSource(THREE_PARTS);
    const QString damaged = dir.filePath(u"damaged.bin"_s);
    {
        QByteArray bytes = ReadFile(source);
        for (qsizetype at = 1000; at < bytes.size(); at += qsizetype(DOWNLOAD_BLOCK))
            bytes[at] = char(bytes[at] ^ 0x5A);
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    CHttpSourceProcess web(damaged, u"normal"_s, {u"--max-requests"_s, u"1"_s});
    ASSERT_NE(web.Port(), 0) << web.Errors();
    CUploaderProcess uploader(dir.path(), source, {u"--drop-repeats"_s});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    CPartFile& file = AddDownloadOf(u"damaged source.bin"_s, source);
    CLogCapture log;
    AddUrlSource(file, web.Url());
    ConnectTo(file, port);
    ASSERT_TRUE(RunToCompletion(file, 90000))
        << uploader.Errors() << web.Errors() << log.lines.join(u'\n').right(3000).toStdString();
    const QString landed = QDir(incoming).filePath(u"damaged source.bin"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"--ed2k"_s, u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(),
              linkHash);

    // The web server's answer reached the file and was judged corrupt.
    const auto fromWeb = AskedRanges(web);
    ASSERT_EQ(fromWeb.size(), 1u);
    EXPECT_TRUE(log.Contains(u"is corrupt"_s) || log.Contains(u"Found corrupted part"_s))
        << log.lines.join(u'\n').right(3000).toStdString();
    // Every byte it sent came again from the peer.
    EXPECT_TRUE(Covered(uploader.SentPieces(), fromWeb[0].first, fromWeb[0].second));
}

// A web server sends the first 20,000 bytes of its answer with the header, then nothing for ten minutes. On the
// first tick more than 100 seconds after that data the source's time-out ends the transfer: its connection goes,
// what came stays, the rest of the range is free for other sources, and the source waits for its next ask.
TEST_F(UrlClientTest, AWebServerThatStopsInTheMiddleOfItsAnswerTimesOut)
{
    const QString source = MakeSource(SOURCE_SIZE);
    CHttpSourceProcess web(source, u"body-with-header"_s, {u"--chunk"_s, u"20000"_s, u"--pause"_s, u"600000"_s});
    ASSERT_NE(web.Port(), 0) << web.Errors();
    CPartFile& file = AddDownloadOf(u"stalled.bin"_s, source);
    CLogCapture log;
    CUrlClient* client = AddUrlSource(file, web.Url());
    ASSERT_TRUE(RunDownload(file, [&] { return client->GetTransferredDown() >= 20000; }))
        << web.Errors() << log.lines.join(u'\n').right(3000).toStdString();
    RunEventsFor(300);
    ASSERT_EQ(client->GetTransferredDown(), 20000u);
    ASSERT_EQ(client->GetDownloadState(), DS_DOWNLOADING);
    ASSERT_EQ(file.GetDownloadingSourceCount(), 1u);
    ASSERT_NE(client->GetSocket(), nullptr);

    CClock::Advance(100000);
    file.Process(0, 1);
    EXPECT_EQ(client->GetDownloadState(), DS_DOWNLOADING) << "not yet: 100 seconds is the limit";
    CClock::Advance(1);
    file.Process(0, 1);
    EXPECT_EQ(client->GetDownloadState(), DS_ONQUEUE);
    EXPECT_EQ(client->GetSocket(), nullptr);
    EXPECT_TRUE(std::all_of(theApp.listensocket->GetSockets().begin(), theApp.listensocket->GetSockets().end(),
                            [](const auto* socket) { return socket->IsMarkedForDeletion(); }));
    EXPECT_EQ(file.GetDownloadingSourceCount(), 0u);
    EXPECT_EQ(client->GetPendingBlockCount(), 0u);
    EXPECT_FALSE(file.GetRanges().HasRequestedBlocks());
    EXPECT_EQ(file.GetRanges().GetTotalGapSize(), SOURCE_SIZE - 20000);
    // The full pass after it walks the source as one waiting to be asked.
    file.Process(0, 10);
    EXPECT_TRUE(theApp.clientlist->ContainsClient(client));
}
} // namespace
