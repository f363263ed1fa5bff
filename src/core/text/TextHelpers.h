#pragma once

#include <QString>

#include <vector>

class QCollator;

// Small text operations of the windows, the search and the settings.
QString AbbreviateMiddle(const QString& text, int maximum);
QString RemoveAmpersands(const QString& text);
QString DoubleAmpersands(const QString& text);

// Position of the first case-insensitive occurrence, -1 when absent.
int FindStringNoCase(const QString& text, const QString& pattern);
// Locale-aware and case-insensitive; -1, 0 or 1.
int CompareLocaleStringNoCase(const QString& a, const QString& b);
// The collator of that order, this thread's own.
const QCollator& LocaleCollatorNoCase();
void SortStringArray(std::vector<QString>& texts);

int GetLevenshteinDistance(const QString& a, const QString& b);

// A text from the network as it may be logged or shown: control characters and the marks that reorder text are
// written as \uXXXX; nothing else is changed.
QString PrintableText(const QString& text);

// The piece from `position` to the next line feed (or any character of `delimiters`); the position moves past
// it, and becomes -1 once the rest has been returned. A position of -1 gives an empty piece.
QString GetNextLine(int& position, const QString& text);
QString GetNextToken(const QString& text, const QString& delimiters, int& position);

// Replaces %NAME%, ${NAME} and $NAME by the variable's value; false and unchanged when no reference could be
// expanded.
bool ExpandEnvironmentVariables(QString& text);
// True when the whole text matches; false when the pattern does not parse.
bool RegularExpressionMatch(const QString& pattern, const QString& text);
