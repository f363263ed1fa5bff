#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// One row's place under one sort key, taken from the row once: a list that sorts many rows compares these small
// values instead of reaching into every row object at each comparison, which on large lists costs more than the
// comparison itself. The parts compare in order: the group (never reversed, so that rows without a value stay at
// the bottom whichever way the column sorts), then the number (and its low half), then the text, the last two reversed
// when descending.
struct SListSortValue
{
    enum ETextOrder : uint8_t
    {
        TEXT_ORDINAL = 0,
        // As CompareLocaleStringNoCase orders.
        TEXT_LOCALE_NO_CASE,
    };

    int group = 0;
    bool descending = false;
    ETextOrder textOrder = TEXT_ORDINAL;
    uint64_t number = 0;
    // Compared after the number: the low half of a 128-bit value such as a hash.
    uint64_t numberLow = 0;
    QString text;
};

// Negative, 0 or positive; both values are of one key.
int CompareSortValues(const SListSortValue& a, const SListSortValue& b);

// The stable order of rows under a few keys, the first key first and each later one breaking the ties of those
// before it: the row indices, first row first. A key's values are asked for only when rows tie on the keys before
// it, and each distinct text is compared a few times only, however many rows hold it.
using SortValueOfRow = std::function<SListSortValue(size_t row, size_t key)>;
std::vector<uint32_t> SortedRowOrder(size_t rowCount, size_t keyCount, const SortValueOfRow& valueOf);
