#include "gui/server/ServerListModel.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

namespace
{
constexpr uint32_t STRING_NORMAL = 228;
constexpr uint32_t STRING_HIGH = 229;
constexpr uint32_t STRING_LOW = 227;
constexpr uint32_t STRING_NO_PREF = 206;
constexpr uint32_t STRING_YES = 517;
constexpr uint32_t STRING_NO = 518;

QString CountText(uint32_t count)
{
    return count == 0 ? QString() : FormatCountWithUnit32(count, 2);
}

QString VersionText(const CServer& server)
{
    QString text = server.GetVersion();
    const auto append = [&text](const QString& note)
    {
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += note;
    };
    if (CServerListModel::udpDebugLevel >= 1 && server.GetUDPFlags() != 0)
        append(QStringLiteral("ExtUDP=%1").arg(server.GetUDPFlags(), 0, 16));
    if (CServerListModel::tcpDebugLevel >= 1 && server.GetTCPFlags() != 0)
        append(QStringLiteral("ExtTCP=%1").arg(server.GetTCPFlags(), 0, 16));
    return text;
}

bool IsObfuscated(const CServer& server)
{
    return server.SupportsObfuscatedTCP() && server.GetObfuscationPortTCP() != 0;
}

// The first octet (the lowest byte) is the most significant.
uint32_t AddressOrder(uint32_t ip)
{
    return (ip & 0xFFu) << 24 | (ip & 0xFF00u) << 8 | (ip & 0xFF0000u) >> 8 | ip >> 24;
}

int CompareNumbers(uint64_t a, uint64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Low below Normal (and any other value) below High.
int PreferenceRank(uint32_t preference)
{
    return preference == SRV_PR_LOW ? 0 : preference == SRV_PR_HIGH ? 2 : 1;
}

uint32_t CountOf(const CServer& server, int column)
{
    switch (column)
    {
    case CServerListModel::COL_PING:
        return server.GetPing();
    case CServerListModel::COL_USERS:
        return server.GetUsers();
    case CServerListModel::COL_MAX_USERS:
        return server.GetMaxUsers();
    case CServerListModel::COL_FILES:
        return server.GetFiles();
    case CServerListModel::COL_SOFT_FILES:
        return server.GetSoftFiles();
    case CServerListModel::COL_HARD_FILES:
        return server.GetHardFiles();
    default:
        return server.GetLowIDUsers();
    }
}

// An empty text stays after the others whatever the direction.
int CompareTexts(const QString& a, const QString& b, int direction)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : a.isEmpty() ? 1 : -1;
    return direction * a.compare(b, Qt::CaseInsensitive);
}
} // namespace

const QColor CServerListModel::CONNECTED_COLOUR(32, 32, 255);
const QColor CServerListModel::DEAD_COLOUR(192, 192, 192);
const QColor CServerListModel::FAILING_COLOUR(128, 128, 128);

CServerListModel::CServerListModel(QObject* parent) : CVrixListModel(parent) {}

QString CServerListModel::GetItemDisplayText(const CServer& server, int column)
{
    switch (column)
    {
    case COL_NAME:
        return server.GetListName();
    case COL_ADDRESS:
        return QStringLiteral("%1 : %2").arg(server.GetAddress()).arg(server.GetPort());
    case COL_DESCRIPTION:
        return server.GetDescription();
    case COL_PING:
        return server.GetPing() == 0 ? QString() : QString::number(server.GetPing());
    case COL_USERS:
    case COL_MAX_USERS:
    case COL_FILES:
    case COL_SOFT_FILES:
    case COL_HARD_FILES:
    case COL_LOW_ID_USERS:
        return CountText(CountOf(server, column));
    case COL_PREFERENCE:
        switch (server.GetPreference())
        {
        case SRV_PR_NORMAL:
            return LoadResourceString(STRING_NORMAL);
        case SRV_PR_HIGH:
            return LoadResourceString(STRING_HIGH);
        case SRV_PR_LOW:
            return LoadResourceString(STRING_LOW);
        default:
            return LoadResourceString(STRING_NO_PREF);
        }
    case COL_FAILED:
        return QString::number(server.GetFailedCount());
    case COL_STATIC:
        return LoadResourceString(server.IsStaticMember() ? STRING_YES : STRING_NO);
    case COL_VERSION:
        return VersionText(server);
    case COL_OBFUSCATION:
        return IsObfuscated(server) ? QStringLiteral("Yes") : QStringLiteral("No");
    default:
        return {};
    }
}

