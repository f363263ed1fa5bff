#include "DownloadSessionFixture.h"
#include "core/crypto/AICHHash.h"
#include "core/crypto/SHA.h"
#include "files/hashing/AICHHashTree.h"

#include <algorithm>
#include <set>

namespace
{
constexpr uint64_t PART = DOWNLOAD_PART;
constexpr uint64_t BLOCK = DOWNLOAD_BLOCK;

// The MD4 of each part of a file of two parts, as its hash set names them.
std::vector<std::array<uint8_t, 16>> TwoPartHashesOf(const QByteArray& original)
{
    std::vector<std::array<uint8_t, 16>> partHashes(2);
    const auto size = uint64_t(original.size());
    for (size_t part = 0; part < 2; ++part)
        CMD4::Hash(original.constData() + part * PART, size_t(std::min(PART, size - part * PART)),
                   partHashes[part].data());
    return partHashes;
}

struct SSessionCase
{
    const char* name;
    bool compressed;
};

class DownloadSessionCaseTest : public DownloadSessionTest, public ::testing::WithParamInterface<SSessionCase>
{
};

TEST_P(DownloadSessionCaseTest, AFileOfTwoPartsCompletesFromOneSource)
{
    const QString sourcePath = dir.filePath(u"source.bin"_s);
    const uint64_t size = PART + 3 * BLOCK + 777;
    WritePseudoRandomFile(sourcePath, size, 91);
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const std::vector<std::array<uint8_t, 16>> partHashes = TwoPartHashesOf(ReadFile(sourcePath));

    CPartFile& file = AddDownloadOf(u"movie.avi"_s, sourcePath);
    ASSERT_TRUE(file.ArePartHashesNeeded());
    CUpDownClient* client = Connect(file);

    // The file request: the name, then the file id, as a peer without multi-packets gets them.
    CDownloadPeerLink::SFrame frame;
    ASSERT_TRUE(peer.Next(*client, frame));
    EXPECT_EQ(frame.opcode, OP_REQUESTFILENAME);
    EXPECT_EQ(frame.payload, FileHashOf(file));
    ASSERT_TRUE(peer.Next(*client, frame));
    EXPECT_EQ(frame.opcode, OP_SETREQFILEID);

    QByteArray name = FileHashOf(file);
    PutLE(name, 9, 2);
    name += "movie.avi";
    CSafeMemFile nameData(Data(name) + 16, size_t(name.size() - 16));
    client->ProcessFileInfo(nameData, &file);
    const QByteArray status = StatusAnswer(file, file.GetED2KPartCount(), {0, 1});
    CSafeMemFile statusData(Data(status) + 16, size_t(status.size() - 16));
    client->ProcessFileStatus(false, statusData, &file);
    EXPECT_EQ(client->GetAvailablePartCount(), 2);

    // Only one source is asked for the hash set; it answers and is asked for an upload slot.
    ASSERT_TRUE(peer.Next(*client, frame));
    EXPECT_EQ(frame.opcode, OP_HASHSETREQUEST);
    EXPECT_EQ(client->GetDownloadState(), DS_REQHASHSET);
    EXPECT_FALSE(file.ArePartHashesNeeded());
    const QByteArray hashSet = HashSetAnswer(file, partHashes);
    client->ProcessHashSet(Data(hashSet), uint32_t(hashSet.size()));
    ASSERT_TRUE(peer.Next(*client, frame));
    EXPECT_EQ(frame.opcode, OP_STARTUPLOADREQ);
    EXPECT_EQ(client->GetDownloadState(), DS_ONQUEUE);

    client->OnUploadAccepted();
    EXPECT_EQ(client->GetDownloadState(), DS_DOWNLOADING);
    EXPECT_EQ(file.GetDownloadingSourceCount(), 1u);

    // Three blocks at a time, each on the block grid; every completed block brings the next request.
    ASSERT_TRUE(peer.Next(*client, frame));
    ASSERT_EQ(frame.opcode, OP_REQUESTPARTS);
    EXPECT_EQ(frame.payload.size(), 40);
    auto ranges = RequestedRanges(frame);
    ASSERT_EQ(ranges.size(), 3u);
    for (const auto& [start, end] : ranges)
    {
        // Blocks keep to the hash-tree grid of their part.
        EXPECT_EQ(start % PART % BLOCK, 0u);
        EXPECT_TRUE(end % PART % BLOCK == 0 || end == size) << end;
    }

    // The peer serves each range once, however often it is named.
    std::set<uint64_t> served;
    for (int round = 0; round < 200 && client->GetDownloadState() == DS_DOWNLOADING; ++round)
    {
        for (const auto& [start, end] : ranges)
            if (served.insert(start).second)
                Serve(*client, file, source, start, end, GetParam().compressed);
        if (client->GetDownloadState() != DS_DOWNLOADING)
            break;
        ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS));
        ranges = RequestedRanges(frame);
    }
    EXPECT_FALSE(file.GetRanges().HasGaps());
    if (!GetParam().compressed)
    {
        EXPECT_EQ(client->GetTransferredDown(), size);
    }

    // Nothing is left to ask for: the transfer is cancelled and the download finishes.
    ASSERT_TRUE(peer.Next(*client, frame, OP_CANCELTRANSFER));
    EXPECT_EQ(client->GetDownloadState(), DS_NONEEDEDPARTS);
    EXPECT_EQ(file.GetDownloadingSourceCount(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return file.GetStatus(true) == StatusComplete || file.IsCompletionFailed(); }, 120000));
    const QString landed = QDir(incoming).filePath(u"movie.avi"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(), linkHash);
    EXPECT_TRUE(SameFileContent(landed, sourcePath));
}

