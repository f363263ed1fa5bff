/*
 * Checks which blocks the receiving side accepts, when it flushes, how it grows the data file,
 * what it does on a full disk and how it judges finished parts. The tests store blocks through the
 * fixture, flush, and then compare the ranges, the counters, the stub's records and the bytes in
 * the file. After a forced flush the results can be checked at once; after an unforced one the
 * work may still be on another thread, so the tests wait for it. Corruption is made by sending a
 * changed copy while the hashes come from the untouched source.
 */
#include "files/partfile/PartFileDataFixture.h"

#include <QCoreApplication>
#include <algorithm>
#include <random>

namespace
{

TEST_F(PartFileDataTest, BlocksInAnyOrderAndOverlapGiveTheSourceFile)
{
    Start(2 * P + 1000000);
    // A buffer of 4 MiB for a file of about 20 MB, so flushes fall due while blocks are still
    // arriving.
    data.SetSettings(SDataFileSettings{4 * 1024 * 1024, 60000, false, false, 0});
    std::mt19937 generator(7);
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    for (uint64_t start = 0; start < source.size();)
    {
        // Lengths run from 1 to 300,000, so blocks cross part borders and do not line up with hash
        // blocks; the end is cut to the file's last byte.
        const uint64_t length = 1 + generator() % 300000;
        const uint64_t end = std::min<uint64_t>(start + length, source.size()) - 1;
        blocks.emplace_back(start, end);
        // Overlapping repeats, as from two peers asked for neighbouring ranges.
        if (generator() % 4 == 0 && end > start + 10)
            blocks.emplace_back(start + 5, end - 5);
        // The next block starts right behind this one. The blocks without the repeats thus cover
        // the file with no hole, and any gap left at the end is an error of the receiving side.
        start = end + 1;
    }
    std::shuffle(blocks.begin(), blocks.end(), generator);
    CStandInPeer peer(0x0100007F);
    for (const auto& [start, end] : blocks)
    {
        Store(start, end, &peer);
        if (data.IsFlushDue())
            data.WriteBufferedData();
    }
    // No flush and no wait come after the loop: the block that closes the last gap has to bring
    // everything to disk and have it judged before its call returns.
    EXPECT_FALSE(data.Ranges().HasGaps());
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    EXPECT_EQ(download.completions, 1);
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{2, 1, 0}));
    EXPECT_TRUE(data.GetCorruptedParts().empty());
    EXPECT_TRUE(DataFileMatchesSource());
}

TEST_F(PartFileDataTest, CountersAndRejectedBlocks)
{
    Start(2 * P);
    // 10,240 bytes that came as 8,000 compressed ones.
    const double sessionGain = CPreferenceStore::GetSessionStat(EStat::SavedFromCompression);
    EXPECT_EQ(data.StoreReceivedBlock(8000, source.data(), 0, 10239, nullptr, nullptr), 10240u);
    EXPECT_EQ(data.GetTransferred(), 8000u);
    EXPECT_EQ(data.GetCompressionGain(), 2240u);
    // The session's count outlives a single test, so its growth is compared and not its value:
    // 10,240 - 8,000 = 2,240.
    EXPECT_EQ(CPreferenceStore::GetSessionStat(EStat::SavedFromCompression) - sessionGain, 2240.0);

    // A range already received is dropped but still counted.
    EXPECT_EQ(data.StoreReceivedBlock(10240, source.data(), 0, 10239, nullptr, nullptr), 0u);
    // The count follows what came over the network, compressed or dropped: 8,000 + 10,240 =
    // 18,240.
    EXPECT_EQ(data.GetTransferred(), 18240u);

    // Part 1 verified; a block reaching into it is dropped.
    for (uint64_t start = P; start < 2 * P; start += B)
        Store(start, std::min(start + B, 2 * P) - 1);
    // Forced, so that part 1 is written, hashed and verified before the next block tries to reach
    // into it.
    data.WriteBufferedData(true);
    ASSERT_EQ(download.verified, (std::vector<uint16_t>{1}));
    // The range has 100 bytes in part 0 and 101 in part 1. It is dropped as a whole, not cut at
    // the border, so the 100 bytes of part 0 stay missing.
    EXPECT_EQ(Store(P - 100, P + 100), 0u);
    EXPECT_TRUE(data.Ranges().IsPureGap(P - 100, P - 1));
}

