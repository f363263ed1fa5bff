/*
 * Shows the clients waiting for an upload, with the file each one asks for, its score and its
 * times. The base class keeps the rows; this one supplies cell texts, sort order, the parts bar
 * and the unban command. Texts, order and bar look the requested file up anew by its hash, so a
 * file that is no longer shared leaves blanks instead of a stale pointer. Clients are added and
 * removed one by one or reloaded from the upload queue, and a timer refreshes them while the list
 * is visible.
 */
#include "gui/transfer/QueueListCtrl.h"

#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHHashTree.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/SpanBar.h"
#include "gui/controls/TitleMenu.h"
#include "peers/client/UpDownClient.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"

#include <QContextMenuEvent>
#include <QPainter>

namespace
{
// Very low (4) comes before low (0): the order is very low, low, normal, high, release.
int PriorityRank(uint8_t priority)
{
    return priority == PR_VERYLOW ? -1 : int(priority);
}

// Low, normal and high have a second text for automatic priority. For release (3) and very low (4)
// the automatic flag is not looked at, and an unknown value gives an empty cell.
QString PriorityText(const CKnownFile& file)
{
    switch (file.GetUpPriority())
    {
    case 0:
        return LoadResourceString(file.IsAutoUpPriority() ? 695 : 227);
    case 1:
        return LoadResourceString(file.IsAutoUpPriority() ? 692 : 228);
    case 2:
        return LoadResourceString(file.IsAutoUpPriority() ? 693 : 229);
    case 3:
        return LoadResourceString(291);
    case 4:
        return LoadResourceString(290);
    default:
        return {};
    }
}
} // namespace

CQueueListCtrl::CQueueListCtrl(QWidget* parent) : CUpDownClientListCtrl(LIST_WAITING_QUEUE, parent)
{
    refreshTimer.setInterval(REFRESH_INTERVAL_MS);
    connect(&refreshTimer, &QTimer::timeout, this, &CQueueListCtrl::QueueUpdateTimer);
    refreshTimer.start();
    SetQueueListView(this);
}

CQueueListCtrl::~CQueueListCtrl()
{
    // Withdraws the pointer registered by the constructor, so that no call reaches a destroyed
    // list.
    SetQueueListView(nullptr);
}

void CQueueListCtrl::Init()
{
    CUpDownClientListCtrl::Init(QStringLiteral("QueueListCtrl"), QStringLiteral("QueuedLv"),
                                {{264, Qt::AlignLeft, 150, false},
                                 {198, Qt::AlignLeft, 260, false},
                                 {482, Qt::AlignLeft, 60, true, "Auto [No]"},
                                 {267, Qt::AlignLeft, 60, true, "99999"},
                                 {483, Qt::AlignLeft, 60, true, "99999 (Low ID)"},
                                 {484, Qt::AlignLeft, 60, true},
                                 {485, Qt::AlignLeft, 110, false, "59:59 mins"},
                                 {509, Qt::AlignLeft, 110, false, "23:59 h"},
                                 {486, Qt::AlignLeft, 60, true},
                                 {776, Qt::AlignLeft, 170, true}});
    SetFindFlags(true, true);
}

void CQueueListCtrl::AddClient(CUpDownClient& client)
{
    // The upload queue restarts the wait itself: the list only shows it.
    if (!theApp.IsRunning() || thePrefs.GetBool(EPref::DisableQueueList))
        return;
    CUpDownClientListCtrl::AddClient(client);
}

// Unlike AddClient this does not ask for the preference, so clients listed before the list was
// disabled can still be taken out.
void CQueueListCtrl::RemoveClient(CUpDownClient& client)
{
    CUpDownClientListCtrl::RemoveClient(client);
}

void CQueueListCtrl::RefreshClient(CUpDownClient& client)
{
    CUpDownClientListCtrl::RefreshClient(client);
}

// Rebuilds the list from the queue. The clients pass through AddClient, so with the list disabled,
// or without an upload queue, it ends up empty.
void CQueueListCtrl::ShowAllWaitingClients()
{
    RemoveAllClients();
    if (!theApp.uploadqueue)
        return;
    for (CUpDownClient* client : theApp.uploadqueue->GetWaitingList())
        AddClient(*client);
}

// The timer runs from construction on, so each tick checks first whether there is anything to do;
// a hidden list skips the walk over the queue.
void CQueueListCtrl::QueueUpdateTimer()
{
    if (!theApp.IsRunning() || !thePrefs.GetBool(EPref::UpdateQueueListPref) || !isVisible() || !theApp.uploadqueue)
        return;
    for (CUpDownClient* client : theApp.uploadqueue->GetWaitingList())
        RefreshClient(*client);
}

// Null when there is no index of shared files or the hash is not in it; callers have to test for
// it.
const CKnownFile* CQueueListCtrl::RequestedFile(const CUpDownClient& client)
{
    return theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(client.GetUploadFileID()) : nullptr;
}