// A block whose compressed data failed to inflate is lost as sent, and the peer drops a repeated request for it in
// this session: it goes back to the download at once, the next request names the two others and a new block, and
// what still comes of the broken stream is not taken.
TEST_F(DownloadSessionTest, ABlockThatFailedToInflateIsNotNamedAgainInItsSession)
{
    const QString sourcePath = dir.filePath(u"source.txt"_s);
    const uint64_t size = PART + 4 * BLOCK;
    const QByteArray original(qsizetype(size), 'x');
    WriteFile(sourcePath, original);
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const std::vector<std::array<uint8_t, 16>> partHashes = TwoPartHashesOf(original);
    CPartFile& file = AddDownloadOf(u"notes.txt"_s, sourcePath);
    CUpDownClient* client = Connect(file);
    AnswerUntilTheUploadRequest(*client, file, {0, 1}, partHashes);
    if (HasFatalFailure())
        return;
    client->OnUploadAccepted();
    CDownloadPeerLink::SFrame frame;
    ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS));
    const auto first = RequestedRanges(frame);
    ASSERT_EQ(first.size(), 3u);
    const auto [failedStart, failedEnd] = first[0];

    // The first block's whole stream in one packet, its header spoiled.
    QByteArray packed = ZlibCompress(original.mid(qsizetype(failedStart), qsizetype(failedEnd - failedStart)));
    ASSERT_LT(packed.size(), 10240);
    packed[0] = char(packed[0] ^ 0x01);
    QByteArray payload = FileHashOf(file);
    PutLE(payload, failedStart, 4);
    PutLE(payload, uint64_t(packed.size()), 4);
    payload += packed;
    client->ProcessBlockPacket(Data(payload), uint32_t(payload.size()), true, false);

    ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS));
    const auto next = RequestedRanges(frame);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0], first[1]);
    EXPECT_EQ(next[1], first[2]);
    EXPECT_EQ(std::count(first.begin(), first.end(), next[2]), 0);
    EXPECT_EQ(client->GetPendingBlockCount(), 3u);
    EXPECT_FALSE(file.GetRanges().IsAlreadyRequested(failedStart, failedEnd - 1)) << "the block is free for others";
    Serve(*client, file, source, failedStart, failedEnd, true);
    EXPECT_TRUE(file.GetRanges().IsPureGap(failedStart, failedEnd - 1));
}

