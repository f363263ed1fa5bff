#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One filtered address range. Addresses are in host order (a.b.c.d is a << 24 | b << 16 | c << 8 | d), the end
// is inclusive.
struct SIPFilter
{
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t level = 100;
    QByteArray description;
    uint32_t hits = 0;
};

using IPFilterList = std::vector<std::unique_ptr<SIPFilter>>;

// The address ranges the client refuses to talk to: sorted by start and free of overlaps after every load, so
// that a lookup is a binary search.
class CIPFilterTable final
{
public:
    static constexpr const char* DEFAULT_FILE_NAME = "ipfilter.dat";

    // Loads ipfilter.dat of the configuration folder.
    explicit CIPFilterTable(QString configDir);
    // Writes the table back when a load changed it; a failure is ignored.
    ~CIPFilterTable();
    CIPFilterTable(const CIPFilterTable&) = delete;
    CIPFilterTable& operator=(const CIPFilterTable&) = delete;

    // The address is in network order; the level is the "FilterLevel" setting as it is now.
    bool IsFiltered(uint32_t ip);
    bool IsFilteredAtLevel(uint32_t ip, uint32_t level);
    QString GetLastHitDescription() const;

    // Adds the ranges of a file of any supported format, then sorts and merges; returns the number of ranges.
    size_t LoadFromFile(const QString& path, bool showResponse);
    size_t ReloadFromDefaultFile(bool showResponse);
    // Throws the error message as a QString.
    void SaveToDefaultFile();
    QString GetDefaultFilePath() const;

    // Appends without sorting: lookups are exact again after the next load.
    void AddIPRange(uint32_t start, uint32_t end, uint32_t level, const QByteArray& description);
    // The user's removals: the table counts as modified when one took place.
    bool RemoveFilter(const SIPFilter* filter);
    void RemoveAllFilters();

    // Told after every load and removal, since either may free ranges that a holder of pointers into the table
    // still has. One listener per owner.
    void AddChangeListener(const void* owner, std::function<void()> listener);
    void RemoveChangeListener(const void* owner);

    // Change ranges only through the table: lookups search a copy of their bounds.
    const IPFilterList& GetIPFilter() const { return ranges; }
    bool IsModified() const { return modified; }

private:
    QString configDir;
    struct SBounds
    {
        uint32_t start;
        uint32_t end;
    };

    void RebuildBounds();
    size_t LoadRanges(const QString& path, bool showResponse);
    void ClearRanges();
    void NotifyChanged() const;

    IPFilterList ranges;
    // The bounds of the ranges in table order: a lookup that finds no range touches no range object.
    std::vector<SBounds> bounds;
    const SIPFilter* lastHit = nullptr;
    bool modified = false;
    std::vector<std::pair<const void*, std::function<void()>>> changeListeners;
    // ipfilter.dat held lines that could not be read: the next save, which drops them, first keeps the file as
    // ipfilter.dat.bak.
    bool keepUnreadableLines = false;
};
