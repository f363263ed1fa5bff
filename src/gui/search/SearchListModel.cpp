#include "gui/search/SearchListModel.h"

#include "core/crypto/HashCoding.h"
#include "core/io/Tag.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ControlSkin.h"
#include "servers/search/SearchFile.h"
#include "services/media/MediaFormatNames.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPalette>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t IDS_YES = 517;
constexpr uint32_t IDS_KBYTES = 535;
constexpr uint32_t IDS_MBYTES = 536;
constexpr uint32_t IDS_KBITSSEC = 1077;
constexpr uint32_t IDS_SHARED = 623;
constexpr uint32_t IDS_DOWNLOADING = 178;
constexpr uint32_t IDS_DOWNLOADED = 624;
constexpr uint32_t IDS_CANCELLED = 1405;
constexpr uint32_t IDS_SPAM = 1537;
constexpr int PS_PAUSED = 7;

int Sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

template <typename T> int CompareValues(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Texts where an empty one goes last whichever the direction.
int CompareOptionalText(const QString& a, const QString& b, bool descending)
{
    if (a.isEmpty() || b.isEmpty())
        return CompareValues(a.isEmpty(), b.isEmpty());
    const int result = a.compare(b, Qt::CaseInsensitive);
    return descending ? -result : result;
}

// Numbers where 0 goes last whichever the direction.
int CompareOptionalNumber(uint32_t a, uint32_t b, bool descending)
{
    if (a == 0 || b == 0)
        return CompareValues(a == 0, b == 0);
    const int result = CompareValues(a, b);
    return descending ? -result : result;
}

// What follows the name's last dot; a sort asks it of every two rows of one type, so it copies nothing.
QStringView Extension(const CSearchFile& file)
{
    const QString& name = file.GetFileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
}
} // namespace

CSearchListModel::CSearchListModel(QObject* parent) : CVrixListModel(parent)
{
    LoadColors(QGuiApplication::palette().color(QPalette::Text));
}

void CSearchListModel::LoadColors(const QColor& textColour)
{
    spamFilter = thePrefs.GetBool(EPref::EnableSearchResultSpamFilter);
    extControls = thePrefs.GetBool(EPref::ShowExtControls);
    const QString prefix = QStringLiteral("SearchResultsLv");
    const auto skinned = [&](const QString& key, const QColor& fallback)
    { return ControlSkin::LoadColour(prefix + key, {}).value_or(fallback); };
    downloading = skinned(QStringLiteral("Fg_Downloading"), QColor(255, 0, 0));
    downloadStopped = ControlSkin::LoadColour(QStringLiteral("Fg_DownloadStopped"), {}).value_or(downloading);
    sharing = skinned(QStringLiteral("Fg_Sharing"), QColor(255, 0, 0));
    known = skinned(QStringLiteral("Fg_Known"), QColor(0, 128, 0));
    const QColor base = skinned(QStringLiteral("Fg_AvblyBase"), QColor(0, 0, 255));
    // Thirteen steps from the text colour towards the base: the more sources, the nearer the base.
    const int red = (base.red() - textColour.red()) / 13;
    const int green = (base.green() - textColour.green()) / 13;
    const int blue = (base.blue() - textColour.blue()) / 13;
    for (int i = 0; i < int(availability.size()); ++i)
        availability[size_t(i)] =
            QColor(textColour.red() + i * red, textColour.green() + i * green, textColour.blue() + i * blue);
}

QColor CSearchListModel::GetItemColor(CSearchFile& result) const
{
    const uint8_t* hash = result.GetFileHash().data();
    if (const CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr)
    {
        if (file->IsPartFile())
        {
            result.SetKnownType(KNOWN_DOWNLOADING);
            return file->GetStatus() == PS_PAUSED ? downloadStopped : downloading;
        }
        result.SetKnownType(KNOWN_SHARED);
        return sharing;
    }
    if (theApp.sharedfiles && theApp.sharedfiles->FindFileByHash(hash))
    {
        result.SetKnownType(KNOWN_SHARED);
        return sharing;
    }
    if (theApp.knownfiles && theApp.knownfiles->FindByHash(result.GetFileHash()))
    {
        result.SetKnownType(KNOWN_DOWNLOADED);
        return known;
    }
    if (theApp.knownfiles && theApp.knownfiles->IsCancelledFile(result.GetFileHash()))
    {
        result.SetKnownType(KNOWN_CANCELLED);
        return cancelled;
    }
    result.SetKnownType(KNOWN_NONE);
    if (spamFilter && result.IsConsideredSpam())
        return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const int sources = int(result.GetSourceCount());
    return availability[size_t(std::clamp(sources - 1, 0, 12))];
}

