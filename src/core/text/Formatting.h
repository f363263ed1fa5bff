#pragma once

#include <QString>

#include <cstdint>

// Sizes, rates, counts and durations as the localised texts the windows and logs show.
QString FormatByteSize(double value, bool inKilobytes = false, bool rate = false);
QString FormatSpeedFloat(double kilobytesPerSecond);
QString FormatByteSize64(uint64_t bytes);
QString FormatByteSize32(uint32_t count, bool rate = false);

QString FormatCountWithUnit(double value, int decimals);
QString FormatCountWithUnit64(uint64_t count);
QString FormatCountWithUnit32(uint32_t count, int decimals);

QString FormatUInt64Grouped(uint64_t number);
QString FormatUInt32Grouped(uint32_t number);

// (uint32_t)-1 stands for an unknown span and gives "?".
QString FormatTimeSpan(uint32_t seconds);
QString FormatTimeSpanLong(uint32_t seconds);

QString GetFileRatingText(int rating);