// The receive limit of a transferring source holds back what its peer sent: a hash set it never asked for. Nothing
// else comes for 100 seconds; the time-out ends the transfer and lifts the limit, what was held back is read after
// the tick that ran the time-out, and it ends the source with its connection.
TEST_F(DownloadSessionTest, ASourceThatItsTimeOutEndsThroughWhatItsLimitHeldBackIsNotTouchedAfter)
{
    const QString sourcePath = dir.filePath(u"source.bin"_s);
    WritePseudoRandomFile(sourcePath, PART + 3 * BLOCK, 61);
    const std::vector<std::array<uint8_t, 16>> partHashes = TwoPartHashesOf(ReadFile(sourcePath));
    CPartFile& file = AddDownloadOf(u"held back.bin"_s, sourcePath);
    CUpDownClient* client = Connect(file);
    AnswerUntilTheUploadRequest(*client, file, {0, 1}, partHashes);
    if (HasFatalFailure())
        return;
    client->OnUploadAccepted();
    CDownloadPeerLink::SFrame frame;
    ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS));
    client->SetDownloadLimit(0);
    peer.Socket()->write(Frame(PROT_EDONKEY, OP_HASHSETANSWER, HashSetAnswer(file, partHashes)));
    peer.Socket()->flush();
    RunEventsFor(300);
    ASSERT_TRUE(theApp.clientlist->ContainsClient(client)) << "read although the limit held it back";
    ASSERT_EQ(client->GetDownloadState(), DS_DOWNLOADING);

    CClock::Advance(100001);
    file.Process(0, 1);
    RunEventsFor(300);
    EXPECT_FALSE(theApp.clientlist->ContainsClient(client));
    EXPECT_TRUE(file.GetSourceList().empty());
    EXPECT_EQ(file.GetDownloadingSourceCount(), 0u);
}

// The first block of part 0 came damaged from another source; the peer sends the rest of the part, which then
// fails its check. The peer serves each range once a session, as upload sides do, so it is not asked again in
// this session for what it sent: it gets the other blocks, then the session is ended and a new one asked for,
// which brings the part again.
TEST_F(DownloadSessionTest, APartThatFailedAfterThePeerSentItComesAgainInItsNextSession)
{
    const QString sourcePath = dir.filePath(u"source.bin"_s);
    const uint64_t size = PART + 6 * BLOCK + 777;
    WritePseudoRandomFile(sourcePath, size, 47);
    const QByteArray original = ReadFile(sourcePath);
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const std::vector<std::array<uint8_t, 16>> partHashes = TwoPartHashesOf(original);
    CPartFile& file = AddDownloadOf(u"twice.bin"_s, sourcePath);
    CUpDownClient* client = Connect(file);
    AnswerUntilTheUploadRequest(*client, file, {0, 1}, partHashes);
    if (HasFatalFailure())
        return;
    QByteArray damaged = original.left(qsizetype(BLOCK));
    damaged[77] = char(damaged[77] ^ 0x5A);
    ASSERT_EQ(file.StoreReceivedBlock(BLOCK, Data(damaged), 0, BLOCK - 1, nullptr, nullptr), BLOCK);

    // Serves what a session names, each range once, and judges part 0 the first time it is whole. Returns the
    // frame that ended the run of block requests.
    bool judged = false;
    const auto serveSession = [&](std::set<std::pair<uint64_t, uint64_t>>& served, CDownloadPeerLink::SFrame& frame)
    {
        for (;;)
        {
            ASSERT_TRUE(peer.Next(*client, frame))
                << "the download waits for blocks the peer does not send twice in a session";
            if (frame.opcode != OP_REQUESTPARTS)
                return;
            for (const auto& range : RequestedRanges(frame))
                if (served.insert(range).second)
                    Serve(*client, file, source, range.first, range.second, false);
            if (!judged && file.GetRanges().IsRangeComplete(0, PART - 1))
            {
                judged = true;
                file.WriteBufferedData(true);
                ASSERT_EQ(file.GetCorruptedParts(), (std::vector<uint16_t>{0}));
            }
        }
    };
    CDownloadPeerLink::SFrame frame;
    client->OnUploadAccepted();
    std::set<std::pair<uint64_t, uint64_t>> first;
    serveSession(first, frame);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(file.GetCorruptedParts(), (std::vector<uint16_t>{0}));
    // The damaged block was asked of the peer after the verdict: it had not sent it.
    EXPECT_TRUE(first.contains({0, BLOCK}));
    EXPECT_EQ(frame.opcode, OP_CANCELTRANSFER);
    ASSERT_TRUE(peer.Next(*client, frame));
    EXPECT_EQ(frame.opcode, OP_STARTUPLOADREQ);
    EXPECT_EQ(client->GetDownloadState(), DS_ONQUEUE);

    // The next session asks for the rest of part 0 again, all of which the peer sent in the first.
    client->OnUploadAccepted();
    std::set<std::pair<uint64_t, uint64_t>> second;
    serveSession(second, frame);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(frame.opcode, OP_CANCELTRANSFER);
    EXPECT_EQ(client->GetDownloadState(), DS_NONEEDEDPARTS);
    EXPECT_EQ(second.size(), size_t((PART + BLOCK - 1) / BLOCK - 1));
    for (const auto& range : second)
        EXPECT_TRUE(first.contains(range)) << range.first;
    ASSERT_TRUE(WaitUntil([&] { return file.GetStatus(true) == StatusComplete || file.IsCompletionFailed(); }, 120000));
    const QString landed = QDir(incoming).filePath(u"twice.bin"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(), linkHash);
}

