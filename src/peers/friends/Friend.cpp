/*
 * Keeps one friend's identity, last known address and friend slot, and runs the attempts to
 * connect to it. StartConnecting registers a listener and begins, OnConnectionEvent moves the
 * attempt through connecting, authenticating and, if the address fails, a Kad search for a new
 * one, and EndAttempt reports the outcome to all listeners. A friend may be linked to a client
 * object, which then holds the friend slot and points back to the friend. LinkClient keeps both
 * sides in step. Kad answers arrive through the two result methods and are ignored once the
 * registry no longer holds the friend.
 */
#include "peers/friends/Friend.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/io/FileDataIO.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/text/Localisation.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/FriendConnectionListener.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"

#include <algorithm>

namespace
{
constexpr uint8_t FF_NAME = 0x01;
constexpr uint8_t FF_KADID = 0x02;
constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_FAILED = 221;
constexpr uint32_t STRING_OK = 1073;
constexpr uint32_t STRING_SEARCHING_KAD = 1552;
constexpr uint32_t STRING_FOUND = 1553;

bool IsZero(const CFriend::Hash& hash)
{
    return std::all_of(hash.begin(), hash.end(), [](uint8_t b) { return b == 0; });
}

Kademlia::CKadEngine* RunningKad()
{
    if (!theApp.kademlia || !theApp.kademlia->GetEngine().IsRunning())
        return nullptr;
    return &theApp.kademlia->GetEngine();
}

bool RegistryHolds(const CFriend* entry)
{
    return theApp.friendlist && theApp.friendlist->HoldsFriend(entry);
}

// A step opens a line with this text, and DoneText later ends the same line with its result. That
// is why DoneText goes out with continuesLine set.
QString StepText(uint32_t id)
{
    return QStringLiteral("*** ") + LoadResourceString(id);
}

QString DoneText(uint32_t id)
{
    return QStringLiteral(" ...") + LoadResourceString(id) + QLatin1Char('\n');
}
} // namespace

CFriend::CFriend() = default;

CFriend::CFriend(CUpDownClient& client)
    : lastSeen(uint32_t(CClock::GetTime())), lastUsedIP(client.GetIP()), lastUsedPort(client.GetUserPort())
{
    SetUserHash(client.GetUserHash());
    LinkClient(&client);
}

CFriend::CFriend(const uint8_t* hash, uint32_t ip, uint16_t port, const QString& friendName, bool hasHash)
    : lastUsedIP(ip), lastUsedPort(port), name(friendName)
{
    if (hasHash && hash)
        SetUserHash(hash);
}

CFriend::~CFriend()
{
    // Only a client still in the client list may be touched. It must lose its pointer to this
    // friend before the friend is gone.
    if (CUpDownClient* client = GetLinkedClient(true))
    {
        client->SetFriendSlot(false);
        client->SetFriendLink(nullptr);
    }
    // Searches are started with a reference to this object, so a running one has to be cancelled
    // before the object ends.
    if (Kademlia::CKadEngine* kad = RunningKad())
        kad->CancelClientSearch(*this);
}

// An all-zero hash stands for an unknown one, and HasKadID treats the Kad ID in the same way.
bool CFriend::HasUserHash() const
{
    return !IsZero(userHash);
}

void CFriend::SetUserHash(const uint8_t* hash)
{
    if (hash)
        std::copy(hash, hash + userHash.size(), userHash.begin());
    else
        userHash.fill(0);
}

bool CFriend::HasKadID() const
{
    return !IsZero(kadID);
}

QString CFriend::NameOrUnknown() const
{
    return name.isEmpty() ? QStringLiteral("(Unknown)") : name;
}

CUpDownClient* CFriend::GetLinkedClient(bool onlyValid) const
{
    // The stored pointer does not show whether its client still exists, so the client list is
    // asked. Callers that go on to use the client ask with onlyValid set.
    if (onlyValid && linkedClient && (!theApp.clientlist || !theApp.clientlist->ContainsClient(linkedClient)))
        return nullptr;
    return linkedClient;
}

