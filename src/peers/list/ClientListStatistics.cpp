#include "peers/list/ClientList.h"

#include "core/net/AddressText.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"

namespace
{
constexpr uint16_t DEFAULT_PORT = 4662;

// Which version map a software kind counts in; -1 for kinds whose versions are not listed.
int VersionMapOf(uint8_t software)
{
    switch (software)
    {
    case SO_OVRIX:
    case SO_OLDOVRIX:
        return 0;
    case SO_EDONKEYHYBRID:
        return 1;
    case SO_EDONKEY:
        return 2;
    case SO_ZOVOZ:
        return 3;
    default:
        return -1;
    }
}

void CountSoftware(ClientListStats& stats, uint8_t software)
{
    switch (software)
    {
    case SO_EDONKEY:
        ++stats.edonkey;
        break;
    case SO_OVRIX:
    case SO_OLDOVRIX:
        ++stats.ovrix;
        break;
    case SO_MLDONKEY:
        ++stats.mldonkey;
        break;
    case SO_EDONKEYHYBRID:
        ++stats.edonkeyHybrid;
        break;
    case SO_CDONKEY:
    case SO_XVRIX:
    case SO_LPHANT:
        ++stats.daRovezo;
        break;
    case SO_ZOVOZ:
        ++stats.zovoz;
        break;
    case SO_SHAREAZA:
        ++stats.shareaza;
        break;
    default:
        ++stats.unknownSoftware;
        break;
    }
}
} // namespace

uint32_t CClientList::GetStatistics(ClientListStats& stats, ClientVersionMaps& versions) const
{
    stats = {};
    for (auto& map : versions)
        map.clear();
    for (const CUpDownClient* client : clients)
    {
        const auto software = static_cast<uint8_t>(client->GetClientSoft());
        CountSoftware(stats, software);
        if (const int map = VersionMapOf(software); map >= 0)
            ++versions[size_t(map)][client->GetVersion()];
        if (client->GetDownloadState() == DS_ERROR)
            ++stats.problematic;
        if (client->GetUserPort() == DEFAULT_PORT)
            ++stats.defaultPort;
        else
            ++stats.otherPort;
        if (const CClientCredits* credits = client->Credits())
        {
            switch (credits->GetIdentStateForIP(client->GetIP()))
            {
            case IDENT_IDENTIFIED:
                ++stats.identified;
                break;
            case IDENT_NEEDED:
            case IDENT_FAILED:
            case IDENT_FROM_OTHER_IP:
                ++stats.identFailed;
                break;
            default:
                break;
            }
        }
        if (IsLowID(client->GetUserIDHybrid()))
            ++stats.lowID;
        const bool ed2k = client->GetServerIP() != 0 && client->GetServerPort() != 0;
        const bool kad = client->GetKadPort() != 0;
        if (ed2k)
            ++stats.ed2k;
        if (kad)
            ++stats.kad;
        if (ed2k && kad)
            ++stats.ed2kKad;
        if (!ed2k && !kad)
            ++stats.unknownNetwork;
    }
    return uint32_t(clients.size());
}