QString CSearchListModel::FormatSize(uint64_t size) const
{
    return FormatSize(size, sizeFormat);
}

QString CSearchListModel::FormatSize(uint64_t size, int format)
{
    switch (format)
    {
    case SIZE_KB:
        return FormatUInt64Grouped((size + 1023) / 1024) + u' ' + LoadResourceString(IDS_KBYTES);
    case SIZE_MB:
    {
        const double megabytes = std::max(double(size) / 1048576.0, 0.01);
        return QLocale(QLocale::English).toString(megabytes, 'f', 2) + u' ' + LoadResourceString(IDS_MBYTES);
    }
    default:
        return FormatByteSize64(size);
    }
}

QString CSearchListModel::GetCompletenessText(const CSearchFile& result, uint32_t sources) const
{
    uint32_t complete = result.GetUInt32Tag(FT_COMPLETE_SOURCES);
    int state = result.IsCompleteFromCounts(sources, complete);
    // Small files are complete wherever they are offered.
    if (state < 0 && result.GetFileSize() <= SMALL_FILE_SIZE)
    {
        state = 1;
        if (result.GetDirectory())
            complete = 1;
    }
    if (state < 0)
        return QStringLiteral("?");
    if (state == 0)
        return extControls ? QStringLiteral("0% (0)") : QStringLiteral("0%");
    if (sources != 0 && complete != 0)
    {
        QString text = QString::number(uint64_t(complete) * 100 / sources) + u'%';
        if (extControls)
            text += QStringLiteral(" (%1)").arg(complete);
        return text;
    }
    return LoadResourceString(IDS_YES);
}

QString CSearchListModel::GetItemDisplayText(const CSearchFile& result, int column) const
{
    const bool child = result.GetListParent() != nullptr;
    switch (column)
    {
    case COL_NAME:
        return result.GetFileName();
    case COL_SIZE:
        return child ? QString() : FormatSize(result.GetFileSize());
    case COL_SOURCES:
    {
        if (child)
            return QString::number(result.GetListChildCount());
        const uint32_t sources = result.GetSourceCount();
        QString text = QString::number(sources);
        if (extControls)
        {
            const uint32_t extra = result.IsKademlia() ? (result.GetKadPublishInfo() >> 16) & 0xFF
                                                       : (result.GetClientID() != 0 ? 1u : 0u) +
                                                             uint32_t(result.GetSources().size());
            if (extra > 0)
                text += QStringLiteral(" (%1)").arg(extra);
        }
        return text;
    }
    case COL_COMPLETE:
        return child ? QString() : GetCompletenessText(result, result.GetSourceCount());
    case COL_TYPE:
        return child ? QString() : result.GetFileTypeDisplayName();
    case COL_HASH:
        return child ? QString() : HashToHexString(result.GetFileHash().data());
    case COL_ARTIST:
        return result.GetStringTag(FT_MEDIA_ARTIST);
    case COL_ALBUM:
        return result.GetStringTag(FT_MEDIA_ALBUM);
    case COL_TITLE:
        return result.GetStringTag(FT_MEDIA_TITLE);
    case COL_LENGTH:
    {
        const uint32_t length = result.GetUInt32Tag(FT_MEDIA_LENGTH);
        return length ? FormatSecondsAsTime(length) : QString();
    }
    case COL_BITRATE:
    {
        const uint32_t bitrate = result.GetUInt32Tag(FT_MEDIA_BITRATE);
        return bitrate ? QStringLiteral("%1 %2").arg(bitrate).arg(LoadResourceString(IDS_KBITSSEC)) : QString();
    }
    case COL_CODEC:
        return GetCodecDisplayName(result.GetStringTag(FT_MEDIA_CODEC));
    case COL_FOLDER:
        return result.GetDirectory().value_or(QString());
    case COL_KNOWN:
        switch (result.GetKnownType())
        {
        case KNOWN_SHARED:
            return LoadResourceString(IDS_SHARED);
        case KNOWN_DOWNLOADING:
            return LoadResourceString(IDS_DOWNLOADING);
        case KNOWN_DOWNLOADED:
            return LoadResourceString(IDS_DOWNLOADED);
        case KNOWN_CANCELLED:
            return LoadResourceString(IDS_CANCELLED);
        default:
            return spamFilter && result.IsConsideredSpam() ? LoadResourceString(IDS_SPAM) : QString();
        }
    default:
        return {};
    }
}

QString CSearchListModel::GetFilterText(const CSearchFile& result, int column) const
{
    return GetItemDisplayText(result, column).left(256);
}

bool CSearchListModel::IsSpamSorted(const CSearchFile& file) const
{
    return spamFilter && file.IsConsideredSpam();
}

