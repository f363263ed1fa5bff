/*
 * Fills the transfer branch of the statistics tree with ratios, download figures and upload
 * figures, once for the session and once cumulatively. RefreshTreeTexts drives a pass: it sets
 * forcedRefresh, which Shows reads to decide whether a branch is worth computing, and then calls
 * the Refresh methods in turn. Those gather counters, turn them into text through the helpers here
 * and write it to the rows kept in items. Texts below a closed row are skipped, so they stay as
 * last written until the row is open during a refresh or a forced refresh runs.
 */
#include "app/stats/StatisticsPage.h"
#include "app/stats/StatisticsPageText.h"

#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"

using namespace StatsText;

namespace
{
// Scales the smaller side to 1, so the caller must make sure that neither count is zero. With up
// 100 and down 250 the text ends in "1 : 2.50"; with up 300 and down 100 it ends in "3.00 : 1".
// Equal counts take the first form and give "1 : 1.00".
QString RatioText(uint32_t label, uint64_t up, uint64_t down)
{
    if (up <= down)
        return FormatPrintf("%s 1 : %.2f", Str(label), double(down) / double(up));
    return FormatPrintf("%s %.2f : 1", Str(label), double(up) / double(down));
}

QString WaitingText(uint32_t label)
{
    return FormatPrintf("%s %s", Str(label), Str(300));
}
} // namespace

// The path runs from the top row down to the row whose children are about to be written. One
// closed row anywhere on it hides those children, so the whole path must be open, not just its
// last row. A forced refresh skips the test.
bool CStatisticsPage::Shows(std::initializer_list<Row> path) const
{
    if (forcedRefresh)
        return true;
    for (Row row : path)
        if (!CStatisticsTree::IsExpanded(row))
            return false;
    return true;
}

void CStatisticsPage::RefreshTreeTexts(bool forced)
{
    // Without a transfer row there is nothing to write into, so the pass ends before forcedRefresh
    // is touched.
    if (!items.transfer)
        return;
    // Held in a member so that each Shows call made during this pass sees it without an extra
    // parameter. It has to be cleared at the end, or later passes would compute closed branches as
    // well.
    forcedRefresh = forced;
    if (Shows({items.transfer}))
    {
        RefreshRatios();
        RefreshDownloads();
        RefreshUploads();
    }
    RefreshConnection();
    RefreshTime();
    RefreshClients();
    // Runs in each pass that gets this far, whichever rows are open.
    CPreferenceStore::UpdateStatsRecords();
    RefreshServers();
    RefreshSharedFiles();
    RefreshDiskSpace();
    forcedRefresh = false;
}

QString CStatisticsPage::BuildHtmlBranch() const
{
    // The cast is needed because building the page advances the tree's section counter. These
    // arguments select the whole tree and restart the numbering. Closed sections are exported too,
    // with the texts they last received, so a forced RefreshTreeTexts beforehand is what brings
    // them up to date.
    return const_cast<CStatisticsTree&>(tree).BuildHtmlBranch(nullptr, 0, true);
}

void CStatisticsPage::RefreshRatios()
{
    const uint64_t down = theStats.GetSessionReceivedBytes();
    const uint64_t up = theStats.GetSessionSentBytes();
    const uint64_t friends = theStats.GetSessionSentBytesToFriend();
    // Both directions need traffic, since RatioText divides by the smaller one.
    SetText(items.ratios[0], down > 0 && up > 0 ? RatioText(977, up, down) : WaitingText(977));
    // Leaves out what was sent to friends. Testing up > friends keeps the unsigned subtraction
    // from wrapping and its result above zero: 10 bytes sent, all 10 to friends, shows the waiting
    // text.
    SetText(items.ratios[1], down > 0 && up > friends ? RatioText(1274, up - friends, down) : WaitingText(1274));
    // The cumulative ratio needs one complete pair, either both stored totals or both session
    // counters. Stored uploads alone combined with session downloads alone still show the waiting
    // text.
    const bool stored = Stored(EStat::TotalDownloadedBytes) != 0 && Stored(EStat::TotalUploadedBytes) != 0;
    SetText(items.ratios[2], stored || (down > 0 && up > 0)
                                 ? RatioText(978, Total(EStat::TotalUploadedBytes), Total(EStat::TotalDownloadedBytes))
                                 : WaitingText(978));
}

