#include "gui/controls/ListSortValue.h"

#include "core/text/TextHelpers.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>

#include <algorithm>
#include <numeric>

namespace
{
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
    return a.descending ? -result : result;
}

// The order of distinct texts, first first. Locale texts compare through their collation keys, made once each;
// the C locale has no collation and compares case-folded code units, as the folded texts compare ordinally.
std::vector<uint32_t> OrderOfTexts(const std::vector<QString>& texts, SListSortValue::ETextOrder order)
{
    std::vector<uint32_t> sorted(texts.size());
    std::iota(sorted.begin(), sorted.end(), 0u);
    const QCollator& collator = LocaleCollatorNoCase();
    if (order == SListSortValue::TEXT_LOCALE_NO_CASE && collator.locale().language() != QLocale::C)
    {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(texts.size());
        for (const QString& text : texts)
            keys.push_back(collator.sortKey(text));
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return keys[a].compare(keys[b]) < 0; });
        return sorted;
    }
    std::vector<QString> folded;
    const std::vector<QString>* compared = &texts;
    if (order == SListSortValue::TEXT_LOCALE_NO_CASE)
    {
        folded.reserve(texts.size());
        for (const QString& text : texts)
            folded.push_back(text.toCaseFolded());
        compared = &folded;
    }
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return QStringView((*compared)[a]) < QStringView((*compared)[b]); });
    return sorted;
}

// Writes the rank of each row's text under key k: the empty text ranks 0, and texts that compare equal share a
// rank.
void RankTexts(const std::vector<SListSortValue>& values, size_t width, size_t k, std::vector<SRankedValue>& ranked)
{
    const size_t rowCount = values.size() / width;
    constexpr uint32_t NONE = UINT32_MAX;
    QHash<QString, uint32_t> slotOfText;
    std::vector<QString> texts;
    std::vector<uint32_t> slotOfRow(rowCount, NONE);
    SListSortValue::ETextOrder order = SListSortValue::TEXT_ORDINAL;
    for (size_t row = 0; row < rowCount; ++row)
    {
        const SListSortValue& value = values[row * width + k];
        if (value.text.isEmpty())
            continue;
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
        return;
    const std::vector<uint32_t> sorted = OrderOfTexts(texts, order);
    std::vector<uint32_t> rankOfSlot(texts.size());
    uint32_t rank = 1;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        if (i > 0 && CompareTexts(texts[sorted[i - 1]], texts[sorted[i]], order) != 0)
            ++rank;
        rankOfSlot[sorted[i]] = rank;
    }
    for (size_t row = 0; row < rowCount; ++row)
        if (slotOfRow[row] != NONE)
            ranked[row * width + k].textRank = rankOfSlot[slotOfRow[row]];
}
} // namespace

int CompareSortValues(const SListSortValue& a, const SListSortValue& b)
{
    if (a.group != b.group)
        return a.group < b.group ? -1 : 1;
    int result = CompareNumbers(a.number, b.number);
    if (result == 0)
        result = CompareNumbers(a.numberLow, b.numberLow);
    if (result == 0 && (!a.text.isEmpty() || !b.text.isEmpty()))
        result = CompareTexts(a.text, b.text, a.text.isEmpty() ? b.textOrder : a.textOrder);
    return a.descending ? -result : result;
}

std::vector<uint32_t> SortedRowOrder(const std::vector<SListSortValue>& values, size_t width)
{
    const size_t rowCount = width == 0 ? 0 : values.size() / width;
    std::vector<SRankedValue> ranked(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ranked[i] = {values[i].group, values[i].descending, values[i].number, values[i].numberLow, 0};
    std::vector<bool> textsRanked(width, false);
    std::vector<uint32_t> order(rowCount);
    std::iota(order.begin(), order.end(), 0u);
    // Sorts by one key, then only the runs that tie on it by the next: the texts of a later key are ranked only
    // when some rows need them.
    const auto sortRun = [&](auto& self, std::vector<uint32_t>::iterator first, std::vector<uint32_t>::iterator last,
                             size_t k) -> void
    {
        if (!textsRanked[k])
        {
            RankTexts(values, width, k, ranked);
            textsRanked[k] = true;
        }
        const auto compare = [&](uint32_t a, uint32_t b)
        { return CompareRanked(ranked[a * width + k], ranked[b * width + k]); };
        std::stable_sort(first, last, [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
        if (k + 1 == width)
            return;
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
    if (rowCount > 0)
        sortRun(sortRun, order.begin(), order.end(), 0);
    return order;
}
