/*
 * Builds the IRC page, with the nick list beside the tabbed panes and the input row below, and
 * links the connection object with those controls. Buttons and format actions go through
 * OnCommand, while keys typed in the input box pass eventFilter first; both ways lead to Send,
 * which hands the text to the channel tabs. Lines to be shown go the other way: the writing
 * methods pick or create a channel, stamp the line, render it and mark its tab when it is not in
 * front. OnInitDialog must have run before a command uses the connection, since ircMain is made
 * there. The connected flag decides whether text is sent and how a channel tab closes.
 */
#include "gui/irc/IrcWnd.h"

#include "app/Help.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/InputBox.h"
#include "gui/controls/SmileySelector.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/irc/IrcChannelListCtrl.h"
#include "gui/irc/IrcChannelTabCtrl.h"
#include "gui/irc/IrcNickListCtrl.h"
#include "gui/irc/IrcTextRenderer.h"
#include "services/irc/IrcMain.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_CONNECTED = 214;
constexpr uint32_t STRING_DISCONNECTED = 211;
constexpr uint32_t STRING_CONNECT = 593;
constexpr uint32_t STRING_DISCONNECT = 594;
constexpr uint32_t STRING_SEND = 605;
constexpr uint32_t STRING_CLOSE = 445;
constexpr uint32_t STRING_MODES_UNSUPPORTED = 602;
constexpr uint32_t STRING_MODE_SET = 601;
constexpr uint32_t STRING_NICK_TITLE = 1352;
constexpr uint32_t STRING_NICK_PROMPT = 1353;
constexpr uint32_t STRING_DEFAULT = 805;
constexpr int MAX_INPUT_CHARS = 450;
// Limits in pixels for the stored width of the nick list, applied on saving and again on loading,
// so a stored value outside them does no harm to the layout.
constexpr int SPLITTER_MIN = 170;
constexpr int SPLITTER_MAX = 400;

const QString CR_LF = QStringLiteral("\r\n");

// Takes off any number of closing CR and LF characters, so that callers can add exactly one CR_LF
// whether or not the line came with its own.
QString WithoutLineEnd(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}
} // namespace

CIrcWnd::CIrcWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("IrcWnd"));
    nickList = new CIrcNickListCtrl(*this);
    paneStack = new QStackedWidget;
    channelList = new CIrcChannelListCtrl(*this, paneStack);
    paneStack->addWidget(channelList);
    channelTabs = new CIrcChannelTabCtrl(*this, *paneStack);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(channelTabs);
    rightLayout->addWidget(paneStack, 1);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("IrcSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(4);
    splitter->addWidget(nickList);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);

    connectButton = new QPushButton;
    connectButton->setObjectName(QStringLiteral("IrcConnect"));
    closeButton = new QPushButton;
    sendButton = new QPushButton;
    sendButton->setDefault(true);
    inputBox = new QLineEdit;
    inputBox->setObjectName(QStringLiteral("IrcInput"));
    inputBox->setMaxLength(MAX_INPUT_CHARS);
    // The filter sees keys before the line edit does; without it Tab would move the focus away
    // instead of completing a nick.
    inputBox->installEventFilter(this);
    formatBar = new QToolBar;
    formatBar->setIconSize(QSize(16, 16));
    // The order matters: OnInitDialog and ApplyLanguage give these actions their icons and tips by
    // position, so a new id needs an entry at the same place in both lists.
    for (int id : {IDC_SMILEY, IDC_BOLD, IDC_UNDERLINE, IDC_COLOUR, IDC_RESET})
    {
        QAction* action = formatBar->addAction(QString());
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(connectButton);
    bottom->addWidget(closeButton);
    bottom->addWidget(formatBar);
    bottom->addWidget(inputBox, 1);
    bottom->addWidget(sendButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(splitter, 1);
    // The row's widgets were made without a parent and become children of this window here, when
    // their layout joins the outer one.
    layout->addLayout(bottom);

    connect(connectButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_BN_IRCCONNECT); });
    connect(closeButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_CLOSECHAT); });
    connect(sendButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_CHATSEND); });
    connect(inputBox, &QLineEdit::textChanged, this, [this] { UpdateSendButton(); });
    // Only the stored value is limited: a list dragged to 520 pixels stays there but is saved as
    // 400.
    connect(splitter, &QSplitter::splitterMoved, this,
            [this](int position) {
                CPreferenceStore::SetValue(EPref::SplitterbarPositionIRC,
                                           std::clamp(position, SPLITTER_MIN, SPLITTER_MAX));
            });
    nickList->setMinimumWidth(60);
}

