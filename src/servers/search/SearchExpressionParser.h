#pragma once

#include "servers/search/SearchAttr.h"

#include "core/text/Printf.h"

#include <QString>
#include <QStringList>

class CSearchExpressionScanner;

// The grammar of typed search expressions, parsed bottom-up on an explicit stack so that neither deep nesting nor
// long inputs can exhaust the thread's stack: words side by side are joined by AND, which binds weakest, then AND,
// OR and NOT, each left-associative; parentheses group; an attribute is "@name", a comparison and a value. Errors
// follow the error rules of the grammar: a generic "syntax error" and then the message of the innermost construct
// that was left incomplete.
class CSearchExpressionParser final
{
public:
    // More parser stack entries than this end the parse with "memory exhausted".
    static constexpr size_t MAX_STACK_DEPTH = 10000;

    enum EResult
    {
        Accepted = 0,
        Error = 1,
        StackExhausted = 2,
    };

    // Reads tokens until the input is accepted or an error ended it; on acceptance the terms are in prefix order.
    static int Parse(CSearchExpressionScanner& scanner, SearchExpr& accepted);
};

// The process-wide scanner and parser of the main thread, one expression at a time.
void SetSearchExpressionInput(const QString& expression);
void ResetSearchExpressionScanner();
// 0 accepted (the terms went to CollectParsedSearchTerms), 1 error, 2 parser stack exhausted.
int ParseSearchExpression();

// The messages of the last parse; the caller empties the list before parsing. The list keeps the first error,
// optionally preceded by the generic "syntax error".
QStringList& ParserErrors();
void SearchExpressionError(const QString& message);
template <typename... Args> void SearchExpressionErrorFormat(const QString& format, const Args&... args)
{
    SearchExpressionError(FormatPrintf(format, args...));
}
