/*
 * Holds the chat conversations as tabs, each with a session that owns the log, the sent history
 * and at most one text waiting for a connection. The session at index i always belongs to tab i,
 * so both are added and removed together while the tab bar's signals are blocked. SendText sends
 * at once or stores the text and starts connecting; ConnectAttemptEnded later delivers or drops
 * it. The client's chat state follows this: 1 for an open session, 2 while a text waits, 0 once
 * closed. Incoming messages mark a session as pending, which the blink timer shows until the tab
 * is viewed.
 */
#include "gui/chat/ChatSelector.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "gui/controls/ControlSkin.h"
#include "gui/details/ClientDetailDialog.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/TitleMenu.h"
#include "peers/client/ClientStates.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "platform/Clock.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>

#include <algorithm>

namespace
{
constexpr uint32_t STR_CONNECTING = 220;
constexpr uint32_t STR_FAILED = 221;
constexpr uint32_t STR_DETAILS = 241;
constexpr uint32_t STR_UNKNOWN = 250;
constexpr uint32_t STR_CLOSE = 445;
constexpr uint32_t STR_SESSION_START = 481;
constexpr uint32_t STR_CLIENT = 494;
constexpr uint32_t STR_MESSAGE_FROM = 581;
constexpr uint32_t STR_ADD_FRIEND = 612;
constexpr uint32_t STR_DISCONNECTED = 651;
constexpr uint32_t STR_REMOVE = 654;
constexpr uint32_t STR_OK = 1073;
constexpr uint32_t STR_NEW_MESSAGE = 1266;
constexpr uint32_t STR_CAPTCHA_REQUEST = 1542;

constexpr int POPUP_CHAT = 2;
constexpr int64_t DEFAULT_HISTORY_LINES = 100;
constexpr int HANGING_INDENT_PX = 10;

// Names and texts come from peers: no control or direction mark may reorder or fake a line.
QString PeerName(const CUpDownClient& client)
{
    return client.GetUserName() ? PrintableText(*client.GetUserName()) : QString();
}

CFriend* FriendOf(const CUpDownClient& client)
{
    // Null both when there is no friend list and when the peer is not on it, so a found friend
    // also proves that the list exists.
    return theApp.friendlist ? theApp.friendlist->SearchFriend(client.GetUserHash(), 0, 0) : nullptr;
}
} // namespace

CChatSelector::CChatSelector(QWidget* parent) : CClosableTabCtrl(parent)
{
    setObjectName(QStringLiteral("ChatSelector"));
    setExpanding(false);
    setDocumentMode(true);
    blinkTimer.setInterval(BLINK_INTERVAL_MS);
    connect(&blinkTimer, &QTimer::timeout, this, &CChatSelector::OnBlinkTimer);
    // Covers tab changes made by the user or by Qt. Code that blocks the signals has to call
    // ShowCurrentSession itself.
    connect(this, &QTabBar::currentChanged, this, [this](int) { ShowCurrentSession(); });
}

CChatSelector::~CChatSelector()
{
    // Another object may have been registered since; only this one's own registration is
    // withdrawn.
    if (&ChatSessions() == this)
        SetChatSessions(nullptr);
    DeleteAllSessions();
}

void CChatSelector::Init(QStackedWidget* area, QLineEdit* edit, std::function<bool()> windowShown)
{
    logArea = area;
    messageEdit = edit;
    isWindowShown = std::move(windowShown);
    RefreshIcons();
    blinkTimer.start();
    // Registered last, so that the log area, edit field and icons are in place before others can
    // reach this object.
    SetChatSessions(this);
}

void CChatSelector::RefreshIcons()
{
    tabIcons = {ControlSkin::LoadIcon(QStringLiteral("Chat")), ControlSkin::LoadIcon(QStringLiteral("Message")),
                ControlSkin::LoadIcon(QStringLiteral("MessagePending"))};
    // Puts the new icons on existing tabs from the image number stored in each session.
    for (int tab = 0; tab < count(); ++tab)
        setTabIcon(tab, tabIcons[size_t(std::clamp(sessions[size_t(tab)]->image, 0, 2))]);
}

