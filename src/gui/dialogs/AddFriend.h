#pragma once

#include <QDialog>

class CFriend;
class CFriendRegistry;
class QLabel;
class QLineEdit;
class QPushButton;

// Adds a friend by address and port, or, given a friend, shows what is stored of it with nothing to change.
class CAddFriend final : public QDialog
{
public:
    static constexpr int MAX_NAME_LENGTH = 50;

    CAddFriend(CFriendRegistry& registry, const CFriend* shown = nullptr, QWidget* parent = nullptr);

    // Adds the friend the fields describe and closes; a field to correct keeps the dialog open with the focus on
    // it and says why. In view mode it only closes.
    void OnAddFriend();

    QLineEdit* GetAddressEdit() const { return address; }
    QLineEdit* GetPortEdit() const { return port; }
    QLineEdit* GetNameEdit() const { return name; }
    QLineEdit* GetLastSeenEdit() const { return lastSeen; }
    QLabel* GetHashLabel() const { return hash; }
    QLabel* GetKadIDLabel() const { return kadID; }
    QPushButton* GetAddButton() const { return addButton; }

private:
    void Refuse(uint32_t message, QLineEdit* field);

    CFriendRegistry& registry;
    const CFriend* shown = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* port = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* lastSeen = nullptr;
    QLabel* hash = nullptr;
    QLabel* kadID = nullptr;
    QPushButton* addButton = nullptr;
};
