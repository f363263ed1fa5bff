#include "gui/controls/VrixListModel.h"

#include <algorithm>
#include <optional>
#include <utility>

QString SingleLineText(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

CVrixListModel::CVrixListModel(QObject* parent) : QAbstractItemModel(parent) {}

int CVrixListModel::AddColumn(const QString& heading, Qt::Alignment alignment)
{
    const int column = int(headings.size());
    beginInsertColumns({}, column, column);
    headings.append(heading);
    alignments.push_back(alignment);
    endInsertColumns();
    return column;
}

void CVrixListModel::SetHeading(int column, const QString& heading)
{
    if (column < 0 || column >= headings.size())
        return;
    headings[column] = heading;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

Qt::Alignment CVrixListModel::GetAlignment(int column) const
{
    return column >= 0 && size_t(column) < alignments.size() ? alignments[size_t(column)] : Qt::AlignLeft;
}

int CVrixListModel::Compare(ItemData, ItemData, int) const
{
    return 0;
}

SListSortValue CVrixListModel::SortValue(ItemData, int) const
{
    return {};
}

QString CVrixListModel::CellText(ItemData, int) const
{
    return {};
}

QVariant CVrixListModel::CellData(ItemData, int, int) const
{
    return {};
}

int CVrixListModel::CompareRows(ItemData a, ItemData b) const
{
    int result = Compare(a, b, sortKey);
    for (int key = sortKey; result == 0;)
    {
        key = GetNextSortOrder(key);
        if (key == -1)
            break;
        result = Compare(a, b, key);
    }
    for (const int key : GetFinalSortKeys())
        if (result == 0)
            result = Compare(a, b, key);
    return result;
}

std::vector<int> CVrixListModel::SortKeys() const
{
    std::vector<int> keys{sortKey};
    for (int key = GetNextSortOrder(sortKey); key != -1; key = GetNextSortOrder(key))
        keys.push_back(key);
    for (const int key : GetFinalSortKeys())
        keys.push_back(key);
    return keys;
}

// Rows [from, below) stand before the place and rows [above, end) after it; the search is binary since the rest
// of the list is sorted.
int CVrixListModel::SortedPlace(ItemData data, int from, int below, int above) const
{
    // The placed row's values are taken once for all the comparisons of its search, each key when first needed.
    const std::vector<int> keys = HasSortValues() ? SortKeys() : std::vector<int>();
    std::vector<std::optional<SListSortValue>> own(keys.size());
    const auto compareWith = [&](ItemData other)
    {
        if (keys.empty())
            return CompareRows(data, other);
        for (size_t key = 0; key < keys.size(); ++key)
        {
            if (!own[key])
                own[key] = SortValue(data, keys[key]);
            if (const int result = CompareSortValues(*own[key], SortValue(other, keys[key])); result != 0)
                return result;
        }
        return 0;
    };
    const auto placedBefore = [&](ItemData, ItemData other) { return compareWith(other) < 0; };
    const auto placedAfter = [&](ItemData other, ItemData) { return compareWith(other) > 0; };
    if (below > from && compareWith(rows[size_t(below - 1)]) < 0)
        return int(std::upper_bound(rows.begin() + from, rows.begin() + below, data, placedBefore) - rows.begin());
    if (above < int(rows.size()) && compareWith(rows[size_t(above)]) > 0)
        return int(std::lower_bound(rows.begin() + above, rows.end(), data, placedAfter) - rows.begin());
    return -1;
}

void CVrixListModel::SortRows(std::vector<ItemData>& which) const
{
    if (!HasSortValues() || which.size() < 2)
    {
        std::stable_sort(which.begin(), which.end(), [this](ItemData a, ItemData b) { return CompareRows(a, b) < 0; });
        return;
    }
    const std::vector<int> keys = SortKeys();
    const std::vector<uint32_t> order = SortedRowOrder(
        which.size(), keys.size(), [&](size_t row, size_t key) { return SortValue(which[row], keys[key]); });
    std::vector<ItemData> sorted;
    sorted.reserve(which.size());
    for (uint32_t i : order)
        sorted.push_back(which[i]);
    which = std::move(sorted);
}

int CVrixListModel::InsertRow(int index, ItemData data)
{
    RemoveDetachedRows();
    index = std::clamp(index, 0, int(rows.size()));
    if (const int place = SortedPlace(data, 0, index, index); place != -1)
        index = place;
    beginInsertRows({}, index, index);
    rows.insert(rows.begin() + index, data);
    endInsertRows();
    return index;
}

void CVrixListModel::InsertRows(const std::vector<ItemData>& data)
{
    if (data.empty())
        return;
    const int first = int(rows.size());
    beginInsertRows({}, first, first + int(data.size()) - 1);
    rows.insert(rows.end(), data.begin(), data.end());
    endInsertRows();
    // The new rows are sorted among themselves and merged into the sorted rows in one pass, the detached rows
    // taken out on the way: the rows already placed are never sorted again.
    ReorderRows(
        [this, count = data.size()]
        {
            std::vector<ItemData> added(rows.end() - std::ptrdiff_t(count), rows.end());
            rows.resize(rows.size() - count);
            if (detachedRows > 0)
            {
                std::erase(rows, nullptr);
                detachedRows = 0;
            }
            SortRows(added);
            MergeSortedRows(added);
        });
}

void CVrixListModel::MergeSortedRows(const std::vector<ItemData>& added)
{
    // Each added row's place among the rows: the middle one is searched first and splits both the added rows and
    // the rows between the halves, so every later search covers a smaller stretch.
    std::vector<int> places(added.size());
    const std::function<void(size_t, size_t, int, int)> place = [&](size_t first, size_t last, int from, int to)
    {
        if (first >= last)
            return;
        const size_t middle = first + (last - first) / 2;
        // After the rows it ties with, as a single insertion places it.
        const int found = SortedPlace(added[middle], from, to, to);
        places[middle] = found == -1 ? to : found;
        place(first, middle, from, places[middle]);
        place(middle + 1, last, places[middle], to);
    };
    place(0, added.size(), 0, int(rows.size()));
    // Merged from the back within the rows' own storage: each row moves once, and a long list is not copied into
    // fresh memory at every batch.
    const size_t kept = rows.size();
    rows.resize(kept + added.size());
    auto unmoved = rows.begin() + ptrdiff_t(kept);
    auto free = rows.end();
    for (size_t i = added.size(); i-- > 0;)
    {
        const auto at = rows.begin() + places[i];
        free = std::move_backward(at, unmoved, free);
        *--free = added[i];
        unmoved = at;
    }
}

void CVrixListModel::RemoveDetachedRows()
{
    if (detachedRows > 0)
        SortItems(sortKey);
}

void CVrixListModel::DetachRow(int row)
{
    if (row < 0 || row >= int(rows.size()) || !rows[size_t(row)])
        return;
    changedData.remove(rows[size_t(row)]);
    rows[size_t(row)] = nullptr;
    ++detachedRows;
    ScheduleFlush();
}

bool CVrixListModel::RemoveRow(int row)
{
    if (row < 0 || row >= int(rows.size()))
        return false;
    beginRemoveRows({}, row, row);
    if (rows[size_t(row)])
        changedData.remove(rows[size_t(row)]);
    else
        --detachedRows;
    rows.erase(rows.begin() + row);
    endRemoveRows();
    return true;
}

void CVrixListModel::RemoveAll()
{
    beginResetModel();
    rows.clear();
    detachedRows = 0;
    changedData.clear();
    endResetModel();
}

void CVrixListModel::ReplaceAllRows(std::vector<ItemData> data)
{
    beginResetModel();
    rows = std::move(data);
    detachedRows = 0;
    SortRows(rows);
    changedData.clear();
    endResetModel();
}

int CVrixListModel::FindRow(ItemData data) const
{
    const auto found = std::find(rows.begin(), rows.end(), data);
    return found == rows.end() ? -1 : int(found - rows.begin());
}

CVrixListModel::ItemData CVrixListModel::GetItemParam(int row) const
{
    return row >= 0 && row < int(rows.size()) ? rows[size_t(row)] : nullptr;
}

int CVrixListModel::ResortRow(int row)
{
    if (row < 0 || row >= int(rows.size()))
        return row;
    ItemData data = rows[size_t(row)];
    const int place = SortedPlace(data, 0, row, row + 1);
    if (place == -1)
        return row;
    beginMoveRows({}, row, row, {}, place);
    if (place < row)
    {
        std::rotate(rows.begin() + place, rows.begin() + row, rows.begin() + row + 1);
        endMoveRows();
        return place;
    }
    std::rotate(rows.begin() + row, rows.begin() + row + 1, rows.begin() + place);
    endMoveRows();
    return place - 1;
}

void CVrixListModel::RowChanged(int row)
{
    if (row < 0 || row >= int(rows.size()))
        return;
    if (resortMode == RESORT_AT_ONCE)
        row = ResortRow(row);
    MarkChanged(rows[size_t(row)]);
}

void CVrixListModel::ItemChanged(ItemData data)
{
    if (resortMode == RESORT_AT_ONCE)
        RowChanged(FindRow(data));
    else
        MarkChanged(data);
}

void CVrixListModel::MarkChanged(ItemData data)
{
    if (!data)
        return;
    changedData.insert(data);
    ScheduleFlush();
}

void CVrixListModel::ScheduleFlush()
{
    if (flushScheduled)
        return;
    flushScheduled = true;
    QMetaObject::invokeMethod(this, &CVrixListModel::FlushChanges, Qt::QueuedConnection);
}

void CVrixListModel::FlushChanges()
{
    flushScheduled = false;
    RemoveDetachedRows();
    if (changedData.isEmpty())
        return;
    const QSet<ItemData> changedSet = std::exchange(changedData, {});
    // The stretch of the changed objects that still have a row, in one pass: a search for each would walk the rows
    // again.
    size_t first = rows.size(), last = 0;
    for (size_t row = 0; row < rows.size(); ++row)
        if (changedSet.contains(rows[row]))
        {
            first = std::min(first, row);
            last = row;
        }
    if (first == rows.size())
        return;
    const int lastColumn = std::max(0, columnCount() - 1);
    const std::vector<ItemData> moved = resortMode == RESORT_LATER ? RowsOutOfPlace(changedSet) : std::vector<ItemData>();
    if (moved.empty())
    {
        // One signal for the stretch: the view looks each signalled row up from the last one it saw, and many
        // scattered rows would cost it a walk through the list each.
        Q_EMIT dataChanged(index(int(first), 0), index(int(last), lastColumn));
        return;
    }
    ReorderRows([&] { PlaceMovedRows(moved); });
    for (size_t row = 0; row < rows.size(); ++row)
        if (changedSet.contains(rows[row]))
            Q_EMIT dataChanged(index(int(row), 0), index(int(row), lastColumn));
}

std::vector<CVrixListModel::ItemData> CVrixListModel::RowsOutOfPlace(const QSet<ItemData>& changedSet) const
{
    // The unchanged rows are in order among themselves. A changed row that is still in order between the row kept
    // before it and the next unchanged row stays too; the kept rows are then in order as a whole.
    std::vector<ItemData> moved;
    ItemData lastKept = nullptr;
    size_t nextUnchanged = 0;
    for (size_t row = 0; row < rows.size(); ++row)
    {
        ItemData data = rows[row];
        if (changedSet.contains(data))
        {
            if (nextUnchanged <= row)
                for (nextUnchanged = row + 1;
                     nextUnchanged < rows.size() && changedSet.contains(rows[nextUnchanged]); ++nextUnchanged)
                    ;
            const bool inPlace = (!lastKept || CompareRows(lastKept, data) <= 0) &&
                                 (nextUnchanged == rows.size() || CompareRows(data, rows[nextUnchanged]) <= 0);
            if (!inPlace)
            {
                moved.push_back(data);
                continue;
            }
        }
        lastKept = data;
    }
    return moved;
}

void CVrixListModel::PlaceMovedRows(const std::vector<ItemData>& moved)
{
    // Each moved row goes after the kept rows that do not sort after it, and rows bound for one gap in their own
    // order: the list is built once instead of an insertion per row.
    const QSet<ItemData> movedSet(moved.begin(), moved.end());
    std::erase_if(rows, [&](ItemData row) { return movedSet.contains(row); });
    const auto less = [this](ItemData a, ItemData b) { return CompareRows(a, b) < 0; };
    std::vector<std::pair<size_t, ItemData>> places;
    places.reserve(moved.size());
    for (ItemData data : moved)
        places.emplace_back(size_t(std::upper_bound(rows.begin(), rows.end(), data, less) - rows.begin()), data);
    std::stable_sort(places.begin(), places.end(),
                     [&](const auto& a, const auto& b)
                     { return a.first != b.first ? a.first < b.first : less(a.second, b.second); });
    std::vector<ItemData> placed;
    placed.reserve(rows.size() + moved.size());
    size_t kept = 0;
    for (const auto& [place, data] : places)
    {
        placed.insert(placed.end(), rows.begin() + ptrdiff_t(kept), rows.begin() + ptrdiff_t(place));
        kept = place;
        placed.push_back(data);
    }
    placed.insert(placed.end(), rows.begin() + ptrdiff_t(kept), rows.end());
    rows = std::move(placed);
}

void CVrixListModel::ReorderRows(const std::function<void()>& reorder)
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<ItemData> beforeData;
    beforeData.reserve(size_t(before.size()));
    for (const QModelIndex& persistent : before)
        beforeData.push_back(rows[size_t(persistent.row())]);
    reorder();
    if (!before.isEmpty())
    {
        QHash<ItemData, int> rowOf;
        rowOf.reserve(qsizetype(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i)
            rowOf.insert(rows[i], int(i));
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
        {
            // A detached row's indexes end with it.
            const auto found = rowOf.constFind(beforeData[size_t(i)]);
            after.append(found == rowOf.cend() ? QModelIndex() : index(found.value(), before[i].column()));
        }
        changePersistentIndexList(before, after);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CVrixListModel::SetResortMode(int mode)
{
    return std::exchange(resortMode, mode);
}

void CVrixListModel::SortItems(int key)
{
    sortKey = key;
    ReorderRows(
        [this]
        {
            if (detachedRows > 0)
            {
                std::erase(rows, nullptr);
                detachedRows = 0;
            }
            SortRows(rows);
        });
}

void CVrixListModel::UpdateSortHistory(int key, int directionOffset)
{
    const int twin = key < directionOffset ? key + directionOffset : key - directionOffset;
    std::erase_if(sortHistory, [&](int entry) { return entry == key || entry == twin; });
    sortHistory.insert(sortHistory.begin(), key);
    if (sortHistory.size() > size_t(MAX_SORT_HISTORY))
        sortHistory.pop_back();
}

int CVrixListModel::GetNextSortOrder(int key) const
{
    const auto found = std::find(sortHistory.begin(), sortHistory.end(), key);
    if (found == sortHistory.end() || std::next(found) == sortHistory.end())
        return -1;
    return *std::next(found);
}

void CVrixListModel::SetSortHistory(std::vector<int> history)
{
    if (history.size() > size_t(MAX_SORT_HISTORY))
        history.resize(size_t(MAX_SORT_HISTORY));
    sortHistory = std::move(history);
}

QModelIndex CVrixListModel::index(int row, int column, const QModelIndex& parent) const
{
    // Asked for every row whenever the view lays the rows out: the columns are counted without the virtual call.
    if (parent.isValid() || row < 0 || row >= int(rows.size()) || column < 0 || column >= headings.size())
        return {};
    return createIndex(row, column);
}

Qt::ItemFlags CVrixListModel::flags(const QModelIndex& cell) const
{
    // Asked twice for every row whenever the view lays the rows out: the test of the cell is this model's own,
    // without the base's calls to find the cell's parent and count its rows.
    if (cell.model() != this || cell.row() < 0 || cell.row() >= int(rows.size()) || cell.column() < 0 ||
        cell.column() >= headings.size())
        return {};
    // A flat list: the view need not ask each row for children when it lays the rows out.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

int CVrixListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int CVrixListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(headings.size());
}

QVariant CVrixListModel::data(const QModelIndex& cell, int role) const
{
    if (!cell.isValid() || cell.row() >= int(rows.size()))
        return {};
    ItemData row = rows[size_t(cell.row())];
    switch (role)
    {
    case Qt::DisplayRole:
        return SingleLineText(CellText(row, cell.column()));
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(GetAlignment(cell.column()) | Qt::AlignVCenter);
    default:
        return CellData(row, cell.column(), role);
    }
}

QVariant CVrixListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= headings.size())
        return {};
    if (role == Qt::DisplayRole)
        return headings[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(GetAlignment(section) | Qt::AlignVCenter);
    return {};
}
