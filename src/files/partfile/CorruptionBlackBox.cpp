/*
 * Keeps, for each part, a list of byte ranges with the address that sent them, and turns verdicts
 * on those ranges into bans. RecordReceived adds ranges as unjudged and lets them replace unjudged
 * ones they overlap. Mark, reached through the verified and corrupted entry points, cuts records
 * at the edges of a judged range and changes their status. JudgeSenders then weighs corrupted
 * against verified bytes, so the marking has to come before it. Received ranges are split at part
 * borders, so a record lies within one part.
 */
#include "files/partfile/CorruptionBlackBox.h"

#include "core/net/AddressText.h"
#include "core/text/Formatting.h"
#include "core/log/Log.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/DownloadPeer.h"

#include <algorithm>

// The ranges must touch without overlapping: an unjudged 100-199 accepts 200-299 or 0-99. A judged
// record refuses, as new bytes in it would inherit a verdict that was not given for them.
bool CCBBRecord::CanMerge(uint64_t otherStart, uint64_t otherEnd) const
{
    return status == StatusNone && (otherStart == end + 1 || otherEnd + 1 == start);
}

void CCBBRecord::Merge(uint64_t otherStart, uint64_t otherEnd)
{
    if (status != StatusNone)
        return;
    if (otherStart == end + 1)
        end = otherEnd;
    else if (otherEnd + 1 == start)
        start = otherStart;
}

// Grows the outer list on demand, which can move the inner lists, so a reference from an earlier
// call must not be used after this one.
std::vector<CCBBRecord>& CCorruptionBlackBox::PartRecords(uint64_t part)
{
    if (records.size() <= part)
        records.resize(part + 1);
    return records[part];
}

const std::vector<CCBBRecord>& CCorruptionBlackBox::RecordsOfPart(uint16_t part) const
{
    static const std::vector<CCBBRecord> none;
    return part < records.size() ? records[part] : none;
}

