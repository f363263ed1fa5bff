#pragma once

#include "servers/search/SearchAttr.h"

#include <QString>

class CSafeMemFile;
struct SearchParameters;

// The parser's accept step: the terms of an accepted expression become the terms the request carries. More than
// ten operators is "Expression too complex". Words joined only by AND become one term of words separated by
// blanks, as servers search them; for a Kademlia search the longest such word may become the lookup's keyword and
// stays out of the body.
void CollectParsedSearchTerms(const SearchExpr& terms);

// The search request body: the parsed expression joined by AND with the terms of the record's limits (extension,
// sources, sizes, type, complete sources, bit rate, length and the media texts), in prefix order. Numbers above
// 32 bits are written as 64-bit numbers only when allowed (wrote64 tells); otherwise they become 0xFFFFFFFF. False
// with an empty error when there is nothing to search; false with the message to show for a bad expression.
bool BuildSearchPacket(SearchParameters& record, CSafeMemFile& out, bool allow64, bool* wrote64, QString* error);

// The body's bytes for a list of terms, as above.
void WriteSearchTerms(const SearchExpr& terms, CSafeMemFile& out, bool allow64, bool* wrote64);
