/*
 * Keeps a table of address ranges, tells whether an address falls into one, and loads and saves
 * the table. The list of ranges owns the objects, and bounds repeats each start and end at the
 * same index, so the two must change together. A load appends to the ranges, sorts and merges them
 * and then rebuilds the bounds, on which the binary search relies. Whatever may free a range
 * clears the pointer to the last hit and tells the listeners once the table is consistent again.
 * The modified flag decides whether the destructor saves.
 */
#include "core/ipfilter/IPFilter.h"

#include "core/fs/AtomicFile.h"
#include "core/net/AddressText.h"
#include "core/text/Formatting.h"
#include "core/ipfilter/IPFilterFormats.h"
#include "core/ipfilter/IPFilterMerge.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr uint32_t IDS_IPFILTERLOADED = 814;

// One line of ipfilter.dat: "%-15s - %-15s , %3u , %s\n". A description never spans lines, else the file would
// read back as other ranges.
QByteArray FormatSavedLine(const SIPFilter& range)
{
    // The longest line start is 15 + 3 + 15 + 3 + 10 + 3 = 49 characters, with a ten-digit level,
    // so 64 bytes hold it and its terminator.
    char fixed[64];
    QByteArray line(fixed, std::snprintf(fixed, sizeof fixed, "%-15s - %-15s , %3u , ",
                                         IPToString8(qToBigEndian(range.start)).constData(),
                                         IPToString8(qToBigEndian(range.end)).constData(), range.level));
    QByteArray description = range.description;
    line.append(description.replace('\r', ' ').replace('\n', ' '));
    line.append('\n');
    return line;
}
} // namespace

CIPFilterTable::CIPFilterTable(QString configFolder) : configDir(std::move(configFolder))
{
    ReloadFromDefaultFile(false);
}

bool CIPFilterTable::IsFiltered(uint32_t ip)
{
    // The setting is read at each call, so a new level counts at once without a reload.
    return IsFilteredAtLevel(ip, static_cast<uint32_t>(CPreferenceStore::GetInt(EPref::FilterLevel)));
}

CIPFilterTable::~CIPFilterTable()
{
    if (!modified)
        return;
    try
    {
        SaveToDefaultFile();
    }
    catch (const QString& error)
    {
        // Caught here because an exception that leaves a destructor ends the program.
        WriteLogError("%s", error);
    }
}

bool CIPFilterTable::IsFilteredAtLevel(uint32_t ip, uint32_t level)
{
    if (ranges.empty() || ip == 0)
        return false;
    const uint32_t address = qFromBigEndian(ip);
    // Finds the first range that starts after the address, so the one before it is the only
    // candidate. With 10-20 and 30-40, address 25 lands behind 10-20, whose end 20 is too low;
    // address 35 gets index 1 and is inside.
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), address,
                                        [](uint32_t value, const SBounds& range) { return value < range.start; });
    if (after == bounds.begin() || address > std::prev(after)->end)
        return false;
    SIPFilter& range = *ranges[size_t(after - bounds.begin()) - 1];
    // A range blocks only when its level is below the one asked for: at 127 a range of level 100
    // blocks and one of level 127 does not.
    if (range.level >= level)
        return false;
    ++range.hits;
    lastHit = &range;
    return true;
}

QString CIPFilterTable::GetLastHitDescription() const
{
    return lastHit ? CCodePage::ToWide(lastHit->description) : QStringLiteral("Not available");
}

size_t CIPFilterTable::LoadFromFile(const QString& path, bool showResponse)
{
    const size_t count = LoadRanges(path, showResponse);
    NotifyChanged();
    return count;
}

// Adds to what the table holds; the callers clear it first if they want to and notify afterwards.
// A file that cannot be opened leaves the table as it was.
size_t CIPFilterTable::LoadRanges(const QString& path, bool showResponse)
{
    const uint32_t startTime = GetTickCount();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ranges.size();
    const QByteArray content = file.readAll();
    file.close();

    SIPFilterReadCounts read;
    const EIPFilterFormat format = IPFilterFormatFromFileName(path);
    // The mark is looked for only when the file name does not settle the format.
    if (format == EIPFilterFormat::Unknown && HasP2BMark(content))
        read = ReadIPFilterP2B(content, ranges);
    else
        read = ReadIPFilterText(content, format, ranges);

    const SIPFilterMergeCounts merge = SortAndMergeIPFilters(ranges);
    if (merge.Changed())
    {
        modified = true;
        // A merge may have freed the range this points to. Sorting alone moves just the owning
        // pointers, so without a change the pointer stays good.
        lastHit = nullptr;
    }
    RebuildBounds();

    // Only the default file counts, since it is the one a save overwrites.
    if (read.rejected > 0 && path == GetDefaultFilePath())
        keepUnreadableLines = true;
    if (read.rejected > 0)
        WriteLogWarning("%u lines or records of the IP filter file \"%s\" could not be read and were skipped",
                        read.rejected, path);
    WriteDebugLog("Loaded IP filters from \"%s\"", path);
    // Adding 500 rounds to the nearest second: 1499 ms shows as 1, 1500 ms as 2.
    WriteDebugLog("Parsed lines/entries:%u  Found IP ranges:%u  Duplicate:%u  Merged:%u  Time:%s", read.parsed,
                  read.found, merge.duplicates, merge.merged,
                  FormatTimeSpan((GetTickCount() - startTime + 500) / 1000));
    WriteLogLine(showResponse, FormatPrintf(LoadResourceString(IDS_IPFILTERLOADED).toUtf8().constData(),
                                            static_cast<unsigned>(ranges.size())));
    return ranges.size();
}

