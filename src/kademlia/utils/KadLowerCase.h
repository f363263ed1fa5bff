#pragma once

#include <QString>

namespace Kademlia
{
// The case folding of keywords and tag strings: every UTF-16 unit maps to its simple lower-case form, so a
// keyword's hash never depends on how the user typed it. The table is built once, from the character data of
// the class library.

// Builds the table and checks it; false when it does not fold 'A' and 'Z'. The start-up stops then.
bool InitKadLowerCaseMap();
// The lower-case form of one unit.
char16_t KadLowerCase(char16_t unit);
void KadTagStrMakeLower(QString& text);
// Compares the folded units: their difference at the first one that differs, 0 for equal texts.
int KadTagStrCompareNoCase(const QString& a, const QString& b);
} // namespace Kademlia
