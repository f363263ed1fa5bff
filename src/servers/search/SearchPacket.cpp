/*
 * Turns the user's search expression and limits into the byte body of a search request.
 * BuildSearchPacket runs the parser, whose accept step hands the terms to
 * CollectParsedSearchTerms; it then joins them with the record's limits, and WriteSearchTerms
 * drops terms that match every file and writes the rest in prefix order. The parsed terms and the
 * Kademlia keyword pass between these functions through statics, so requests have to be built one
 * after another, and the keyword has to be set before the parser runs.
 */
#include "servers/search/SearchPacket.h"

#include "core/io/SearchTermOpcodes.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "kademlia/search/SearchManager.h"
#include "servers/search/SearchExpressionParser.h"
#include "servers/search/SearchParameters.h"

namespace
{
constexpr uint32_t IDS_SEARCH_GENERALERROR = 1052;
constexpr uint32_t IDS_SEARCH_EXPRERROR = 1057;
constexpr uint32_t IDS_SEARCH_TOOCOMPLEX = 1058;
constexpr int MAX_OPERATORS = 10;

// What the last parse handed over, and the keyword of the Kademlia search being built (empty for others).
SearchExpr& ParsedTerms()
{
    static SearchExpr terms;
    return terms;
}

QByteArray& KadKeywordUtf8()
{
    static QByteArray keyword;
    return keyword;
}

bool IsKadKeywordUsable(const QByteArray& word)
{
    // The length is counted in UTF-8 bytes, not letters: "né" has 3 bytes and passes, "ab" has 2
    // and does not. One separator anywhere in the word rules it out.
    for (const char c : word)
        if (Kademlia::CSearchManager::IsKeywordSeparator(QLatin1Char(c)))
            return false;
    return word.size() >= 3;
}

bool IsNumberTag(int tag)
{
    return tag == 0x02 || tag == 0x15 || tag == 0x30 || tag == 0xD3 || tag == 0xD4 || tag == 0xF7;
}

bool IsMetaTextTag(int tag)
{
    return tag == 0x03 || tag == 0x04 || tag == 0xD0 || tag == 0xD1 || tag == 0xD2 || tag == 0xD5;
}

// Each limit goes in front, joined to what is there by an AND: A1..An give AND An AND An-1 ... AND A2 A1.
void AddExtraTerm(SearchExpr& extra, CSearchAttr term)
{
    extra.insert(extra.begin(), std::move(term));
    if (extra.size() >= 2)
        extra.insert(extra.begin(), CSearchAttr(QByteArray("AND")));
}

QString DebugText(const SearchExpr& terms)
{
    // Built back to front: every operator takes the two texts after it.
    std::vector<QString> operands;
    // Read from the back, AND a b pushes b and then a; the operator takes a as left and b as
    // right, giving (AND "a" "b"). An operator short of operands gets empty texts.
    for (auto term = terms.rbegin(); term != terms.rend(); ++term)
    {
        if (term->IsOperator())
        {
            QString left = operands.empty() ? QString() : operands.back();
            if (!operands.empty())
                operands.pop_back();
            QString right = operands.empty() ? QString() : operands.back();
            if (!operands.empty())
                operands.pop_back();
            operands.push_back(QStringLiteral("(%1 %2 %3)").arg(QString::fromLatin1(term->text), left, right));
        }
        else if (IsNumberTag(term->tag))
            operands.push_back(QStringLiteral("Tag0x%1%2%3")
                                   .arg(term->tag, 2, 16, QLatin1Char('0'))
                                   .arg(QString::fromLatin1(SearchOperatorText(term->comparison)))
                                   .arg(term->value));
        else if (IsMetaTextTag(term->tag))
            operands.push_back(QStringLiteral("Tag0x%1=%2")
                                   .arg(term->tag, 2, 16, QLatin1Char('0'))
                                   .arg(QString::fromUtf8(term->text)));
        else
            operands.push_back(u'"' + QString::fromUtf8(term->text) + u'"');
    }
    return operands.empty() ? QString() : operands.back();
}
} // namespace

