#include "app/stats/StatisticsPage.h"
#include "app/stats/StatisticsPageText.h"

#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"

using namespace StatsText;

namespace
{
constexpr size_t MAX_VERSION_ROWS = 8;
constexpr size_t DIRECT_VERSION_ROWS = 4;

// The most common version left, the larger number first on equal counts; removed from the map.
std::pair<uint32_t, uint32_t> TakeMostCommon(std::map<uint32_t, uint32_t>& versions)
{
    auto best = versions.begin();
    for (auto it = versions.begin(); it != versions.end(); ++it)
        if (it->second >= best->second)
            best = it;
    const auto picked = *best;
    versions.erase(best);
    return picked;
}

QString VersionText(int software, uint32_t version, uint32_t count, double share)
{
    const uint32_t major = version / 100000;
    const uint32_t minor = (version % 100000) / 1000;
    const uint32_t sub = (version % 1000) / 100;
    switch (software)
    {
    case 0: // Ovrix
        if (version < 40000 && sub == 0)
            return FormatPrintf("v%u.%u: %i (%1.1f%%)", major, minor, int(count), share);
        return FormatPrintf("v%u.%u%c: %i (%1.1f%%)", major, minor, int('a' + sub), int(count), share);
    case 3: // zOvoz
        if (version < 40000 && sub == 0)
            return FormatPrintf("v%u.%u: %i (%1.1f%%)", major, minor, int(count), share);
        return FormatPrintf("v%u.%u.%u: %i (%1.1f%%)", major, minor, sub, int(count), share);
    default:
        return FormatPrintf("v%u.%u.%u: %i (%1.1f%%)", major, minor, sub, int(count), share);
    }
}
} // namespace

void CStatisticsPage::RefreshClients()
{
    if (!Shows({items.clients}))
        return;
    ClientListStats stats;
    ClientVersionMaps versions;
    uint32_t known = sources->GetClientStatistics(stats, versions);

    SetText(items.knownClients, FormatPrintf("%s: %u ", Str(820), known));
    const uint32_t identTotal = stats.identified + stats.identFailed;
    SetText(items.secureIdent, FormatPrintf("%s: %u (%.1f%%) : %u (%.1f%%)", Str(1048), stats.identified,
                                            identTotal < 1 ? 0.0 : Share(stats.identified, identTotal),
                                            stats.identFailed,
                                            identTotal < 1 ? 0.0 : Share(stats.identFailed, identTotal)));
    SetText(items.lowID, FormatPrintf("%s: %u (%.1f%%)", Str(774), stats.lowID, Share(stats.lowID, known)));
    if (known == 0)
        known = 1;

    if (Shows({items.clients, items.software}))
    {
        const std::array<uint32_t, 7> counts = {stats.ovrix,    stats.edonkeyHybrid, stats.edonkey, stats.zovoz,
                                                stats.mldonkey, stats.shareaza,      stats.daRovezo};
        static constexpr std::array<const char*, 7> formats = {
            "Ovrix: %i (%1.1f%%)",    "eD Hybrid: %i (%1.1f%%)", "eDonkey: %i (%1.1f%%)", "zOvoz: %i (%1.1f%%)",
            "MLdonkey: %i (%1.1f%%)", "Shareaza: %i (%1.1f%%)",  "Da Rovezo: %i (%1.1f%%)"};
        for (size_t i = 0; i < counts.size(); ++i)
            SetText(items.softwareRows[i], FormatPrintf(formats[i], int(counts[i]), Share(counts[i], known)));
        SetText(items.softwareRows[7], ResText(311, stats.unknownSoftware) +
                                           FormatPrintf(" (%1.1f%%)", Share(stats.unknownSoftware, known)));
        for (int software = 0; software < 4; ++software)
            RefreshVersionRows(software, versions[size_t(software)], counts[size_t(software)]);
    }
    if (Shows({items.clients, items.network}))
    {
        SetText(items.networkRows[0], FormatPrintf("eD2K: %u (%.1f%%)", stats.ed2k, Share(stats.ed2k, known)));
        SetText(items.networkRows[1], FormatPrintf("Kad: %u (%.1f%%)", stats.kad, Share(stats.kad, known)));
        SetText(items.networkRows[2],
                FormatPrintf("eD2K/Kad: %u (%.1f%%)", stats.ed2kKad, Share(stats.ed2kKad, known)));
        SetText(items.networkRows[3], FormatPrintf("%s: %u (%.1f%%)", Str(250), stats.unknownNetwork,
                                                   Share(stats.unknownNetwork, known)));
    }
    if (Shows({items.clients, items.clientPort}))
    {
        const double ports = double(stats.defaultPort) + double(stats.otherPort);
        SetText(items.clientPortRows[0], FormatPrintf("%s: %u (%1.1f%%)", Str(1016), stats.defaultPort,
                                                      stats.defaultPort ? Share(stats.defaultPort, ports) : 0.0));
        SetText(items.clientPortRows[1], FormatPrintf("%s: %u (%1.1f%%)", Str(1017), stats.otherPort,
                                                      stats.otherPort ? Share(stats.otherPort, ports) : 0.0));
    }
    if (Shows({items.clients, items.firewalled}))
    {
        const SKadFirewallState kad = sources->GetKadFirewallState();
        if (kad.running && !kad.udpFirewalled)
        {
            SetText(items.firewalledRows[0], kad.udpRatio > 0 ? FormatPrintf("UDP: %1.1f%%", kad.udpRatio * 100.0)
                                                              : FormatPrintf("UDP: %s", Str(300)));
            SetText(items.firewalledRows[1], kad.tcpRatio > 0 ? FormatPrintf("TCP: %1.1f%%", kad.tcpRatio * 100.0)
                                                              : FormatPrintf("TCP: %s", Str(300)));
        }
        else
        {
            SetText(items.firewalledRows[0], FormatPrintf("UDP: %s", Str(1201)));
            SetText(items.firewalledRows[1], FormatPrintf("TCP: %s", Str(1201)));
        }
    }
    SetText(items.problematic,
            FormatPrintf("%s: %u (%1.1f%%)", Str(1001), stats.problematic, Share(stats.problematic, known)));
    SetText(items.banned, FormatPrintf("%s: %u", Str(486), sources->GetBannedCount()));
    SetText(items.filtered, ResText(790, theStats.GetFilteredConnections()));
}

