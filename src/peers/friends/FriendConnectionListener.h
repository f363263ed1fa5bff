#pragma once

#include <QString>

class CUpDownClient;

// Someone waiting for a friend's connection attempt: the chat window, which writes the progress into the session.
// The client may be null when the friend has none yet.
class CFriendConnectionListener
{
public:
    virtual ~CFriendConnectionListener() = default;
    // continuesLine: the text ends the line the previous one began.
    virtual void ConnectProgressText(CUpDownClient* client, const QString& text, bool continuesLine) = 0;
    virtual void ConnectAttemptEnded(CUpDownClient* client, bool success) = 0;
    // The attempt goes on with another client object for the same friend.
    virtual void ClientReplaced(CUpDownClient* oldClient, CUpDownClient* newClient) = 0;
};
