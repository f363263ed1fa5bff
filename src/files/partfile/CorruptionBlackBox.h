#pragma once

#include <cstdint>
#include <vector>

class IDownloadPeerList;

// One range of a part and the peer that delivered it; positions are relative to the part, end inclusive.
struct CCBBRecord
{
    enum : uint8_t
    {
        StatusNone = 0,
        StatusVerified = 1,
        StatusCorrupted = 2,
    };

    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t senderIP = 0;
    uint8_t status = StatusNone;

    uint64_t Size() const { return end - start + 1; }
    bool CanMerge(uint64_t otherStart, uint64_t otherEnd) const;
    void Merge(uint64_t otherStart, uint64_t otherEnd);
};

// Remembers which peer sent which bytes of each part of a download, so that once the hash tree has told good
// blocks from bad ones the senders of bad data can be found and, above a share of corrupt data, banned.
// Main thread only; nothing is kept on disk.
class CCorruptionBlackBox final
{
public:
    // Below this share (percent of the judged bytes) a sender of corrupt data is only reported.
    static constexpr uint64_t MAX_CORRUPTION_PERCENT = 32;

    // Positions are absolute file offsets, inclusive.
    void RecordReceived(uint64_t start, uint64_t end, uint32_t senderIP);
    void MarkVerified(uint64_t start, uint64_t end);
    void MarkCorrupted(uint64_t start, uint64_t end);
    // The one peer that delivered every byte of the part not judged yet, or 0 when there were several or some
    // bytes came from no record; partSize is the part's length.
    uint32_t SoleSenderOf(uint16_t part, uint64_t partSize) const;
    // Marks every byte of the part not judged yet corrupted: for a part whose only sender is known to be wrong.
    void MarkPartCorrupted(uint64_t partStart, uint64_t partEnd);
    void JudgeSenders(uint16_t part, IDownloadPeerList& peers) const;
    void Clear() { records.clear(); }

    const std::vector<CCBBRecord>& RecordsOfPart(uint16_t part) const;

private:
    std::vector<CCBBRecord>& PartRecords(uint64_t part);
    // Cuts every record of the part that overlaps [start, end] and has an accepted status down to the overlap,
    // keeping the rest as new records, and gives the overlap the new status. Returns the bytes that changed.
    uint64_t Mark(uint64_t start, uint64_t end, uint8_t newStatus, bool (*accepts)(uint8_t status));

    std::vector<std::vector<CCBBRecord>> records;
};
