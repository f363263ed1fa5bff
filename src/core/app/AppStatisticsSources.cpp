#include "core/app/AppStatisticsSources.h"

#include "core/app/OvrixApp.h"
#include "peers/sockets/ListenSocket.h"
#include "servers/ServerConnect.h"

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
