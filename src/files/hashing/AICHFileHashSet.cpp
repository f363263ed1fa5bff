/*
 * Manages one file's block hash tree, from the first reports of its master hash to the exchange of
 * recovery data with peers. Reports are collected until enough networks agree on one hash;
 * ParseRecoveryData then accepts a peer's hashes for a part only if they hash up to that master
 * hash. BuildRecoveryData goes the other way: it loads the leaves from the Known2 store, writes
 * the packet and frees them again, leaving just the root. The status decides which of these steps
 * may run. A separate list, shared by all instances, holds the recovery requests still open with
 * clients.
 */
#include "files/hashing/AICHFileHashSet.h"

#include "core/io/FileException.h"
#include "core/log/Log.h"
#include "core/crypto/SHA.h"
#include "core/io/SafeMemFile.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/partfile/DownloadServices.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/PartFile.h"
#include "peers/client/UpDownClient.h"

#include <QByteArray>

#include <algorithm>
#include <list>
#include <utility>

namespace
{
std::list<CAICHRequestedData>& PendingRequests()
{
    // One list for the whole program, built on first use. It has no lock, so its users must not
    // run at the same time.
    static std::list<CAICHRequestedData> requests;
    return requests;
}
} // namespace

CAICHFileHashSet::CAICHFileHashSet(CKnownFile* ownerFile) : owner(ownerFile) {}

std::unique_ptr<CAICHHashAlgo> CAICHFileHashSet::GetNewHashAlgo()
{
    return std::make_unique<CSHA>();
}

void CAICHFileHashSet::TakeOver(CAICHFileHashSet& other) noexcept
{
    hashTree.Swap(other.hashTree);
    std::swap(status, other.status);
    untrustedHashes.swap(other.untrustedHashes);
}

void CAICHFileHashSet::SetFileSize(uint64_t size)
{
    hashTree.SetDataSize(size);
    // Same rule as BaseSizeFor: exactly 9728000 bytes are split by blocks, one byte more by parts.
    // Existing subtrees are not rebuilt, so the size has to be set before nodes below the root are
    // created.
    hashTree.SetBaseSize(size > ED2K_PART_SIZE ? ED2K_PART_SIZE : AICH_BLOCK_SIZE);
}

void CAICHFileHashSet::SetMasterHash(const CAICHHash& hash, AICHStatus newStatus)
{
    hashTree.SetHash(hash, true);
    status = newStatus;
}

QString CAICHFileHashSet::OwnerName() const
{
    return owner ? owner->GetFileName() : QString();
}

bool CAICHFileHashSet::VerifyHashTree(bool deleteBadTrees)
{
    const auto algo = GetNewHashAlgo();
    return hashTree.VerifyHashTree(*algo, deleteBadTrees);
}

void CAICHFileHashSet::UntrustedHashReceived(const CAICHHash& hash, uint32_t fromIP, bool trustEveryHash)
{
    if (status != AICHStatusEmpty && status != AICHStatusUntrusted && status != AICHStatusTrusted)
        return;

    // The address holds its first octet in the low byte, so the mask keeps the first 20 bits:
    // 0x04230201 becomes 0x00200201. Neighbouring hosts thus count as one network and cannot add
    // up to a majority.
    const uint32_t network = fromIP & 0x00F0FFFFu;
    auto found = std::find_if(untrustedHashes.begin(), untrustedHashes.end(),
                              [&](const CAICHUntrustedHash& entry) { return entry.hash == hash; });
    if (found == untrustedHashes.end())
        untrustedHashes.push_back({hash, {network}});
    else if (std::find(found->ipNetworks.begin(), found->ipNetworks.end(), network) == found->ipNetworks.end())
        found->ipNetworks.push_back(network);

    size_t total = 0;
    const CAICHUntrustedHash* best = &untrustedHashes.front();
    for (const CAICHUntrustedHash& entry : untrustedHashes)
    {
        total += entry.ipNetworks.size();
        if (entry.ipNetworks.size() > best->ipNetworks.size())
            best = &entry;
    }

    // The percentage is cut to a whole number: 12 of 13 networks give 92 and are enough, 11 of 12
    // give 91 and are not. It is worked out anew on each report, so a trusted hash can become
    // untrusted again.
    if (trustEveryHash)
        status = AICHStatusTrusted;
    else if (best->ipNetworks.size() < MINUNIQUEIPS_TOTRUST)
        status = AICHStatusUntrusted;
    else if (best->ipNetworks.size() * 100 / total >= MINPERCENTAGE_TOTRUST)
        status = AICHStatusTrusted;
    else
        status = AICHStatusUntrusted;

    // The subtrees belong to the current master hash, so they stay if that is already the best one
    // and are dropped when it changes.
    if (HasValidMasterHash() && GetMasterHash() == best->hash)
        return;
    hashTree.SetHash(best->hash, true);
    FreeHashSet();
}

