#pragma once

#include "gui/controls/VrixListModel.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class CDirectoryItem;
class CShareableFile;

// The rows of the shared-files list: their eighteen cell texts, the compare of every sort key, and which files the
// selected tree node and the filter words admit. Shared files are CKnownFile objects; a file of a shown folder that
// is not shared is a plain CShareableFile placeholder.
class CSharedFilesListModel final : public CVrixListModel
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COL_NAME = 0,
        COL_SIZE,
        COL_TYPE,
        COL_PRIORITY,
        COL_FILEID,
        COL_REQUESTS,
        COL_ACCEPTED,
        COL_TRANSFERRED,
        COL_SHAREDPARTS,
        COL_FOLDER,
        COL_COMPLETESOURCES,
        COL_SHAREDNETWORKS,
        COL_ARTIST,
        COL_ALBUM,
        COL_TITLE,
        COL_LENGTH,
        COL_BITRATE,
        COL_CODEC,
        COLUMN_COUNT
    };
    // A sort key is the column, plus SECOND_VALUE when the column sorts by its second value, plus DESCENDING.
    static constexpr int DESCENDING = 20;
    static constexpr int SECOND_VALUE = 100;

    explicit CSharedFilesListModel(QObject* parent = nullptr) : CVrixListModel(parent) {}

    static QString GetItemDisplayText(const CShareableFile& file, int column);
    // Negative, 0 or positive; ties are not broken here.
    static int SortProc(const CShareableFile& a, const CShareableFile& b, int key);
    // The file's place under the key, as SortProc compares it.
    static SListSortValue SortValueOf(const CShareableFile& file, int key);
    static bool IsSharedInKad(const CShareableFile& file);
    // The directory a file counts as lying in: the folder it is shared through, else its own.
    static QString GetDirectory(const CShareableFile& file);
    // Whether the node (null: none) lets the file into the list.
    static bool AdmitsFile(const CDirectoryItem* node, const CShareableFile& file);

    void SetFilter(int column, const QStringList& words)
    {
        filterColumn = column;
        filterWords = words;
    }
    int GetFilterColumn() const { return filterColumn; }
    const QStringList& GetFilterWords() const { return filterWords; }
    // True when the filter words hide the file.
    bool IsFilteredItem(const CShareableFile& file) const;

    static CShareableFile* FileOf(ItemData data) { return static_cast<CShareableFile*>(data); }

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    bool HasSortValues() const override { return true; }
    SListSortValue SortValue(ItemData row, int key) const override;
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    int filterColumn = 0;
    QStringList filterWords;
};
