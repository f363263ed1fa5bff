/*
 * Writes the connection and time sections of the tree, including the figures projected for a day,
 * a month and a year. RefreshConnection and RefreshTime go through their blocks and fill those
 * that are shown; many cumulative figures are the stored value plus that of the running session.
 * RefreshTime also works out the time since the last reset and passes RefreshProjected the ratio
 * of each period to it. That method scales cumulative figures by this factor with the help of the
 * WriteScaled functions. Between refreshes, the page remembers the last connection limit count in
 * lastConnectionLimitCount.
 */
#include "app/stats/StatisticsPage.h"
#include "app/stats/StatisticsPageText.h"

#include "core/log/LogFile.h"
#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"
#include "platform/Clock.h"

#include <ctime>

using namespace StatsText;

namespace
{
QString RateRow(uint32_t label, float rate)
{
    return FormatPrintf("%s: %s", Str(label), FormatSpeedFloat(rate));
}

// A time with its share of the run time; the share is taken in floating point so that long runs cannot wrap.
QString TimeShareRow(uint32_t label, uint32_t seconds, uint32_t runTime)
{
    // A run time of 0 is replaced by 1 as the divisor. 90 seconds of a run of 3600 give 2.5%.
    return FormatPrintf("%s: %s (%1.1f%%)", Str(label), FormatTimeSpanLong(seconds),
                        Share(seconds, runTime == 0 ? 1 : runTime));
}

// The first connection is not a reconnect, so one is taken off: a count of 4 gives 3, and 1 gives
// 0. The test keeps a count of 0 from wrapping to a huge unsigned number.
uint32_t SessionReconnects()
{
    return theStats.GetReconnects() > 0 ? theStats.GetReconnects() - 1u : 0u;
}
} // namespace

