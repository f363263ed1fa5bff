/*
 * Shows one peer in a sheet with a single read-only page. The constructor turns the Groups table
 * into rows of labels and files each value label in a map under its numeric id; FillFromClient
 * later writes through SetValue by those same ids, so table and filling code must agree on them.
 * OnSetActive refreshes only while dataChanged is set, and RefreshData either blanks the labels or
 * reads the first checked object. The sheet stores the peer as an untyped pointer and drops it
 * once the client list no longer contains it.
 */
#include "gui/details/ClientDetailDialog.h"
#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/ClientStates.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace
{
constexpr int IDD_SOURCEDETAILWND = 175;
constexpr uint32_t IDS_CD_TITLE = 467;

struct SField
{
    // String resource of the caption. 0 means no caption of its own: the value then goes into the
    // row of the field before it, so such a field must not come first in a group.
    uint32_t label;
    bool appendColon;
    // Key of the label in the page's map and part of its object name, "value2227" for 2227. Each
    // id must occur once, or the later label would replace the earlier one in the map.
    int valueId;
};

struct SGroup
{
    uint32_t caption;
    std::vector<SField> fields;
};

// Built on the first call and kept from then on; the order here is the order on the page.
const std::vector<SGroup>& Groups()
{
    static const std::vector<SGroup> groups = {
        {447,
         {{448, false, 2227}, {449, false, 2237}, {0, false, 2241}, {450, true, 2229}, {1490, true, 2977},
          {452, false, 2235}, {454, false, 2243}, {1035, false, 2744}, {1191, true, 2878}}},
        {462,
         {{455, false, 2245}, {1090, false, 2254}, {456, false, 2247}, {457, false, 2248}, {458, false, 2251},
          {459, false, 2249}, {460, false, 2250}, {461, false, 2252}}},
        {463, {{464, false, 2253}, {465, false, 2255}, {466, false, 2256}}},
    };
    return groups;
}

QString Unknown()
{
    return QStringLiteral("?");
}

QString ObfuscationText(const CUpDownClient& client)
{
    const CClientReqSocket* socket = client.GetSocket();
    const bool requested = client.RequestsCryptLayer() || CPreferenceStore::IsClientCryptLayerRequested();
    const bool connectionObfuscated =
        client.HasObfuscatedConnection() || socket == nullptr || !socket->IsConnected();
    if (client.SupportsCryptLayer() && CPreferenceStore::GetBool(EPref::CryptLayerSupported) && requested &&
        connectionObfuscated)
        return LoadResourceString(848);
    if (client.SupportsCryptLayer())
        return LoadResourceString(1491);
    return LoadResourceString(1038);
}
} // namespace

CClientDetailPage::CClientDetailPage(QWidget* parent)
    : CDetailPage(IDD_SOURCEDETAILWND, LoadResourceString(IDS_CD_TITLE), QStringLiteral("CLIENTDETAILS"), parent)
{
    setObjectName(QStringLiteral("ClientDetailPage"));
    auto* layout = new QVBoxLayout(this);
    for (const SGroup& group : Groups())
    {
        auto* box = new QGroupBox(LoadResourceString(group.caption), this);
        auto* grid = new QGridLayout(box);
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (const SField& field : group.fields)
        {
            auto* value = new QLabel(box);
            // Names and software texts come from the peer. Plain text keeps Qt from rendering
            // markup in them, which its automatic format detection would otherwise do.
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setObjectName(QStringLiteral("value%1").arg(field.valueId));
            // The group box owns the label through Qt's parent relation; the map only points to
            // it.
            values[field.valueId] = value;
            if (field.label == 0)
            {
                // The ID kind stands beside the hash.
                grid->addWidget(value, row - 1, 2);
                // Skips ++row, because no new row was begun. In the first group the hash takes row
                // 1 and leaves row at 2, so the ID kind lands in row 1, column 2, and the next
                // field starts row 2.
                continue;
            }
            QString label = LoadResourceString(field.label);
            if (field.appendColon)
                label += QLatin1Char(':');
            grid->addWidget(new QLabel(label, box), row, 0);
            grid->addWidget(value, row, 1);
            ++row;
        }
        layout->addWidget(box);
    }
    layout->addStretch();
}

QLabel* CClientDetailPage::GetValueLabel(int id) const
{
    const auto found = values.find(id);
    return found == values.end() ? nullptr : found->second;
}

// An id without a label is ignored silently, so a mistyped id shows up only as a field that stays
// empty.
void CClientDetailPage::SetValue(int id, const QString& text)
{
    if (QLabel* label = GetValueLabel(id))
        label->setText(text);
}

void CClientDetailPage::OnSetActive()
{
    // dataChanged is cleared only after the refresh, so returning to the page with the same peer
    // costs nothing.
    if (!dataChanged)
        return;
    RefreshData();
    dataChanged = false;
}

void CClientDetailPage::RefreshData()
{
    const std::vector<void*>& shown = GetCheckedObjects();
    if (shown.empty())
    {
        // Clears the texts but keeps the labels, which the next refresh fills again.
        for (auto& [id, label] : values)
            label->clear();
        return;
    }
    // The cast back from void* is valid because the sheet stored a CUpDownClient pointer. Only the
    // first object is shown.
    FillFromClient(*static_cast<const CUpDownClient*>(shown.front()));
}

