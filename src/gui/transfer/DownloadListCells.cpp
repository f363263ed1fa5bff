/*
 * Produces what the download list shows and how it is sorted, for two kinds of rows: files, and
 * the sources listed beneath them. The model passes each request on to the control, which formats
 * or compares by row type and column; the delegate then paints icons, tree lines, progress bar and
 * text. A sort key is a column number, plus 100 when descending, and it runs from OnColumnClick
 * through the model's Compare to CompareRows. CompareRows keeps sources directly under their file,
 * and the tree lines depend on that order. Bars are cached as images in the row items.
 */
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/FileTypeIcon.h"
#include "gui/controls/SpanBar.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "gui/transfer/DownloadListModel.h"
#include "peers/client/UpDownClient.h"
#include "platform/Clock.h"

#include <QHeaderView>
#include <QPainter>

#include <ctime>
#include <functional>
#include <random>

namespace
{
QString S(uint32_t id)
{
    return LoadResourceString(id);
}

// Converts to local time and applies the user's own format. strftime returns 0 when the result is
// empty or does not fit in the 256 bytes, and the buffer's content may not be used then, so the
// cell stays empty.
QString FormatListDate(uint32_t utc)
{
    const time_t when = time_t(utc);
    tm local{};
    localtime_r(&when, &local);
    char buffer[256] = {};
    const QByteArray format = CPreferenceStore::GetText(EPref::DateTimeFormat4Lists).toLocal8Bit();
    if (strftime(buffer, sizeof buffer, format.constData(), &local) == 0)
        return QString();
    return QString::fromLocal8Bit(buffer);
}

bool ShowExtControls()
{
    return CPreferenceStore::GetBool(EPref::ShowExtControls);
}

int Sign(int64_t value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

QString UserNameOf(const CUpDownClient& client)
{
    return client.GetUserName() ? *client.GetUserName() : QStringLiteral("(%1)").arg(S(250));
}

// Seconds left by the chosen estimate; -1 when unknown.
int64_t SecondsLeft(const CPartFile& file)
{
    return CPreferenceStore::GetBool(EPref::UseSimpleTimeRemainingcomputation) ? file.SecondsLeftAtCurrentRate()
                                                                               : file.EstimateSecondsLeft();
}

bool IsComplete(const CPartFile& file)
{
    // A file that is still being completed counts as complete too, so it has no remaining time.
    const PartFileStatus status = file.GetStatus();
    return status == StatusComplete || status == StatusCompleting;
}

uint32_t PartsOfFile(const CUpDownClient& client)
{
    // Counts the entries that are not zero, whatever their value: a status of 1, 0, 1 gives 2. An
    // empty status gives 0.
    uint32_t count = 0;
    for (uint8_t part : client.GetPartStatus())
        count += part ? 1 : 0;
    return count;
}

// Rank of the queue column: transferring, ranked, unranked, and last the full queues without rank.
int QueueRank(const CUpDownClient& client, uint32_t& rank)
{
    // The rank is written before any return, so the caller gets it for each group, though it is
    // meaningful for comparing in group 1 alone.
    rank = client.GetRemoteQueueRank();
    if (client.GetDownloadState() == DS_DOWNLOADING)
        return 0;
    if (rank)
        return 1;
    if (client.GetDownloadState() == DS_ONQUEUE && client.IsRemoteQueueFull())
        return 3;
    return 2;
}
} // namespace

// ---- Cell texts

QString CDownloadListCtrl::FormatFileCell(CPartFile& file, int column) const
{
    switch (column)
    {
    case COL_NAME:
        return file.GetFileName();
    case COL_SIZE:
        return FormatByteSize64(file.GetFileSize());
    case COL_TRANSFERRED:
        return FormatByteSize64(file.GetTransferred());
    case COL_COMPLETED:
        return FormatByteSize64(file.GetCompletedSize());
    case COL_SPEED:
        // The rate is shown while at least one source is transferring; otherwise the cell is empty
        // instead of showing a zero.
        return file.GetTransferringSrcCount() > 0 ? FormatByteSize32(file.GetDownloadRate(), true) : QString();
    case COL_PROGRESS:
        return QString::asprintf("%s: %.1f%%", qUtf8Printable(S(258)), double(file.GetPercentCompleted()));
    case COL_SOURCES:
    {
        QString text;
        // A complete file, or a paused one without sources, shows no counts and just the source
        // limit.
        const bool quiet = (file.GetStatus() == StatusPaused && file.GetSourceCount() == 0) ||
                           file.GetStatus() == StatusComplete;
        if (!quiet)
        {
            const uint32_t total = file.GetSourceCount();
            // Active sources are those transferring or waiting in a queue. With 12 sources, 3
            // transferring, 4 queued, 2 in the A4AF list, extended controls on and a limit of 400,
            // the text grows to "7/12+2 (3) [HL: 400]". If all 12 were active, the "/12" would be
            // left out.
            const uint32_t active = file.GetTransferringSrcCount() + file.GetSourceCountByState(DS_ONQUEUE);
            text = QString::number(active);
            if (active < total)
                text += QStringLiteral("/%1").arg(total);
            const size_t a4af = file.GetA4AFSourceList().size();
            if (ShowExtControls() && a4af > 0)
                text += QStringLiteral("+%1").arg(a4af);
            if (file.GetTransferringSrcCount() > 0)
                text += QStringLiteral(" (%1)").arg(file.GetTransferringSrcCount());
        }
        return text + QStringLiteral(" [HL: %1]").arg(file.GetSourceLimit());
    }
    case COL_PRIORITY:
        // An automatic priority has its own three strings, so it can be told from one set by hand.
        // Values other than low and high take the third string in both sets.
        if (file.IsAutoDownPriority())
            return S(file.GetDownPriority() == PR_LOW ? 695 : file.GetDownPriority() == PR_HIGH ? 693 : 692);
        return S(file.GetDownPriority() == PR_LOW ? 227 : file.GetDownPriority() == PR_HIGH ? 229 : 228);
    case COL_STATUS:
        return file.GetStatusText();
    case COL_REMAINING:
    {
        if (IsComplete(file))
            return QString();
        const int64_t seconds = SecondsLeft(file);
        // The sign is tested before the cast, as -1 would turn into a huge unsigned time. The
        // bytes left are shown even when the time is unknown.
        const QString time = seconds < 0 ? QStringLiteral("?") : FormatTimeSpan(uint32_t(seconds));
        return QStringLiteral("%1 (%2)").arg(time, FormatByteSize64(file.GetFileSize() - file.GetCompletedSize()));
    }
    case COL_SEEN_COMPLETE:
    {
        const uint32_t low = file.GetCompleteSourcesCountLo();
        const uint32_t high = file.GetCompleteSourcesCountHi();
        // A range of 3 to 3 gives "3", 0 to 5 gives "< 5" and 2 to 5 gives "2 - 5".
        const QString count = low == high ? QString::number(low)
                              : low == 0  ? QStringLiteral("< %1").arg(high)
                                          : QStringLiteral("%1 - %2").arg(low).arg(high);
        const QString seen = file.GetLastSeenComplete() ? FormatListDate(file.GetLastSeenComplete()) : S(1041);
        return QStringLiteral("%1 (%2)").arg(seen, count);
    }
    case COL_LAST_RECEPTION:
        // Both 0 and 0xFFFFFFFF stand for a missing date, and a file without completed data has
        // received nothing to date. All three cases share the string used for a file not yet seen
        // complete.
        if (file.GetCompletedSize() == 0 || file.GetUtcFileDate() == 0xFFFFFFFF || file.GetUtcFileDate() == 0)
            return S(1041);
        return FormatListDate(file.GetUtcFileDate());
    case COL_CATEGORY:
    {
        const uint32_t category = file.GetCategory();
        // Category 0 is not looked up and leaves the cell empty, as does a category without an
        // entry. CompareFiles sorts both under string 798 instead.
        const Category_Struct* entry = category ? CPreferenceStore::GetCategory(category) : nullptr;
        return entry ? entry->title : QString();
    }
    case COL_ADDED:
        return QStringLiteral("?");
    default:
        return QString();
    }
}

// Source rows share the columns of the file rows but fill several with other facts: the size
// column tells how the source was found, the sources column its software and the priority column
// its place in the remote queue. CompareSources has to follow the same mapping.
QString CDownloadListCtrl::FormatSourceCell(const CtrlItem_Struct& item, int column) const
{
    const CUpDownClient& client = *item.Client();
    const bool available = item.type == CtrlItem_Struct::AVAILABLE_SOURCE;
    switch (column)
    {
    case COL_NAME:
        return UserNameOf(client);
    case COL_SIZE:
        switch (client.GetSourceFrom())
        {
        case 0:
            return QStringLiteral("eD2K Server");
        case 1:
            return S(1191);
        case 2:
            return S(170);
        case 3:
            return S(193);
        default:
            return S(357);
        }
    case COL_TRANSFERRED:
    case COL_COMPLETED:
        // The amount belongs in the transferred column; the completed column takes it over when
        // the other one is hidden, so it does not appear twice in a row.
        if (column == COL_COMPLETED && !IsColumnHidden(COL_TRANSFERRED))
            return QString();
        return available && client.GetTransferredDown() ? FormatByteSize64(client.GetTransferredDown()) : QString();
    case COL_SPEED:
        return available && client.GetDownloadDatarate() ? FormatByteSize32(client.GetDownloadDatarate(), true)
                                                         : QString();
    case COL_PROGRESS:
        return S(258);
    case COL_SOURCES:
        return client.GetSoftwareWithMod();
    case COL_PRIORITY:
        // A rank has a meaning just while the client waits in the remote queue. A full queue is
        // reported before the rank is looked at, and a rank of 0 means none is known.
        if (client.GetDownloadState() != DS_ONQUEUE)
            return QString();
        if (client.IsRemoteQueueFull())
            return S(532);
        return client.GetRemoteQueueRank() ? QStringLiteral("QR: %1").arg(client.GetRemoteQueueRank()) : QString();
    case COL_STATUS:
    {
        QString text;
        if (available)
            text = client.GetDownloadStateText();
        else
        {
            text = S(251);
            // The queries below are not const members, hence the cast; the row itself is handed in
            // as const.
            CUpDownClient& peer = const_cast<CUpDownClient&>(client);
            if (ShowExtControls())
            {
                uint32_t detail = 0;
                // The first reason that applies is shown, so a source in the no-needed list is
                // reported as such even while it is downloading something else.
                if (peer.IsInNoNeededList(item.owner))
                    detail = 248;
                else if (client.GetDownloadState() == DS_DOWNLOADING)
                    detail = 246;
                else if (peer.IsSwapToFileSuspended(item.owner, false, false))
                    detail = 1271;
                if (detail)
                    text += QStringLiteral(" (") + S(detail) + QLatin1Char(')');
            }
            // For a source that is not available to this row's file, the name of the file it is
            // currently asked for follows.
            if (client.GetRequestFile())
                text += QStringLiteral(": \"%1\"").arg(client.GetRequestFile()->GetFileName());
        }
        // The asterisk marks a client that has further files in its list of other requests.
        if (ShowExtControls() && !const_cast<CUpDownClient&>(client).GetOtherRequestsList().empty())
            text += QLatin1Char('*');
        return text;
    }
    default:
        return QString();
    }
}

// ---- Order

int CDownloadListCtrl::CompareFiles(CPartFile& a, CPartFile& b, int column) const
{
    switch (column)
    {
    case COL_NAME:
        return nameKeys.Compare(&a, a.GetFileName(), &b, b.GetFileName());
    case COL_SIZE:
        return CompareUnsigned64(a.GetFileSize(), b.GetFileSize());
    case COL_TRANSFERRED:
        return CompareUnsigned64(a.GetTransferred(), b.GetTransferred());
    case COL_COMPLETED:
        return CompareUnsigned64(a.GetCompletedSize(), b.GetCompletedSize());
    case COL_SPEED:
        return CompareUnsigned64(a.GetDownloadRate(), b.GetDownloadRate());
    case COL_PROGRESS:
        // Percentages are compared in whole thousandths: 12.3456 and 12.3451 both become 12345 and
        // count as equal, which leaves the decision to the next sort key.
        return Sign(int64_t(double(a.GetPercentCompleted()) * 1000) - int64_t(double(b.GetPercentCompleted()) * 1000));
    case COL_SOURCES:
        return CompareUnsigned64(a.GetSourceCount(), b.GetSourceCount());
    case COL_PRIORITY:
        return Sign(int(a.GetDownPriority()) - int(b.GetDownPriority()));
    case COL_STATUS:
        return Sign(a.GetStatusSortRank() - b.GetStatusSortRank());
    case COL_REMAINING:
    {
        const int64_t left = SecondsLeft(a), right = SecondsLeft(b);
        // A file with unknown time comes after those with an estimate, and two unknown ones are
        // equal. The raw -1 would otherwise sort before a file that is almost done. In a
        // descending sort CompareRows reverses this along with the rest.
        if (left < 0 || right < 0)
            return left < 0 && right < 0 ? 0 : left < 0 ? 1 : -1;
        return Sign(left - right);
    }
    case COL_SEEN_COMPLETE:
        return CompareUnsigned64(a.GetLastSeenComplete(), b.GetLastSeenComplete());
    case COL_LAST_RECEPTION:
        return CompareUnsigned64(a.GetUtcFileDate(), b.GetUtcFileDate());
    case COL_CATEGORY:
    {
        const auto title = [](CPartFile& file)
        {
            const uint32_t category = file.GetCategory();
            const Category_Struct* entry = category ? CPreferenceStore::GetCategory(category) : nullptr;
            return entry ? entry->title : S(798);
        };
        return CompareLocaleStringNoCase(title(a), title(b));
    }
    // This is the second order of the remaining column, by bytes left instead of time.
    // OnColumnClick forms the key, which has to stay below 100, because CompareRows reads anything
    // from 100 up as descending.
    case COL_REMAINING + REMAINING_ALT_OFFSET:
        return CompareUnsigned64(a.GetFileSize() - a.GetCompletedSize(), b.GetFileSize() - b.GetCompletedSize());
    default:
        return 0;
    }
}

int CDownloadListCtrl::CompareSources(const CtrlItem_Struct& itemA, const CtrlItem_Struct& itemB, int column) const
{
    const CUpDownClient& a = *itemA.Client();
    const CUpDownClient& b = *itemB.Client();
    switch (column)
    {
    case COL_NAME:
        // Clients without a name follow those with one; the test also guards the dereferencing
        // below.
        if (!a.GetUserName() || !b.GetUserName())
            return a.GetUserName() ? -1 : b.GetUserName() ? 1 : 0;
        return nameKeys.Compare(&a, *a.GetUserName(), &b, *b.GetUserName());
    case COL_SIZE:
        return Sign(int(a.GetSourceFrom()) - int(b.GetSourceFrom()));
    case COL_TRANSFERRED:
    case COL_COMPLETED:
        return CompareUnsigned64(a.GetTransferredDown(), b.GetTransferredDown());
    case COL_SPEED:
        return CompareUnsigned64(a.GetDownloadDatarate(), b.GetDownloadDatarate());
    case COL_PROGRESS:
        return CompareUnsigned64(PartsOfFile(a), PartsOfFile(b));
    case COL_SOURCES:
        // Lower software ids come first, but within one software the newer version leads, and the
        // version texts run backwards because of the minus sign.
        if (a.GetClientSoft() != b.GetClientSoft())
            return Sign(int(a.GetClientSoft()) - int(b.GetClientSoft()));
        if (a.GetVersion() != b.GetVersion())
            return a.GetVersion() > b.GetVersion() ? -1 : 1;
        return -CompareLocaleStringNoCase(a.GetClientSoftVer(), b.GetClientSoftVer());
    case COL_PRIORITY:
    {
        uint32_t rankA = 0, rankB = 0;
        const int groupA = QueueRank(a, rankA), groupB = QueueRank(b, rankB);
        if (groupA != groupB)
            return Sign(groupA - groupB);
        // The rank decides between two ranked clients alone: rank 40 comes before rank 300.
        // Members of any other group are equal.
        return groupA == 1 ? CompareUnsigned64(rankA, rankB) : 0;
    }
    case COL_STATUS:
        if (a.GetDownloadState() != b.GetDownloadState())
            return Sign(int(a.GetDownloadState()) - int(b.GetDownloadState()));
        return Sign(int(a.IsRemoteQueueFull()) - int(b.IsRemoteQueueFull()));
    default:
        return 0;
    }
}

int CDownloadListCtrl::CompareRows(const CtrlItem_Struct& a, const CtrlItem_Struct& b, int key) const
{
    // Key 104 means column 4 with sign -1, so descending; key 4 is the same column ascending.
    const int column = key >= 100 ? key - 100 : key;
    const int sign = key >= 100 ? -1 : 1;
    const bool fileA = a.type == CtrlItem_Struct::FILE_TYPE;
    const bool fileB = b.type == CtrlItem_Struct::FILE_TYPE;
    // Rows of two files go by their files. Files equal on every key of the history still need an order of their
    // own, or a source could be sorted away from its file between two such files.
    const auto byFile = [&](CPartFile& x, CPartFile& y)
    {
        const int result = sign * CompareFiles(x, y, column);
        // A tie is passed on as 0 while the history has another key to try, and also when both
        // rows belong to the same file. Otherwise the addresses decide. std::less is used because
        // a plain < on unrelated pointers has no guaranteed order. The sign is not applied here,
        // as any fixed order will do.
        if (result != 0 || GetNextSortOrder(key) != -1 || &x == &y)
            return result;
        return std::less<const CPartFile*>()(&x, &y) ? -1 : 1;
    };
    if (fileA && fileB)
        return byFile(*a.File(), *b.File());
    // A source stays under its own file whichever way the list runs.
    if (fileA)
        return b.owner == a.File() ? -1 : byFile(*a.File(), *b.owner);
    if (fileB)
        return a.owner == b.File() ? 1 : byFile(*a.owner, *b.File());
    if (a.owner != b.owner)
        return byFile(*a.owner, *b.owner);
    // Available sources stay above unavailable ones in both directions, as the sign is applied to
    // the comparison after this alone.
    if (a.type != b.type)
        return a.type == CtrlItem_Struct::AVAILABLE_SOURCE ? -1 : 1;
    return sign * CompareSources(a, b, column);
}

void CDownloadListCtrl::OnColumnClick(int column)
{
    // This has to be read before the arrow is set below, since that changes which column counts as
    // sorted.
    const bool again = GetSortItem() == column;
    bool ascending;
    if (again)
        ascending = !IsSortAscending();
    else
        ascending = !(column >= COL_TRANSFERRED && column <= COL_SOURCES);
    // The measure changes each time a repeated click returns to ascending. Starting from time
    // ascending, further clicks give time descending, bytes ascending, bytes descending and then
    // time ascending again.
    if (column == COL_REMAINING && again && ascending)
        remainingAltOrder = !remainingAltOrder;
    int key = column;
    if (column == COL_REMAINING && remainingAltOrder)
    {
        SetSortArrowBitmap(column, ascending ? ARROW_ASCENDING_ALT : ARROW_DESCENDING_ALT);
        key += REMAINING_ALT_OFFSET;
    }
    else
        SetSortArrow(column, ascending);
    if (!ascending)
        key += 100;
    // The history is updated before sorting because CompareRows asks it, through GetNextSortOrder,
    // whether another key follows.
    UpdateSortHistory(key, 100);
    GetListModel()->SortItems(key);
    CPreferenceStore::SetValue(EPref::TransflstRemainOrder, remainingAltOrder ? 1 : 0);
}

// ---- Model

int CDownloadListModel::Compare(ItemData a, ItemData b, int key) const
{
    return list.CompareRows(*static_cast<const CtrlItem_Struct*>(a), *static_cast<const CtrlItem_Struct*>(b), key);
}

QString CDownloadListModel::CellText(ItemData row, int column) const
{
    // Items may refer to files and clients that are being torn down once the program stops
    // running, so no row is touched then.
    if (!theApp.IsRunning())
        return QString();
    const CtrlItem_Struct& item = *static_cast<const CtrlItem_Struct*>(row);
    return item.type == CtrlItem_Struct::FILE_TYPE ? list.FormatFileCell(*item.File(), column)
                                                   : list.FormatSourceCell(item, column);
}

QVariant CDownloadListModel::CellData(ItemData row, int column, int role) const
{
    if (role == Qt::ToolTipRole && column == 0 && theApp.IsRunning())
    {
        const CtrlItem_Struct& item = *static_cast<const CtrlItem_Struct*>(row);
        if (item.type == CtrlItem_Struct::FILE_TYPE)
            return item.File()->BuildInfoText().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        const CUpDownClient& client = *item.Client();
        QString tip = ResText(498, UserNameOf(client));
        tip += ResText(496, client.GetFileRequestCount(), PartsOfFile(client));
        // An available source shows the name the client itself uses for the file, or a dash if it
        // gave none. Another source shows the file it is asked for at present, if there is one.
        if (item.type == CtrlItem_Struct::AVAILABLE_SOURCE)
            tip += S(497) + (client.GetClientFilename().isEmpty() ? QStringLiteral("-") : client.GetClientFilename());
        else if (client.GetRequestFile())
            tip += S(316) + QStringLiteral(": ") + client.GetRequestFile()->GetFileName();
        // Names from peers are text, never markup.
        return tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    }
    return CVrixListModel::CellData(row, column, role);
}

// ---- Painting

CDownloadListDelegate::CDownloadListDelegate(CDownloadListCtrl& owner) : CVrixListItemDelegate(owner), list(owner) {}

void CDownloadListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    if (!theApp.IsRunning())
        return;
    auto* item = static_cast<CtrlItem_Struct*>(list.GetListModel()->GetItemParam(index.row()));
    if (!item)
        return;
    painter->save();
    // Sets up the painter for the row's state; the pen colour it leaves behind is the default text
    // colour read below.
    const bool active = InitItemPainter(painter, option);
    const bool selected = option.state & QStyle::State_Selected;
    const int column = index.column();
    const bool isFile = item->type == CtrlItem_Struct::FILE_TYPE;
    const bool transferring = isFile ? item->File()->GetTransferringSrcCount() > 0
                                     : item->Client()->GetDownloadState() == DS_DOWNLOADING;
    painter->setFont(transferring ? list.boldFont : option.font);
    QColor text = painter->pen().color();
    if (isFile && !selected)
    {
        // Both 0 and 0xFFFFFFFF mean that the category has no colour. The transferring colour is
        // set afterwards and so replaces the category's. Selected rows and sources skip this and
        // keep the colour from InitItemPainter.
        const uint32_t category = CPreferenceStore::GetCatColor(item->File()->GetCategory(), 0xFFFFFFFF);
        if (category != 0 && category != 0xFFFFFFFF)
            text = ControlSkin::FromColorRef(category);
        if (transferring)
            text = ControlSkin::FromColorRef(CDownloadListCtrl::TRANSFERRING_COLOUR);
    }
    painter->setPen(text);
    QRect cell = option.rect;
    if (column == CDownloadListCtrl::COL_PROGRESS)
    {
        const int tree = std::min(cell.width(), 8);
        PaintTreeLines(painter, cell, index.row(), *item, list.GetColours().text);
        // The tree takes up to 8 pixels and the bar keeps a margin. In a cell 100 wide and 20
        // high, the bar starts 9 pixels in, is 86 wide and 18 high, and leaves 5 pixels free on
        // the right. In a very narrow cell the width falls to zero or below, which the next test
        // catches.
        QRect bar(cell.left() + tree + 1, cell.top() + 1, cell.width() - tree - 6, cell.height() - 2);
        if (bar.width() > 0 && bar.height() > 0)
            PaintBar(painter, bar, *item);
    }
    else
    {
        int left = column == 0 ? cell.left() + 4 : cell.left() + 6;
        const int right = column == 0 ? cell.right() - 2 : cell.right() - 6;
        if (column == 0)
        {
            // Centres the 16-pixel icon: a cell 20 high puts it 2 pixels down. In a cell of 16 or
            // less it starts 1 pixel down.
            const int iconTop = cell.top() + (cell.height() > 16 ? (cell.height() - 16) / 2 : 1);
            if (isFile)
            {
                GetFileTypeIcon(item->File()->GetFileName()).paint(painter, left, iconTop, 16, 16);
                left += 18 + 2;
            }
            else
            {
                const CUpDownClient& client = *item->Client();
                using Img = CDownloadListCtrl::EImage;
                // This value stays for states that the switch does not name.
                Img state = Img::IMG_SRC_UNKNOWN;
                if (item->type == CtrlItem_Struct::UNAVAILABLE_SOURCE)
                    state = Img::IMG_SRC_NNPQF;
                else
                    switch (client.GetDownloadState())
                    {
                    case DS_DOWNLOADING:
                    case DS_REQHASHSET:
                        state = Img::IMG_SRC_DOWNLOADING;
                        break;
                    case DS_ONQUEUE:
                        // A full remote queue gets the same icon as a source without needed parts
                        // or with an error.
                        state = client.IsRemoteQueueFull() ? Img::IMG_SRC_NNPQF : Img::IMG_SRC_ON_QUEUE;
                        break;
                    case DS_CONNECTING:
                    case DS_CONNECTED:
                    case DS_WAITCALLBACK:
                    case DS_WAITCALLBACKKAD:
                    case DS_TOOMANYCONNS:
                    case DS_TOOMANYCONNSKAD:
                        state = Img::IMG_SRC_CONNECTING;
                        break;
                    case DS_NONEEDEDPARTS:
                    case DS_ERROR:
                        state = Img::IMG_SRC_NNPQF;
                        break;
                    default:
                        break;
                    }
                list.images[size_t(state)].paint(painter, left, iconTop, 16, 16);
                left += 20;
                // The choice follows the same rule as CClientListCtrl::GetIconIndex, with ids in
                // decimal: 10 here is 0x0A there. A change to one usually belongs in the other.
                const Img peer = client.GetFriend()                 ? Img::IMG_FRIEND
                                 : client.GetClientSoft() == 3      ? Img::IMG_CLIENT_ZOVOZ
                                 : client.GetClientSoft() == 4      ? Img::IMG_CLIENT_SHAREAZA
                                 : client.GetClientSoft() == 10     ? Img::IMG_CLIENT_MLDONKEY
                                 : client.GetClientSoft() == 20     ? Img::IMG_CLIENT_LPHANT
                                 : client.GetClientSoft() == 50     ? Img::IMG_CLIENT_EDONKEY_HYBRID
                                 : client.GetClientSoft() == 53     ? Img::IMG_SERVER
                                 : client.GetExtendedVersion() ? Img::IMG_CLIENT_COMPATIBLE
                                                               : Img::IMG_CLIENT_EDONKEY;
                list.images[size_t(peer)].paint(painter, left, iconTop, 16, 16);
                // The overlays lie on top of the client icon, so they are painted after it and at
                // the same place.
                list.overlays.Paint(painter, left, iconTop, client);
                left += 20;
            }
        }
        const QString value = index.data(Qt::DisplayRole).toString();
        // The icons may already have used up a narrow column, so the width is held at zero or
        // more.
        const QRect textRect(left, cell.top(), std::max(0, right - left), cell.height());
        DrawCellText(painter, textRect, list.GetListModel()->GetAlignment(column), value);
    }
    // The header maps position 0 to the column shown there, so the focus frame follows whichever
    // column the user has moved to the front.
    if (column == list.header()->logicalIndex(0) && list.GetFocusedRow() == index.row())
        DrawFocusRect(painter, option.rect, active, selected);
    painter->restore();
}