void CStatisticsPage::RefreshConnection()
{
    if (!Shows({items.connection}))
        return;
    // Fetched before the inner checks because both the session and the cumulative general block
    // use it.
    const SConnectionCounts connections = sources->GetConnectionCounts();
    if (Shows({items.connection, items.connSession, items.connSessionGeneral}))
    {
        SetText(items.connSessionRows[0], ResText(310, SessionReconnects()));
        SetText(items.connSessionRows[1],
                FormatPrintf("%s: %i (%s:%u | %s:%u | %s:%u)", Str(525), int(connections.active), Str(1312),
                             connections.halfOpen, Str(1313), connections.complete, Str(1017),
                             connections.active - connections.halfOpen - connections.complete));
        // The cast cuts off the fraction, so an average of 7.9 is shown as 7.
        SetText(items.connSessionRows[2], FormatPrintf("%s: %i", Str(527), int(connections.average)));
        SetText(items.connSessionRows[3], FormatPrintf("%s: %i", Str(528), int(connections.peak)));
        const uint32_t limit = connections.limitReached;
        // The row is rewritten with a time only when the count has changed. An unchanged count
        // above 0 leaves the text alone, so the time of the last change stays visible; rewriting
        // it each time would turn it into a running clock. The time is that of the refresh that
        // noticed the change. A count that is still 0 gets a row without a time.
        if (limit != lastConnectionLimitCount)
        {
            const QString now = FormatLocalTime("%c", CClock::GetTime());
            SetText(items.connSessionRows[4], FormatPrintf("%s: %i : %s", Str(526), int(limit), now));
            // Updated together with the row, so a change that happens while the block is hidden is
            // still noticed when it is next shown.
            lastConnectionLimitCount = limit;
        }
        else if (limit == 0)
            SetText(items.connSessionRows[4], FormatPrintf("%s: %i", Str(526), 0));
    }
    if (Shows({items.connection, items.connSession, items.connSessionUpload}))
    {
        // Read once for two rows: the average itself and the session's best average, which is
        // obtained by passing this value to RaiseSessionMaxAvgUpRate.
        const float average = theStats.GetAvgUploadRate(CStatistics::AverageMode::Session);
        SetText(items.connSessionUp[0], RateRow(381, theStats.GetCurrentUpRate()));
        SetText(items.connSessionUp[1], ResText(305, FormatSpeedFloat(average)));
        SetText(items.connSessionUp[2], RateRow(1014, theStats.GetSessionMaxUpRate()));
        SetText(items.connSessionUp[3], RateRow(1013, theStats.RaiseSessionMaxAvgUpRate(average)));
    }
    if (Shows({items.connection, items.connSession, items.connSessionDownload}))
    {
        const float average = theStats.GetAvgDownloadRate(CStatistics::AverageMode::Session);
        SetText(items.connSessionDown[0], RateRow(380, theStats.GetCurrentDownRate()));
        SetText(items.connSessionDown[1], ResText(304, FormatSpeedFloat(average)));
        SetText(items.connSessionDown[2], ResText(678, FormatSpeedFloat(theStats.GetSessionMaxDownRate())));
        SetText(items.connSessionDown[3], ResText(677, FormatSpeedFloat(theStats.RaiseSessionMaxAvgDownRate(average))));
    }
    // Taken outside the blocks because both the upload and the download group below read from it.
    const CStatistics::AllTimeRates& allTime = theStats.GetAllTimeRates();
    if (Shows({items.connection, items.connCumulative, items.connCumulativeGeneral}))
    {
        SetText(items.connCumulativeRows[0],
                ResText(310, uint32_t(Stored(EStat::ConnNumReconnects)) + SessionReconnects()));
        // The plain mean of the session's average and the stored one, with equal weight however
        // long the session has lasted: 20 and 31 give 25.5, shown as 25.
        SetText(items.connCumulativeRows[1],
                FormatPrintf("%s: %i", Str(527),
                             int((connections.average + float(Stored(EStat::ConnAvgConnections))) * 0.5f)));
        // A peak is a maximum and cannot be added up like the counters around it, so the value
        // comes from GetStatToSave.
        SetText(items.connCumulativeRows[2],
                FormatPrintf("%s: %i", Str(528), int(CPreferenceStore::GetStatToSave(EStat::ConnPeakConnections))));
        SetText(items.connCumulativeRows[3],
                FormatPrintf("%s: %i", Str(526),
                             int(connections.limitReached + uint32_t(Stored(EStat::ConnMaxConnLimitReached)))));
    }
    if (Shows({items.connection, items.connCumulative, items.connCumulativeUpload}))
    {
        SetText(items.connCumulativeUp[0],
                ResText(305, FormatSpeedFloat(theStats.GetAvgUploadRate(CStatistics::AverageMode::Cumulative))));
        SetText(items.connCumulativeUp[1], RateRow(1014, allTime.maxUpRate));
        SetText(items.connCumulativeUp[2], RateRow(1013, allTime.maxAvgUpRate));
    }
    if (Shows({items.connection, items.connCumulative, items.connCumulativeDownload}))
    {
        SetText(items.connCumulativeDown[0],
                ResText(304, FormatSpeedFloat(theStats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative))));
        SetText(items.connCumulativeDown[1], ResText(678, FormatSpeedFloat(allTime.maxDownRate)));
        SetText(items.connCumulativeDown[2], ResText(677, FormatSpeedFloat(allTime.maxAvgDownRate)));
    }
}

