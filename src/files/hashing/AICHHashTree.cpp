/*
 * Builds and checks a binary hash tree whose shape follows from the data size, so nodes are
 * created on demand and hashes can be stored or sent without a description of the tree.
 * Identifiers name a node by its path: a leading 1 for the root, then 1 for each step left and 0
 * for each step right. ReCalculateHash works upwards from the leaves, while VerifyHashTree works
 * downwards from a root hash that must already be set.
 */
#include "files/hashing/AICHHashTree.h"

#include "core/io/FileDataIO.h"
#include "core/log/Log.h"
#include "core/crypto/AICHHashAlgo.h"

#include <utility>

// Depth at which a node search gives up; the root is depth 1.
static constexpr uint8_t MAX_TREE_DEPTH = 23;

CAICHHashTree::CAICHHashTree(uint64_t size, bool leftBranch, uint64_t baseSize)
    : dataSize(size), isLeftBranch(leftBranch)
{
    SetBaseSize(baseSize);
}

CAICHHashTree::~CAICHHashTree() = default;

void CAICHHashTree::SetBaseSize(uint64_t size)
{
    if (size == ED2K_PART_SIZE)
        baseSizeIsPartSize = true;
    else if (size == AICH_BLOCK_SIZE)
        baseSizeIsPartSize = false;
    else
        WriteDebugLog("CAICHHashTree::SetBaseSize() Bug!");
}

uint64_t CAICHHashTree::GetLeftSize() const
{
    const uint64_t base = GetBaseSize();
    // Units are counted with a partial last one. A left branch of 20000000 bytes has 3 parts: its
    // left child takes 2, or 19456000 bytes, its right child the other 544000. A right branch
    // would give only 1 part to the left.
    const uint64_t blocks = dataSize / base + (dataSize % base != 0 ? 1 : 0);
    return base * ((blocks + (isLeftBranch ? 1 : 0)) / 2);
}

CAICHHashTree& CAICHHashTree::LeftChild()
{
    if (!leftTree)
    {
        const uint64_t size = GetLeftSize();
        leftTree = std::make_unique<CAICHHashTree>(size, true, BaseSizeFor(size));
    }
    return *leftTree;
}

CAICHHashTree& CAICHHashTree::RightChild()
{
    if (!rightTree)
    {
        // Callers rule out leaves first. In a leaf that is a left branch, GetLeftSize returns a
        // whole unit, which can exceed dataSize and make this subtraction wrap.
        const uint64_t size = dataSize - GetLeftSize();
        rightTree = std::make_unique<CAICHHashTree>(size, false, BaseSizeFor(size));
    }
    return *rightTree;
}

void CAICHHashTree::DeleteSubtrees()
{
    leftTree.reset();
    rightTree.reset();
}

void CAICHHashTree::Swap(CAICHHashTree& other) noexcept
{
    std::swap(leftTree, other.leftTree);
    std::swap(rightTree, other.rightTree);
    std::swap(hash, other.hash);
    std::swap(dataSize, other.dataSize);
    std::swap(isLeftBranch, other.isLeftBranch);
    std::swap(hashValid, other.hashValid);
    std::swap(baseSizeIsPartSize, other.baseSizeIsPartSize);
}

CAICHHashTree* CAICHHashTree::FindHash(uint64_t start, uint64_t size, uint8_t* level)
{
    return FindHashAt(start, size, level, 1);
}

CAICHHashTree* CAICHHashTree::FindHashAt(uint64_t start, uint64_t size, uint8_t* level, uint8_t depth)
{
    if (depth >= MAX_TREE_DEPTH)
        return nullptr;
    // Compared by subtraction because start + size could overflow here; past this test the sum is
    // at most dataSize.
    if (size > dataSize || start > dataSize - size)
        return nullptr;
    if (start == 0 && size == dataSize)
    {
        if (level)
            *level = depth;
        return this;
    }
    if (IsLeaf())
        return nullptr;
    const uint64_t leftSize = GetLeftSize();
    if (start >= leftSize)
        return RightChild().FindHashAt(start - leftSize, size, level, depth + 1);
    if (start + size <= leftSize)
        return LeftChild().FindHashAt(start, size, level, depth + 1);
    return nullptr;
}

bool CAICHHashTree::HashChildren(CAICHHashAlgo& algo, CAICHHash& out) const
{
    // Both children must exist. Left goes in before right, as the digest depends on the order.
    algo.Reset();
    algo.Add(leftTree->hash.GetRawHash(), CAICHHash::HASHSIZE);
    algo.Add(rightTree->hash.GetRawHash(), CAICHHash::HASHSIZE);
    algo.Finish(out);
    return true;
}

bool CAICHHashTree::ReCalculateHash(CAICHHashAlgo& algo, bool keepValidHashes)
{
    if (!leftTree || !rightTree)
        return true;
    if (!leftTree->ReCalculateHash(algo, keepValidHashes) || !rightTree->ReCalculateHash(algo, keepValidHashes))
        return false;
    if (keepValidHashes && hashValid)
        return true;
    if (!leftTree->hashValid || !rightTree->hashValid)
        return hashValid;
    HashChildren(algo, hash);
    hashValid = true;
    return true;
}

