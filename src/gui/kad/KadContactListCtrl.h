#pragma once

#include "gui/kad/KadListCtrl.h"

namespace Kademlia
{
class CContact;
}
class CKadContactListModel;

// The routing table's contacts, one row each, as the engine adds, changes and removes them.
class CKadContactListCtrl final : public CKadListCtrl
{
    Q_OBJECT

public:
    explicit CKadContactListCtrl(QWidget* parent = nullptr);

    void Init();
    void Localize();
    // Loads the icons again, as after a colour change.
    void SetAllIcons();

    // False when the contact has a row already.
    bool AddContact(const Kademlia::CContact& contact) { return AddObject(&contact); }
    void RemoveContact(const Kademlia::CContact& contact) { RemoveObject(&contact); }
    void UpdateContactItem(const Kademlia::CContact& contact) { UpdateObject(&contact); }

private:
    CKadContactListModel* rows = nullptr;
};
