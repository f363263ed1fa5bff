/*
 * Checks what a downloading client decides, by calling its handlers directly and reading back its
 * state, its pending blocks and the file's ranges; no socket takes part. A test adds a file and
 * mostly lets the fixture bring a source to the point where its first blocks are handed out, then
 * feeds it hand-built packets or moves the clock. Blocks are recorded twice, as pending in the
 * client and as requested in the file, so a block given up must vanish from both. Clients are
 * shared between the client list and the file's source list, which dictates the order in which
 * they are taken down.
 */
#include "DownloadPeerLink.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestNames.h"
#include "core/io/SafeMemFile.h"
#include "core/text/Localisation.h"
#include "files/partfile/DownloadFixture.h"
#include "peers/list/ClientList.h"

#include <QtEndian>

namespace
{
constexpr uint64_t PART = 9728000;
// A part is not a whole number of blocks: 52 blocks make 9584640 bytes and leave 143360 of the
// part's 9728000.
constexpr uint64_t BLOCK = 184320;

// A source whose rate, session payload and announced protocol the tests set as a session would.
class CRuleClient final : public CUpDownClient
{
public:
    explicit CRuleClient(CPartFile* file) : CUpDownClient(file, 4662, 0x0100007F, 0, 0, true) {}
    void SetExtended(uint8_t version, uint8_t compatible)
    {
        extendedVersion = version;
        compatibleClient = compatible;
    }
    // Transferring has already handed out blocks by the time a test sets these, so a test must
    // clear those blocks and ask again for the new values to count.
    void SetRateAndPayload(uint32_t rate, uint64_t payload)
    {
        downloadRate = rate;
        sessionPayloadDown = payload;
    }
};

// One download without a connection: what the download side decides is seen in its state, its blocks and the
// download's ranges.
class DownloadRulesTest : public DownloadTest
{
protected:
    // Time stands still unless a test advances it, so a limit can be met to the millisecond. The
    // client list has to exist before a test makes its first client known to it.
    void SetUp() override
    {
        DownloadTest::SetUp();
        CClock::Freeze(50000000, 1750000000);
        services.Make(&CServiceRegistry::clientlist);
    }
    void TearDown() override
    {
        // The queue takes the sources out of their downloads before the client list deletes them.
        for (CUpDownClient* client : theApp.clientlist->GetClients())
            if (CPartFile* file = client->GetRequestFile())
                file->GetSourceList().remove(client);
        DownloadTest::TearDown();
    }

    // A source that has every part and was accepted: its first blocks are handed out.
    CRuleClient* Transferring(CPartFile& file)
    {
        auto* client = new CRuleClient(&file);
        theApp.clientlist->AddClient(client);
        file.GetSourceList().push_back(client);
        QByteArray complete;
        PutLE(complete, 0, 2);
        CSafeMemFile status(Data(complete), size_t(complete.size()));
        client->ProcessFileStatus(false, status, &file);
        client->StartDownloadSession();
        return client;
    }

