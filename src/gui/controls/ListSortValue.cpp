/*
 * Puts list rows in order by comparing small values taken from them. SortedRowOrder sorts the row
 * indices by the first key and sends only the runs that tie on to the next key, taking a key's
 * values from the caller when that key is first needed. RankedValues gives the distinct texts of a
 * key integer ranks, so the row sort itself compares numbers only. CompareSortValues compares two
 * single values directly, part by part in the same sequence.
 */
#include "gui/controls/ListSortValue.h"

#include "core/text/NoCaseSortKey.h"
#include "core/text/TextHelpers.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace
{
// The result is cut down to -1, 0 or 1, so callers can negate it for a descending column without
// overflow.
int CompareTexts(const QString& a, const QString& b, SListSortValue::ETextOrder order)
{
    const int result = order == SListSortValue::TEXT_LOCALE_NO_CASE
                           ? CompareLocaleStringNoCase(a, b)
                           : QStringView(a).compare(QStringView(b), Qt::CaseSensitive);
    return (result > 0) - (result < 0);
}

// A value with its text replaced by the text's rank among the texts of its key.
struct SRankedValue
{
    int group = 0;
    bool descending = false;
    uint64_t number = 0;
    uint64_t numberLow = 0;
    uint32_t textRank = 0;
};

// Compares instead of subtracting, since a 64-bit unsigned difference can wrap and does not fit an
// int.
int CompareNumbers(uint64_t a, uint64_t b)
{
    return (a > b) - (a < b);
}

int CompareRanked(const SRankedValue& a, const SRankedValue& b)
{
    if (a.group != b.group)
        return a.group < b.group ? -1 : 1;
    int result = CompareNumbers(a.number, b.number);
    if (result == 0)
        result = CompareNumbers(a.numberLow, b.numberLow);
    if (result == 0)
        result = (a.textRank > b.textRank) - (a.textRank < b.textRank);
    // Only a's flag is read, so the rows of one group must agree on the direction; otherwise the
    // sort would get contradictory answers.
    return a.descending ? -result : result;
}

// The order of distinct texts, first first. Locale texts compare through their sort keys, made once each.
std::vector<uint32_t> OrderOfTexts(const std::vector<QString>& texts, SListSortValue::ETextOrder order)
{
    std::vector<uint32_t> sorted(texts.size());
    std::iota(sorted.begin(), sorted.end(), 0u);
    if (order == SListSortValue::TEXT_LOCALE_NO_CASE)
    {
        // The keys stand at the same indices as the texts, so an index in sorted serves for both.
        std::vector<CNoCaseSortKey> keys;
        keys.reserve(texts.size());
        for (const QString& text : texts)
            keys.emplace_back(text);
        // An unstable sort is enough here, because texts that compare equal get the same rank
        // afterwards, whichever comes first.
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return keys[a].Compare(keys[b]) < 0; });
        return sorted;
    }
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return QStringView(texts[a]) < QStringView(texts[b]); });
    return sorted;
}