// Words joined only by AND collapse into one term, a lone word equal to the Kademlia keyword
// leaves no terms, and everything else is kept as parsed. A single OR, NOT or attribute term is
// enough to keep the full expression.
void CollectParsedSearchTerms(const SearchExpr& terms)
{
    int andCount = 0;
    int otherOperators = 0;
    int attributes = 0;
    for (const CSearchAttr& term : terms)
    {
        if (term.IsOperator())
            (term.text == "AND" ? andCount : otherOperators) += 1;
        else if (term.tag != CSearchAttr::KEYWORD_TAG)
            ++attributes;
    }
    // Eleven words joined by ten ANDs pass, twelve do not. The limits BuildSearchPacket adds later
    // are not counted.
    if (andCount + otherOperators > MAX_OPERATORS)
        SearchExpressionError(LoadResourceString(IDS_SEARCH_TOOCOMPLEX));

    SearchExpr& parsed = ParsedTerms();
    parsed.clear();
    QByteArray& keyword = KadKeywordUtf8();
    if (andCount > 0 && otherOperators == 0 && attributes == 0)
    {
        // The keyword changes while the loop runs, so the longest usable word wins and the earlier
        // of two equally long ones stays. With keyword abc, the words abc, linux and ubuntu move
        // it to linux and then to ubuntu.
        if (thePrefs.GetBool(EPref::RearrangeKadSearchKeywords) && !keyword.isEmpty())
            for (const CSearchAttr& term : terms)
                if (!term.IsOperator() && term.text != keyword && IsKadKeywordUsable(term.text) &&
                    term.text.size() > keyword.size())
                    keyword = term.text;
        // The word that is the keyword by now stays out: abc, linux and ubuntu with keyword ubuntu
        // give the term "abc linux".
        QByteArray words;
        for (const CSearchAttr& term : terms)
        {
            if (term.IsOperator() || term.text == keyword)
                continue;
            if (!words.isEmpty())
                words += ' ';
            words += term.text;
        }
        parsed.emplace_back(words);
        return;
    }
    // The one word is the lookup's keyword, so parsed stays empty and the body carries at most the
    // record's limits.
    if (terms.size() == 1 && !terms.front().IsOperator() && terms.front().tag == CSearchAttr::KEYWORD_TAG &&
        terms.front().text == keyword)
        return;
    parsed = terms;
}

namespace
{
// ">= 0" and "<= the largest size" hold for every file, but the wire knows only "greater" and "less": sent as they
// are they would wrap round to conditions that hold for none.
bool MatchesEverything(const CSearchAttr& term)
{
    return !term.IsOperator() && IsNumberTag(term.tag) &&
           ((term.comparison == SearchOpGreaterEqual && term.value == 0) ||
            (term.comparison == SearchOpLessEqual && term.value == UINT64_MAX));
}

// Copies the subtree at index into out without the terms that match everything; returns the index after it.
// matchesAll tells that the whole subtree matches every file, and then nothing of it was copied.
size_t WithoutTrivialTerms(const SearchExpr& terms, size_t index, SearchExpr& out, bool& matchesAll)
{
    // An operator short of operands ends here; the absent side copies nothing and does not count
    // as matching everything.
    if (index >= terms.size())
    {
        matchesAll = false;
        return terms.size();
    }
    const CSearchAttr& term = terms[index];
    if (!term.IsOperator())
    {
        matchesAll = MatchesEverything(term);
        if (!matchesAll)
            out.push_back(term);
        return index + 1;
    }
    // Each side goes into a list of its own first, because whether it is copied depends on what
    // both sides report. middle is where the left subtree ends and so where the right one starts.
    SearchExpr left;
    SearchExpr right;
    bool leftAll = false;
    bool rightAll = false;
    const size_t middle = WithoutTrivialTerms(terms, index + 1, left, leftAll);
    const size_t end = WithoutTrivialTerms(terms, middle, right, rightAll);
    matchesAll = false;
    // Only the side that restricts something is kept, and the AND goes with the other: linux AND
    // size >= 0 becomes just linux. If both sides match everything, both lists are empty and
    // nothing is copied.
    if (term.text == "AND" && (leftAll || rightAll))
    {
        matchesAll = leftAll && rightAll;
        const SearchExpr& kept = leftAll ? right : left;
        out.insert(out.end(), kept.begin(), kept.end());
    }
    else if (term.text == "OR" && (leftAll || rightAll))
        matchesAll = true;
    else if (term.text == "NOT" && (leftAll || rightAll))
        // "all but everything" or "everything but some": no shorter form, so it goes as typed.
        out.insert(out.end(), terms.begin() + qsizetype(index), terms.begin() + qsizetype(end));
    else
    {
        out.push_back(term);
        out.insert(out.end(), left.begin(), left.end());
        out.insert(out.end(), right.begin(), right.end());
    }
    return end;
}
} // namespace