bool CAICHFileHashSet::AllBlocksOfPartPresent(uint64_t partStart, uint64_t partSize)
{
    // A full part is 52 blocks of 184320 bytes and a last one of 143360. FindHash wants the exact
    // size, so the last block is cut to what is left. Nodes created by the search have no valid
    // hash and count as absent.
    for (uint64_t offset = 0; offset < partSize; offset += AICH_BLOCK_SIZE)
    {
        const CAICHHashTree* node = hashTree.FindHash(partStart + offset, std::min(AICH_BLOCK_SIZE, partSize - offset));
        if (!node || !node->HasValidHash())
            return false;
    }
    return true;
}

bool CAICHFileHashSet::IsPartDataAvailable(uint64_t partStart)
{
    if (status != AICHStatusTrusted && status != AICHStatusVerified && status != AICHStatusComplete)
        return false;
    const uint64_t fileSize = hashTree.GetDataSize();
    if (partStart >= fileSize)
        return false;
    return AllBlocksOfPartPresent(partStart, std::min(fileSize - partStart, ED2K_PART_SIZE));
}

bool CAICHFileHashSet::BuildRecoveryData(uint64_t partStart, CFileDataIO& file)
{
    const uint64_t fileSize = hashTree.GetDataSize();
    if ((owner && owner->IsPartFile()) || status != AICHStatusComplete || fileSize <= AICH_BLOCK_SIZE ||
        partStart >= fileSize)
        return false;
    if (!ReadFromKnown2())
    {
        WriteDebugLogError("Created RecoveryData error: failed to load hashset (file: %s)", OwnerName());
        status = AICHStatusError;
        return false;
    }

    const uint64_t partSize = std::min(fileSize - partStart, ED2K_PART_SIZE);
    uint8_t depth = 0;
    bool ok = hashTree.FindHash(partStart, partSize, &depth) != nullptr;
    if (ok)
    {
        // One entry for the sibling at each level above the part, plus one per block. For the
        // first part of a 19456000 byte file the part is at depth 2, which gives 1 + 53 = 54
        // entries.
        const uint32_t count = (depth - 1) + static_cast<uint32_t>((partSize + AICH_BLOCK_SIZE - 1) / AICH_BLOCK_SIZE);
        const bool use32BitIdent = fileSize > OLD_MAX_FILE_SIZE;
        // The packet has room for two lists, first one with 16-bit identifiers, then one with
        // 32-bit identifiers; the unused list is a count of zero. ParseRecoveryData relies on this
        // order.
        if (use32BitIdent)
            file.WriteUInt16(0);
        file.WriteUInt16(static_cast<uint16_t>(count));
        const uint64_t entriesStart = file.GetPosition();
        ok = hashTree.CreatePartRecoveryData(partStart, partSize, file, 1, use32BitIdent);
        if (ok)
        {
            const uint64_t written = file.GetPosition() - entriesStart;
            // An entry is an identifier of 2 or 4 bytes and a hash of 20, so 54 short entries must
            // take 1188 bytes. Any other length means that the count already written does not fit
            // the entries.
            if (written != uint64_t(count) * (use32BitIdent ? 24 : 22))
            {
                WriteDebugLogError("Created RecoveryData has wrong length (file: %s)", OwnerName());
                status = AICHStatusError;
                FreeHashSet();
                return false;
            }
            if (!use32BitIdent)
                file.WriteUInt16(0);
        }
    }
    if (!ok)
    {
        WriteDebugLogError("Failed to create RecoveryData for %s", OwnerName());
        status = AICHStatusError;
    }
    FreeHashSet();
    return ok;
}

