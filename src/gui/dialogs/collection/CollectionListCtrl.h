#pragma once

#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"

#include <vector>

class CAbstractFile;

// The entries of a collection, or the files that may go into one: name, size and hash. The rows point at the
// files, which the list never owns. A right click opens the details of the selected entries, whose Prev and Next
// walk the list.
class CCollectionListCtrl final : public CVrixListCtrl, public CListCtrlItemWalk
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COLUMN_NAME = 0,
        COLUMN_SIZE,
        COLUMN_HASH
    };
    static constexpr int DESCENDING = 0x10000;

    explicit CCollectionListCtrl(QWidget* parent = nullptr);

    // Columns and the saved layout under "CollectionListCtrl" and the suffix, sorted as it was left.
    void Init(const QString& suffix);
    // Nothing when the file has a row already.
    void AddFileToList(CAbstractFile* file);
    // Appends without the search for an existing row, for a list filled from a set of distinct files.
    void AppendFile(CAbstractFile* file);
    void RemoveFileFromList(const CAbstractFile* file);
    void RemoveAllFiles();
    // In row order.
    std::vector<CAbstractFile*> GetSelectedFiles() const;
    CAbstractFile* GetFileAt(int row) const;
    int GetFileCount() const;
    void SortByColumn(int column);
    // The details sheet over the selected entries, when it has a page to show.
    void ShowSelectedDetails();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class CCollectionListModel;
    CCollectionListModel* entries = nullptr;
};
