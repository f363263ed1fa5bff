#pragma once

#include "gui/controls/ListSortValue.h"

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The rows of a report list: one pointer to a logic object per row, kept in the order of the owner's compare with
// the ties broken by the older keys of the sort history. A row inserted anywhere lands at its sorted place; a
// changed row moves later (mode 0), at once (mode 1) or not at all (mode 2). Moves go through the model's move
// signals, so that selection and focus follow the row.
class CVrixListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    using ItemData = void*;
    static constexpr int MAX_SORT_HISTORY = 4;
    enum EResortMode
    {
        RESORT_LATER = 0,
        RESORT_AT_ONCE = 1,
        RESORT_NEVER = 2,
    };

    explicit CVrixListModel(QObject* parent = nullptr);

    int AddColumn(const QString& heading, Qt::Alignment alignment);
    QString GetHeading(int column) const
    {
        return column >= 0 && column < headings.size() ? headings[column] : QString();
    }
    Qt::Alignment GetAlignment(int column) const;
    // A new caption for the column, as after a change of language.
    void SetHeading(int column, const QString& heading);

    // Returns the index the row ended at.
    int InsertRow(int index, ItemData data);
    // Many rows at their sorted places in one go: one insertion and one change of the layout in place of a search,
    // a move of the rows after it and a signal per row.
    void InsertRows(const std::vector<ItemData>& data);
    bool RemoveRow(int row);
    // The row's object is gone: the row shows nothing from now on and leaves with the next change of the layout
    // (a sort, a batch of insertions, the next repaint of changed rows), together with every other such row, in
    // place of a removal signal each.
    void DetachRow(int row);
    int GetDetachedCount() const { return detachedRows; }
    // Takes the detached rows out now, in one change of the layout.
    void RemoveDetachedRows();
    void RemoveAll();
    // Every row at once, sorted by the current key: one reset in place of a signal and a search per row.
    void ReplaceAllRows(std::vector<ItemData> data);
    int FindRow(ItemData data) const;
    ItemData GetItemParam(int row) const;
    int GetRowCount() const { return int(rows.size()); }

    // The owner changed what the row shows: repainted once the events are next processed, and moved as the mode says.
    void RowChanged(int row);
    // The same for the row of an object, without a search for it; an object without a row is passed over.
    void ItemChanged(ItemData data);
    int ResortRow(int row);
    // Returns the previous mode.
    int SetResortMode(int mode);
    int GetResortMode() const { return resortMode; }

    // Sorts every row by the key (the owner's meaning) and keeps it for later insertions.
    void SortItems(int sortKey);
    int GetSortKey() const { return sortKey; }
    int CompareRows(ItemData a, ItemData b) const;

    // The newest key first; the twin of the other direction is dropped, so a key appears once.
    void UpdateSortHistory(int key, int directionOffset);
    int GetNextSortOrder(int key) const;
    const std::vector<int>& GetSortHistory() const { return sortHistory; }
    void SetSortHistory(std::vector<int> history);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& cell) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    // The owner's order for one key: negative, 0 or positive. The base's order keeps rows as they come.
    virtual int Compare(ItemData a, ItemData b, int key) const;
    // An owner whose rows are costly to reach states its order as one value per row and key (Compare then
    // compares two such values); sorting all rows takes each row's values once instead of at every comparison.
    virtual bool HasSortValues() const { return false; }
    virtual SListSortValue SortValue(ItemData row, int key) const;
    // Keys that decide after the sort history, whatever it holds (such as keeping the rows of one item together).
    virtual std::vector<int> GetFinalSortKeys() const { return {}; }
    // What a cell shows; the base turns it into one plain line.
    virtual QString CellText(ItemData row, int column) const;
    // Any other role of a cell (icons, colours, tips).
    virtual QVariant CellData(ItemData row, int column, int role) const;

private:
    void ScheduleFlush();
    void MarkChanged(ItemData data);
    void FlushChanges();
    // The changed rows that no longer stand in order, in row order.
    std::vector<ItemData> RowsOutOfPlace(const QSet<ItemData>& changedSet) const;
    void PlaceMovedRows(const std::vector<ItemData>& moved);
    // Runs the change of the rows' order between the layout signals, every persistent index following its row.
    void ReorderRows(const std::function<void()>& reorder);
    int SortedPlace(ItemData data, int from, int below, int above) const;
    // The added rows, sorted, each at its sorted place among the rows.
    void MergeSortedRows(const std::vector<ItemData>& added);
    // The current key, the older keys of the history, then the final keys.
    std::vector<int> SortKeys() const;
    // Stable, by the current key and the older keys of the history.
    void SortRows(std::vector<ItemData>& which) const;

    QStringList headings;
    std::vector<Qt::Alignment> alignments;
    std::vector<ItemData> rows;
    std::vector<int> sortHistory;
    int sortKey = 0;
    int resortMode = RESORT_LATER;
    QSet<ItemData> changedData;
    bool flushScheduled = false;
    int detachedRows = 0;
};

// One line of plain text: control characters would break the row.
QString SingleLineText(QString text);
