#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// One term of a parsed search expression. Terms come in prefix order: an operator term (tag 1, text "AND", "OR"
// or "NOT") is followed by the terms of its left operand, then those of its right one.
struct CSearchAttr
{
    static constexpr int KEYWORD_TAG = 1;

    CSearchAttr() = default;
    // A keyword, or an operator word.
    explicit CSearchAttr(QByteArray keyword) : text(std::move(keyword)) {}
    // A text attribute.
    CSearchAttr(int tagId, QByteArray textValue) : tag(tagId), text(std::move(textValue)) {}
    // A numeric attribute.
    CSearchAttr(int tagId, uint32_t comparisonCode, uint64_t number)
        : tag(tagId), comparison(comparisonCode), value(number)
    {
    }

    bool IsOperator() const { return tag == KEYWORD_TAG && (text == "AND" || text == "OR" || text == "NOT"); }
    bool operator==(const CSearchAttr&) const = default;

    int tag = KEYWORD_TAG;
    QByteArray text; // UTF-8
    uint32_t comparison = 0;
    uint64_t value = 0;
};

using SearchExpr = std::vector<CSearchAttr>;

// Comparison codes of numeric attributes, as they go on the wire.
enum ESearchComparison : uint32_t
{
    SearchOpEqual = 0,
    SearchOpGreater = 1,
    SearchOpLess = 2,
    SearchOpGreaterEqual = 3,
    SearchOpLessEqual = 4,
    SearchOpNotEqual = 5,
};

// "=", ">", "<", ">=", "<=", "<>"; "*UnkOp*" for any other code.
const char* SearchOperatorText(uint32_t comparison);
