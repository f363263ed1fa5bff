#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// UTF-8 to UTF-16; returns the number of units written, or -1 when the bytes are not strict UTF-8 (overlong
// forms, stray continuation bytes, truncated sequences, code points above U+10FFFF).
ptrdiff_t DecodeUtf8Strict(char16_t* out, size_t outCapacity, const unsigned char* bytes, size_t count);
// As DecodeUtf8Strict; when that fails, each byte becomes the character of the same value, up to the first zero.
ptrdiff_t DecodeUtf8OrBytes(char16_t* out, size_t outCapacity, const unsigned char* bytes, size_t count);

// Encodes UTF-16 units as UTF-8 into out, which holds at least 3 bytes per unit; a lone surrogate becomes U+FFFD.
size_t EncodeUtf8(const char16_t* units, size_t count, unsigned char* out);

QByteArray WideToUtf8(const QString& text);
inline QByteArray ToUtf8String(const QString& text)
{
    return WideToUtf8(text);
}
// Strict decoding; bytes that are not UTF-8 (or decode to nothing) are taken from the local code page.
QString Utf8ToWide(const QByteArray& bytes);
// A text whose characters are all below 256 is taken as bytes and decoded as UTF-8; others are returned as they are.
QString DecodeUtf8InWideString(const QString& text);
// The UTF-8 bytes of a text with every byte of 127 and above written as %XX (file names in links).
QString EscapeNonAsciiUtf8(const QString& text);
// True when a text has no '?', i.e. nothing was lost in a round trip through the local code page.
bool HasNoQuestionMark(const QString& text);