namespace
{
// One family of byte rows: each value with its share of the total.
template <size_t N>
void WriteFamily(CStatisticsTree& tree, const std::array<SStatisticsRow*, N>& rows, const uint64_t* values,
                 size_t count, uint64_t total, QString (*label)(size_t, uint64_t, double))
{
    for (size_t i = 0; i < count; ++i)
        tree.SetItemText(rows[i], label(i, values[i], ByteShare(values[i], total)));
}

QString ClientRow(size_t index, uint64_t value, double share)
{
    // The index picks the format, so the client key arrays, the row arrays and CLIENT_KIND_FORMATS
    // must keep the same order.
    return FormatPrintf(CLIENT_KIND_FORMATS[index], FormatByteSize64(value), share);
}

QString PortRow(size_t index, uint64_t value, double share)
{
    return FormatPrintf("%s: %s (%1.1f%%)", PortLabel(index), FormatByteSize64(value), share);
}

QString SourceRow(size_t index, uint64_t value, double share)
{
    return FormatPrintf("%s: %s (%1.1f%%)", Str(index == 0 ? 1007 : 1005), FormatByteSize64(value), share);
}

// Reads the keys in order, keeping each value at its key's index. Passing Session or Total as the
// reader lets the same key list serve both halves of the tree.
template <size_t N> std::array<uint64_t, N> Values(const std::array<EStat, N>& keys, uint64_t (*value)(EStat))
{
    std::array<uint64_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = value(keys[i]);
    return out;
}

// Serves as the total for families whose shares are measured against their own rows.
template <size_t N> uint64_t Sum(const std::array<uint64_t, N>& values)
{
    uint64_t sum = 0;
    for (uint64_t v : values)
        sum += v;
    return sum;
}

QString OverheadText(uint32_t format, uint64_t bytes, uint64_t packets)
{
    return ResText(format, FormatByteSize64(bytes), FormatCountWithUnit64(packets));
}

uint64_t SessionOverheadBytes(bool upload)
{
    return upload ? theStats.GetUpOverheadTotalBytes() : theStats.GetDownOverheadTotalBytes();
}

uint64_t SessionOverheadPackets(bool upload)
{
    return upload ? theStats.GetUpOverheadTotalPackets() : theStats.GetDownOverheadTotalPackets();
}
} // namespace

namespace
{
// The headline row takes its figures from separate total counters, not from adding up the four
// kinds below it. Cumulative mode adds the stored amounts to the session ones: 200 bytes now and
// 1000 stored show as 1200.
void WriteOverhead(CStatisticsTree& tree, const CStatisticsPage::SOverheadRows& rows, bool upload, bool cumulative,
                   bool children)
{
    const SOverheadKeys& keys = upload ? UP_OVERHEAD : DOWN_OVERHEAD;
    uint64_t bytes = SessionOverheadBytes(upload);
    uint64_t packets = SessionOverheadPackets(upload);
    if (cumulative)
    {
        bytes += Stored(keys.total);
        packets += Stored(keys.totalPackets);
    }
    tree.SetItemText(rows.total, OverheadText(777, bytes, packets));
    // The total row belongs to the level above and is written even when it is closed; only the
    // four kinds below it depend on it being open.
    if (!children)
        return;
    for (size_t i = 0; i < 4; ++i)
    {
        uint64_t kindBytes = Session(keys.bytes[i]);
        uint64_t kindPackets = Session(keys.packets[i]);
        if (cumulative)
        {
            kindBytes += Stored(keys.bytes[i]);
            kindPackets += Stored(keys.packets[i]);
        }
        tree.SetItemText(rows.kinds[i], OverheadText(OVERHEAD_FORMATS[i], kindBytes, kindPackets));
    }
}

// Writes the session count and, if the parent row is open, four details: successful, failed,
// average bytes per successful session and average duration. With 3 successful and 1 failed the
// parent shows 4. When children is false averageSeconds goes unused, so callers may pass 0.
void WriteSessions(CStatisticsTree& tree, const CStatisticsPage::SSessionRows& rows, bool upload, uint32_t successful,
                   uint32_t failed, uint64_t bytes, uint32_t averageSeconds, bool children)
{
    tree.SetItemText(rows.parent, FormatPrintf("%s: %u", Str(upload ? 987 : 982), successful + failed));
    if (!children)
        return;
    const auto [good, bad] = SessionShares(successful, failed);
    if (upload)
    {
        tree.SetItemText(rows.children[0], ResText(547, successful, good));
        tree.SetItemText(rows.children[1], ResText(549, failed, bad));
        // The test on successful prevents a division by zero. With 10000 bytes over 4 sessions the
        // average is 2500 bytes; with no successful session a text resource takes its place,
        // whereas the download side shows a size of zero.
        tree.SetItemText(rows.children[2],
                         FormatPrintf("%s: %s", Str(990), successful ? FormatByteSize64(bytes / successful) : Str(300)));
        tree.SetItemText(rows.children[3], ResText(550, FormatTimeSpanLong(averageSeconds)));
        return;
    }
    tree.SetItemText(rows.children[0], FormatPrintf("%s: %u (%1.1f%%)", Str(984), successful, good));
    tree.SetItemText(rows.children[1], FormatPrintf("%s: %u (%1.1f%%)", Str(985), failed, bad));
    tree.SetItemText(rows.children[2], FormatPrintf("%s: %s", Str(986),
                                                    successful ? FormatByteSize64(bytes / successful)
                                                               : FormatByteSize32(0)));
    tree.SetItemText(rows.children[3], FormatPrintf("%s: %s", Str(1015), FormatTimeSpanLong(averageSeconds)));
}

// The cumulative average of a time whose stored part is taken from the session when the file has none yet.
uint32_t CumulativeAverageTime(EStat key, uint32_t session)
{
    if (CPreferenceStore::GetStoredStat(key) == 0)
        CPreferenceStore::SetStoredStat(key, session);
    const uint32_t stored = uint32_t(CPreferenceStore::GetStoredStat(key));
    // The sum is formed in 64 bits so that two large 32-bit times cannot overflow before they are
    // halved.
    return uint32_t((uint64_t(stored) + session) / 2);
}

QString ShareSuffix(uint32_t format, uint64_t value, uint64_t total)
{
    return ResText(format, FormatByteSize64(value)) + FormatPrintf(" (%.1f%%)", ByteShare(value, total));
}
} // namespace

