#pragma once

#include "kademlia/utils/KadTag.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace Kademlia
{
class CDataIO;
struct SearchTermNode;

// Frees a node with its children, words and tag.
void FreeSearchTerm(SearchTermNode* node);

struct SearchTermDeleter
{
    void operator()(SearchTermNode* node) const { FreeSearchTerm(node); }
};
using SearchTermPtr = std::unique_ptr<SearchTermNode, SearchTermDeleter>;

// One node of a keyword search's boolean expression: an operator with two children, words that must all occur in
// the file name, a string tag to equal, or an integer tag to compare with.
struct SearchTermNode
{
    enum EType : uint8_t
    {
        AND = 0,
        OR = 1,
        NOT = 2,
        String = 3,
        MetaTag = 4,
        GreaterEqual = 5,
        LessEqual = 6,
        Greater = 7,
        Less = 8,
        Equal = 9,
        NotEqual = 10,
    };

    EType type = AND;
    // MetaTag: a string tag; the comparisons: a 64-bit integer tag.
    std::unique_ptr<CKadTag> tag;
    // String: lower-cased.
    QStringList words;
    SearchTermPtr left;
    SearchTermPtr right;
};

// Operators nest below this level only (the root is level 1), so a hostile request cannot recurse without end.
constexpr int SEARCH_TREE_DEPTH_LIMIT = 24;

// The expression in its wire form (prefix order); none when it is invalid anywhere, after a line in the debug log.
// The callers start at level 0. A read past the end throws the reader's error.
SearchTermPtr CreateSearchExpressionTree(CDataIO& in, int level);

// The words of a string term: a double-quoted phrase is one word, elsewhere words are runs between the
// separators; empty words are left out.
void SplitSearchWords(const QString& text, QStringList& words);
} // namespace Kademlia