INSTANTIATE_TEST_SUITE_P(Blocks, DownloadSessionCaseTest,
                         ::testing::Values(SSessionCase{"Plain", false}, SSessionCase{"Compressed", true}),
                         ByCaseName());

TEST_F(DownloadSessionTest, TheLastPartOfAFileAbove4GiBComesWith64BitRequestsAndChecksOut)
{
    thePrefs.SetValue(EPref::SparsePartFiles, 1);
    const uint64_t size = 4500000000ull;
    const uint64_t parts = (size + PART - 1) / PART;
    const uint64_t lastStart = (parts - 1) * PART;
    const QString sourcePath = dir.filePath(u"large.bin"_s);
    {
        QFile out(sourcePath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(qint64(size)));
        ASSERT_TRUE(out.seek(qint64(lastStart)));
        ASSERT_EQ(out.write(PseudoRandomBytes(size_t(size - lastStart), 5)), qint64(size - lastStart));
    }
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));

    // The other parts never arrive here; their hashes only have to make up the file hash.
    std::vector<std::array<uint8_t, 16>> partHashes(parts);
    for (uint64_t part = 0; part + 1 < parts; ++part)
        partHashes[part].fill(uint8_t(part));
    ASSERT_TRUE(source.seek(qint64(lastStart)));
    const QByteArray last = source.read(qint64(size - lastStart));
    CMD4::Hash(last.constData(), size_t(last.size()), partHashes.back().data());
    std::array<uint8_t, 16> fileHash{};
    CMD4::Hash(partHashes.data(), partHashes.size() * 16, fileHash.data());
    const QString link =
        u"ed2k://|file|large.iso|"_s + QString::number(size) + u'|' + HashToHexString(fileHash.data()) + u"|/"_s;
    std::unique_ptr<CPartFile> created = CPartFile::CreateFromLinkText(link, 0, context);
    CPartFile& file = *created;
    theApp.downloadqueue->AddDownload(std::move(created), false);
    ASSERT_TRUE(file.IsLargeFile());

    // The peer announces large-file support (bit 4 of its second option word).
    CUpDownClient* client = Connect(file, {IntTag(0xFE, 1u << 4)});
    AnswerUntilTheUploadRequest(*client, file, {uint32_t(parts - 1)}, partHashes);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(client->SupportsLargeFiles());
    client->OnUploadAccepted();
    CDownloadPeerLink::SFrame frame;

    std::set<uint64_t> served;
    while (client->GetDownloadState() == DS_DOWNLOADING)
    {
        ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS_I64));
        EXPECT_EQ(frame.protocol, PROT_EXTENDED);
        EXPECT_EQ(frame.payload.size(), 64);
        for (const auto& [start, end] : RequestedRanges(frame))
        {
            ASSERT_GE(start, lastStart);
            if (served.insert(start).second)
                Serve(*client, file, source, start, end, false);
        }
    }
    EXPECT_EQ(client->GetDownloadState(), DS_NONEEDEDPARTS);
    file.WriteBufferedData(true);
    EXPECT_TRUE(file.GetRanges().IsRangeComplete(lastStart, size - 1));
    EXPECT_TRUE(file.GetCorruptedParts().empty());
    QFile data(file.GetFilePath());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    ASSERT_TRUE(data.seek(qint64(lastStart)));
    EXPECT_EQ(data.read(qint64(size - lastStart)), last);
}
struct SRecoveryCase
{
    const char* name;
    bool hashTree; // the part's good blocks come back through its hash tree; else the re-check on writes
};