void CDownloadListDelegate::PaintTreeLines(QPainter* painter, const QRect& cell, int row, const CtrlItem_Struct& item,
                                           const QColor& colour) const
{
    const int left = cell.left() + 1;
    // The vertical middle of the cell, where the horizontal branch meets the stem at x. For a cell
    // from 0 to 19 it is 10.
    const int v = (cell.top() + cell.bottom() + 1) / 2;
    const int x = left + 3;
    painter->save();
    painter->setPen(QPen(colour, 1));
    // The row below decides how the stem continues. After the last row there may be no item, which
    // counts as no source.
    const CtrlItem_Struct* next = list.GetRowItem(row + 1);
    const bool nextIsSource = next && next->type != CtrlItem_Struct::FILE_TYPE;
    if (item.type != CtrlItem_Struct::FILE_TYPE)
    {
        // A source has a branch and a stem up to the row above. The stem goes on downwards if
        // another source follows, so the last one of a group ends in a corner.
        painter->drawLine(left + 7, v, x, v);
        if (nextIsSource)
            painter->drawLine(x, v, x, cell.bottom());
        if (row > 0)
            painter->drawLine(x, v, x, cell.top());
    }
    else if (nextIsSource)
    {
        // A file gets the small box and a stem just when its sources are shown beneath it;
        // otherwise its cell has no lines.
        painter->drawRect(left + 1, v - 2, 4, 4);
        painter->drawLine(x, v + 3, x, cell.bottom());
    }
    painter->restore();
}