QString CChatSelector::TabText(const CUpDownClient& client)
{
    QString text = PeerName(client);
    if (text.isEmpty())
        text = QStringLiteral("(%1)").arg(LoadResourceString(STR_UNKNOWN));
    // Qt takes a single '&' in a tab's text as a shortcut mark, so "A&B" has to be passed as
    // "A&&B" to show as written.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void CChatSelector::AddTimeStamp(CHTRichEditCtrl& log) const
{
    if (thePrefs.GetBool(EPref::IRCAddTimestamp))
        log.InsertTextRun(QDateTime::fromSecsSinceEpoch(CClock::GetTime()).toString(QStringLiteral("[HH:mm] ")));
}

void CChatSelector::WriteStatus(CHTRichEditCtrl& log, const QString& text) const
{
    AddTimeStamp(log);
    log.InsertTextInColour(QStringLiteral("*** ") + text + QLatin1Char('\n'), STATUS_COLOUR);
}

void CChatSelector::WriteOwnLine(CHTRichEditCtrl& log, const QString& text) const
{
    AddTimeStamp(log);
    log.InsertTextInColour(thePrefs.GetText(EPref::Nick), OWN_NAME_COLOUR);
    log.InsertTextWithLinks(QStringLiteral(": ") + text + QLatin1Char('\n'));
}

// Returns the session only when it is new. For a client that already has one the result is null,
// and with show set its tab is brought to the front.
ChatSession* CChatSelector::OpenSession(CUpDownClient& client, bool show)
{
    if (show && messageEdit)
        messageEdit->setFocus();
    if (GetChatItem(client))
    {
        if (show)
        {
            setCurrentIndex(GetTabOfClient(&client));
            ShowCurrentSession();
        }
        return nullptr;
    }
    auto session = std::make_unique<ChatSession>();
    session->client = &client;
    auto* log = new CHTRichEditCtrl(logArea);
    log->setObjectName(QStringLiteral("ChatLog"));
    log->setReadOnly(true);
    log->setFrameShape(QFrame::StyledPanel);
    log->document()->setDocumentMargin(3);
    log->SetSkinKey(QStringLiteral("Chat"));
    log->ApplySkinColours();
    // The application's fonts are made after the windows: until the message font changes, the log takes the one
    // made at start.
    const QFont& font = logFontChanged ? logFont : theOvrixApp.GetMessageFont();
    // A Qt font is sized either in points or in pixels and reports -1 for the other, so both are
    // asked before the font counts as usable.
    if (font.pointSizeF() > 0 || font.pixelSize() > 0)
        log->ApplyFont(font);
    log->SetSmileyUse(thePrefs.GetBool(EPref::MessageEnableSmileys));
    // A long line goes on under its text, not under the time stamp and name.
    QTextBlockFormat indent;
    // The first line starts at 10 - 10 = 0 pixels and the wrapped lines at 10.
    indent.setLeftMargin(HANGING_INDENT_PX);
    indent.setTextIndent(-HANGING_INDENT_PX);
    QTextCursor cursor(log->document());
    cursor.setBlockFormat(indent);
    session->log = log;
    if (logArea)
        logArea->addWidget(log);

    AddTimeStamp(*log);
    log->InsertTextInColour(LoadResourceString(STR_SESSION_START) + PeerName(client) + QLatin1Char('\n'),
                            STATUS_COLOUR);
    client.SetChatState(1);

    // TabText is not used here, as its doubled '&' is meant for tab labels only.
    QString title = PeerName(client);
    if (title.isEmpty())
        title = QStringLiteral("(%1)").arg(LoadResourceString(STR_UNKNOWN));
    log->SetTitle(title);
    ChatSession* result = session.get();
    // Stored before addTab so that the new tab's index already has its session. The blocker keeps
    // addTab and setCurrentIndex from running ShowCurrentSession through the signal; it is called
    // directly below instead.
    sessions.push_back(std::move(session));
    const QSignalBlocker quiet(this);
    const int tab = addTab(tabIcons[0], TabText(client));
    // Even without show, the new tab comes to the front when the bar is visible or when it is the
    // only tab.
    if (show || isVisible() || count() == 1)
    {
        setCurrentIndex(tab);
        ShowCurrentSession();
    }
    update();
    return result;
}

ChatSession* CChatSelector::GetChatItem(const CUpDownClient& client) const
{
    for (const auto& session : sessions)
        if (session->client == &client)
            return session.get();
    return nullptr;
}

ChatSession* CChatSelector::GetSessionAt(int tab) const
{
    return tab >= 0 && tab < int(sessions.size()) ? sessions[size_t(tab)].get() : nullptr;
}

ChatSession* CChatSelector::GetCurrentSession() const
{
    return GetSessionAt(currentIndex());
}

int CChatSelector::GetTabOfClient(const CUpDownClient* client) const
{
    // The position in the vector is also the tab index; -1 means that the client has no tab.
    for (size_t tab = 0; tab < sessions.size(); ++tab)
        if (sessions[tab]->client == client)
            return int(tab);
    return -1;
}

void CChatSelector::SetTabImage(int tab, int image)
{
    ChatSession* session = GetSessionAt(tab);
    if (!session)
        return;
    // image indexes the three icons unchecked, so callers must pass 0 to 2. It is stored for
    // RefreshIcons and for the blink timer, which resets tabs that are no longer pending.
    session->image = image;
    setTabIcon(tab, tabIcons[size_t(image)]);
    SetHighlighted(tab, image != 0);
}

void CChatSelector::ShowCurrentSession()
{
    ChatSession* session = GetCurrentSession();
    if (!session)
        return;
    if (logArea)
        logArea->setCurrentWidget(session->log);
    if (messageEdit)
        messageEdit->setFocus();
    // Viewing a session marks it as read: the plain icon returns at once and the timer no longer
    // finds it pending.
    SetTabImage(currentIndex(), 0);
    session->pending = false;
}

bool CChatSelector::SendText(const QString& text)
{
    ChatSession* session = GetCurrentSession();
    if (!session)
        return false;
    const int64_t stored = thePrefs.GetInt(EPref::MaxChatHistoryLines);
    // A stored value below 1 falls back to 100 lines. Room is made before adding: with 100 entries
    // the oldest goes, leaving 99, and the new text makes it 100 again.
    const auto limit = size_t(stored < 1 ? DEFAULT_HISTORY_LINES : stored);
    while (session->history.size() >= limit)
        session->history.pop_front();
    session->history.push_back(text);
    // One past the newest entry, the position from which stepping back reaches the text just sent.
    session->historyPos = int(session->history.size());

    CUpDownClient& client = *session->client;
    // A text already waits for the connection: this one is not sent, so it does not count as sent either.
    if (client.GetChatState() == 2)
        return false;
    if (client.IsSocketConnected())
    {
        IChatSessions::SendMessageTo(client, text);
        WriteOwnLine(*session->log, text);
        return true;
    }
    IChatSessions::NoteMessageTo(client);
    // Kept until ConnectAttemptEnded reports the outcome. There is room for one text only, which
    // is why state 2 turns away further ones above.
    session->waitingMessage = text;
    if (CFriend* entry = client.GetFriend())
    {
        // Set before connecting starts: should the attempt end within the call,
        // ConnectAttemptEnded puts the state back to 1, and a later 2 here would block further
        // texts.
        client.SetChatState(2);
        entry->StartConnecting(*this);
        return true;
    }
    AddTimeStamp(*session->log);
    // Left without a line break on purpose: ConnectAttemptEnded completes the line with " ..." and
    // the result.
    session->log->InsertTextInColour(QStringLiteral("*** ") + LoadResourceString(STR_CONNECTING), STATUS_COLOUR);
    client.SetChatState(2);
    client.TryToConnect(true);
    return true;
}

void CChatSelector::ConnectProgressText(CUpDownClient* client, const QString& text, bool continuesLine)
{
    ChatSession* session = client ? GetChatItem(*client) : nullptr;
    if (!session)
        return;
    if (!continuesLine)
        AddTimeStamp(*session->log);
    session->log->InsertTextInColour(text, STATUS_COLOUR);
}

void CChatSelector::ConnectAttemptEnded(CUpDownClient* client, bool success)
{
    ChatSession* session = client ? GetChatItem(*client) : nullptr;
    // Without a session the peer has no conversation left to keep it: marking it open would keep it for ever.
    if (!session)
        return;
    client->SetChatState(1);
    CHTRichEditCtrl& log = *session->log;
    // A waiting text means that a connecting line is still open in the log, so its result is
    // appended without a time stamp. Without one, the outcome gets a stamped line of its own.
    const bool waiting = !session->waitingMessage.isEmpty();
    if (success && waiting)
    {
        // Emptied before sending, so the text cannot go out a second time if another result
        // arrives. NoteMessageTo was already called for it in SendText.
        const QString text = std::exchange(session->waitingMessage, QString());
        client->SendChatMessage(text);
        log.InsertTextInColour(QStringLiteral(" ...") + LoadResourceString(STR_OK) + QLatin1Char('\n'), STATUS_COLOUR);
        WriteOwnLine(log, text);
    }
    else if (success)
    {
        AddTimeStamp(log);
        log.InsertTextInColour(QStringLiteral("*** Connected\n"), STATUS_COLOUR);
    }
    else if (waiting)
    {
        // The text is dropped rather than tried again; it remains in the session's history.
        session->waitingMessage.clear();
        log.InsertTextInColour(QStringLiteral(" ...") + LoadResourceString(STR_FAILED) + QLatin1Char('\n'),
                               STATUS_COLOUR);
    }
    else
    {
        AddTimeStamp(log);
        log.InsertTextInColour(LoadResourceString(STR_DISCONNECTED) + QLatin1Char('\n'), STATUS_COLOUR);
    }
}

void CChatSelector::ClientReplaced(CUpDownClient* oldClient, CUpDownClient* newClient)
{
    // Only the pointer changes; log, history and waiting text carry over. Sessions hold plain
    // pointers to clients, so this has to happen before the old client goes away.
    if (ChatSession* session = oldClient ? GetChatItem(*oldClient) : nullptr; session && newClient)
        session->client = newClient;
}

void CChatSelector::HandleIncomingMessage(CUpDownClient& client, const QString& message)
{
    // Counted before the session limit is tested, so a message that is then dropped still counts.
    client.AddMessageReceived();
    const QString name = PeerName(client);
    WriteLogFlags(LogFlagStatusBar,
                  FormatPrintf(LoadResourceString(STR_NEW_MESSAGE), name, IPToString(client.GetConnectIP())));
    ChatSession* session = GetChatItem(client);
    bool isNew = false;
    if (!session)
    {
        // At the limit, a message from a peer without a tab is noted in the log above but not
        // shown; peers with an open tab are not affected.
        if (count() >= thePrefs.GetInt(EPref::MaxMessageSessions))
            return;
        // Cannot be null here, since GetChatItem has just found no session for this client.
        session = OpenSession(client, false);
        isNew = true;
    }
    const QString text = PrintableText(message);
    AddTimeStamp(*session->log);
    session->log->InsertTextInColour(name, PEER_NAME_COLOUR);
    session->log->InsertTextWithLinks(QStringLiteral(": ") + text + QLatin1Char('\n'));

    const int tab = GetTabOfClient(&client);
    const bool windowShown = isWindowShown && isWindowShown();
    // Three cases follow: a current tab in a shown window needs no notice, a tab in the background
    // only blinks, and the current tab of a hidden window blinks and may also raise a popup.
    if (tab == currentIndex() && windowShown)
        return;
    session->pending = true;
    if (tab != currentIndex())
        return;
    if ((isNew || thePrefs.GetBool(EPref::NotifierPopEveryChatMessage)) && theApp.ovrixdlg)
        theApp.ovrixdlg->ShowPopupNotification(POPUP_CHAT, LoadResourceString(STR_MESSAGE_FROM) + QLatin1Char(' ') +
                                                               name + QStringLiteral(":'") + text +
                                                               QStringLiteral("'\n"));
}

void CChatSelector::ShowStatusText(CUpDownClient& client, const QString& text)
{
    if (ChatSession* session = GetChatItem(client))
        WriteStatus(*session->log, text);
}

void CChatSelector::DisplayCaptchaChallenge(CUpDownClient& client, const QImage& picture)
{
    ChatSession* session = GetChatItem(client);
    if (!session)
        return;
    AddTimeStamp(*session->log);
    session->log->InsertTextInColour(QStringLiteral("*** ") + LoadResourceString(STR_CAPTCHA_REQUEST), STATUS_COLOUR);
    session->log->InsertBitmap(picture);
    session->log->InsertTextRun(QStringLiteral("\n"));
}

void CChatSelector::RemoveSessionTab(int tab)
{
    // tab must be valid; callers check it. The session leaves the vector before the tab goes, and
    // the blocked signals keep ShowCurrentSession from running while the two differ. The local
    // pointer keeps the session alive until its log has been taken out of the stack and deleted.
    std::unique_ptr<ChatSession> session = std::move(sessions[size_t(tab)]);
    sessions.erase(sessions.begin() + tab);
    {
        const QSignalBlocker quiet(this);
        removeTab(tab);
    }
    if (logArea)
        logArea->removeWidget(session->log);
    delete session->log;
    update();
}

void CChatSelector::CloseSessionOf(CUpDownClient* client)
{
    // A null client stands for the current tab.
    const int tab = client ? GetTabOfClient(client) : currentIndex();
    ChatSession* session = GetSessionAt(tab);
    if (!session)
        return;
    // The client is reset while the session still exists, as RemoveSessionTab destroys it.
    // DeleteAllSessions skips this step and leaves the clients' states as they are.
    session->client->SetChatState(0);
    session->client->SetChatCaptchaState(CAPTCHA_NONE);
    RemoveSessionTab(tab);
    if (count() > 0)
    {
        const QSignalBlocker quiet(this);
        // Picks the tab that moved into the gap, or the new last one: closing index 2 of three
        // tabs leaves two, and min(2, 1) selects index 1.
        setCurrentIndex(std::min(tab, count() - 1));
    }
    ShowCurrentSession();
}

void CChatSelector::DeleteAllSessions()
{
    // Removing from the end keeps the remaining indexes matched to their tabs.
    while (!sessions.empty())
        RemoveSessionTab(int(sessions.size()) - 1);
}

void CChatSelector::SetSmileyUseAll(bool on)
{
    for (const auto& session : sessions)
        session->log->SetSmileyUse(on);
}

void CChatSelector::ApplyFontAll(const QFont& font)
{
    // Remembered as well as applied, so that sessions opened later get this font instead of the
    // one made at start.
    logFont = font;
    logFontChanged = true;
    for (const auto& session : sessions)
        session->log->ApplyFont(font);
}

void CChatSelector::OnBlinkTimer()
{
    // One phase serves all tabs and the dialog's indicator, so they switch between images 1 and 2
    // in step.
    blinkPhase = !blinkPhase;
    bool anyPending = false;
    for (int tab = 0; tab < count(); ++tab)
    {
        const ChatSession& session = *sessions[size_t(tab)];
        if (session.pending)
        {
            anyPending = true;
            SetTabImage(tab, blinkPhase ? 1 : 2);
        }
        else if (session.image != 0)
            SetTabImage(tab, 0);
    }
    if (anyPending)
    {
        if (dialog)
            dialog->SetMessageIndicator(blinkPhase ? 1 : 2);
        // Remembers that the indicator has been lit, so that once nothing is pending the dialog is
        // told 0 a single time and not at each tick.
        indicatorCleared = false;
    }
    else if (!indicatorCleared)
    {
        if (dialog)
            dialog->SetMessageIndicator(0);
        indicatorCleared = true;
    }
}

CTitleMenu* CChatSelector::BuildTabMenu(int tab)
{
    ChatSession* session = GetSessionAt(tab);
    // There is no session when the click missed the tabs, and then no menu either. Otherwise the
    // caller has to delete the menu.
    if (!session)
        return nullptr;
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(LoadResourceString(STR_CLIENT), true);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_DETAIL, LoadResourceString(STR_DETAILS),
                     QStringLiteral("CLIENTDETAILS"));
    if (FriendOf(*session->client))
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_REMOVEFRIEND, LoadResourceString(STR_REMOVE),
                         QStringLiteral("DELETEFRIEND"));
    else
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_ADDFRIEND, LoadResourceString(STR_ADD_FRIEND),
                         QStringLiteral("ADDFRIEND"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CLOSE_TAB, LoadResourceString(STR_CLOSE));
    return menu;
}

