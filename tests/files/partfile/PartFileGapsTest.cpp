/*
 * Checks that two peers who ask one after the other for blocks of the same download are given
 * ranges that do not overlap.
 */
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFile.h"

#include "StandInPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

TEST(PartFileDownloadPickTest, HandsOutBlocksOnceOnly)
{
    QTemporaryDir dir;
    PartFileContext context;
    context.tempFolder = dir.path();
    auto file = CPartFile::CreateFromLinkText(
        QStringLiteral("ed2k://|file|two.bin|15000000|0123456789ABCDEF0123456789ABCDEF|/"), 0, context);
    ASSERT_NE(file, nullptr);
    CStandInPeer first(1, {0, 1});
    CStandInPeer second(2, {1});
    std::vector<std::unique_ptr<Requested_Block_Struct>> blocks;
    // Both picks append to the same list, so entries 0 and 1 belong to the first peer and 2 and 3
    // to the second, which has part 1 only.
    ASSERT_TRUE(file->PickBlocksToRequest(first, {}, blocks, 2));
    ASSERT_TRUE(file->PickBlocksToRequest(second, {}, blocks, 2));
    ASSERT_EQ(blocks.size(), 4u);
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j)
            EXPECT_TRUE(blocks[i]->end < blocks[j]->start || blocks[j]->end < blocks[i]->start);
    EXPECT_EQ(blocks[2]->start / ED2K_PART_SIZE, 1u);
}

} // namespace
