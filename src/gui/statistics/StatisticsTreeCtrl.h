#pragma once

#include "app/stats/StatisticsTree.h"

#include <QHash>
#include <QIcon>
#include <QTreeWidget>

#include <functional>
#include <vector>

class CStatisticsPage;
class CTitleMenu;

// The tree control of the statistics window: shows the rows of the statistics page, hands the user's expanding and
// collapsing back to them, and offers the context menu with copies, export, reset and restore.
class CStatisticsTreeCtrl final : public QTreeWidget, private IStatisticsTreeObserver
{
    Q_OBJECT

public:
    enum ECommand
    {
        MP_STATTREE_RESET = 10950,
        MP_STATTREE_RESTORE = 10951,
        MP_STATTREE_COPYSEL = 10952,
        MP_STATTREE_COPYVIS = 10953,
        MP_STATTREE_COPYALL = 10954,
        MP_STATTREE_HTMLCOPYSEL = 10955,
        MP_STATTREE_HTMLCOPYVIS = 10956,
        MP_STATTREE_HTMLCOPYALL = 10957,
        MP_STATTREE_HTMLEXPORT = 10958,
        MP_STATTREE_EXPANDALL = 10960,
        MP_STATTREE_COLLAPSEALL = 10961,
        MP_STATTREE_EXPANDMAIN = 10962,
        MP_STATTREE_COPYSTATS = 10963,
    };

    CStatisticsTreeCtrl(CStatisticsPage& page, QWidget* parent = nullptr);
    ~CStatisticsTreeCtrl() override;

    // The 18 row icons; replaced whole when the colours change.
    void SetImageList(std::vector<QIcon> icons);
    // Called after a reset or restore renewed the statistics: the window's date label follows.
    void SetOnStatisticsRenewed(std::function<void()> renewed) { onRenewed = std::move(renewed); }
    // Where the export asks for its file and the reset and restore for a yes; the tests answer without a dialog.
    void SetExportPathChooser(std::function<QString()> chooser) { chooseExportPath = std::move(chooser); }
    void SetConfirmation(std::function<bool(const QString&)> confirm) { confirmation = std::move(confirm); }

    void ShowMenu(const QPoint& globalPosition);
    // The context menu's entries, the HTML ones in their submenu.
    void BuildMenu(CTitleMenu& menu, CTitleMenu& htmlMenu) const;
    // Runs one of the context menu's commands.
    void OnCommand(int command);

    QTreeWidgetItem* ItemOf(const SStatisticsRow* row) const { return items.value(row); }
    SStatisticsRow* RowOf(const QTreeWidgetItem* item) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void RowInserted(SStatisticsRow& row) override;
    void RowRemoving(SStatisticsRow& row) override;
    void RowTextChanged(SStatisticsRow& row) override;
    void RowExpandChanged(SStatisticsRow& row) override;
    void RowBoldChanged(SStatisticsRow& row) override;
    void Cleared() override;
    void Forget(SStatisticsRow& row);
    void OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded);
    void CopyToClipboard(const QString& text);
    void ResetStatistics();
    void RestoreStatistics();
    void ExportStatistics();
    QIcon IconOf(int image) const;

    CStatisticsPage& page;
    QHash<const SStatisticsRow*, QTreeWidgetItem*> items;
    std::vector<QIcon> icons;
    std::function<void()> onRenewed;
    std::function<QString()> chooseExportPath;
    std::function<bool(const QString&)> confirmation;
    // While the rows push their state into the items, the items' signals are not the user's.
    bool syncing = false;
};
