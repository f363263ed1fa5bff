/*
 * Keeps a table of address ranges with levels, filled from the filter file, and tells whether an
 * address falls into a range below a given level. Loading adds the file's ranges to the table and
 * then sorts and merges them, because the lookup is a binary search over the range starts. The
 * table owns its ranges, while lastHit only points at one of them, so it is cleared when that
 * range may go. Changes made by merging are written back on destruction.
 */
#include "core/IPFilter.h"

#include "core/IPFilterFormats.h"
#include "core/IPFilterMerge.h"
#include "core/Localisation.h"
#include "core/Log.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr uint32_t IDS_IPFILTERLOADED = 814;

// The debug line's duration in the short form of the formatting helpers.
QString FormatElapsedSeconds(uint32_t seconds)
{
    if (seconds < 60)
        return FormatPrintf("%u secs", seconds);
    if (seconds < 3600)
        return FormatPrintf("%u:%02u mins", seconds / 60, seconds % 60);
    // 3725 seconds give 3725 / 3600 = 1 and 3725 / 60 % 60 = 2, so "1:02 h".
    if (seconds < 86400)
        return FormatPrintf("%u:%02u h", seconds / 3600, seconds / 60 % 60);
    return FormatPrintf("%u d %u h", seconds / 86400, seconds / 3600 % 24);
}

void AppendDotted(QByteArray& out, uint32_t address)
{
    // Room for the longest address, 15 characters, and the terminating zero.
    char text[16];
    const int size = std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFFu,
                                   address >> 8 & 0xFFu, address & 0xFFu);
    out.append(text, size);
    out.append(15 - size, ' ');
}

// One line of ipfilter.dat: "%-15s - %-15s , %3u , %s\n". A description never spans lines, else the file would
// read back as other ranges.
QByteArray FormatSavedLine(const SIPFilter& range)
{
    QByteArray line;
    line.reserve(48 + range.description.size());
    AppendDotted(line, range.start);
    line.append(" - ");
    AppendDotted(line, range.end);
    char level[16];
    line.append(level, std::snprintf(level, sizeof level, " , %3u , ", range.level));
    QByteArray description = range.description;
    line.append(description.replace('\r', ' ').replace('\n', ' '));
    line.append('\n');
    return line;
}
}

CIPFilterTable::CIPFilterTable(QString configDir, uint32_t filterLevel)
    : configDir(std::move(configDir)), filterLevel(filterLevel)
{
    // Loads during construction, so the table can be queried at once; it stays empty when the file
    // cannot be opened.
    ReloadFromDefaultFile(false);
}

CIPFilterTable::~CIPFilterTable()
{
    if (!modified)
        return;
    // An exception must not leave a destructor, so a failed save is dropped here.
    try
    {
        SaveToDefaultFile();
    }
    catch (const QString&)
    {
    }
}

bool CIPFilterTable::IsFilteredAtLevel(uint32_t ip, uint32_t level)
{
    if (ranges.empty() || ip == 0)
        return false;
    // The address arrives in network byte order, but the ranges compare as plain numbers.
    const uint32_t address = qFromBigEndian(ip);
    // Finds the first range that starts after the address; the one before it is the only
    // candidate. With ranges 10-12 and 20-30, address 15 finds 20, steps back to 10-12 and fails
    // the end check below.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](uint32_t value, const auto& range) { return value < range->start; });
    if (after == ranges.begin())
        return false;
    SIPFilter& range = **std::prev(after);
    // A lower range level means a stricter entry: with level 127, a range of level 100 filters and
    // one of level 127 does not.
    if (address > range.end || range.level >= level)
        return false;
    ++range.hits;
    lastHit = &range;
    return true;
}

QString CIPFilterTable::GetLastHitDescription() const
{
    // Descriptions are 8-bit text from the filter files.
    return lastHit ? QString::fromLatin1(lastHit->description) : QStringLiteral("Not available");
}

