#pragma once

#include "gui/controls/VrixListModel.h"

#include <QIcon>

#include <array>

class CFriend;

// The rows of the friend list: one friend each (owned by the friend registry), its name and the state of its peer.
class CFriendListModel final : public CVrixListModel
{
    Q_OBJECT

public:
    static constexpr int DESCENDING = 0x10000;
    enum EIcon : int
    {
        ICON_NO_CLIENT = 0,
        ICON_WITH_CLIENT = 1,
        ICON_CONNECTED = 2,
    };

    using CVrixListModel::CVrixListModel;

    void SetIcons(std::array<QIcon, 3> list) { icons = std::move(list); }
    // The name, or "(Unknown)" for a friend without one.
    static QString NameText(const CFriend& entry);
    static int IconOf(const CFriend& entry);

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    std::array<QIcon, 3> icons;
};
