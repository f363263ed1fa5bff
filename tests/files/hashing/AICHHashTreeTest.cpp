/*
 * Pins down the shape, hashing, checking and exchange of AICH hash trees. The file size fixes the
 * shape; HashInto then fills the leaves part by part, recalculates the inner hashes and marks the
 * set complete. The recovery tests store such a tree in the known2 file, build a packet for one
 * part from it and let a second set, which knows only the size and the master hash, parse it. The
 * last tests report hashes from different addresses to a set and watch when its status turns to
 * trusted.
 */
#include "TestBytes.h"
#include "core/crypto/SHA.h"
#include "core/io/SafeMemFile.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/hashing/AICHHashTree.h"
#include "files/known/Known2File.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ShapeCase
{
    uint64_t fileSize;
    uint64_t rootBase;
    uint64_t leftSize; // 0 when the root is a leaf
    uint64_t rightSize;
};

class TreeShape : public testing::TestWithParam<ShapeCase>
{
};

TEST_P(TreeShape, RootSplitsByWholePartsOrBlocks)
{
    const ShapeCase& c = GetParam();
    CAICHFileHashSet set(nullptr);
    set.SetFileSize(c.fileSize);
    CAICHHashTree& root = set.GetHashTree();
    EXPECT_EQ(root.GetBaseSize(), c.rootBase);
    EXPECT_TRUE(root.IsLeftBranch());
    if (c.leftSize == 0)
    {
        EXPECT_TRUE(root.IsLeaf());
        return;
    }
    EXPECT_EQ(root.GetLeftSize(), c.leftSize);
    // Both children have to be found before they are dereferenced below, hence ASSERT and not
    // EXPECT.
    ASSERT_NE(root.FindHash(0, c.leftSize), nullptr);
    ASSERT_NE(root.FindHash(c.leftSize, c.rightSize), nullptr);
    EXPECT_EQ(root.GetLeftTree()->GetDataSize() + root.GetRightTree()->GetDataSize(), c.fileSize);
    EXPECT_EQ(root.GetRightTree()->GetDataSize(), c.rightSize);
}

// The root counts in blocks up to one full part and in parts from 9728001 bytes on. An odd number
// of units gives the extra one to the left, because the root is a left branch: three parts split 2
// to 1, while two parts split evenly. The last unit may be short, as in 184321 = 184320 + 1.
INSTANTIATE_TEST_SUITE_P(Sizes, TreeShape,
                         testing::Values(ShapeCase{1, AICH_BLOCK_SIZE, 0, 0}, ShapeCase{184320, AICH_BLOCK_SIZE, 0, 0},
                                         ShapeCase{184321, AICH_BLOCK_SIZE, 184320, 1},
                                         // One part: 53 blocks, a left branch gives 27 to the left.
                                         ShapeCase{9728000, AICH_BLOCK_SIZE, 27 * 184320, 9728000 - 27 * 184320},
                                         ShapeCase{9728001, ED2K_PART_SIZE, 9728000, 1},
                                         ShapeCase{2 * 9728000, ED2K_PART_SIZE, 9728000, 9728000},
                                         ShapeCase{3 * 9728000, ED2K_PART_SIZE, 2 * 9728000, 9728000}),
                         [](const auto& instance) { return "Size" + std::to_string(instance.param.fileSize); });

TEST(AICHHashTree, PartNodesOfTwoPartFileSplitAsymmetrically)
{
    CAICHHashTree root(2 * ED2K_PART_SIZE, true, ED2K_PART_SIZE);
    CAICHHashTree* left = root.FindHash(0, ED2K_PART_SIZE);
    CAICHHashTree* right = root.FindHash(ED2K_PART_SIZE, ED2K_PART_SIZE);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->GetBaseSize(), AICH_BLOCK_SIZE);
    // Both parts have 53 blocks, so the side a node hangs on decides the rounding. The left node
    // puts 27 blocks on its left, 27 * 184320 = 4976640. The right node puts only 26 there,
    // 4792320, which leaves 9728000 - 4792320 = 4935680 for its right.
    EXPECT_EQ(left->GetLeftSize(), 4976640u);
    EXPECT_EQ(right->GetLeftSize(), 4792320u);
    EXPECT_EQ(right->GetDataSize() - right->GetLeftSize(), 4935680u);
}

