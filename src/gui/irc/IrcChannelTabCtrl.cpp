/*
 * Keeps the tab row, the channel records and the visible panes in step, and turns typed text into
 * IRC lines. Tab i belongs to channels[i], so creating and closing a tab change both sides
 * together, with the tab bar's signals blocked. A change of tab ends in OnSelectionChanged, which
 * sets currentChannel and then updates the panes and the nick list. ProcessInput and ScrollHistory
 * work on that currentChannel. Init has to run first, because it puts the status and channel-list
 * tabs at indexes 0 and 1.
 */
#include "gui/irc/IrcChannelTabCtrl.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/irc/IrcChannelListCtrl.h"
#include "gui/irc/IrcNickListCtrl.h"
#include "gui/irc/IrcWnd.h"
#include "services/irc/IrcMain.h"

#include <QLineEdit>
#include <QSplitter>
#include <QStackedWidget>

namespace
{
constexpr uint32_t STRING_STATUS = 261;
constexpr uint32_t STRING_CHANNELS = 592;

// The values index the name table in TabIcon, so both keep the same order.
enum ETabImage : int
{
    IMAGE_LOG = 0,
    IMAGE_IRC = 1,
    IMAGE_MESSAGE = 2,
    IMAGE_MESSAGE_PENDING = 3,
};

// Qt reads a single "&" in a tab's text as the mark of a shortcut letter; doubled, it is drawn as
// itself, so "#a&b" is passed as "#a&&b".
QString TabText(const QString& name)
{
    return QString(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QIcon TabIcon(int image)
{
    static const char* const names[] = {"Log", "IRC", "Message", "MessagePending"};
    return ControlSkin::LoadIcon(QString::fromLatin1(names[image]));
}

// ":" goes right after the second blank, so the words after it travel as one trailing parameter.
QString WithColonAfterSecondBlank(QString line)
{
    // "PRIVMSG bob hello there" has blanks at 7 and 11, so the colon goes in at 12: "PRIVMSG bob
    // :hello there". A line with fewer than two blanks, such as "TOPIC #room", has no trailing
    // text and stays as it is.
    const qsizetype first = line.indexOf(QLatin1Char(' '));
    if (first < 0)
        return line;
    const qsizetype second = line.indexOf(QLatin1Char(' '), first + 1);
    if (second < 0)
        return line;
    return line.insert(second + 1, QLatin1Char(':'));
}

bool StartsWithNoCase(const QString& text, const char* prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// A line that speaks to the nick service may carry a password: it is never kept, and its echo hides the words.
bool TalksToNickServ(const QString& text)
{
    // Letter case is ignored. The two short forms include the blank, so that a longer command that
    // merely begins with the same letters does not match.
    return StartsWithNoCase(text, "/msg nickserv") || StartsWithNoCase(text, "/privmsg nickserv") ||
           StartsWithNoCase(text, "/ns ") || StartsWithNoCase(text, "/nickserv ");
}
} // namespace

CIrcChannelTabCtrl::CIrcChannelTabCtrl(CIrcWnd& owner, QStackedWidget& panes, QWidget* parent)
    : CClosableTabCtrl(parent), window(owner), paneStack(panes)
{
    setObjectName(QStringLiteral("IrcChannelTabs"));
    setExpanding(false);
    setElideMode(Qt::ElideNone);
    SetMenuQuery([this](int index) { return IsTabLocked(index); });
    connect(this, &QTabBar::currentChanged, this, &CIrcChannelTabCtrl::OnSelectionChanged);
    connect(this, &CClosableTabCtrl::CloseRequested, this, [this](int index) { window.CloseTab(index); });
}

CIrcChannelTabCtrl::~CIrcChannelTabCtrl()
{
    // Lets OnSelectionChanged return at once should a selection signal still arrive during
    // destruction.
    closing = true;
}

void CIrcChannelTabCtrl::Init()
{
    // The order fixes the indexes: status is 0 and the channel list 1, which CloseChannelTab
    // counts on when it picks the next tab.
    statusChannel = CreateChannelTab(LoadResourceString(STRING_STATUS), Channel::Status);
    channelListChannel = CreateChannelTab(LoadResourceString(STRING_CHANNELS), Channel::ChannelList);
    SelectTab(0);
    OnSelectionChanged(0);
}

void CIrcChannelTabCtrl::ApplyLanguage()
{
    if (statusChannel)
    {
        // Name and title change together for the two fixed tabs; the other tabs are named after
        // channels and nicks and need no translation.
        statusChannel->title = statusChannel->name = LoadResourceString(STRING_STATUS);
        setTabText(GetTabIndex(statusChannel), TabText(statusChannel->title));
    }
    if (channelListChannel)
    {
        channelListChannel->title = channelListChannel->name = LoadResourceString(STRING_CHANNELS);
        setTabText(GetTabIndex(channelListChannel), TabText(channelListChannel->title));
    }
    // The icons are loaded anew from the tab's type, and the highlight tells which conversations
    // were still marked as unread.
    for (int i = 0; i < count(); ++i)
        if (const Channel* channel = ChannelAt(i))
            setTabIcon(i, TabIcon(channel->type == Channel::Status        ? IMAGE_LOG
                                  : channel->type == Channel::ChannelList ? IMAGE_IRC
                                  : IsHighlighted(i)                      ? IMAGE_MESSAGE_PENDING
                                                                          : IMAGE_MESSAGE));
}

// Gives null for an index out of range, including the -1 that Qt reports when no tab is current.
Channel* CIrcChannelTabCtrl::ChannelAt(int index) const
{
    return index >= 0 && index < int(channels.size()) ? channels[size_t(index)].get() : nullptr;
}

// Searches by address, not by name; -1 for a record that is not in the list, which SelectTab
// ignores.
int CIrcChannelTabCtrl::GetTabIndex(const Channel* channel) const
{
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].get() == channel)
            return int(i);
    return -1;
}

// An index without a record counts as locked, just like the two fixed tabs.
bool CIrcChannelTabCtrl::IsTabLocked(int index) const
{
    const Channel* channel = ChannelAt(index);
    return !channel || (channel->type != Channel::ChannelTab && channel->type != Channel::Private);
}

// Makes the record with its panes first and the tab last. It does not look for an existing tab of
// that name, so a caller that wants no duplicate asks FindChannelByName beforehand. The returned
// record stays owned by this control.
Channel* CIrcChannelTabCtrl::CreateChannelTab(const QString& name, Channel::EType type)
{
    auto channel = std::make_unique<Channel>();
    channel->name = name;
    channel->title = name;
    channel->type = type;
    // The channel list gets no pane here, since OnSelectionChanged has the window show the list
    // instead. Topic panes exist for channel tabs alone, so code that uses topic, log or pane
    // checks for null.
    if (type != Channel::ChannelList)
    {
        channel->pane = new QSplitter(Qt::Vertical, &paneStack);
        channel->pane->setChildrenCollapsible(false);
        if (type == Channel::ChannelTab)
        {
            channel->topic = window.CreatePane(name, false);
            channel->topic->setParent(channel->pane);
            channel->topic->setMinimumHeight(20);
            channel->pane->addWidget(channel->topic);
        }
        channel->log = window.CreatePane(name, type == Channel::ChannelTab || type == Channel::Private);
        channel->log->setParent(channel->pane);
        channel->pane->addWidget(channel->log);
        if (channel->topic)
            channel->pane->setSizes({36, 400});
        paneStack.addWidget(channel->pane);
    }
    Channel* added = channel.get();
    channels.push_back(std::move(channel));
    const int image = type == Channel::Status ? IMAGE_LOG : type == Channel::ChannelList ? IMAGE_IRC : IMAGE_MESSAGE;
    // The record is in place before the tab, so that a selection signal of the new tab finds it.
    const QSignalBlocker quiet(this);
    const int index = addTab(TabIcon(image), TabText(name));
    setTabData(index, QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(added)));
    // With the signals blocked the handler is called by hand: for the very first tab, which the
    // tab bar makes current by itself, and for a new channel tab, which comes to the front. A
    // private conversation opens in the background.
    if (count() == 1)
        OnSelectionChanged(0);
    if (type == Channel::ChannelTab)
    {
        setCurrentIndex(index);
        OnSelectionChanged(index);
    }
    return added;
}