TEST_F(PartFileDataTest, RequestedBlockCountsWhatArrived)
{
    Start(P);
    // The ranges get the address of this object, and the store call adds to its count directly.
    Requested_Block_Struct block{0, B - 1};
    data.Ranges().AddRequestedBlock(&block);
    data.StoreReceivedBlock(1000, source.data(), 0, 999, &block, nullptr);
    EXPECT_EQ(block.transferred, 1000u);
}

TEST_F(PartFileDataTest, FlushRules)
{
    Start(P);
    CClock::Freeze(100000, 1000);
    data.SetSettings(SDataFileSettings{512000, 60000, false, false, 0});
    // Flushing the empty buffer starts the interval at the frozen time, so the checks that follow
    // see the size rule alone.
    data.WriteBufferedData();
    Store(0, 511999);
    EXPECT_FALSE(data.IsFlushDue());
    // The limit itself is not yet due: 512,000 buffered bytes wait, and this single byte makes it
    // 512,001.
    Store(512000, 512000);
    EXPECT_TRUE(data.IsFlushDue());
    FlushAndWait();
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);

    Store(600000, 600999);
    CClock::Advance(60000);
    EXPECT_FALSE(data.IsFlushDue());
    // The age rule is just as strict: after exactly 60,000 nothing is due, after 60,001 it is.
    CClock::Advance(1);
    EXPECT_TRUE(data.IsFlushDue());
    // The clock is shared by the whole process, so it must run again before other tests use it.
    CClock::Release();
}

TEST_F(PartFileDataTest, LargeGrowthRunsOnTheAllocationThread)
{
    Start(3 * P);
    data.Writer().SetSparse(false);

    // 1 MB of growth is done inline.
    Store(0, 999999);
    FlushAndWait();
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    EXPECT_EQ(data.Writer().GetLength(), 1000000u);

    // 10 MB more go to the thread; the data waits in memory.
    Store(11000000, 11099999);
    // The file has to grow from 1,000,000 to 11,100,000 bytes. This call returns without having
    // written, which is why the 100,000 bytes still count as buffered below.
    data.WriteBufferedData();
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 100000u);
    ASSERT_TRUE(WaitUntil([&] { return !data.Writer().IsAllocating(); }));
    // Lets the main thread handle what the allocation thread posted, so that a failure would be on
    // record before the next check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(download.failures.empty());
    EXPECT_GE(data.Writer().GetLength(), 11100000u);
    // The room exists now, so this flush can write the bytes that waited.
    FlushAndWait();
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);

    std::vector<uint8_t> back(100000);
    data.Writer().Read(11000000, back.data(), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), source.begin() + 11000000));
}

TEST_F(PartFileDataTest, AllocationIsCancelledWithoutKillingTheThread)
{
    Start(3 * P);
    data.Writer().SetSparse(false);
    SDataFileSettings settings;
    // Asks for the whole file at the first write: 1,000 bytes of data make the file grow to 3 * P,
    // which gives the thread enough work to be interrupted.
    settings.allocateFullFile = true;
    data.SetSettings(settings);
    Store(0, 999);
    data.WriteBufferedData();
    // Closing while the thread grows the file stops it and still writes what is buffered.
    data.FlushBeforeClosing();
    EXPECT_FALSE(data.Writer().IsAllocating());
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    std::vector<uint8_t> back(1000);
    data.Writer().Read(0, back.data(), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), source.begin()));
    // The full length is expected whether or not the thread had reached its end when it was
    // stopped.
    EXPECT_EQ(data.Writer().GetLength(), 3 * P);
}

