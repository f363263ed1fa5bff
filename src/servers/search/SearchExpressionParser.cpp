/*
 * Parses a search expression token by token with a hand-written stack and delivers its terms in
 * prefix order. Run looks at the top of the stack and one token ahead: operands and operators are
 * pushed, finished parts are joined into nodes, and Flatten writes out the tree once the input is
 * accepted. The free functions at the end wrap this around one shared scanner; the input must be
 * set before ParseSearchExpression is called. Failures come back as a result code, with their
 * texts gathered in the list ParserErrors returns.
 */
#include "servers/search/SearchExpressionParser.h"

#include "core/text/Localisation.h"
#include "servers/search/SearchExpressionScanner.h"
#include "servers/search/SearchPacket.h"

#include <vector>

namespace
{
constexpr uint32_t IDS_SEARCH_GENERALERROR = 1052;
constexpr uint32_t IDS_SEARCH_MISSINGORRIGHT = 1053;
constexpr uint32_t IDS_SEARCH_MISSINGNOTRIGHT = 1054;
constexpr uint32_t IDS_SEARCH_MISSINGEXPRPARANT = 1055;
constexpr uint32_t IDS_SEARCH_MISSINGCLOSINGPARANT = 1056;
constexpr uint32_t IDS_SEARCH_ATTRERR = 1449;
constexpr uint32_t IDS_SEARCH_MISSINGANDRIGHT = 1450;
constexpr uint32_t IDS_SEARCH_OPERATORERR = 1451;

// Also serves as a marker: SearchExpressionError compares against it to decide whether a more
// exact message may follow.
const QString SYNTAX_ERROR = QStringLiteral("syntax error");

// The parse tree lives in one array; operands are indexes, so that the terms are written out in one pass at the
// end instead of being copied at every join.
struct SNode
{
    // left and right index into the node array, -1 for none. Indexes stay valid when the array
    // grows, which pointers would not.
    CSearchAttr term;
    int left = -1;
    int right = -1;
};

enum class EEntry
{
    // Sits under everything else for the whole parse, so the top of the stack can always be read.
    Bottom,
    LeftParen,
    Terms, // the words side by side so far
    // A complete operand that an operator may still follow; once the next token is no operator, it
    // is folded into Terms.
    Expr,
    And,
    Or,
    Not,
};

struct SEntry
{
    EEntry kind;
    int node = -1;
};

// A higher number binds tighter, so OR binds tighter than AND: "a AND b OR c" means a AND (b OR
// c). Entries that are not operators give 0, which is what stops ReduceOperators at a parenthesis
// or at the bottom.
int Precedence(EEntry kind)
{
    return kind == EEntry::And ? 1 : kind == EEntry::Or ? 2 : kind == EEntry::Not ? 3 : 0;
}

// Expects one of the three operator kinds; anything else would come out as "NOT".
const char* OperatorWord(EEntry kind)
{
    return kind == EEntry::And ? "AND" : kind == EEntry::Or ? "OR" : "NOT";
}

class CParse final
{
public:
    explicit CParse(CSearchExpressionScanner& tokens) : scanner(tokens) {}

    int Run(SearchExpr& accepted);

private:
    // Both operands must already be in the array. The returned index stands for the joined
    // expression from then on.
    int Join(const char* word, int left, int right)
    {
        nodes.push_back({CSearchAttr(QByteArray(word)), left, right});
        return int(nodes.size() - 1);
    }
    int Leaf(CSearchAttr term)
    {
        nodes.push_back({std::move(term)});
        return int(nodes.size() - 1);
    }
    // Every step that makes the stack deeper goes through here, so deep nesting ends in an error
    // instead of unlimited growth. The direct push_back calls elsewhere only replace entries just
    // removed, apart from the first one for the bottom.
    bool Push(EEntry kind, int node = -1)
    {
        if (stack.size() + 1 >= CSearchExpressionParser::MAX_STACK_DEPTH)
        {
            SearchExpressionError(QStringLiteral("memory exhausted"));
            return false;
        }
        stack.push_back({kind, node});
        return true;
    }
    // Joins the operators above the nearest group whose precedence is at least the given one.
    void ReduceOperators(int precedence)
    {
        // An operator is pushed only on top of an expression, so the three top entries are left
        // operand, operator and right operand. Equal precedence joins too, which groups from the
        // left: "a AND b AND c" becomes (a AND b) AND c. The lower bound of 1 keeps non-operators
        // out.
        while (stack.size() >= 3 && stack.back().kind == EEntry::Expr &&
               Precedence(stack[stack.size() - 2].kind) >= std::max(precedence, 1))
        {
            const int right = stack.back().node;
            const EEntry op = stack[stack.size() - 2].kind;
            const int left = stack[stack.size() - 3].node;
            // Drops the operator and the right operand; the left operand's entry then takes the
            // joined node.
            stack.resize(stack.size() - 2);
            stack.back().node = Join(OperatorWord(op), left, right);
        }
    }
    // A finished expression joins the words before it.
    void ReduceToTerms()
    {
        // All waiting operators are joined first, so words side by side bind loosest: "a OR b c"
        // becomes (a OR b) AND c, and "a b OR c" becomes a AND (b OR c).
        ReduceOperators(1);
        const int expr = stack.back().node;
        stack.pop_back();
        if (stack.back().kind == EEntry::Terms)
            stack.back().node = Join("AND", stack.back().node, expr);
        else
            stack.push_back({EEntry::Terms, expr});
    }
    // A comparison cannot really start an operand. It is let through so that Run can report it
    // with a message of its own.
    static bool StartsOperand(const SSearchToken& token)
    {
        return token.kind == ESearchToken::Keyword || token.kind == ESearchToken::Attribute ||
               token.kind == ESearchToken::LeftParen || token.kind == ESearchToken::Comparison;
    }
    int Fail(uint32_t messageId)
    {
        // The order matters: the exact message is accepted only into an empty list or straight
        // after the general one.
        SearchExpressionError(SYNTAX_ERROR);
        SearchExpressionError(LoadResourceString(messageId));
        return CSearchExpressionParser::Error;
    }
    // An attribute after its first token; -1 after an error.
    int ParseAttribute(const SSearchToken& first);
    void Flatten(int root, SearchExpr& out) const;