CIrcWnd::~CIrcWnd()
{
    // Null when OnInitDialog never ran. Disconnecting comes first, and the pointer back to this
    // window is cleared last, so that ircMain cannot reach the window while it is being destroyed.
    if (ircMain)
    {
        if (connected || ircMain->IsConnecting())
            ircMain->Disconnect(true);
        ircMain->SetIRCWnd(nullptr);
    }
}

void CIrcWnd::OnInitDialog()
{
    // A second call would replace ircMain, and with it a running connection.
    if (initialised)
        return;
    initialised = true;
    connected = false;
    ircMain = std::make_unique<CIrcMain>();
    ircMain->SetIRCWnd(this);
    ApplyFont(theOvrixApp.GetMessageFont());
    const QStringList icons = {QStringLiteral("Smiley_Smile"), QStringLiteral("Bold"), QStringLiteral("Underline"),
                               QStringLiteral("Colour"), QStringLiteral("ResetFormat")};
    for (int i = 0; i < formatBar->actions().size() && i < icons.size(); ++i)
        formatBar->actions()[i]->setIcon(ControlSkin::LoadIcon(icons[i]));
    const int position =
        std::clamp(int(CPreferenceStore::GetInt(EPref::SplitterbarPositionIRC)), SPLITTER_MIN, SPLITTER_MAX);
    // The sizes act as weights, so their sum may exceed the width: at a width of 500 and a
    // position of 200 the right side is given 400, and the splitter scales both to fit.
    splitter->setSizes({position, std::max(width() - position, 400)});
    channelList->Init();
    nickList->Init();
    channelTabs->Init();
    // The layout measured the row while it had no tabs yet.
    channelTabs->updateGeometry();
    ApplyLanguage();
    UpdateSendButton();
}

void CIrcWnd::ApplyLanguage()
{
    // The label follows the connected flag here and is switched by SetConnectedState on a change,
    // so both places must use the same pair of strings.
    connectButton->setText(LoadResourceString(connected ? STRING_DISCONNECT : STRING_CONNECT));
    sendButton->setText(LoadResourceString(STRING_SEND));
    closeButton->setText(LoadResourceString(STRING_CLOSE));
    channelList->ApplyLanguage();
    channelTabs->ApplyLanguage();
    nickList->ApplyLanguage();
    const QStringList tips = {QStringLiteral("Smileys"), LoadResourceString(1468), LoadResourceString(1469),
                              LoadResourceString(1470), LoadResourceString(1471)};
    for (int i = 0; i < formatBar->actions().size() && i < tips.size(); ++i)
        formatBar->actions()[i]->setToolTip(tips[i]);
}

void CIrcWnd::ApplyFont(const QFont& font)
{
    // Before the program has made its fonts the panes keep the window's own.
    if (font.family().isEmpty())
        return;
    for (const auto& channel : channelTabs->GetChannels())
    {
        // A channel need not have these views; the channel-list tab has no pane at all. Channels
        // opened later get the font in CreatePane.
        if (channel->topic)
        {
            channel->topic->ApplyFont(font);
            channel->topic->ScrollToTop();
        }
        if (channel->log)
            channel->log->ApplyFont(font);
    }
}

