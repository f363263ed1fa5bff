#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Hashes and byte strings as hex and Base32 text, and back.
QString HashToHexString(const uint8_t* hash16);
QByteArray HashToHex8(const uint8_t* hash16);
QString BytesToHexString(const uint8_t* bytes, size_t count);

bool IsHexDigit(QChar c);

// Exactly 32 hex digits into 16 bytes; false (output untouched) for another length or a non-hex digit.
bool DecodeHashFromHex(const QString& text, uint8_t* hash16);
// As above from 8-bit text; characters after the first 32 are ignored.
bool DecodeHashFromHex8(const QByteArray& text, uint8_t* hash16);
// At most 33 hex digits, two a byte, high digit first; false for more, for an odd count or a non-hex digit.
bool DecodeHexToBytes(uint8_t* output, const QString& digits);

// 20 bytes as 32 characters of the RFC 4648 alphabet, unpadded.
QString EncodeBase32Hash20(const uint8_t* hash20);
// Returns the decoded size; with no buffer or size 0 only the size is computed. 0 when the buffer is too small or
// the text holds a character outside the alphabet (letters of either case, digits 2-7).
size_t DecodeBase32(uint8_t* output, const QString& text, size_t outputSize);
size_t DecodeBase32Hash20(uint8_t* hash20, const QString& text);