Channel* CIrcChannelTabCtrl::FindChannelByName(const QString& name) const
{
    // Blanks around the name and letter case do not matter. The fixed tabs are skipped, so a nick
    // that equals their caption does not find them.
    const QString wanted = name.trimmed();
    for (const auto& channel : channels)
        if ((channel->type == Channel::ChannelTab || channel->type == Channel::Private) &&
            channel->name.compare(wanted, Qt::CaseInsensitive) == 0)
            return channel.get();
    return nullptr;
}

void CIrcChannelTabCtrl::CloseChannelTab(const QString& name)
{
    Channel* channel = FindChannelByName(name);
    if (!channel)
        return;
    const int index = GetTabIndex(channel);
    // Noted now, because the current tab is about to change.
    const bool shown = channel == currentChannel;
    {
        const QSignalBlocker quiet(this);
        removeTab(index);
    }
    // Moved out rather than destroyed, so that the nicks and panes live until nothing shows them
    // any more. The erase closes the gap, and the indexes match the tab bar again.
    std::unique_ptr<Channel> record = std::move(channels[size_t(index)]);
    channels.erase(channels.begin() + index);
    if (shown)
    {
        // The nick list still points at this record's nicks, so it is emptied before they are
        // freed further down.
        currentChannel = nullptr;
        window.GetNickList().RefreshNickList(nullptr);
        int next = 0;
        // count() is already without the closed tab. Of status, list, A, B and C, closing C at 4
        // leads to B at 3, and closing A at 2 stays at 2, where B now is. Closing the last
        // conversation leaves two tabs and leads to the status tab.
        if (count() < 3 || index < 2)
            next = 0;
        else if (index == 2)
            next = 2;
        else
            next = index - 1;
        next = std::min(next, count() - 1);
        {
            // The tab bar may already have moved to this tab, and then no signal would come.
            // Blocking the signal and calling the handler makes it run once in either case.
            const QSignalBlocker quiet(this);
            setCurrentIndex(next);
        }
        OnSelectionChanged(next);
    }
    record->nicks.clear();
    if (record->pane)
    {
        paneStack.removeWidget(record->pane);
        delete record->pane;
    }
}

