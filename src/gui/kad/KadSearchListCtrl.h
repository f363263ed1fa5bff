#pragma once

#include "gui/kad/KadListCtrl.h"

namespace Kademlia
{
class CSearch;
}
class CKadSearchListModel;

// The engine's running lookups and publishes, one row each, refreshed as their counters and state change.
class CKadSearchListCtrl final : public CKadListCtrl
{
    Q_OBJECT

public:
    explicit CKadSearchListCtrl(QWidget* parent = nullptr);

    void Init();
    // The captions again, and every row rewritten.
    void Localize();
    void SetAllIcons();

    void AddSearchItem(const Kademlia::CSearch& search) { AddObject(&search); }
    void RemoveSearchItem(const Kademlia::CSearch& search) { RemoveObject(&search); }
    void UpdateSearchItem(const Kademlia::CSearch& search) { UpdateObject(&search); }

private:
    CKadSearchListModel* rows = nullptr;
};