void CStatisticsPage::RefreshVersionRows(int software, std::map<uint32_t, uint32_t>& versions, uint32_t softwareCount)
{
    SVersionRows& rows = items.versions[size_t(software)];
    Row parent = items.softwareRows[size_t(software)];
    if (!forcedRefresh && !CStatisticsTree::IsExpanded(parent) && rows.count != 0)
        return;
    static constexpr std::array<int, 4> KINDS = {0, 50, 51, 3};
    uint32_t made = 0;
    uint32_t minorSum = 0;
    for (size_t i = 0; i < MAX_VERSION_ROWS && !versions.empty(); ++i)
    {
        const auto [version, count] = TakeMostCommon(versions);
        const QString text = VersionText(KINDS[size_t(software)], version, count, Share(count, softwareCount));
        if (i < rows.count)
            SetText(rows.rows[i], text);
        else
        {
            if (i == DIRECT_VERSION_ROWS)
                rows.minor = tree.InsertItem(Str(300), parent);
            rows.rows[i] = tree.InsertItem(text, i < DIRECT_VERSION_ROWS ? parent : rows.minor);
        }
        if (i >= DIRECT_VERSION_ROWS)
            minorSum += count;
        ++made;
    }
    if (made > DIRECT_VERSION_ROWS)
        SetText(rows.minor, FormatPrintf("%s: %i (%1.1f%%)", Str(1344), int(minorSum), Share(minorSum, softwareCount)));
    for (uint32_t i = rows.count; i > made; --i)
    {
        tree.DeleteItem(rows.rows[i - 1]);
        rows.rows[i - 1] = nullptr;
        if (i - 1 == DIRECT_VERSION_ROWS)
        {
            tree.DeleteItem(rows.minor);
            rows.minor = nullptr;
        }
    }
    rows.count = made;
}
