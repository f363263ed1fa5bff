/*
 * Builds the Messages page by hand: one pass creates the controls, another places them from the
 * window size and a single splitter position. User input arrives through button signals and an
 * event filter on the edit, the friend list and the friends' icon, and ends in a few handlers that
 * pass texts and sessions to the tab control. The details box is filled again from scratch for the
 * friend it is given, preferring live data from a linked client to what the friend entry has
 * stored. Controls must exist before icons, texts or geometry are applied, which fixes the order
 * of steps in the constructor.
 */
#include "gui/chat/ChatWnd.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/crypto/HashCoding.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "gui/chat/ChatSelector.h"
#include "gui/chat/FriendListCtrl.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/IconStatic.h"
#include "gui/controls/SmileySelector.h"
#include "gui/controls/SplitterControl.h"
#include "gui/controls/ToolBarCtrlX.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"

#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>

namespace
{
constexpr uint32_t STR_MESSAGES = 386;
constexpr uint32_t STR_FRIENDS = 387;
constexpr uint32_t STR_SEND = 388;
constexpr uint32_t STR_CLOSE = 389;
constexpr uint32_t STR_NAME = 448;
constexpr uint32_t STR_HASH = 449;
constexpr uint32_t STR_SOFTWARE = 450;
constexpr uint32_t STR_IDENT_OK = 1036;
constexpr uint32_t STR_IDENT_INVALID = 1037;
constexpr uint32_t STR_IDENT_NONE = 1038;
constexpr uint32_t STR_DOWNLOADED = 1294;
constexpr uint32_t STR_UPLOADED = 1295;
constexpr uint32_t STR_IDENTIFICATION = 1296;
constexpr uint32_t STR_INFO = 1311;

// Name, hash, software, identification, uploaded, downloaded: the order of the info rows.
constexpr std::array<uint32_t, 6> INFO_CAPTIONS = {STR_NAME,           STR_HASH,     STR_SOFTWARE,
                                                   STR_IDENTIFICATION, STR_UPLOADED, STR_DOWNLOADED};
// Pixel sizes for LayoutControls, which computes each rectangle itself. Only the inside of the
// info box is left to a Qt layout.
constexpr int MARGIN = 6;
constexpr int TITLE_HEIGHT = 20;
constexpr int INFO_HEIGHT = 132;
constexpr int BUTTON_WIDTH = 76;
constexpr int ROW_HEIGHT = 26;
constexpr int SMILEY_BUTTON = 26;

QString Unknown()
{
    return QStringLiteral("?");
}

// Tests run from the least to the most specific: without credits there is nothing to judge and "?"
// is shown, without secure identification on our side the answer is the "none" text for every
// peer, and only then does the peer's own state count, asked for the IP it is connected with.
QString IdentificationText(const CUpDownClient& client)
{
    const CClientCredits* credits = client.Credits();
    if (!credits)
        return Unknown();
    if (!theApp.clientcredits || !theApp.clientcredits->IsSecureIdentAvailable())
        return LoadResourceString(STR_IDENT_NONE);
    switch (credits->GetIdentStateForIP(client.GetConnectIP()))
    {
    case IDENT_IDENTIFIED:
        return LoadResourceString(STR_IDENT_OK);
    case IDENT_NOT_AVAILABLE:
        return LoadResourceString(STR_IDENT_NONE);
    // Every state without a case of its own is reported as invalid, so a state added to the
    // enumeration lands here until it gets one.
    default:
        return LoadResourceString(STR_IDENT_INVALID);
    }
}
} // namespace

