/*
 * Writes the current figures for servers, shared files and disk space into the rows made by
 * BuildServers. Each refresh method first checks that its section is shown and only then asks
 * sources for a snapshot, so a closed section costs no gathering. Nested blocks have a further
 * check with the path of rows leading to them. Records come from the stored statistics and are
 * displayed here, not updated. The three methods do not depend on one another and can run in any
 * order.
 */
#include "app/stats/StatisticsPage.h"
#include "app/stats/StatisticsPageText.h"

#include "core/text/Formatting.h"

using namespace StatsText;

namespace
{
// Takes 32 bits, so the record rows narrow the 64-bit result of Stored before the call.
QString CountRow(uint32_t label, uint32_t count)
{
    return FormatPrintf("%s: %s", Str(label), FormatCountWithUnit32(count, 2));
}
} // namespace

void CStatisticsPage::RefreshServers()
{
    if (!Shows({items.servers}))
        return;
    const SServerStatistics stats = sources->GetServerStatistics();
    // failedServers is a part of servers: 120 servers with 45 failed leave 75 working.
    const uint32_t working = stats.servers - stats.failedServers;
    SetText(items.workingServers, CountRow(520, working));
    if (Shows({items.servers, items.workingServers}))
    {
        // The percentage is the low ID part of the working servers' users: 30 of 120 gives 25.0%.
        // Share returns 0 when there are no users.
        SetText(items.workingServerRows[0],
                FormatPrintf("%s: %s; %s: %s (%.1f%%)", Str(511), FormatCountWithUnit32(stats.users, 2), Str(774),
                             FormatCountWithUnit32(stats.lowIDUsers, 2), Share(stats.lowIDUsers, stats.users)));
        SetText(items.workingServerRows[1], CountRow(512, stats.files));
        SetText(items.workingServerRows[2], ResText(731, double(stats.occupancy)));
    }
    SetText(items.serverRows[0], CountRow(510, stats.failedServers));
    SetText(items.serverRows[1], CountRow(531, stats.deletedServers));
    SetText(items.serverRows[2], CountRow(376, stats.servers));
    SetText(items.serverRows[3], CountRow(513, stats.totalUsers));
    SetText(items.serverRows[4], CountRow(514, stats.totalFiles));
    if (Shows({items.servers, items.serverRecords}))
    {
        SetText(items.serverRecordRows[0], CountRow(968, uint32_t(Stored(EStat::SrvrsMostWorkingServers))));
        SetText(items.serverRecordRows[1], CountRow(969, uint32_t(Stored(EStat::SrvrsMostUsersOnline))));
        SetText(items.serverRecordRows[2], CountRow(971, uint32_t(Stored(EStat::SrvrsMostFilesAvail))));
    }
}

void CStatisticsPage::RefreshSharedFiles()
{
    if (!Shows({items.shared}))
        return;
    const SSharedFileCounts shared = sources->GetSharedFileCounts();
    // The hashing note is appended only while files are waiting or being hashed, so otherwise the
    // row shows the plain count.
    QString count = ResText(472, shared.files);
    if (shared.hashing > 0)
        count += ResText(1120, shared.hashing);
    SetText(items.sharedRows[0], count);
    // Average file size by integer division; without files a zero size is shown instead of
    // dividing by zero.
    SetText(items.sharedRows[1], ResText(502, shared.files ? FormatByteSize64(shared.totalSize / shared.files)
                                                           : FormatByteSize32(0)));
    SetText(items.sharedRows[2], FormatPrintf("%s: %s", Str(1003), FormatByteSize64(shared.largestFile)));
    SetText(items.sharedRows[3], ResText(473, FormatByteSize64(shared.totalSize)));
    if (Shows({items.shared, items.sharedRecords}))
    {
        SetText(items.sharedRecordRows[0],
                FormatPrintf("%s: %u", Str(972), uint32_t(Stored(EStat::SharedMostFilesShared))));
        SetText(items.sharedRecordRows[1],
                FormatPrintf("%s: %s", Str(975), FormatByteSize64(Stored(EStat::SharedLargestAvgFileSize))));
        SetText(items.sharedRecordRows[2],
                FormatPrintf("%s: %s", Str(1003), FormatByteSize64(Stored(EStat::SharedLargestFileSize))));
        SetText(items.sharedRecordRows[3],
                FormatPrintf("%s: %s", Str(974), FormatByteSize64(Stored(EStat::SharedLargestShareSize))));
    }
}

void CStatisticsPage::RefreshDiskSpace()
{
    if (!Shows({items.disk}))
        return;
    const SDiskSpaceInfo disk = sources->GetDiskSpaceInfo();
    const uint64_t free = sources->GetFreeTempSpace();
    // Derived from the other two figures: a size of 10 GB with 4 GB left gives 6 GB completed, or
    // 60%.
    const uint64_t completed = disk.size - disk.leftToTransfer;
    SetText(items.diskRows[0], ResText(1109, disk.count));
    SetText(items.diskRows[1], ResText(1110, FormatByteSize64(disk.size)));
    SetText(items.diskRows[2], ResText(1111, FormatByteSize64(completed), ByteShare(completed, disk.size)));
    SetText(items.diskRows[3], ResText(1112, FormatByteSize64(disk.leftToTransfer)));
    QString freeRow = ResText(1114, FormatByteSize64(free));
    // The shortfall is computed only in this branch, where the unsigned difference cannot wrap.
    // With 2 GB free and 5 GB needed, the finished free space text is wrapped in a second one that
    // adds the missing 3 GB.
    if (disk.neededSpace > free)
        freeRow = ResText(1115, freeRow, FormatByteSize64(disk.neededSpace - free));
    SetText(items.diskRows[4], freeRow);
    SetText(items.diskRows[5], ResText(1113, FormatByteSize64(disk.neededSpace)));
}
