#pragma once

class CFriend;

// The friends list of the chat window, kept up to date by the friend registry while one is attached.
class IFriendListControl
{
public:
    virtual ~IFriendListControl() = default;
    virtual void DeleteAllItems() = 0;
    virtual void AddFriendItem(const CFriend& entry) = 0;
    virtual void RemoveFriendItem(const CFriend& entry) = 0;
    virtual void UpdateFriendItem(const CFriend& entry) = 0;
    virtual void UpdateCountAndSort() = 0;
};