void CCorruptionBlackBox::RecordReceived(uint64_t start, uint64_t end, uint32_t senderIP)
{
    if (end < start || end - start >= ED2K_PART_SIZE)
        return;
    const uint64_t part = start / ED2K_PART_SIZE;
    const uint64_t partStart = part * ED2K_PART_SIZE;
    const uint64_t relStart = start - partStart;
    uint64_t relEnd = end - partStart;
    if (relEnd >= ED2K_PART_SIZE)
    {
        // The tail that belongs to the next part goes first, because the nested call may grow the
        // outer list and the reference below is only fetched afterwards. The length check above
        // limits the range to two parts, so this nests once.
        RecordReceived(partStart + ED2K_PART_SIZE, end, senderIP);
        relEnd = ED2K_PART_SIZE - 1;
    }

    std::vector<CCBBRecord>& list = PartRecords(part);
    constexpr size_t none = SIZE_MAX;
    size_t mergeWith = none;
    for (size_t i = 0; i < list.size();)
    {
        CCBBRecord& record = list[i];
        if (record.senderIP == senderIP && record.CanMerge(relStart, relEnd))
        {
            // The index is kept instead of merging at once, since records after this one may still
            // overlap the new range and have to be trimmed.
            mergeWith = i++;
            continue;
        }
        // Judged records keep their range and sender; only unjudged ones give way to the newer
        // data.
        if (record.status != CCBBRecord::StatusNone)
        {
            ++i;
            continue;
        }
        if (record.start >= relStart && record.end <= relEnd)
        {
            // Erasing behind the merge candidate leaves its index valid.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // New data inside a record splits it: 0-99 from one sender and 40-59 from another become
        // 0-39, 40-59 and 60-99. Both outer pieces are built before the record is overwritten and
        // before push_back can invalidate the reference.
        if (record.start < relStart && record.end > relEnd)
        {
            if (record.senderIP == senderIP)
                return;
            const CCBBRecord before{record.start, relStart - 1, record.senderIP, CCBBRecord::StatusNone};
            const CCBBRecord after{relEnd + 1, record.end, record.senderIP, CCBBRecord::StatusNone};
            record = CCBBRecord{relStart, relEnd, senderIP, CCBBRecord::StatusNone};
            list.push_back(after);
            list.push_back(before);
            return;
        }
        // Partial overlap: with 100-199 arriving, a record 150-249 shrinks to 200-249 and a record
        // 50-149 to 50-99. Full coverage was handled above, so something remains of the record.
        if (record.start >= relStart && record.start <= relEnd)
            record.start = relEnd + 1;
        else if (record.end >= relStart && record.end <= relEnd)
            record.end = relStart - 1;
        ++i;
    }

    if (mergeWith != none && list[mergeWith].senderIP == senderIP)
    {
        list[mergeWith].Merge(relStart, relEnd);
        return;
    }
    list.push_back(CCBBRecord{relStart, relEnd, senderIP, CCBBRecord::StatusNone});
}

uint64_t CCorruptionBlackBox::Mark(uint64_t start, uint64_t end, uint8_t newStatus, bool (*accepts)(uint8_t status))
{
    const uint64_t part = start / ED2K_PART_SIZE;
    const uint64_t relStart = start - part * ED2K_PART_SIZE;
    const uint64_t relEnd = end - part * ED2K_PART_SIZE;
    std::vector<CCBBRecord>& list = PartRecords(part);
    uint64_t marked = 0;
    // Pieces cut off below are appended and lie outside the range, so the loop stops at the
    // original count.
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i)
    {
        CCBBRecord& record = list[i];
        if (!accepts(record.status) || record.end < relStart || record.start > relEnd)
            continue;
        // For a record 0-299 and a range 100-199, the record becomes 100-199 with the new status,
        // while 0-99 and 200-299 are appended with the old one, and 100 bytes are counted.
        if (record.start < relStart)
        {
            const CCBBRecord outside{record.start, relStart - 1, record.senderIP, record.status};
            record.start = relStart;
            list.push_back(outside);
        }
        // push_back may have moved the records.
        CCBBRecord& overlap = list[i];
        if (overlap.end > relEnd)
        {
            const CCBBRecord outside{relEnd + 1, overlap.end, overlap.senderIP, overlap.status};
            overlap.end = relEnd;
            list.push_back(outside);
        }
        list[i].status = newStatus;
        marked += list[i].Size();
    }
    return marked;
}

void CCorruptionBlackBox::MarkVerified(uint64_t start, uint64_t end)
{
    if (end < start || end - start >= ED2K_PART_SIZE || start / ED2K_PART_SIZE != end / ED2K_PART_SIZE)
        return;
    // Corrupted records are not accepted, so a later good verdict does not clear an earlier bad
    // one.
    Mark(start, end, CCBBRecord::StatusVerified,
         [](uint8_t status) { return status == CCBBRecord::StatusNone || status == CCBBRecord::StatusVerified; });
}

void CCorruptionBlackBox::MarkCorrupted(uint64_t start, uint64_t end)
{
    if (end < start || end - start >= AICH_BLOCK_SIZE || start / ED2K_PART_SIZE != end / ED2K_PART_SIZE)
        return;
    const uint64_t marked =
        Mark(start, end, CCBBRecord::StatusCorrupted, [](uint8_t status) { return status == CCBBRecord::StatusNone; });
    WriteDebugLogWarning("Found and marked %llu recorded bytes of %llu as corrupted in the CorruptionBlackBox records",
                         static_cast<unsigned long long>(marked), static_cast<unsigned long long>(end - start + 1));
}