TEST_F(PartFileFullDiskTest, FullDiskPausesAndLosesNoBufferedData)
{
    CLogCapture log;
    BufferMoreThanTheDiskHolds();
    data.WriteBufferedData(true);

    // One report for the whole flush, although many blocks were waiting. No part.met is saved
    // after it, as checked below.
    EXPECT_EQ(download.failures, (std::vector{IPartFileDataOwner::EWriteFailure::DiskFullPaused}));
    EXPECT_TRUE(log.Contains("You have insufficient diskspace to download \"movie.avi\"!"));
    EXPECT_GT(data.Ranges().GetBufferedBytes(), 0u);
    EXPECT_EQ(download.saves, 0);

    ASSERT_TRUE(disk->Remount("size=16m"));
    // Nothing is stored again in between: what did not fit must come from the buffer, and the
    // comparison covers all 2,500,000 bytes, also those written before the disk was full.
    data.WriteBufferedData(true);
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    std::vector<uint8_t> back(2500000);
    data.Writer().Read(0, back.data(), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), source.begin()));
}

TEST_F(PartFileFullDiskTest, MinimumFreeSpaceStopsBeforeWriting)
{
    Start(3000000);
    SDataFileSettings settings;
    settings.checkDiskspace = true;
    settings.minFreeDiskSpace = 600000;
    data.SetSettings(settings);
    // The block would fit, but of the 1,048,576 bytes at most 548,576 would be left, less than the
    // 600,000 to be kept free. The flush has to stop before it writes or grows anything.
    Store(0, 499999);
    data.WriteBufferedData(true);
    EXPECT_EQ(download.failures, (std::vector{IPartFileDataOwner::EWriteFailure::OutOfSpace}));
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 500000u);
    EXPECT_EQ(data.Writer().GetLength(), 0u);
}

TEST_F(PartFileDataTest, PartMetNeverClaimsBufferedBytes)
{
    Start(P);
    // A buffer far larger than the file, so no flush falls due by size and the test decides when
    // bytes reach the disk.
    data.SetSettings(SDataFileSettings{100 * 1024 * 1024, 60000, false, false, 0});
    Store(0, 99999);
    download.SavePartMet(); // a save between flushes, as pausing or a priority change does
    // The buffered range is listed as a gap of its own beside the real one; the two touch but are
    // not merged, and the comparison depends on that.
    ASSERT_EQ(download.savedGaps, (std::vector<Gap_Struct>{{0, 99999}, {100000, P - 1}}));
    data.WriteBufferedData(true);
    EXPECT_EQ(download.savedGaps, (std::vector<Gap_Struct>{{100000, P - 1}}));
}

// The corrupt case of P + 10 bytes still expects a verified part: without part hashes there is
// nothing to compare with, so the data is accepted and the hashes are marked as needed.
struct HashCase
{
    const char* name;
    uint64_t size;
    bool partHashes;
    bool corrupt;
    bool verified;
    bool hashesNeeded;
};

// One part not of full size is checked against the file hash, a full one against its part hash.
const HashCase hashCases[] = {
    {"OnePartByFileHash", 5000000, false, false, true, false},
    {"OnePartByFileHashCorrupt", 5000000, false, true, false, false},
    // A part is read and hashed a mebibyte at a time: here the last read ends exactly at the part's end.
    {"OnePartOfWholeMebibytes", 2 * 1048576, false, false, true, false},
    {"FullPartWithoutHashesIsAccepted", P, false, false, true, true},
    {"TwoPartsWithoutHashesAreAccepted", P + 10, false, true, true, true},
};

class PartFileHashTest : public PartFileDataTest, public ::testing::WithParamInterface<HashCase>
{
};

