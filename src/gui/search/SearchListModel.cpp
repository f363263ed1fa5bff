/*
 * Supplies the search result list with its cell texts, row colours and sort values, all computed
 * from the CSearchFile behind a row. LoadColors caches the colours and two preferences, so it has
 * to run again before a change to the skin, the text colour or those preferences shows. Drawing
 * and data are linked: GetItemColor looks the file's hash up in the program's stores and writes
 * the outcome into the result as its known type, which the known column's text and sort value then
 * read. Sorting goes through SortValue, which gives a child row its parent's column values, so
 * that a family of names moves together.
 */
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
#include <QtEndian>

#include <algorithm>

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
// Compared with CPartFile::GetStatus in GetItemColor to tell a paused download from the others.
constexpr int PS_PAUSED = 7;

// What follows the name's last dot.
QStringView Extension(const CSearchFile& file)
{
    // The returned view owns no characters, so it must not outlive the name; SetColumnValue copies
    // it at once with toString. "a.tar.gz" gives "gz"; a name without a dot, or ending in one,
    // gives an empty view.
    const QString& name = file.GetFileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
}
} // namespace

CSearchListModel::CSearchListModel(QObject* parent) : CVrixListModel(parent)
{
    // Fills the colour table before any row can ask for a colour.
    LoadColors(QGuiApplication::palette().color(QPalette::Text));
}

void CSearchListModel::LoadColors(const QColor& textColour)
{
    spamFilter = thePrefs.GetBool(EPref::EnableSearchResultSpamFilter);
    extControls = thePrefs.GetBool(EPref::ShowExtControls);
    const QString prefix = QStringLiteral("SearchResultsLv");
    // A colour the skin does not define falls back to the one given here.
    const auto skinned = [&](const QString& key, const QColor& fallback)
    { return ControlSkin::LoadColour(prefix + key, {}).value_or(fallback); };
    downloading = skinned(QStringLiteral("Fg_Downloading"), QColor(255, 0, 0));
    // Falls back to the downloading colour, so it must be read after it. This key goes without the
    // prefix.
    downloadStopped = ControlSkin::LoadColour(QStringLiteral("Fg_DownloadStopped"), {}).value_or(downloading);
    sharing = skinned(QStringLiteral("Fg_Sharing"), QColor(255, 0, 0));
    known = skinned(QStringLiteral("Fg_Known"), QColor(0, 128, 0));
    const QColor base = skinned(QStringLiteral("Fg_AvblyBase"), QColor(0, 0, 255));
    // Thirteen steps from the text colour towards the base: the more sources, the nearer the base.
    const int red = (base.red() - textColour.red()) / 13;
    // Whole-number division drops the remainder: from 0 to 255 a step is 19, so the entry at index
    // 12 holds 228, not 255. Entry 0 is the text colour itself.
    const int green = (base.green() - textColour.green()) / 13;
    const int blue = (base.blue() - textColour.blue()) / 13;
    for (int i = 0; i < int(availability.size()); ++i)
        availability[size_t(i)] =
            QColor(textColour.red() + i * red, textColour.green() + i * green, textColour.blue() + i * blue);
}

// The first match decides: download queue, shared files, known files, cancelled files, then spam,
// then the number of sources. Besides returning a colour it stores the known type in the result,
// which is why the result is not const. Each store may be null and is then passed over.
QColor CSearchListModel::GetItemColor(CSearchFile& result) const
{
    const uint8_t* hash = result.GetFileHash().data();
    if (const CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr)
    {
        // The queue can also return a file that is no longer a part file; that one counts as
        // shared.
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
    // Clears a type stored by an earlier call, so a file since removed from the stores stops
    // showing it. Spam is tested only after this point, so a file found in a store keeps that
    // store's colour even when it is considered spam.
    result.SetKnownType(KNOWN_NONE);
    if (spamFilter && result.IsConsideredSpam())
        return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    // One source takes entry 0, five take entry 4, thirteen or more take entry 12. No sources
    // gives -1, which the clamp raises to 0.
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
        // Rounds up, so 1 byte shows as 1 and 1025 bytes as 2; an empty file shows 0.
        return FormatUInt64Grouped((size + 1023) / 1024) + u' ' + LoadResourceString(IDS_KBYTES);
    case SIZE_MB:
    {
        // The lower bound keeps tiny files from showing as 0.00; an empty file shows 0.01 as well.
        const double megabytes = std::max(double(size) / 1048576.0, 0.01);
        return QLocale(QLocale::English).toString(megabytes, 'f', 2) + u' ' + LoadResourceString(IDS_MBYTES);
    }
    default:
        return FormatByteSize64(size);
    }
}