void CStatisticsPage::RefreshTime()
{
    if (!Shows({items.time}))
        return;
    SetText(items.lastReset, ResText(1028, CPreferenceStore::GetStatsLastResetText()));
    const auto lastReset = int64_t(CPreferenceStore::GetStoredStat(EStat::statsDateTimeLastReset));
    // Stays 0 when no reset is recorded, which also keeps the projection below from running.
    int64_t elapsed = 0;
    if (lastReset != 0)
    {
        elapsed = int64_t(CClock::GetTime()) - lastReset;
        SetText(items.sinceReset, ResText(1033, FormatTimeSpanLong(uint32_t(elapsed))));
    }
    else
        SetText(items.sinceReset, ResText(1033, Str(250)));

    if (Shows({items.time, items.timeSession}))
    {
        const uint32_t run = theStats.GetRunTimeSeconds();
        SetText(items.sessionRunTime, FormatPrintf("%s: %s", Str(797), FormatTimeSpanLong(run)));
        SetText(items.sessionTransferTime, TimeShareRow(1009, theStats.GetTransferTime(), run));
        // The two partial times are children of the transfer time row, so that row must be open as
        // well.
        if (Shows({items.time, items.timeSession, items.sessionTransferTime}))
        {
            SetText(items.sessionUpDownTime[0], TimeShareRow(1011, theStats.GetUploadTime(), run));
            SetText(items.sessionUpDownTime[1], TimeShareRow(1010, theStats.GetDownloadTime(), run));
        }
        SetText(items.sessionCurrentServer, TimeShareRow(980, theStats.GetCurrentServerDuration(), run));
        SetText(items.sessionTotalServer, TimeShareRow(1012, theStats.GetServerDuration(), run));
    }
    if (Shows({items.time, items.timeCumulative}))
    {
        // Stored time of earlier sessions plus this one, for example 7200 + 1800 = 9000 seconds.
        // The rows below add their own two parts in the same way, so that each share compares like
        // with like.
        const uint32_t run = uint32_t(Stored(EStat::ConnRunTime)) + theStats.GetRunTimeSeconds();
        SetText(items.cumulativeRunTime, FormatPrintf("%s: %s", Str(797), FormatTimeSpanLong(run)));
        SetText(items.cumulativeTransferTime,
                TimeShareRow(1009, uint32_t(Stored(EStat::ConnTransferTime)) + theStats.GetTransferTime(), run));
        if (Shows({items.time, items.timeCumulative, items.cumulativeTransferTime}))
        {
            SetText(items.cumulativeUpDownTime[0],
                    TimeShareRow(1011, uint32_t(Stored(EStat::ConnUploadTime)) + theStats.GetUploadTime(), run));
            SetText(items.cumulativeUpDownTime[1],
                    TimeShareRow(1010, uint32_t(Stored(EStat::ConnDownloadTime)) + theStats.GetDownloadTime(), run));
        }
        SetText(items.cumulativeTotalServer,
                TimeShareRow(1012, uint32_t(Stored(EStat::ConnServerDuration)) + theStats.GetServerDuration(), run));
    }
    // The projection divides by elapsed, so it needs a positive value. No recorded reset, a reset
    // within the current second or a clock set back behind the reset ends the method here.
    if (int32_t(elapsed) <= 0 || !Shows({items.time, items.projected}))
        return;
    // A day, a twelfth of a year and a year of 365 days, in the order of items.periods. The factor
    // is the period divided by the elapsed time: ten days after a reset, 864000 seconds, the day
    // gets 0.1, the month about 3.04 and the year 36.5.
    static constexpr std::array<double, 3> PERIOD_SECONDS = {86400.0, 2628000.0, 31536000.0};
    for (size_t p = 0; p < PERIOD_SECONDS.size(); ++p)
        if (Shows({items.time, items.projected, items.periods[p].item}))
            RefreshProjected(items.periods[p], PERIOD_SECONDS[p] / double(elapsed));
}

