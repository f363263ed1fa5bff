#pragma once

#include "kademlia/node/KadClientSearcher.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class CFileDataIO;
class CFriendConnectionListener;
class CUpDownClient;

enum EFriendConnectState : uint32_t
{
    FriendIdle = 0,
    FriendConnecting = 1,
    FriendAuthenticating = 2,
    FriendSearchingIP = 3,
};

// What a client object reports to the friend it is linked to.
enum EFriendConnectResult : uint32_t
{
    FriendLinkUp = 0,
    FriendLinkDown = 1,
    FriendIdentVerified = 2,
    FriendHashMismatch = 3,
    FriendIdentFailed = 4,
    FriendClientDeleted = 5,
};

// A peer the user keeps across sessions: its user hash, where it was last reached, its name and its Kademlia ID.
// While the peer's client object exists the two are linked; a connection attempt for the chat insists on a
// verified identity and, when the last address fails, asks Kademlia where the friend is now.
class CFriend final : public Kademlia::CKadClientSearcher
{
public:
    using Hash = std::array<uint8_t, 16>;
    static constexpr uint32_t KAD_SEARCH_INTERVAL_MS = 600000;

    // For reading a record.
    CFriend();
    // Links the client.
    explicit CFriend(CUpDownClient& client);
    // The hash is taken only with hasHash.
    CFriend(const uint8_t* hash, uint32_t ip, uint16_t port, const QString& friendName, bool hasHash);
    ~CFriend() override;
    CFriend(const CFriend&) = delete;
    CFriend& operator=(const CFriend&) = delete;

    // With onlyValid, null once the client list no longer holds the client.
    CUpDownClient* GetLinkedClient(bool onlyValid = false) const;
    void LinkClient(CUpDownClient* client);
    void SetFriendSlot(bool on);
    bool HasFriendSlot() const;
    // The linked client, or a new one for the last address; its chat session counts as open.
    CUpDownClient* GetClientForChat();
    // False when there is no way to reach the friend; the listener is then told at once.
    bool StartConnecting(CFriendConnectionListener& listener);
    bool IsTryingToConnect() const { return connectState != FriendIdle; }
    void OnConnectionEvent(EFriendConnectResult result);
    // Asks Kademlia for the ID of a linked peer that runs it, when we do not know it yet.
    bool LookUpKadID();

    void KadSearchNodeIDByIPResult(EStatus status, const uint8_t* nodeID) override;
    void KadSearchIPByNodeIDResult(EStatus status, uint32_t ip, uint16_t port) override;

    void WriteRecord(CFileDataIO& file) const;
    // A short record throws CFileException.
    void ReadRecord(CFileDataIO& file);

    const Hash& GetUserHash() const { return userHash; }
    bool HasUserHash() const;
    void SetUserHash(const uint8_t* hash);
    const Hash& GetKadID() const { return kadID; }
    bool HasKadID() const;
    uint32_t GetLastSeen() const { return lastSeen; }
    uint32_t GetLastUsedIP() const { return lastUsedIP; }
    uint16_t GetLastUsedPort() const { return lastUsedPort; }
    uint32_t GetLastChatted() const { return lastChatted; }
    const QString& GetName() const { return name; }
    EFriendConnectState GetConnectState() const { return connectState; }

private:
    QString NameOrUnknown() const;
    void ProgressToAll(CUpDownClient* client, const QString& text, bool continuesLine) const;
    void EndAttempt(CUpDownClient* client, bool success);

    Hash userHash{};
    uint32_t lastSeen = 0;
    uint32_t lastUsedIP = 0;
    uint16_t lastUsedPort = 0;
    uint32_t lastChatted = 0;
    QString name;
    Hash kadID{};
    bool friendSlot = false;
    uint32_t lastKadSearch = 0;
    EFriendConnectState connectState = FriendIdle;
    std::vector<CFriendConnectionListener*> listeners;
    CUpDownClient* linkedClient = nullptr;
};
