#pragma once

#include "gui/controls/VrixListModel.h"

#include <QIcon>

#include <vector>

namespace Kademlia
{
class CContact;
}

// The rows of the Kad contact list: one routing-table contact each, never owned. Columns ID, Type and Distance.
class CKadContactListModel final : public CVrixListModel
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COLUMN_ID = 0,
        COLUMN_TYPE = 1,
        COLUMN_DISTANCE = 2,
    };
    // Sort keys of the descending orders are the column plus this.
    static constexpr int DESCENDING = 100;
    // The icon of an unverified contact of the types 0 to 2.
    static constexpr int ICON_UNVERIFIED = 5;

    using CVrixListModel::CVrixListModel;

    // Contact0 .. Contact4, SrcUnknown.
    void SetIcons(std::vector<QIcon> list) { icons = std::move(list); }
    static int GetIconIndex(const Kademlia::CContact& contact);

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    std::vector<QIcon> icons;
};