// The order matters. BuildControls comes first because the later steps use its pointers unchecked,
// and the stored splitter position is read before LayoutControls uses it. The friend list gets
// this page through Init before the registry fills it.
CChatWnd::CChatWnd(CovrixDlg* mainDialog, QWidget* parent) : QWidget(parent), dialog(mainDialog)
{
    setObjectName(QStringLiteral("ChatWnd"));
    BuildControls();
    RefreshIcons();
    messageEdit->setMaxLength(MESSAGE_MAX_LENGTH);
    // The selector gets a callback instead of a fixed flag, so it can ask at any moment whether
    // the page is on screen.
    chatSelector->Init(logArea, messageEdit, [this] { return IsShownToUser(); });
    chatSelector->SetMainDialog(dialog);
    friendList->Init(this);
    // The stored range is slightly wider than the drag range. A stored 500 becomes 400 here and is
    // used as such, while the first drag brings it down to at most 398.
    splitterX =
        std::clamp(int(thePrefs.GetInt(EPref::SplitterbarPositionFriend)), SPLITTER_MIN_STORED, SPLITTER_MAX_STORED);
    // splitterX is the left edge of the bar; the range handed over is shifted by half the bar's
    // thickness.
    splitter->SetRange(SPLITTER_MIN_DRAG + CSplitterControl::THICKNESS / 2,
                       SPLITTER_MAX_DRAG + CSplitterControl::THICKNESS / 2);
    ApplyLanguage();
    ShowFriendInfo(nullptr);
    if (theApp.friendlist)
        theApp.friendlist->FillListControl();
    LayoutControls();
    // Set last, so GetInstance never hands out a page whose controls are still being built.
    instance = this;
}

CChatWnd::~CChatWnd()
{
    // A page created later may have taken over the pointer, and it must not be cleared then.
    if (instance == this)
        instance = nullptr;
    // The popup is created without a parent, so it is deleted here. The QPointer is null if it has
    // gone already, and deleting null does nothing.
    delete smileySelector.data();
}

// Creates the controls and connects them, without final positions or translated texts;
// LayoutControls and ApplyLanguage supply those.
void CChatWnd::BuildControls()
{
    friendsIcon = new QLabel(this);
    friendsTitle = new QLabel(this);
    friendList = new CFriendListCtrl(this);
    infoBox = new CIconStatic(this);
    auto* grid = new QGridLayout(infoBox);
    grid->setContentsMargins(8, 18, 8, 6);
    grid->setVerticalSpacing(3);
    for (size_t row = 0; row < infoCaptions.size(); ++row)
    {
        infoCaptions[row] = new QLabel(infoBox);
        infoValues[row] = new QLabel(infoBox);
        // What a peer calls itself is shown as it is, never as markup.
        infoValues[row]->setTextFormat(Qt::PlainText);
        infoValues[row]->setObjectName(QStringLiteral("FriendInfo%1").arg(row));
        // A long value (a hash) is cut at the box's edge rather than squeezing the captions beside it.
        infoValues[row]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(infoCaptions[row], int(row), 0);
        grid->addWidget(infoValues[row], int(row), 1);
    }
    grid->setColumnStretch(1, 1);
    messagesIcon = new QLabel(this);
    messagesTitle = new QLabel(this);
    chatSelector = new CChatSelector(this);
    logArea = new QStackedWidget(this);
    logArea->setObjectName(QStringLiteral("ChatLogArea"));
    formatToolbar = new CToolBarCtrlX(this);
    formatToolbar->setObjectName(QStringLiteral("TextFormatToolbar"));
    formatToolbar->setIconSize(QSize(16, 16));
    QAction* smileys = formatToolbar->AddButton(SMILEY_COMMAND);
    connect(smileys, &QAction::triggered, this, &CChatWnd::ShowSmileys);
    messageEdit = new QLineEdit(this);
    messageEdit->setObjectName(QStringLiteral("MessageEdit"));
    messageEdit->installEventFilter(this);
    sendButton = new QPushButton(this);
    sendButton->setDefault(true);
    closeButton = new QPushButton(this);
    connect(sendButton, &QPushButton::clicked, this, &CChatWnd::OnSend);
    connect(closeButton, &QPushButton::clicked, this, [this] { chatSelector->CloseSessionOf(nullptr); });
    // The tab index is turned into a peer first because sessions are closed by peer. An index
    // without a session is ignored; passing null on instead would close the shown session.
    connect(chatSelector, &CClosableTabCtrl::CloseRequested, this,
            [this](int tab)
            {
                if (ChatSession* session = chatSelector->GetSessionAt(tab))
                    chatSelector->CloseSessionOf(session->client);
            });
    // These two signals cover clicks and activation; moving through the list with the keys is
    // caught in eventFilter.
    connect(friendList, &QAbstractItemView::clicked, this, [this] { ShowSelectedFriendInfo(); });
    connect(friendList, &QAbstractItemView::activated, this, [this] { ShowSelectedFriendInfo(); });
    friendList->installEventFilter(this);
    friendsIcon->installEventFilter(this);
    splitter = new CSplitterControl(this);
    splitter->Create(QRect(SPLITTER_DEFAULT, TITLE_HEIGHT + MARGIN, CSplitterControl::THICKNESS, 200), this);
    splitter->setObjectName(QStringLiteral("FriendSplitter"));
    connect(splitter, &CSplitterControl::Moved, this, &CChatWnd::DoResize);
}

