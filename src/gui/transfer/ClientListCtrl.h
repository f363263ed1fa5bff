#pragma once

#include "gui/transfer/UpDownClientListCtrl.h"
#include "peers/list/ClientListViews.h"

// Every client the program knows: the state towards it each way, the all-time amounts exchanged, its software,
// whether a connection is open and its user hash. Kept empty while DisableKnownClientList is on.
class CClientListCtrl final : public CUpDownClientListCtrl, public IClientListView
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COL_USER,
        COL_UPLOAD_STATUS,
        COL_TRANSFERRED_UP,
        COL_DOWNLOAD_STATUS,
        COL_TRANSFERRED_DOWN,
        COL_SOFTWARE,
        COL_CONNECTED,
        COL_HASH,
    };

    explicit CClientListCtrl(QWidget* parent = nullptr);
    ~CClientListCtrl() override;
    void Init();

    void AddClient(CUpDownClient& client) override;
    void RemoveClient(CUpDownClient& client) override { CUpDownClientListCtrl::RemoveClient(client); }
    void RefreshClient(CUpDownClient& client) override { CUpDownClientListCtrl::RefreshClient(client); }
    void ShowAllKnownClients();

    QString FillCellText(const CUpDownClient& client, int column) const override;
    int CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const override;
    // A shorter icon set of its own: the credit ratio plays no part, and a server's client has an icon.
    const std::vector<const char*>& GetIconNames() const override;
    int GetIconIndex(const CUpDownClient& client) const override;
};
