/*
 * Pins down the grammar of search expressions: precedence, attributes, units, quotes, links and
 * the errors for each bad form. Parse runs a scanner and the parser over one text, flattens the
 * accepted terms into a line and copies the error list, so that a table row can state the whole
 * outcome. The error list is shared by the process and has to be emptied before each run. Further
 * tests cover the limits on nesting and length, the rule for which errors are listed, and the
 * process-wide parser.
 */
#include "TestNames.h"
#include "core/settings/PreferenceStore.h"
#include "servers/search/SearchExpressionParser.h"
#include "servers/search/SearchExpressionScanner.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
// The terms in prefix order, one word each: operators and keywords as they are, attributes as tag, comparison and
// value ("0x02>1610612736") or tag and text ("0x03=Video").
QString Terms(const SearchExpr& terms)
{
    // Prefix order makes the grouping visible without parentheses: "AND OR a b c" is (a OR b) AND
    // c, and "OR a AND b c" would be a OR (b AND c).
    QStringList words;
    for (const CSearchAttr& term : terms)
    {
        if (term.tag == CSearchAttr::KEYWORD_TAG)
            words << QString::fromUtf8(term.text);
        else if (term.text.isEmpty())
            words << QStringLiteral("0x%1%2%3")
                         .arg(term.tag, 2, 16, QLatin1Char('0'))
                         .arg(QString::fromLatin1(SearchOperatorText(term.comparison)))
                         .arg(term.value);
        else
            words << QStringLiteral("0x%1=%2").arg(term.tag, 2, 16, QLatin1Char('0')).arg(QString::fromUtf8(term.text));
    }
    return words.join(u' ');
}

struct SParse
{
    // 0 means accepted and 1 a syntax error; running out of parser stack has its own value,
    // StackExhausted.
    int result = 0;
    QString terms;
    QStringList errors;
};

SParse Parse(const QByteArray& input)
{
    // Errors left by an earlier run would not only show up here but also keep new ones out of the
    // list.
    ParserErrors().clear();
    // A scanner of its own for each run, so nothing is left over from the previous text. It
    // reports to the same function as the process-wide one, and its errors and the parser's end up
    // in one list.
    CSearchExpressionScanner scanner(SearchExpressionError);
    scanner.SetInput(input);
    SearchExpr accepted;
    SParse parse;
    parse.result = CSearchExpressionParser::Parse(scanner, accepted);
    parse.terms = Terms(accepted);
    // A copy, as the next run empties the shared list.
    parse.errors = ParserErrors();
    return parse;
}

class SearchExpressionParserTest : public ::testing::Test
{
protected:
    void SetUp() override { CPreferenceStore::SetDefaults(); }
};

struct SCase
{
    const char* what;
    QByteArray input;
    QString terms;      // on acceptance
    QStringList errors; // in order
    // Rows for accepted texts leave this out. An accepted text can still have errors: "a @foo"
    // yields the term "a" and a complaint about the attribute.
    int result = 0;
};

class SearchExpressionCases : public SearchExpressionParserTest, public ::testing::WithParamInterface<SCase>
{
};

// Has to stand before CASES: objects of one source file are initialised in order, and the rows
// copy this string.
const QString SYNTAX = QStringLiteral("syntax error");