    // Layout: 16 bytes of file hash, then start and end as four bytes each, then the data. The end
    // is exclusive: 1000 bytes from 0 carry the end 1000.
    static QByteArray Plain(const CPartFile& file, uint64_t start, const QByteArray& data)
    {
        QByteArray payload(reinterpret_cast<const char*>(file.GetFileHash().data()), 16);
        PutLE(payload, start, 4);
        PutLE(payload, start + uint64_t(data.size()), 4);
        return payload + data;
    }
    // Unlike in the plain layout, the second number is the count of compressed bytes in this
    // packet, not an end offset. The start only says which block the stream belongs to, so
    // successive pieces of one stream carry the same start.
    static QByteArray Packed(const CPartFile& file, uint64_t start, const QByteArray& stream)
    {
        QByteArray payload(reinterpret_cast<const char*>(file.GetFileHash().data()), 16);
        PutLE(payload, start, 4);
        PutLE(payload, uint64_t(stream.size()), 4);
        return payload + stream;
    }
    // Only a QString is caught; an exception of another type leaves the helper and fails the test.
    // The fixed text for a normal return lets a missing refusal show up as a plain mismatch.
    static QString ThrownBy(const std::function<void()>& call)
    {
        try
        {
            call();
        }
        catch (const QString& text)
        {
            return text;
        }
        return u"<nothing thrown>"_s;
    }
};

TEST_F(DownloadRulesTest, NearTheEndASlowOrNewPeerGetsFewerBlocks)
{
    // The first three rows differ in rate alone: 500, 1000 and 1200 give one, two and three
    // blocks. The fourth has a high rate but a payload one byte short of 40960, and still gets one
    // block. Each of the last three rows changes one thing about the slow peer of the first row,
    // the file size, the compatible value or the extended version, and that alone brings back the
    // full three.
    struct
    {
        const char* name;
        uint64_t fileSize;
        uint8_t extendedVersion;
        uint8_t compatible;
        uint32_t rate;
        uint64_t payload;
        size_t blocks;
    } const cases[] = {
        {"slow near the end", 20000000, 0x99, 0, 500, 40960, 1},
        {"medium near the end", 20000000, 0x99, 0, 1000, 40960, 2},
        {"fast near the end", 20000000, 0x99, 0, 1200, 40960, 3},
        {"new peer near the end", 20000000, 0x99, 0, 5000, 40959, 1},
        {"slow with 40 MB left", 40000000, 0x99, 0, 500, 40960, 3},
        {"slow peer of other software", 20000000, 0x99, 1, 500, 40960, 3},
        {"slow peer without the extended protocol", 20000000, 0, 0, 500, 40960, 3},
    };
    for (const auto& c : cases)
    {
        CPartFile& file = Add(QString::fromLatin1(c.name), c.fileSize);
        CRuleClient* client = Transferring(file);
        ASSERT_EQ(client->GetDownloadState(), DS_DOWNLOADING) << c.name;
        // The blocks handed out at the session's start were chosen before the row's values were
        // set. Giving them back makes the counts below those of the new request alone.
        client->ClearDownloadBlockRequests();
        client->SetExtended(c.extendedVersion, c.compatible);
        client->SetRateAndPayload(c.rate, c.payload);
        client->SendBlockRequests();
        EXPECT_EQ(client->GetPendingBlockCount(), c.blocks) << c.name;
        EXPECT_EQ(file.GetRanges().GetRequestedBlocks().size(), c.blocks) << c.name;
    }
}

TEST_F(DownloadRulesTest, ABlockThatEndsAt4GiBNeedsThe64BitRequest)
{
    // The request carries end + 1; a peer without large-file support cannot be asked for it.
    CPartFile& file = Add(u"edge.iso"_s, 0x100000000ull);
    CRuleClient* client = Transferring(file);
    client->ClearDownloadBlockRequests();
    // Only the last block is missing.
    file.FillGap(0, 0xFFFFFFFFull - BLOCK);
    CLogCapture log;
    client->SendBlockRequests();
    ASSERT_EQ(client->GetPendingBlockCount(), 0u) << "given back";
    EXPECT_EQ(client->GetDownloadState(), DS_ERROR);
}

TEST_F(DownloadRulesTest, HundredSecondsWithoutACompleteBlockPutTheSourceBackOnTheQueue)
{
    thePrefs.SetValue(EPref::Verbose, 1);
    CPartFile& file = Add(u"slow.avi"_s, 300000);
    CRuleClient* client = Transferring(file);
    ASSERT_EQ(client->GetDownloadState(), DS_DOWNLOADING);
    ASSERT_EQ(client->GetPendingBlockCount(), 2u);

    // Exactly 100000 ms is still within the limit; the one millisecond added below is what passes
    // it.
    CClock::Advance(100000);
    EXPECT_TRUE(client->CheckDownloadTimeout());
    EXPECT_EQ(client->GetDownloadState(), DS_DOWNLOADING);

    CLogCapture log;
    CClock::Advance(1);
    EXPECT_FALSE(client->CheckDownloadTimeout());
    EXPECT_EQ(client->GetDownloadState(), DS_ONQUEUE);
    EXPECT_TRUE(log.Contains(u"Timeout. More than 100 seconds since last complete block was received."_s));
    EXPECT_EQ(client->GetPendingBlockCount(), 0u);
    EXPECT_FALSE(file.GetRanges().HasRequestedBlocks()) << "the blocks went back to the download";
    EXPECT_EQ(file.GetDownloadingSourceCount(), 0u);
}

TEST_F(DownloadRulesTest, TheThirdUnaskedQueueRankInARowBreaksTheConnectionAndTheSecondTimeBans)
{
    thePrefs.SetValue(EPref::Verbose, 1);
    CPartFile& file = Add(u"queue.avi"_s, 300000);
    auto* client = new CRuleClient(&file);
    theApp.clientlist->AddClient(client);
    client->SetIP(0x0100007F);
    client->SetDownloadState(DS_ONQUEUE);
    QByteArray rank;
    PutLE(rank, 17, 4);

    // The flag covers the first of the four ranks, so the second and third are unasked but
    // tolerated and the fourth, the third unasked one, throws. The second round needs just as
    // many, so the count does not carry over. The first throw leaves one bad request on record;
    // after the second the address is banned and the record reads 0.
    for (int connection = 1; connection <= 2; ++connection)
    {
        // The answer to our own upload request is expected and counts for nothing.
        client->SetFlag(CUpDownClient::FLAG_QUEUE_RANK_PENDING, true);
        client->OnQueueRank(Data(rank), 4);
        client->OnQueueRank(Data(rank), 4);
        client->OnQueueRank(Data(rank), 4);
        EXPECT_EQ(client->GetRemoteQueueRank(), 17);
        EXPECT_EQ(ThrownBy([&] { client->OnQueueRank(Data(rank), 4); }), u"QR flood"_s);
        EXPECT_EQ(theApp.clientlist->GetBadRequests(client), connection == 1 ? 1 : 0);
        EXPECT_EQ(theApp.clientlist->IsBannedIP(0x0100007F), connection == 2);
    }

    // While data flows a rank changes nothing, and a ranking of the wrong size is refused.
    client->SetDownloadState(DS_DOWNLOADING);
    // These four are all unasked, one more than was enough to throw above; an exception here would
    // fail the test.
    for (int i = 0; i < 4; ++i)
        client->OnQueueRank(Data(rank), 4);
    const QByteArray eleven(11, '\0');
    EXPECT_EQ(ThrownBy([&] { client->OnQueueRanking(Data(eleven), 11); }), LoadResourceString(478));
}

TEST_F(DownloadRulesTest, BadBlockDataIsRefusedOrGivenBackWithoutBeingStored)
{
    CPartFile& file = Add(u"bad.avi"_s, 300000);
    const QByteArray data = PseudoRandomBytes(BLOCK, 3);

    // Packets that cannot be right throw and end the connection.
    {
        CRuleClient* client = Transferring(file);
        // One changed byte is enough for the packet to name another file.
        QByteArray wrongHash = Plain(file, 0, data.left(1000));
        wrongHash[0] = char(wrongHash[0] ^ 0x55);
        EXPECT_EQ(
            ThrownBy([&] { client->ProcessBlockPacket(Data(wrongHash), uint32_t(wrongHash.size()), false, false); }),
            LoadResourceString(145) + u" (ProcessBlockPacket)"_s);
        QByteArray shortEnd = Plain(file, 0, data.left(1000));
        shortEnd[20] = char(0x10); // end says 1040 bytes where 1000 follow
        shortEnd[21] = char(0x04);
        EXPECT_EQ(
            ThrownBy([&] { client->ProcessBlockPacket(Data(shortEnd), uint32_t(shortEnd.size()), false, false); }),
            LoadResourceString(147) + u" (ProcessBlockPacket)"_s);
        EXPECT_TRUE(file.GetRanges().IsPureGap(0, 300000 - 1));
        // The file has just two blocks and this client holds both. They must go back, or the
        // clients in the loop below would not find them free.
        client->ClearDownloadBlockRequests();
    }

    struct
    {
        const char* name;
        QByteArray payload;
        bool packed;
    } const cases[] = {
        {"plain data beyond the block", Plain(file, BLOCK - 100, PseudoRandomBytes(200, 4)), false},
        {"corrupt zlib data", Packed(file, 0, QByteArray::fromHex("789cffffffff20676172626167650a")), true},
        {"a stream that inflates beyond its block", Packed(file, 0, ZlibCompress(QByteArray(50000000, 'z'))), true},
    };
    for (const auto& c : cases)
    {
        CRuleClient* client = Transferring(file);
        ASSERT_EQ(client->GetPendingBlockCount(), 2u) << c.name;
        ASSERT_TRUE(file.GetRanges().IsAlreadyRequested(0, BLOCK - 1)) << c.name;
        client->ProcessBlockPacket(Data(c.payload), uint32_t(c.payload.size()), c.packed, false);
        EXPECT_FALSE(file.GetRanges().IsAlreadyRequested(0, BLOCK - 1)) << c.name << ": the block went back";
        EXPECT_TRUE(file.GetRanges().IsPureGap(0, 300000 - 1)) << c.name << ": nothing was stored";
        EXPECT_EQ(client->GetDownloadState(), DS_DOWNLOADING) << c.name;
        if (c.packed)
        {
            // The rest of that block's stream is ignored until the block is asked for again.
            const QByteArray more = Packed(file, 100, ZlibCompress(data));
            client->ProcessBlockPacket(Data(more), uint32_t(more.size()), true, false);
            EXPECT_TRUE(file.GetRanges().IsPureGap(0, 300000 - 1)) << c.name;
            // The one pending block is the second, untouched one: the failed block was not asked
            // of this peer again straight away.
            EXPECT_EQ(client->GetPendingBlockCount(), 1u) << c.name;
        }
        client->ClearDownloadBlockRequests();
        // The client list deletes the clients it still holds, so the object has to leave both
        // lists before it is deleted here.
        theApp.clientlist->RemoveClient(client);
        file.GetSourceList().remove(client);
        delete client;
    }
}

TEST_F(DownloadRulesTest, AStreamThatEndsExactlyAtTheBlockEndIsStoredWhole)
{
    CPartFile& file = Add(u"exact.avi"_s, 300000);
    CRuleClient* client = Transferring(file);
    const QByteArray data = PseudoRandomBytes(BLOCK, 8);
    const QByteArray stream = ZlibCompress(data);
    // Cut so that the last piece holds only the end of the stream.
    const qsizetype cut = stream.size() - 4;
    for (const QByteArray& piece : {stream.left(cut), stream.mid(cut)})
    {
        const QByteArray payload = Packed(file, 0, piece);
        client->ProcessBlockPacket(Data(payload), uint32_t(payload.size()), true, false);
    }
    EXPECT_TRUE(file.GetRanges().IsRangeComplete(0, BLOCK - 1));
    EXPECT_FALSE(file.GetRanges().IsAlreadyRequested(0, BLOCK - 1));
}

TEST_F(DownloadRulesTest, AStatusOfAnotherPartCountIsRefusedAndAnUnwantedHashSetToo)
{
    // Five bytes short of three full parts still makes three parts. The status below claims four,
    // with a bitmap of four set bits.
    CPartFile& file = Add(u"three.avi"_s, 3 * PART - 5);
    auto* client = new CRuleClient(&file);
    theApp.clientlist->AddClient(client);
    QByteArray status;
    PutLE(status, 4, 2);
    status.append('\x0F');
    CSafeMemFile wrong(Data(status), size_t(status.size()));
    EXPECT_TRUE(ThrownBy([&] { client->ProcessFileStatus(false, wrong, &file); })
                    .startsWith(u"ProcessFileStatus - wrong part number recv=4  expected=3"_s));
    // The refusal comes before anything is taken over from the status, so the client still knows
    // no parts.
    EXPECT_EQ(client->GetPartCount(), 0);
    EXPECT_FALSE(client->HasPartMap());

    // A status with part count 0 makes a complete source.
    QByteArray complete;
    PutLE(complete, 0, 2);
    CSafeMemFile all(Data(complete), size_t(complete.size()));
    client->ProcessFileStatus(false, all, &file);
    EXPECT_TRUE(client->IsCompleteSource());
    EXPECT_EQ(client->GetAvailablePartCount(), 3);

    // The size is right, a count of 3 and three hashes of 16 bytes, so the refusals below are not
    // about the length. The first is because no hash set was requested; the second, with the
    // request flag set, is because these hashes do not give the file's hash.
    QByteArray hashSet(reinterpret_cast<const char*>(file.GetFileHash().data()), 16);
    PutLE(hashSet, 3, 2);
    hashSet.append(QByteArray(48, '\x01'));
    EXPECT_EQ(ThrownBy([&] { client->ProcessHashSet(Data(hashSet), uint32_t(hashSet.size())); }),
              u"unwanted hashset"_s);
    client->SetFlag(CUpDownClient::FLAG_HASHSET_REQUESTING, true);
    // Cleared first, so that finding it set again below shows that the refusal did it.
    file.SetPartHashesNeeded(false);
    EXPECT_EQ(ThrownBy([&] { client->ProcessHashSet(Data(hashSet), uint32_t(hashSet.size())); }),
              LoadResourceString(146));
    EXPECT_TRUE(file.ArePartHashesNeeded()) << "another source is asked";
}
} // namespace
