#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// The 8-bit "local code page": the code page of the active language (1252 for English). Conversions go through
// iconv; a character that has no form in the code page becomes '?'.
class CCodePage final
{
public:
    static constexpr unsigned DEFAULT_CODE_PAGE = 1252;

    // Called by the language code whenever the active language changes.
    static void SetActiveCodePage(unsigned codePage);
    static unsigned GetActiveCodePage();

    static QString ToWide(const char* bytes, size_t count);
    static QString ToWide(const QByteArray& bytes) { return ToWide(bytes.constData(), size_t(bytes.size())); }
    static QByteArray FromWide(const QString& text);

    // Converts into a caller's buffer; returns the number of bytes the text needs in the code page. When that is
    // more than the capacity, only a prefix was written and the caller retries with a larger buffer.
    static size_t FromWide(const QString& text, char* out, size_t capacity);
};
