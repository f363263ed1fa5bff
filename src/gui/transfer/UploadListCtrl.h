#pragma once

#include "gui/transfer/UpDownClientListCtrl.h"

class CKnownFile;

// The clients we upload to, one row each, in slot order until the user sorts. A client on a slot above the active
// ones is grey: its slot is not served at full speed.
class CUploadListCtrl final : public CUpDownClientListCtrl
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COL_USER,
        COL_FILE,
        COL_SPEED,
        COL_TRANSFERRED,
        COL_WAITED,
        COL_UPLOAD_TIME,
        COL_STATUS,
        COL_PARTS,
    };

    explicit CUploadListCtrl(QWidget* parent = nullptr);
    void Init();

    QString FillCellText(const CUpDownClient& client, int column) const override;
    int CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const override;
    // The tip of the first column: the user and the requested file's statistics, escaped for its HTML.
    QString BuildTooltip(const CUpDownClient& client) const;
    // The number of slots served at full speed; the upload queue's figure unless a test sets one.
    static uint32_t GetActiveSlots();

protected:
    bool IsRowGreyed(const CUpDownClient& client) const override;
    int GetBarColumn() const override { return COL_PARTS; }
    void PaintBar(QPainter& painter, const QRect& bar, const CUpDownClient& client) const override;
    bool viewportEvent(QEvent* event) override;

private:
    static const CKnownFile* RequestedFile(const CUpDownClient& client);
};
