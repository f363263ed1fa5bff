/*
 * Checks that the fast row sort gives the same order as comparing the keys pair by pair. Generated
 * rows lie in one flat vector, WIDTH keys after another, and both ways of sorting read them from
 * there. The pairwise order comes from a stable sort and serves as the reference, so ties must
 * keep their row order in the fast sort too. A second test pins down the comparison itself with
 * small hand-made values.
 */
#include "gui/controls/ListSortValue.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

namespace
{
// Key k of row r is at r * WIDTH + k, so MakeValues must push exactly this many values for each
// row.
constexpr size_t WIDTH = 3;

// Rows of three keys with many ties: texts that differ only in case or accents, empty texts, groups that keep
// rows last in a descending key, and 128-bit numbers that tie on their high half.
std::vector<SListSortValue> MakeValues(size_t rows)
{
    static const char16_t* const TEXTS[] = {
        u"",         u"apple", u"Apple", u"APPLE", u"\u00e4pfel", u"Zebra", u"zebra", u"b", u"\u00c5ngstr\u00f6m",
        u"angstrom", u"ab",    u"a"};
    // The fixed seed gives the same rows in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<SListSortValue> values;
    for (size_t row = 0; row < rows; ++row)
    {
        SListSortValue text;
        text.textOrder = SListSortValue::TEXT_LOCALE_NO_CASE;
        text.text = QString::fromUtf16(TEXTS[random() % std::size(TEXTS)]);
        text.group = text.text.isEmpty() ? 1 : 0;
        text.descending = true;
        SListSortValue number;
        number.number = random() % 3;
        number.numberLow = random() % 3;
        SListSortValue ordinal;
        // The zero character stands in the middle of the string. A key cut off there would lose
        // its second half and tie with rows it should differ from.
        ordinal.text = QString::fromUtf16(TEXTS[random() % std::size(TEXTS)]) + QChar(0) +
                       QString::fromUtf16(TEXTS[random() % std::size(TEXTS)]);
        values.push_back(text);
        values.push_back(number);
        values.push_back(ordinal);
    }
    return values;
}

std::vector<uint32_t> OrderByComparison(const std::vector<SListSortValue>& values)
{
    std::vector<uint32_t> order(values.size() / WIDTH);
    std::iota(order.begin(), order.end(), 0u);
    // The first key that differs decides. When all keys are equal the result is false in both
    // directions, as std::stable_sort requires, and the rows stay in index order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b)
                     {
                         for (size_t k = 0; k < WIDTH; ++k)
                             if (const int result = CompareSortValues(values[a * WIDTH + k], values[b * WIDTH + k]))
                                 return result < 0;
                         return false;
                     });
    return order;
}
} // namespace

TEST(ListSortValue, SortingManyRowsGivesTheOrderOfTheComparisonInTheCAndAGermanLocale)
{
    const std::vector<SListSortValue> values = MakeValues(3000);
    // A thread's collator takes the default locale when the thread first compares.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)})
    {
        // The default must be set before the thread starts, and each locale needs a new thread.
        QLocale::setDefault(locale);
        std::vector<uint32_t> expected;
        std::vector<uint32_t> sorted;
        std::thread(
            [&]
            {
                expected = OrderByComparison(values);
                sorted = SortedRowOrder(values.size() / WIDTH, WIDTH,
                                        [&](size_t row, size_t key) { return values[row * WIDTH + key]; });
            })
            .join();
        EXPECT_EQ(sorted, expected) << locale.name().toStdString();
    }
    // The default locale belongs to the whole process, so it is set back for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
}

TEST(ListSortValue, GroupsStayInPlaceWhenDescendingAndHalvesOfANumberOrderInTurn)
{
    const auto value = [](int group, uint64_t high, uint64_t low, bool descending)
    {
        SListSortValue made;
        made.group = group;
        made.number = high;
        made.numberLow = low;
        made.descending = descending;
        return made;
    };
    // Group 0 comes before group 1 although the key is descending. Within one group descending
    // does turn the order, so 5 comes before 1.
    EXPECT_LT(CompareSortValues(value(0, 1, 0, true), value(1, 5, 0, true)), 0);
    EXPECT_GT(CompareSortValues(value(0, 1, 0, true), value(0, 5, 0, true)), 0);
    // The high half decides first: 1 with low 9 is below 2 with low 0. The low half counts when
    // the high halves tie.
    EXPECT_LT(CompareSortValues(value(0, 1, 9, false), value(0, 2, 0, false)), 0);
    EXPECT_LT(CompareSortValues(value(0, 2, 1, false), value(0, 2, 3, false)), 0);
    EXPECT_EQ(SortedRowOrder(0, 1, [](size_t, size_t) { return SListSortValue(); }), std::vector<uint32_t>{});
}
