#pragma once

#include "web/server/TemplateFill.h"

#include <QString>

#include <cstdint>

struct WebRequest;
struct WebTemplates;

// What the list pages (servers, shared files, search results) have in common: their sort words, their column
// menus and their column headers.

// One sort key of a list: the word of the "sort" parameter and the direction flag that word brings along.
struct SortWord
{
    const char* word;
    bool defaultFlag;
};

// "sort" names a key of the table (its index): it becomes the key, and without "sortreverse" its default flag
// the direction; a word not in the table keeps the key and clears the flag. "sortreverse" given sets the flag to
// whether it is "true".
void ApplySortParameters(const QString& sort, const QString& sortReverse, const SortWord* words, int count,
                         int32_t& key, bool& flag);

// The column menu's command "m"/hide: the column's entry of the hidden-column table. False, and nothing changed,
// for an index that is not one of the table's.
bool ApplyColumnMenu(const QString& column, bool hide, int* hiddenColumns, int count);

// The header markers of one column: "<name>I" the arrow image when the column is sorted by (arrow given),
// "<name>H" (or "<name>" where labelMarker says so) the label, both empty when the column is hidden; "<name>M"
// always the label, for the column menu.
void AddColumnMarkers(MarkerValues& markers, const QString& name, const QString& labelMarker, const QString& label,
                      bool hidden, const QString& arrow);

// The list pages sort by one rule: a comparison gives the natural order of two rows' values (below 0, 0 or above 0
// as the first is smaller, equal or greater, as CompareValues and QString::compare give it), and the direction flag
// says whether the list runs up that order (set) or down it (clear).
template <typename T> int CompareValues(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Whether the row of the first value goes before the other's, by that rule.
inline bool ListRowBefore(int order, bool ascending)
{
    return ascending ? order < 0 : order > 0;
}

// The descriptor that says the request's connection is being stopped; -1 without a connection.
int RequestStopFd(const WebRequest& request);

// A text cut to its first cut characters and "...", shown whole as the hover title, when longer than limit;
// escaped either way.
QString AbbreviatedWithTitle(const QString& text, int limit, int cut);
