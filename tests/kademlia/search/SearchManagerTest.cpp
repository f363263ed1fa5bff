#include "kademlia/search/SearchManager.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace
{
struct SWordsCase
{
    const char* what;
    QString text;
    QStringList words;
};

class SearchManagerWords : public ::testing::TestWithParam<SWordsCase>
{
};

TEST_P(SearchManagerWords, SplitsAtTheSeparators)
{
    QStringList words;
    Kademlia::CSearchManager::GetWords(GetParam().text, words);
    EXPECT_EQ(words, GetParam().words);
}

const QStringList THE_BEST_FOO{QStringLiteral("the"), QStringLiteral("best"), QStringLiteral("foo")};

INSTANTIATE_TEST_SUITE_P(
    Kademlia, SearchManagerWords,
    ::testing::Values(
        SWordsCase{"extension dropped", QStringLiteral("The.Best_of-Foo.avi"), THE_BEST_FOO},
        SWordsCase{"extension alone stays", QStringLiteral("avi"), {QStringLiteral("avi")}},
        SWordsCase{"one stop after the extension", QStringLiteral("The.Best_of-Foo.avi."), THE_BEST_FOO},
        SWordsCase{"two stops keep the extension", QStringLiteral("The.Best_of-Foo.avi.."),
                   THE_BEST_FOO + QStringList{QStringLiteral("avi")}},
        SWordsCase{"repeated word at its last place",
                   QStringLiteral("Foo bar [FOO]{bazz}"),
                   {QStringLiteral("bar"), QStringLiteral("foo"), QStringLiteral("bazz")}},
        // Two letters of more than one byte each make a keyword; three of them at the end are no extension.
        SWordsCase{"bytes not letters count",
                   QStringLiteral(u"\u00e9\u00e9 xy title \u00e9\u00e9\u00e9"),
                   {QStringLiteral(u"\u00e9\u00e9"), QStringLiteral("title"), QStringLiteral(u"\u00e9\u00e9\u00e9")}},
        // Folded one unit for one, as the keyword hashes of the network are: no combining dot appears.
        SWordsCase{"simple lower-case forms",
                   QStringLiteral(u"\u0130STANBUL \u03a3\u039f\u03a3"),
                   {QStringLiteral("istanbul"), QStringLiteral(u"\u03c3\u03bf\u03c3")}},
        SWordsCase{"only separators", QStringLiteral(" ()[]{}<>,._-!?:;\\/"), {}}),
    ByCaseDescription());
} // namespace
