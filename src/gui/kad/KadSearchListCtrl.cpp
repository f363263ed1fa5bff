#include "gui/kad/KadSearchListCtrl.h"

#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/kad/KadSearchListModel.h"

#include <array>

namespace
{
struct SColumn
{
    uint32_t caption;
    int width;
};
// Number and Type a little wider than their texts need in the small dialog font, so that an icon and "Search
// Keywords" fit.
constexpr std::array<SColumn, 8> COLUMNS = {{
    {1195, 72},  // Number
    {1194, 220}, // Key
    {196, 120},  // Type
    {354, 260},  // Name
    {261, 100},  // Status
    {1364, 100}, // Load
    {1365, 100}, // Packets Sent
    {1366, 100}, // Responses
}};
} // namespace

CKadSearchListCtrl::CKadSearchListCtrl(QWidget* parent) : CKadListCtrl(parent)
{
    rows = new CKadSearchListModel(this);
    SetListModel(rows);
    setObjectName(QStringLiteral("KadSearchList"));
}

void CKadSearchListCtrl::Init()
{
    for (size_t c = 0; c < COLUMNS.size(); ++c)
        InsertColumn(int(c), LoadResourceString(COLUMNS[c].caption), Qt::AlignLeft, COLUMNS[c].width);
    SetAllIcons();
    SetUp(QStringLiteral("KadSearchListCtrl"), QStringLiteral("KadActionsLv"));
}

void CKadSearchListCtrl::Localize()
{
    for (size_t c = 0; c < COLUMNS.size(); ++c)
        rows->SetHeading(int(c), LoadResourceString(COLUMNS[c].caption));
    for (int row = 0; row < rows->GetRowCount(); ++row)
        rows->RowChanged(row);
}

void CKadSearchListCtrl::SetAllIcons()
{
    std::vector<QIcon> icons;
    for (const char* name : {"KadFileSearch", "KadWordSearch", "KadNodeSearch", "KadStoreFile", "KadStoreWord"})
        icons.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
    rows->SetIcons(std::move(icons));
    viewport()->update();
}
