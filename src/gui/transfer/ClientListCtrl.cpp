/*
 * Supplies the rows, texts, icons and order for the list of known clients. Clients arrive one at a
 * time through AddClient, which a preference can block, or together through ShowAllKnownClients,
 * which rebuilds the rows from the global client list. For a cell, FillCellText gives the text and
 * CompareClients the order, both chosen by column number, while GetIconIndex returns a position in
 * the vector from GetIconNames. The control is registered as the known-clients view from its
 * construction to its destruction.
 */
#include "gui/transfer/ClientListCtrl.h"

#include "core/crypto/HashCoding.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"

#include <cstring>

namespace
{
// Reduces a difference to -1, 0 or 1, so -3 becomes -1. This also evens out the result of memcmp,
// of which just the sign has a meaning.
int Sign(int64_t value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

bool IsConnected(const CUpDownClient& client)
{
    // The socket pointer may be null, so it is tested before the connection is asked for.
    return client.GetSocket() && client.GetSocket()->IsConnected();
}

// A client without a record sorts before one with a record; two without are equal.
int CompareTotals(const CUpDownClient& a, const CUpDownClient& b, bool received)
{
    const CClientCredits* first = a.Credits();
    const CClientCredits* second = b.Credits();
    if (!first || !second)
        return first ? 1 : second ? -1 : 0;
    return received ? CompareUnsigned64(first->GetDownloadedTotal(), second->GetDownloadedTotal())
                    : CompareUnsigned64(first->GetUploadedTotal(), second->GetUploadedTotal());
}
} // namespace

CClientListCtrl::CClientListCtrl(QWidget* parent) : CUpDownClientListCtrl(LIST_KNOWN_CLIENTS, parent)
{
    SetKnownClientsView(this);
}

CClientListCtrl::~CClientListCtrl()
{
    // Takes back the pointer set in the constructor, so that the registration does not outlive the
    // control.
    SetKnownClientsView(nullptr);
}

void CClientListCtrl::Init()
{
    // The entries stand in the order of EColumn. FillCellText and CompareClients pick their case
    // by column number, so a column added or moved here needs the same change in the enum.
    CUpDownClientListCtrl::Init(QStringLiteral("ClientListCtrl"), QStringLiteral("ClientsLv"),
                                {{264, Qt::AlignLeft, 150, false},
                                 {822, Qt::AlignLeft, 100, true},
                                 {823, Qt::AlignRight, 65, true, "1023.99 MB"},
                                 {824, Qt::AlignLeft, 100, false},
                                 {825, Qt::AlignRight, 65, true, "1023.99 MB"},
                                 {450, Qt::AlignLeft, 100, true},
                                 {214, Qt::AlignLeft, 50, true},
                                 {449, Qt::AlignLeft, 220, false, "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD"}});
    SetFindFlags(true, true);
}

void CClientListCtrl::AddClient(CUpDownClient& client)
{
    if (!theApp.IsRunning() || thePrefs.GetBool(EPref::DisableKnownClientList))
        return;
    CUpDownClientListCtrl::AddClient(client);
}

void CClientListCtrl::ShowAllKnownClients()
{
    // Emptying first keeps a second call from adding the same clients twice, and leaves an empty
    // list when there is no client list to read.
    RemoveAllClients();
    if (!theApp.clientlist)
        return;
    // The base method is named explicitly, so the running test and the preference test in
    // AddClient are not applied to these rows.
    for (CUpDownClient* client : theApp.clientlist->GetClients())
        CUpDownClientListCtrl::AddClient(*client);
}

const std::vector<const char*>& CClientListCtrl::GetIconNames() const
{
    // Static because the caller receives a reference. GetIconIndex returns positions in this
    // vector, so inserting a name in the middle shifts the icons behind it.
    static const std::vector<const char*> names = {"ClientEDonkey",  "ClientCompatible",    "Friend",
                                                   "ClientMLDonkey", "ClientEDonkeyHybrid", "ClientShareaza",
                                                   "Server",         "ClientZOvoz",         "ClientLPhant"};
    return names;
}

int CClientListCtrl::GetIconIndex(const CUpDownClient& client) const
{
    // Being a friend wins over the software. Otherwise the software id decides: 0x0A gives 3, the
    // fourth name of GetIconNames.
    if (client.GetFriend())
        return 2;
    switch (int(client.GetClientSoft()))
    {
    case 0x03:
        return 7;
    case 0x04:
        return 5;
    case 0x0A:
        return 3;
    case 0x14:
        return 8;
    case 0x32:
        return 4;
    case 0x35:
        return 6;
    default:
        return client.GetExtendedVersion() ? 1 : 0;
    }
}

QString CClientListCtrl::FillCellText(const CUpDownClient& client, int column) const
{
    const CClientCredits* credits = client.Credits();
    switch (column)
    {
    case COL_USER:
        return client.GetUserName() ? *client.GetUserName() : QStringLiteral("(%1)").arg(LoadResourceString(250));
    case COL_UPLOAD_STATUS:
        return client.GetUploadStateText();
    case COL_TRANSFERRED_UP:
        // Without a credits record the cell stays empty; a record with a total of zero is still
        // formatted.
        return credits ? FormatByteSize64(credits->GetUploadedTotal()) : QString();
    case COL_DOWNLOAD_STATUS:
        return client.GetDownloadStateText();
    case COL_TRANSFERRED_DOWN:
        return credits ? FormatByteSize64(credits->GetDownloadedTotal()) : QString();
    case COL_SOFTWARE:
        return client.GetClientSoftVer().isEmpty() ? LoadResourceString(250) : client.GetClientSoftVer();
    case COL_CONNECTED:
        return LoadResourceString(IsConnected(client) ? 517 : 518);
    case COL_HASH:
        return HashToHexString(client.GetUserHash()).toUpper();
    default:
        return {};
    }
}

int CClientListCtrl::CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const
{
    switch (column)
    {
    case COL_USER:
        return CompareUserNames(a, b);
    case COL_UPLOAD_STATUS:
        return Sign(int(a.GetUploadState()) - int(b.GetUploadState()));
    case COL_TRANSFERRED_UP:
        return CompareTotals(a, b, false);
    case COL_DOWNLOAD_STATUS:
        // Within one state, a client whose queue has room comes before one whose queue is full,
        // since false counts as 0 and true as 1.
        if (a.GetDownloadState() != b.GetDownloadState())
            return Sign(int(a.GetDownloadState()) - int(b.GetDownloadState()));
        return int(a.IsRemoteQueueFull()) - int(b.IsRemoteQueueFull());
    case COL_TRANSFERRED_DOWN:
        return CompareTotals(a, b, true);
    case COL_SOFTWARE:
        // Subtracting a from b puts higher software ids first: ids 4 and 10 give Sign(10 - 4) = 1,
        // so the client with 10 leads. Versions of the same software run upwards instead.
        if (a.GetClientSoft() != b.GetClientSoft())
            return Sign(int(b.GetClientSoft()) - int(a.GetClientSoft()));
        return a.GetVersion() < b.GetVersion() ? -1 : a.GetVersion() > b.GetVersion() ? 1 : 0;
    case COL_CONNECTED:
        // Without a socket before with one; two with sockets: not connected before connected.
        if (!a.GetSocket() || !b.GetSocket())
            return a.GetSocket() ? 1 : b.GetSocket() ? -1 : 0;
        return int(IsConnected(a)) - int(IsConnected(b));
    case COL_HASH:
        return Sign(std::memcmp(a.GetUserHash(), b.GetUserHash(), 16));
    default:
        return 0;
    }
}
