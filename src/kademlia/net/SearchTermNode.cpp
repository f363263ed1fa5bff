/*
 * Turns the wire form of a keyword search expression into a tree of SearchTermNode and splits its
 * text terms into words. CreateSearchExpressionTree reads an opcode and then either a leaf or, for
 * an operator, its two operands by calling itself. A null result from any depth makes the whole
 * expression null, and the owning pointers free what was built so far.
 */
#include "kademlia/net/SearchTermNode.h"

#include "core/io/SearchTermOpcodes.h"
#include "core/log/Log.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/DataIO.h"
#include "kademlia/utils/KadLowerCase.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"

#include <vector>

namespace Kademlia
{
namespace
{
// The comparison byte of a numeric term, by its value.
constexpr SearchTermNode::EType COMPARISONS[] = {SearchTermNode::Equal,     SearchTermNode::Greater,
                                                 SearchTermNode::Less,      SearchTermNode::GreaterEqual,
                                                 SearchTermNode::LessEqual, SearchTermNode::NotEqual};

// Takes a single UTF-16 unit, so text is tested unit by unit and not by whole code points.
bool IsSeparator(char16_t unit)
{
    // A quote ends a word too: it opens a phrase.
    return unit == u'"' || CSearchManager::IsKeywordSeparator(QChar(unit));
}

QByteArray ReadTagName(CDataIO& in)
{
    // An empty name is allowed; the read is then skipped, as an empty vector may have no buffer to
    // point to.
    const uint16_t length = in.ReadUInt16();
    std::vector<char> name(length);
    if (length > 0)
        in.ReadArray(name.data(), length);
    return QByteArray(name.data(), length);
}

QString ReadLowerText(CDataIO& in)
{
    QString text = in.ReadStringUTF8(false);
    KadTagStrMakeLower(text);
    return text;
}
} // namespace

void FreeSearchTerm(SearchTermNode* node)
{
    // Deleting the root is enough: the children are owning pointers whose deleter calls this
    // function again.
    delete node;
}

SearchTermPtr CreateSearchExpressionTree(CDataIO& in, int level)
{
    ++level;
    const uint8_t op = in.ReadUInt8();
    SearchTermPtr node(new SearchTermNode);
    switch (op)
    {
    case OP_BOOLEAN:
    {
        const uint8_t boolOp = in.ReadUInt8();
        if (boolOp > OP_BOOLEAN_NOT)
        {
            WriteDebugLog("*** Unknown boolean search operator 0x%02x (CreateSearchExpressionTree)", boolOp);
            return nullptr;
        }
        // The root is level 1, so an operator at level 23 is accepted and its operands at level 24
        // can only be leaves. This bounds the recursion here and when the tree is freed.
        if (level >= SEARCH_TREE_DEPTH_LIMIT)
        {
            WriteDebugLog("***NOTE: Search expression tree exceeds depth limit!");
            return nullptr;
        }
        static_assert(SearchTermNode::AND == OP_BOOLEAN_AND && SearchTermNode::OR == OP_BOOLEAN_OR &&
                      SearchTermNode::NOT == OP_BOOLEAN_NOT);
        // The cast is valid because boolOp was checked above and the assertion ties the operator
        // codes to the enum.
        node->type = SearchTermNode::EType(boolOp);
        node->left = CreateSearchExpressionTree(in, level);
        if (!node->left)
            return nullptr;
        // NOT reads a second operand like AND and OR do, so an operator node that is returned has
        // both children.
        node->right = CreateSearchExpressionTree(in, level);
        if (!node->right)
            return nullptr;
        return node;
    }
    case OP_STRING:
        node->type = SearchTermNode::String;
        // Text made up of separators alone leaves the list empty; the node is still returned as
        // valid.
        SplitSearchWords(ReadLowerText(in), node->words);
        return node;
    case OP_METATAG:
    {
        // The value precedes the name on the wire, so it needs its own statement: two reads among
        // the arguments of one call would have no fixed order.
        QString value = ReadLowerText(in);
        node->type = SearchTermNode::MetaTag;
        node->tag = std::make_unique<CKadTagStr>(ReadTagName(in), std::move(value));
        return node;
    }
    case OP_NUMERIC32:
    case OP_NUMERIC64:
    {
        const uint64_t value = op == OP_NUMERIC32 ? in.ReadUInt32() : in.ReadUInt64();
        const uint8_t comparison = in.ReadUInt8();
        // The wire numbering differs from EType, hence the table: byte 3 gives GreaterEqual, which
        // is 5 in the enum. Bytes from 6 up are refused.
        if (comparison >= std::size(COMPARISONS))
        {
            WriteDebugLog("*** Unknown integer search op=0x%02x (CreateSearchExpressionTree)", comparison);
            return nullptr;
        }
        node->type = COMPARISONS[comparison];
        node->tag = std::make_unique<CKadTagUInt64>(ReadTagName(in), value);
        return node;
    }
    default:
        WriteDebugLog("*** Unknown search op=0x%02x (CreateSearchExpressionTree)", op);
        return nullptr;
    }
}

// Appends to the list without clearing it and keeps duplicates. The text "a b"c, with its quotes,
// gives the phrase a b and then the word c.
void SplitSearchWords(const QString& text, QStringList& words)
{
    const qsizetype length = text.size();
    qsizetype pos = 0;
    while (pos < length)
    {
        if (text.at(pos) == u'"')
        {
            const qsizetype close = text.indexOf(u'"', pos + 1);
            if (close >= 0)
            {
                // Two quotes side by side hold nothing and add no word.
                if (close > pos + 1)
                    words.append(text.mid(pos + 1, close - pos - 1));
                pos = close + 1;
                continue;
            }
            // An unclosed quote is skipped; what follows is split as usual.
            ++pos;
            continue;
        }
        if (IsSeparator(text.at(pos).unicode()))
        {
            ++pos;
            continue;
        }
        const qsizetype start = pos;
        // The first unit is known not to be a separator, so the word has at least one unit and the
        // outer loop always advances.
        while (pos < length && !IsSeparator(text.at(pos).unicode()))
            ++pos;
        words.append(text.mid(start, pos - start));
    }
}
} // namespace Kademlia