// Units differ by attribute. Sizes use powers of 1024 and default to megabytes: 1.5g is 1.5 *
// 1073741824 = 1610612736. Counts and bitrates use powers of 1000: 128k is 128000. Lengths become
// seconds: 1:02:03 is 3600 + 120 + 3 = 3723. A quoted keyword keeps its quotes in the term,
// whereas a quoted attribute text loses them. For an unknown attribute the scanner reports the
// error and ends the input, so "@SIZE>5" leaves nothing to parse and fails, while "a @foo" is
// accepted as "a".
const SCase CASES[] = {
    // Precedence: side by side weakest, then AND, OR, NOT.
    {"juxtaposition is weaker than OR", "a b OR c", "AND a OR b c", {}},
    {"OR before a word", "a OR b c", "AND OR a b c", {}},
    {"AND is weaker than OR", "a AND b OR c", "AND a OR b c", {}},
    {"NOT binds before AND", "a NOT b AND c", "AND NOT a b c", {}},
    {"left associative", "a OR b OR c", "OR OR a b c", {}},
    {"parentheses group", "(a OR b) -c", "NOT OR a b c", {}},
    {"juxtaposition is left associative", "a b c", "AND AND a b c", {}},
    {"lower case and is a word", "a and b", "AND AND a and b", {}},
    {"tab belongs to the word", "a\tb", "a\tb", {}},
    {"a word that only starts like an operator", "ORACLE ANDY", "AND ORACLE ANDY", {}},
    {"minus inside a word", "a-b", "a-b", {}},
    {"minus excludes", "a -b", "NOT a b", {}},
    {"double minus", "a --b", {}, {SYNTAX, "Missing right side for NOT operator"}, 1},
    // Sizes, lengths and numbers.
    {"size in gigabytes with a fraction", "@size>1.5g", "0x02>1610612736", {}},
    {"size without unit is megabytes", "@size=700", "0x02=734003200", {}},
    {"size in kilobytes", "@size>=100k", "0x02>=102400", {}},
    {"size in bytes", "@size<500B", "0x02<500", {}},
    {"size not equal", "@size<>1", "0x02<>1048576", {}},
    {"size with exponent", "@size<1e3b", "0x02<1000", {}},
    {"size with a blank before the value", "@size > 5", "0x02>5242880", {}},
    {"length minutes and seconds", "@length>1:30", "0xd3>90", {}},
    {"length hours", "@length<2h", "0xd3<7200", {}},
    {"length hours minutes seconds", "@length=1:02:03", "0xd3=3723", {}},
    {"length in minutes", "@length>3m", "0xd3>180", {}},
    {"length in seconds", "@length>45", "0xd3>45", {}},
    {"bitrate in thousands", "@bitrate>128k", "0xd4>128000", {}},
    {"sources in millions", "@sources>=2m", "0x15>=2000000", {}},
    {"availability is sources", "@availability>3", "0x15>3", {}},
    {"complete", "@complete>1", "0x30>1", {}},
    {"rating rounds", "@rating>2.5", "0xf7>3", {}},
    {"abbreviated attribute", "@com>2", "0x30>2", {}},
    {"upper-case unit is no number unit", "@bitrate>128K", "AND 0xd4>128 K", {}},
    // Types and texts.
    {"type prefix", "@type=vid", "0x03=Video", {}},
    {"type cd", "@type=cd", "0x03=Iso", {}},
    {"type img", "@type=IMG", "0x03=Image", {}},
    {"type document", "@type=doc", "0x03=Doc", {}},
    {"type too short", "@type=vi", {}, {"Syntax error in '@type' search attribute"}, 1},
    {"type without equals", "@type video", {}, {SYNTAX, "Syntax error in '@type' search attribute"}, 1},
    {"extension", "@ext=avi", "0x04=avi", {}},
    {"quoted artist", "@artist=\"the band\"", "0xd0=the band", {}},
    {"codec and title", "@codec=xvid @title=x", "AND 0xd5=xvid 0xd2=x", {}},
    {"text without equals", "@ext avi", {}, {SYNTAX, "Syntax error in '@ext' search attribute"}, 1},
    // Unknown attributes.
    {"upper-case attribute", "@SIZE>5", {}, {"Unknown search attribute '@SIZE'"}, 1},
    {"two letters", "@si>5", {}, {"Unknown search attribute '@si'"}, 1},
    {"longer than the name", "@sizes>5", {}, {"Unknown search attribute '@sizes'"}, 1},
    {"digit after the name", "@size5", {}, {"Unknown search attribute '@size5'"}, 1},
    {"unknown after a word is still accepted", "a @foo", "a", {"Unknown search attribute '@foo'"}},
    // Attribute errors.
    {"size without comparison", "@size 5", {}, {SYNTAX, "Syntax error in '@size' search attribute"}, 1},
    {"size without value", "@size>", {}, {SYNTAX, "Syntax error in '@size' search attribute"}, 1},
    {"comparison without attribute", "a = b", {}, {"Syntax error in comparison operator '='"}, 1},
    {"greater outside an attribute", "a > 5", {}, {SYNTAX, "General error"}, 1},
    // Quotes.
    {"quoted phrase keeps its quotes", "\"holiday video\"", "\"holiday video\"", {}},
    {"escapes", "\"a\\\"b\\x41\\n\"", "\"a\"bA\n\"", {}},
    {"empty quotes alone", "\"\"", {}, {SYNTAX}, 1},
    {"empty quotes beside a word", "a \"\"", "a", {}},
    {"unterminated string", "a \"bc", "a", {"Unterminated string"}},
    {"line feed in a string", "\"a\nb\"", {}, {"Unterminated string"}, 1},
    // Operator errors.
    {"AND without right side", "a AND", {}, {SYNTAX, "Missing right side for AND operator"}, 1},
    {"OR without right side", "a OR", {}, {SYNTAX, "Missing right side for OR operator"}, 1},
    {"NOT without right side", "a NOT )", {}, {SYNTAX, "Missing right side for NOT operator"}, 1},
    {"leading NOT", "NOT a", {}, {SYNTAX}, 1},
    {"leading minus", "-a b", {}, {SYNTAX}, 1},
    {"empty parentheses", "a ()", {}, {SYNTAX, "Missing expression for '(' ')'"}, 1},
    {"unclosed parenthesis", "(a OR b", {}, {SYNTAX, "Missing closing ')'"}, 1},
    {"stray closing parenthesis", "a )", {}, {SYNTAX, "General error"}, 1},
    {"inner error wins", "(a AND)", {}, {SYNTAX, "Missing right side for AND operator"}, 1},
    {"empty input", "", {}, {SYNTAX}, 1},
    {"blanks only", "   ", {}, {SYNTAX}, 1},
    // Links.
    {"file link",
     "ed2k://|file|holiday video.avi|1000|0123456789abcdef0123456789ABCDEF|/",
     "ed2k::0123456789ABCDEF0123456789ABCDEF",
     {}},
    {"link after a word", "a ed2k://|file|x|1|0123456789abcdef0123456789ABCDEF|/", {}, {SYNTAX, "General error"}, 1},
    {"link before a word", "ed2k://|file|x|1|0123456789abcdef0123456789ABCDEF|/ a", {}, {SYNTAX}, 1},
    {"a longer word is no link",
     "ed2k://|file|x|1|0123456789abcdef0123456789ABCDEF|/more",
     "ed2k://|file|x|1|0123456789abcdef0123456789ABCDEF|/more",
     {}},
};

