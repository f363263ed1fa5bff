#pragma once

#include <QByteArray>
#include <QFont>

// The stored form of a chosen font (the LogTextFont and HyperTextFont settings): 92 bytes with height, width,
// escapement, orientation and weight as 32-bit numbers, then italic, underline, strike-out and five bytes of
// character set and rendering hints, then 32 UTF-16 characters of face name.
namespace FontDescription
{
// The described font, or the fallback when the description names no face.
QFont ToFont(const QByteArray& description, const QFont& fallback);
// The description of the font: its family (cut to 31 characters), pixel height, weight and styles.
QByteArray FromFont(const QFont& font);
} // namespace FontDescription