    CSearchExpressionScanner& scanner;
    std::vector<SNode> nodes;
    std::vector<SEntry> stack;
};

// Expects a keyword or an attribute as the first token. An attribute takes two more tokens, a
// comparison and a value of the kind its table entry demands.
int CParse::ParseAttribute(const SSearchToken& first)
{
    if (first.kind == ESearchToken::Keyword)
        return Leaf(CSearchAttr(first.text));
    const SSearchAttribute& attribute = CSearchExpressionScanner::Attributes()[first.attribute];
    const SSearchToken comparison = scanner.Next();
    if (comparison.kind == ESearchToken::Comparison)
    {
        const SSearchToken value = scanner.Next();
        switch (attribute.kind)
        {
        // The three kinds are treated alike here because the value already arrives from the
        // scanner as a plain number.
        case ESearchValueKind::Number:
        case ESearchValueKind::Size:
        case ESearchValueKind::Length:
            if (value.kind == ESearchToken::Number)
                return Leaf(CSearchAttr(attribute.tag, comparison.comparison, value.number));
            break;
        case ESearchValueKind::Type:
            // For type and text values the comparison is required but not stored, as the term has
            // only its tag and text.
            if (value.kind == ESearchToken::TypeValue)
                return Leaf(CSearchAttr(attribute.tag, value.text));
            break;
        case ESearchValueKind::Text:
            if (value.kind == ESearchToken::Keyword)
                return Leaf(CSearchAttr(attribute.tag, value.text));
            break;
        }
    }
    // Reached when the comparison is missing or the value is of the wrong kind.
    SearchExpressionError(SYNTAX_ERROR);
    SearchExpressionErrorFormat(LoadResourceString(IDS_SEARCH_ATTRERR), attribute.errorName);
    return -1;
}

void CParse::Flatten(int root, SearchExpr& out) const
{
    out.clear();
    out.reserve(nodes.size());
    // An explicit stack takes the place of recursion, so a long chain of joined words cannot
    // exhaust the call stack.
    std::vector<int> pending{root};
    while (!pending.empty())
    {
        const SNode& node = nodes[size_t(pending.back())];
        pending.pop_back();
        out.push_back(node.term);
        // Right goes on before left so that left comes off first. For a AND (b OR c) the output is
        // AND, a, OR, b, c.
        if (node.right >= 0)
            pending.push_back(node.right);
        if (node.left >= 0)
            pending.push_back(node.left);
    }
}

int CParse::Run(SearchExpr& accepted)
{
    // From here on, token holds the next token not yet used. A branch that uses it fetches another
    // before continuing; one that does not must change the stack, or the loop would not advance.
    stack.push_back({EEntry::Bottom});
    SSearchToken token = scanner.Next();
    if (token.kind == ESearchToken::Ed2kLink)
    {
        // A link stands alone.
        if (scanner.Next().kind != ESearchToken::End)
        {
            SearchExpressionError(SYNTAX_ERROR);
            return CSearchExpressionParser::Error;
        }
        accepted = {CSearchAttr(token.text)};
        return CSearchExpressionParser::Accepted;
    }
    while (true)
    {
        const EEntry top = stack.back().kind;
        if (top == EEntry::Expr)
        {
            if (token.kind == ESearchToken::And || token.kind == ESearchToken::Or || token.kind == ESearchToken::Not)
            {
                const EEntry op = token.kind == ESearchToken::And  ? EEntry::And
                                  : token.kind == ESearchToken::Or ? EEntry::Or
                                                                   : EEntry::Not;
                // Joins what binds at least as tightly as the new operator before that is pushed.
                // In "a OR b AND c" the OR is joined when AND arrives.
                ReduceOperators(Precedence(op));
                if (!Push(op))
                    return CSearchExpressionParser::StackExhausted;
                token = scanner.Next();
                continue;
            }
            // The token is kept: the next round looks at it again, now with Terms on top.
            ReduceToTerms();
            continue;
        }
        if (StartsOperand(token))
        {
            if (token.kind == ESearchToken::LeftParen)
            {
                if (!Push(EEntry::LeftParen))
                    return CSearchExpressionParser::StackExhausted;
                token = scanner.Next();
                continue;
            }
            if (token.kind == ESearchToken::Comparison)
            {
                // A comparison needs an attribute before it.
                SearchExpressionErrorFormat(LoadResourceString(IDS_SEARCH_OPERATORERR),
                                            SearchOperatorText(token.comparison));
                return CSearchExpressionParser::Error;
            }
            const int node = ParseAttribute(token);
            if (node < 0)
                return CSearchExpressionParser::Error;
            if (!Push(EEntry::Expr, node))
                return CSearchExpressionParser::StackExhausted;
            token = scanner.Next();
            continue;
        }
        switch (top)
        {
        case EEntry::Terms:
        {
            // Terms always has an entry beneath it, at least the bottom one, so this index is
            // valid.
            const EEntry below = stack[stack.size() - 2].kind;
            if (token.kind == ESearchToken::End && below == EEntry::Bottom)
            {
                Flatten(stack.back().node, accepted);
                return CSearchExpressionParser::Accepted;
            }
            if (token.kind == ESearchToken::RightParen && below == EEntry::LeftParen)
            {
                // A closed group replaces its parenthesis and becomes a single expression, so an
                // operator may follow it: "(a b) OR c" gives OR over a AND b, and c.
                const int inner = stack.back().node;
                stack.resize(stack.size() - 2);
                stack.push_back({EEntry::Expr, inner});
                token = scanner.Next();
                continue;
            }
            // "(a b" lacks its closing parenthesis, while a closing one too many, as in "a b)",
            // gets the general message.
            return Fail(below == EEntry::LeftParen ? IDS_SEARCH_MISSINGCLOSINGPARANT : IDS_SEARCH_GENERALERROR);
        }
        // An operator on top means that no operand followed it, as in "a AND" or "a AND OR b". NOT
        // takes two operands like the others, so "a NOT b" is its proper form.
        case EEntry::And:
            return Fail(IDS_SEARCH_MISSINGANDRIGHT);
        case EEntry::Or:
            return Fail(IDS_SEARCH_MISSINGORRIGHT);
        case EEntry::Not:
            return Fail(IDS_SEARCH_MISSINGNOTRIGHT);
        case EEntry::LeftParen:
            return Fail(IDS_SEARCH_MISSINGEXPRPARANT);
        case EEntry::Bottom:
        case EEntry::Expr:
            break;
        }
        // Nothing to recover at the very start: a leading operator, an empty input.
        SearchExpressionError(SYNTAX_ERROR);
        return CSearchExpressionParser::Error;
    }
}

// One scanner, created on first use and shared by setting the input, resetting and parsing. It
// holds the input between those calls, so two expressions cannot be parsed side by side through
// it.
CSearchExpressionScanner& MainScanner()
{
    static CSearchExpressionScanner scanner(SearchExpressionError);
    return scanner;
}
} // namespace

