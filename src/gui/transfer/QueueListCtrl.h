#pragma once

#include "gui/transfer/UpDownClientListCtrl.h"
#include "peers/list/ClientListViews.h"

#include <QTimer>

class CKnownFile;

// The clients waiting in the upload queue for a slot, one row each: the file they ask for, their scores, how often
// they asked and since when they wait. Kept empty while DisableQueueList is on; every 10 s the rows are redrawn so
// that times and scores stay current, when the page is shown and UpdateQueueListPref asks for it.
class CQueueListCtrl final : public CUpDownClientListCtrl, public IClientListView
{
    Q_OBJECT

public:
    static constexpr int REFRESH_INTERVAL_MS = 10000;
    static constexpr int MP_UNBAN = 10315;
    enum EColumn : int
    {
        COL_USER,
        COL_FILE,
        COL_FILE_PRIORITY,
        COL_RATING,
        COL_SCORE,
        COL_ASKED,
        COL_LAST_SEEN,
        COL_ENTERED_QUEUE,
        COL_BANNED,
        COL_PARTS,
    };

    explicit CQueueListCtrl(QWidget* parent = nullptr);
    ~CQueueListCtrl() override;
    void Init();

    // IClientListView: the upload queue's waiting list.
    void AddClient(CUpDownClient& client) override;
    void RemoveClient(CUpDownClient& client) override;
    void RefreshClient(CUpDownClient& client) override;
    void ShowAllWaitingClients();
    void QueueUpdateTimer();

    QString FillCellText(const CUpDownClient& client, int column) const override;
    int CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const override;
    bool OnCommand(int commandId) override;
    // The common menu, with "Unban" while ShowExtControls is on.
    CTitleMenu* CreateContextMenu();

protected:
    int GetBarColumn() const override { return COL_PARTS; }
    void PaintBar(QPainter& painter, const QRect& bar, const CUpDownClient& client) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static const CKnownFile* RequestedFile(const CUpDownClient& client);

    QTimer refreshTimer{this};
};