// A negative state means unknown, zero means not complete, and anything above means complete.
QString CSearchListModel::GetCompletenessText(const CSearchFile& result, uint32_t sources) const
{
    uint32_t complete = result.GetUInt32Tag(FT_COMPLETE_SOURCES);
    int state = result.IsCompleteFromCounts(sources, complete);
    // Small files are complete wherever they are offered.
    if (state < 0 && result.GetFileSize() <= SMALL_FILE_SIZE)
    {
        state = 1;
        // The test is whether a directory is present at all, even an empty one. With the count set
        // to 1, a single source then gives 100% instead of the plain yes below.
        if (result.GetDirectory())
            complete = 1;
    }
    if (state < 0)
        return QStringLiteral("?");
    if (state == 0)
        return extControls ? QStringLiteral("0% (0)") : QStringLiteral("0%");
    if (sources != 0 && complete != 0)
    {
        // Widened to 64 bits so that the multiplication cannot overflow. The division truncates: 2
        // complete of 3 sources gives 66%, with " (2)" added under extended controls.
        QString text = QString::number(uint64_t(complete) * 100 / sources) + u'%';
        if (extControls)
            text += QStringLiteral(" (%1)").arg(complete);
        return text;
    }
    // Complete, but one of the counts is zero, so there is no percentage to show.
    return LoadResourceString(IDS_YES);
}

// A row with a list parent is a child: its size, completeness, type and hash stay blank, and its
// sources cell shows its own child count.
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
            // For Kademlia results this is bits 16 to 23 of the publish info, so 0x00050000 adds "
            // (5)". Otherwise it is the listed sources plus one when the client ID is not zero: an
            // ID and two listed sources add " (3)".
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
        // Reads what GetItemColor last stored, so the text is as recent as that call.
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
    // Characters after the first 256 do not reach the filter.
    return GetItemDisplayText(result, column).left(256);
}

bool CSearchListModel::IsSpamSorted(const CSearchFile& file) const
{
    return spamFilter && file.IsConsideredSpam();
}

void CSearchListModel::SetColumnValue(SListSortValue& value, const CSearchFile& file, int column) const
{
    // Empty texts and zero numbers of media tags stay at the bottom whichever way the column sorts.
    const auto optionalText = [&value](const QString& text)
    {
        // Added to the group, not assigned, because SortValue has already put 2 there for spam.
        // The groups are thus 0 for ordinary rows, 1 for those without a value, 2 for spam and 3
        // for spam without a value.
        value.group += text.isEmpty() ? 1 : 0;
        value.text = text.toCaseFolded();
    };
    const auto optionalNumber = [&value](uint32_t number)
    {
        value.group += number == 0 ? 1 : 0;
        value.number = number;
    };
    switch (column)
    {
    case COL_NAME:
        value.textOrder = SListSortValue::TEXT_LOCALE_NO_CASE;
        value.text = file.GetFileName();
        return;
    case COL_SIZE:
        value.number = file.GetFileSize();
        return;
    case COL_SOURCES:
        value.number = file.GetSourceCount();
        return;
    case COL_COMPLETE:
        // Without sources, or from Kademlia, a result has no share of complete sources: such rows go last.
        if (file.GetSourceCount() == 0 || file.IsKademlia())
            value.group += 1;
        else
            value.number = uint64_t(file.GetCompleteSourceCount()) * 100 / file.GetSourceCount();
        return;
    case COL_TYPE:
        // The type's text as it stands, then the extension without case: the NUL ends the type's text, so a text
        // that begins another still sorts before it.
        value.text = file.GetFileTypeDisplayName() + QChar(0) + Extension(file).toString().toCaseFolded();
        return;
    case COL_HASH:
        // The 16 hash bytes become two big-endian numbers, so comparing the high and then the low
        // one gives the same order as comparing byte by byte.
        value.number = qFromBigEndian<uint64_t>(file.GetFileHash().data());
        value.numberLow = qFromBigEndian<uint64_t>(file.GetFileHash().data() + 8);
        return;
    case COL_KNOWN:
        value.number = file.GetKnownType();
        return;
    case COL_ARTIST:
    case COL_ALBUM:
    case COL_TITLE:
    case COL_CODEC:
    case COL_FOLDER:
        // Sorts by the text shown, so codecs are ordered by display name and not by the raw tag.
        optionalText(GetItemDisplayText(file, column));
        return;
    case COL_LENGTH:
        optionalNumber(file.GetUInt32Tag(FT_MEDIA_LENGTH));
        return;
    case COL_BITRATE:
        optionalNumber(file.GetUInt32Tag(FT_MEDIA_BITRATE));
        return;
    default:
        return;
    }
}