// The pane is returned without a parent, so the caller must put it into one or delete it. The font
// is left alone as long as the program has none, as in ApplyFont.
CHTRichEditCtrl* CIrcWnd::CreatePane(const QString& title, bool /*hangingIndent*/) const
{
    auto* pane = new CHTRichEditCtrl;
    pane->SetTitle(title);
    pane->SetSkinKey(QStringLiteral("IRCChannel"));
    pane->ApplySkinColours();
    if (!theOvrixApp.GetMessageFont().family().isEmpty())
        pane->ApplyFont(theOvrixApp.GetMessageFont());
    pane->SetSmileyUse(CPreferenceStore::GetBool(EPref::IRCEnableSmileys));
    return pane;
}

// Climbs from the widget itself through its parents to the main window. The result is null when
// there is none above it, or when its IRC child is not of this class.
CIrcWnd* CIrcWnd::FindInMainWindow(const QWidget* widget)
{
    for (const QWidget* up = widget; up; up = up->parentWidget())
        if (const auto* mainWindow = dynamic_cast<const CMainDialogWindow*>(up))
            return dynamic_cast<CIrcWnd*>(mainWindow->GetChildWindow(CMainDialogWindow::IRC_WND));
    return nullptr;
}

void CIrcWnd::ShowChannelList(bool show)
{
    // There is nothing to do for false: the list disappears when another pane of the stack becomes
    // current.
    if (show)
        paneStack->setCurrentWidget(channelList);
}

void CIrcWnd::UpdateChannelChildWindowsSize()
{
    if (const Channel* channel = channelTabs->GetCurrentChannel(); channel && channel->topic)
        channel->topic->ScrollToTop();
}

// Returns true for unknown ids as well, so the result does not tell whether a command was carried
// out.
bool CIrcWnd::OnCommand(int id)
{
    switch (id)
    {
    case IDC_BN_IRCCONNECT:
        OnConnectButton();
        break;
    case IDC_CLOSECHAT:
        CloseTab(-1);
        break;
    case IDC_CHATSEND:
        Send();
        break;
    case IDC_BOLD:
        InsertCode(QString(QChar(2)), true);
        break;
    case IDC_UNDERLINE:
        InsertCode(QString(QChar(31)), true);
        break;
    case IDC_RESET:
        // A reset at the very start would have nothing to end. Without a selection selectionStart
        // gives -1, so the second half tests the cursor instead.
        if (inputBox->selectionStart() > 0 || (!inputBox->hasSelectedText() && inputBox->cursorPosition() > 0))
            InsertCode(QString(QChar(15)), false);
        break;
    case IDC_COLOUR:
        ChooseColour();
        break;
    case IDC_SMILEY:
    {
        auto* selector = new CSmileySelector;
        selector->setAttribute(Qt::WA_DeleteOnClose);
        const QPoint at = formatBar->mapToGlobal(QPoint(0, -2));
        // A popup that was shown deletes itself on closing; one that never opened gets no close
        // event and has to be deleted here.
        if (!selector->ShowPopup(this, at, inputBox))
            delete selector;
        break;
    }
    default:
        break;
    }
    return true;
}

// Cuts at the first character of the stop set after trimming, then at 25 characters: " Bob-2 x"
// becomes "Bob". A nick that starts with a stop character becomes empty, which NeedsNewNick turns
// down.
QString CIrcWnd::CleanNick(const QString& typed)
{
    static const QString stops = QStringLiteral(" !@#$%^&*():;<>,.?{}~`+=-");
    QString nick = typed.trimmed();
    for (qsizetype i = 0; i < nick.size(); ++i)
        if (stops.contains(nick[i]))
        {
            nick.truncate(i);
            break;
        }
    return nick.left(25);
}

// The first word is refused only as the whole nick, so with a digit added it passes; the second is
// refused anywhere in the nick. Both ignore case.
bool CIrcWnd::NeedsNewNick(const QString& nick)
{
    return nick.isEmpty() || nick.compare(QLatin1String("ovrix"), Qt::CaseInsensitive) == 0 ||
           nick.contains(QLatin1String("ovrixirc"), Qt::CaseInsensitive);
}