QColor CServerListModel::GetRowColour(const CServer& server)
{
    if (theApp.serverconnect && theApp.serverconnect->IsConnected())
        if (const CServer* current = theApp.serverconnect->GetCurrentServer();
            current && current->GetIP() == server.GetIP() && current->GetPort() == server.GetPort())
            return CONNECTED_COLOUR;
    const auto deadRetry = uint32_t(thePrefs.GetInt(EPref::DeadServerRetry));
    if (server.GetFailedCount() >= deadRetry)
        return DEAD_COLOUR;
    if (server.GetFailedCount() >= 2)
        return FAILING_COLOUR;
    return {};
}

bool CServerListModel::StartsDescending(int column)
{
    return (column >= COL_USERS && column <= COL_PREFERENCE) || (column >= COL_STATIC && column <= COL_OBFUSCATION);
}

int CServerListModel::CompareServers(const CServer& a, const CServer& b, int key)
{
    const int column = key & 0xFFFF;
    const int direction = (key & DESCENDING) ? -1 : 1;
    switch (column)
    {
    case COL_NAME:
        return CompareTexts(a.GetListName(), b.GetListName(), direction);
    case COL_DESCRIPTION:
        return CompareTexts(a.GetDescription(), b.GetDescription(), direction);
    case COL_VERSION:
        return CompareTexts(VersionText(a), VersionText(b), direction);
    case COL_ADDRESS:
        // Servers known by host name come first in both directions.
        if (a.HasDynIP() != b.HasDynIP())
            return a.HasDynIP() ? -1 : 1;
        if (a.HasDynIP())
            return direction * a.GetDynIP().compare(b.GetDynIP(), Qt::CaseInsensitive);
        if (a.GetIP() != b.GetIP())
            return direction * CompareNumbers(AddressOrder(a.GetIP()), AddressOrder(b.GetIP()));
        return direction * CompareNumbers(a.GetPort(), b.GetPort());
    case COL_PING:
    case COL_USERS:
    case COL_MAX_USERS:
    case COL_FILES:
    case COL_SOFT_FILES:
    case COL_HARD_FILES:
    case COL_LOW_ID_USERS:
    {
        // A server that never told a value stays at the bottom in both directions.
        const uint32_t first = CountOf(a, column);
        const uint32_t second = CountOf(b, column);
        if (first == second)
            return 0;
        if (first == 0 || second == 0)
            return first == 0 ? 1 : -1;
        return direction * CompareNumbers(first, second);
    }
    case COL_PREFERENCE:
        return direction * (PreferenceRank(a.GetPreference()) - PreferenceRank(b.GetPreference()));
    case COL_FAILED:
        return direction * CompareNumbers(a.GetFailedCount(), b.GetFailedCount());
    case COL_STATIC:
        return direction * (int(a.IsStaticMember()) - int(b.IsStaticMember()));
    case COL_OBFUSCATION:
        return direction * (int(IsObfuscated(a)) - int(IsObfuscated(b)));
    default:
        return 0;
    }
}

int CServerListModel::Compare(ItemData a, ItemData b, int key) const
{
    // The rows point into the catalog: once it is gone, nothing is read through them.
    if (!a || !b || !theApp.serverlist)
        return 0;
    return CompareServers(*static_cast<const CServer*>(a), *static_cast<const CServer*>(b), key);
}

QString CServerListModel::CellText(ItemData row, int column) const
{
    return row && theApp.serverlist ? GetItemDisplayText(*static_cast<const CServer*>(row), column) : QString();
}

QVariant CServerListModel::CellData(ItemData row, int column, int role) const
{
    if (!row || !theApp.serverlist)
        return {};
    const auto& server = *static_cast<const CServer*>(row);
    switch (role)
    {
    case Qt::ForegroundRole:
        if (const QColor colour = GetRowColour(server); colour.isValid())
            return colour;
        return {};
    case Qt::DecorationRole:
        return column == COL_NAME ? QVariant::fromValue(rowIcon) : QVariant();
    case Qt::ToolTipRole:
        if (column == COL_NAME && tipSource)
        {
            const QString tip = tipSource(FindRow(row));
            if (!tip.isEmpty())
                return tip;
        }
        return {};
    default:
        return {};
    }
}
