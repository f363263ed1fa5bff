#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

struct SearchParameters;

// How the parameters bar reads what the user typed: the three number formats of its rows and the check of a whole
// search before anything is sent. No widget here, so that every rule is tested without one.
namespace SearchParamsRules
{
enum ERow : int
{
    ROW_MIN_SIZE = 0,
    ROW_MAX_SIZE,
    ROW_AVAILABILITY,
    ROW_COMPLETE_SOURCES,
    ROW_EXTENSION,
    ROW_CODEC,
    ROW_MIN_BITRATE,
    ROW_MIN_LENGTH,
    ROW_TITLE,
    ROW_ALBUM,
    ROW_ARTIST,
    ROW_COUNT
};
inline constexpr uint32_t MAX_COUNT = 1000000;
inline constexpr uint32_t MAX_LENGTH_SECONDS = 86400;

// The row's name, as the list shows it and the syntax error names it.
QString RowName(int row);
// Whether the method leaves the row out of its searches.
bool IsRowDisabled(int row, int method);

// Bytes: a decimal number with an optional unit (b, k, m or none, g). Empty is 0; nullopt for anything else,
// a sign or a value beyond 64 bits.
std::optional<uint64_t> ParseSize(const QString& text);
// A decimal number with an optional factor letter (k, m, g); not clamped.
std::optional<uint64_t> ParseCount(const QString& text);
// Seconds: h:m:s, m:s, or a number with an optional unit (s, m, h); not clamped.
std::optional<uint64_t> ParseDuration(const QString& text);

// What the bar holds when Start is pressed. The values come back changed where the check cleaned or clamped them.
struct SInput
{
    QString expression;
    QByteArray fileType;
    int method = 0;
    std::array<QString, ROW_COUNT> values;
};

// The record of the search, or null with the message to show (empty for nothing to say).
std::unique_ptr<SearchParameters> Validate(SInput& input, QString* error);
} // namespace SearchParamsRules