void CIrcWnd::OnConnectButton()
{
    // The same button also breaks off an attempt that is still under way, so both states are
    // tested before a nick is asked for.
    if (connected || ircMain->IsConnecting())
    {
        ircMain->Disconnect(false);
        channelList->ResetList();
        return;
    }
    QString nick = CleanNick(CPreferenceStore::GetText(EPref::IRCNick));
    // Asks until the cleaned nick is usable. Each round offers what CleanNick left of the last
    // answer, so the user sees what was cut.
    while (NeedsNewNick(nick))
    {
        QString answer;
        if (nickQuestion)
            answer = nickQuestion(nick);
        else
        {
            InputBox box(this);
            box.SetTexts(LoadResourceString(STRING_NICK_TITLE), LoadResourceString(STRING_NICK_PROMPT), nick);
            if (box.exec() != QDialog::Accepted || box.WasCancelled())
                return;
            answer = box.GetInputText();
        }
        // Null means that the question was cancelled; an empty but non-null answer goes round the
        // loop again.
        if (answer.isNull())
            return;
        nick = CleanNick(answer);
    }
    // The stored nick is also what AddInfoLine and AddNoticeLine compare a target with to
    // recognise the user's own.
    CPreferenceStore::SetValue(EPref::IRCNick, nick);
    ircMain->Connect();
}

void CIrcWnd::SetConnectedState(bool on)
{
    if (on)
    {
        connectButton->setText(LoadResourceString(STRING_DISCONNECT));
        AddStatusLine(LoadResourceString(STRING_CONNECTED), true, 0);
        connected = true;
        return;
    }
    connectButton->setText(LoadResourceString(STRING_CONNECT));
    AddStatusLine(LoadResourceString(STRING_DISCONNECTED), false, 0);
    connected = false;
    loggedIn = false;
    // The first two tabs stay. The rest move down as one closes, so index 2 is the next each time;
    // every pass has to remove a tab or the loop would not end.
    while (channelTabs->count() > 2)
        if (const Channel* channel = channelTabs->ChannelAt(2))
            channelTabs->CloseChannelTab(channel->name);
}

void CIrcWnd::SendIfConnected(const QString& line)
{
    // While disconnected the line is dropped without a message; it is not kept for later.
    if (connected)
        ircMain->SendString(line);
}

QString CIrcWnd::StripFormatting(const QString& text)
{
    return CIrcTextRenderer::StripFormatting(text);
}

void CIrcWnd::Stamp(CHTRichEditCtrl& log) const
{
    // Belongs before the first run of a line. It is inserted as a run of its own, so the time does
    // not take the line's colour.
    if (CPreferenceStore::GetBool(EPref::IRCAddTimestamp))
        log.InsertTextRun(QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm] ")));
}

// Appends to what the view already holds and adds no line end; callers bring their own CR_LF or
// reset the view first. The effect bits are translated one by one, because the renderer and the
// view each define their own.
void CIrcWnd::RenderIrcText(const QString& text, CHTRichEditCtrl& log, uint32_t lineColour)
{
    for (const SIrcTextRun& run : CIrcTextRenderer::Render(text, lineColour))
        log.InsertTextRun(run.text, run.link, run.textColour, run.backColour,
                          (run.effects & SIrcTextRun::Bold ? uint32_t(CHTRichEditCtrl::EffectBold) : 0u) |
                              (run.effects & SIrcTextRun::Underline ? uint32_t(CHTRichEditCtrl::EffectUnderline) : 0u));
}

// The text must end with CR_LF, since none is added here. Without a log the line is dropped and
// the tab stays unmarked.
void CIrcWnd::WriteChannelLine(Channel& channel, const QString& text)
{
    if (!channel.log)
        return;
    Stamp(*channel.log);
    RenderIrcText(text, *channel.log, CIrcTextRenderer::LineColour(text));
    if (&channel != channelTabs->GetCurrentChannel())
        channelTabs->MarkTabPending(&channel, true);
}