class PendingRecoveryTest : public DownloadSessionTest, public ::testing::WithParamInterface<SRecoveryCase>
{
};

// Part 0 failed its check once; while the peer has blocks of it pending, the part is saved (the re-check finds the
// old bytes good, or the hash tree gives its good blocks back). The peer's data for those blocks is then no longer
// wanted: the blocks are done and the peer is asked for the rest of the file at once, not after its time-out.
TEST_P(PendingRecoveryTest, APartSavedUnderPendingBlocksLetsThePeerGoOnAtOnce)
{
    const bool hashTree = GetParam().hashTree;
    thePrefs.SetValue(EPref::ICH, hashTree ? 0 : 1);
    const QString sourcePath = dir.filePath(u"source.bin"_s);
    const uint64_t size = PART + 4 * BLOCK;
    WritePseudoRandomFile(sourcePath, size, 17);
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    const std::vector<std::array<uint8_t, 16>> partHashes = TwoPartHashesOf(original);

    CPartFile& file = AddDownloadOf(u"movie.avi"_s, sourcePath);
    CUpDownClient* client = Connect(file);
    AnswerUntilTheUploadRequest(*client, file, {0, 1}, partHashes);
    if (HasFatalFailure())
        return;

    CLogCapture log;
    FailPartZeroOnce(file, original);
    if (HasFatalFailure())
        return;

    client->OnUploadAccepted();
    CDownloadPeerLink::SFrame frame;
    ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS));
    auto ranges = RequestedRanges(frame);
    ASSERT_EQ(ranges,
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, BLOCK}, {BLOCK, 2 * BLOCK}, {2 * BLOCK, 3 * BLOCK}}));

    std::set<uint64_t> served;
    auto serve = [&](uint64_t start, uint64_t end)
    {
        if (served.insert(start).second)
            Serve(*client, file, source, start, end, false);
    };
    if (hashTree)
    {
        // The tree of the whole file, verified, as a peer's recovery answer leaves it; the first block still
        // differs on disk, the other nine of the gap are good.
        CAICHFileHashSet& tree = file.GetAICHHashset();
        tree.SetFileSize(size);
        for (uint64_t start = 0; start < size; start += PART)
        {
            const uint64_t length = std::min(PART, size - start);
            CKnownFile::CreateHash(reinterpret_cast<const uint8_t*>(original.constData()) + start, length, nullptr,
                                   tree.GetHashTree().FindHash(start, length));
        }
        CSHA sha;
        tree.GetHashTree().ReCalculateHash(sha, false);
        ASSERT_TRUE(tree.HasValidMasterHash());
        tree.SetStatus(AICHStatusVerified);
        file.ProcessAICHRecoveryData(0);
        ASSERT_TRUE(log.Contains(u"AICH successfully recovered"_s)) << log.lines.join(u'\n').toStdString();
        ASSERT_TRUE(file.GetRanges().IsPureGap(0, BLOCK - 1));
    }
    serve(0, BLOCK);
    ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS, 5000));
    ranges = RequestedRanges(frame);
    if (!hashTree)
    {
        // The good first block makes the old bytes a good part: the re-check on the write saves it.
        file.WriteBufferedData(true);
        ASSERT_TRUE(log.Contains(u"I.C.H.: Recovered corrupted part 0"_s)) << log.lines.join(u'\n').toStdString();
    }
    ASSERT_TRUE(file.GetRanges().IsRangeComplete(0, PART - 1));

    // The peer sends what it was asked; every request from now on is for part 1 alone, and the file completes.
    bool recoveredAsked = false;
    for (int round = 0; round < 20 && client->GetDownloadState() == DS_DOWNLOADING; ++round)
    {
        for (const auto& [start, end] : ranges)
            serve(start, end);
        if (client->GetDownloadState() != DS_DOWNLOADING)
            break;
        ASSERT_TRUE(peer.Next(*client, frame, OP_REQUESTPARTS, 5000))
            << "the peer was asked for nothing more; pending blocks: " << client->GetPendingBlockCount();
        ranges = RequestedRanges(frame);
        for (const auto& [start, end] : ranges)
            recoveredAsked = recoveredAsked || start < PART;
    }
    EXPECT_FALSE(recoveredAsked);
    ASSERT_TRUE(peer.Next(*client, frame, OP_CANCELTRANSFER));
    EXPECT_EQ(client->GetDownloadState(), DS_NONEEDEDPARTS);
    ASSERT_TRUE(WaitUntil([&] { return file.GetStatus(true) == StatusComplete || file.IsCompletionFailed(); }, 120000));
    const QString landed = QDir(incoming).filePath(u"movie.avi"_s);
    EXPECT_EQ(QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, landed})).trimmed(), linkHash);
}

