/*
 * Sets up the contact list's columns, headings and icons, and leaves the cell contents and sorting
 * to CKadContactListModel. The constructor creates the model and attaches it, since Init, Localize
 * and SetAllIcons all work through it.
 */
#include "gui/kad/KadContactListCtrl.h"

#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/kad/KadContactListModel.h"

namespace
{
constexpr uint32_t STR_TYPE = 196;
constexpr uint32_t STR_ID = 773;
constexpr uint32_t STR_DISTANCE = 1193;
} // namespace

CKadContactListCtrl::CKadContactListCtrl(QWidget* parent) : CKadListCtrl(parent)
{
    rows = new CKadContactListModel(this);
    SetListModel(rows);
    setObjectName(QStringLiteral("KadContactList"));
}

void CKadContactListCtrl::Init()
{
    // Wide enough for the icon and all 32 digits.
    InsertColumn(CKadContactListModel::COLUMN_ID, LoadResourceString(STR_ID), Qt::AlignLeft, 290);
    InsertColumn(CKadContactListModel::COLUMN_TYPE, LoadResourceString(STR_TYPE), Qt::AlignLeft, 50);
    InsertColumn(CKadContactListModel::COLUMN_DISTANCE, LoadResourceString(STR_DISTANCE), Qt::AlignLeft, 600);
    SetAllIcons();
    SetUp(QStringLiteral("ONContactListCtrl"), QStringLiteral("KadContactsLv"));
}

// Only the headings need reloading, as CellText uses no resource strings.
void CKadContactListCtrl::Localize()
{
    rows->SetHeading(CKadContactListModel::COLUMN_ID, LoadResourceString(STR_ID));
    rows->SetHeading(CKadContactListModel::COLUMN_TYPE, LoadResourceString(STR_TYPE));
    rows->SetHeading(CKadContactListModel::COLUMN_DISTANCE, LoadResourceString(STR_DISTANCE));
}

void CKadContactListCtrl::SetAllIcons()
{
    std::vector<QIcon> icons;
    // The position in this list is the number GetIconIndex returns and CellData looks up, so a
    // name added or moved here needs a matching change there.
    for (const char* name : {"Contact0", "Contact1", "Contact2", "Contact3", "Contact4", "SrcUnknown"})
        icons.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
    rows->SetIcons(std::move(icons));
    // Repaints the rows already on screen with the new icons.
    viewport()->update();
}
