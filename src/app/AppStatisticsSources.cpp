#include "app/AppStatisticsSources.h"

#include "app/OvrixApp.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/sockets/ListenSocket.h"
#include "servers/connection/ServerConnect.h"

bool CAppStatisticsSources::IsServerConnected() const
{
    return app.serverconnect && app.serverconnect->IsConnected();
}

uint32_t CAppStatisticsSources::GetAverageConnections() const
{
    return app.listensocket ? uint32_t(app.listensocket->GetAverageConnections()) : 0;
}

uint32_t CAppStatisticsSources::GetPeakConnections() const
{
    return app.listensocket ? app.listensocket->GetPeakConnections() : 0;
}

uint32_t CAppStatisticsSources::GetConnectionLimitHits() const
{
    return app.listensocket ? app.listensocket->GetMaxConnectionReached() : 0;
}

uint32_t CAppStatisticsSources::GetSharedFileCount() const
{
    return app.sharedfiles ? uint32_t(app.sharedfiles->GetCount()) : 0;
}

uint64_t CAppStatisticsSources::GetSharedTotalSize() const
{
    uint64_t largest = 0;
    return app.sharedfiles ? app.sharedfiles->GetTotalSharedSize(largest) : 0;
}

uint64_t CAppStatisticsSources::GetLargestSharedFileSize() const
{
    uint64_t largest = 0;
    if (app.sharedfiles)
        app.sharedfiles->GetTotalSharedSize(largest);
    return largest;
}
