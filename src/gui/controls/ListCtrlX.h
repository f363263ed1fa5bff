#pragma once

#include <QString>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QMenu;

// One column of a small list, as its owner describes it. A width of -1 is measured from the heading and the sample
// text. Directions: 1 ascending, 0 descending, 2 the default one (a default of 2 is ascending).
struct ListColumnDef
{
    int columnId = 0;
    QString defaultHeading;
    uint32_t headingStringId = 0;
    Qt::Alignment format = Qt::AlignLeft;
    int width = -1;
    int order = 0;
    int defaultSortDirection = 1;
    int currentSortDirection = 2;
    QString sampleText;
};

// The small list of a few dialogs: columns from a table, a layout kept in the owner's section of preferences.ini,
// sort arrows, copy as aligned text, find and a context menu of the owner's.
class CListCtrlX final : public QTreeWidget
{
    Q_OBJECT

public:
    using MatchFunction = std::function<bool(QTreeWidgetItem* row, int column, const QString& text)>;

    explicit CListCtrlX(QWidget* parent = nullptr);

    void SetProfile(const QString& section, const QString& keyPrefix);
    void InsertListColumns(std::vector<ListColumnDef>& table);
    void ApplyListColumnOrder(const std::vector<ListColumnDef>& table);
    void ApplyListColumnWidths(const std::vector<ListColumnDef>& table);
    void RestoreListLayout(std::vector<ListColumnDef>& table) { RestoreListLayout(section, table); }
    void RestoreListLayout(const QString& profileSection, std::vector<ListColumnDef>& table);
    void StoreListLayout(const std::vector<ListColumnDef>& table) { StoreListLayout(section, table); }
    void StoreListLayout(const QString& profileSection, const std::vector<ListColumnDef>& table);

    void SetSortArrow(int column, int direction);
    void UpdateSortArrow(const std::vector<ListColumnDef>& table);
    // A click on the sort column flips its direction, on another makes it the sort column; the owner sorts.
    void UpdateSortOrder(int clickedColumn, std::vector<ListColumnDef>& table);
    int GetSortColumn() const { return sortColumn; }

    // The whole list as aligned text, as copying puts it on the clipboard.
    QString GetCopyText() const;
    void SetMatchFunction(MatchFunction function) { match = std::move(function); }
    void SetFindText(const QString& text, int column);
    bool FindNext(bool forward, bool reportFailure);
    void ShowFindDialog();

    // The menu shown on a right click or the menu key; its commands go to the owner's CommandChosen handler.
    void SetContextMenu(QMenu* menu) { contextMenu = menu; }
    // A line under each row and right of each column, in the grid colour.
    void SetGridLines(bool shown);
    static QColor GridColour(const QPalette& palette);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool Matches(QTreeWidgetItem* row) const;

    QString section;
    QString keyPrefix;
    int sortColumn = -1;
    MatchFunction match;
    QString findText;
    int findColumn = 0;
    bool findForward = true;
    QMenu* contextMenu = nullptr;
    bool gridLines = false;
};
