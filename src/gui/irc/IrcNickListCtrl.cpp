/*
 * Keeps the nicks of the channels up to date and shows those of the current tab. The records
 * belong to their Channel, and the model holds bare addresses of the shown channel's nicks, so a
 * change edits the record and touches the rows only if that channel is ShownChannel(). A row has
 * to go before its record is freed. A nick's level is its position in prefixSymbols; SetPrefixes
 * does not work out the levels of nicks already listed again. The menu and the double click act on
 * the selected nick through OnCommand.
 */
#include "gui/irc/IrcNickListCtrl.h"

#include "core/crypto/HashCoding.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"
#include "gui/irc/IrcChannelTabCtrl.h"
#include "gui/irc/IrcWnd.h"
#include "services/irc/IrcMain.h"

#include <QContextMenuEvent>
#include <QHeaderView>

namespace
{
constexpr uint32_t STRING_NICK = 604;
constexpr uint32_t STRING_PRIVATE_MESSAGE = 585;
constexpr uint32_t STRING_PRIVATE_STARTED = 583;
constexpr uint32_t STRING_ADD_FRIEND = 612;
constexpr uint32_t STRING_SEND_LINK = 620;
constexpr uint32_t STRING_NO_FILE = 1230;
constexpr uint32_t STRING_KICK = 589;
constexpr uint32_t STRING_SLAP = 590;
constexpr uint32_t STRING_SLAP_LINE = 607;
constexpr uint32_t STRING_SLAPS = 584;
} // namespace

// Level 0 is the highest rank and a negative level means no rank, which sorts last. With the
// symbols "@+" the order is "@", "+", then plain nicks. Descending reverses only the names within
// a rank, so the ranks keep their places in both directions.
int CompareNicks(const Nick& a, const Nick& b, bool descending)
{
    if (a.level != b.level)
    {
        if (a.level < 0)
            return 1;
        if (b.level < 0)
            return -1;
        return a.level < b.level ? -1 : 1;
    }
    const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
    return descending ? -byName : byName;
}

class CIrcNickListModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

protected:
    int Compare(ItemData a, ItemData b, int key) const override
    {
        // There is one column, so the key tells nothing but the direction: 0 for ascending, 10 for
        // descending.
        return CompareNicks(*static_cast<const Nick*>(a), *static_cast<const Nick*>(b), key >= 10);
    }
    QString CellText(ItemData row, int /*column*/) const override
    {
        const auto* nick = static_cast<const Nick*>(row);
        return nick->modes + nick->name;
    }
};