TEST(AICHHashTree, FindHashRejectsStraddlingAndOversizedRanges)
{
    CAICHHashTree root(ED2K_PART_SIZE, true, AICH_BLOCK_SIZE);
    // Three ways to miss: one byte longer than the tree, the right length but shifted past the
    // end, and two bytes that lie across the border of blocks 0 and 1.
    EXPECT_EQ(root.FindHash(0, ED2K_PART_SIZE + 1), nullptr);
    EXPECT_EQ(root.FindHash(1, ED2K_PART_SIZE), nullptr);
    EXPECT_EQ(root.FindHash(AICH_BLOCK_SIZE - 1, 2), nullptr);
    uint8_t level = 0;
    // The 53rd block is short: it starts at 52 * 184320 = 9584640 and has 143360 bytes. The lookup
    // has to name that length, not a full block.
    CAICHHashTree* lastBlock = root.FindHash(52 * AICH_BLOCK_SIZE, ED2K_PART_SIZE - 52 * AICH_BLOCK_SIZE, &level);
    ASSERT_NE(lastBlock, nullptr);
    EXPECT_TRUE(lastBlock->IsLeaf());
    EXPECT_GT(level, 1);
}

std::vector<uint8_t> Pattern(size_t size)
{
    return PseudoRandomBytes<std::vector<uint8_t>>(size, 2463534242u);
}

// Builds the tree of a whole buffer as the file hashing does, part by part.
void HashInto(CAICHFileHashSet& set, const std::vector<uint8_t>& data)
{
    // The size comes first, since the shape of the tree and so each FindHash below depends on it.
    set.SetFileSize(data.size());
    CSHA sha;
    for (uint64_t start = 0; start < data.size(); start += ED2K_PART_SIZE)
    {
        const uint64_t length = std::min<uint64_t>(ED2K_PART_SIZE, data.size() - start);
        CAICHHashTree* node = set.GetHashTree().FindHash(start, length);
        // A failed ASSERT returns from HashInto only, not from the test that called it. The macro
        // also requires the function to return void.
        ASSERT_NE(node, nullptr);
        for (uint64_t offset = 0; offset < length; offset += AICH_BLOCK_SIZE)
        {
            const uint64_t blockLength = std::min(AICH_BLOCK_SIZE, length - offset);
            sha.Reset();
            sha.Add(data.data() + start + offset, blockLength);
            // The offset counts from the start of the part's node, while the data pointer above
            // counts from the start of the file.
            node->SetBlockHashFromData(sha, blockLength, offset);
        }
    }
    // Inner hashes can be derived only once the leaves of all parts are set; this step gives the
    // root the master hash that the verification then checks against.
    set.GetHashTree().ReCalculateHash(sha, false);
    ASSERT_TRUE(set.VerifyHashTree(true));
    set.SetStatus(AICHStatusComplete);
}

TEST(AICHHashTree, InnerHashIsShaOfBothChildren)
{
    // 184330 bytes make two leaves, one full block and one of 10 bytes, directly below the root.
    // The master hash is then the SHA of the two 20-byte hashes put together, left one first.
    const auto data = Pattern(AICH_BLOCK_SIZE + 10);
    CAICHFileHashSet set(nullptr);
    HashInto(set, data);
    uint8_t both[40];
    const CAICHHash left = CSHA::Hash(data.data(), AICH_BLOCK_SIZE);
    const CAICHHash right = CSHA::Hash(data.data() + AICH_BLOCK_SIZE, 10);
    std::memcpy(both, left.GetRawHash(), 20);
    std::memcpy(both + 20, right.GetRawHash(), 20);
    EXPECT_EQ(set.GetMasterHash(), CSHA::Hash(both, sizeof(both)));
}

