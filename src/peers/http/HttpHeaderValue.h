#pragma once

#include <QByteArray>
#include <QList>

// The text after a header's name when the line starts with it, whatever the case.
bool HttpHeaderValue(const QByteArray& line, const char* name, QByteArray& value);

// The status code of an answer's header lines, HTTP 1.0 or 1.1; no lines, an unreadable status line or another
// version throw the text that says so.
unsigned ReadHttpStatus(const QList<QByteArray>& headerLines);