CIrcNickListCtrl::CIrcNickListCtrl(CIrcWnd& owner, QWidget* parent) : CVrixListCtrl(parent), window(owner)
{
    rows = new CIrcNickListModel(this);
    SetListModel(rows);
    setObjectName(QStringLiteral("IrcNickList"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CIrcNickListCtrl::SortByColumn);
}

void CIrcNickListCtrl::Init()
{
    InsertColumn(0, LoadResourceString(STRING_NICK), Qt::AlignLeft, 90);
    SetLayoutName(QStringLiteral("IrcNickListCtrl"));
    SetSkinKeyPrefix(QStringLiteral("IRCNicksLv"));
    ApplySkinColors();
    LoadSettings();
    // Follows LoadSettings so that the arrow and the rows take up the loaded direction.
    SetSortArrow(0, IsSortAscending());
    rows->SortItems(IsSortAscending() ? 0 : DESCENDING);
    header()->setStretchLastSection(true);
    ShowNickCount();
}

void CIrcNickListCtrl::SortByColumn(int column)
{
    // Only column 0 exists, and its key must stay 0 or DESCENDING for Compare.
    if (column != 0)
        return;
    const bool ascending = !(GetSortItem() == column && IsSortAscending());
    SetSortArrow(column, ascending);
    rows->SortItems(ascending ? 0 : DESCENDING);
}

void CIrcNickListCtrl::SetPrefixes(const QString& letters, const QString& symbols)
{
    // A server may send more letters than symbols or the other way: only pairs count.
    const qsizetype count = std::min(letters.size(), symbols.size());
    // Equal lengths let ApplyNickModeChange use an index found in the letters for the symbols.
    // From "ohv" and "@%" remain "oh" and "@%".
    prefixLetters = letters.left(count);
    prefixSymbols = symbols.left(count);
}

Channel* CIrcNickListCtrl::ShownChannel() const
{
    return window.GetChannelTabs().GetCurrentChannel();
}

// The channel is found regardless of letter case, but the nick has to match exactly. Null when
// either is missing.
Nick* CIrcNickListCtrl::FindNick(const QString& channelName, const QString& nick) const
{
    const Channel* channel = window.GetChannelTabs().FindChannelByName(channelName);
    if (!channel)
        return nullptr;
    for (const auto& entry : channel->nicks)
        if (entry->name == nick)
            return entry.get();
    return nullptr;
}

// Takes a nick with its rank symbols in front and returns the new record, which the channel owns.
// Null means an unknown channel, a text without a name, or a nick already listed.
Nick* CIrcNickListCtrl::AddNick(const QString& channelName, const QString& text)
{
    Channel* channel = window.GetChannelTabs().FindChannelByName(channelName);
    if (!channel || text.isEmpty())
        return nullptr;
    auto nick = std::make_unique<Nick>();
    qsizetype start = 0;
    // With the symbols "@+", the text "@+bob" gives start 2, the name "bob", the modes "@+" and
    // level 0.
    while (start < text.size() && prefixSymbols.contains(text[start]))
        ++start;
    nick->name = text.mid(start);
    if (nick->name.isEmpty())
        return nullptr;
    // Compared both without and with the leading symbols, so a nick stored in either form is not
    // added again.
    for (const auto& entry : channel->nicks)
        if (entry->name == nick->name || entry->name == text)
            return nullptr;
    // The symbols keep the server's order, each once.
    for (QChar symbol : prefixSymbols)
        if (text.left(start).contains(symbol))
            nick->modes += symbol;
    // The modes are in the server's order, so the first one is the highest rank and decides the
    // level.
    nick->level = nick->modes.isEmpty() ? -1 : int(prefixSymbols.indexOf(nick->modes[0]));
    Nick* added = nick.get();
    channel->nicks.push_back(std::move(nick));
    // For a channel in the background the record is enough; RefreshNickList builds the rows when
    // its tab is chosen.
    if (channel == ShownChannel())
    {
        rows->InsertRow(rows->GetRowCount(), added);
        ShowNickCount();
    }
    return added;
}

bool CIrcNickListCtrl::DropNick(const QString& channelName, const QString& nick)
{
    Channel* channel = window.GetChannelTabs().FindChannelByName(channelName);
    if (!channel)
        return false;
    for (auto it = channel->nicks.begin(); it != channel->nicks.end(); ++it)
        if ((*it)->name == nick)
        {
            if (channel == ShownChannel())
            {
                // The row is looked up by the record's address, so it is removed while the record
                // still exists.
                rows->RemoveRow(rows->FindRow(it->get()));
                ShowNickCount();
            }
            // Frees the record and invalidates the iterator, so the loop ends here.
            channel->nicks.erase(it);
            return true;
        }
    return false;
}

void CIrcNickListCtrl::UpdateRow(const Nick& nick)
{
    // The model identifies rows by non-const pointers, hence the cast; the nick is not changed
    // through it. A nick without a row is passed over.
    if (const int row = rows->FindRow(const_cast<Nick*>(&nick)); row >= 0)
        rows->RowChanged(row);
}

bool CIrcNickListCtrl::RenameNick(const QString& oldNick, const QString& newNick)
{
    bool renamed = false;
    CIrcChannelTabCtrl& tabs = window.GetChannelTabs();
    // A private conversation bears the other person's nick and has to follow the change, or later
    // messages would not find its tab. The type is checked because the name could also belong to a
    // channel tab.
    if (Channel* conversation = tabs.FindChannelByName(oldNick); conversation && conversation->type == Channel::Private)
    {
        conversation->name = newNick;
        conversation->title = newNick;
        tabs.setTabText(tabs.GetTabIndex(conversation),
                        QString(newNick).replace(QLatin1Char('&'), QLatin1String("&&")));
        renamed = true;
    }
    for (const auto& channel : tabs.GetChannels())
    {
        if (channel->type != Channel::ChannelTab)
            continue;
        for (const auto& nick : channel->nicks)
            if (nick->name == oldNick)
            {
                nick->name = newNick;
                if (channel.get() == ShownChannel())
                    UpdateRow(*nick);
                if (!CPreferenceStore::GetBool(EPref::IRCIgnoreMiscMessages))
                    window.AddChannelInfo(channel->name, ResText(600, oldNick, newNick));
                renamed = true;
                // AddNick lists a nick once in a channel, so the search can go on with the next
                // channel.
                break;
            }
    }
    return renamed;
}

void CIrcNickListCtrl::RemoveNickEverywhere(const QString& nick, const QString& reason)
{
    // DropNick stands before the setting in the condition, so the nick is removed even when quit
    // messages are not wanted; the setting decides only about the line in the log.
    for (const auto& channel : window.GetChannelTabs().GetChannels())
        if (channel->type == Channel::ChannelTab && DropNick(channel->name, nick) &&
            !CPreferenceStore::GetBool(EPref::IRCIgnoreQuitMessages))
            window.AddChannelInfo(channel->name, ResText(599, nick, reason));
}

// False means that the nick is not in the channel or the change lacks its sign or letter. A target
// that is not a "#" channel, or an empty nick, is reported as handled without doing anything.
bool CIrcNickListCtrl::ApplyNickModeChange(const QString& channelName, const QString& nickName,
                                           const QString& signAndLetter)
{
    if (!channelName.startsWith(QLatin1Char('#')) || nickName.isEmpty())
        return true;
    Nick* nick = FindNick(channelName, nickName);
    if (!nick || signAndLetter.size() < 2)
        return false;
    const qsizetype index = prefixLetters.indexOf(signAndLetter[1]);
    if (index < 0)
        nick->modes.clear();
    else
    {
        const QChar symbol = prefixSymbols[index];
        // Taking the symbol out is all that "-" needs. For "+" the modes are rebuilt in the
        // server's order: with letters "ov" and symbols "@+", a nick with "+" that receives "+o"
        // gets "@+" and level 0, and a later "-o" brings it back to "+" and level 1.
        nick->modes.remove(symbol);
        if (signAndLetter[0] == QLatin1Char('+'))
        {
            QString ordered;
            for (QChar candidate : prefixSymbols)
                if (candidate == symbol || nick->modes.contains(candidate))
                    ordered += candidate;
            nick->modes = ordered;
        }
    }
    nick->level = nick->modes.isEmpty() ? -1 : int(prefixSymbols.indexOf(nick->modes[0]));
    if (window.GetChannelTabs().FindChannelByName(channelName) == ShownChannel())
        UpdateRow(*nick);
    return true;
}

void CIrcNickListCtrl::DeleteAllNicks(Channel& channel)
{
    // The rows go first because they point at the nicks freed next.
    if (&channel == ShownChannel())
        rows->RemoveAll();
    channel.nicks.clear();
}

// Replaces all rows with those of the given channel; null empties the list. CloseChannelTab relies
// on that to let go of a record before it is destroyed.
void CIrcNickListCtrl::RefreshNickList(const Channel* channel)
{
    std::vector<CVrixListModel::ItemData> nicks;
    if (channel)
        for (const auto& nick : channel->nicks)
            nicks.push_back(nick.get());
    rows->ReplaceAllRows(std::move(nicks));
    ShowNickCount();
}

void CIrcNickListCtrl::ShowNickCount()
{
    // Counts the rows, not the records, so it is called after the model has changed. Twelve rows
    // add " (12)" to the caption, while an empty list shows the caption alone.
    const int count = rows->GetRowCount();
    const QString caption = count > 0 ? QStringLiteral("%1 (%2)").arg(LoadResourceString(STRING_NICK)).arg(count)
                                      : LoadResourceString(STRING_NICK);
    rows->SetHeading(0, caption);
    Q_EMIT CaptionChanged(caption);
}

const Nick* CIrcNickListCtrl::GetSelectedNick() const
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty())
        return nullptr;
    // The list allows a single selection, so the first row is the only one. The record stays with
    // its channel, and the pointer is good only until the nick is dropped.
    return static_cast<const Nick*>(rows->GetItemParam(selected.first().row()));
}