void CIrcWnd::AddStatusLine(const QString& line, bool highlight, int replyCode)
{
    Channel* status = channelTabs->GetStatusChannel();
    if (!status || !status->log)
        return;
    const QString text = WithoutLineEnd(line);
    QString shownText = text;
    if (text.isEmpty())
        status->log->InsertTextRun(CR_LF);
    else
    {
        Stamp(*status->log);
        uint32_t colour = SIrcTextRun::NOT_SET;
        // A star wins over the error code, so such a line stays green and gets no prefix.
        // Otherwise a code of 400 or more, the range of IRC error replies, turns "No such nick"
        // into "-Error- No such nick".
        if (text.startsWith(QLatin1Char('*')))
            colour = CIrcTextRenderer::LINE_COLOUR_STAR;
        else if (replyCode >= 400)
        {
            colour = CIrcTextRenderer::LINE_COLOUR_ERROR;
            if (!text.startsWith(QLatin1Char('-')))
                shownText = QStringLiteral("-Error- ") + text;
        }
        RenderIrcText(shownText + CR_LF, *status->log, colour);
    }
    Channel* shown = channelTabs->GetCurrentChannel();
    // With the status tab in front, the line has already been seen: no mark is needed, and an
    // error must not appear twice.
    if (shown == status)
        return;
    if (highlight)
        channelTabs->MarkTabPending(status, true);
    // Errors are repeated where the user is looking. The "-Error- " prefix matters here, because
    // WriteChannelLine takes the colour from the text and finds the dark red by the two dashes.
    if (replyCode >= 400 && shown && shown->log)
        WriteChannelLine(*shown, shownText + CR_LF);
}

void CIrcWnd::AddChannelMessage(const QString& channelName, const QString& nick, const QString& text)
{
    if (channelName.isEmpty() || nick.isEmpty())
        return;
    Channel* channel = channelTabs->FindChannelByName(channelName);
    // A message for a name without a tab opens one, a channel for "#music" and a private chat for
    // "bob", but does not bring it to the front.
    if (!channel)
        channel = channelTabs->CreateChannelTab(
            channelName, channelName.startsWith(QLatin1Char('#')) ? Channel::ChannelTab : Channel::Private);
    if (!channel->log)
        return;
    Stamp(*channel->log);
    const bool own = nick == ircMain->GetNick();
    channel->log->InsertTextRun(QStringLiteral("<") + nick + QStringLiteral(">"), {},
                                own ? CIrcTextRenderer::OWN_NICK_COLOUR : CIrcTextRenderer::OTHER_NICK_COLOUR);
    // The nick has its own colour, and the message must not be coloured for starting with a star
    // or dash, so this does not go through WriteChannelLine.
    RenderIrcText(QStringLiteral(" ") + WithoutLineEnd(text) + CR_LF, *channel->log, SIrcTextRun::NOT_SET);
    if (channel != channelTabs->GetCurrentChannel())
        channelTabs->MarkTabPending(channel, true);
}

void CIrcWnd::AddInfoLine(const QString& channelName, const QString& text, bool select)
{
    if (channelName.isEmpty())
        return;
    Channel* channel = channelTabs->FindChannelByName(channelName);
    if (!channel)
    {
        Channel* shown = channelTabs->GetCurrentChannel();
        if (channelName.startsWith(QLatin1Char('#')))
            channel = channelTabs->CreateChannelTab(channelName, Channel::ChannelTab);
        else if (channelName == CPreferenceStore::GetText(EPref::IRCNick) && shown &&
                 shown->type != Channel::ChannelList)
            channel = shown;
        else
            channel = channelTabs->CreateChannelTab(channelName, Channel::Private);
    }
    // Selected before writing, so that WriteChannelLine finds the channel in front and does not
    // mark it as pending.
    if (select)
        channelTabs->SelectChannel(channel);
    WriteChannelLine(*channel, WithoutLineEnd(text) + CR_LF);
}

void CIrcWnd::AddChannelInfo(const QString& channel, const QString& text)
{
    if (!channel.isEmpty())
        AddInfoLine(channel, text, false);
}