void CStatisticsPage::RefreshDownloads()
{
    if (!Shows({items.transfer, items.downloads}))
        return;
    // Collected once for both halves below, so the session and cumulative rows of one pass count
    // the same running transfers.
    DownloadSourceStats stats;
    sources->GetSourceStatistics(stats);

    const SDownloadRows& s = items.downSession;
    if (Shows({items.transfer, items.downloads, s.item}))
    {
        const uint64_t downloaded = theStats.GetSessionReceivedBytes();
        SetText(s.data.data, ResText(302, FormatByteSize64(downloaded)));
        if (Shows({items.transfer, items.downloads, s.item, s.data.data, s.data.clients}))
        {
            const auto values = Values(DOWN_CLIENT_KEYS, Session);
            // Client shares are measured against a total that CStatistics supplies, while the port
            // rows below use the sum of their own three values. Ports with 600, 300 and 100 bytes
            // therefore get 60, 30 and 10 percent.
            WriteFamily(tree, s.data.byClient, values.data(), 8, CStatistics::GetSessionDownDataByClient(), ClientRow);
        }
        if (Shows({items.transfer, items.downloads, s.item, s.data.data, s.data.port}))
        {
            const auto values = Values(DOWN_PORT_KEYS, Session);
            WriteFamily(tree, s.data.byPort, values.data(), 3, Sum(values), PortRow);
        }
        SetText(s.completed, FormatPrintf("%s: %u", Str(967), uint32_t(Session(EStat::DownSessionCompletedFiles))));
        SetText(s.active, ResText(307, stats.transferring));
        SetText(s.foundSources, ResText(306, stats.found));
        if (Shows({items.transfer, items.downloads, s.item, s.foundSources}))
        {
            // Paired by position with the values below. A new entry has to go into both arrays at
            // the same place, and the fixed indices 17 to 21 used after the loop would have to
            // move with it.
            static constexpr std::array<uint32_t, 17> labels = {245, 532, 248, 243, 247, 220, 244, 570, 249,
                                                                1001, 486, 251, 250, 1175, 1177, 1178, 294};
            const std::array<uint32_t, 17> values = {stats.onQueue, stats.queueFull, stats.noNeededParts,
                                                     stats.asking, stats.receivingHashset, stats.connecting,
                                                     stats.connectingViaServer, stats.tooManyConnections,
                                                     stats.lowToLow, stats.problematic, stats.banned,
                                                     stats.askedForAnotherFile, stats.unknown, stats.viaServer,
                                                     stats.viaKad, stats.viaSourceExchange, stats.passive};
            for (size_t i = 0; i < labels.size(); ++i)
                SetText(s.sources[i], FormatPrintf("%s: %u", Str(labels[i]), values[i]));
            // These three rows split sources by network and give each group's share of all found
            // sources, not of each other.
            SetText(s.sources[17], FormatPrintf("eD2K: %u (%.1f%%)", stats.ed2kOnly, Share(stats.ed2kOnly, stats.found)));
            SetText(s.sources[18], FormatPrintf("Kad: %u (%.1f%%)", stats.kadOnly, Share(stats.kadOnly, stats.found)));
            SetText(s.sources[19],
                    FormatPrintf("eD2K/Kad: %u (%.1f%%)", stats.ed2kAndKad, Share(stats.ed2kAndKad, stats.found)));
            const uint32_t reasks = sources->GetUDPFileReasks();
            const uint32_t failed = sources->GetFailedUDPFileReasks();
            // The percentage is the failed part of the reasks: 20 failures in 200 give 10.0%.
            SetText(s.sources[20], FormatPrintf("%s: %s, %s: %s (%.1f%%)", Str(1240), FormatCountWithUnit32(reasks, 2),
                                                Str(488), FormatCountWithUnit32(failed, 2), Share(failed, reasks)));
            // Dead sources come from two lists. The row shows their sum and then both parts, so 7
            // and 5 appear as 12 followed by 7 + 5.
            const uint32_t clientDead = sources->GetClientListDeadSources();
            SetText(s.sources[21], FormatPrintf("%s: %s (%s + %s)", Str(1360),
                                                FormatCountWithUnit32(stats.dead + clientDead, 2),
                                                FormatCountWithUnit32(stats.dead, 2),
                                                FormatCountWithUnit32(clientDead, 2)));
        }
        // Transfers still running count as successful sessions. With 10 recorded, 2 running and 3
        // failed, the parent shows 15 and the average size divides by 12.
        WriteSessions(tree, s.sessions, false,
                      uint32_t(Session(EStat::DownSuccessfulSessions)) + stats.transferring,
                      uint32_t(Session(EStat::DownFailedSessions)), downloaded,
                      uint32_t(CPreferenceStore::GetSessionStat(EStat::DownAvgTime)),
                      Shows({items.transfer, items.downloads, s.item, s.sessions.parent}));
        SetText(s.compression, ShareSuffix(988, Session(EStat::SavedFromCompression), downloaded));
        SetText(s.corruption, ShareSuffix(989, Session(EStat::LostFromCorruption), downloaded));
        SetText(s.partsSaved, ResText(991, uint32_t(Session(EStat::PartsSavedByICH))));
        WriteOverhead(tree, s.overhead, false, false, Shows({items.transfer, items.downloads, s.item, s.overhead.total}));
    }

    const SDownloadRows& c = items.downCumulative;
    if (Shows({items.transfer, items.downloads, c.item}))
    {
        const uint64_t downloaded = Total(EStat::TotalDownloadedBytes);
        SetText(c.data.data, ResText(302, FormatByteSize64(downloaded)));
        if (Shows({items.transfer, items.downloads, c.item, c.data.data, c.data.clients}))
        {
            const auto values = Values(DOWN_CLIENT_KEYS, Total);
            WriteFamily(tree, c.data.byClient, values.data(), 8, CPreferenceStore::GetTotalDownDataByClient(),
                        ClientRow);
        }
        if (Shows({items.transfer, items.downloads, c.item, c.data.data, c.data.port}))
        {
            const auto values = Values(DOWN_PORT_KEYS, Total);
            WriteFamily(tree, c.data.byPort, values.data(), 3, CPreferenceStore::GetTotalDownDataByPort(), PortRow);
        }
        SetText(c.completed, FormatPrintf("%s: %u", Str(967), uint32_t(Stored(EStat::DownCompletedFiles))));
        // Worked out once because it decides two things: whether the detail rows are written, and
        // whether CumulativeAverageTime is called at all. A closed row thus never causes a write
        // to the store.
        const bool sessionChildren = Shows({items.transfer, items.downloads, c.item, c.sessions.parent});
        WriteSessions(tree, c.sessions, false, uint32_t(Stored(EStat::DownSuccessfulSessions)) + stats.transferring,
                      uint32_t(Stored(EStat::DownFailedSessions)), downloaded,
                      sessionChildren ? CumulativeAverageTime(
                                            EStat::DownAvgTime,
                                            uint32_t(CPreferenceStore::GetSessionStat(EStat::DownAvgTime)))
                                      : 0,
                      sessionChildren);
        SetText(c.compression, ShareSuffix(988, Total(EStat::SavedFromCompression), downloaded));
        SetText(c.corruption, ShareSuffix(989, Total(EStat::LostFromCorruption), downloaded));
        SetText(c.partsSaved, ResText(991, uint32_t(Total(EStat::PartsSavedByICH))));
        WriteOverhead(tree, c.overhead, false, true, Shows({items.transfer, items.downloads, c.item, c.overhead.total}));
    }
}