const char* SearchOperatorText(uint32_t comparison)
{
    // Indexed by the comparison code, so the order must match ESearchComparison: code 4 gives
    // "<=".
    static constexpr const char* TEXTS[] = {"=", ">", "<", ">=", "<=", "<>"};
    return comparison < std::size(TEXTS) ? TEXTS[comparison] : "*UnkOp*";
}

// Each call gets a fresh stack and node array. accepted is written only when the result is
// Accepted and otherwise keeps what it held.
int CSearchExpressionParser::Parse(CSearchExpressionScanner& scanner, SearchExpr& accepted)
{
    CParse parse(scanner);
    return parse.Run(accepted);
}

void SetSearchExpressionInput(const QString& expression)
{
    MainScanner().SetInput(expression.toUtf8());
}

void ResetSearchExpressionScanner()
{
    MainScanner().Reset();
}

int ParseSearchExpression()
{
    SearchExpr terms;
    const int result = CSearchExpressionParser::Parse(MainScanner(), terms);
    // Terms are passed on only after full acceptance, so a failed parse delivers no partial
    // expression.
    if (result == CSearchExpressionParser::Accepted)
        CollectParsedSearchTerms(terms);
    return result;
}

// Returned as a writable reference so that callers can empty it. The parse functions here do not,
// and what is left in the list decides which new messages are taken.
QStringList& ParserErrors()
{
    static QStringList errors;
    return errors;
}

void SearchExpressionError(const QString& message)
{
    QStringList& errors = ParserErrors();
    // Keeps at most two messages from an empty start: the general one and then one exact one. If
    // the scanner reports a fault first, the later "syntax error" and its detail are dropped, so
    // the first cause is what remains.
    if (message == SYNTAX_ERROR ? errors.isEmpty() : errors.isEmpty() || errors.back() == SYNTAX_ERROR)
        errors.append(message);
}
