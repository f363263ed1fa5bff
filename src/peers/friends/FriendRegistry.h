#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CFriend;
class CUpDownClient;
class IFriendListControl;

// Every friend of the user, kept in ovfriends.met in the configuration folder: loaded when the registry is made,
// saved on every change, at most 19 minutes apart, and when it goes.
class CFriendRegistry final
{
public:
    static constexpr uint8_t MET_HEADER = 0x0E;
    static constexpr uint32_t SAVE_INTERVAL_MS = 1140000;

    explicit CFriendRegistry(const QString& configFolder);
    ~CFriendRegistry();
    CFriendRegistry(const CFriendRegistry&) = delete;
    CFriendRegistry& operator=(const CFriendRegistry&) = delete;

    // False when the file is missing, not ours or damaged; the friends before the damage are kept.
    bool LoadList();
    bool SaveList();
    void SaveIfDue();

    // By user hash where both have one, else by the last address and port.
    CFriend* SearchFriend(const uint8_t* hash, uint32_t ip, uint16_t port) const;
    bool AddFriend(const uint8_t* hash, uint32_t ip, uint16_t port, const QString& name, bool hasHash);
    bool AddFriendFromClient(CUpDownClient& client);
    void RemoveFriend(CFriend* entry);
    void RemoveAllFriendSlots();
    // Guards callbacks that may arrive after the friend was removed.
    bool HoldsFriend(const CFriend* entry) const;
    // Exact comparison with the hex text of a friend's user hash.
    bool HasFriendHashText(const QString& text) const;

    void SetListControl(IFriendListControl* control) { listControl = control; }
    void FillListControl();
    void RefreshFriendRow(const CFriend& entry);

    const std::vector<std::unique_ptr<CFriend>>& GetFriends() const { return friends; }

private:
    void SetAside(const QString& reason);
    QString FilePath() const;

    QString configDir;
    std::vector<std::unique_ptr<CFriend>> friends;
    IFriendListControl* listControl = nullptr;
    uint32_t lastSaveTick = 0;
    // Set when a damaged list could not be kept aside: it is not overwritten in this run.
    bool keepFile = false;
};