void CChatSelector::OnTabCommand(int command, int tab)
{
    ChatSession* session = GetSessionAt(tab);
    if (!session)
        return;
    CUpDownClient& client = *session->client;
    switch (command)
    {
    case MP_DETAIL:
    {
        CClientDetailDialog details(&client, nullptr, this);
        details.DoModal();
        break;
    }
    case MP_ADDFRIEND:
        // Asked again because the friend list may have changed while the menu was open.
        if (theApp.friendlist && !FriendOf(client))
            theApp.friendlist->AddFriendFromClient(client);
        break;
    case MP_REMOVEFRIEND:
        if (CFriend* entry = FriendOf(client))
            theApp.friendlist->RemoveFriend(entry);
        break;
    case MP_CLOSE_TAB:
        // The session and its tab are gone after this call, so nothing below may use them.
        CloseSessionOf(&client);
        break;
    default:
        CClosableTabCtrl::OnCommand(command);
        break;
    }
}

void CChatSelector::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu opened from the keyboard has no meaningful mouse position, so it applies to the
    // current tab.
    const int tab = event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : HitTestTab(event->pos());
    CTitleMenu* menu = BuildTabMenu(tab);
    if (!menu)
        return;
    QPointer<CChatSelector> self(this);
    const int command = menu->TrackPopupMenu(event->globalPos());
    delete menu;
    if (self && command > 0)
        OnTabCommand(command, tab);
}
