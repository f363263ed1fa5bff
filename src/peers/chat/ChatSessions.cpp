/*
 * Tracks which peers have an open chat and writes their messages and status texts to the log,
 * unless another IChatSessions is installed. An incoming message opens the session, is counted and
 * then logged. An outgoing one first updates the peer's counters and captcha state and is then
 * handed to the peer. The list holds plain pointers it does not own, so a peer must leave through
 * CloseSessionOf before it is deleted.
 */
#include "peers/chat/ChatSessions.h"

#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "peers/client/UpDownClient.h"

#include <algorithm>

namespace
{
constexpr uint32_t STRING_CHAT_MESSAGE = 62801;
constexpr uint32_t STRING_CHAT_STATUS = 62802;
constexpr uint32_t STRING_CHAT_CAPTCHA = 62803;
constexpr uint32_t STRING_CHAT_CONNECTED = 62804;
constexpr uint32_t STRING_CHAT_NOT_CONNECTED = 62805;

IChatSessions* installed = nullptr;

QString PeerText(const CUpDownClient& client)
{
    const QString name = client.GetUserName() ? PrintableText(*client.GetUserName()) : QString();
    return QStringLiteral("'%1' (%2)").arg(name, IPToString(client.GetConnectIP()));
}
} // namespace

void IChatSessions::SendMessageTo(CUpDownClient& client, const QString& message)
{
    // The captcha state moves before the text is handed over, so SendChatMessage already finds the
    // new state.
    NoteMessageTo(client);
    client.SendChatMessage(message);
}

void IChatSessions::NoteMessageTo(CUpDownClient& client)
{
    client.AddMessageSent();
    // Writing to a peer shows it is no spammer to us.
    client.SetSpammer(false);
    // After a received captcha this text counts as the answer, and later texts leave that state
    // alone. From the other states, a sent challenge included, writing to the peer moves it to
    // accepting.
    if (client.GetChatCaptchaState() == CAPTCHA_RECEIVED)
        client.SetChatCaptchaState(CAPTCHA_SOLUTION_SENT);
    else if (client.GetChatCaptchaState() != CAPTCHA_SOLUTION_SENT)
        client.SetChatCaptchaState(CAPTCHA_ACCEPTING);
}

void CHeadlessChatSessions::OpenSession(CUpDownClient& client)
{
    if (FindChatItem(client))
        return;
    // At least one session is allowed even when the setting is zero or negative. A limit of zero
    // would make the loop below call front() on an empty list.
    const auto limit = size_t(std::max<int64_t>(1, thePrefs.GetInt(EPref::MaxMessageSessions)));
    // CloseSessionOf takes the front peer off the list, so the loop ends. It can close several
    // sessions when the setting was lowered meanwhile.
    while (sessions.size() >= limit)
        CloseSessionOf(*sessions.front());
    sessions.push_back(&client);
    client.SetChatState(1);
}

void CHeadlessChatSessions::HandleIncomingMessage(CUpDownClient& client, const QString& message)
{
    OpenSession(client);
    client.AddMessageReceived();
    WriteLog(FormatPrintf(LoadResourceString(STRING_CHAT_MESSAGE), PeerText(client), PrintableText(message)));
}

void CHeadlessChatSessions::CloseSessionOf(CUpDownClient& client)
{
    const auto found = std::find(sessions.begin(), sessions.end(), &client);
    // A peer without a session keeps its chat state untouched.
    if (found == sessions.end())
        return;
    sessions.erase(found);
    client.SetChatState(0);
}

bool CHeadlessChatSessions::FindChatItem(const CUpDownClient& client) const
{
    return std::find(sessions.begin(), sessions.end(), &client) != sessions.end();
}

void CHeadlessChatSessions::DisplayCaptchaChallenge(CUpDownClient& client, const QImage& picture)
{
    WriteLog(FormatPrintf(LoadResourceString(STRING_CHAT_CAPTCHA), PeerText(client), unsigned(picture.width()),
                          unsigned(picture.height())));
}

void CHeadlessChatSessions::ShowStatusText(CUpDownClient& client, const QString& text)
{
    WriteLog(FormatPrintf(LoadResourceString(STRING_CHAT_STATUS), PeerText(client), text));
}

void CHeadlessChatSessions::ConnectingResult(CUpDownClient& client, bool success)
{
    WriteLog(FormatPrintf(LoadResourceString(success ? STRING_CHAT_CONNECTED : STRING_CHAT_NOT_CONNECTED),
                          PeerText(client)));
}

IChatSessions& ChatSessions()
{
    static CHeadlessChatSessions headless;
    // The default object lives on while another is installed, so its sessions are still there when
    // null is set again.
    return installed ? *installed : headless;
}

void SetChatSessions(IChatSessions* sessions)
{
    installed = sessions;
}
