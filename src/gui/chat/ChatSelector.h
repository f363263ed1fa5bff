#pragma once

#include "gui/controls/ClosableTabCtrl.h"
#include "peers/chat/ChatSessions.h"
#include "peers/friends/FriendConnectionListener.h"

#include <QFont>
#include <QIcon>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class CHTRichEditCtrl;
class CTitleMenu;
class CovrixDlg;
class CUpDownClient;
class QLineEdit;
class QStackedWidget;

// One conversation: the peer (not owned; its destructor closes the session), the log, the text that waits for a
// connection, whether something arrived unseen, and the texts the user sent, oldest first.
struct ChatSession
{
    CUpDownClient* client = nullptr;
    CHTRichEditCtrl* log = nullptr;
    QString waitingMessage;
    bool pending = false;
    std::deque<QString> history;
    int historyPos = 0;
    // The tab's picture: 0 quiet, 1 and 2 the two blink phases.
    int image = 0;
};

// The tabs of the chat window, one session per peer, each with its log in the owner's log area. It sends the
// user's texts, holds one back while the peer is being connected, shows progress, status and captchas, blinks the
// tabs of unseen messages and drives the main window's message indicator.
class CChatSelector final : public CClosableTabCtrl, public CFriendConnectionListener, public IChatSessions
{
    Q_OBJECT

public:
    static constexpr int BLINK_INTERVAL_MS = 1500;
    static constexpr int MP_DETAIL = 10103;
    static constexpr int MP_ADDFRIEND = 10104;
    static constexpr int MP_REMOVEFRIEND = 10105;
    // Colours 0x00BBGGRR.
    static constexpr uint32_t STATUS_COLOUR = 0x008000;
    static constexpr uint32_t OWN_NAME_COLOUR = 0x00C000;
    static constexpr uint32_t PEER_NAME_COLOUR = 0xFF8000;

    explicit CChatSelector(QWidget* parent = nullptr);
    ~CChatSelector() override;

    // The area the logs are shown in, the edit that gets the focus, and whether the chat window is on screen.
    void Init(QStackedWidget* logArea, QLineEdit* messageEdit, std::function<bool()> windowShown);
    void SetMainDialog(CovrixDlg* mainDialog) { dialog = mainDialog; }

    // Null when the peer had a session already (then shown when asked).
    ChatSession* OpenSession(CUpDownClient& client, bool show);
    // False without a shown session, or while a text waits for the connection: it then stays in the edit.
    bool SendText(const QString& text);
    void ShowCurrentSession();
    // Null closes the shown session.
    void CloseSessionOf(CUpDownClient* client);
    ChatSession* GetChatItem(const CUpDownClient& client) const;
    ChatSession* GetCurrentSession() const;
    ChatSession* GetSessionAt(int tab) const;
    int GetTabOfClient(const CUpDownClient* client) const;
    void SetSmileyUseAll(bool on);
    void ApplyFontAll(const QFont& font);
    void DeleteAllSessions();
    void RefreshIcons();

    // One blink step; the timer runs it every 1.5 s.
    void OnBlinkTimer();
    bool IsBlinkTimerActive() const { return blinkTimer.isActive(); }

    // The tab's menu as it opens now, and its commands; the caller owns the menu.
    CTitleMenu* BuildTabMenu(int tab);
    void OnTabCommand(int command, int tab);

    // IChatSessions
    void HandleIncomingMessage(CUpDownClient& client, const QString& message) override;
    void CloseSessionOf(CUpDownClient& client) override { CloseSessionOf(&client); }
    bool FindChatItem(const CUpDownClient& client) const override { return GetChatItem(client) != nullptr; }
    void DisplayCaptchaChallenge(CUpDownClient& client, const QImage& picture) override;
    void ShowStatusText(CUpDownClient& client, const QString& text) override;
    void ConnectingResult(CUpDownClient& client, bool success) override { ConnectAttemptEnded(&client, success); }

    // CFriendConnectionListener
    void ConnectProgressText(CUpDownClient* client, const QString& text, bool continuesLine) override;
    void ConnectAttemptEnded(CUpDownClient* client, bool success) override;
    void ClientReplaced(CUpDownClient* oldClient, CUpDownClient* newClient) override;

    // The tab text for a peer: its name or "(Unknown)", ampersands doubled so that each shows once.
    static QString TabText(const CUpDownClient& client);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void AddTimeStamp(CHTRichEditCtrl& log) const;
    void WriteStatus(CHTRichEditCtrl& log, const QString& text) const;
    void WriteOwnLine(CHTRichEditCtrl& log, const QString& text) const;
    void SetTabImage(int tab, int image);
    void RemoveSessionTab(int tab);

    QStackedWidget* logArea = nullptr;
    QLineEdit* messageEdit = nullptr;
    std::function<bool()> isWindowShown;
    CovrixDlg* dialog = nullptr;
    std::vector<std::unique_ptr<ChatSession>> sessions;
    std::array<QIcon, 3> tabIcons;
    QTimer blinkTimer;
    bool blinkPhase = false;
    bool indicatorCleared = false;
    QFont logFont;
    bool logFontChanged = false;
};