void CFriend::LinkClient(CUpDownClient* client)
{
    if (client == linkedClient)
        return;
    if (client)
    {
        // This has to come before the old client is released below: HasFriendSlot asks the old
        // client while one is linked, and that client's slot is about to be cleared.
        client->SetFriendSlot(HasFriendSlot());
        lastSeen = uint32_t(CClock::GetTime());
        lastUsedIP = client->GetConnectIP();
        lastUsedPort = client->GetUserPort();
        // A peer that has not told its name yet leaves the one we know.
        if (client->GetUserName())
            name = *client->GetUserName();
        SetUserHash(client->GetUserHash());
        client->SetFriendLink(this);
    }
    else if (linkedClient)
        friendSlot = linkedClient->HasValidFriendSlot();

    if (linkedClient)
    {
        linkedClient->SetFriendSlot(false);
        linkedClient->SetFriendLink(nullptr);
    }
    // Changed only after the old client has been released, as the lines above still reach it
    // through this member.
    linkedClient = client;
    if (theApp.friendlist)
        theApp.friendlist->RefreshFriendRow(*this);
}

void CFriend::SetFriendSlot(bool on)
{
    if (linkedClient)
        linkedClient->SetFriendSlot(on);
    friendSlot = on;
}

bool CFriend::HasFriendSlot() const
{
    // While a client is linked its own slot decides, and the stored flag serves only without one.
    // LinkClient(nullptr) saves the client's slot into the flag, so the slot survives the
    // unlinking.
    return linkedClient ? linkedClient->HasValidFriendSlot() : friendSlot;
}

CUpDownClient* CFriend::GetClientForChat()
{
    CUpDownClient* client = GetLinkedClient(true);
    if (!client)
    {
        client = new CUpDownClient(nullptr, lastUsedPort, lastUsedIP, 0, 0, true);
        if (!name.isEmpty())
            client->SetUserName(&name);
        // Must be set before LinkClient, which copies the client's hash back into the friend and
        // would otherwise overwrite the known one.
        client->SetUserHash(userHash.data());
        // GetLinkedClient(true) accepts only clients in this list. Without the entry, the next
        // call would take the new client for gone and create another.
        if (theApp.clientlist)
            theApp.clientlist->AddClient(client);
        LinkClient(client);
    }
    client->SetChatState(1);
    return client;
}

void CFriend::ProgressToAll(CUpDownClient* client, const QString& text, bool continuesLine) const
{
    // The loop runs over the live list, so a listener must not cause an entry to be added or
    // removed from within this callback.
    for (CFriendConnectionListener* listener : listeners)
        listener->ConnectProgressText(client, text, continuesLine);
}

void CFriend::EndAttempt(CUpDownClient* client, bool success)
{
    // Idle before the listeners are told, so that a StartConnecting call from a report begins a
    // new attempt instead of joining the one that just ended.
    connectState = FriendIdle;
    // A listener may start the next attempt from its report: it must find the list empty.
    const std::vector<CFriendConnectionListener*> waiting = std::move(listeners);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    listeners.clear();
    for (CFriendConnectionListener* listener : waiting)
        listener->ConnectAttemptEnded(client, success);
}

bool CFriend::StartConnecting(CFriendConnectionListener& listener)
{
    // A listener that comes during a running attempt joins it and gets the same final report.
    // Asking twice does not lead to two reports.
    if (connectState != FriendIdle)
    {
        if (std::find(listeners.begin(), listeners.end(), &listener) == listeners.end())
            listeners.push_back(&listener);
        return true;
    }
    CUpDownClient* client = GetLinkedClient(true);
    const bool clientReachable = client && client->GetIP() != 0 && client->GetUserPort() != 0;
    // One of three things is enough to begin: a Kad ID to search by, a complete last address, or a
    // linked client with an address. An IP without a port does not count. Without any of them the
    // listener is told at once and never enters the list.
    if (!HasKadID() && (lastUsedIP == 0 || lastUsedPort == 0) && !clientReachable)
    {
        listener.ConnectProgressText(client, StepText(STRING_CONNECTING), false);
        listener.ConnectAttemptEnded(client, false);
        return false;
    }
    // Registered before the first event, because EndAttempt reaches only the listeners in the list
    // and the attempt may end within this call.
    listeners.push_back(&listener);
    if (!client)
        client = GetClientForChat();
    connectState = FriendConnecting;
    // Comes after GetClientForChat, which sets the state to 1.
    client->SetChatState(2);
    if (client->IsSocketConnected())
    {
        // On an open connection this may finish at once: if the client has already passed
        // identification, the attempt ends with success and the state is idle again. Otherwise the
        // state is now FriendAuthenticating and the code goes on to TryToConnect.
        OnConnectionEvent(FriendLinkUp);
        if (connectState == FriendIdle)
            return true;
    }
    listener.ConnectProgressText(client, StepText(STRING_CONNECTING), false);
    client->TryToConnect(true, false);
    return true;
}

