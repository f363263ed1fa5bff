/*
 * Builds display texts for sizes, rates, counts, durations and ratings, taking the unit words from
 * numbered string resources so that they follow the chosen language. The size and rate functions
 * all end in FormatByteSize, which picks a row of SIZE_UNITS, and the scaled counts end in
 * FormatCountWithUnit, which works in steps of 1,000. Both time formatters share FormatSpan below
 * one day and differ in their unit words and in how they show days. The functions keep no state
 * between calls.
 */
#include "core/text/Formatting.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"

#include <array>

namespace
{
constexpr uint32_t UNKNOWN_TIME_SPAN = 0xFFFFFFFFu;

// One row per unit: values under `below` are divided by `divisor`. Rows must stay in ascending
// order because the first match wins, and a `below` of 0 marks the last row, which takes
// everything left.
struct SizeUnit
{
    double below;
    double divisor;
    uint32_t sizeText;
    uint32_t rateText;
};

// A unit gives way to the next one at 1,000 of itself, not at 1,024, so that no value shows four integer digits
// in the larger units.
constexpr std::array<SizeUnit, 4> SIZE_UNITS{{
    {1024000.0, 1024.0, 535, 1340},
    {1048576000.0, 1048576.0, 536, 1341},
    {1073741824000.0, 1073741824.0, 537, 1342},
    {0.0, 1099511627776.0, 538, 1343},
}};
} // namespace

QString FormatByteSize(double value, bool inKilobytes, bool rate)
{
    if (value == 0.0)
        return QStringLiteral("0 ") + LoadResourceString(rate ? 1339 : 534);
    // The bound keeps the product within the range of a double; a larger value is left unscaled
    // instead of becoming infinite.
    if (inKilobytes && value <= 1.7e300)
        value *= 1024.0;
    // Negative values also end here and are shown as whole bytes.
    if (value < 1024.0)
        return FormatPrintf("%.0f %s", value, LoadResourceString(rate ? 1339 : 534));
    for (const SizeUnit& unit : SIZE_UNITS)
    {
        // For example, 1,536,000 is past the first row's 1,024,000 but under the second row's
        // limit, so it is divided by 1,048,576 and shown as 1.46.
        if (unit.below == 0.0 || value < unit.below)
            return FormatPrintf("%.*f %s", 2, value / unit.divisor,
                                LoadResourceString(rate ? unit.rateText : unit.sizeText));
    }
    return {};
}

QString FormatSpeedFloat(double kilobytesPerSecond)
{
    return FormatByteSize(kilobytesPerSecond, true, true);
}

QString FormatByteSize64(uint64_t bytes)
{
    return FormatByteSize(static_cast<double>(bytes));
}

QString FormatByteSize32(uint32_t count, bool rate)
{
    return FormatByteSize(static_cast<double>(count), false, rate);
}

QString FormatCountWithUnit(double value, int decimals)
{
    if (value <= 0.0)
        return QStringLiteral("0");
    if (value < 1000.0)
        return FormatPrintf("%.0f", value);
    static constexpr std::array<std::pair<double, uint32_t>, 4> units{
        {{1e3, 725}, {1e6, 726}, {1e9, 727}, {1e12, 728}}};
    for (const auto& [divisor, text] : units)
    {
        // 2,500,000 with two decimals fails the first limit of 1,000,000, passes the second and
        // gives 2.50 with text 726.
        if (value < divisor * 1000.0)
            return FormatPrintf("%.*f %s", decimals, value / divisor, LoadResourceString(text));
    }
    return {};
}

QString FormatCountWithUnit64(uint64_t count)
{
    return FormatCountWithUnit(static_cast<double>(count), 2);
}

QString FormatCountWithUnit32(uint32_t count, int decimals)
{
    return FormatCountWithUnit(static_cast<double>(count), decimals);
}

QString FormatUInt64Grouped(uint64_t number)
{
    const QString digits = QString::number(number);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i)
    {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one before the
        // 2 and one before the 5. The test on i keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    return grouped;
}

QString FormatUInt32Grouped(uint32_t number)
{
    return FormatUInt64Grouped(number);
}

namespace
{
// Shows at most two units and drops the rest: 3725 seconds become 1:02 with the hours text, the
// last 5 seconds being cut off.
QString FormatSpan(uint32_t seconds, uint32_t secsText, uint32_t minsText, uint32_t hoursText)
{
    if (seconds < 60)
        return FormatPrintf("%u %s", seconds, LoadResourceString(secsText));
    if (seconds < 3600)
        return FormatPrintf("%u:%02u %s", seconds / 60, seconds % 60, LoadResourceString(minsText));
    return FormatPrintf("%u:%02u %s", seconds / 3600, (seconds % 3600) / 60, LoadResourceString(hoursText));
}
} // namespace

QString FormatTimeSpan(uint32_t seconds)
{
    // Tested first, since the marker would otherwise be formatted as 49710 days.
    if (seconds == UNKNOWN_TIME_SPAN)
        return QStringLiteral("?");
    if (seconds < 86400)
        return FormatSpan(seconds, 539, 540, 541);
    return FormatPrintf("%u %s %u %s", seconds / 86400, LoadResourceString(542), (seconds % 86400) / 3600,
                        LoadResourceString(541));
}

QString FormatTimeSpanLong(uint32_t seconds)
{
    if (seconds == UNKNOWN_TIME_SPAN)
        return QStringLiteral("?");
    if (seconds < 86400)
        return FormatSpan(seconds, 981, 983, 1002);
    const uint32_t days = seconds / 86400;
    const uint32_t hours = (seconds % 86400) / 3600;
    const uint32_t minutes = (seconds % 3600) / 60;
    // Without full hours the minutes stand alone with their own unit: 86700 seconds give 1 day and
    // 5 minutes, not 0:05.
    if (hours != 0)
        return FormatPrintf("%u %s %u:%02u %s", days, LoadResourceString(784), hours, minutes,
                            LoadResourceString(1002));
    return FormatPrintf("%u %s %u %s", days, LoadResourceString(784), minutes, LoadResourceString(983));
}

QString GetFileRatingText(int rating)
{
    // The text numbers do not follow the ratings (3 uses 722, 4 uses 721), so they can't be
    // computed from an offset. Anything outside 1 to 5 gets text 724.
    switch (rating)
    {
    case 1:
        return LoadResourceString(719);
    case 2:
        return LoadResourceString(720);
    case 3:
        return LoadResourceString(722);
    case 4:
        return LoadResourceString(721);
    case 5:
        return LoadResourceString(723);
    default:
        return LoadResourceString(724);
    }
}
