#pragma once

#include "gui/controls/VrixListModel.h"

#include <QIcon>

#include <cstdint>
#include <vector>

namespace Kademlia
{
class CSearch;
}

// The rows of the Kad search list: one running lookup or publish each, never owned.
class CKadSearchListModel final : public CVrixListModel
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COLUMN_NUMBER = 0,
        COLUMN_KEY = 1,
        COLUMN_TYPE = 2,
        COLUMN_NAME = 3,
        COLUMN_STATUS = 4,
        COLUMN_LOAD = 5,
        COLUMN_PACKETS_SENT = 6,
        COLUMN_RESPONSES = 7,
    };
    static constexpr int DESCENDING = 100;

    using CVrixListModel::CVrixListModel;

    // KadFileSearch, KadWordSearch, KadNodeSearch, KadStoreFile, KadStoreWord.
    void SetIcons(std::vector<QIcon> list) { icons = std::move(list); }
    // The type's text, and its icon; -1 for the types that have none of their own.
    static QString GetTypeText(uint32_t type);
    static int GetTypeIcon(uint32_t type);

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    std::vector<QIcon> icons;
};