bool CAICHHashTree::VerifyHashTree(CAICHHashAlgo& algo, bool deleteBadTrees)
{
    auto fail = [&](const char* message)
    {
        WriteDebugLog(message);
        if (deleteBadTrees)
            DeleteSubtrees();
        return false;
    };
    if (!hashValid)
        return fail("VerifyHashTree - No masterhash available");

    // Fills in inner hashes that were not supplied but follow from the nodes below; a hash already
    // present is kept, to be tested on the way down.
    if (leftTree && !leftTree->hashValid)
        leftTree->ReCalculateHash(algo, true);
    if (rightTree && !rightTree->hashValid)
        rightTree->ReCalculateHash(algo, true);
    const bool leftValid = leftTree && leftTree->hashValid;
    const bool rightValid = rightTree && rightTree->hashValid;
    // One child alone cannot be checked against this node; with neither there is nothing further
    // to prove and the branch passes.
    if (leftValid != rightValid)
        return fail("VerifyHashSet failed - Hashtree incomplete");
    if (!leftValid)
        return true;

    CAICHHash computed;
    HashChildren(algo, computed);
    if (!(computed == hash))
    {
        if (deleteBadTrees)
            DeleteSubtrees();
        return false;
    }
    // The children's hashes are now proven and can serve as the reference for their own subtrees.
    // A mismatch deeper down deletes at most the subtrees of the node where it was found.
    return leftTree->VerifyHashTree(algo, deleteBadTrees) && rightTree->VerifyHashTree(algo, deleteBadTrees);
}

void CAICHHashTree::SetBlockHashFromData(CAICHHashAlgo& algo, uint64_t size, uint64_t start)
{
    CAICHHashTree* node = FindHash(start, size);
    if (!node)
    {
        WriteDebugLog("Critical Error: Failed to Insert SHA-HashBlock, FindHash() failed!");
        return;
    }
    if (node->GetBaseSize() != AICH_BLOCK_SIZE || node->dataSize != size)
    {
        WriteDebugLog("Critical Error: Logical error on values in SetBlockHashFromData");
        return;
    }
    // The algorithm must already have been fed exactly this block's data; only the digest is taken
    // here.
    algo.Finish(node->hash);
    node->hashValid = true;
}

bool CAICHHashTree::SetHash(CFileDataIO& file, uint32_t hashIdent, int8_t level, bool allowOverwrite)
{
    if (level == -1)
    {
        if (hashIdent == 0)
        {
            WriteDebugLog("CAICHHashTree::SetHash - found invalid HashIdent (0)");
            return false;
        }
        // The number of bits after the leading 1 is the number of steps down. Identifier 6, binary
        // 110, gives level 2: the middle bit 1 leads left, the last bit 0 leads right.
        level = 0;
        for (uint32_t rest = hashIdent >> 1; rest != 0; rest >>= 1)
            ++level;
    }
    if (level == 0)
    {
        // Returns without reading, so the file position does not move. As the descent passes true
        // for allowOverwrite, this protection covers just the node on which the call was made.
        if (hashValid && !allowOverwrite)
            return true;
        hash.Read(file);
        hashValid = true;
        return true;
    }
    if (IsLeaf())
        return false;
    const bool goLeft = (hashIdent >> (level - 1)) & 1;
    CAICHHashTree& next = goLeft ? LeftChild() : RightChild();
    return next.SetHash(file, hashIdent, static_cast<int8_t>(level - 1), true);
}

bool CAICHHashTree::WriteLowestLevelHashs(CFileDataIO& file, uint32_t hashIdent, bool noIdent, bool use32BitIdent) const
{
    if (!leftTree && !rightTree)
    {
        // A childless node larger than one unit is an unfinished tree, not a leaf. On failure,
        // hashes already written stay in the file.
        if (dataSize > GetBaseSize() || !hashValid)
            return false;
        if (!noIdent)
        {
            if (use32BitIdent)
                file.WriteUInt32(hashIdent);
            else
                file.WriteUInt16(static_cast<uint16_t>(hashIdent));
        }
        hash.Write(file);
        return true;
    }
    if (!leftTree || !rightTree)
        return false;
    return leftTree->WriteLowestLevelHashs(file, (hashIdent << 1) | 1, noIdent, use32BitIdent) &&
           rightTree->WriteLowestLevelHashs(file, hashIdent << 1, noIdent, use32BitIdent);
}

bool CAICHHashTree::LoadLowestLevelHashs(CFileDataIO& file)
{
    if (IsLeaf())
    {
        // Leaves are taken in the order in which WriteLowestLevelHashs wrote them; inner hashes
        // are left alone until ReCalculateHash is called.
        hash.Read(file);
        hashValid = true;
        return true;
    }
    return LeftChild().LoadLowestLevelHashs(file) && RightChild().LoadLowestLevelHashs(file);
}

bool CAICHHashTree::CreatePartRecoveryData(uint64_t start, uint64_t size, CFileDataIO& file, uint32_t hashIdent,
                                           bool use32BitIdent)
{
    if (size > dataSize || start > dataSize - size)
        return false;
    if (start == 0 && size == dataSize)
        return WriteLowestLevelHashs(file, hashIdent, false, use32BitIdent);
    if (IsLeaf())
        return false;
    const uint64_t leftSize = GetLeftSize();
    const bool goLeft = start + size <= leftSize;
    if (!goLeft && start < leftSize)
        return false;
    // For the second part of a 20000000 byte file this writes the siblings 2 and 7, then reaches
    // node 6 and writes its 53 blocks: 55 entries in all.
    CAICHHashTree& taken = goLeft ? LeftChild() : RightChild();
    CAICHHashTree& other = goLeft ? RightChild() : LeftChild();
    const uint32_t takenIdent = goLeft ? (hashIdent << 1) | 1 : hashIdent << 1;
    const uint32_t otherIdent = goLeft ? hashIdent << 1 : (hashIdent << 1) | 1;
    if (!other.hashValid)
        return false;
    if (use32BitIdent)
        file.WriteUInt32(otherIdent);
    else
        file.WriteUInt16(static_cast<uint16_t>(otherIdent));
    other.hash.Write(file);
    return taken.CreatePartRecoveryData(goLeft ? start : start - leftSize, size, file, takenIdent, use32BitIdent);
}