// The terms go out in the order they are held in, with no count or end mark. An expression that
// matches everything writes no bytes. wrote64 is set to true here but not back to false, so the
// caller has to clear it first.
void WriteSearchTerms(const SearchExpr& allTerms, CSafeMemFile& out, bool allow64, bool* wrote64)
{
    SearchExpr terms;
    bool matchesAll = false;
    WithoutTrivialTerms(allTerms, 0, terms, matchesAll);
    for (const CSearchAttr& term : terms)
    {
        if (term.IsOperator())
        {
            out.WriteUInt8(OP_BOOLEAN);
            out.WriteUInt8(term.text == "AND" ? OP_BOOLEAN_AND : term.text == "OR" ? OP_BOOLEAN_OR : OP_BOOLEAN_NOT);
        }
        else if (IsNumberTag(term.tag))
        {
            // A bound moves by one to keep its meaning: >= 100 is sent as > 99, and <= 100 as <
            // 101.
            uint64_t value = term.value;
            uint32_t comparison = term.comparison;
            // Servers know only "greater" and "less" for the bounds.
            if (comparison == SearchOpGreaterEqual)
            {
                comparison = SearchOpGreater;
                value -= 1;
            }
            else if (comparison == SearchOpLessEqual)
            {
                comparison = SearchOpLess;
                value += 1;
            }
            // Decided after the shift: >= 4294967296 has become > 4294967295 and still fits 32
            // bits, while <= 4294967295 has become < 4294967296 and needs 64.
            if (value > 0xFFFFFFFFu && allow64)
            {
                out.WriteUInt8(OP_NUMERIC64);
                out.WriteUInt64(value);
                if (wrote64)
                    *wrote64 = true;
            }
            else
            {
                out.WriteUInt8(OP_NUMERIC32);
                out.WriteUInt32(value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value));
            }
            out.WriteUInt8(uint8_t(comparison));
            out.WriteUInt16(1);
            out.WriteUInt8(uint8_t(term.tag));
        }
        else
        {
            const bool meta = IsMetaTextTag(term.tag);
            out.WriteUInt8(meta ? OP_METATAG : OP_STRING);
            const QByteArray& text = term.text;
            // The length field has 16 bits, so the length and the bytes written are cut at the
            // same 65535.
            out.WriteUInt16(uint16_t(std::min<qsizetype>(text.size(), 0xFFFF)));
            out.Write(text.constData(), size_t(std::min<qsizetype>(text.size(), 0xFFFF)));
            if (meta)
            {
                out.WriteUInt16(1);
                out.WriteUInt8(uint8_t(term.tag));
            }
        }
    }
}