TEST_P(PartFileHashTest, PartCheck)
{
    const HashCase& c = GetParam();
    CLogCapture log;
    Start(c.size, c.partHashes);
    // The hashes were made from the source in Start, so only this copy may be changed; a flipped
    // byte in it then fails the check.
    std::vector<uint8_t> sent = source;
    if (c.corrupt)
        sent[1234] ^= 0xFF;
    StoreAll(nullptr, &sent);
    data.WriteBufferedData(true);
    EXPECT_EQ(!download.verified.empty(), c.verified);
    EXPECT_EQ(data.ArePartHashesNeeded(), c.hashesNeeded);
    EXPECT_EQ(log.Contains("Warning: Unable to hash downloaded part - hashset incomplete (movie.avi)"), c.hashesNeeded);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileHashTest, ::testing::ValuesIn(hashCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Adds a hash tree that a test can attach. Tests that do not attach one show what happens when
// nothing tells good blocks from bad ones.
class PartFileRecoveryTest : public PartFileDataTest
{
protected:
    // Builds the tree from the source itself, so Start must have run. The size is set first
    // because FindHash looks up each part's node by start and length; each part's hashes are then
    // filled in below its node.
    void BuildVerifiedHashSet()
    {
        hashSet.SetFileSize(source.size());
        for (uint64_t start = 0; start < source.size(); start += P)
        {
            const uint64_t length = std::min<uint64_t>(P, source.size() - start);
            CKnownFile::CreateHash(source.data() + start, length, nullptr,
                                   hashSet.GetHashTree().FindHash(start, length));
        }
        // Derives the root from the part nodes, so it has to follow the loop; the master hash is
        // checked only after that.
        CSHA sha;
        hashSet.GetHashTree().ReCalculateHash(sha, false);
        ASSERT_TRUE(hashSet.HasValidMasterHash());
        hashSet.SetStatus(AICHStatusVerified);
        data.SetAICHHashSet(&hashSet);
    }

    CAICHFileHashSet hashSet{nullptr};
};

TEST_F(PartFileRecoveryTest, CorruptPartKeepsGoodBlocksAndBansTheSender)
{
    CLogCapture log;
    const double lostBefore = CPreferenceStore::GetSessionStat(EStat::LostFromCorruption);
    Start(3 * P);
    BuildVerifiedHashSet();
    CStandInPeer honest(0x0100007F);
    CStandInPeer liar(0x0200007F);
    // Puts both peers where the receiving side can find them by address, so that a missing ban on
    // the honest one means something.
    download.peers.byIP = {{honest.ip, &honest}, {liar.ip, &liar}};

    // Blocks 3 and 40 of part 1 come from the liar with flipped bytes.
    std::vector<uint8_t> bad = source;
    bad[P + 3 * B + 17] ^= 0x55;
    bad[P + 40 * B + 1000] ^= 0x01;
    for (uint64_t start = P; start < 2 * P; start += B)
    {
        // The part's last block is shorter than B and is cut at the part's end. Blocks 3 and 40
        // are full ones, hence the 2 * B expected below.
        const uint64_t end = std::min(start + B, 2 * P) - 1;
        const uint64_t block = (start - P) / B;
        const bool fromLiar = block == 3 || block == 40;
        Store(start, end, fromLiar ? &liar : &honest, fromLiar ? &bad : nullptr);
    }
    data.WriteBufferedData(true);

    // The hash set holds the part's recovery data already: only the two bad blocks are missing again.
    EXPECT_TRUE(log.Contains("Downloaded part 1 is corrupt :(  (movie.avi)"));
    EXPECT_TRUE(log.Contains("Found PartRecoveryData in memory"));
    EXPECT_EQ(data.GetCorruptedParts(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(data.Ranges().GetTotalGapSizeInPart(1), 2 * B);
    EXPECT_TRUE(data.Ranges().IsPureGap(P + 3 * B, P + 4 * B - 1));
    EXPECT_TRUE(data.Ranges().IsPureGap(P + 40 * B, P + 41 * B - 1));
    EXPECT_EQ(data.GetLostToCorruption(), 2 * B);
    // The session's count gives back what the tree recovered, as the download's does.
    EXPECT_EQ(CPreferenceStore::GetSessionStat(EStat::LostFromCorruption) - lostBefore, double(2 * B));
    EXPECT_EQ(liar.banReason, QStringLiteral("Identified as sender of corrupt data"));
    EXPECT_TRUE(honest.banReason.isEmpty());
    // Two blocks of 184,320 bytes are missing from a part of 9,728,000, which leaves 9,359,360
    // bytes or 8.93 MB.
    EXPECT_TRUE(log.Contains("AICH successfully recovered 8.93 MB of 9.28 MB from part 1 for movie.avi"))
        << log.lines.join('\n').toStdString();
    // The last save has to come after the recovery; an earlier one would still list the good
    // blocks as missing.
    EXPECT_EQ(download.savedGaps, data.Ranges().GetGapList());

    // The two blocks again, now good: the part completes and is verified.
    Store(P + 3 * B, P + 4 * B - 1, &honest);
    // Only the two bad blocks are sent again, so the part can pass only if the recovery left the
    // other blocks on disk untouched. Part 1 is verified once, now, and not at the recovery.
    Store(P + 40 * B, P + 41 * B - 1, &honest);
    data.WriteBufferedData(true);
    EXPECT_TRUE(data.GetCorruptedParts().empty());
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{1}));
}

// Without a trusted hash tree only a part that one peer delivered whole tells who spoilt it; a part of several
// senders accuses nobody.
TEST_F(PartFileRecoveryTest, WithoutAHashTreeOnlyTheSoleSenderOfACorruptPartIsBanned)
{
    CLogCapture log;
    // No hash set is attached, so a corrupt part is known to be bad only as a whole.
    Start(3 * P);
    CStandInPeer soleLiar(0x0100007F);
    CStandInPeer honest(0x0200007F);
    CStandInPeer sharedLiar(0x0300007F);
    download.peers.byIP = {{soleLiar.ip, &soleLiar}, {honest.ip, &honest}, {sharedLiar.ip, &sharedLiar}};
    std::vector<uint8_t> bad = source;
    bad[5] ^= 0x01;
    bad[P + 7 * B + 3] ^= 0x01;
    for (uint64_t start = 0; start < P; start += B)
        Store(start, std::min(start + B, P) - 1, &soleLiar, &bad);
    for (uint64_t start = P; start < 2 * P; start += B)
    {
        // One block of part 1 comes from the second liar and the rest from the honest peer, so the
        // part has two senders.
        const bool fromLiar = (start - P) / B == 7;
        Store(start, std::min(start + B, 2 * P) - 1, fromLiar ? &sharedLiar : &honest, fromLiar ? &bad : nullptr);
    }
    data.WriteBufferedData(true);

    EXPECT_TRUE(log.Contains("Downloaded part 0 is corrupt :(  (movie.avi)"));
    EXPECT_TRUE(log.Contains("Downloaded part 1 is corrupt :(  (movie.avi)"));
    EXPECT_EQ(soleLiar.banReason, QStringLiteral("Identified as sender of corrupt data"));
    EXPECT_TRUE(honest.banReason.isEmpty());
    EXPECT_TRUE(sharedLiar.banReason.isEmpty());
    // Without a tree the good blocks cannot be told from the bad one, so both parts are missing
    // again in full.
    EXPECT_EQ(data.Ranges().GetTotalGapSizeInPart(0), P);
    EXPECT_EQ(data.Ranges().GetTotalGapSizeInPart(1), P);
}

TEST_F(PartFileRecoveryTest, CorruptPartFailingTwiceIsListedOnce)
{
    Start(2 * P);
    std::vector<uint8_t> bad = source;
    bad[5] ^= 1;
    // The first failure turns the part into a gap again, so the same blocks are accepted a second
    // time. The loss is counted twice, the part listed once.
    for (int round = 0; round < 2; ++round)
    {
        for (uint64_t start = 0; start < P; start += B)
            Store(start, std::min(start + B, P) - 1, nullptr, &bad);
        data.WriteBufferedData(true);
    }
    EXPECT_EQ(data.GetCorruptedParts(), (std::vector<uint16_t>{0}));
    EXPECT_EQ(data.GetLostToCorruption(), 2 * P);
}

TEST_F(PartFileRecoveryTest, IncompleteCorruptPartSavedByICH)
{
    CLogCapture log;
    const double lostBefore = CPreferenceStore::GetSessionStat(EStat::LostFromCorruption);
    Start(2 * P);
    std::vector<uint8_t> bad = source;
    bad[5] ^= 1;
    for (uint64_t start = 0; start < P; start += B)
        Store(start, std::min(start + B, P) - 1, nullptr, &bad);
    data.WriteBufferedData(true);
    ASSERT_EQ(data.GetCorruptedParts(), (std::vector<uint16_t>{0}));

    // Only the first block comes again, good: the old bytes make up the rest.
    Store(0, B - 1);
    // Most of the part is still a gap, yet it is hashed because it is listed as corrupt and its
    // old bytes are still in the file. Only byte 5 was wrong, and the new first block covers it.
    data.WriteBufferedData(true);
    EXPECT_TRUE(data.GetCorruptedParts().empty());
    EXPECT_EQ(data.GetPartsSavedByICH(), 1u);
    EXPECT_TRUE(data.Ranges().IsRangeComplete(0, P - 1));
    // The whole part was counted as lost at first; the rescue gives back P - B, which leaves B.
    EXPECT_EQ(data.GetLostToCorruption(), B);
    EXPECT_EQ(CPreferenceStore::GetSessionStat(EStat::LostFromCorruption) - lostBefore, double(B));
    // The part's 9,728,000 bytes less the 184,320 sent again are 9,543,680, or 9.10 MB.
    EXPECT_TRUE(log.Contains("I.C.H.: Recovered corrupted part 0 (movie.avi), Saved: 9.10 MB"))
        << log.lines.join('\n').toStdString();
}

TEST_F(PartFileRecoveryTest, RecoveryIsAskedOfAHighIDPeerWithOurMasterHash)
{
    CLogCapture log;
    Start(2 * P);
    // An arbitrary hash, not the root of the source's tree: the test needs it only to match, or
    // not match, what the peers hold.
    const CAICHHash master(MakeSource(20, 9).data());
    hashSet.SetFileSize(source.size());
    // Only the master hash is set here and no block hashes, so the recovery data has to be asked
    // of a peer.
    hashSet.SetMasterHash(master, AICHStatusTrusted);
    data.SetAICHHashSet(&hashSet);

    CStandInPeer lowID(1), highID(2), otherHash(3), busy(4), noSupport(5);
    // All five start out alike but for the AICH support; the changes after the loop then give each
    // of the others one reason to be passed over in favour of the high ID.
    for (CStandInPeer* peer : {&lowID, &highID, &otherHash, &busy, &noSupport})
    {
        peer->supportsAICH = peer != &noSupport;
        peer->hasMasterHash = true;
        std::copy_n(master.GetRawHash(), 20, peer->masterHash.begin());
        download.sources.push_back(peer);
    }
    lowID.lowID = true;
    otherHash.masterHash[0] ^= 1;
    busy.requestPending = true;
    // Fixes the random draw, so the choice among the peers is the same in each run.
    data.random = [] { return 0u; };

    std::vector<uint8_t> bad = source;
    bad[5] ^= 1;
    for (uint64_t start = 0; start < P; start += B)
        Store(start, std::min(start + B, P) - 1, nullptr, &bad);
    data.WriteBufferedData(true);

    // The request names the corrupt part, number 0, and goes out once to a single peer.
    EXPECT_EQ(highID.requestedRecovery, (std::vector<uint16_t>{0}));
    for (CStandInPeer* peer : {&lowID, &otherHash, &busy, &noSupport})
        EXPECT_TRUE(peer->requestedRecovery.empty());
    EXPECT_TRUE(log.Contains("Requesting AICH Hash (HighId) from client stand-in peer 2"));
}

} // namespace