// Adds to the ranges already held and returns the size of the whole table, also when the file
// cannot be opened.
size_t CIPFilterTable::LoadFromFile(const QString& path, bool showResponse)
{
    const uint32_t startTime = GetTickCount();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ranges.size();
    const QByteArray content = file.readAll();
    file.close();

    SIPFilterReadCounts read;
    const EIPFilterFormat format = IPFilterFormatFromFileName(path);
    // The content is checked for the binary mark only when the file name does not settle the
    // format.
    if (format == EIPFilterFormat::Unknown && HasP2BMark(content))
        read = ReadIPFilterP2B(content, ranges);
    else
        read = ReadIPFilterText(content, format, ranges);

    const SIPFilterMergeCounts merge = SortAndMergeIPFilters(ranges);
    if (merge.Changed())
    {
        modified = true;
        // Merging may have deleted the range that lastHit points at.
        lastHit = nullptr;
    }

    if (read.rejected > 0)
        WriteLogWarning("%u lines or records of the IP filter file \"%s\" could not be read and were skipped",
                        read.rejected, path);
    WriteDebugLog("Loaded IP filters from \"%s\"", path);
    // Adding 500 rounds to the nearest second: 1600 ms become 2100 / 1000 = 2.
    WriteDebugLog("Parsed lines/entries:%u  Found IP ranges:%u  Duplicate:%u  Merged:%u  Time:%s", read.parsed,
                  read.found, merge.duplicates, merge.merged,
                  FormatElapsedSeconds((GetTickCount() - startTime + 500) / 1000));
    WriteLogLine(showResponse, FormatPrintf(LoadResourceString(IDS_IPFILTERLOADED).toUtf8().constData(),
                                            static_cast<unsigned>(ranges.size())));
    return ranges.size();
}

size_t CIPFilterTable::ReloadFromDefaultFile(bool showResponse)
{
    // Loading only adds, so the old ranges must go first.
    RemoveAllFilters();
    return LoadFromFile(GetDefaultFilePath(), showResponse);
}

QString CIPFilterTable::GetDefaultFilePath() const
{
    return QDir(configDir).filePath(QLatin1String(DEFAULT_FILE_NAME));
}

void CIPFilterTable::SaveToDefaultFile()
{
    // Written beside the old file and renamed over it, so a failed save leaves the old filter in place.
    const QString path = GetDefaultFilePath();
    QSaveFile file(path);
    auto fail = [&path, &file]()
    { return FormatPrintf("Failed to save IP filter to file \"%s\" - %s", path, file.errorString()); };
    if (!file.open(QIODevice::WriteOnly))
        throw fail();
    for (const auto& range : ranges)
    {
        const QByteArray line = FormatSavedLine(*range);
        if (file.write(line) != line.size())
        {
            // The message is taken before cancelWriting, which sets an error text of its own.
            const QString message = fail();
            file.cancelWriting();
            throw message;
        }
    }
    // The old file is replaced only here, and modified is cleared only after that succeeds, so a
    // failed save is tried again on destruction.
    if (!file.commit())
        throw fail();
    modified = false;
}

// Appends without sorting; IsFilteredAtLevel needs ascending starts, so a sort must come before
// the next lookup.
void CIPFilterTable::AddIPRange(uint32_t start, uint32_t end, uint32_t level, const QByteArray& description)
{
    ranges.push_back(std::make_unique<SIPFilter>(
        SIPFilter{.start = start, .end = end, .level = level, .description = description}));
}

// Matches by object identity, not by content; on success the object is deleted and the caller's
// pointer is no longer valid.
bool CIPFilterTable::RemoveFilter(const SIPFilter* filter)
{
    auto found = std::find_if(ranges.begin(), ranges.end(), [filter](const auto& range) { return range.get() == filter; });
    if (found == ranges.end())
        return false;
    if (lastHit == filter)
        lastHit = nullptr;
    ranges.erase(found);
    return true;
}

void CIPFilterTable::RemoveAllFilters()
{
    ranges.clear();
    lastHit = nullptr;
}
