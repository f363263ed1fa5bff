/*
 * Runs one table of inputs and expected texts through the number, size, time span and rating
 * formatters. Each row becomes a test of its own, so a failure names the row and the others still
 * run. The expected texts are the English ones, so the table also depends on the built-in strings.
 */
#include "TestNames.h"
#include "core/text/Formatting.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct FormatCase
{
    const char* name;
    // Holds the call rather than its result, so formatting happens inside the running test and not
    // while the table is being built.
    std::function<QString()> format;
    const char* expected;
};

class FormattingTable : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormattingTable, GivesTheLocalisedText)
{
    EXPECT_EQ(GetParam().format(), QString::fromUtf8(GetParam().expected));
}

// Sizes divide by 1024 but change unit at 1000 of the smaller one: 1,023,999 is still KB and
// rounds to 1000.00, while 1,024,000 is 0.98 MB. TB is the last unit, so the largest value gives
// 2^24 TB. Counts divide by 1000 and give an empty text from 10^15 on. Spans cut off what they do
// not show: 3661 s is 1:01 h. The value 0xFFFFFFFF means unknown in both span forms.
const FormatCase FORMAT_CASES[] = {
    {"Size0", [] { return FormatByteSize64(0); }, "0 Bytes"},
    {"Size1023", [] { return FormatByteSize64(1023); }, "1023 Bytes"},
    {"Size1024", [] { return FormatByteSize64(1024); }, "1.00 KB"},
    {"Size1023999", [] { return FormatByteSize64(1023999); }, "1000.00 KB"},
    {"Size1024000", [] { return FormatByteSize64(1024000); }, "0.98 MB"},
    {"SizeGB", [] { return FormatByteSize64(1048576000ull); }, "0.98 GB"},
    {"SizeTB", [] { return FormatByteSize64(1099511627776ull * 3); }, "3.00 TB"},
    {"SizeMaxStaysTB", [] { return FormatByteSize64(UINT64_MAX); }, "16777216.00 TB"},
    {"RateZero", [] { return FormatByteSize32(0, true); }, "0 B/s"},
    {"RateBytes", [] { return FormatByteSize32(500, true); }, "500 B/s"},
    {"SpeedKilobytes", [] { return FormatSpeedFloat(1.5); }, "1.50 KB/s"},
    {"Count0", [] { return FormatCountWithUnit64(0); }, "0"},
    {"Count999", [] { return FormatCountWithUnit64(999); }, "999"},
    {"Count1500", [] { return FormatCountWithUnit64(1500); }, "1.50 k"},
    {"CountMega", [] { return FormatCountWithUnit32(2500000, 1); }, "2.5 M"},
    {"CountTera", [] { return FormatCountWithUnit64(999999999999999ull); }, "1000.00 T"},
    {"Count1e15Empty", [] { return FormatCountWithUnit64(1000000000000000ull); }, ""},
    {"Grouped0", [] { return FormatUInt64Grouped(0); }, "0"},
    {"Grouped999", [] { return FormatUInt32Grouped(999); }, "999"},
    {"Grouped1000", [] { return FormatUInt32Grouped(1000); }, "1,000"},
    {"GroupedMax", [] { return FormatUInt64Grouped(UINT64_MAX); }, "18,446,744,073,709,551,615"},
    {"Span59", [] { return FormatTimeSpan(59); }, "59 secs"},
    {"Span60", [] { return FormatTimeSpan(60); }, "1:00 mins"},
    {"Span3661", [] { return FormatTimeSpan(3661); }, "1:01 h"},
    {"Span86399", [] { return FormatTimeSpan(86399); }, "23:59 h"},
    {"Span90000", [] { return FormatTimeSpan(90000); }, "1 d 1 h"},
    {"SpanUnknown", [] { return FormatTimeSpan(0xFFFFFFFFu); }, "?"},
    {"Long59", [] { return FormatTimeSpanLong(59); }, "59 Seconds"},
    {"Long3599", [] { return FormatTimeSpanLong(3599); }, "59:59 Minutes"},
    {"Long86400", [] { return FormatTimeSpanLong(86400); }, "1 Days 0 Minutes"},
    {"Long90060", [] { return FormatTimeSpanLong(90060); }, "1 Days 1:01 Hours"},
    {"LongUnknown", [] { return FormatTimeSpanLong(0xFFFFFFFFu); }, "?"},
    {"Rating1", [] { return GetFileRatingText(1); }, "Invalid / Corrupt / Fake"},
    {"Rating3", [] { return GetFileRatingText(3); }, "Fair"},
    {"Rating4", [] { return GetFileRatingText(4); }, "Good"},
    {"Rating0", [] { return GetFileRatingText(0); }, "Not rated"},
};

// GoogleTest requires generated test names to be unique and made of letters and digits, which
// limits the names in the table.
INSTANTIATE_TEST_SUITE_P(Cases, FormattingTable, testing::ValuesIn(std::begin(FORMAT_CASES), std::end(FORMAT_CASES)),
                         ByCaseName());
} // namespace
