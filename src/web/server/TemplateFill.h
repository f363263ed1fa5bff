#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The markers of a template text and what replaces each, marker brackets included ("[Session]").
using MarkerValues = std::vector<std::pair<QString, QString>>;

// Replaces every known marker in one pass from the front: what was put in is never searched again, so text from
// outside (a file or server name) cannot contain a marker that a later replacement would fill. Unknown bracketed
// text stays as it is.
QString ReplaceMarkers(const QString& text, const MarkerValues& markers);

// Fills a user's template line with "%s" slots: the first nine "%s" take the values in order (a slot without a
// value becomes empty), every other '%' stays as written. The line is never handed to a formatting function, so
// no conversion in it can read or write anything.
QString FillTemplateSlots(const QString& pattern, const QStringList& values);
