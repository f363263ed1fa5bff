#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// The markers of a template text and what replaces each, marker brackets included ("[Session]").
using MarkerValues = std::vector<std::pair<QString, QString>>;

// Replaces every known marker in one pass from the front: what was put in is never searched again, so text from
// outside (a file or server name) cannot contain a marker that a later replacement would fill. Unknown bracketed
// text stays as it is; a marker named twice takes its first value. This is how every page fills its template: the
// template's own sections first (a page made of several), then all values at once.
QString ReplaceMarkers(const QString& text, const MarkerValues& markers);

// Appends the markers of a table of labels with their string-table texts (load reads one by its number). A label
// may name another label's marker ("Min. Size [MB]"): they are our own texts, so they are filled among themselves.
void AddLabelMarkers(MarkerValues& markers, std::span<const std::pair<const char*, uint32_t>> labels,
                     QString (*load)(uint32_t));

// Fills a user's template line with "%s" slots: the first nine "%s" take the values in order (a slot without a
// value becomes empty), every other '%' stays as written. The line is never handed to a formatting function, so
// no conversion in it can read or write anything.
QString FillTemplateSlots(const QString& pattern, const QStringList& values);