// Places both columns from the current size and splitterX, so it can be repeated at any time. At
// 800 by 600 with splitterX 170, the left column is 164 wide, the list runs from y 26 to 458 and
// the info box starts at 462. The lower limits keep sizes positive in a very small window.
void CChatWnd::LayoutControls()
{
    const int w = width();
    const int h = height();
    const int top = MARGIN + TITLE_HEIGHT;
    const int leftWidth = std::max(1, splitterX - MARGIN);
    friendsIcon->setGeometry(MARGIN, MARGIN, 16, 16);
    friendsTitle->setGeometry(MARGIN + 20, MARGIN, leftWidth - 20, 16);
    // The box sits at the bottom, but never starts less than 40 pixels below the top of the list,
    // which leaves the list at least 36 pixels high.
    const int infoTop = std::max(top + 40, h - MARGIN - INFO_HEIGHT);
    friendList->setGeometry(MARGIN, top, leftWidth, infoTop - top - 4);
    friendList->setColumnWidth(0, std::max(40, leftWidth - 4));
    infoBox->setGeometry(MARGIN, infoTop, leftWidth, INFO_HEIGHT);
    splitter->setGeometry(splitterX, top, CSplitterControl::THICKNESS, std::max(1, h - top - MARGIN));

    const int right = splitterX + CSplitterControl::THICKNESS + 4;
    const int rightWidth = std::max(1, w - right - MARGIN);
    messagesIcon->setGeometry(right, MARGIN, 16, 16);
    messagesTitle->setGeometry(right + 20, MARGIN, rightWidth - 20, 16);
    // Tabs come and go without a new layout: the row keeps the height of one tab.
    const int tabHeight = std::max(chatSelector->sizeHint().height(), chatSelector->fontMetrics().height() + 12);
    chatSelector->setGeometry(right, top, rightWidth, tabHeight);
    const int bottom = h - MARGIN - ROW_HEIGHT;
    logArea->setGeometry(right, top + tabHeight, rightWidth, std::max(1, bottom - top - tabHeight - 4));
    formatToolbar->setGeometry(right, bottom, SMILEY_BUTTON, ROW_HEIGHT);
    // Counted back from the right edge: at width 800 the column ends at 794, Send starts at 638
    // and Close at 718. The edit takes what is left between the smiley button and Send, with 4
    // pixels free on either side.
    const int buttonsLeft = right + rightWidth - 2 * BUTTON_WIDTH - 4;
    messageEdit->setGeometry(right + SMILEY_BUTTON + 4, bottom, std::max(1, buttonsLeft - right - SMILEY_BUTTON - 8),
                             ROW_HEIGHT);
    sendButton->setGeometry(buttonsLeft, bottom, BUTTON_WIDTH, ROW_HEIGHT);
    closeButton->setGeometry(buttonsLeft + BUTTON_WIDTH + 4, bottom, BUTTON_WIDTH, ROW_HEIGHT);
}

