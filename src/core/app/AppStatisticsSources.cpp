/*
 * Answers the statistics figures from the shared file index on each call, keeping no copy.
 */
#include "core/app/AppStatisticsSources.h"

#include "files/shared/SharedFileIndex.h"

uint32_t CAppStatisticsSources::GetSharedFileCount() const
{
    return static_cast<uint32_t>(sharedFiles.GetCount());
}

uint64_t CAppStatisticsSources::GetSharedTotalSize() const
{
    uint64_t largest = 0;
    return sharedFiles.GetTotalSharedSize(largest);
}

uint64_t CAppStatisticsSources::GetLargestSharedFileSize() const
{
    // The largest size comes back through the argument; the returned total is not needed.
    uint64_t largest = 0;
    sharedFiles.GetTotalSharedSize(largest);
    return largest;
}