void CFriend::OnConnectionEvent(EFriendConnectResult result)
{
    CUpDownClient* client = GetLinkedClient(true);
    if (connectState == FriendIdle || !client)
        return;
    switch (result)
    {
    case FriendLinkUp:
    case FriendIdentVerified:
        // An open connection alone is no success, as anyone could answer at that address. The
        // attempt waits in FriendAuthenticating until FriendIdentVerified arrives and this test
        // passes.
        if (client->HasPassedSecureIdent())
        {
            EndAttempt(client, true);
            LookUpKadID();
        }
        else
        {
            ProgressToAll(client, DoneText(STRING_OK), true);
            ProgressToAll(client, QStringLiteral("*** Authenticating friend"), false);
            connectState = FriendAuthenticating;
        }
        break;
    case FriendLinkDown:
    {
        // During FriendSearchingIP a lost link changes nothing, because the Kad answer decides how
        // the attempt goes on.
        if (connectState != FriendConnecting && connectState != FriendAuthenticating)
            break;
        Kademlia::CKadEngine* kad = RunningKad();
        const uint32_t now = ::GetTickCount();
        // The search is tried only if the connection never came up, since then the address may be
        // outdated. In FriendAuthenticating the address did answer, so the attempt just fails. A
        // lastKadSearch of 0 means no search so far, and the interval keeps repeated failures from
        // starting one search after another.
        if (connectState == FriendConnecting && kad && kad->IsConnected() && HasKadID() &&
            (lastKadSearch == 0 || now - lastKadSearch > KAD_SEARCH_INTERVAL_MS))
        {
            // Set before the search starts, because the result method drops answers that arrive in
            // any other state.
            connectState = FriendSearchingIP;
            lastKadSearch = now;
            ProgressToAll(client, DoneText(STRING_FAILED), true);
            ProgressToAll(client, StepText(STRING_SEARCHING_KAD), false);
            kad->FindIPByNodeID(*this, kadID.data());
        }
        else
            EndAttempt(client, false);
        break;
    }
    case FriendHashMismatch:
    {
        // The client turned out to be someone else. Unlinking it first saves the friend slot and
        // makes GetClientForChat create a new client with the friend's own hash and last address.
        // Listeners are then moved to the new client before the attempt ends, so that the final
        // report names a client they know.
        LinkClient(nullptr);
        CUpDownClient* fresh = GetClientForChat();
        fresh->SetChatState(2);
        for (CFriendConnectionListener* listener : listeners)
            listener->ClientReplaced(client, fresh);
        client->SetChatState(0);
        // A running Kad search is not ended here and goes on with the new client.
        if (connectState == FriendConnecting || connectState == FriendAuthenticating)
            EndAttempt(fresh, false);
        break;
    }
    case FriendIdentFailed:
    case FriendClientDeleted:
        EndAttempt(client, false);
        break;
    }
}

// OnConnectionEvent calls this after the friend has passed identification, so the address asked
// about belongs to the proven friend. The ID found lets a later attempt find the friend at a new
// address.
bool CFriend::LookUpKadID()
{
    Kademlia::CKadEngine* kad = RunningKad();
    if (HasKadID() || !kad)
        return false;
    CUpDownClient* client = GetLinkedClient(true);
    if (!client || client->GetKadPort() == 0 || client->GetKadVersion() < 2)
        return false;
    WriteDebugLog("Searching KadID for friend %s by IP %s", NameOrUnknown(), IPToString(client->GetConnectIP()));
    return kad->FindNodeIDByIP(*this, client->GetConnectIP(), client->GetUserPort(), client->GetKadPort());
}

