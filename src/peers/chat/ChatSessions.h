#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <list>

class CUpDownClient;

// What the chat code needs of the chat window: its sessions with peers. The window shows every text as plain text;
// without it the headless default below writes the texts to the log.
class IChatSessions
{
public:
    virtual ~IChatSessions() = default;

    // A message the filters let through: opens the peer's session when needed, counts and shows it.
    virtual void HandleIncomingMessage(CUpDownClient& client, const QString& message) = 0;
    virtual void CloseSessionOf(CUpDownClient& client) = 0;
    virtual bool FindChatItem(const CUpDownClient& client) const = 0;
    // A captcha the peer wants us to solve before it shows our message.
    virtual void DisplayCaptchaChallenge(CUpDownClient& client, const QImage& picture) = 0;
    virtual void ShowStatusText(CUpDownClient& client, const QString& text) = 0;
    // A connection the session asked for stands, or failed.
    virtual void ConnectingResult(CUpDownClient& client, bool success) = 0;

    // The user sends the peer a message from its session. A captcha the peer sent is answered by the next message.
    static void SendMessageTo(CUpDownClient& client, const QString& message);
    // What writing to the peer changes before the text goes out, also for a text that waits for a connection.
    static void NoteMessageTo(CUpDownClient& client);
};

// Without windows: a session is a line in the log per text, the peer's text made printable but otherwise as it came.
class CHeadlessChatSessions final : public IChatSessions
{
public:
    void HandleIncomingMessage(CUpDownClient& client, const QString& message) override;
    void CloseSessionOf(CUpDownClient& client) override;
    bool FindChatItem(const CUpDownClient& client) const override;
    void DisplayCaptchaChallenge(CUpDownClient& client, const QImage& picture) override;
    void ShowStatusText(CUpDownClient& client, const QString& text) override;
    void ConnectingResult(CUpDownClient& client, bool success) override;

    // Opens the peer's session, as the window does when the user starts writing to it.
    void OpenSession(CUpDownClient& client);

private:
    // Oldest first; beyond "MaxMessageSessions" the oldest closes.
    std::list<CUpDownClient*> sessions;
};

// The chat window, or the headless default when none is set.
IChatSessions& ChatSessions();
void SetChatSessions(IChatSessions* sessions);