bool CAICHFileHashSet::FailRecoveryRead(const char* reason)
{
    WriteDebugLog(QStringLiteral("Failed to read RecoveryData for %1 - ").arg(OwnerName()) + QString::fromUtf8(reason));
    return false;
}

bool CAICHFileHashSet::ReadRecoveryEntries(CFileDataIO& file, uint16_t count, bool use32BitIdent)
{
    const char* error =
        use32BitIdent ? "Error when trying to read hash into tree (2)" : "Error when trying to read hash into tree (1)";
    for (uint16_t i = 0; i < count; ++i)
    {
        const uint32_t ident = use32BitIdent ? file.ReadUInt32() : file.ReadUInt16();
        // Identifier 1 is the root: a peer must not supply the master hash that its own data is
        // checked against. The upper limit keeps the descent to 22 levels below the root; 16-bit
        // identifiers cannot reach that far.
        const bool identValid = ident != 1 && (!use32BitIdent || ident <= 0x400000);
        if (!identValid || !hashTree.SetHash(file, ident, -1, false))
        {
            VerifyHashTree(true);
            return FailRecoveryRead(error);
        }
    }
    return true;
}

bool CAICHFileHashSet::ParseRecoveryData(uint64_t partStart, CFileDataIO& file)
{
    if (status != AICHStatusTrusted && status != AICHStatusVerified)
        return FailRecoveryRead("No trusted masterhash available");
    const uint64_t fileSize = hashTree.GetDataSize();
    if (partStart >= fileSize)
        return FailRecoveryRead("Part is outside the file");
    const uint64_t partSize = std::min(fileSize - partStart, ED2K_PART_SIZE);
    uint8_t depth = 0;
    // The search also creates the path down to the part; its depth gives the number of entries to
    // expect, by the same sum as in BuildRecoveryData.
    if (!hashTree.FindHash(partStart, partSize, &depth))
        return FailRecoveryRead("Part is outside the hash tree");
    const uint32_t count = (depth - 1) + static_cast<uint32_t>((partSize + AICH_BLOCK_SIZE - 1) / AICH_BLOCK_SIZE);

    auto remaining = [&file] { return file.GetLength() - file.GetPosition(); };
    const uint16_t count16 = file.ReadUInt16();
    // Length and count are checked before any entry enters the tree. The count must be exact or
    // zero, zero meaning that the entries follow in the 32-bit list.
    if (remaining() < uint64_t(count) * 22 || (count16 != 0 && count16 != count))
        return FailRecoveryRead("Received datasize/amounts of hashs was invalid (1)");
    if (count16 != 0)
    {
        if (!ReadRecoveryEntries(file, count16, false))
            return false;
    }
    else
    {
        if (remaining() <= 1)
            return FailRecoveryRead("Packet didn't contained any hashs");
        const uint16_t count32 = file.ReadUInt16();
        if (remaining() < uint64_t(count) * 24 || (count32 != 0 && count32 != count))
            return FailRecoveryRead("Received datasize/amounts of hashs was invalid (2)");
        if (count32 == 0)
            return FailRecoveryRead("Packet didn't contained any hashs");
        if (!ReadRecoveryEntries(file, count32, true))
            return false;
    }

    if (!VerifyHashTree(true))
        return FailRecoveryRead("Verifying received hashtree failed");
    // A node with no hashes below it also verifies, so the presence of every block hash of the
    // part has to be checked separately.
    if (!AllBlocksOfPartPresent(partStart, partSize))
        return FailRecoveryRead("Error while verifying presence of all lowest level hashs");
    return true;
}

bool CAICHFileHashSet::AppendToKnown2()
{
    if (status != AICHStatusComplete || !HasValidMasterHash())
        return false;
    CSafeMemFile leaves(CKnown2File::GetExpectedHashCount(hashTree.GetDataSize()) * CAICHHash::HASHSIZE);
    // The leaves go out left to right without identifiers; the file size fixes the tree's shape,
    // so ReadFromKnown2 can put them back by order alone.
    if (!hashTree.WriteLowestLevelHashs(leaves, 1, true, false))
        return false;
    return CKnown2File::Append(GetMasterHash(), QByteArray(reinterpret_cast<const char*>(leaves.GetBuffer()),
                                                           static_cast<qsizetype>(leaves.GetLength())));
}