bool BuildSearchPacket(SearchParameters& record, CSafeMemFile& out, bool allow64, bool* wrote64, QString* error)
{
    const QByteArray typeText =
        record.fileType == "Arc" || record.fileType == "Iso" ? QByteArray("Pro") : record.fileType;
    QByteArray& keyword = KadKeywordUtf8();
    // Emptied for server searches too, or the keyword of an earlier Kademlia search would be taken
    // out of their words.
    keyword.clear();
    if (record.searchType == SearchTypeKademlia)
        keyword = record.keyword.toUtf8();
    if (record.booleanExpression.isEmpty())
        record.booleanExpression = record.expression;
    if (record.booleanExpression.isEmpty())
        return false;

    ParserErrors().clear();
    ParsedTerms().clear();
    SetSearchExpressionInput(record.booleanExpression);
    const int result = ParseSearchExpression();
    ResetSearchExpressionScanner();
    if (!ParserErrors().isEmpty() || result != CSearchExpressionParser::Accepted)
    {
        if (error)
            *error = LoadResourceString(IDS_SEARCH_EXPRERROR) + QStringLiteral("\n\n") +
                     (ParserErrors().isEmpty() ? LoadResourceString(IDS_SEARCH_GENERALERROR) : ParserErrors().back());
        ParsedTerms().clear();
        return false;
    }
    // CollectParsedSearchTerms may have picked a longer word. The record must follow, because the
    // body now leaves out that word and not the one the record named.
    if (record.searchType == SearchTypeKademlia && keyword != record.keyword.toUtf8())
    {
        WriteDebugLog("KadSearch: Keyword was rearranged, using %s instead of %s", QString::fromUtf8(keyword),
                      record.keyword);
        record.keyword = QString::fromUtf8(keyword);
    }

    // Zero or an empty text means no limit and adds no term. Each new term goes to the front, so
    // the limits stand in the body in the reverse order of these tests.
    SearchExpr extra;
    if (!record.extension.isEmpty())
        AddExtraTerm(extra, CSearchAttr(0x04, record.extension.toUtf8()));
    if (record.availability > 0)
        AddExtraTerm(extra, CSearchAttr(0x15, SearchOpGreaterEqual, record.availability));
    if (record.maxSize > 0)
        AddExtraTerm(extra, CSearchAttr(0x02, SearchOpLessEqual, record.maxSize));
    if (record.minSize > 0)
        AddExtraTerm(extra, CSearchAttr(0x02, SearchOpGreaterEqual, record.minSize));
    if (!typeText.isEmpty())
        AddExtraTerm(extra, CSearchAttr(0x03, typeText));
    if (record.completeSources > 0)
        AddExtraTerm(extra, CSearchAttr(0x30, SearchOpGreaterEqual, record.completeSources));
    if (record.minBitrate > 0)
        AddExtraTerm(extra, CSearchAttr(0xD4, SearchOpGreaterEqual, record.minBitrate));
    if (record.minLength > 0)
        AddExtraTerm(extra, CSearchAttr(0xD3, SearchOpGreaterEqual, record.minLength));
    for (const auto& [tag, text] : {std::pair{0xD5, &record.codec}, std::pair{0xD2, &record.title},
                                    std::pair{0xD1, &record.album}, std::pair{0xD0, &record.artist}})
        if (!text->isEmpty())
            AddExtraTerm(extra, CSearchAttr(tag, text->toUtf8()));

    SearchExpr terms = std::move(ParsedTerms());
    ParsedTerms().clear();
    if (!extra.empty())
    {
        // The word linux with a type and a smallest size gives AND linux AND type minSize. Without
        // parsed terms, as when the only word is the Kademlia keyword, the limits stand alone and
        // need no joining AND.
        if (!terms.empty())
            terms.insert(terms.begin(), CSearchAttr(QByteArray("AND")));
        terms.insert(terms.end(), extra.begin(), extra.end());
    }
    if (thePrefs.GetBool(EPref::Verbose))
        WriteDebugLog("Search Expr: %s", DebugText(terms));
    WriteSearchTerms(terms, out, allow64, wrote64);
    return true;
}