QString CQueueListCtrl::FillCellText(const CUpDownClient& client, int column) const
{
    const CKnownFile* file = RequestedFile(client);
    switch (column)
    {
    case COL_USER:
        return client.GetUserName() ? *client.GetUserName() : QStringLiteral("(%1)").arg(LoadResourceString(250));
    case COL_FILE:
        return file ? file->GetFileName() : QString();
    case COL_FILE_PRIORITY:
        return file ? PriorityText(*file) : QString();
    case COL_RATING:
        return QString::number(client.GetScore(false, false, true));
    // Only a low ID adds to the number. A score of 1500 reads "1500" for a high ID, "1500 ****"
    // for a low ID with a reserved slot, and otherwise carries the text 774 in brackets.
    case COL_SCORE:
    {
        const QString score = QString::number(client.GetScore(false));
        if (!IsLowID(client.GetUserIDHybrid()))
            return score;
        if (client.IsReservedSlot())
            return score + QStringLiteral(" ****");
        return QStringLiteral("%1 (%2)").arg(score, LoadResourceString(774));
    }
    case COL_ASKED:
        return QString::number(client.GetAskedCount());
    case COL_LAST_SEEN:
        // Both times are tick counts in milliseconds, and the division drops the rest: 61999 ms
        // are passed on as 61 seconds.
        return FormatTimeSpan((::GetTickCount() - client.GetLastUpRequest()) / 1000);
    case COL_ENTERED_QUEUE:
        return FormatTimeSpan((::GetTickCount() - client.GetWaitStartTime()) / 1000);
    case COL_BANNED:
        return LoadResourceString(client.IsBanned() ? 517 : 518);
    case COL_PARTS:
        return LoadResourceString(776);
    default:
        return {};
    }
}

// Uses the same score arguments as FillCellText, so rows are ordered by the numbers they show.
int CQueueListCtrl::CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const
{
    switch (column)
    {
    case COL_USER:
        return CompareUserNames(a, b);
    case COL_FILE:
    case COL_FILE_PRIORITY:
    {
        const CKnownFile* fileA = RequestedFile(a);
        const CKnownFile* fileB = RequestedFile(b);
        // A file no longer shared sorts after the others; two of them are equal.
        if (!fileA || !fileB)
            return fileA ? -1 : fileB ? 1 : 0;
        if (column == COL_FILE)
            return CompareOptionalNames(&fileA->GetFileName(), &fileB->GetFileName());
        // The ranks run from -1 to 3 for the known priorities, so the difference gives the order
        // directly: very low against release is -4.
        return PriorityRank(fileA->GetUpPriority()) - PriorityRank(fileB->GetUpPriority());
    }
    case COL_RATING:
        return CompareUnsigned64(a.GetScore(false, false, true), b.GetScore(false, false, true));
    case COL_SCORE:
        return CompareUnsigned64(a.GetScore(false), b.GetScore(false));
    case COL_ASKED:
        return CompareUnsigned64(a.GetAskedCount(), b.GetAskedCount());
    case COL_LAST_SEEN:
        // Compares moments, not the spans on show, so the order runs against the cell text: a
        // request at tick 1000 sorts before one at 5000 although its span reads longer. The wait
        // start below works the same way.
        return CompareUnsigned64(a.GetLastUpRequest(), b.GetLastUpRequest());
    case COL_ENTERED_QUEUE:
        return CompareUnsigned64(a.GetWaitStartTime(), b.GetWaitStartTime());
    case COL_BANNED:
        return int(a.IsBanned()) - int(b.IsBanned());
    case COL_PARTS:
        // Orders by the length of the part list, not by how many parts the client has.
        return CompareUnsigned64(a.GetUpPartStatus().size(), b.GetUpPartStatus().size());
    default:
        return 0;
    }
}

void CQueueListCtrl::PaintBar(QPainter& painter, const QRect& bar, const CUpDownClient& client) const
{
    const CKnownFile* file = RequestedFile(client);
    const std::vector<bool>& parts = client.GetUpPartStatus();
    if (!file || parts.empty() || bar.width() <= 0 || bar.height() <= 0 || file->GetFileSize() == 0)
        return;
    CSpanBar canvas(bar.width(), bar.height());
    canvas.SetTarget(&painter, bar);
    canvas.SetFileSize(file->GetFileSize());
    // The whole file gets the light ground first; the parts the client has are then painted black
    // over it.
    canvas.Fill(0, file->GetFileSize(), 0xF0F0F0);
    for (size_t part = 0; part < parts.size(); ++part)
        if (parts[part])
        {
            // The cast keeps the product 64 bits wide even where size_t has 32. The end is cut at
            // the file size for a short last part: in a file of two and a half parts, part 2 ends
            // at 2.5, not 3.
            const uint64_t start = uint64_t(part) * ED2K_PART_SIZE;
            canvas.Fill(start, std::min<uint64_t>(file->GetFileSize(), start + ED2K_PART_SIZE), 0x000000);
        }
    canvas.Draw(thePrefs.GetInt(EPref::Depth3D) == 0);
}

// The caller owns the menu and deletes it. The unban entry appears only with the extended controls
// and is grey unless the selected client is banned.
CTitleMenu* CQueueListCtrl::CreateContextMenu()
{
    CTitleMenu* menu = BuildClientMenu();
    if (thePrefs.GetBool(EPref::ShowExtControls))
    {
        const CUpDownClient* client = GetSelectedClient();
        menu->AppendMenu(client && client->IsBanned() ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_UNBAN,
                         LoadResourceString(519), QStringLiteral("UNBAN"));
    }
    return menu;
}

void CQueueListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    CTitleMenu* menu = CreateContextMenu();
    const int command = menu->TrackPopupMenu(event->globalPos());
    delete menu;
    // Zero means the menu was closed without a choice.
    if (command != 0)
        SendCommand(command);
}

bool CQueueListCtrl::OnCommand(int commandId)
{
    if (commandId != MP_UNBAN)
        return CUpDownClientListCtrl::OnCommand(commandId);
    // Selection and ban are checked again, as either may have changed since the menu was built.
    // The command counts as handled even when there is nothing to lift.
    if (CUpDownClient* client = GetSelectedClient(); client && client->IsBanned())
    {
        client->UnBan();
        RefreshClient(*client);
    }
    return true;
}