bool CAICHFileHashSet::ReadFromKnown2()
{
    // Only a complete set of this very file can be looked up: the leaves are filed under its master hash.
    const uint64_t dataSize = hashTree.GetDataSize();
    if (status != AICHStatusComplete || !HasValidMasterHash() || dataSize == 0 ||
        (owner && owner->GetFileSize() != dataSize))
        return false;
    QByteArray bytes;
    if (!CKnown2File::ReadLeaves(GetMasterHash(), CKnown2File::GetExpectedHashCount(dataSize), bytes))
        return false;
    // A copy, since the root hash is cleared below and then overwritten by the recalculation; each
    // way out from here puts it back.
    const CAICHHash master = GetMasterHash();
    FreeHashSet();
    // Cleared before loading: the tree of a one-block file is its root alone, whose leaf is then the loaded hash.
    hashTree.SetHash(CAICHHash(), false);
    bool loaded = false;
    try
    {
        CSafeMemFile leaves(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
        loaded = hashTree.LoadLowestLevelHashs(leaves);
    }
    catch (const CFileException&)
    {
    }
    if (!loaded)
    {
        WriteDebugLog("Failed to load HashSet: LoadLowestLevelHashs failed!");
        FreeHashSet();
        hashTree.SetHash(master, true);
        return false;
    }
    // The stored leaves must lead back to the master hash they were filed under.
    const auto algo = GetNewHashAlgo();
    if (!hashTree.ReCalculateHash(*algo, false))
    {
        WriteDebugLog("Failed to load HashSet: Calculating loaded hashs failed!");
        FreeHashSet();
        hashTree.SetHash(master, true);
        return false;
    }
    const bool matches = HasValidMasterHash() && GetMasterHash() == master;
    hashTree.SetHash(master, true);
    if (!matches)
    {
        WriteDebugLog("Failed to load HashSet: Calculated Masterhash differs from given Masterhash - hashset corrupt!");
        FreeHashSet();
    }
    return matches;
}

bool CAICHFileHashSet::IsClientRequestPending(const CPartFile* partFile, uint16_t part)
{
    const auto& requests = PendingRequests();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const CAICHRequestedData& request)
                       { return request.partFile == partFile && request.part == part; });
}

// Returns a copy; when the client has no request, the client field of the result is null, which is
// how OnClientRequestFailed can tell.
CAICHRequestedData CAICHFileHashSet::GetRequestOfClient(const CUpDownClient* client)
{
    for (const CAICHRequestedData& request : PendingRequests())
        if (request.client == client)
            return request;
    return {};
}

void CAICHFileHashSet::AddClientRequest(const CAICHRequestedData& request)
{
    PendingRequests().push_back(request);
}

void CAICHFileHashSet::RemoveClientRequest(const CUpDownClient* client)
{
    PendingRequests().remove_if([client](const CAICHRequestedData& request) { return request.client == client; });
}

void CAICHFileHashSet::OnClientRequestFailed(const CUpDownClient* client)
{
    // Copied before the entry is removed. Removal comes first so that IsClientRequestPending no
    // longer counts this request when recovery for the part is asked for again below.
    const CAICHRequestedData request = GetRequestOfClient(client);
    RemoveClientRequest(client);
    const CDownloadQueue* queue = DownloadServices().downloadQueue;
    // The request holds a bare pointer to the part file, which is followed only if the download
    // queue still lists that file.
    if (request.client != client || request.partFile == nullptr || queue == nullptr ||
        !queue->ContainsFile(request.partFile))
        return;
    WriteDebugLog("AICH Request failed, Trying to ask another client (file %s, Part: %u,  Client%s)",
                  request.partFile->GetFileName(), unsigned(request.part), client->DbgGetClientInfo());
    request.partFile->RequestAICHRecovery(request.part);
}
