#pragma once

#include "gui/transfer/UpDownClientListCtrl.h"
#include "peers/list/ClientListViews.h"

// The clients we download from right now: their software, the file they serve us, the speed, their parts, what
// went each way and how we found them. The part files add and remove the rows.
class CDownloadClientsCtrl final : public CUpDownClientListCtrl, public IClientListView
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COL_USER,
        COL_SOFTWARE,
        COL_FILE,
        COL_SPEED,
        COL_PARTS,
        COL_TRANSFERRED_DOWN,
        COL_TRANSFERRED_UP,
        COL_SOURCE_TYPE,
    };

    explicit CDownloadClientsCtrl(QWidget* parent = nullptr);
    ~CDownloadClientsCtrl() override;
    void Init();

    void AddClient(CUpDownClient& client) override { CUpDownClientListCtrl::AddClient(client); }
    void RemoveClient(CUpDownClient& client) override { CUpDownClientListCtrl::RemoveClient(client); }
    void RefreshClient(CUpDownClient& client) override { CUpDownClientListCtrl::RefreshClient(client); }

    QString FillCellText(const CUpDownClient& client, int column) const override;
    int CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const override;
    static QString SourceTypeText(uint8_t sourceFrom);

protected:
    int GetBarColumn() const override { return COL_PARTS; }
    void PaintBar(QPainter& painter, const QRect& bar, const CUpDownClient& client) const override;
    bool HasCreditsIcon() const override { return true; }
};