namespace
{
// Rounds down to a whole number: 7 at a factor of 0.5 gives 3. The detour through double is exact
// for values up to 2 to the power of 53.
uint64_t Scaled(uint64_t value, double factor)
{
    return uint64_t(double(value) * factor);
}

// Writes one breakdown, with text choosing the wording of a row from its index. The loop runs over
// the keys and not the rows, since the row array may be longer: uploads have 7 client keys, while
// the same array type holds 8 rows for downloads. M must therefore be at least N, and rows past N
// are not touched.
template <size_t N, size_t M>
void WriteScaledFamily(CStatisticsTree& tree, const std::array<SStatisticsRow*, M>& rows,
                       const std::array<EStat, N>& keys, uint64_t total, double factor,
                       QString (*text)(size_t, const QString&, double))
{
    // The total is scaled like the parts, so the factor nearly cancels out of the share: 250 of
    // 1000 at 0.1 become 25 of 100, still 25%. Rounding down shows in tiny amounts, and a total
    // that falls to 0 gives a share of 0.
    const uint64_t scaledTotal = Scaled(total, factor);
    for (size_t i = 0; i < N; ++i)
    {
        const uint64_t value = Scaled(Total(keys[i]), factor);
        tree.SetItemText(rows[i], text(i, FormatByteSize64(value), ByteShare(value, scaledTotal)));
    }
}

// The format already holds the client's name, so CLIENT_KIND_FORMATS must keep the same order as
// the client key arrays.
QString ClientText(size_t index, const QString& size, double share)
{
    return FormatPrintf(CLIENT_KIND_FORMATS[index], size, share);
}

// The name comes from PortLabel and can change between refreshes, because the third one depends on
// a preference.
QString PortText(size_t index, const QString& size, double share)
{
    return FormatPrintf("%s: %s (%1.1f%%)", PortLabel(index), size, share);
}

// Index 0 is the complete file and index 1 the part file, following UP_SOURCE_KEYS.
QString SourceText(size_t index, const QString& size, double share)
{
    return FormatPrintf("%s: %s (%1.1f%%)", Str(index == 0 ? 1007 : 1005), size, share);
}

// Scales the session's overhead plus the stored one. The total is written on every call; children
// tells whether the rows per kind are open and need their texts too.
void WriteScaledOverhead(CStatisticsTree& tree, const CStatisticsPage::SOverheadRows& rows, bool upload, double factor,
                         bool children)
{
    const SOverheadKeys& keys = upload ? UP_OVERHEAD : DOWN_OVERHEAD;
    const uint64_t sessionBytes = upload ? theStats.GetUpOverheadTotalBytes() : theStats.GetDownOverheadTotalBytes();
    const uint64_t sessionPackets =
        upload ? theStats.GetUpOverheadTotalPackets() : theStats.GetDownOverheadTotalPackets();
    double bytes = 0;
    uint64_t packets = 0;
    if (upload)
    {
        // Uploads round the scaled session part down before adding the stored part, downloads add
        // first and scale once. With 15 in the session, 10 stored and a factor of 0.1, this gives
        // 1 + 1 = 2 here and 2.5 in the other branch.
        bytes = double(Scaled(sessionBytes, factor)) + double(Stored(keys.total)) * factor;
        packets = uint64_t(double(Scaled(sessionPackets, factor)) + double(Stored(keys.totalPackets)) * factor);
        tree.SetItemText(rows.total, ResText(777, FormatByteSize(bytes), FormatCountWithUnit64(packets)));
    }
    else
    {
        bytes = double(sessionBytes + Stored(keys.total)) * factor;
        const double downPackets = double(sessionPackets + Stored(keys.totalPackets)) * factor;
        tree.SetItemText(rows.total, ResText(777, FormatByteSize(bytes), FormatCountWithUnit(downPackets, 2)));
    }
    if (!children)
        return;
    // The index runs in parallel through rows.kinds, both key arrays and OVERHEAD_FORMATS, so a
    // kind must have the same place in all four.
    for (size_t i = 0; i < 4; ++i)
    {
        const double kindBytes = double(Session(keys.bytes[i]) + Stored(keys.bytes[i])) * factor;
        const double kindPackets = double(Session(keys.packets[i]) + Stored(keys.packets[i])) * factor;
        tree.SetItemText(rows.kinds[i], ResText(OVERHEAD_FORMATS[i], FormatByteSize(kindBytes),
                                                FormatCountWithUnit(kindPackets, 2)));
    }
}

// Expects counts that are already scaled. The sum goes into the parent row, and the children are
// written only if that row is open.
void WriteScaledSessions(CStatisticsTree& tree, const CStatisticsPage::SSessionRows& rows, bool upload,
                         uint32_t successful, uint32_t failed, bool children)
{
    tree.SetItemText(rows.parent, FormatPrintf("%s: %u", Str(upload ? 987 : 982), successful + failed));
    if (!children)
        return;
    const auto [good, bad] = SessionShares(successful, failed);
    // The upload strings take count and share as arguments, while the download strings are bare
    // captions put into a format here.
    if (upload)
    {
        tree.SetItemText(rows.children[0], ResText(547, successful, good));
        tree.SetItemText(rows.children[1], ResText(549, failed, bad));
        return;
    }
    tree.SetItemText(rows.children[0], FormatPrintf("%s: %u (%1.1f%%)", Str(984), successful, good));
    tree.SetItemText(rows.children[1], FormatPrintf("%s: %u (%1.1f%%)", Str(985), failed, bad));
}
} // namespace