// The sum is clamped, not the delta: from 390, a move of 20 gives 398. The clamped value is what
// gets stored, and the new layout puts the bar itself back within the limits.
void CChatWnd::DoResize(int delta)
{
    splitterX = std::clamp(splitterX + delta, SPLITTER_MIN_DRAG, SPLITTER_MAX_DRAG);
    thePrefs.SetValue(EPref::SplitterbarPositionFriend, splitterX);
    LayoutControls();
    update();
}

void CChatWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
}

// Qt has already marked the widget visible when this event arrives, so IsShownToUser can answer
// true while the selector shows its session.
void CChatWnd::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    chatSelector->ShowCurrentSession();
}

// The labels hold finished pixmaps that do not follow a new palette or style, so they are loaded
// again.
void CChatWnd::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        RefreshIcons();
}

// Qt counts a minimised window as visible, hence the second test.
bool CChatWnd::IsShownToUser() const
{
    return isVisible() && !window()->isMinimized();
}

void CChatWnd::RefreshIcons()
{
    messagesIcon->setPixmap(ControlSkin::LoadIcon(QStringLiteral("Message")).pixmap(16, 16));
    friendsIcon->setPixmap(ControlSkin::LoadIcon(QStringLiteral("Friend")).pixmap(16, 16));
    infoBox->ApplyIcon(QStringLiteral("Info"));
    if (QAction* smileys = formatToolbar->FindButton(SMILEY_COMMAND))
        smileys->setIcon(ControlSkin::LoadIcon(QStringLiteral("Smiley_Smile")));
    if (chatSelector)
        chatSelector->RefreshIcons();
    if (friendList)
        friendList->RefreshIcons();
}

void CChatWnd::ApplyLanguage()
{
    UpdateFriendsCount(theApp.friendlist ? int(theApp.friendlist->GetFriends().size()) : 0);
    messagesTitle->setText(LoadResourceString(STR_MESSAGES));
    infoBox->ApplyCaption(LoadResourceString(STR_INFO));
    for (size_t row = 0; row < infoCaptions.size(); ++row)
    {
        QString caption = LoadResourceString(INFO_CAPTIONS[row]);
        // Some translations may bring their own colon: "Name" becomes "Name:", while "Name:" stays
        // as it is.
        if (!caption.endsWith(QLatin1Char(':')))
            caption += QLatin1Char(':');
        infoCaptions[row]->setText(caption);
    }
    sendButton->setText(LoadResourceString(STR_SEND));
    closeButton->setText(LoadResourceString(STR_CLOSE));
    if (QAction* smileys = formatToolbar->FindButton(SMILEY_COMMAND))
        smileys->setToolTip(QStringLiteral("Smileys"));
    friendList->ApplyLanguage();
}

void CChatWnd::UpdateFriendsCount(int count)
{
    // arg() applies to the literal alone, so a percent sign in the translated text is left
    // untouched.
    friendsTitle->setText(LoadResourceString(STR_FRIENDS) + QStringLiteral(" (%1)").arg(count));
}

// The row numbers follow INFO_CAPTIONS and must change together with it. A value that cannot be
// determined shows "?", whereas "-" means that no friend is given.
void CChatWnd::ShowFriendInfo(const CFriend* entry)
{
    if (!entry)
    {
        for (int value = 0; value < int(infoValues.size()); ++value)
            SetInfoValue(value, QStringLiteral("-"));
        return;
    }
    // With a linked client, its own data is used throughout: if it has no user name yet, the row
    // shows "?" even when the entry has a stored name. The stored name and hash serve only while
    // no client is linked.
    const CUpDownClient* client = entry->GetLinkedClient(true);
    QString name = Unknown();
    if (client && client->GetUserName())
        name = PrintableText(*client->GetUserName());
    else if (!client && !entry->GetName().isEmpty())
        name = PrintableText(entry->GetName());
    SetInfoValue(0, name);
    if (client)
        SetInfoValue(1, HashToHexString(client->GetUserHash()));
    else
        SetInfoValue(1, entry->HasUserHash() ? HashToHexString(entry->GetUserHash().data()) : Unknown());
    SetInfoValue(2, client ? PrintableText(client->GetClientSoftVer()) : Unknown());
    SetInfoValue(3, client ? IdentificationText(*client) : Unknown());
    const CClientCredits* credits = client ? client->Credits() : nullptr;
    SetInfoValue(4, credits ? FormatByteSize64(credits->GetUploadedTotal()) : Unknown());
    SetInfoValue(5, credits ? FormatByteSize64(credits->GetDownloadedTotal()) : Unknown());
}

