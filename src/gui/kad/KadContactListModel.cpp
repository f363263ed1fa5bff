/*
 * Turns the contact behind a row into cell text, an icon and a sort order. Rows hold plain
 * pointers to contacts and values are read at each call, so a contact must stay alive as long as
 * its row.
 */
#include "gui/kad/KadContactListModel.h"

#include "kademlia/routing/Contact.h"

namespace
{
// The cast checks nothing: each row's data must be a CContact pointer or null.
const Kademlia::CContact* Contact(CVrixListModel::ItemData data)
{
    return static_cast<const Kademlia::CContact*>(data);
}

// Compares rather than subtracts, because 1 - 2 in unsigned arithmetic wraps to a large number.
int Order(uint32_t a, uint32_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}
} // namespace

int CKadContactListModel::GetIconIndex(const Kademlia::CContact& contact)
{
    const uint8_t type = contact.GetType();
    if (type >= Kademlia::CContact::TYPE_DROPPING)
        return Kademlia::CContact::TYPE_DROPPING;
    // Only types 0 to 2 show the unverified icon; higher types keep their own, verified or not.
    if (type <= 2 && !contact.IsIpVerified())
        return ICON_UNVERIFIED;
    return type;
}

int CKadContactListModel::Compare(ItemData a, ItemData b, int key) const
{
    const Kademlia::CContact* first = Contact(a);
    const Kademlia::CContact* second = Contact(b);
    if (!first || !second)
        return 0;
    int result = 0;
    // The key carries column and direction: the remainder is the column, and a key of DESCENDING
    // or more flips the result at the end.
    switch (key % DESCENDING)
    {
    case COLUMN_ID:
        result = first->GetClientID().Compare(second->GetClientID());
        break;
    case COLUMN_TYPE:
        result = Order(first->GetType(), second->GetType());
        // Equal types are ordered by version.
        if (result == 0)
            result = Order(first->GetVersion(), second->GetVersion());
        break;
    case COLUMN_DISTANCE:
        result = first->GetDistance().Compare(second->GetDistance());
        break;
    default:
        return 0;
    }
    return key >= DESCENDING ? -result : result;
}

QString CKadContactListModel::CellText(ItemData row, int column) const
{
    const Kademlia::CContact* contact = Contact(row);
    if (!contact)
        return {};
    switch (column)
    {
    case COLUMN_ID:
        return contact->GetClientIDString();
    case COLUMN_TYPE:
        // Type 3 with version 8 reads "3(8)".
        return QStringLiteral("%1(%2)").arg(contact->GetType()).arg(contact->GetVersion());
    case COLUMN_DISTANCE:
        return contact->GetDistanceString();
    default:
        return {};
    }
}

QVariant CKadContactListModel::CellData(ItemData row, int column, int role) const
{
    const Kademlia::CContact* contact = Contact(row);
    if (!contact || column != COLUMN_ID || role != Qt::DecorationRole)
        return {};
    const size_t icon = size_t(GetIconIndex(*contact));
    // An index past the loaded icons gives no icon, as when none are set yet.
    return icon < icons.size() ? QVariant(icons[icon]) : QVariant();
}