// Fills one period's block, where f is the length of the period divided by the time since the last
// reset. Amounts are cumulative values times f, so they assume that use goes on at the same
// average pace.
void CStatisticsPage::RefreshProjected(SProjectedRows& rows, double f)
{
    const Row base[] = {items.time, items.projected, rows.item};
    // True if the rows leading to this period and those in more are all expanded, as one collapsed
    // ancestor hides what lies below it. A forced refresh skips the test and has everything
    // written.
    auto showsBelow = [&](std::initializer_list<Row> more)
    {
        if (forcedRefresh)
            return true;
        for (Row row : base)
            if (!CStatisticsTree::IsExpanded(row))
                return false;
        for (Row row : more)
            if (!CStatisticsTree::IsExpanded(row))
                return false;
        return true;
    };
    if (showsBelow({rows.uploads}))
    {
        SetText(rows.upData.data,
                ResText(303, FormatByteSize(double(Total(EStat::TotalUploadedBytes)) * f)));
        if (showsBelow({rows.uploads, rows.upData.data, rows.upData.clients}))
            WriteScaledFamily(tree, rows.upData.byClient, UP_CLIENT_KEYS, CPreferenceStore::GetTotalUpDataByClient(), f,
                              ClientText);
        if (showsBelow({rows.uploads, rows.upData.data, rows.upData.port}))
            WriteScaledFamily(tree, rows.upData.byPort, UP_PORT_KEYS, CPreferenceStore::GetTotalUpDataByPort(), f,
                              PortText);
        if (showsBelow({rows.uploads, rows.upData.data, rows.upData.source}))
            WriteScaledFamily(tree, rows.upData.bySource, UP_SOURCE_KEYS, CPreferenceStore::GetTotalUpDataBySource(),
                              f, SourceText);
        const SUploadCounts queue = sources->GetUploadCounts();
        // Running uploads count as successful. The three counts are added before scaling so that
        // rounding happens once: 3 running, 90 stored and 7 from this session make 100, which at
        // 0.1 gives 10.
        const auto successful = uint32_t(
            double(queue.uploadingNow + uint32_t(Stored(EStat::UpSuccessfulSessions)) + queue.successfulSessions) * f);
        const auto failed = uint32_t(double(uint32_t(Stored(EStat::UpFailedSessions)) + queue.failedSessions) * f);
        // The call is made even when the children are hidden, because the parent row with the sum
        // is visible as soon as the upload block is open.
        WriteScaledSessions(tree, rows.upSessions, true, successful, failed,
                            showsBelow({rows.uploads, rows.upSessions.parent}));
        WriteScaledOverhead(tree, rows.upOverhead, true, f, showsBelow({rows.uploads, rows.upOverhead.total}));
    }
    if (showsBelow({rows.downloads}))
    {
        // Gathered inside the branch, so a closed download block does not cause a pass over the
        // sources for this period.
        DownloadSourceStats stats;
        sources->GetSourceStatistics(stats);
        SetText(rows.downData.data, ResText(302, FormatByteSize(double(Total(EStat::TotalDownloadedBytes)) * f)));
        if (showsBelow({rows.downloads, rows.downData.data, rows.downData.clients}))
            WriteScaledFamily(tree, rows.downData.byClient, DOWN_CLIENT_KEYS,
                              CPreferenceStore::GetTotalDownDataByClient(), f, ClientText);
        if (showsBelow({rows.downloads, rows.downData.data, rows.downData.port}))
            WriteScaledFamily(tree, rows.downData.byPort, DOWN_PORT_KEYS, CPreferenceStore::GetTotalDownDataByPort(),
                              f, PortText);
        // The count is a 64-bit number: printed as one, not as a format the platform may not know.
        SetText(rows.completed, FormatPrintf("%s: %llu", Str(967),
                                             static_cast<unsigned long long>(
                                                 Scaled(Stored(EStat::DownCompletedFiles), f))));
        const auto successful =
            uint32_t(double(uint32_t(Stored(EStat::DownSuccessfulSessions)) + stats.transferring) * f);
        const auto failed = uint32_t(double(Stored(EStat::DownFailedSessions)) * f);
        WriteScaledSessions(tree, rows.downSessions, false, successful, failed,
                            showsBelow({rows.downloads, rows.downSessions.parent}));
        SetText(rows.compression, ResText(988, FormatByteSize(double(Total(EStat::SavedFromCompression)) * f)));
        SetText(rows.corruption, ResText(989, FormatByteSize(double(Total(EStat::LostFromCorruption)) * f)));
        // Parts are counted as whole numbers, so the projected value is rounded down, unlike the
        // byte amounts above, which stay floating point.
        SetText(rows.partsSaved, ResText(991, uint32_t(double(Total(EStat::PartsSavedByICH)) * f)));
        WriteScaledOverhead(tree, rows.downOverhead, false, f, showsBelow({rows.downloads, rows.downOverhead.total}));
    }
}
