/*
 * Supplies the texts, the order and the parts bar for the list of clients that serve downloads.
 * FillCellText and CompareClients both switch on the column number, and for the parts column
 * PaintBar draws over the cell what the text cannot show. Amounts, speed and requested file are
 * read from the client at each call, so nothing is cached here. The control is registered as the
 * download-clients view for as long as it exists.
 */
#include "gui/transfer/DownloadClientsCtrl.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/SpanBar.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"

#include <QPainter>

namespace
{
int Sign(int64_t value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// The session's amount, and the all-time one in parentheses once it is more.
QString SessionAndTotal(uint64_t session, const CClientCredits* credits, bool received)
{
    const QString text = FormatByteSize64(session);
    if (!credits)
        return text;
    const uint64_t total = received ? credits->GetDownloadedTotal() : credits->GetUploadedTotal();
    return total > session ? QStringLiteral("%1 (%2)").arg(text, FormatByteSize64(total)) : text;
}
} // namespace

CDownloadClientsCtrl::CDownloadClientsCtrl(QWidget* parent) : CUpDownClientListCtrl(LIST_DOWNLOAD_CLIENTS, parent)
{
    SetDownloadClientsView(this);
}

CDownloadClientsCtrl::~CDownloadClientsCtrl()
{
    // Clears the registration made in the constructor, so that no pointer to a destroyed control
    // remains there.
    SetDownloadClientsView(nullptr);
}

void CDownloadClientsCtrl::Init()
{
    // The order is that of EColumn, which the switches below and GetBarColumn rely on. The sample
    // texts of the two amount columns have the two-part form that SessionAndTotal builds.
    CUpDownClientListCtrl::Init(QStringLiteral("DownloadClientsCtrl"), QStringLiteral("DownloadingLv"),
                                {{264, Qt::AlignLeft, 150, false},
                                 {450, Qt::AlignLeft, 100, true},
                                 {198, Qt::AlignLeft, 260, false},
                                 {257, Qt::AlignRight, 65, true, "999.99 KB/s"},
                                 {1411, Qt::AlignLeft, 170, true},
                                 {825, Qt::AlignRight, 65, true, "99.99 MB (1023.99 MB)"},
                                 {823, Qt::AlignRight, 65, true, "99.99 MB (1023.99 MB)"},
                                 {1331, Qt::AlignLeft, 100, false, "Source Exchange"}});
    SetFindFlags(true, true);
}

QString CDownloadClientsCtrl::SourceTypeText(uint8_t sourceFrom)
{
    // The values 0 to 4 have texts of their own; a higher value gets the same string as a missing
    // user name.
    switch (sourceFrom)
    {
    case 0:
        return QStringLiteral("eD2K Server");
    case 1:
        return LoadResourceString(1191);
    case 2:
        return LoadResourceString(170);
    case 3:
        return LoadResourceString(193);
    case 4:
        return LoadResourceString(357);
    default:
        return LoadResourceString(250);
    }
}

QString CDownloadClientsCtrl::FillCellText(const CUpDownClient& client, int column) const
{
    switch (column)
    {
    case COL_USER:
        return client.GetUserName() ? *client.GetUserName() : QStringLiteral("(%1)").arg(LoadResourceString(250));
    case COL_SOFTWARE:
        return client.GetSoftwareWithMod();
    case COL_FILE:
        // A client may have no requested file at the moment, and its cell is then empty.
        return client.GetRequestFile() ? client.GetRequestFile()->GetFileName() : QString();
    case COL_SPEED:
        // Dividing by 1024.0 keeps the fraction: 1536 bytes per second reach the formatter as 1.5.
        return FormatSpeedFloat(client.GetDownloadDatarate() / 1024.0);
    case COL_PARTS:
        // The text is the column's own heading string and the same for each client; what differs
        // between rows is drawn by PaintBar.
        return LoadResourceString(1411);
    case COL_TRANSFERRED_DOWN:
        return SessionAndTotal(client.GetTransferredDown(), client.Credits(), true);
    case COL_TRANSFERRED_UP:
        return SessionAndTotal(client.GetSessionUp(), client.Credits(), false);
    case COL_SOURCE_TYPE:
        return SourceTypeText(client.GetSourceFrom());
    default:
        return {};
    }
}

int CDownloadClientsCtrl::CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const
{
    switch (column)
    {
    case COL_USER:
        return CompareUserNames(a, b);
    case COL_SOFTWARE:
        // Higher software ids first; then the version, then the mod's name.
        if (a.GetClientSoft() != b.GetClientSoft())
            return Sign(int(b.GetClientSoft()) - int(a.GetClientSoft()));
        if (a.GetVersion() != b.GetVersion())
            return a.GetVersion() < b.GetVersion() ? -1 : 1;
        return Sign(a.GetClientModVer().compare(b.GetClientModVer(), Qt::CaseInsensitive));
    case COL_FILE:
    {
        const CPartFile* fileA = a.GetRequestFile();
        const CPartFile* fileB = b.GetRequestFile();
        // The names go in as pointers so that null can stand for a client without a requested
        // file.
        return CompareOptionalNames(fileA ? &fileA->GetFileName() : nullptr, fileB ? &fileB->GetFileName() : nullptr);
    }
    case COL_SPEED:
        return CompareUnsigned64(a.GetDownloadDatarate(), b.GetDownloadDatarate());
    case COL_PARTS:
        return CompareUnsigned64(a.GetPartCount(), b.GetPartCount());
    case COL_TRANSFERRED_DOWN:
        // The session amount alone decides here and in the next case. The all-time amount in
        // parentheses has no influence, so the visible second numbers may look unsorted.
        return CompareUnsigned64(a.GetTransferredDown(), b.GetTransferredDown());
    case COL_TRANSFERRED_UP:
        return CompareUnsigned64(a.GetSessionUp(), b.GetSessionUp());
    case COL_SOURCE_TYPE:
        return Sign(int(a.GetSourceFrom()) - int(b.GetSourceFrom()));
    default:
        return 0;
    }
}

void CDownloadClientsCtrl::PaintBar(QPainter& painter, const QRect& bar, const CUpDownClient& client) const
{
    const CPartFile* file = client.GetRequestFile();
    // Without a file, an area to draw in or a file size there is no scale for the bar, so nothing
    // is painted.
    if (!file || bar.width() <= 0 || bar.height() <= 0 || file->GetFileSize() == 0)
        return;
    CSpanBar canvas(bar.width(), bar.height());
    canvas.SetTarget(&painter, bar);
    canvas.SetFileSize(file->GetFileSize());
    // The light background covers the whole file first; the available parts are then laid over it,
    // so the gaps that stay light are the parts the client lacks.
    canvas.Fill(0, file->GetFileSize(), 0xF0F0F0);
    for (uint32_t part = 0; part < client.GetPartCount(); ++part)
        if (client.IsPartAvailable(part))
        {
            // The cast makes the multiplication run in 64 bits, as offsets in large files do not
            // fit in 32. The end is cut at the file size because the last part is usually shorter:
            // in a file of two and a half parts, part 2 starts at two part sizes and stops at the
            // file's end.
            const uint64_t start = uint64_t(part) * ED2K_PART_SIZE;
            canvas.Fill(start, std::min<uint64_t>(file->GetFileSize(), start + ED2K_PART_SIZE), 0x000000);
        }
    canvas.Draw(thePrefs.GetInt(EPref::Depth3D) == 0);
}