void CChatWnd::SetInfoValue(int index, const QString& text)
{
    // The column is narrow: a hash or a long name is there in full when the pointer rests on it.
    infoValues[size_t(index)]->setText(text);
    // The placeholders "?" and "-" are one character long and need no tooltip; the empty string
    // also removes the one left by the previous friend.
    infoValues[size_t(index)]->setToolTip(text.size() > 1 ? text : QString());
}

void CChatWnd::ShowSelectedFriendInfo()
{
    ShowFriendInfo(friendList->GetSelectedFriend());
}

void CChatWnd::StartChatWith(CUpDownClient& client)
{
    if (!client.GetUserName())
        return;
    // The page is brought forward before the session is opened, so that the selector opens it on a
    // page already activated.
    if (dialog)
        dialog->GetWindow().ActivateChildWindow(IDD);
    chatSelector->OpenSession(client, true);
}

// historyPos runs from 0, the oldest text, to the history's length, which stands for an empty
// edit. With three texts and position 3, Up shows index 2, then 1, then 0, and stops there; Down
// from 2 reaches 3 and clears the edit. A draft in the edit is overwritten, not kept.
void CChatWnd::RecallHistory(int direction)
{
    ChatSession* session = chatSelector->GetCurrentSession();
    if (!session)
        return;
    const int length = int(session->history.size());
    if ((direction < 0 && session->historyPos == 0) || (direction > 0 && session->historyPos >= length))
        return;
    session->historyPos += direction < 0 ? -1 : 1;
    messageEdit->setText(session->historyPos == length ? QString() : session->history[size_t(session->historyPos)]);
    messageEdit->end(false);
}

// The edit is cleared only when SendText accepts the text; a refused one stays there to be sent
// again. The focus returns to the edit in either case, so typing can go on after a click on Send.
void CChatWnd::OnSend()
{
    const QString text = messageEdit->text().trimmed();
    if (!text.isEmpty() && chatSelector->SendText(text))
        messageEdit->clear();
    messageEdit->setFocus();
}

void CChatWnd::ShowSmileys()
{
    // At most one popup exists at a time. The QPointer turns null with the deletion, so the
    // destructor cannot delete it twice.
    delete smileySelector.data();
    smileySelector = new CSmileySelector();
    const QPoint at = formatToolbar->mapTo(this, QPoint(0, -2));
    if (!smileySelector->ShowPopup(this, at, messageEdit))
        delete smileySelector.data();
}

// Returning true consumes the event. Return, keypad Enter, Up and Down never reach the edit
// itself, even when there is nothing to send or recall.
bool CChatWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == messageEdit && event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        {
            OnSend();
            return true;
        }
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)
        {
            RecallHistory(key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
    }
    if (watched == friendsIcon && event->type() == QEvent::MouseButtonDblClick && dialog)
    {
        dialog->ShowPreferencesPage(MESSAGES_PREFERENCES_PAGE);
        return true;
    }
    // The filter sees an event before the list does, so on a key press the old row would still be
    // selected; by the release the selection has moved. The event is not consumed, and the list
    // still handles it.
    if (watched == friendList && event->type() == QEvent::KeyRelease)
        ShowSelectedFriendInfo();
    return QWidget::eventFilter(watched, event);
}
