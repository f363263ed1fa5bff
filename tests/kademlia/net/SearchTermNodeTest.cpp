/*
 * Builds search expressions as wire bytes, parses them into a tree of SearchTermNode and matches
 * that tree against a stored entry. Parsing has two ways to fail, and the tests keep them apart: a
 * malformed or too deeply nested expression gives a null tree, while bytes that end too early
 * throw CIOException. Matching is tested on trees that came through the same parser, so a parser
 * change can show up in the matching test too.
 */
#include "kademlia/net/KadSearchWire.h"
#include "kademlia/net/SearchTermNode.h"
#include "kademlia/store/KeyEntry.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"

#include <gtest/gtest.h>

namespace
{
using namespace Kademlia;
using namespace kadwire;

// Returns null for a refused expression and lets the reader's exception through, so callers must
// check the pointer before they dereference it.
SearchTermPtr Parse(const QByteArray& bytes)
{
    CByteIO in(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
    return CreateSearchExpressionTree(in, 0);
}

TEST(SearchTermNodeTest, BooleanNodesNestTo23Levels)
{
    // The limit lies between these two lines: 23 nested levels are read, and one more refuses the
    // whole expression.
    EXPECT_NE(Parse(ExprNested(23)), nullptr);
    EXPECT_EQ(Parse(ExprNested(24)), nullptr);
    EXPECT_EQ(Parse(ExprNested(200)), nullptr) << "refused before the children are read";
}

TEST(SearchTermNodeTest, ExpressionsAreReadOrRefusedWhole)
{
    struct SCase
    {
        const char* name;
        QByteArray bytes;
        bool valid;
    };
    // The comparisons used here are the two ends of the valid range, 0 and 5; 6 and 9 lie outside
    // it. 5000000000 does not fit in 32 bits, hence the 64-bit flag. In the last case the left
    // child is valid, yet the result must be null and not half a tree.
    const SCase cases[] = {
        {"string", ExprString(QStringLiteral("abc")), true},
        {"meta tag", ExprMeta(QStringLiteral("avi"), "\x04"), true},
        {"every comparison, 32 bit", ExprAnd(ExprNumber(1, 0, "\x02"), ExprNumber(1, 5, "\x02")), true},
        {"64-bit number", ExprNumber(5000000000ULL, 3, "\x02", true), true},
        {"boolean operator 3", ExprBool(3, ExprString(QStringLiteral("a")), ExprString(QStringLiteral("b"))), false},
        {"comparison 6", ExprNumber(1, 6, "\x02"), false},
        {"unknown term 0x05", Bytes({0x05, 0, 0}), false},
        {"invalid right child", ExprAnd(ExprString(QStringLiteral("a")), ExprNumber(1, 9, "\x02")), false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Parse(c.bytes) != nullptr, c.valid) << c.name;
}

TEST(SearchTermNodeTest, AnExpressionCutShortThrowsTheReadersError)
{
    const QByteArray whole = ExprAnd(ExprString(QStringLiteral("abc")), ExprNumber(7, 1, "\x02"));
    // The cuts leave nothing, a single byte, four bytes, and everything but the final byte. They
    // are spelled as qsizetype because the braced list needs one common type with whole.size().
    for (qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(4), whole.size() - 1})
        EXPECT_THROW(Parse(whole.left(cut)), CIOException) << cut;
}

TEST(SearchTermNodeTest, StringTermsAreLowerCasedAndSplitIntoWords)
{
    struct SCase
    {
        QString text;
        QStringList words;
    };
    // Quotes keep "best of" together as one word, but only when they are closed: an open quote
    // acts as a plain separator. The minus in front of mix is a separator as well, not a negation.
    // Text made of separators alone still gives a String node, with an empty word list.
    const SCase cases[] = {
        {QStringLiteral("the \"best of\" -mix"), {"the", "best of", "mix"}},
        {QStringLiteral("Foo.Bar_baz"), {"foo", "bar", "baz"}},
        {QStringLiteral("a \"\" b"), {"a", "b"}},
        {QStringLiteral("\"open ended"), {"open", "ended"}},
        {QStringLiteral(" ()[]{}<>,._-!?:;\\/"), {}},
    };
    for (const SCase& c : cases)
    {
        const SearchTermPtr node = Parse(ExprString(c.text));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->type, SearchTermNode::String);
        EXPECT_EQ(node->words, c.words) << c.text.toStdString();
    }
}

// A stored file with a name, a size and an artist and length tag, as a publish leaves it.
std::unique_ptr<CKeyEntry> StoredFile(const QString& name)
{
    auto entry = std::make_unique<CKeyEntry>();
    entry->SetFileName(name);
    // The size cases compare against this value from both sides: at least 1000 holds, above 1000
    // does not, and below 1001 does.
    entry->size = 1000;
    // The mixed case is deliberate input for the search for FOO, which must match without regard
    // to case.
    entry->AddTag(std::make_unique<CKadTagStr>("\xD0", QStringLiteral("Foo")));
    entry->AddTag(std::make_unique<CKadTagUInt16>("\xD3", 300));
    return entry;
}

TEST(SearchTermNodeTest, EntriesMatchTheirExpression)
{
    const QByteArray best = ExprString(QStringLiteral("best"));
    const QByteArray zzz = ExprString(QStringLiteral("zzz"));
    struct SCase
    {
        const char* name;
        QString fileName;
        QByteArray expression;
        bool match;
    };
    // A number term reads as stored value, comparison, given value: 3 is at least, so 1000 matches
    // 1000, and 4 is at most, so 1000 fails against 999. A tag the entry lacks fails even "not
    // equal", and a string term without words matches nothing rather than everything. Only the
    // part after the last dot counts as the format, so clip.avi.mkv is not an avi.
    const SCase cases[] = {
        {"all words in the name", "The Best of Mix.AVI", ExprString(QStringLiteral("MIX best")), true},
        {"one word missing", "The Best of Mix.AVI", ExprString(QStringLiteral("best zzz")), false},
        {"no words", "The Best of Mix.AVI", ExprString(QStringLiteral(" - ")), false},
        {"format after the last dot", "clip.AVI", ExprMeta(QStringLiteral("avi"), "\x04"), true},
        {"format without a dot", "avi", ExprMeta(QStringLiteral("avi"), "\x04"), false},
        {"format of another extension", "clip.avi.mkv", ExprMeta(QStringLiteral("avi"), "\x04"), false},
        {"string tag without regard to case", "x.avi", ExprMeta(QStringLiteral("FOO"), "\xD0"), true},
        {"string tag of another value", "x.avi", ExprMeta(QStringLiteral("bar"), "\xD0"), false},
        {"string tag the entry lacks", "x.avi", ExprMeta(QStringLiteral("foo"), "\xD1"), false},
        {"size at least", "x.avi", ExprNumber(1000, 3, "\x02"), true},
        {"size above", "x.avi", ExprNumber(1000, 1, "\x02"), false},
        {"size below", "x.avi", ExprNumber(1001, 2, "\x02", true), true},
        {"size at most", "x.avi", ExprNumber(999, 4, "\x02"), false},
        {"size equal", "x.avi", ExprNumber(1000, 0, "\x02"), true},
        {"size not equal", "x.avi", ExprNumber(1000, 5, "\x02"), false},
        {"stored integer tag", "x.avi", ExprNumber(300, 0, "\xD3"), true},
        {"missing integer tag, not equal", "x.avi", ExprNumber(5, 5, "\xD4"), false},
        {"and", "best.avi", ExprAnd(best, zzz), false},
        {"or", "best.avi", ExprBool(1, zzz, best), true},
        {"not: left without right", "best.avi", ExprBool(2, best, zzz), true},
        {"not: left and right", "best zzz.avi", ExprBool(2, best, zzz), false},
    };
    for (const SCase& c : cases)
    {
        const SearchTermPtr root = Parse(c.expression);
        // Stops the test here, since the next line dereferences the tree.
        ASSERT_NE(root, nullptr) << c.name;
        EXPECT_EQ(StoredFile(c.fileName)->MatchSearchTerms(*root), c.match) << c.name;
    }
}
} // namespace