// Hands the menu over to the caller, who deletes it; null when no nick is selected.
CTitleMenu* CIrcNickListCtrl::CreateNickMenu()
{
    const Nick* nick = GetSelectedNick();
    if (!nick)
        return nullptr;
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(LoadResourceString(STRING_NICK) + QStringLiteral(" : ") + nick->name);
    menu->setDefaultAction(
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_PRIVATEMESSAGE, LoadResourceString(STRING_PRIVATE_MESSAGE)));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_ADDFRIEND, LoadResourceString(STRING_ADD_FRIEND));
    const QString link = window.GetSendFileString();
    // Without a file to send, the entry shows a substitute text, and choosing it sends nothing,
    // because OnCommand tests the link again.
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_SENDLINK,
                     LoadResourceString(STRING_SEND_LINK) +
                         (link.isEmpty() ? LoadResourceString(STRING_NO_FILE) : link));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_KICK, LoadResourceString(STRING_KICK));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_BAN, QStringLiteral("Ban"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_SLAP, LoadResourceString(STRING_SLAP));
    return menu;
}

void CIrcNickListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<CTitleMenu> menu(CreateNickMenu());
    if (!menu)
        return;
    // A menu opened from the keyboard has no meaningful mouse position, so it appears at the
    // centre of the current row.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(currentIndex()).center());
    if (const int command = menu->TrackPopupMenu(at); command > 0)
        OnCommand(command);
}

void CIrcNickListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    CVrixListCtrl::mouseDoubleClickEvent(event);
    OnCommand(MP_PRIVATEMESSAGE);
}

bool CIrcNickListCtrl::OnCommand(int commandId)
{
    const Nick* nick = GetSelectedNick();
    const Channel* channel = ShownChannel();
    // Reports the command as handled even when there is no nick or channel to apply it to.
    if (!nick || !channel)
        return true;
    CIrcMain& irc = window.GetIrcMain();
    // A copy, so that the commands below do not depend on the nick's record staying in place.
    const QString name = nick->name;
    switch (commandId)
    {
    case MP_PRIVATEMESSAGE:
        window.AddInfoLine(name, LoadResourceString(STRING_PRIVATE_STARTED), true);
        break;
    case MP_ADDFRIEND:
        irc.SendString(QStringLiteral("PRIVMSG %1 :\x01RQSFRIEND|%2|\x01").arg(name).arg(irc.SetVerify()));
        break;
    case MP_SENDLINK:
        if (!window.GetSendFileString().isEmpty())
            irc.SendString(
                QStringLiteral("PRIVMSG %1 :\x01SENDLINK|%2|%3\x01")
                    .arg(name, HashToHexString(CPreferenceStore::GetUserHash().data()), window.GetSendFileString()));
        break;
    case MP_KICK:
        irc.SendString(QStringLiteral("KICK %1 %2").arg(channel->name, name));
        break;
    case MP_BAN:
        // Goes to the channel service with the same "cs" prefix that ProcessInput uses for
        // chanserv, unlike the kick, which is a plain IRC command.
        irc.SendString(QStringLiteral("cs ban %1 %2").arg(channel->name, name));
        break;
    case MP_SLAP:
        // The literal is split before ACTION so that its first letters are not read as part of the
        // hex escape.
        irc.SendString(ResText(STRING_SLAP_LINE, channel->name) +
                       QStringLiteral("\x01"
                                      "ACTION slaps %1 around with a large Babelfish!\x01")
                           .arg(name));
        // The server does not send the action back to its sender, so a line of our own goes into
        // the channel's log.
        window.AddInfoLine(channel->name, ResText(STRING_SLAPS, irc.GetNick(), name));
        break;
    default:
        break;
    }
    return true;
}
