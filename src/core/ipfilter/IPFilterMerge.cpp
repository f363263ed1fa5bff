#include "core/ipfilter/IPFilterMerge.h"

#include <algorithm>
#include <queue>

namespace
{
struct SBounds
{
    uint64_t start;
    uint64_t end;
    uint32_t level;
};

// A piece of the merged table: the addresses start..end, taken from ranges[owner]; inert for a kept reversed
// range.
struct SSegment
{
    uint64_t start;
    uint64_t end;
    size_t owner;
    bool inert;
};

// By start, then end; ranges that are equal in both keep their order. Sorting compact keys instead of the
// pointers keeps a list of hundreds of thousands of ranges in the cache.
void SortByStart(IPFilterList& ranges)
{
    struct SKey
    {
        uint64_t bounds;
        size_t position;
        bool operator<(const SKey& other) const
        {
            return bounds != other.bounds ? bounds < other.bounds : position < other.position;
        }
    };
    std::vector<SKey> keys;
    keys.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i)
        keys.push_back({uint64_t(ranges[i]->start) << 32 | ranges[i]->end, i});
    if (std::is_sorted(keys.begin(), keys.end()))
        return;
    std::sort(keys.begin(), keys.end());
    IPFilterList sorted;
    sorted.reserve(ranges.size());
    for (const SKey& key : keys)
        sorted.push_back(std::move(ranges[key.position]));
    ranges = std::move(sorted);
}

void RemoveDuplicates(IPFilterList& ranges, SIPFilterMergeCounts& counts)
{
    size_t kept = 0;
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        if (kept > 0 && ranges[kept - 1]->start == ranges[i]->start && ranges[kept - 1]->end == ranges[i]->end)
        {
            ranges[kept - 1]->level = std::min(ranges[kept - 1]->level, ranges[i]->level);
            ++counts.duplicates;
            continue;
        }
        if (kept != i)
            ranges[kept] = std::move(ranges[i]);
        ++kept;
    }
    ranges.resize(kept);
}

// Sweeps the sorted ranges from low to high addresses with the ranges that hold the current address in a heap
// ordered by level (then by position, so that the earlier of two equal ranges wins). Each segment runs until the
// winning range ends or the next range begins.
std::vector<SSegment> SweepSegments(const std::vector<SBounds>& bounds, SIPFilterMergeCounts& counts)
{
    const size_t n = bounds.size();
    auto lowerPriority = [&bounds](size_t a, size_t b)
    { return bounds[a].level != bounds[b].level ? bounds[a].level > bounds[b].level : a > b; };
    std::priority_queue<size_t, std::vector<size_t>, decltype(lowerPriority)> active(lowerPriority);
    std::vector<bool> counted(n, false);
    std::vector<SSegment> segments;
    segments.reserve(n);

    size_t next = 0;
    uint64_t cur = 0;
    while (true)
    {
        while (!active.empty() && bounds[active.top()].end < cur)
            active.pop();
        if (active.empty())
        {
            if (next == n)
                break;
            cur = bounds[next].start;
        }
        const size_t firstHere = next;
        for (; next < n && bounds[next].start <= cur; ++next)
        {
            if (bounds[next].start > bounds[next].end)
                continue;
            if (!active.empty())
            {
                ++counts.merged;
                counted[next] = true;
            }
            active.push(next);
        }
        for (size_t i = firstHere; i < next; ++i)
        {
            if (bounds[i].start <= bounds[i].end)
                continue;
            if (active.empty())
                segments.push_back({bounds[i].start, bounds[i].end, i, true});
            else
                ++counts.merged;
        }
        if (active.empty())
            continue;

        const size_t winner = active.top();
        uint64_t end = bounds[winner].end;
        if (next < n)
            end = std::min(end, bounds[next].start - 1);
        SSegment* last = segments.empty() ? nullptr : &segments.back();
        if (last && !last->inert && last->end + 1 == cur && bounds[last->owner].level == bounds[winner].level)
        {
            last->end = end;
            if (last->owner != winner && !counted[winner])
            {
                ++counts.merged;
                counted[winner] = true;
            }
        }
        else
            segments.push_back({cur, end, winner, false});
        cur = end + 1;
    }
    return segments;
}
}

SIPFilterMergeCounts SortAndMergeIPFilters(IPFilterList& ranges)
{
    SIPFilterMergeCounts counts;
    SortByStart(ranges);
    RemoveDuplicates(ranges, counts);
    if (ranges.size() < 2)
        return counts;

    std::vector<SBounds> bounds;
    bounds.reserve(ranges.size());
    for (const auto& range : ranges)
        bounds.push_back({range->start, range->end, range->level});
    const std::vector<SSegment> segments = SweepSegments(bounds, counts);
    if (!counts.Changed())
        return counts;

    // A range's first segment reuses its object, so pointers held elsewhere stay valid for the ranges that
    // survive; a range split around a range of lower level gets copies for its further pieces.
    std::vector<const SIPFilter*> originals;
    originals.reserve(ranges.size());
    for (const auto& range : ranges)
        originals.push_back(range.get());
    IPFilterList merged;
    merged.reserve(segments.size());
    for (const SSegment& segment : segments)
    {
        if (ranges[segment.owner])
            merged.push_back(std::move(ranges[segment.owner]));
        else
        {
            const SIPFilter* original = originals[segment.owner];
            merged.push_back(std::make_unique<SIPFilter>(
                SIPFilter{.level = original->level, .description = original->description}));
        }
        if (!segment.inert)
        {
            merged.back()->start = uint32_t(segment.start);
            merged.back()->end = uint32_t(segment.end);
        }
    }
    ranges = std::move(merged);
    return counts;
}