// The key is KEY_FAMILY, KEY_PLACE_IN_FAMILY, or a column, with SORT_DESCENDING added for the
// reverse direction. The row must not be null, since its result is used unchecked.
SListSortValue CSearchListModel::SortValue(ItemData row, int key) const
{
    const CSearchFile* file = ResultOf(row);
    const CSearchFile* parent = file->GetListParent() ? file->GetListParent() : file;
    SListSortValue value;
    if (key == KEY_FAMILY)
    {
        // A parent and its children get equal values here, while parents with different hashes
        // stay apart even when their column values are equal.
        value.number = qFromBigEndian<uint64_t>(parent->GetFileHash().data());
        value.numberLow = qFromBigEndian<uint64_t>(parent->GetFileHash().data() + 8);
        return value;
    }
    if (key == KEY_PLACE_IN_FAMILY)
    {
        // The parent first; its names by name under the name column, else by their sources, most first.
        if (file == parent)
            return value;
        value.group = 1;
        // The remainder strips the direction from the list's current sort key, so both directions
        // of the name column order the children by name in the same way.
        if (GetSortKey() % SORT_DESCENDING == COL_NAME)
            value.text = file->GetFileName().toCaseFolded();
        else
        {
            value.descending = true;
            value.number = file->GetListChildCount();
        }
        return value;
    }
    // A family sorts by its parent's values; spam after everything else in both directions.
    value.descending = key >= SORT_DESCENDING;
    // Tests the parent, not the row itself, so a child never leaves its family because of its own
    // spam state.
    value.group = IsSpamSorted(*parent) ? 2 : 0;
    SetColumnValue(value, *parent, value.descending ? key - SORT_DESCENDING : key);
    return value;
}

int CSearchListModel::Compare(ItemData first, ItemData second, int key) const
{
    return CompareSortValues(SortValue(first, key), SortValue(second, key));
}

QString CSearchListModel::CellText(ItemData row, int column) const
{
    // A null row gives an empty text; longer texts are cut at 1024 characters.
    return row ? GetItemDisplayText(*ResultOf(row), column).left(1024) : QString();
}

QVariant CSearchListModel::CellData(ItemData row, int column, int role) const
{
    if (!row)
        return {};
    CSearchFile& result = *ResultOf(row);
    if (role == Qt::ForegroundRole)
    {
        // Red marks a top-level result known to be incomplete. This returns before GetItemColor,
        // so drawing this cell does not refresh the known type; the row's other cells do that.
        if (column == COL_COMPLETE && !result.GetListParent() && result.IsComplete() == 0)
            return QColor(255, 0, 0);
        return GetItemColor(result);
    }
    // An invalid QVariant means there is no value for this role.
    return {};
}
