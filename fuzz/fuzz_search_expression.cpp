#include "FuzzCheck.h"
#include "core/io/SafeMemFile.h"
#include "servers/search/SearchExpressionParser.h"
#include "servers/search/SearchExpressionScanner.h"
#include "servers/search/SearchPacket.h"
#include "servers/search/SearchParameters.h"

#include <cstddef>
#include <cstdint>

// A typed search text: the parser ends with a result and a bounded error list, an accepted expression is a whole
// prefix tree, and the request built from it is written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    ParserErrors().clear();
    CSearchExpressionScanner scanner(SearchExpressionError);
    scanner.SetInput(input);
    SearchExpr terms;
    const int result = CSearchExpressionParser::Parse(scanner, terms);
    Check(result >= 0 && result <= 2);
    Check(ParserErrors().size() <= 2);
    if (result == CSearchExpressionParser::Accepted)
    {
        // Every operator takes two operands: counted from the end, one term stays.
        qsizetype operands = 0;
        for (auto term = terms.rbegin(); term != terms.rend(); ++term)
        {
            if (term->IsOperator())
            {
                Check(operands >= 2);
                --operands;
            }
            else
                ++operands;
        }
        Check(operands == 1);
    }
    else
        Check(!ParserErrors().isEmpty());

    SearchParameters record;
    record.expression = QString::fromUtf8(input);
    record.searchType = size % 2 == 0 ? SearchTypeEd2kServer : SearchTypeKademlia;
    record.keyword = record.expression.section(u' ', 0, 0);
    CSafeMemFile body(100);
    QString error;
    BuildSearchPacket(record, body, size % 3 == 0, nullptr, &error);
    return 0;
}