void CIrcWnd::SetChannelTopic(const QString& channelName, const QString& topic)
{
    Channel* channel = channelTabs->FindChannelByName(channelName);
    if (!channel)
        return;
    // The title is kept even for a tab in the background; only the topic view of the channel in
    // front is redrawn. A topic for an unknown channel opens no tab.
    channel->title = topic;
    if (channel == channelTabs->GetCurrentChannel() && channel->topic)
    {
        // Rendering appends, so the old topic has to go first.
        channel->topic->Reset();
        RenderIrcText(topic, *channel->topic, SIrcTextRun::NOT_SET);
        channel->topic->ScrollToTop();
    }
}

void CIrcWnd::AddNoticeLine(const QString& target, const QString& source, const QString& text)
{
    // The three-argument form of arg replaces all places in one pass, so a "%1" inside the notice
    // stays as it is. The dashes around the names also make LineColour give the line its dark red.
    const QString line = QStringLiteral("-%1:%2- %3").arg(source, target, text);
    if (target == CPreferenceStore::GetText(EPref::IRCNick))
        return AddChannelInfo(target, line);
    if (Channel* channel = channelTabs->FindChannelByName(target))
        return WriteChannelLine(*channel, line + CR_LF);
    // With no tab for the target, the notice goes to every open channel where its sender is
    // present, and to the status tab if there is none.
    bool written = false;
    for (const auto& channel : channelTabs->GetChannels())
        if (channel->type == Channel::ChannelTab && nickList->FindNick(channel->name, source))
        {
            WriteChannelLine(*channel, line + CR_LF);
            written = true;
        }
    if (!written)
        AddStatusFormatted(line);
}

void CIrcWnd::ApplyModeChange(const QString& channel, const QString& nick, const QString& modes,
                              const QString& parameters)
{
    // The shortest change is a sign and one letter.
    if (modes.size() < 2)
        return;
    try
    {
        // Letters and parameters are matched in order, so each letter must take exactly what
        // belongs to it or the names behind it shift. With o and v as prefix letters and l in
        // group 2, "+ov-l" with "bob amy" gives bob +o and amy +v, and -l takes nothing.
        const QStringList params = parameters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        qsizetype nextParam = 0;
        auto take = [&params, &nextParam] { return nextParam < params.size() ? params[nextParam++] : QString(); };
        // Letters before any sign have nothing to apply to and are passed over.
        QChar sign;
        for (QChar letter : modes)
        {
            if (letter == QLatin1Char('+') || letter == QLatin1Char('-'))
            {
                sign = letter;
                continue;
            }
            if (sign.isNull())
                continue;
            if (nickList->GetPrefixLetters().contains(letter))
                nickList->ApplyNickModeChange(channel, take(), QString(sign) + letter);
            // Groups 0 and 1 take a parameter with either sign, group 2 only when the mode is set.
            // The groups and the prefix letters must not overlap, or one letter would take two
            // parameters.
            if (channelTabs->GetChannelModes(0).contains(letter) || channelTabs->GetChannelModes(1).contains(letter))
                take();
            if (channelTabs->GetChannelModes(2).contains(letter) && sign == QLatin1Char('+'))
                take();
        }
    }
    catch (...)
    {
        AddInfoLine(channel, LoadResourceString(STRING_MODES_UNSUPPORTED));
        return;
    }
    // The setting hides only the line; the nick modes have been changed by now.
    if (!CPreferenceStore::GetBool(EPref::IRCIgnoreMiscMessages))
        AddChannelInfo(channel, ResText(STRING_MODE_SET, nick, modes, parameters));
}

void CIrcWnd::SetNickPrefixes(const QString& letters, const QString& symbols)
{
    nickList->SetPrefixes(letters, symbols);
}

void CIrcWnd::SetChannelModes(const QString& a, const QString& b, const QString& c, const QString& d)
{
    channelTabs->SetChannelModes(a, b, c, d);
}