size_t CIPFilterTable::ReloadFromDefaultFile(bool showResponse)
{
    // Emptied first, so ranges no longer in the file disappear, and a missing file leaves an empty
    // table. Listeners are told once, after the load.
    ClearRanges();
    const size_t count = LoadRanges(GetDefaultFilePath(), showResponse);
    NotifyChanged();
    return count;
}

QString CIPFilterTable::GetDefaultFilePath() const
{
    return QDir(configDir).filePath(QLatin1String(DEFAULT_FILE_NAME));
}

void CIPFilterTable::SaveToDefaultFile()
{
    // Written beside the old file and renamed over it, so a failed save leaves the old filter in place.
    const QString path = GetDefaultFilePath();
    if (keepUnreadableLines)
    {
        const QString backup = path + QStringLiteral(".bak");
        // QFile::copy refuses to overwrite, so an older backup has to go first. If the copy fails,
        // the throw comes before the filter file is touched and the flag stays set for the next
        // save.
        QFile::remove(backup);
        if (!QFile::copy(path, backup))
            throw FormatPrintf("Failed to keep the IP filter file \"%s\" as \"%s\" before saving", path, backup);
        WriteLog("The IP filter file \"%s\" held lines that could not be read; it is kept as \"%s\"", path, backup);
        keepUnreadableLines = false;
    }
    QByteArray content;
    for (const auto& range : ranges)
        content += FormatSavedLine(*range);
    QString error;
    if (!WriteFileAtomically(path, content, &error))
        throw FormatPrintf("Failed to save IP filter to file \"%s\" - %s", path, error);
    // Reached only after a successful write; after a failure the table still counts as modified
    // and the destructor tries again.
    modified = false;
}

void CIPFilterTable::AddIPRange(uint32_t start, uint32_t end, uint32_t level, const QByteArray& description)
{
    ranges.push_back(
        std::make_unique<SIPFilter>(SIPFilter{.start = start, .end = end, .level = level, .description = description}));
    // Appended to both lists to keep their indexes equal.
    bounds.push_back({start, end});
}

bool CIPFilterTable::RemoveFilter(const SIPFilter* filter)
{
    // Compared by address without looking into the object, so a pointer that is not in the table
    // just gives false.
    auto found =
        std::find_if(ranges.begin(), ranges.end(), [filter](const auto& range) { return range.get() == filter; });
    if (found == ranges.end())
        return false;
    if (lastHit == filter)
        lastHit = nullptr;
    // Must come before the erase below, which invalidates the iterator that supplies the index.
    bounds.erase(bounds.begin() + (found - ranges.begin()));
    ranges.erase(found);
    modified = true;
    NotifyChanged();
    return true;
}

void CIPFilterTable::RemoveAllFilters()
{
    ClearRanges();
    // Makes the empty table reach the file. ClearRanges leaves the flag alone because a reload
    // uses it too.
    modified = true;
    NotifyChanged();
}

void CIPFilterTable::ClearRanges()
{
    ranges.clear();
    bounds.clear();
    lastHit = nullptr;
}

void CIPFilterTable::AddChangeListener(const void* owner, std::function<void()> listener)
{
    // Registering again replaces the owner's earlier listener.
    RemoveChangeListener(owner);
    changeListeners.emplace_back(owner, std::move(listener));
}

void CIPFilterTable::RemoveChangeListener(const void* owner)
{
    std::erase_if(changeListeners, [owner](const auto& entry) { return entry.first == owner; });
}

void CIPFilterTable::NotifyChanged() const
{
    // A copy: a listener may remove itself.
    const auto listeners = changeListeners;
    for (const auto& [owner, listener] : listeners)
        listener();
}

void CIPFilterTable::RebuildBounds()
{
    bounds.clear();
    bounds.reserve(ranges.size());
    for (const auto& range : ranges)
        bounds.push_back({range->start, range->end});
}