void CDownloadListDelegate::PaintBar(QPainter* painter, const QRect& bar, CtrlItem_Struct& item) const
{
    const uint32_t now = ::GetTickCount();
    // The cached image is used again if it fits the bar exactly, its stamp is not 0 and the stamp
    // lies at most 512 milliseconds back. Unsigned subtraction copes with a wrap of the counter: a
    // stamp of 0xFFFFFF00 and a present value of 0x100 give 512.
    const bool fresh = !item.status.isNull() && item.status.width() == bar.width() &&
                       item.status.height() == bar.height() && item.dwUpdated != 0 && now - item.dwUpdated <= 512;
    const bool flat = CPreferenceStore::GetInt(EPref::Depth3D) == 0;
    if (!fresh)
    {
        QImage image(bar.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter imagePainter(&image);
        CSpanBar canvas(bar.width(), bar.height());
        // The canvas draws in the image's own coordinates from 0, not in those of the cell, so the
        // result can be painted wherever the row moves to.
        canvas.SetTarget(&imagePainter, QRect(QPoint(0, 0), bar.size()));
        if (item.type == CtrlItem_Struct::FILE_TYPE)
            item.File()->DrawProgressBar(canvas, flat);
        else
        {
            // The parts the peer has of the file; a peer asked for another file shows the background only.
            const CUpDownClient& client = *item.Client();
            canvas.SetFileSize(item.owner->GetFileSize());
            canvas.FillRectangle(0xC0C0C0);
            canvas.Fill(0, item.owner->GetFileSize(), 0xF0F0F0);
            if (item.type == CtrlItem_Struct::AVAILABLE_SOURCE)
            {
                const std::vector<uint8_t>& parts = client.GetPartStatus();
                for (size_t part = 0; part < parts.size(); ++part)
                    if (parts[part])
                    {
                        // Computed in 64 bits, and the end is cut at the file size, as the last
                        // part need not be a full one.
                        const uint64_t start = uint64_t(part) * ED2K_PART_SIZE;
                        const uint64_t end = std::min(item.owner->GetFileSize(), start + ED2K_PART_SIZE);
                        canvas.Fill(start, end, 0x000000);
                    }
            }
            canvas.Draw(flat);
        }
        // The painter ends before the image is stored, as Qt makes a deep copy of an image that is
        // still being painted on.
        imagePainter.end();
        item.status = image;
        static std::minstd_rand jitter(std::random_device{}());
        item.dwUpdated = now + uint32_t(jitter() % 128);
    }
    painter->drawImage(bar.topLeft(), item.status);
    // The percentage is drawn on top of the cached image and not into it, so it is up to date even
    // when the bar itself is reused.
    if (item.type == CtrlItem_Struct::FILE_TYPE && CPreferenceStore::GetBool(EPref::ShowDwlPercentage))
    {
        painter->save();
        painter->setPen(Qt::white);
        painter->drawText(bar, Qt::AlignCenter,
                          QString::asprintf("%.1f%%", double(item.File()->GetPercentCompleted())));
        painter->restore();
    }
    else if (item.type != CtrlItem_Struct::FILE_TYPE && item.Client()->HasPartMap() && item.owner->GetFileSize())
    {
        // The total is at least 1, so an empty part status gives 0 percent instead of a division
        // by zero. With 3 of 8 parts the share is 37.5.
        const size_t total = std::max<size_t>(1, item.Client()->GetPartStatus().size());
        const double share = 100.0 * double(PartsOfFile(*item.Client())) / double(total);
        // Shares this small are left out, so no text of 0.0% appears.
        if (share > 0.05)
        {
            painter->save();
            painter->setFont(list.smallBoldFont);
            const QString text = QString::asprintf("%.1f%%", share);
            painter->setPen(Qt::black);
            // Eight black copies, each shifted by one pixel, form an outline around the white text
            // drawn last, so it stays readable on both light and black stretches of the bar.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (dx || dy)
                        painter->drawText(bar.translated(dx, dy), Qt::AlignCenter, text);
            painter->setPen(Qt::white);
            painter->drawText(bar, Qt::AlignCenter, text);
            painter->restore();
        }
    }
}
