// The filter readers and the merge on arbitrary bytes. The first byte picks the reader; for P2B the mark is put in
// front so that the records are reached. After the merge the ranges must be sorted, free of overlaps, and give
// each address the lowest level the input gave it.
#include "core/ipfilter/IPFilterFormats.h"
#include "core/ipfilter/IPFilterMerge.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace
{
std::optional<uint32_t> LowestLevel(const std::vector<SIPFilter>& ranges, uint32_t address)
{
    std::optional<uint32_t> lowest;
    for (const SIPFilter& range : ranges)
        if (range.start <= address && address <= range.end)
            lowest = std::min(lowest.value_or(UINT32_MAX), range.level);
    return lowest;
}

std::optional<uint32_t> LookUp(const IPFilterList& ranges, uint32_t address)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](uint32_t value, const auto& range) { return value < range->start; });
    if (after == ranges.begin() || address > (*std::prev(after))->end)
        return std::nullopt;
    return (*std::prev(after))->level;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray content(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    IPFilterList ranges;
    SIPFilterReadCounts counts;
    switch (data[0] % 4)
    {
    case 0:
        counts = ReadIPFilterText(content, EIPFilterFormat::Unknown, ranges);
        break;
    case 1:
        counts = ReadIPFilterText(content, EIPFilterFormat::FilterDat, ranges);
        break;
    case 2:
        counts = ReadIPFilterText(content, EIPFilterFormat::PeerGuardian, ranges);
        break;
    default:
        counts = ReadIPFilterP2B(QByteArray("\xFF\xFF\xFF\xFFP2B", 7) + content, ranges);
        break;
    }
    Check(counts.found == ranges.size());

    std::vector<SIPFilter> input;
    for (const auto& range : ranges)
        input.push_back(*range);
    SortAndMergeIPFilters(ranges);

    // Reversed ranges hold no address; two of them may share a start.
    for (size_t i = 1; i < ranges.size(); ++i)
    {
        const SIPFilter& before = *ranges[i - 1];
        const SIPFilter& after = *ranges[i];
        const bool bothReversed = before.start > before.end && after.start > after.end;
        Check(bothReversed ? before.start <= after.start : std::max(before.start, before.end) < after.start);
    }
    if (input.size() > 300)
        return 0;
    for (const SIPFilter& range : input)
        for (uint32_t address :
             {range.start - 1, range.start, range.start + 1, range.end - 1, range.end, range.end + 1})
            Check(LookUp(ranges, address) == LowestLevel(input, address));
    return 0;
}
