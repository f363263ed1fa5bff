#pragma once

#include "gui/controls/VrixListModel.h"

#include <QColor>

#include <array>
#include <cstdint>

class CSearchFile;

// The rows of the search result list: a result per top row, and below an expanded one a row per other name the
// file was found under. Rows sort by family (children stay under their parent, ordered by their sources), with
// spam after everything else, then by the column's key; the key is the column plus 100 when descending.
class CSearchListModel final : public CVrixListModel
{
public:
    static constexpr int SORT_DESCENDING = 100;
    enum EColumn : int
    {
        COL_NAME = 0,
        COL_SIZE,
        COL_SOURCES,
        COL_COMPLETE,
        COL_TYPE,
        COL_HASH,
        COL_ARTIST,
        COL_ALBUM,
        COL_TITLE,
        COL_LENGTH,
        COL_BITRATE,
        COL_CODEC,
        COL_FOLDER,
        COL_KNOWN,
        COLUMN_COUNT
    };
    enum EKnownType : uint32_t
    {
        KNOWN_NONE = 0,
        KNOWN_SHARED = 1,
        KNOWN_DOWNLOADING = 2,
        KNOWN_DOWNLOADED = 3,
        KNOWN_CANCELLED = 4,
    };
    enum ESizeFormat : int
    {
        SIZE_DEFAULT = 0,
        SIZE_KB = 1,
        SIZE_MB = 2,
    };
    static constexpr uint32_t SMALL_FILE_SIZE = 9728000;

    explicit CSearchListModel(QObject* parent = nullptr);

    void SetFileSizeFormat(int format) { sizeFormat = format; }
    int GetFileSizeFormat() const { return sizeFormat; }
    // The settings and the skin's colours as they are now.
    void LoadColors(const QColor& textColour);

    // What the program knows of the result's file (and its known state set to match), and its row colour.
    QColor GetItemColor(CSearchFile& result) const;
    QString GetItemDisplayText(const CSearchFile& result, int column) const;
    QString GetCompletenessText(const CSearchFile& result, uint32_t sources) const;
    QString FormatSize(uint64_t size) const;
    static QString FormatSize(uint64_t size, int format);
    // The column's text as the filter reads it.
    QString GetFilterText(const CSearchFile& result, int column) const;

    static CSearchFile* ResultOf(ItemData data) { return static_cast<CSearchFile*>(data); }

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    bool HasSortValues() const override { return true; }
    SListSortValue SortValue(ItemData row, int key) const override;
    std::vector<int> GetFinalSortKeys() const override { return {KEY_FAMILY, KEY_PLACE_IN_FAMILY}; }
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    // After every column key: two files never tie, or a name could land under the wrong file, so the family's hash
    // decides; within a family the parent comes first, then its names in the same order both ways.
    static constexpr int KEY_FAMILY = 2 * SORT_DESCENDING;
    static constexpr int KEY_PLACE_IN_FAMILY = KEY_FAMILY + 1;
    // The value of a top row under one column.
    void SetColumnValue(SListSortValue& value, const CSearchFile& file, int column) const;
    bool IsSpamSorted(const CSearchFile& file) const;

    int sizeFormat = SIZE_DEFAULT;
    bool spamFilter = true;
    bool extControls = false;
    QColor downloading{255, 0, 0};
    QColor downloadStopped{255, 0, 0};
    QColor known{0, 128, 0};
    QColor sharing{255, 0, 0};
    QColor cancelled{0, 128, 0};
    std::array<QColor, 13> availability{};
};
