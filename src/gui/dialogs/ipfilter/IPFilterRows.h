#pragma once

#include "core/ipfilter/IPFilter.h"
#include "gui/controls/ListSortValue.h"

#include <QString>

#include <cstdint>
#include <vector>

// What the IP filter list shows of its ranges, apart from the widget: the cell texts, the order of each column,
// the number of addresses covered, the copied text and the Start column's find.
namespace IPFilterRows
{
enum EColumn : int
{
    COLUMN_START = 0,
    COLUMN_END,
    COLUMN_LEVEL,
    COLUMN_HITS,
    COLUMN_DESCRIPTION,
    COLUMN_COUNT
};

// A host-order address in dotted form.
QString AddressText(uint32_t address);
QString CellText(const SIPFilter& range, int column);
// The range's place in ascending order of the column; the description ignores case.
SListSortValue SortValue(const SIPFilter& range, int column);
// Counted in 64 bits: the whole address space is 2^32 addresses, not 0.
uint64_t CountAddresses(const std::vector<const SIPFilter*>& ranges);
uint64_t RangeSize(const SIPFilter& range);
// One line per range; lines are joined by "\r\n", and a copy of several ends in one more.
QString CopyText(const std::vector<const SIPFilter*>& ranges);
// The Start column's find: the text read as a dotted address that lies in the range.
bool StartMatches(const SIPFilter& range, const QString& text);
} // namespace IPFilterRows