void CIrcChannelTabCtrl::MarkTabPending(Channel* channel, bool pending)
{
    if (!channel)
        channel = statusChannel;
    // The tab being looked at is not marked as unread, while removing a mark is allowed for the
    // current tab too; OnSelectionChanged does just that. Before Init there is no status tab to
    // fall back on, and the call does nothing.
    if (!channel || (pending && channel == currentChannel))
        return;
    const int index = GetTabIndex(channel);
    if (index < 0)
        return;
    // The fixed tabs keep their own icon and show the mark through the highlight alone.
    if (channel->type == Channel::ChannelTab || channel->type == Channel::Private)
        setTabIcon(index, TabIcon(pending ? IMAGE_MESSAGE_PENDING : IMAGE_MESSAGE));
    SetHighlighted(index, pending);
}

void CIrcChannelTabCtrl::SelectTab(int index)
{
    if (index < 0 || index >= count())
        return;
    // setCurrentIndex sends no signal for the tab that is already current, so the handler is
    // called directly to refresh the view.
    if (index == currentIndex())
        OnSelectionChanged(index);
    else
        setCurrentIndex(index);
}

void CIrcChannelTabCtrl::SelectChannel(const Channel* channel)
{
    SelectTab(GetTabIndex(channel));
}

void CIrcChannelTabCtrl::OnSelectionChanged(int index)
{
    Channel* channel = ChannelAt(index);
    if (closing || !channel)
        return;
    // Set before the calls below, because the nick list asks GetCurrentChannel() which channel is
    // shown.
    currentChannel = channel;
    MarkTabPending(channel, false);
    if (channel->type == Channel::ChannelList)
    {
        // The channel list has neither nicks nor a pane, so the nick list is emptied and the pane
        // stack and input focus stay as they are.
        window.GetNickList().RefreshNickList(nullptr);
        window.ShowChannelList(true);
        return;
    }
    window.ShowChannelList(false);
    if (channel->pane)
        paneStack.setCurrentWidget(channel->pane);
    window.UpdateChannelChildWindowsSize();
    window.GetNickList().RefreshNickList(channel);
    window.GetInputBox().setFocus();
}