void CIrcWnd::SetNickListVisible(bool visible)
{
    // The list is not hidden: it merely stops repainting, so many nicks can change without a
    // redraw for each. A call with false needs one with true after it, or the list stays frozen on
    // the screen.
    nickList->setUpdatesEnabled(visible);
}

void CIrcWnd::AddNick(const QString& channel, const QString& nick)
{
    nickList->AddNick(channel, nick);
}

bool CIrcWnd::DropNick(const QString& channel, const QString& nick)
{
    return nickList->DropNick(channel, nick);
}

bool CIrcWnd::RenameNick(const QString& oldNick, const QString& newNick)
{
    return nickList->RenameNick(oldNick, newNick);
}

void CIrcWnd::RemoveNickEverywhere(const QString& nick, const QString& message)
{
    nickList->RemoveNickEverywhere(nick, message);
}

void CIrcWnd::CloseChannelTab(const QString& channel)
{
    channelTabs->CloseChannelTab(channel);
}

void CIrcWnd::ResetChannelList()
{
    channelList->ResetList();
}

void CIrcWnd::MarkChannelListPending()
{
    channelTabs->MarkTabPending(channelTabs->GetChannelListChannel(), true);
}

bool CIrcWnd::AddChannel(const QString& name, const QString& users, const QString& topic)
{
    return channelList->AddChannel(name, users, topic);
}

void CIrcWnd::PlaySoundFile(const QString& path)
{
    // When a player function is set, it replaces the external program and also gets paths that do
    // not exist.
    if (soundPlayer)
        return soundPlayer(path);
    // The sound plays beside the program; a missing file or player stays silent.
    if (QFile::exists(path))
        QProcess::startDetached(QStringLiteral("aplay"), {QStringLiteral("-q"), path});
}

void CIrcWnd::CloseTab(int index)
{
    Channel* channel = index < 0 ? channelTabs->GetCurrentChannel() : channelTabs->ChannelAt(index);
    if (!channel)
        return;
    // While connected, a channel is only asked to be left and its tab stays open here; closing it
    // is left to CloseChannelTab. Private chats and channels of a dead connection close at once,
    // and the status and channel-list tabs do not close.
    if (channel->type == Channel::ChannelTab && connected)
        ircMain->SendString(QStringLiteral("PART ") + channel->name);
    else if (channel->type == Channel::ChannelTab || channel->type == Channel::Private)
        channelTabs->CloseChannelTab(channel->name);
}

void CIrcWnd::Send()
{
    const QString text = inputBox->text();
    // Nothing is sent while disconnected: the text stays for the user to send later.
    if (text.isEmpty() || !connected)
        return;
    // The text was copied above, so clearing loses nothing. It also fires textChanged, which turns
    // the send button off.
    inputBox->clear();
    inputBox->setFocus();
    channelTabs->ProcessInput(text);
}

void CIrcWnd::CompleteNick()
{
    const QString text = inputBox->text();
    if (text.isEmpty())
        return;
    // Without a blank this is -1, and the whole text counts as the word. For "hi al" it is 2, the
    // word is "al", and a nick "Alice" gives "hi Alice" in the nick's own spelling. The first
    // match is taken, and pressing Tab again finds the same one.
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    const QString partial = text.mid(blank + 1);
    const Channel* channel = channelTabs->GetCurrentChannel();
    if (!channel || partial.isEmpty())
        return;
    for (const auto& nick : channel->nicks)
        if (nick->name.startsWith(partial, Qt::CaseInsensitive))
        {
            inputBox->setText(text.left(blank + 1) + nick->name);
            break;
        }
    inputBox->setFocus();
    inputBox->setCursorPosition(int(inputBox->text().size()));
}

void CIrcWnd::UpdateSendButton()
{
    sendButton->setEnabled(!inputBox->text().isEmpty());
}

