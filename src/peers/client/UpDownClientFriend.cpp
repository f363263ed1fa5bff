/*
 * Keeps the client's link to a friend entry in step with the connection. GetFriend checks the
 * stored pointer against the friend list, and the other methods act on what it returns: hello data
 * sets the link, connection results go to a waiting friend or else to chat, and leaving cuts the
 * link from both sides.
 */
#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "peers/chat/ChatSessions.h"
#include "peers/credits/ClientCredits.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"

#include <cstring>

CFriend* CUpDownClient::GetFriend() const
{
    return friendLink && theApp.friendlist && theApp.friendlist->HoldsFriend(friendLink) ? friendLink : nullptr;
}

void CUpDownClient::LinkFriendOfHello()
{
    CFriend* linked = GetFriend();
    if (linked && linked->HasUserHash() && std::memcmp(linked->GetUserHash().data(), userHash.data(), 16) != 0)
    {
        // Another user answers at the friend's address: the friend is not this peer.
        if (linked->IsTryingToConnect())
            linked->OnConnectionEvent(FriendHashMismatch);
        else
            linked->LinkClient(nullptr);
        // Fetched again because either call above may have changed the link.
        linked = GetFriend();
    }
    // A friend known only by its address keeps this client: it learns its user hash from it.
    if (!linked || linked->HasUserHash() || linked->GetLastUsedIP() != connectIP ||
        linked->GetLastUsedPort() != userPort)
    {
        CFriend* found =
            theApp.friendlist ? theApp.friendlist->SearchFriend(userHash.data(), userIP, userPort) : nullptr;
        if (found)
            found->LinkClient(this);
        else
            friendSlot = false;
    }
    else
        linked->SetUserHash(userHash.data());
}

void CUpDownClient::ReportChatConnection(bool established)
{
    CFriend* linked = GetFriend();
    if (linked && linked->IsTryingToConnect())
    {
        linked->OnConnectionEvent(established ? FriendLinkUp : FriendLinkDown);
        // A failed identity check is reported as a second event, after the link-up one.
        if (established && credits && credits->GetIdentStateForIP(connectIP) == IDENT_FAILED)
            linked->OnConnectionEvent(FriendIdentFailed);
    }
    else
        ChatSessions().ConnectingResult(*this, established);
}

void CUpDownClient::LeaveFriendAndChat()
{
    if (CFriend* linked = GetFriend())
    {
        // The event goes out before the friend is told to drop this client.
        if (linked->IsTryingToConnect())
            linked->OnConnectionEvent(FriendClientDeleted);
        linked->LinkClient(nullptr);
    }
    // Also clears a pointer that GetFriend rejected because the list no longer holds it.
    friendLink = nullptr;
    ChatSessions().CloseSessionOf(*this);
}