void CFriend::KadSearchNodeIDByIPResult(EStatus status, const uint8_t* nodeID)
{
    if (!RegistryHolds(this))
        return;
    if (status != FOUND || !nodeID)
    {
        WriteDebugLog("Failed to fetch KadID for friend %s (%s)", NameOrUnknown(), IPToString(lastUsedIP));
        return;
    }
    WriteDebugLog("Successfully fetched KadID (%s) for friend %s", HashToHexString(nodeID), NameOrUnknown());
    std::copy(nodeID, nodeID + kadID.size(), kadID.begin());
}

void CFriend::KadSearchIPByNodeIDResult(EStatus status, uint32_t ip, uint16_t port)
{
    // A late answer, for example after the attempt has ended, must not start a connection.
    if (!RegistryHolds(this) || connectState != FriendSearchingIP)
        return;
    CUpDownClient* client = GetLinkedClient(true);
    if (status == FOUND && client)
    {
        WriteDebugLog("Successfully fetched IP (%s) by KadID (%s) for friend %s", IPToString(ip),
                      HashToHexString(kadID.data()), NameOrUnknown());
        // Compared with where we tried: a client never connected yet has no user address.
        if (ip != client->GetConnectIP() || port != client->GetUserPort())
        {
            ProgressToAll(client, DoneText(STRING_FOUND), true);
            ProgressToAll(client, StepText(STRING_CONNECTING), false);
            // Back to connecting with the new address. If that fails too while the search interval
            // is still running, FriendLinkDown ends the attempt, so searching and connecting do
            // not alternate without end.
            connectState = FriendConnecting;
            client->SetChatState(2);
            if (client->IsSocketConnected())
                OnConnectionEvent(FriendLinkUp);
            lastUsedPort = port;
            lastUsedIP = ip;
            client->SetIP(ip);
            client->SetUserPort(port);
            client->TryToConnect(true, false);
            return;
        }
        WriteDebugLog("KadSearchIPByNodeIDResult: Result IP is the same as known (not working) IP (%s)",
                      IPToString(ip));
    }
    WriteDebugLog("Failed to fetch IP by KadID (%s) for friend %s", HashToHexString(kadID.data()), NameOrUnknown());
    // The client is null here if the linked one has gone in the meantime, so listeners have to
    // accept null.
    EndAttempt(client, false);
}

void CFriend::WriteRecord(CFileDataIO& file) const
{
    file.WriteHash16(userHash.data());
    file.WriteUInt32(lastUsedIP);
    file.WriteUInt16(lastUsedPort);
    file.WriteUInt32(lastSeen);
    file.WriteUInt32(lastChatted);

    // The number of tags depends on what is known, so a 0 is written first and replaced once the
    // tags are out. A friend without name and Kad ID keeps the 0.
    const uint64_t countPosition = file.GetPosition();
    file.WriteUInt32(0);
    uint32_t tags = 0;
    if (!name.isEmpty())
    {
        CTag::CTagString(FF_NAME, name).WriteTagToFile(file, StrEncodingOptionalUtf8);
        ++tags;
    }
    if (HasKadID())
    {
        CTag::CTagHash(FF_KADID, kadID.data()).WriteCompactTag(file);
        ++tags;
    }
    file.Seek(int64_t(countPosition), CFileDataIO::begin);
    file.WriteUInt32(tags);
    // Back to the end, or the next record would overwrite this one's tags.
    file.Seek(0, CFileDataIO::end);
}

void CFriend::ReadRecord(CFileDataIO& file)
{
    file.ReadHash16(userHash.data());
    lastUsedIP = file.ReadUInt32();
    lastUsedPort = file.ReadUInt16();
    lastSeen = file.ReadUInt32();
    lastChatted = file.ReadUInt32();
    const uint32_t tags = file.ReadUInt32();
    for (uint32_t i = 0; i < tags; ++i)
    {
        const CTag tag = CTag::CTagFromFile(file, false);
        // Tags with a text name, and below those with an unknown ID or the wrong type, are read
        // and dropped, so the position stays right for the next tag.
        if (tag.HasName())
            continue;
        // The first name that is not empty wins, and one the object already has is kept. Of
        // several Kad IDs the last one stays.
        if (tag.GetNameID() == FF_NAME && tag.IsStr() && name.isEmpty())
            name = tag.GetStr();
        else if (tag.GetNameID() == FF_KADID && tag.IsHash())
            std::copy(tag.GetHash(), tag.GetHash() + kadID.size(), kadID.begin());
    }
}