void CStatisticsPage::RefreshUploads()
{
    if (!Shows({items.transfer, items.uploads}))
        return;
    // One snapshot of the queue feeds both halves, which keeps their session counts consistent
    // with each other.
    const SUploadCounts queue = sources->GetUploadCounts();

    const SUploadRows& s = items.upSession;
    if (Shows({items.transfer, items.uploads, s.item}))
    {
        const uint64_t uploaded = theStats.GetSessionSentBytes();
        SetText(s.data.data, ResText(303, FormatByteSize64(uploaded)));
        if (Shows({items.transfer, items.uploads, s.item, s.data.data, s.data.clients}))
        {
            const auto values = Values(UP_CLIENT_KEYS, Session);
            WriteFamily(tree, s.data.byClient, values.data(), 7, CStatistics::GetSessionUpDataByClient(), ClientRow);
        }
        if (Shows({items.transfer, items.uploads, s.item, s.data.data, s.data.port}))
        {
            const auto values = Values(UP_PORT_KEYS, Session);
            WriteFamily(tree, s.data.byPort, values.data(), 3, Sum(values), PortRow);
        }
        if (Shows({items.transfer, items.uploads, s.item, s.data.data, s.data.source}))
        {
            // Only uploads are also split by source, into two rows. As with the session ports, the
            // shares are relative to the sum of the rows shown.
            const auto values = Values(UP_SOURCE_KEYS, Session);
            WriteFamily(tree, s.data.bySource, values.data(), 2, Sum(values), SourceRow);
        }
        SetText(s.friendSlots, ResText(1275, FormatByteSize64(theStats.GetSessionSentBytesToFriend())));
        SetText(s.activeUploads, ResText(1292, queue.activeSlots));
        SetText(s.totalUploads, ResText(1293, queue.uploadingNow));
        SetText(s.waitingUploads, ResText(309, queue.waiting));
        // Uploads in progress are counted as successful, as on the download side, but here the
        // counts and the average time come from the queue snapshot.
        WriteSessions(tree, s.sessions, true, queue.successfulSessions + queue.uploadingNow, queue.failedSessions,
                      uploaded, queue.averageSeconds, Shows({items.transfer, items.uploads, s.item, s.sessions.parent}));
        WriteOverhead(tree, s.overhead, true, false, Shows({items.transfer, items.uploads, s.item, s.overhead.total}));
    }

    const SUploadRows& c = items.upCumulative;
    if (Shows({items.transfer, items.uploads, c.item}))
    {
        const uint64_t uploaded = Total(EStat::TotalUploadedBytes);
        SetText(c.data.data, ResText(303, FormatByteSize64(uploaded)));
        if (Shows({items.transfer, items.uploads, c.item, c.data.data, c.data.clients}))
        {
            const auto values = Values(UP_CLIENT_KEYS, Total);
            WriteFamily(tree, c.data.byClient, values.data(), 7, CPreferenceStore::GetTotalUpDataByClient(), ClientRow);
        }
        if (Shows({items.transfer, items.uploads, c.item, c.data.data, c.data.port}))
        {
            const auto values = Values(UP_PORT_KEYS, Total);
            WriteFamily(tree, c.data.byPort, values.data(), 3, CPreferenceStore::GetTotalUpDataByPort(), PortRow);
        }
        if (Shows({items.transfer, items.uploads, c.item, c.data.data, c.data.source}))
        {
            const auto values = Values(UP_SOURCE_KEYS, Total);
            WriteFamily(tree, c.data.bySource, values.data(), 2, CPreferenceStore::GetTotalUpDataBySource(), SourceRow);
        }
        const bool sessionChildren = Shows({items.transfer, items.uploads, c.item, c.sessions.parent});
        // Adds the stored sessions to those of this run: 4 finished, 1 in progress and 20 stored
        // give 25 successful.
        WriteSessions(tree, c.sessions, true,
                      queue.successfulSessions + queue.uploadingNow + uint32_t(Stored(EStat::UpSuccessfulSessions)),
                      queue.failedSessions + uint32_t(Stored(EStat::UpFailedSessions)), uploaded,
                      sessionChildren ? CumulativeAverageTime(EStat::UpAvgTime, queue.averageSeconds) : 0,
                      sessionChildren);
        WriteOverhead(tree, c.overhead, true, true, Shows({items.transfer, items.uploads, c.item, c.overhead.total}));
    }
}
