#pragma once

#include "core/ipfilter/IPFilter.h"

#include <cstdint>

struct SIPFilterMergeCounts
{
    uint32_t duplicates = 0; // ranges with the start and end of an earlier one
    uint32_t merged = 0;     // ranges that overlapped or touched others
    bool Changed() const { return duplicates != 0 || merged != 0; }
};

// Sorts the ranges by start and removes every overlap, so that a binary search finds the one range that holds an
// address. Each address keeps the lowest level of the ranges that held it, which keeps it blocked at every filter
// level where one of them blocked it: a range of lower level inside one of higher level splits the outer one.
// Touching ranges of one level join; a joined range keeps the description and hits of its first part. A reversed
// range (start above end) holds no address: it stays where it is unless another range covers its start.
SIPFilterMergeCounts SortAndMergeIPFilters(IPFilterList& ranges);
