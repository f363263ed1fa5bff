#include "gui/controls/CollationKeyCache.h"

#include "core/text/TextHelpers.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// Names that differ in case only, in accents, in a letter that folds to two in full folding (sharp s), in letters
// beyond the basic plane that have a case (Deseret), and a full-width letter whose UTF-16 unit sorts above those
// beyond the basic plane.
std::vector<QString> Names()
{
    static const char16_t* const NAMES[] = {
        u"apple",  u"Apple", u"APPLE.iso", u"Banana",     u"banana",     u"cherry", u"\u00c9mile", u"emile",   u"Fritz",
        u"\u00df", u"st",    u"SS",        u"\U00010400", u"\U00010428", u"\uff41", u"Zebra",      u"zebra 2", u""};
    std::vector<QString> names;
    for (const char16_t* name : NAMES)
        names.push_back(QString::fromUtf16(name));
    return names;
}

class CollationKeyCacheTest : public ::testing::TestWithParam<QLocale>
{
protected:
    void SetUp() override { QLocale::setDefault(GetParam()); }
    void TearDown() override { QLocale::setDefault(before); }

private:
    const QLocale before;
};
} // namespace

// The list's name order is that of the comparison the other lists use: every pair of names compares alike, so a
// sort by either gives one order (in the C locale the collator's own keys would order by case).
TEST_P(CollationKeyCacheTest, OrdersEveryPairAsTheNoCaseComparison)
{
    const std::vector<QString> names = Names();
    CCollationKeyCache cache;
    for (const QString& a : names)
        for (const QString& b : names)
            EXPECT_EQ(cache.Compare(&a, a, &b, b), CompareLocaleStringNoCase(a, b))
                << a.toStdString() << " / " << b.toStdString();
}

TEST_P(CollationKeyCacheTest, SortsNamesWithoutRegardToCase)
{
    std::vector<QString> names{QStringLiteral("cherry"), QStringLiteral("Banana"), QStringLiteral("apple")};
    CCollationKeyCache cache;
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return cache.Compare(&a, a, &b, b) < 0; });
    EXPECT_EQ(names,
              (std::vector<QString>{QStringLiteral("apple"), QStringLiteral("Banana"), QStringLiteral("cherry")}));
}

// An owner whose text changed is ordered by its new text, not by the key made for the old one.
TEST_P(CollationKeyCacheTest, MakesTheKeyAgainWhenTheOwnersTextChanged)
{
    QString renamed = QStringLiteral("alpha");
    const QString fixed = QStringLiteral("Middle");
    CCollationKeyCache cache;
    EXPECT_LT(cache.Compare(&renamed, renamed, &fixed, fixed), 0);
    renamed = QStringLiteral("Omega");
    EXPECT_GT(cache.Compare(&renamed, renamed, &fixed, fixed), 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, CollationKeyCacheTest,
                         ::testing::Values(QLocale::c(), QLocale(QLocale::German, QLocale::Germany)),
                         [](const ::testing::TestParamInfo<QLocale>& locale)
                         { return locale.index == 0 ? "C" : "German"; });
