#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <array>

class CChatSelector;
class CFriend;
class CFriendListCtrl;
class CIconStatic;
class CovrixDlg;
class CSmileySelector;
class CSplitterControl;
class CToolBarCtrlX;
class CUpDownClient;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The Messages page of the main window: the friend list with the selected friend's details on the left, the chat
// sessions as tabs on the right with the message edit, the smiley button, Send and Close below them, and a splitter
// between the two columns whose place is kept in SplitterbarPositionFriend.
class CChatWnd final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int IDD = 165;
    static constexpr int MESSAGE_MAX_LENGTH = 450;
    static constexpr int SPLITTER_DEFAULT = 170;
    static constexpr int SPLITTER_MIN_STORED = 170;
    static constexpr int SPLITTER_MAX_STORED = 400;
    static constexpr int SPLITTER_MIN_DRAG = 172;
    static constexpr int SPLITTER_MAX_DRAG = 398;
    static constexpr int SMILEY_COMMAND = 2844;
    // A double click on the friends' icon opens the preferences at the messages page.
    static constexpr int MESSAGES_PREFERENCES_PAGE = 2981;

    explicit CChatWnd(CovrixDlg* mainDialog, QWidget* parent = nullptr);
    ~CChatWnd() override;

    // Send Message of the client lists and the friend list; a peer without a user name cannot be chatted with.
    void StartChatWith(CUpDownClient& client);
    // The page the client lists open chats through; null while there is none.
    static CChatWnd* GetInstance() { return instance; }
    void UpdateFriendsCount(int count);
    // Null shows "-" everywhere.
    void ShowFriendInfo(const CFriend* entry);
    void ShowSelectedFriendInfo();
    void ApplyLanguage();
    void RefreshIcons();
    // Moves the splitter by delta pixels and lays the two columns out again.
    void DoResize(int delta);
    // Up (-1) or Down (+1) through the shown session's sent texts.
    void RecallHistory(int direction);
    void OnSend();
    void ShowSmileys();

    CChatSelector& GetChatSelector() const { return *chatSelector; }
    CFriendListCtrl& GetFriendList() const { return *friendList; }
    QLineEdit& GetMessageEdit() const { return *messageEdit; }
    CSplitterControl& GetSplitter() const { return *splitter; }
    QLabel& GetFriendsTitle() const { return *friendsTitle; }
    QLabel& GetFriendsIcon() const { return *friendsIcon; }
    QLabel& GetInfoValue(int index) const { return *infoValues[size_t(index)]; }
    int GetSplitterPosition() const { return splitterX; }
    QPushButton& GetSendButton() const { return *sendButton; }
    QPushButton& GetCloseButton() const { return *closeButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void LayoutControls();
    bool IsShownToUser() const;
    void SetInfoValue(int index, const QString& text);

    CovrixDlg* dialog = nullptr;
    QLabel* friendsIcon = nullptr;
    QLabel* friendsTitle = nullptr;
    CFriendListCtrl* friendList = nullptr;
    CIconStatic* infoBox = nullptr;
    std::array<QLabel*, 6> infoCaptions{};
    std::array<QLabel*, 6> infoValues{};
    QLabel* messagesIcon = nullptr;
    QLabel* messagesTitle = nullptr;
    CChatSelector* chatSelector = nullptr;
    QStackedWidget* logArea = nullptr;
    CToolBarCtrlX* formatToolbar = nullptr;
    QLineEdit* messageEdit = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* closeButton = nullptr;
    CSplitterControl* splitter = nullptr;
    QPointer<CSmileySelector> smileySelector;
    int splitterX = SPLITTER_DEFAULT;
    static inline CChatWnd* instance = nullptr;
};
