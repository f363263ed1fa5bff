/*
 * Turns a search object into the text, icon and sort order of its row. CellText and CellData fill
 * the cells and Compare sorts; all three read the live object behind the row's pointer on each
 * call and keep no copy of its values. A row with a null pointer gives empty cells and compares as
 * equal. GetTypeText and GetTypeIcon translate the search type for the cells.
 */
#include "gui/kad/KadSearchListModel.h"

#include "core/text/Localisation.h"
#include "kademlia/search/Search.h"

namespace
{
constexpr uint32_t STR_SEARCH_SOURCES = 1196;
constexpr uint32_t STR_SEARCH_KEYWORDS = 1197;
constexpr uint32_t STR_NODE_LOOKUP = 1198;
constexpr uint32_t STR_STORE_FILE = 1199;
constexpr uint32_t STR_STORE_KEYWORD = 1200;
constexpr uint32_t STR_UNKNOWN = 1201;
constexpr uint32_t STR_STOPPING = 1314;
constexpr uint32_t STR_ACTIVE = 1315;
constexpr uint32_t STR_FIND_BUDDY = 1378;
constexpr uint32_t STR_STORE_NOTES = 1381;
constexpr uint32_t STR_NOTES = 1382;

enum EIcon : int
{
    ICON_FILE_SEARCH = 0,
    ICON_WORD_SEARCH = 1,
    ICON_NODE_SEARCH = 2,
    ICON_STORE_FILE = 3,
    ICON_STORE_WORD = 4,
};

using Kademlia::CSearch;

// The cast holds because CKadSearchListCtrl::AddSearchItem puts a CSearch pointer into the row.
// CKadRowIndex casts its const away to store it; here it comes back.
const CSearch* Search(CVrixListModel::ItemData data)
{
    return static_cast<const CSearch*>(data);
}

// Compared rather than subtracted: 0 - 3000000000 wraps to 1294967296 in uint32_t, which would
// make the smaller value look greater.
int Order(uint32_t a, uint32_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Searches with a zero target, whose key cell stays empty, come after the others in ascending
// order, and two of them are equal. Compare negates the result for descending order, which puts
// them first.
int CompareKeys(const CSearch& a, const CSearch& b)
{
    const bool aZero = a.GetTarget() == 0u;
    const bool bZero = b.GetTarget() == 0u;
    if (aZero || bZero)
        return aZero == bZero ? 0 : aZero ? 1 : -1;
    return a.GetTarget().Compare(b.GetTarget());
}
} // namespace

QString CKadSearchListModel::GetTypeText(uint32_t type)
{
    switch (type)
    {
    case CSearch::NODE:
    case CSearch::NODECOMPLETE:
    case CSearch::NODESPECIAL:
    case CSearch::NODEFWCHECKUDP:
        return LoadResourceString(STR_NODE_LOOKUP);
    case CSearch::FILE:
        return LoadResourceString(STR_SEARCH_SOURCES);
    case CSearch::KEYWORD:
        return LoadResourceString(STR_SEARCH_KEYWORDS);
    case CSearch::NOTES:
        return LoadResourceString(STR_NOTES);
    case CSearch::STOREFILE:
        return LoadResourceString(STR_STORE_FILE);
    case CSearch::STOREKEYWORD:
        return LoadResourceString(STR_STORE_KEYWORD);
    case CSearch::STORENOTES:
        return LoadResourceString(STR_STORE_NOTES);
    case CSearch::FINDBUDDY:
        return LoadResourceString(STR_FIND_BUDDY);
    default:
        return LoadResourceString(STR_UNKNOWN);
    }
}

int CKadSearchListModel::GetTypeIcon(uint32_t type)
{
    switch (type)
    {
    case CSearch::NODE:
    case CSearch::NODECOMPLETE:
    case CSearch::NODESPECIAL:
    case CSearch::NODEFWCHECKUDP:
        return ICON_NODE_SEARCH;
    case CSearch::FILE:
        return ICON_FILE_SEARCH;
    case CSearch::KEYWORD:
        return ICON_WORD_SEARCH;
    case CSearch::STOREFILE:
        return ICON_STORE_FILE;
    case CSearch::STOREKEYWORD:
        return ICON_STORE_WORD;
    // The notes, store-notes and buddy searches end here too: they have a text in GetTypeText but
    // no icon.
    default:
        return -1;
    }
}

int CKadSearchListModel::Compare(ItemData a, ItemData b, int key) const
{
    const CSearch* first = Search(a);
    const CSearch* second = Search(b);
    if (!first || !second)
        return 0;
    int result = 0;
    // Key 103 gives column 3 here and, being at least 100, is negated at the end: by name,
    // descending.
    switch (key % DESCENDING)
    {
    case COLUMN_NUMBER:
        result = Order(first->GetSearchID(), second->GetSearchID());
        break;
    case COLUMN_KEY:
        result = CompareKeys(*first, *second);
        break;
    case COLUMN_TYPE:
        result = Order(first->GetSearchType(), second->GetSearchType());
        break;
    case COLUMN_NAME:
        // Both names are lower-cased first, so that case does not decide the order.
        result = QString::localeAwareCompare(first->GetGUIName().toLower(), second->GetGUIName().toLower());
        break;
    case COLUMN_STATUS:
        // Stopping counts as 1, so searches still active come first in ascending order.
        result = Order(first->Stopping(), second->Stopping());
        break;
    case COLUMN_LOAD:
        // Only the first number of the cell decides; the two in brackets do not count.
        result = Order(first->GetNodeLoad(), second->GetNodeLoad());
        break;
    case COLUMN_PACKETS_SENT:
        result = Order(first->GetRoutingRequestsSent(), second->GetRoutingRequestsSent());
        break;
    case COLUMN_RESPONSES:
        result = Order(first->GetAnswerCount(), second->GetAnswerCount());
        break;
    default:
        return 0;
    }
    return key >= DESCENDING ? -result : result;
}

QString CKadSearchListModel::CellText(ItemData row, int column) const
{
    const CSearch* search = Search(row);
    if (!search)
        return {};
    switch (column)
    {
    case COLUMN_NUMBER:
        // Shown as signed, so the ID 0xFFFFFFFF reads -1, while Compare orders the IDs as
        // unsigned.
        return QString::number(int32_t(search->GetSearchID()));
    case COLUMN_KEY:
        return search->GetTarget() == 0u ? QString() : search->GetTarget().ToHexString();
    case COLUMN_TYPE:
        return GetTypeText(search->GetSearchType());
    case COLUMN_NAME:
        return search->GetGUIName();
    case COLUMN_STATUS:
        return LoadResourceString(search->Stopping() ? STR_STOPPING : STR_ACTIVE);
    case COLUMN_LOAD:
        return QStringLiteral("%1 (%2|%3)")
            .arg(search->GetNodeLoad())
            .arg(search->GetLoadAnswers())
            .arg(search->GetTotalLoad());
    case COLUMN_PACKETS_SENT:
        return QStringLiteral("%1|%2").arg(search->GetRoutingRequestsSent()).arg(search->GetRequestsSent());
    case COLUMN_RESPONSES:
        return QString::number(search->GetAnswerCount());
    default:
        return {};
    }
}

QVariant CKadSearchListModel::CellData(ItemData row, int column, int role) const
{
    const CSearch* search = Search(row);
    if (!search || column != COLUMN_NUMBER || role != Qt::DecorationRole)
        return {};
    const int icon = GetTypeIcon(search->GetSearchType());
    // The size check covers cells asked for before SetIcons has filled the list.
    return icon >= 0 && size_t(icon) < icons.size() ? QVariant(icons[size_t(icon)]) : QVariant();
}
