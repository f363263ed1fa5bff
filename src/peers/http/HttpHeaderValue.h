#pragma once

#include <QByteArray>

// The text after a header's name when the line starts with it, whatever the case.
bool HttpHeaderValue(const QByteArray& line, const char* name, QByteArray& value);