int CSearchListModel::CompareTopRows(const CSearchFile& a, const CSearchFile& b, int column) const
{
    switch (column)
    {
    case COL_NAME:
        return Sign(CompareLocaleStringNoCase(a.GetFileName(), b.GetFileName()));
    case COL_SIZE:
        return CompareValues(a.GetFileSize(), b.GetFileSize());
    case COL_SOURCES:
        return CompareValues(a.GetSourceCount(), b.GetSourceCount());
    case COL_COMPLETE:
    {
        if (a.GetSourceCount() == 0 || b.GetSourceCount() == 0 || a.IsKademlia() || b.IsKademlia())
            return 0;
        return CompareValues(uint64_t(a.GetCompleteSourceCount()) * 100 / a.GetSourceCount(),
                             uint64_t(b.GetCompleteSourceCount()) * 100 / b.GetSourceCount());
    }
    case COL_TYPE:
    {
        // One type gives one text: only two types need their texts looked up.
        const int result = a.GetFileType() == b.GetFileType()
                               ? 0
                               : Sign(a.GetFileTypeDisplayName().compare(b.GetFileTypeDisplayName()));
        return result != 0 ? result : Sign(Extension(a).compare(Extension(b), Qt::CaseInsensitive));
    }
    case COL_HASH:
        return Sign(std::memcmp(a.GetFileHash().data(), b.GetFileHash().data(), 16));
    case COL_KNOWN:
        return CompareValues(a.GetKnownType(), b.GetKnownType());
    default:
        return 0;
    }
}

int CSearchListModel::Compare(ItemData first, ItemData second, int key) const
{
    const CSearchFile* a = ResultOf(first);
    const CSearchFile* b = ResultOf(second);
    const bool descending = key >= SORT_DESCENDING;
    const int column = descending ? key - SORT_DESCENDING : key;
    const CSearchFile* parentA = a->GetListParent() ? a->GetListParent() : a;
    const CSearchFile* parentB = b->GetListParent() ? b->GetListParent() : b;
    if (parentA == parentB)
    {
        // One family: the parent first, then its names, in the same order both ways.
        if (a == b)
            return 0;
        if (a == parentA)
            return -1;
        if (b == parentB)
            return 1;
        if (column == COL_NAME)
            return Sign(a->GetFileName().compare(b->GetFileName(), Qt::CaseInsensitive));
        return -CompareValues(a->GetListChildCount(), b->GetListChildCount());
    }
    if (IsSpamSorted(*parentA) != IsSpamSorted(*parentB))
        return IsSpamSorted(*parentA) ? 1 : -1;
    // Two files never tie, or a name could land under the wrong file: the older keys, then the hash decide.
    for (int next = key; next != -1; next = GetNextSortOrder(next))
        if (const int result = CompareFiles(*parentA, *parentB, next); result != 0)
            return result;
    return Sign(std::memcmp(parentA->GetFileHash().data(), parentB->GetFileHash().data(), 16));
}

int CSearchListModel::CompareFiles(const CSearchFile& a, const CSearchFile& b, int key) const
{
    const bool descending = key >= SORT_DESCENDING;
    const int column = descending ? key - SORT_DESCENDING : key;
    const CSearchFile* parentA = &a;
    const CSearchFile* parentB = &b;
    switch (column)
    {
    case COL_ARTIST:
    case COL_ALBUM:
    case COL_TITLE:
    case COL_CODEC:
    case COL_FOLDER:
        return CompareOptionalText(GetItemDisplayText(*parentA, column), GetItemDisplayText(*parentB, column),
                                   descending);
    case COL_LENGTH:
        return CompareOptionalNumber(parentA->GetUInt32Tag(FT_MEDIA_LENGTH), parentB->GetUInt32Tag(FT_MEDIA_LENGTH),
                                     descending);
    case COL_BITRATE:
        return CompareOptionalNumber(parentA->GetUInt32Tag(FT_MEDIA_BITRATE),
                                     parentB->GetUInt32Tag(FT_MEDIA_BITRATE), descending);
    default:
    {
        const int result = CompareTopRows(*parentA, *parentB, column);
        return descending ? -result : result;
    }
    }
}

QString CSearchListModel::CellText(ItemData row, int column) const
{
    return row ? GetItemDisplayText(*ResultOf(row), column).left(1024) : QString();
}

QVariant CSearchListModel::CellData(ItemData row, int column, int role) const
{
    if (!row)
        return {};
    CSearchFile& result = *ResultOf(row);
    if (role == Qt::ForegroundRole)
    {
        if (column == COL_COMPLETE && !result.GetListParent() && result.IsComplete() == 0)
            return QColor(255, 0, 0);
        return GetItemColor(result);
    }
    return {};
}