// The values of one key with their texts ranked: the empty text ranks 0, and texts that compare equal share a rank.
std::vector<SRankedValue> RankedValues(const std::vector<SListSortValue>& values)
{
    std::vector<SRankedValue> ranked(values.size());
    for (size_t row = 0; row < values.size(); ++row)
        ranked[row] = {values[row].group, values[row].descending, values[row].number, values[row].numberLow, 0};
    constexpr uint32_t NONE = UINT32_MAX;
    QHash<QString, uint32_t> slotOfText;
    std::vector<QString> texts;
    std::vector<uint32_t> slotOfRow(values.size(), NONE);
    SListSortValue::ETextOrder order = SListSortValue::TEXT_ORDINAL;
    for (size_t row = 0; row < values.size(); ++row)
    {
        const SListSortValue& value = values[row];
        if (value.text.isEmpty())
            continue;
        // One order serves the whole key: the last row with a text decides it, so the rows of a
        // key must share their textOrder.
        order = value.textOrder;
        auto found = slotOfText.constFind(value.text);
        if (found == slotOfText.constEnd())
        {
            found = slotOfText.insert(value.text, uint32_t(texts.size()));
            texts.push_back(value.text);
        }
        slotOfRow[row] = *found;
    }
    if (texts.empty())
        return ranked;
    const std::vector<uint32_t> sorted = OrderOfTexts(texts, order);
    std::vector<uint32_t> rankOfSlot(texts.size());
    uint32_t rank = 1;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        // Equal texts are neighbours after the sort, so one comparison with the one before decides
        // whether a new rank starts. If the order calls "A" and "a" equal, the texts "b", "A", "a"
        // get the ranks 2, 1, 1.
        if (i > 0 && CompareTexts(texts[sorted[i - 1]], texts[sorted[i]], order) != 0)
            ++rank;
        rankOfSlot[sorted[i]] = rank;
    }
    for (size_t row = 0; row < values.size(); ++row)
        if (slotOfRow[row] != NONE)
            ranked[row].textRank = rankOfSlot[slotOfRow[row]];
    return ranked;
}
} // namespace

int CompareSortValues(const SListSortValue& a, const SListSortValue& b)
{
    if (a.group != b.group)
        return a.group < b.group ? -1 : 1;
    int result = CompareNumbers(a.number, b.number);
    if (result == 0)
        result = CompareNumbers(a.numberLow, b.numberLow);
    // An empty text's own order does not count: when a has no text, b's order is used.
    if (result == 0 && (!a.text.isEmpty() || !b.text.isEmpty()))
        result = CompareTexts(a.text, b.text, a.text.isEmpty() ? b.textOrder : a.textOrder);
    return a.descending ? -result : result;
}

std::vector<uint32_t> SortedRowOrder(size_t rowCount, size_t keyCount, const SortValueOfRow& valueOf)
{
    std::vector<uint32_t> order(rowCount);
    std::iota(order.begin(), order.end(), 0u);
    // With nothing to sort the rows keep their order and valueOf is not called. The code below
    // relies on this, as it reads key 0 and takes an empty vector for a key not loaded yet.
    if (rowCount < 2 || keyCount == 0)
        return order;
    std::vector<std::vector<SRankedValue>> ranked(keyCount);
    const auto rankedOfKey = [&](size_t k) -> const std::vector<SRankedValue>&
    {
        if (ranked[k].empty())
        {
            // The values of all rows are taken, not just those of the tied run, so that every
            // later run can use the same ranks by row index.
            std::vector<SListSortValue> values;
            values.reserve(rowCount);
            for (size_t row = 0; row < rowCount; ++row)
                values.push_back(valueOf(row, k));
            ranked[k] = RankedValues(values);
        }
        return ranked[k];
    };
    // Sorts by one key, then only the runs that tie on it by the next.
    const auto sortRun = [&](auto& self, std::vector<uint32_t>::iterator first, std::vector<uint32_t>::iterator last,
                             size_t k) -> void
    {
        // The reference outlives the recursion below, because ranked got its full size at the
        // start and loading another key does not move this one.
        const std::vector<SRankedValue>& key = rankedOfKey(k);
        const auto compare = [&key](uint32_t a, uint32_t b) { return CompareRanked(key[a], key[b]); };
        std::stable_sort(first, last, [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
        if (k + 1 == keyCount)
            return;
        // Walks the runs of equal rows. Sorted values of 5, 5, 7 give a run of two, which goes to
        // the next key, and a run of one, which is already in place.
        for (auto run = first; run != last;)
        {
            auto end = std::next(run);
            while (end != last && compare(*run, *end) == 0)
                ++end;
            if (std::distance(run, end) > 1)
                self(self, run, end, k + 1);
            run = end;
        }
    };
    sortRun(sortRun, order.begin(), order.end(), 0);
    return order;
}