TEST(AICHHashTree, VerifyDeletesSubtreesThatDoNotMatch)
{
    for (const bool deleteBadTrees : {true, false})
    {
        SCOPED_TRACE(deleteBadTrees ? "deleting" : "keeping");
        // Three blocks: the root's left child holds blocks 0 and 1, its right child block 2.
        const auto data = Pattern(3 * AICH_BLOCK_SIZE);
        CAICHFileHashSet set(nullptr);
        HashInto(set, data);
        CAICHHashTree* leaf = set.GetHashTree().FindHash(0, AICH_BLOCK_SIZE);
        ASSERT_NE(leaf, nullptr);
        // Replaces the stored hash of block 0, so that blocks 0 and 1 no longer combine to the
        // hash their parent holds. The parent's own hash is untouched and still fits the root.
        leaf->SetHash(CAICHHash(), true);
        EXPECT_FALSE(set.VerifyHashTree(deleteBadTrees));
        EXPECT_TRUE(set.HasValidMasterHash());
        // The node whose children do not give its hash loses them; the rest of the tree stays.
        const CAICHHashTree* left = set.GetHashTree().GetLeftTree();
        ASSERT_NE(left, nullptr);
        // One line covers both runs: the children must be gone when deleting and must still be
        // there when keeping.
        EXPECT_EQ(left->GetLeftTree() == nullptr, deleteBadTrees);
        EXPECT_EQ(left->GetRightTree() == nullptr, deleteBadTrees);
        ASSERT_NE(set.GetHashTree().GetRightTree(), nullptr);
        EXPECT_TRUE(set.GetHashTree().GetRightTree()->HasValidHash());
    }
}

TEST(AICHHashTree, SetHashRejectsIdentZeroAndDescentBelowLeaf)
{
    CAICHHashTree root(AICH_BLOCK_SIZE * 2, true, AICH_BLOCK_SIZE);
    const uint8_t bytes[20] = {1};
    CSafeMemFile file(bytes, sizeof(bytes));
    // An ident spells the way down from the root in bits: a leading 1 stands for the root, and a
    // further 1 goes left. So 1 is the root, 3 (0b11) its left child, and 0 has no leading bit and
    // names no node.
    EXPECT_FALSE(root.SetHash(file, 0));
    // 0b111: left of left, but the left child of a two-block node is already a leaf.
    EXPECT_FALSE(root.SetHash(file, 7));
    // The file holds a single hash of 20 bytes, so this call succeeds only if the two refused ones
    // have read nothing from it.
    EXPECT_TRUE(root.SetHash(file, 3));
    EXPECT_TRUE(root.GetLeftTree()->HasValidHash());
    EXPECT_EQ(root.GetLeftTree()->GetHash().GetRawHash()[0], 1);
}

struct RecoveryCase
{
    uint64_t fileSize;
    uint64_t partStart;
};

class RecoveryData : public testing::TestWithParam<RecoveryCase>
{
protected:
    // The known2 folder is set for the whole process, so each test points it at its own temporary
    // directory before a tree is stored.
    void SetUp() override { CKnown2File::SetFolder(dir.path()); }
    QTemporaryDir dir;
};

