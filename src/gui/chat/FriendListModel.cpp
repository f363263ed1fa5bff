/*
 * Turns the friend pointers held by the rows into name text, state icon and sort order. Text and
 * icon are worked out from the friend at each request and not stored, so announcing a row as
 * changed is enough to show its new state.
 */
#include "gui/chat/FriendListModel.h"

#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/Friend.h"

namespace
{
constexpr uint32_t STR_UNKNOWN = 250;

// The data of a row must be a valid CFriend pointer; it is not checked for null.
const CFriend& Entry(CVrixListModel::ItemData data)
{
    return *static_cast<const CFriend*>(data);
}
} // namespace

QString CFriendListModel::NameText(const CFriend& entry)
{
    if (entry.GetName().isEmpty())
        return QStringLiteral("(%1)").arg(LoadResourceString(STR_UNKNOWN));
    // Names come from peers.
    return PrintableText(entry.GetName());
}

int CFriendListModel::IconOf(const CFriend& entry)
{
    const CUpDownClient* client = entry.GetLinkedClient(true);
    if (!client)
        return ICON_NO_CLIENT;
    return client->IsSocketConnected() ? ICON_CONNECTED : ICON_WITH_CLIENT;
}

int CFriendListModel::Compare(ItemData a, ItemData b, int key) const
{
    // Only the name column sorts; an empty name sorts as empty, not as its "(Unknown)" text.
    const int order = CompareLocaleStringNoCase(Entry(a).GetName(), Entry(b).GetName());
    // The key carries only the direction: 0 keeps the order, DESCENDING or more negates it, so -1
    // becomes 1.
    return key >= DESCENDING ? -order : order;
}

QString CFriendListModel::CellText(ItemData row, int column) const
{
    return column == 0 ? NameText(Entry(row)) : QString();
}

QVariant CFriendListModel::CellData(ItemData row, int column, int role) const
{
    if (column == 0 && role == Qt::DecorationRole)
        return icons[size_t(IconOf(Entry(row)))];
    return {};
}
