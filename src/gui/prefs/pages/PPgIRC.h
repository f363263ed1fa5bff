#pragma once

#include "gui/prefs/PropertyPage.h"

#include <array>

class CIrcWnd;
class CTreeOptionsCtrlEx;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTreeWidgetItem;

// The IRC page: the server, the nick, the channel-list filter, the perform string and the switches of the option
// tree. A changed nick goes to the server at once while connected.
class CPPgIRC final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2501;
    // The tree's items in their order of insertion.
    enum EItem : int
    {
        ITEM_HELP_CHANNEL,
        ITEM_LIST_ON_CONNECT,
        ITEM_TIMESTAMP,
        ITEM_IGNORE_INFO,
        ITEM_IGNORE_MISC,
        ITEM_IGNORE_JOIN,
        ITEM_IGNORE_PART,
        ITEM_IGNORE_QUIT,
        ITEM_IGNORE_PROTOCOL,
        ITEM_IGNORE_ADD_FRIEND,
        ITEM_IGNORE_SEND_LINK,
        ITEM_ALLOW_ADD_FRIEND,
        ITEM_ACCEPT_LINKS,
        ITEM_ACCEPT_LINKS_FRIENDS,
        ITEM_SMILEYS,
        ITEM_SOUNDS,
        ITEM_COUNT,
    };
    // The page's values, one a setting each.
    enum EValue : int
    {
        VALUE_TIMESTAMP,
        VALUE_SOUNDS,
        VALUE_IGNORE_MISC,
        VALUE_IGNORE_JOIN,
        VALUE_IGNORE_PART,
        VALUE_IGNORE_QUIT,
        VALUE_IGNORE_ADD_FRIEND,
        VALUE_ALLOW_ADD_FRIEND,
        VALUE_IGNORE_SEND_LINK,
        VALUE_ACCEPT_LINKS,
        VALUE_ACCEPT_LINKS_FRIENDS,
        VALUE_HELP_CHANNEL,
        VALUE_LIST_ON_CONNECT,
        VALUE_SMILEYS,
        VALUE_COUNT,
    };

    explicit CPPgIRC(QWidget* parent = nullptr);
    ~CPPgIRC() override;

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The window the nick and smileys reach; by default the main window's IRC page.
    void SetIrcWindow(CIrcWnd* window) { ircWindow = window; }

    CTreeOptionsCtrlEx* GetTree() const { return tree; }
    QTreeWidgetItem* GetItem(EItem item) const { return items[size_t(item)]; }
    QLineEdit* GetServerEdit() const { return serverEdit; }
    QLineEdit* GetNickEdit() const { return nickEdit; }
    QLineEdit* GetFilterNameEdit() const { return filterNameEdit; }
    QLineEdit* GetFilterUsersEdit() const { return filterUsersEdit; }
    QLineEdit* GetPerformEdit() const { return performEdit; }
    QCheckBox* GetUseFilterCheck() const { return useFilter; }
    QCheckBox* GetUsePerformCheck() const { return usePerform; }

private:
    // The members in the order of the settings they stand for.

    void BuildTree();
    bool Exchange(bool save);
    void OnTreeChange(int code, QTreeWidgetItem* item);
    void UpdateDependentEdits();
    CIrcWnd* FindIrcWindow() const;

    std::array<bool, VALUE_COUNT> values{};
    CTreeOptionsCtrlEx* tree = nullptr;
    std::array<QTreeWidgetItem*, ITEM_COUNT> items{};
    QLineEdit* serverEdit = nullptr;
    QLineEdit* nickEdit = nullptr;
    QCheckBox* useFilter = nullptr;
    QLineEdit* filterNameEdit = nullptr;
    QLineEdit* filterUsersEdit = nullptr;
    QCheckBox* usePerform = nullptr;
    QLineEdit* performEdit = nullptr;
    QGroupBox* serverBox = nullptr;
    QGroupBox* nickBox = nullptr;
    QGroupBox* channelsBox = nullptr;
    QGroupBox* performBox = nullptr;
    QGroupBox* miscBox = nullptr;
    QLabel* filterNameLabel = nullptr;
    QLabel* filterUsersLabel = nullptr;
    CIrcWnd* ircWindow = nullptr;
};