TEST_P(RecoveryData, BuiltDataParsesBackAndVerifiesAgainstMasterHash)
{
    const auto data = Pattern(GetParam().fileSize);
    CAICHFileHashSet source(nullptr);
    HashInto(source, data);
    ASSERT_TRUE(source.AppendToKnown2());
    // Drops the tree from memory, so BuildRecoveryData has to get it back from the record
    // AppendToKnown2 has just written. The master hash outlives this and is handed to the receiver
    // below.
    source.FreeHashSet();

    CSafeMemFile packet;
    ASSERT_TRUE(source.BuildRecoveryData(GetParam().partStart, packet));
    EXPECT_EQ(source.GetHashTree().GetLeftTree(), nullptr) << "subtrees are freed after building";

    CAICHFileHashSet receiver(nullptr);
    receiver.SetFileSize(data.size());
    // The size gives the receiver the shape and the master hash gives it the one value that the
    // hashes in the packet must lead up to.
    receiver.SetMasterHash(source.GetMasterHash(), AICHStatusTrusted);
    CSafeMemFile reader(packet.GetBuffer(), packet.GetLength());
    ASSERT_TRUE(receiver.ParseRecoveryData(GetParam().partStart, reader));
    EXPECT_TRUE(receiver.IsPartDataAvailable(GetParam().partStart));

    // A forged block hash is caught by the master hash.
    std::vector<unsigned char> forged(packet.GetBuffer(), packet.GetBuffer() + packet.GetLength());
    // Two more bytes follow the last hash, as in the packet built by hand further down, so size -
    // 3 is the last byte of that hash. XOR with a non-zero value changes the byte whatever it was.
    forged[forged.size() - 3] ^= 0x55;
    CAICHFileHashSet victim(nullptr);
    victim.SetFileSize(data.size());
    victim.SetMasterHash(source.GetMasterHash(), AICHStatusTrusted);
    CSafeMemFile forgedReader(forged.data(), forged.size());
    EXPECT_FALSE(victim.ParseRecoveryData(GetParam().partStart, forgedReader));
    EXPECT_FALSE(victim.IsPartDataAvailable(GetParam().partStart));
}

// Covers the smallest file with two blocks, a file of exactly one part, and a four-part file at
// its first part, at a full part further on, and at its last part of only 5 bytes.
INSTANTIATE_TEST_SUITE_P(Parts, RecoveryData,
                         testing::Values(RecoveryCase{AICH_BLOCK_SIZE + 1, 0}, RecoveryCase{ED2K_PART_SIZE, 0},
                                         RecoveryCase{3 * ED2K_PART_SIZE + 5, 0},
                                         RecoveryCase{3 * ED2K_PART_SIZE + 5, 2 * ED2K_PART_SIZE},
                                         RecoveryCase{3 * ED2K_PART_SIZE + 5, 3 * ED2K_PART_SIZE}),
                         [](const auto& instance)
                         {
                             // Three cases share one file size, so the part number has to be in
                             // the name to keep it unique, as GoogleTest demands: a start of 2 *
                             // 9728000 gives Part2.
                             return "Size" + std::to_string(instance.param.fileSize) + "Part" +
                                    std::to_string(instance.param.partStart / ED2K_PART_SIZE);
                         });

TEST(RecoveryData, RefusedForSingleBlockFileAndWithoutCompleteSet)
{
    const auto data = Pattern(AICH_BLOCK_SIZE);
    CAICHFileHashSet set(nullptr);
    HashInto(set, data);
    CSafeMemFile packet;
    // HashInto has left the set complete, so this refusal comes from the size: with one block the
    // root is itself the leaf and has no hashes below it to send.
    EXPECT_FALSE(set.BuildRecoveryData(0, packet));
    set.SetStatus(AICHStatusTrusted);
    EXPECT_FALSE(set.BuildRecoveryData(0, packet));
    // Checked after both calls: a refusal must not leave a partly written packet behind.
    EXPECT_EQ(packet.GetLength(), 0u);
}

TEST(RecoveryData, EntryNamingTheRootIsRejected)
{
    CAICHFileHashSet set(nullptr);
    set.SetFileSize(2 * AICH_BLOCK_SIZE);
    set.SetMasterHash(CAICHHash(), AICHStatusTrusted);
    // count16 = 2, then an entry with ident 1 (the root) and one more entry.
    std::vector<unsigned char> bytes = {2, 0, 1, 0};
    // Count and first ident take 4 bytes, the first hash 20, the second entry 2 + 20, and 2 bytes
    // close the packet: 48 in all. The length fits two entries, so the packet is not refused for
    // running short.
    bytes.resize(4 + 20 + 22 + 2);
    CSafeMemFile reader(bytes.data(), bytes.size());
    EXPECT_FALSE(set.ParseRecoveryData(0, reader));
}

