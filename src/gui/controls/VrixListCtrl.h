#pragma once

#include "gui/controls/VrixListModel.h"

#include <QColor>
#include <QString>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <utility>

#include <vector>

class CTitleMenu;

// The base of every report list of the windows: a layout (widths, order, hidden columns, sort column, arrow and
// history) kept in section "ListControlSetup" of preferences.ini under the list's layout name, columns the user
// hides through the header's menu, the shared keys as command numbers to the owner, find-in-list and the skin's
// colours. Column 0 is never hidden or moved.
class CVrixListCtrl : public QTreeView
{
    Q_OBJECT

public:
    // Commands the shared keys give the owner.
    static constexpr int MP_REMOVE = 10325;
    static constexpr int MP_COPYSELECTED = 10326;
    static constexpr int MPG_ALTENTER = 10330;
    static constexpr int MPG_F2 = 10331;
    static constexpr int MP_CUT = 10335;
    static constexpr int MP_PASTE = 10336;
    static constexpr int MP_ENTER = 32771;
    static constexpr int MP_RESORT_ROW = 4874;
    static constexpr int MP_TOGGLE_COLUMN = 4875;
    // Arrow kinds of the header, by their bitmap ids.
    static constexpr int ARROW_ASCENDING = 278;
    static constexpr int ARROW_DESCENDING = 281;
    static constexpr int ARROW_ASCENDING_ALT = 601;
    static constexpr int ARROW_DESCENDING_ALT = 603;

    struct SListColours
    {
        QColor background;
        QColor text;
        QColor selectedActive;
        QColor selectedInactive;
        QColor glow;
        QColor focusFrameSelected;
        QColor focusFrame;
        QColor selectedText;
    };

    explicit CVrixListCtrl(QWidget* parent = nullptr);
    ~CVrixListCtrl() override;

    void SetListModel(CVrixListModel* model);
    CVrixListModel* GetListModel() const { return listModel; }

    void SetLayoutName(const QString& name) { layoutName = name; }
    const QString& GetLayoutName() const { return layoutName; }
    void SetSkinKeyPrefix(const QString& prefix) { skinKeyPrefix = prefix; }
    void SetFindFlags(bool enabled, bool allColumns);
    int SetResortMode(int mode) { return listModel->SetResortMode(mode); }

    // Appends the column (its index must be the next one); width in pixels, widened until the column's usual
    // value (its longest common text; none for free texts) shows uncut in the list's font.
    int InsertColumn(int index, const QString& heading, Qt::Alignment alignment, int width,
                     bool hiddenByDefault = false, const char* usualValue = nullptr);
    void LoadSettings();
    void StoreSettings();

    void ConcealColumn(int column);
    void RevealColumn(int column);
    bool IsColumnHidden(int column) const;
    int GetColumnWidth(int column) const;
    // The width and the cell alignment; 0 and left for a column outside the table.
    std::pair<int, Qt::Alignment> GetColumnWidthAndAlignment(int column) const;
    int GetColumnCount() const { return int(columnTable.size()); }
    // The width a double click on a header divider gives a column while there are rows; -1 fits the contents.
    void SetDividerDoubleClickWidth(int width) { dividerDoubleClickWidth = width; }

    void SetSortArrowBitmap(int column, int bitmapId);
    void SetSortArrow(int column, bool ascending);
    void UpdateSortArrow();
    bool IsSortAscending() const;
    int GetSortItem() const { return sortColumn; }
    int GetSortArrowBitmap() const { return sortArrowBitmap; }

    void UpdateSortHistory(int key, int directionOffset) { listModel->UpdateSortHistory(key, directionOffset); }
    int GetNextSortOrder(int key) const { return listModel->GetNextSortOrder(key); }
    CVrixListModel::ItemData GetItemParam(int row) const { return listModel->GetItemParam(row); }

    // Selects the focused row when no row is both focused and selected.
    void AutoSelectItem();
    int GetFocusedRow() const;
    bool IsRowSelected(int row) const;
    void SelectSingleRow(int row);

    void ShowFindDialog();
    void SetFindText(const QString& text, int column);
    // True when a row matched; else a beep, or the message when asked for.
    bool SearchRows(bool forward, bool reportFailure);
    // The owner's own test of a row against the find text; without one a cell's text holding it matches.
    using RowMatch = std::function<bool(int row, int column, const QString& text)>;
    void SetRowMatch(RowMatch match) { rowMatch = std::move(match); }

    void ApplySkinColors();
    const SListColours& GetColours() const { return colours; }
    static SListColours DeriveColours(const QColor& background, const QColor& text, const QColor& highlight);

    // The header's menu of columns 1 on, checked while shown; its commands toggle them.
    CTitleMenu* CreateHeaderMenu();

    // The command as the shared keys give it; sent at once, or posted to run once the events are next processed.
    void SendCommand(int commandId);
    void PostCommand(int commandId);

    // The rows are laid out again after every batch of insertions, moves and removals; the rows in view are
    // painted again only when they are no longer those painted last (rows placed far off in a long list leave them).
    void doItemsLayout() override;

Q_SIGNALS:
    void CommandIssued(int commandId);

protected:
    // The owner's meaning of the shared commands; true when handled.
    virtual bool OnCommand(int commandId);
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Both lay the scroll bars out, whose frames are painted again only when they move, appear or vanish.
    void updateGeometries() override;
    bool event(QEvent* event) override;

private:
    // What the rows in view showed: the rows' objects (and the one below, whose place the name column's tree
    // lines follow), the scroll positions and the size.
    struct SRowsInView
    {
        int first = -1;
        int horizontal = 0;
        QSize size;
        std::vector<CVrixListModel::ItemData> rows;
        bool operator==(const SRowsInView&) const = default;
    };
    SRowsInView RowsInView() const;
    struct SColumn
    {
        int width = 0;
        bool hidden = false;
    };

    // Runs the layout of the scroll bars with their frames' repaints held back.
    void LayOutScrollBars(const std::function<void()>& layOut);
    void OnSectionMoved(int logical, int oldVisual, int newVisual);
    void ToggleColumn(int column);

    CVrixListModel* listModel = nullptr;
    QString layoutName;
    QString skinKeyPrefix;
    std::vector<SColumn> columnTable;
    std::vector<int> defaultHidden;
    int sortColumn = -1;
    int sortArrowBitmap = -1;
    bool findEnabled = false;
    bool findAllColumns = false;
    QString findText;
    RowMatch rowMatch;
    int findColumn = 0;
    bool findForward = true;
    SListColours colours;
    bool movingSection = false;
    int dividerDoubleClickWidth = -1;
    SRowsInView painted;
};

// Helpers of the lists that draw their own cells.
inline bool RectsOverlap(const QRect& a, const QRect& b)
{
    return a.intersects(b);
}
inline int CompareUnsigned64(uint64_t a, uint64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}