uint32_t CCorruptionBlackBox::SoleSenderOf(uint16_t part, uint64_t partSize) const
{
    std::vector<CCBBRecord> unjudged;
    for (const CCBBRecord& record : RecordsOfPart(part))
        if (record.status == CCBBRecord::StatusNone)
            unjudged.push_back(record);
    if (unjudged.empty())
        return 0;
    std::sort(unjudged.begin(), unjudged.end(),
              [](const CCBBRecord& a, const CCBBRecord& b) { return a.start < b.start; });
    // First byte not yet covered by the sorted records. For 0-99 and 100-199 it moves to 100 and
    // then 200; a record starting at 120 after 0-99 leaves a hole and ends the search with 0.
    uint64_t covered = 0;
    for (const CCBBRecord& record : unjudged)
    {
        if (record.senderIP != unjudged.front().senderIP || record.start > covered)
            return 0;
        covered = std::max(covered, record.end + 1);
    }
    return covered >= partSize ? unjudged.front().senderIP : 0;
}

void CCorruptionBlackBox::MarkPartCorrupted(uint64_t partStart, uint64_t partEnd)
{
    if (partEnd < partStart || partEnd - partStart >= ED2K_PART_SIZE || partStart % ED2K_PART_SIZE != 0)
        return;
    Mark(partStart, partEnd, CCBBRecord::StatusCorrupted,
         [](uint8_t status) { return status == CCBBRecord::StatusNone; });
}

void CCorruptionBlackBox::JudgeSenders(uint16_t part, IDownloadPeerList& peers) const
{
    std::vector<uint32_t> suspects;
    for (const CCBBRecord& record : RecordsOfPart(part))
    {
        if (record.status == CCBBRecord::StatusCorrupted &&
            std::find(suspects.begin(), suspects.end(), record.senderIP) == suspects.end())
            suspects.push_back(record.senderIP);
    }

    for (const uint32_t ip : suspects)
    {
        if (peers.IsBannedIP(ip))
        {
            WriteLog("CorruptionBlackBox: Suspicous IP (%s) is already banned, skipping recheck", IPToString(ip));
            continue;
        }
        uint64_t corrupted = 0;
        uint64_t verified = 0;
        // The part only names the suspects; each is weighed over the records of all parts.
        for (const std::vector<CCBBRecord>& list : records)
        {
            for (const CCBBRecord& record : list)
            {
                if (record.senderIP != ip)
                    continue;
                // A corrupt block is judged whole, however little of it this sender supplied.
                if (record.status == CCBBRecord::StatusCorrupted)
                    corrupted += std::max(record.Size(), AICH_BLOCK_SIZE);
                else if (record.status == CCBBRecord::StatusVerified)
                    verified += record.Size();
            }
        }

        uint64_t share = 0;
        // The share is a whole percentage rounded down: 300 corrupted and 700 verified bytes give
        // 30, which is only reported, while 330 and 670 give 33, above the limit of 32.
        if (corrupted == 0 && verified == 0)
            WriteLogWarning("CorruptionBlackBox: Programm Error: No records for guilty client found!");
        else
            share = corrupted * 100 / (corrupted + verified);

        IDownloadPeer* client = peers.FindClientByIP(ip);
        const QString who = client ? client->DbgGetClientInfo() : IPToString(ip);
        const QString corruptText = FormatByteSize64(corrupted);
        const QString totalText = FormatByteSize64(corrupted + verified);
        if (share <= MAX_CORRUPTION_PERCENT)
        {
            WriteLog(
                "CorruptionBlackBox: Reporting: Found client which probably send %s of %s corrupted data, but it is "
                "within the acceptable limit, %s",
                corruptText, totalText, who);
            if (client)
                peers.AddTrackedClient(client);
            continue;
        }
        WriteLogWarning("CorruptionBlackBox: Banning: Found client which send %s of %s corrupted data, %s", corruptText,
                        totalText, who);
        // No known client has this address, so the address itself is banned.
        if (!client)
        {
            peers.AddBannedIP(ip);
            continue;
        }
        peers.AddTrackedClient(client);
        client->Ban(QStringLiteral("Identified as sender of corrupt data"));
    }
}