TEST_P(SearchExpressionCases, ParsesAsTheGrammarSays)
{
    const SCase& c = GetParam();
    const SParse parse = Parse(c.input);
    // Compared for accepted texts too, and in order; the joined list makes a mismatch readable.
    EXPECT_EQ(parse.errors, c.errors) << parse.errors.join(u'|').toStdString();
    EXPECT_EQ(parse.result, c.result);
    // The terms of a refused text are not part of what is promised, so they are not compared.
    if (c.result == 0)
    {
        EXPECT_EQ(parse.terms, c.terms);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SearchExpressionCases, ::testing::ValuesIn(CASES), ByCaseDescription());

TEST_F(SearchExpressionParserTest, ALinkOfSizeZeroNamesTheLinkError)
{
    const SParse parse = Parse("ed2k://|file|x|0|0123456789abcdef0123456789ABCDEF|/");
    // The scanner's error ends the input; the parser's "syntax error" then comes too late to be listed.
    EXPECT_EQ(parse.result, 1);
    // One entry and not SYNTAX: the link's own error is listed, while its wording is left open.
    ASSERT_EQ(parse.errors.size(), 1);
    EXPECT_NE(parse.errors[0], SYNTAX);
}

// The bad inputs of users and of attackers: deep nesting, huge texts. Memory and time stay bounded by the input.
TEST_F(SearchExpressionParserTest, DeepNestingEndsWithMemoryExhausted)
{
    // The limit on nesting lies between the two depths tried here: 10000 open parentheses exhaust
    // the parser's stack, and 5000 fit. The failure is an ordinary result with its own message,
    // and "syntax error" is not added to it.
    const SParse deep = Parse(QByteArray(10000, '(') + "a" + QByteArray(10000, ')'));
    EXPECT_EQ(deep.result, CSearchExpressionParser::StackExhausted);
    EXPECT_EQ(deep.errors, QStringList{QStringLiteral("memory exhausted")});

    const SParse fits = Parse(QByteArray(5000, '(') + "a" + QByteArray(5000, ')'));
    EXPECT_EQ(fits.result, 0);
    // Parentheses only group and add no term, so 5000 pairs around one word leave just that word.
    EXPECT_EQ(fits.terms, QStringLiteral("a"));
}

TEST_F(SearchExpressionParserTest, AMegabyteOfWordsIsParsedInOnePass)
{
    QByteArray words;
    while (words.size() < 1024 * 1024)
        words += "w ";
    const SParse parse = Parse(words);
    EXPECT_EQ(parse.result, 0);
    // Each word takes two bytes with its blank, so 1048576 bytes hold 524288 words. Joining them
    // takes one operator fewer, 524287.
    EXPECT_EQ(parse.terms.count(QStringLiteral("AND")), words.size() / 2 - 1);

    // The opening quote is never closed. The scanner reports that once, and the parser's later
    // "syntax error" is kept out of the list.
    const SParse quoted = Parse('"' + QByteArray(1024 * 1024, 'q'));
    EXPECT_EQ(quoted.errors, QStringList{QStringLiteral("Unterminated string")});
}

// The list holds at most one "syntax error" followed by one specific error. A specific error
// closes the list to whatever comes later, including "syntax error"; a "syntax error" that came
// first still lets one specific error in after it.
TEST_F(SearchExpressionParserTest, TheProcessWideParserHandsItsTermsOverAndKeepsTheErrorRule)
{
    ParserErrors().clear();
    SearchExpressionError(QStringLiteral("first"));
    SearchExpressionError(QStringLiteral("second"));
    SearchExpressionError(SYNTAX);
    EXPECT_EQ(ParserErrors(), QStringList{QStringLiteral("first")});
    ParserErrors().clear();
    // The other order: the repeated "syntax error" is dropped, "real" is added and closes the
    // list, and "later" is dropped.
    SearchExpressionError(SYNTAX);
    SearchExpressionError(SYNTAX);
    SearchExpressionError(QStringLiteral("real"));
    SearchExpressionError(QStringLiteral("later"));
    EXPECT_EQ(ParserErrors(), (QStringList{SYNTAX, QStringLiteral("real")}));

    // Emptied first, since the specific error still in it would keep out those of the next text.
    ParserErrors().clear();
    SetSearchExpressionInput(QStringLiteral("a AND"));
    EXPECT_EQ(ParseSearchExpression(), 1);
    // Comes after the parse, so that the shared scanner does not keep this text; the error list
    // survives the reset.
    ResetSearchExpressionScanner();
    EXPECT_EQ(ParserErrors(), (QStringList{SYNTAX, QStringLiteral("Missing right side for AND operator")}));
}
} // namespace