INSTANTIATE_TEST_SUITE_P(Recovery, PendingRecoveryTest,
                         ::testing::Values(SRecoveryCase{"ReCheckOnWrite", false}, SRecoveryCase{"HashTree", true}),
                         ByCaseName());
} // namespace

namespace
{
// The hash-tree root comes as a packet of its own (file hash, root) and inside a multipacket answer, whose file
// is the packet's (root only). Either way the whole answer is read and the root is kept as the peer's.
TEST_F(DownloadSessionTest, AHashTreeRootIsTakenAloneAndInsideAMultiPacketAnswer)
{
    const QString sourcePath = dir.filePath(u"source.bin"_s);
    WritePseudoRandomFile(sourcePath, PART + 1000, 17);
    CPartFile& file = AddDownloadOf(u"movie.avi"_s, sourcePath);
    CUpDownClient* client = Connect(file);
    const QByteArray root = PseudoRandomBytes(CAICHHash::HASHSIZE, 3);
    for (const bool alone : {true, false})
    {
        SCOPED_TRACE(alone ? "alone" : "inside a multipacket answer");
        const QByteArray answer = (alone ? FileHashOf(file) : QByteArray()) + root;
        CSafeMemFile data(Data(answer), size_t(answer.size()));
        client->ProcessAICHFileHash(&data, alone ? nullptr : &file);
        EXPECT_EQ(data.GetPosition(), uint64_t(answer.size()));
        ASSERT_NE(client->GetReqFileAICHHash(), nullptr);
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char*>(client->GetReqFileAICHHash()->GetRawHash()), CAICHHash::HASHSIZE),
            root);
    }
}
} // namespace
