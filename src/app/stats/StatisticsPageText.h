#pragma once

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"

#include <array>
#include <cstdint>
#include <utility>

// Rules shared by the blocks of the statistics tree's refresh.
namespace StatsText
{
inline QString Str(uint32_t id)
{
    return LoadResourceString(id);
}

// value × 100 / total; 0 without a total.
inline double Share(double value, double total)
{
    return total == 0 ? 0.0 : value * 100.0 / total;
}

// The same for byte counters, which also give 0 for nothing counted.
inline double ByteShare(uint64_t value, uint64_t total)
{
    return value == 0 || total == 0 ? 0.0 : double(value) * 100.0 / double(total);
}

// Successful and failed shares of s successful and f failed sessions.
inline std::pair<double, double> SessionShares(uint32_t successful, uint32_t failed)
{
    const double total = double(successful) + double(failed);
    const double good = successful == 0 ? 0.0 : double(successful) * 100.0 / total;
    const double bad = failed > 0 ? 100.0 - good : 0.0;
    return {good, bad};
}

// The kinds of the per-client keys in row order: Ovrix, eD Hybrid, eDonkey, zOvoz, MLdonkey, Shareaza, Da Rovezo, URL.
inline constexpr std::array<const char*, 8> CLIENT_KIND_FORMATS = {
    "Ovrix: %s (%1.1f%%)",    "eD Hybrid: %s (%1.1f%%)", "eDonkey: %s (%1.1f%%)",   "zOvoz: %s (%1.1f%%)",
    "MLdonkey: %s (%1.1f%%)", "Shareaza: %s (%1.1f%%)",  "Da Rovezo: %s (%1.1f%%)", "URL: %s (%1.1f%%)"};
inline constexpr std::array<EStat, 8> DOWN_CLIENT_KEYS = {
    EStat::DownData_OVRIX, EStat::DownData_EDONKEYHYBRID, EStat::DownData_EDONKEY, EStat::DownData_ZOVOZ,
    EStat::DownData_MLDONKEY, EStat::DownData_SHAREAZA, EStat::DownData_ZADEV, EStat::DownData_URL};
inline constexpr std::array<EStat, 7> UP_CLIENT_KEYS = {
    EStat::UpData_OVRIX,    EStat::UpData_EDONKEYHYBRID, EStat::UpData_EDONKEY, EStat::UpData_ZOVOZ,
    EStat::UpData_MLDONKEY, EStat::UpData_SHAREAZA,      EStat::UpData_ZADEV};
inline constexpr std::array<EStat, 3> DOWN_PORT_KEYS = {EStat::DownDataPort_4662, EStat::DownDataPort_OTHER,
                                                        EStat::DownDataPort_PeerCache};
inline constexpr std::array<EStat, 3> UP_PORT_KEYS = {EStat::UpDataPort_4662, EStat::UpDataPort_OTHER,
                                                      EStat::UpDataPort_PeerCache};
inline constexpr std::array<EStat, 2> UP_SOURCE_KEYS = {EStat::UpData_File, EStat::UpData_Partfile};

// Overhead keys per kind (file request, source exchange, server, Kad): bytes and packets.
struct SOverheadKeys
{
    EStat total;
    EStat totalPackets;
    std::array<EStat, 4> bytes;
    std::array<EStat, 4> packets;
};
inline constexpr SOverheadKeys DOWN_OVERHEAD = {
    EStat::DownOverheadTotal,
    EStat::DownOverheadTotalPackets,
    {EStat::DownOverheadFileReq, EStat::DownOverheadSrcEx, EStat::DownOverheadServer, EStat::DownOverheadKad},
    {EStat::DownOverheadFileReqPackets, EStat::DownOverheadSrcExPackets, EStat::DownOverheadServerPackets,
     EStat::DownOverheadKadPackets}};
inline constexpr SOverheadKeys UP_OVERHEAD = {
    EStat::UpOverheadTotal,
    EStat::UpOverheadTotalPackets,
    {EStat::UpOverheadFileReq, EStat::UpOverheadSrcEx, EStat::UpOverheadServer, EStat::UpOverheadKad},
    {EStat::UpOverheadFileReqPackets, EStat::UpOverheadSrcExPackets, EStat::UpOverheadServerPackets,
     EStat::UpOverheadKadPackets}};
inline constexpr std::array<uint32_t, 4> OVERHEAD_FORMATS = {778, 779, 780, 1210};

inline uint64_t Stored(EStat id)
{
    return uint64_t(CPreferenceStore::GetStoredStat(id));
}
inline uint64_t Session(EStat id)
{
    return uint64_t(CPreferenceStore::GetSessionStat(id));
}
inline uint64_t Total(EStat id)
{
    return CPreferenceStore::GetCumulativeStat(id);
}

// The third port row is named only where the cache is shown.
inline QString PortLabel(size_t index)
{
    if (index == 0)
        return Str(1016);
    if (index == 2 && thePrefs.GetBool(EPref::PeerCacheShow))
        return QStringLiteral("PeerCache");
    return Str(1017);
}
} // namespace StatsText
