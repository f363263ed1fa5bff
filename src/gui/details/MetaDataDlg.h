#pragma once

#include "gui/details/DetailPage.h"

#include <QString>

#include <vector>

class CVrixListCtrl;
class QLabel;

// "Meta Data": the hash and every eD2k tag of the first selected file, by name, value type and value.
class CMetaDataDlg final : public CDetailPage
{
    Q_OBJECT

public:
    static constexpr int MP_COPYSELECTED = 10326;
    static constexpr int MP_SELECTALL = 10327;

    struct SRow
    {
        QString name;
        QString type;
        QString value;
    };

    explicit CMetaDataDlg(QWidget* parent = nullptr);
    ~CMetaDataDlg() override;

    void OnSetActive() override;
    void FillFromSelection();
    // The values of the selected rows, for the clipboard; empty when none has one.
    QString GetSelectedValuesText() const;
    void OnCommand(int command);
    CVrixListCtrl* GetList() const { return list; }
    const std::vector<SRow>& GetRows() const { return rows; }
    QString GetCountText() const;

private:
    class CMetaDataModel;

    CVrixListCtrl* list = nullptr;
    CMetaDataModel* model = nullptr;
    QLabel* countLabel = nullptr;
    std::vector<SRow> rows;
};