void CClientDetailPage::FillFromClient(const CUpDownClient& client)
{
    // The name is held by pointer and may be null, hence the test before it is dereferenced.
    SetValue(2227, client.GetUserName() ? *client.GetUserName() : Unknown());
    SetValue(2237, client.HasValidHash() ? HashToHexString(client.GetUserHash()) : Unknown());
    SetValue(2241, LoadResourceString(IsLowID(client.GetUserIDHybrid()) ? 774 : 775));
    SetValue(2229, client.GetClientSoftVer());
    SetValue(2977, ObfuscationText(client));

    const CServer* server = nullptr;
    if (client.GetServerIP() != 0 && theOvrixApp.serverlist)
        server = theOvrixApp.serverlist->FindServerByIPPort(client.GetServerIP(), client.GetServerPort());
    // Address and name are looked up separately: a server missing from the catalogue still shows
    // its address, with "?" for the name. An address of 0 makes both "?".
    SetValue(2235, client.GetServerIP() != 0 ? IPToString(client.GetServerIP()) : Unknown());
    SetValue(2243, server ? server->GetListName() : Unknown());

    // The file the peer wants from us, found by hash among the shared files; the field after it is
    // the file we want from the peer. "-" stands for none.
    const CKnownFile* asked =
        theOvrixApp.sharedfiles ? theOvrixApp.sharedfiles->FindFileByHash(client.GetUploadFileID()) : nullptr;
    SetValue(2245, asked ? asked->GetFileName() : QStringLiteral("-"));
    SetValue(2254, client.GetRequestFile() ? client.GetRequestFile()->GetFileName() : QStringLiteral("-"));

    // Told from the peer's side: what it downloaded is what we sent.
    SetValue(2247, FormatByteSize32(uint32_t(client.GetTransferredUp())));
    SetValue(2249, FormatByteSize32(uint32_t(client.GetTransferredDown())));
    SetValue(2248, FormatByteSize32(client.GetUploadDatarate(), true));
    SetValue(2250, FormatByteSize32(client.GetDownloadDatarate(), true));

    // A peer may have no credits record. The totals, the ratio and the identification then all
    // become "?", so that no value of a peer shown earlier stays behind.
    const CClientCredits* credits = client.Credits();
    if (credits)
    {
        SetValue(2251, FormatByteSize64(credits->GetUploadedTotal()));
        SetValue(2252, FormatByteSize64(credits->GetDownloadedTotal()));
        SetValue(2253, QString::asprintf("%.1f", double(credits->GetScoreRatio(client.GetIP()))));
        // Without secure identification on our own side the state kept for the peer is not
        // consulted at all.
        if (!theOvrixApp.clientcredits || !theOvrixApp.clientcredits->IsSecureIdentAvailable())
            SetValue(2744, LoadResourceString(1038));
        else
            switch (credits->GetIdentStateForIP(client.GetIP()))
            {
            case IDENT_NOT_AVAILABLE:
                SetValue(2744, LoadResourceString(1038));
                break;
            case IDENT_IDENTIFIED:
                SetValue(2744, LoadResourceString(1036));
                break;
            // A pending, a failed and a foreign-address identification share one text; the page
            // does not tell them apart.
            case IDENT_NEEDED:
            case IDENT_FAILED:
            case IDENT_FROM_OTHER_IP:
                SetValue(2744, LoadResourceString(1037));
                break;
            }
    }
    else
    {
        for (int id : {2251, 2252, 2253, 2744})
            SetValue(id, Unknown());
    }

    const bool uploading = client.GetUploadState() == US_TRANSFERRING;
    // The two scores differ in the last argument of GetScore and in their conditions: this one
    // needs a name and credits, the next one credits and an upload state other than US_NONE. A
    // friend slot shows a text in place of the second number.
    if (client.GetUserName() && credits)
        SetValue(2255, QString::asprintf("%.1f", double(client.GetScore(false, uploading, true))));
    else
        SetValue(2255, Unknown());
    if (client.GetUploadState() != US_NONE && credits)
        SetValue(2256, client.GetFriendSlot() ? LoadResourceString(671)
                                              : QString::number(client.GetScore(false, uploading, false)));
    else
        SetValue(2256, QStringLiteral("-"));
    // A Kad port of 0 is taken as the peer having no Kad.
    SetValue(2878, LoadResourceString(client.GetKadPort() != 0 ? 214 : 211));
}

CClientDetailDialog::CClientDetailDialog(CUpDownClient* client, CListCtrlItemWalk* itemWalker, QWidget* parent)
    : CDetailSheet(itemWalker, parent)
{
    setObjectName(QStringLiteral("ClientDetailDialog"));
    setWindowTitle(LoadResourceString(IDS_CD_TITLE));
    // The page has no inputs, so there is nothing to apply.
    SetApplyButtonShown(false);
    GetObjects().push_back(client);
    page = new CClientDetailPage(this);
    AddDetailPage(page);
    resize(520, 560);
}

// Returns whether an object is left. Without a client list no pointer can be confirmed, so all of
// them are dropped.
bool CClientDetailDialog::DropVanishedObjects()
{
    // Only the pointer is compared: a peer the list let go may be gone already.
    const CClientList* clients = theOvrixApp.clientlist.get();
    std::erase_if(GetObjects(),
                  [clients](void* object)
                  { return !clients || !clients->ContainsClient(static_cast<CUpDownClient*>(object)); });
    return !GetObjects().empty();
}
