#pragma once

#include "gui/controls/VrixListCtrl.h"
#include "peers/friends/FriendListControl.h"

class CChatWnd;
class CFriend;
class CFriendListModel;
class CUpDownClient;

// The friends in the left column of the chat window, one row each with the state of the friend's peer. The friend
// registry owns the friends and tells the list of every change; the list offers chatting, details, adding,
// removing, the shared files and the one friend slot.
class CFriendListCtrl final : public CVrixListCtrl, public IFriendListControl
{
    Q_OBJECT

public:
    enum ECommand : int
    {
        MP_MESSAGE = 10102,
        MP_DETAIL = 10103,
        MP_ADDFRIEND = 10104,
        MP_REMOVEFRIEND = 10105,
        MP_SHOWLIST = 10106,
        MP_FRIENDSLOT = 10107,
        MP_FIND = 10333,
    };

    explicit CFriendListCtrl(QWidget* parent = nullptr);
    ~CFriendListCtrl() override;

    void Init(CChatWnd* owner);
    void ApplyLanguage();
    void RefreshIcons();

    // IFriendListControl
    void DeleteAllItems() override;
    void AddFriendItem(const CFriend& entry) override;
    void RemoveFriendItem(const CFriend& entry) override;
    void UpdateFriendItem(const CFriend& entry) override;
    void UpdateCountAndSort() override;

    CFriend* GetSelectedFriend() const;
    int GetRowOf(const CFriend& entry) const;
    CFriend* GetFriendAt(int row) const;
    // The context menu as it opens now; the caller owns it.
    CTitleMenu* BuildMenu();
    // The client-details sheet while the friend's peer is known, else the friend dialog showing the friend.
    void ShowDetails(CFriend& entry);
    // The friend dialog: a new friend without one to show.
    void ShowFriendDialog(const CFriend* shown);
    void SortByColumn(int column);

protected:
    bool OnCommand(int commandId) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CFriendListModel* rows = nullptr;
    CChatWnd* chatWindow = nullptr;
};
