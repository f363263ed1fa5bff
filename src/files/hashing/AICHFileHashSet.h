#pragma once

#include "core/crypto/AICHHash.h"
#include "files/hashing/AICHHashTree.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAICHHashAlgo;
class CFileDataIO;
class CKnownFile;
class CPartFile;
class CUpDownClient;

enum AICHStatus : uint8_t
{
    AICHStatusError = 0,
    AICHStatusEmpty = 1,
    AICHStatusUntrusted = 2,
    AICHStatusTrusted = 3,
    AICHStatusVerified = 4,
    AICHStatusComplete = 5,
};

// A master hash reported by peers, with the /20 networks that reported it.
struct CAICHUntrustedHash
{
    CAICHHash hash;
    std::vector<uint32_t> ipNetworks;
};

struct CAICHRequestedData
{
    uint16_t part = 0;
    CPartFile* partFile = nullptr;
    CUpDownClient* client = nullptr;
};

// The block hash tree of one file, how far its master hash can be trusted, and the recovery data that lets a
// download find the corrupt blocks of a part.
class CAICHFileHashSet final
{
public:
    // Reports from fewer networks than this never make a master hash trusted.
    static constexpr size_t MINUNIQUEIPS_TOTRUST = 10;
    // Share of all reporting networks, in percent, that the best master hash needs to be trusted.
    static constexpr uint32_t MINPERCENTAGE_TOTRUST = 92;

    explicit CAICHFileHashSet(CKnownFile* owner);
    CAICHFileHashSet(const CAICHFileHashSet&) = delete;
    CAICHFileHashSet& operator=(const CAICHFileHashSet&) = delete;

    static std::unique_ptr<CAICHHashAlgo> GetNewHashAlgo();

    void SetFileSize(uint64_t size);
    AICHStatus GetStatus() const { return status; }
    void SetStatus(AICHStatus value) { status = value; }
    const CAICHHash& GetMasterHash() const { return hashTree.GetHash(); }
    bool HasValidMasterHash() const { return hashTree.HasValidHash(); }
    void SetMasterHash(const CAICHHash& hash, AICHStatus newStatus);
    CAICHHashTree& GetHashTree() { return hashTree; }
    const CAICHHashTree& GetHashTree() const { return hashTree; }
    const std::vector<CAICHUntrustedHash>& GetUntrustedHashes() const { return untrustedHashes; }

    void FreeHashSet() { hashTree.DeleteSubtrees(); }
    // Takes the tree, its status and the untrusted reports of the other set, which is left with what this one had;
    // the owner stays.
    void TakeOver(CAICHFileHashSet& other) noexcept;
    bool VerifyHashTree(bool deleteBadTrees);
    void UntrustedHashReceived(const CAICHHash& hash, uint32_t fromIP, bool trustEveryHash = false);
    bool IsPartDataAvailable(uint64_t partStart);
    bool BuildRecoveryData(uint64_t partStart, CFileDataIO& file);
    bool ParseRecoveryData(uint64_t partStart, CFileDataIO& file);
    bool ReadFromKnown2();
    bool AppendToKnown2();

    static bool IsClientRequestPending(const CPartFile* partFile, uint16_t part);
    static CAICHRequestedData GetRequestOfClient(const CUpDownClient* client);
    static void AddClientRequest(const CAICHRequestedData& request);
    static void RemoveClientRequest(const CUpDownClient* client);
    // The client's request cannot be answered (it left, failed or answered nonsense): another source is asked.
    static void OnClientRequestFailed(const CUpDownClient* client);

private:
    bool FailRecoveryRead(const char* reason);
    bool AllBlocksOfPartPresent(uint64_t partStart, uint64_t partSize);
    bool ReadRecoveryEntries(CFileDataIO& file, uint16_t count, bool use32BitIdent);
    QString OwnerName() const;

    CAICHHashTree hashTree{0, true, ED2K_PART_SIZE};
    CKnownFile* owner = nullptr;
    AICHStatus status = AICHStatusEmpty;
    std::vector<CAICHUntrustedHash> untrustedHashes;
};
