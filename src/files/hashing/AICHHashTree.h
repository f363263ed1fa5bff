#pragma once

#include "core/crypto/AICHHash.h"

#include <cstdint>
#include <memory>

class CAICHHashAlgo;
class CFileDataIO;

inline constexpr uint64_t ED2K_PART_SIZE = 9728000;
inline constexpr uint64_t AICH_BLOCK_SIZE = 184320;
inline constexpr uint64_t OLD_MAX_FILE_SIZE = 4290048000ull;

// One node of the SHA-1 block hash tree. Above part level a node splits by whole parts, below it by blocks; a left
// branch gives the larger half of an odd count to its left child, a right branch to its right child, so that the
// shape of a file's tree is fixed by its size alone.
class CAICHHashTree final
{
public:
    CAICHHashTree(uint64_t dataSize, bool isLeftBranch, uint64_t baseSize);
    CAICHHashTree(const CAICHHashTree&) = delete;
    CAICHHashTree& operator=(const CAICHHashTree&) = delete;
    ~CAICHHashTree();

    // The node that covers exactly [start, start + size), creating the nodes on the way; null when no node does.
    // The depth of the node found (root = 1) goes to *level when given.
    CAICHHashTree* FindHash(uint64_t start, uint64_t size, uint8_t* level = nullptr);
    bool ReCalculateHash(CAICHHashAlgo& algo, bool keepValidHashes);
    bool VerifyHashTree(CAICHHashAlgo& algo, bool deleteBadTrees);
    void SetBlockHashFromData(CAICHHashAlgo& algo, uint64_t size, uint64_t start);
    bool SetHash(CFileDataIO& file, uint32_t hashIdent, int8_t level = -1, bool allowOverwrite = true);
    bool WriteLowestLevelHashs(CFileDataIO& file, uint32_t hashIdent, bool noIdent, bool use32BitIdent) const;
    bool LoadLowestLevelHashs(CFileDataIO& file);
    // Writes, from this node down to the node of [start, start + size), the hash of each branch not taken, then
    // every leaf below that node.
    bool CreatePartRecoveryData(uint64_t start, uint64_t size, CFileDataIO& file, uint32_t hashIdent,
                                bool use32BitIdent);
    void DeleteSubtrees();
    // Exchanges the whole trees below and including the two roots.
    void Swap(CAICHHashTree& other) noexcept;

    uint64_t GetBaseSize() const { return baseSizeIsPartSize ? ED2K_PART_SIZE : AICH_BLOCK_SIZE; }
    void SetBaseSize(uint64_t size);
    uint64_t GetDataSize() const { return dataSize; }
    void SetDataSize(uint64_t size) { dataSize = size; }
    bool IsLeaf() const { return dataSize <= GetBaseSize(); }
    bool IsLeftBranch() const { return isLeftBranch; }
    uint64_t GetLeftSize() const;

    const CAICHHash& GetHash() const { return hash; }
    bool HasValidHash() const { return hashValid; }
    void SetHash(const CAICHHash& value, bool valid)
    {
        hash = value;
        hashValid = valid;
    }
    CAICHHashTree* GetLeftTree() const { return leftTree.get(); }
    CAICHHashTree* GetRightTree() const { return rightTree.get(); }

    static uint64_t BaseSizeFor(uint64_t dataSize)
    {
        return dataSize > ED2K_PART_SIZE ? ED2K_PART_SIZE : AICH_BLOCK_SIZE;
    }

private:
    CAICHHashTree* FindHashAt(uint64_t start, uint64_t size, uint8_t* level, uint8_t depth);
    CAICHHashTree& LeftChild();
    CAICHHashTree& RightChild();
    bool HashChildren(CAICHHashAlgo& algo, CAICHHash& out) const;

    std::unique_ptr<CAICHHashTree> leftTree;
    std::unique_ptr<CAICHHashTree> rightTree;
    CAICHHash hash;
    uint64_t dataSize = 0;
    bool isLeftBranch = false;
    bool hashValid = false;
    bool baseSizeIsPartSize = false;
};
