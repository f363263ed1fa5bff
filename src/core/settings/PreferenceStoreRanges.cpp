/*
 * Brings loaded integer preferences back into the range their users can work with. CorrectRanges
 * walks a constant table, works out a replacement for each value that lies outside its row's
 * bounds and hands it to CorrectLoadedValue, which logs the change and stores it. The table
 * decides both the bounds and the kind of repair, so a new limit needs a new row and no new code.
 * The preferences have to be loaded before this runs, because it works on what GetInt returns.
 */
#include "core/settings/PreferenceStore.h"

#include "core/log/Log.h"

#include <cstdint>
#include <limits>

namespace
{
constexpr int64_t INT_MAX32 = std::numeric_limits<int32_t>::max();

enum class EOutOfRange
{
    Clamp,   // the range is the one the settings pages keep the value in
    Default, // no range is given: a value the setting cannot mean falls back to its default
};

struct SPreferenceRange
{
    EPref id;
    int64_t min;
    int64_t max;
    EOutOfRange rule;
};

// Both bounds are allowed values. A preference without a row here is not checked by CorrectRanges.
// The divided limits round down: 2147483647 / 1000 gives 2147483, and 2147483 * 1000 = 2147483000
// still fits 32 bits.
constexpr SPreferenceRange RANGES[] = {
    {EPref::MaxConnections, 1, INT_MAX32, EOutOfRange::Default},
    {EPref::MaxHalfConnections, 1, INT_MAX32, EOutOfRange::Clamp},
    {EPref::MaxConnectionsPerFiveSeconds, 1, INT_MAX32, EOutOfRange::Clamp},
    {EPref::MaxSourcesPerFile, 1, INT_MAX32, EOutOfRange::Clamp},
    {EPref::MinUpload, 1, 65535, EOutOfRange::Clamp},
    {EPref::DeadServerRetry, 1, 10, EOutOfRange::Clamp},
    {EPref::ServerKeepAliveTimeout, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::ToolTipDelay, 0, 32, EOutOfRange::Clamp},
    {EPref::Check4NewVersionDelay, 2, 7, EOutOfRange::Clamp},
    {EPref::Depth3D, 0, 5, EOutOfRange::Clamp},
    {EPref::ExtractMetaData, 0, 1, EOutOfRange::Clamp},
    {EPref::CommitFiles, 0, 2, EOutOfRange::Clamp},
    {EPref::SeeShare, 0, 2, EOutOfRange::Default},
    {EPref::LogFileFormat, 0, 1, EOutOfRange::Default},
    {EPref::DebugLogLevel, 0, 4, EOutOfRange::Clamp},
    {EPref::FileBufferSize, 16 * 1024, 1536 * 1024, EOutOfRange::Clamp},
    {EPref::QueueSize, 2000, 10000, EOutOfRange::Clamp},
    {EPref::USSPingTolerance, 100, INT_MAX32, EOutOfRange::Clamp},
    {EPref::USSPingToleranceMilliseconds, 1, INT_MAX32, EOutOfRange::Clamp},
    {EPref::USSGoingUpDivider, 1, INT_MAX32, EOutOfRange::Clamp},
    {EPref::USSGoingDownDivider, 1, INT_MAX32, EOutOfRange::Clamp},
    {EPref::USSNumberOfPings, 1, INT_MAX32, EOutOfRange::Clamp},
    // Held multiplied by 1000 and 1024: the product must still fit the 32 bits the users of the value take.
    {EPref::FileBufferTimeLimit, 0, INT_MAX32 / 1000, EOutOfRange::Default},
    {EPref::MaxLogBuff, 1, INT_MAX32 / 1024, EOutOfRange::Default},
    {EPref::MaxLogFileSize, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::StatGraphsInterval, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::StatsInterval, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::StatsAverageMinutes, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::StatsSaveInterval, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::StatsstatsConnectionsGraphRatio, 1, INT_MAX32, EOutOfRange::Default},
    {EPref::VariousStatisticsMaxValue, 1, INT_MAX32, EOutOfRange::Default},
    {EPref::FilterLevel, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::MaxChatHistoryLines, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::MaxMessageSessions, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::WebPageRefreshTime, 0, INT_MAX32, EOutOfRange::Default},
    {EPref::WebWebTimeoutMins, 1, INT_MAX32, EOutOfRange::Default},
    {EPref::WebMaxFileUploadSizeMB, 0, INT_MAX32, EOutOfRange::Default},
};
} // namespace

void CPreferenceStore::CorrectRanges()
{
    for (const SPreferenceRange& range : RANGES)
    {
        const int64_t value = GetInt(range.id);
        if (value >= range.min && value <= range.max)
            continue;
        // Clamp moves to the nearer bound: a QueueSize of 1500 becomes 2000 and one of 20000
        // becomes 10000. Default ignores the distance, so a SeeShare of 3 becomes its default and
        // not 2.
        const int64_t corrected = range.rule == EOutOfRange::Clamp ? (value < range.min ? range.min : range.max)
                                                                   : DefaultValue(range.id).toLongLong();
        CorrectLoadedValue(range.id, corrected, QStringLiteral("is outside %1 to %2").arg(range.min).arg(range.max));
    }
}

// The rule text completes the log line, so it has to read on after the key and the value.
void CPreferenceStore::CorrectLoadedValue(EPref id, int64_t corrected, const QString& rule)
{
    const int64_t value = GetInt(id);
    // Under the Default rule a value that already is the default arrives here unchanged, even if
    // that default lies outside the row's bounds. It is kept, with neither a warning nor a write.
    if (value == corrected)
        return;
    // A default that stands for "not set" (a capacity of -1) is no value of the user's: it changes without a word.
    if (value != PreferenceKey(id).intDefault)
        WriteLogWarning("preferences.ini: \"%s\" %lld %s, %lld is used", PreferenceKey(id).key,
                        static_cast<long long>(value), rule, static_cast<long long>(corrected));
    SetInt(id, corrected);
}
