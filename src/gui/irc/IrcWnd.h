#pragma once

#include "services/irc/IrcWindowLink.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CHTRichEditCtrl;
class CIrcChannelListCtrl;
class CIrcChannelTabCtrl;
class CIrcMain;
class CIrcNickListCtrl;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolBar;
struct Channel;

// The IRC page of the main window: the status, channel-list, channel and private tabs, the nick list and the
// channel list, the message edit with its format buttons, and Connect, Close and Send. It owns the IRC client and
// shows what it reports.
class CIrcWnd final : public QWidget, public CIrcWindowLink
{
    Q_OBJECT

public:
    enum : int
    {
        IDC_BN_IRCCONNECT = 2459,
        IDC_CLOSECHAT = 2071,
        IDC_CHATSEND = 2433,
        IDC_SMILEY = 2844,
        IDC_BOLD = 2955,
        IDC_UNDERLINE = 2954,
        IDC_COLOUR = 2953,
        IDC_RESET = 2843,
    };

    explicit CIrcWnd(QWidget* parent = nullptr);
    ~CIrcWnd() override;

    void OnInitDialog();
    void ApplyLanguage();
    void ApplyFont(const QFont& font);
    bool OnCommand(int id);

    // CIrcWindowLink
    void AddStatusLine(const QString& text, bool highlight, int replyCode) override;
    void SetConnectedState(bool connected) override;
    void SetLoggedIn(bool on) override { loggedIn = on; }
    void SetChannelTopic(const QString& channel, const QString& topic) override;
    void AddChannelMessage(const QString& channel, const QString& nick, const QString& text) override;
    void AddChannelInfo(const QString& channel, const QString& text) override;
    void AddNoticeLine(const QString& target, const QString& source, const QString& text) override;
    void ApplyModeChange(const QString& channel, const QString& nick, const QString& modes,
                         const QString& parameters) override;
    void SetNickPrefixes(const QString& letters, const QString& symbols) override;
    void SetChannelModes(const QString& a, const QString& b, const QString& c, const QString& d) override;
    void SetNickListVisible(bool visible) override;
    void AddNick(const QString& channel, const QString& nick) override;
    bool DropNick(const QString& channel, const QString& nick) override;
    bool RenameNick(const QString& oldNick, const QString& newNick) override;
    void RemoveNickEverywhere(const QString& nick, const QString& message) override;
    void CloseChannelTab(const QString& channel) override;
    void ResetChannelList() override;
    void MarkChannelListPending() override;
    bool AddChannel(const QString& name, const QString& users, const QString& topic) override;
    void PlaySoundFile(const QString& path) override;

    void AddInfoLine(const QString& channel, const QString& text, bool select = false);
    void WriteChannelLine(Channel& channel, const QString& text);
    bool IsConnected() const { return connected; }
    bool IsLoggedIn() const { return loggedIn; }
    void SendIfConnected(const QString& line);
    void SetSendFileString(const QString& text) { sendFileString = text; }
    const QString& GetSendFileString() const { return sendFileString; }
    static QString StripFormatting(const QString& text);
    // A typed nick as the connect button takes it: trimmed, cut before the first sign, at most 25 characters.
    static QString CleanNick(const QString& typed);
    static bool NeedsNewNick(const QString& nick);
    // Asks for a nick; the default asks the user with the input box. Tests give their own.
    void SetNickQuestion(std::function<QString(const QString&)> question) { nickQuestion = std::move(question); }
    void SetSoundPlayer(std::function<void(const QString&)> player) { soundPlayer = std::move(player); }
    void UpdateChannelChildWindowsSize();
    void CloseTab(int index);
    void Send();
    void CompleteNick();
    void ShowChannelList(bool show);

    // The IRC page of the main window that holds this widget (or whose dialog it is); null without one.
    static CIrcWnd* FindInMainWindow(const QWidget* widget);

    CIrcMain& GetIrcMain() const { return *ircMain; }
    CIrcChannelTabCtrl& GetChannelTabs() const { return *channelTabs; }
    CIrcNickListCtrl& GetNickList() const { return *nickList; }
    CIrcChannelListCtrl& GetChannelList() const { return *channelList; }
    QLineEdit& GetInputBox() const { return *inputBox; }
    QPushButton& GetConnectButton() const { return *connectButton; }
    CHTRichEditCtrl* CreatePane(const QString& title, bool hangingIndent) const;
    void RenderIrcText(const QString& text, CHTRichEditCtrl& log, uint32_t lineColour);

    // The help topic of the window, opened by F1 anywhere in it.
    static constexpr uint32_t HELP_ID = 206;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnConnectButton();
    void InsertCode(const QString& code, bool afterSelection);
    void ChooseColour();
    void InsertColour(int index);
    void UpdateSendButton();
    void Stamp(CHTRichEditCtrl& log) const;

    std::unique_ptr<CIrcMain> ircMain;
    CIrcNickListCtrl* nickList = nullptr;
    CIrcChannelListCtrl* channelList = nullptr;
    CIrcChannelTabCtrl* channelTabs = nullptr;
    QStackedWidget* paneStack = nullptr;
    QSplitter* splitter = nullptr;
    QLineEdit* inputBox = nullptr;
    QPushButton* connectButton = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* sendButton = nullptr;
    QToolBar* formatBar = nullptr;
    QString sendFileString;
    bool connected = false;
    bool loggedIn = false;
    bool initialised = false;
    std::function<QString(const QString&)> nickQuestion;
    std::function<void(const QString&)> soundPlayer;
};
