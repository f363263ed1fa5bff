/*
 * Supplies the texts, row order, part bar and hover tip for a list of upload clients, on top of
 * the shared client list. Nothing is cached here: each text, comparison and paint reads the client
 * afresh and looks its requested file up by hash, so a file that can't be found gives an empty
 * cell, no bar and a tip without statistics. The table in Init, FillCellText and CompareClients
 * all go by the EColumn values and have to change together.
 */
#include "gui/transfer/UploadListCtrl.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHHashTree.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/SpanBar.h"
#include "peers/client/UpDownClient.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace
{
// Takes the difference in 64 bits and returns only -1, 0 or 1, so no large value loses its sign by
// being cut to int.
int Sign(int64_t value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// The span between two stored ticks, so it doesn't grow during the upload. Unsigned arithmetic
// keeps it right across a tick wrap: from 0xFFFFFF00 to 0x100 gives 0x200, or 512 ms.
uint32_t WaitedMs(const CUpDownClient& client)
{
    return client.GetUpStartTime() - client.GetWaitStartTime();
}

// Reads the clock on each call, so the value grows between paints. The subtraction survives one
// wrap of the 32-bit tick count, which comes about every 49.7 days.
uint32_t UploadMs(const CUpDownClient& client)
{
    return ::GetTickCount() - client.GetUpStartTime();
}

// The sort key of the parts column: how many flags are set, wherever they lie in the file. An
// empty status counts as 0.
uint32_t AnnouncedParts(const CUpDownClient& client)
{
    uint32_t count = 0;
    for (bool part : client.GetUpPartStatus())
        count += part ? 1 : 0;
    return count;
}
} // namespace

CUploadListCtrl::CUploadListCtrl(QWidget* parent) : CUpDownClientListCtrl(LIST_UPLOADS, parent)
{
    setMouseTracking(true);
}

void CUploadListCtrl::Init()
{
    // Entry n describes column n of EColumn, so a column inserted here needs the same place there,
    // or texts, order and bar end up under the wrong caption.
    CUpDownClientListCtrl::Init(QStringLiteral("UploadListCtrl"), QStringLiteral("UploadsLv"),
                                {{264, Qt::AlignLeft, 150, false},
                                 {198, Qt::AlignLeft, 260, false},
                                 {257, Qt::AlignRight, 65, true, "999.99 KB/s"},
                                 {256, Qt::AlignRight, 65, true, "1023.99 MB"},
                                 {317, Qt::AlignLeft, 60, true, "59:59 mins"},
                                 {515, Qt::AlignLeft, 80, false, "59:59 mins"},
                                 {261, Qt::AlignLeft, 100, false},
                                 {776, Qt::AlignLeft, 170, true}});
}

// Null when there is no shared file index or it gives no file for the hash, so callers test the
// result before use.
const CKnownFile* CUploadListCtrl::RequestedFile(const CUpDownClient& client)
{
    return theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(client.GetUploadFileID()) : nullptr;
}

// Without an upload queue this is 0, which makes IsRowGreyed grey every client on a slot above 0.
uint32_t CUploadListCtrl::GetActiveSlots()
{
    return theApp.uploadqueue ? theApp.uploadqueue->GetActiveSlotCount() : 0;
}

QString CUploadListCtrl::FillCellText(const CUpDownClient& client, int column) const
{
    switch (column)
    {
    case COL_USER:
        return client.GetUserName() ? *client.GetUserName() : QStringLiteral("(%1)").arg(LoadResourceString(250));
    case COL_FILE:
    {
        const CKnownFile* file = RequestedFile(client);
        return file ? file->GetFileName() : QString();
    }
    case COL_SPEED:
        return FormatByteSize32(client.GetUploadDatarate(), true);
    case COL_TRANSFERRED:
    {
        const QString sent = FormatByteSize64(client.GetSessionUp());
        if (!CPreferenceStore::GetBool(EPref::ShowExtControls))
            return sent;
        return QStringLiteral("%1 (%2)").arg(sent, FormatByteSize64(client.GetSessionPayloadUp()));
    }
    case COL_WAITED:
    {
        // Cut to whole seconds for display, while CompareClients uses the milliseconds, so rows
        // with equal texts can still have a definite order.
        const QString waited = FormatTimeSpan(WaitedMs(client) / 1000);
        return client.HasLowID() ? QStringLiteral("%1 (%2)").arg(waited, LoadResourceString(774)) : waited;
    }
    case COL_UPLOAD_TIME:
        return FormatTimeSpan(UploadMs(client) / 1000);
    case COL_STATUS:
        return client.GetUploadStateText();
    case COL_PARTS:
        // The same text for every client; what differs between rows is drawn by PaintBar.
        return LoadResourceString(776);
    default:
        return QString();
    }
}

int CUploadListCtrl::CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const
{
    switch (column)
    {
    case COL_USER:
        return CompareUserNames(a, b);
    case COL_FILE:
    {
        const CKnownFile* fileA = RequestedFile(a);
        const CKnownFile* fileB = RequestedFile(b);
        return CompareOptionalNames(fileA ? &fileA->GetFileName() : nullptr, fileB ? &fileB->GetFileName() : nullptr);
    }
    case COL_SPEED:
        return CompareUnsigned64(a.GetUploadDatarate(), b.GetUploadDatarate());
    case COL_TRANSFERRED:
        // The payload amount breaks ties only while it is also shown in the cell, so the order
        // matches what the user can see.
        if (const int result = CompareUnsigned64(a.GetSessionUp(), b.GetSessionUp());
            result || !CPreferenceStore::GetBool(EPref::ShowExtControls))
            return result;
        return CompareUnsigned64(a.GetSessionPayloadUp(), b.GetSessionPayloadUp());
    case COL_WAITED:
        return CompareUnsigned64(WaitedMs(a), WaitedMs(b));
    case COL_UPLOAD_TIME:
        return CompareUnsigned64(UploadMs(a), UploadMs(b));
    case COL_STATUS:
        // Orders by the numeric value of the state, not by the text shown in the cell.
        return Sign(int(a.GetUploadState()) - int(b.GetUploadState()));
    case COL_PARTS:
        return CompareUnsigned64(AnnouncedParts(a), AnnouncedParts(b));
    default:
        return 0;
    }
}

bool CUploadListCtrl::IsRowGreyed(const CUpDownClient& client) const
{
    // With 3 active slots, slots 1 to 3 are drawn normally and slot 4 is grey.
    return client.GetSlotNumber() > GetActiveSlots();
}

void CUploadListCtrl::PaintBar(QPainter& painter, const QRect& bar, const CUpDownClient& client) const
{
    const CKnownFile* file = RequestedFile(client);
    if (!file || bar.width() <= 0 || bar.height() <= 0 || file->GetFileSize() == 0)
        return;
    CSpanBar canvas(bar.width(), bar.height());
    canvas.SetTarget(&painter, bar);
    canvas.SetFileSize(file->GetFileSize());
    // Light ground for the whole file first, then black for each part the client has announced.
    canvas.Fill(0, file->GetFileSize(), 0xF0F0F0);
    const std::vector<bool>& parts = client.GetUpPartStatus();
    for (size_t part = 0; part < parts.size(); ++part)
        if (parts[part])
        {
            // Widened before the multiplication, since offsets in files above 4 GB don't fit 32
            // bits. The end is capped at the file size because the last part is usually shorter
            // than the others.
            const uint64_t start = uint64_t(part) * ED2K_PART_SIZE;
            canvas.Fill(start, std::min<uint64_t>(file->GetFileSize(), start + ED2K_PART_SIZE), 0x000000);
        }
    canvas.Draw(CPreferenceStore::GetInt(EPref::Depth3D) == 0);
}

QString CUploadListCtrl::BuildTooltip(const CUpDownClient& client) const
{
    QString text = ResText(498, FillCellText(client, COL_USER));
    if (const CKnownFile* file = RequestedFile(client))
    {
        text += LoadResourceString(379) + QLatin1Char(' ') + file->GetFileName() + QLatin1Char('\n');
        const FileTransferStats& stats = file->Statistic();
        text += FormatPrintf(LoadResourceString(499) + LoadResourceString(500), stats.GetAccepts(),
                             stats.GetRequests(), FormatByteSize64(stats.GetTransferred()), stats.GetAllTimeAccepts(),
                             stats.GetAllTimeRequests(), FormatByteSize64(stats.GetAllTimeTransferred()));
    }
    else
        text += LoadResourceString(501);
    // Escaping comes first, so a name containing "<" shows as typed; the line breaks are put in
    // afterwards, or they would be escaped as well.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

bool CUploadListCtrl::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
    {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        // Over other columns or empty space the tip is hidden, so one from an earlier row doesn't
        // linger.
        if (index.isValid() && index.column() == COL_USER)
            QToolTip::showText(help->globalPos(), BuildTooltip(*GetClientAt(index.row())), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return CUpDownClientListCtrl::viewportEvent(event);
}