void CIrcChannelTabCtrl::SetSmileyUseAll(bool on)
{
    for (const auto& channel : channels)
    {
        if (channel->log)
            channel->log->SetSmileyUse(on);
        if (channel->topic)
            channel->topic->SetSmileyUse(on);
    }
}

void CIrcChannelTabCtrl::SetChannelModes(const QString& a, const QString& b, const QString& c, const QString& d)
{
    channelModes = {a, b, c, d};
}

void CIrcChannelTabCtrl::ScrollHistory(bool down)
{
    Channel* channel = currentChannel;
    if (!channel)
        return;
    // The position runs from 0 to size, where size stands for the empty line after the newest
    // entry. With three entries and position 3, scrolling up shows entry 2, and scrolling down
    // again clears the input.
    const int size = int(channel->history.size());
    if ((!down && channel->historyPosition == 0) || (down && channel->historyPosition >= size))
        return;
    channel->historyPosition += down ? 1 : -1;
    QLineEdit& edit = window.GetInputBox();
    edit.setText(channel->historyPosition >= size ? QString() : channel->history[channel->historyPosition]);
    edit.setCursorPosition(int(edit.text().size()));
}

void CIrcChannelTabCtrl::Echo(const QString& text)
{
    // The fixed tabs have no conversation to write to, so their echo goes to the status log.
    if (currentChannel && (currentChannel->type == Channel::ChannelTab || currentChannel->type == Channel::Private))
        window.AddChannelInfo(currentChannel->name, text);
    else
        window.AddStatusFormatted(text);
}