CAICHHash HashOf(uint8_t seed)
{
    // The seed fills the first byte and the other 19 are zero, so different seeds give different
    // hashes.
    uint8_t raw[20] = {seed};
    return CAICHHash(raw);
}

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // The first octet lands in the lowest byte: Ip(10, 1, 2, 3) is 0x0302010A. The casts come
    // before the shifts because an int would overflow at d << 24 from 128 on.
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

TEST(UntrustedHashes, AddressesOfOneSlash20CountOnce)
{
    CAICHFileHashSet set(nullptr);
    set.UntrustedHashReceived(HashOf(1), Ip(10, 1, 2, 3));
    set.UntrustedHashReceived(HashOf(1), Ip(10, 1, 5, 200));
    set.UntrustedHashReceived(HashOf(1), Ip(10, 1, 31, 1));
    ASSERT_EQ(set.GetUntrustedHashes().size(), 1u);
    // A /20 keeps the upper four bits of the third octet. 2 and 5 fall into the range 0 to 15 and
    // count as one network, 31 falls into 16 to 31 and is the second.
    EXPECT_EQ(set.GetUntrustedHashes()[0].ipNetworks.size(), 2u);
}

TEST(UntrustedHashes, TrustNeedsTenNetworksAndNinetyTwoPercent)
{
    CAICHFileHashSet set(nullptr);
    for (uint8_t i = 0; i < 9; ++i)
        set.UntrustedHashReceived(HashOf(1), Ip(10, i, 0, 1));
    // Nine networks agree completely and are still too few, yet the hash already serves as master
    // hash. The tenth network tips the status.
    EXPECT_EQ(set.GetStatus(), AICHStatusUntrusted);
    EXPECT_EQ(set.GetMasterHash(), HashOf(1));
    set.UntrustedHashReceived(HashOf(1), Ip(10, 9, 0, 1));
    EXPECT_EQ(set.GetStatus(), AICHStatusTrusted);

    CAICHFileHashSet split(nullptr);
    for (uint8_t i = 0; i < 12; ++i)
        split.UntrustedHashReceived(HashOf(1), Ip(20, i, 0, 1));
    split.UntrustedHashReceived(HashOf(2), Ip(30, 1, 0, 1));
    split.UntrustedHashReceived(HashOf(2), Ip(30, 2, 0, 1));
    // The first hash had its ten networks and was trusted before the second one came in. 12 of 13
    // networks are still 92.3 percent, but 12 of 14 are only 85.7, so the trust is taken back
    // while the master hash stays.
    EXPECT_EQ(split.GetStatus(), AICHStatusUntrusted);
    EXPECT_EQ(split.GetMasterHash(), HashOf(1));

    CAICHFileHashSet trusting(nullptr);
    // With the last argument true a single network is enough for trust.
    trusting.UntrustedHashReceived(HashOf(3), Ip(40, 1, 0, 1), true);
    EXPECT_EQ(trusting.GetStatus(), AICHStatusTrusted);
}

TEST(UntrustedHashes, IgnoredOnceTheSetIsVerifiedOrComplete)
{
    CAICHFileHashSet set(nullptr);
    set.SetMasterHash(HashOf(7), AICHStatusVerified);
    // Even a report that would give trust at once must neither replace a verified hash nor enter
    // the list.
    set.UntrustedHashReceived(HashOf(1), Ip(10, 1, 2, 3), true);
    EXPECT_EQ(set.GetMasterHash(), HashOf(7));
    EXPECT_TRUE(set.GetUntrustedHashes().empty());
}
} // namespace