void CIrcWnd::InsertCode(const QString& code, bool afterSelection)
{
    QString text = inputBox->text();
    const int start = inputBox->hasSelectedText() ? inputBox->selectionStart() : inputBox->cursorPosition();
    const int end = inputBox->hasSelectedText() ? inputBox->selectionEnd() : start;
    if (inputBox->hasSelectedText() && afterSelection)
    {
        // The end goes first, since inserting at the start would shift it. Bold and underline are
        // switches, so one code turns the effect on and the second turns it off: "abcd" with "bc"
        // selected gets a code on each side of "bc".
        text.insert(end, code);
        text.insert(start, code);
    }
    else
        text.insert(afterSelection ? start : end, code);
    // The box would cut a longer text at its limit and lose the end, so the input is left
    // unchanged.
    if (text.size() > MAX_INPUT_CHARS)
        return;
    inputBox->setText(text);
    inputBox->setSelection(start + 1, end - start);
    inputBox->setFocus();
}

void CIrcWnd::InsertColour(int index)
{
    QString text = inputBox->text();
    const bool selection = inputBox->hasSelectedText();
    const int start = selection ? inputBox->selectionStart() : inputBox->cursorPosition();
    const int end = selection ? inputBox->selectionEnd() : start;
    // Always two digits, 7 becoming "07", so that a digit typed next is not read as part of the
    // colour number.
    const QString digits = index < 0 ? QStringLiteral("01") : QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
    // Right after a colour code a background is added to it instead of a new code.
    const bool afterCode =
        !selection && start >= 3 && text[start - 3] == QChar(3) && (start < 6 || text[start - 6] != QChar(3));
    // With the cursor behind a code for 04, picking 5 adds ",05" to it. The next pick finds the
    // comma three characters back, not a code, and starts a new one. Two codes in a row also lead
    // to a new one.
    const QString background = index < 0 ? QStringLiteral("00") : digits;
    // Inserted before the opening code so that start stays valid; the text behind the selection
    // goes on in colour 1.
    if (selection)
        text.insert(end, QString(QChar(3)) + QStringLiteral("01"));
    text.insert(start, afterCode ? QStringLiteral(",") + background : QString(QChar(3)) + digits);
    if (text.size() > MAX_INPUT_CHARS)
        return;
    inputBox->setText(text);
    // A code with two digits and a comma with two digits are both three characters long, so the
    // shift is the same either way.
    inputBox->setSelection(start + 3, end - start);
    inputBox->setFocus();
}

void CIrcWnd::ChooseColour()
{
    QMenu popup(this);
    popup.setObjectName(QStringLiteral("IrcColourPopup"));
    for (int i = 0; i < 16; ++i)
    {
        const uint32_t colour = CIrcTextRenderer::TableColour(i);
        QPixmap swatch(14, 14);
        // The table holds red in the lowest byte, the reverse of the usual RGB number, so the
        // bytes are taken apart by hand.
        swatch.fill(QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
        popup.addAction(QIcon(swatch), QString::number(i))->setData(i);
    }
    popup.addSeparator();
    // InsertColour takes a negative index as the default colours. Closing the menu without a
    // choice gives no action and leaves the input alone.
    popup.addAction(LoadResourceString(STRING_DEFAULT))->setData(-1);
    const QPoint at = mapToGlobal(QPoint(1, height() - 92));
    if (QAction* chosen = popup.exec(at))
        InsertColour(chosen->data().toInt());
}

void CIrcWnd::keyPressEvent(QKeyEvent* event)
{
    // Reached by every key that the control with the focus leaves alone.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier)
    {
        OpenHelp(HELP_ID, HELP_CONTEXT);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CIrcWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == inputBox && event->type() == QEvent::KeyPress)
    {
        auto* key = static_cast<QKeyEvent*>(event);
        // Combinations with Ctrl, such as copy and paste, stay with the line edit.
        if (key->modifiers() & Qt::ControlModifier)
            return false;
        switch (key->key())
        {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Send();
            // True keeps the key from the line edit and from focus handling; keys that are not
            // listed go on as usual.
            return true;
        case Qt::Key_Up:
            channelTabs->ScrollHistory(false);
            return true;
        case Qt::Key_Down:
            channelTabs->ScrollHistory(true);
            return true;
        case Qt::Key_Tab:
            CompleteNick();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