// Tries the commands from the most special to the most general, and the order matters: an earlier
// test takes lines that a later one would match as well. Nothing happens for empty text, without a
// connection or without a current tab.
void CIrcChannelTabCtrl::ProcessInput(const QString& text)
{
    Channel* channel = currentChannel;
    if (text.isEmpty() || !window.IsConnected() || !channel)
        return;
    CIrcMain& irc = window.GetIrcMain();
    const bool secret = TalksToNickServ(text);
    if (!secret)
    {
        // Old entries go until there is room for the new one. The floor of 1 matters: with a limit
        // of 0 the loop condition would hold even for an empty history.
        const int limit = std::max(1, int(CPreferenceStore::GetInt(EPref::MaxChatHistoryLines)));
        while (channel->history.size() >= limit)
            channel->history.removeFirst();
        channel->history.append(text);
    }
    // Also reset for a line that was not stored, so that the next scroll up starts at the newest
    // entry.
    channel->historyPosition = int(channel->history.size());

    if (text.startsWith(QLatin1String("/hop")))
    {
        // Leaves and rejoins the channel. In a tab whose name does not begin with "#" the command
        // is swallowed without sending anything.
        if (channel->name.startsWith(QLatin1Char('#')))
        {
            irc.SendString(QStringLiteral("PART ") + channel->name);
            irc.SendString(QStringLiteral("JOIN ") + channel->name);
        }
        return;
    }
    QString line = text;
    if (text.startsWith(QLatin1String("/msg")))
    {
        // Skips "/msg" and its blank. For "/msg nickserv identify abc" the echo keeps the first
        // word only and reads "nickserv ****".
        const QString shown = text.mid(5);
        Echo(QStringLiteral("* >> %1").arg(secret ? shown.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" ****")
                                                  : shown));
        // "/msg bob hello" becomes "/PRIVMSG bob hello" and goes on through the tests below as if
        // typed that way.
        line = QStringLiteral("/PRIVMSG") + text.mid(4);
    }
    else if (StartsWithNoCase(text, "/notice"))
    {
        irc.SendString(text.mid(1));
        Echo(QStringLiteral("* >> %1").arg(text.mid(8)));
        return;
    }
    // "/PRIVMSG nickserv" is 17 characters long, as is the form with chanserv, so "/PRIVMSG
    // nickserv help" is sent as "ns help". Both tests must precede the general one for "/PRIVMSG".
    if (StartsWithNoCase(line, "/PRIVMSG nickserv"))
        return irc.SendString(QStringLiteral("ns") + line.mid(17));
    if (StartsWithNoCase(line, "/PRIVMSG chanserv"))
        return irc.SendString(QStringLiteral("cs") + line.mid(17));
    if (StartsWithNoCase(line, "/PRIVMSG") || StartsWithNoCase(line, "/TOPIC"))
        return irc.SendString(WithColonAfterSecondBlank(line.mid(1)));
    // Other commands go out without the slash, "/join #room" as "join #room". "/me" and "/sound"
    // are held back because they need the tab's name as their target.
    if (line.startsWith(QLatin1Char('/')) && !StartsWithNoCase(line, "/me") && !StartsWithNoCase(line, "/sound"))
        return irc.SendString(line.mid(1));
    // There is nobody to talk to in these tabs, so the text is sent unchanged as a raw IRC line.
    if (channel->type == Channel::Status || channel->type == Channel::ChannelList)
        return irc.SendString(text);
    if (text.startsWith(QLatin1String("/me")))
    {
        const QString action = text.mid(4);
        // An action is a PRIVMSG whose text is enclosed in \x01 bytes. The literal is split
        // because a hex escape takes in all hex digits that follow, and the "AC" of ACTION would
        // become part of it.
        irc.SendString(QStringLiteral("PRIVMSG %1 :\x01"
                                      "ACTION %2\x01")
                           .arg(channel->name, action));
        window.AddChannelInfo(channel->name, QStringLiteral("* %1 %2").arg(irc.GetNick(), action));
        return;
    }
    if (text.startsWith(QLatin1String("/sound")))
    {
        // "/sound ding.wav hello" gives the name "ding.wav" and the message "hello"; without a
        // message "[SOUND]" is shown. The other side receives the whole rest, name included.
        const QString rest = text.mid(7);
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        const QString name = blank < 0 ? rest : rest.left(blank);
        const QString message = blank < 0 ? QStringLiteral("[SOUND]") : rest.mid(blank + 1);
        irc.SendString(QStringLiteral("PRIVMSG %1 :\x01SOUND %2\x01").arg(channel->name, rest));
        if (const QString path = CIrcMain::SoundFilePath(name); !path.isEmpty())
            window.PlaySoundFile(path);
        window.AddChannelInfo(channel->name, QStringLiteral("* %1 %2").arg(irc.GetNick(), message));
        return;
    }
    // An IRC server does not return a client's own message, so the line is added to the log here.
    irc.SendString(QStringLiteral("PRIVMSG ") + channel->name + QStringLiteral(" :") + text);
    window.AddChannelMessage(channel->name, irc.GetNick(), text);
}
