/*
 * Turns a file into what the shared-files list shows, sorts by and filters by. The static
 * functions take a file and keep no state of their own, though the Kad check reads program-wide
 * services; the model itself adds just the filter column and words. GetItemDisplayText supplies
 * both the cells and the text the filter words are matched against, while Compare and SortValue
 * both go through SortValueOf and so agree on one order. A file that is not a known file has a
 * name, size, type and folder; its other cells are empty, and in those columns it sorts last.
 */
#include "gui/shared/SharedFilesListModel.h"

#include "core/crypto/HashCoding.h"
#include "core/fs/FileHelpers.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/shared/DirectoryItem.h"
#include "kademlia/node/KadNode.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"
#include "services/media/MediaFormatNames.h"

#include <QtEndian>

namespace
{
const CKnownFile* AsKnown(const CShareableFile& file)
{
    return file.AsKnownFile();
}

const CPartFile* AsPartFile(const CShareableFile& file)
{
    return dynamic_cast<const CPartFile*>(&file);
}

// The stored codes do not rise with the priority, so sorting needs this map: very low is stored as
// 4 but ranks 0, while release is stored as 3 and ranks 4. An unknown code ranks as normal.
int PriorityRank(uint8_t priority)
{
    switch (priority)
    {
    case 4: // very low
        return 0;
    case 0: // low
        return 1;
    case 1: // normal
        return 2;
    case 2: // high
        return 3;
    case 3: // release
        return 4;
    default:
        return 2;
    }
}

// The view points into the name, so it must be used or copied while that string lives. The dot
// belongs to the result: "a.tar.gz" gives ".gz", and a name without a dot gives an empty view.
QStringView Extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView() : QStringView(name).mid(dot);
}

QString YesNo(bool value)
{
    return LoadResourceString(value ? 517 : 518);
}

// The stored time is the end of the publication's term, not its start: a time already reached, or
// 0, means not published.
bool PublishedInKad(const CKnownFile& file)
{
    return uint32_t(CClock::GetTime()) < file.GetLastPublishTimeKadSrc();
}
} // namespace

QString CSharedFilesListModel::GetDirectory(const CShareableFile& file)
{
    return file.GetSharedDirectory().isEmpty() ? file.GetPath() : file.GetSharedDirectory();
}

// A running publish term is required first; after that the tests go from the general connection to
// the buddy and then to the UDP state, and the first one that settles the matter returns.
bool CSharedFilesListModel::IsSharedInKad(const CShareableFile& shareable)
{
    const CKnownFile* file = AsKnown(shareable);
    if (!file || !PublishedInKad(*file))
        return false;
    // The publish term alone decides when the program is not firewalled, and also while it is not
    // connected.
    if (!theApp.IsFirewalled() || !theApp.IsConnected())
        return true;
    // Behind a firewall the publication still counts if it was made with the present buddy. After
    // a change of buddy the addresses differ and the UDP state below decides.
    if (theApp.clientlist && theApp.clientlist->GetBuddy() != nullptr &&
        file->GetLastPublishBuddy() == theApp.clientlist->GetBuddyIP())
        return true;
    if (!theApp.kademlia || !theApp.kademlia->GetEngine().IsRunning())
        return false;
    Kademlia::CKadUDPFirewallTester& tester = theApp.kademlia->GetUDPFirewallTester();
    if (tester.IsUDPFirewalled(true))
        return false;
    // Not being reported as firewalled is not enough: the tester must also have verified that
    // result.
    return tester.IsVerified();
}

// The first switch answers the columns that any file can fill; the second needs the statistics and
// tags of a known file. A new column for placeholders therefore belongs in the first one.
QString CSharedFilesListModel::GetItemDisplayText(const CShareableFile& file, int column)
{
    switch (column)
    {
    case COL_NAME:
        return file.GetFileName();
    case COL_SIZE:
        return FormatByteSize64(file.GetFileSize());
    case COL_TYPE:
        return file.GetFileTypeDisplayName();
    case COL_FOLDER:
    {
        QString folder = file.GetPath();
        // The size test keeps the root folder "/" from becoming an empty text.
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return folder;
    }
    default:
        break;
    }
    const CKnownFile* known = AsKnown(file);
    if (!known)
        return {};
    const FileTransferStats& stats = known->Statistic();
    switch (column)
    {
    case COL_PRIORITY:
        return known->GetUploadPriorityText();
    case COL_FILEID:
        return HashToHexString(known->GetFileHash().data()).toUpper();
    case COL_REQUESTS:
        return QStringLiteral("%1 (%2)").arg(stats.GetRequests()).arg(stats.GetAllTimeRequests());
    case COL_ACCEPTED:
        return QStringLiteral("%1 (%2)").arg(stats.GetAccepts()).arg(stats.GetAllTimeAccepts());
    case COL_TRANSFERRED:
        return QStringLiteral("%1 (%2)").arg(FormatByteSize64(stats.GetTransferred()),
                                             FormatByteSize64(stats.GetAllTimeTransferred()));
    case COL_SHAREDPARTS:
        return QStringLiteral("%1: %2").arg(LoadResourceString(1417)).arg(known->GetPartCount());
    case COL_COMPLETESOURCES:
    {
        const uint16_t low = known->GetCompleteSourcesCountLo();
        const uint16_t high = known->GetCompleteSourcesCountHi();
        // Equal bounds give one number, so 0 and 0 shows "0". Bounds 3 and 7 show "3 - 7", and 0
        // and 7 shows "< 7".
        if (low == high)
            return QString::number(high);
        if (low != 0)
            return QStringLiteral("%1 - %2").arg(low).arg(high);
        return QStringLiteral("< %1").arg(high);
    }
    case COL_SHAREDNETWORKS:
        return YesNo(known->IsOfferedToServer()) + QLatin1Char('|') + YesNo(IsSharedInKad(*known));
    case COL_ARTIST:
        return known->GetStringTag(FT_MEDIA_ARTIST);
    case COL_ALBUM:
        return known->GetStringTag(FT_MEDIA_ALBUM);
    case COL_TITLE:
        return known->GetStringTag(FT_MEDIA_TITLE);
    case COL_LENGTH:
    {
        const uint32_t seconds = known->GetUInt32Tag(FT_MEDIA_LENGTH);
        return seconds != 0 ? FormatSecondsAsTime(seconds) : QString();
    }
    case COL_BITRATE:
    {
        const uint32_t rate = known->GetUInt32Tag(FT_MEDIA_BITRATE);
        return rate != 0 ? QStringLiteral("%1 %2").arg(rate).arg(LoadResourceString(1077)) : QString();
    }
    case COL_CODEC:
        return GetCodecDisplayName(known->GetStringTag(FT_MEDIA_CODEC));
    default:
        return {};
    }
}

int CSharedFilesListModel::SortProc(const CShareableFile& a, const CShareableFile& b, int key)
{
    return CompareSortValues(SortValueOf(a, key), SortValueOf(b, key));
}

SListSortValue CSharedFilesListModel::SortValueOf(const CShareableFile& file, int key)
{
    SListSortValue value;
    // Ascending keys lie in 0 to 19 and 100 to 119; anything else counts as descending. Key 125 is
    // thus descending, and taking off 20 leaves 105, the second value of column 5. Columns must
    // stay below 20 for these ranges not to overlap.
    value.descending = !(key < DESCENDING || (key >= SECOND_VALUE && key < SECOND_VALUE + DESCENDING));
    const int column = value.descending ? key - DESCENDING : key;
    // Texts and numbers of media tags that are empty or zero stay at the bottom, whichever way the column sorts.
    const auto text = [&value](QString tagText)
    {
        value.group = tagText.isEmpty() ? 1 : 0;
        value.textOrder = SListSortValue::TEXT_LOCALE_NO_CASE;
        value.text = std::move(tagText);
    };
    const auto nonZero = [&value](uint32_t number)
    {
        value.group = number == 0 ? 1 : 0;
        value.number = number;
    };
    switch (column)
    {
    case COL_NAME:
        value.textOrder = SListSortValue::TEXT_LOCALE_NO_CASE;
        value.text = file.GetFileName();
        return value;
    case COL_SIZE:
        value.number = file.GetFileSize();
        return value;
    case COL_TYPE:
        // The display name as it stands, then the extension without case: the NUL ends the name, so a name that
        // is a prefix of another still sorts before it.
        value.text = file.GetFileTypeDisplayName() + QChar(0) + Extension(file.GetFileName()).toString().toCaseFolded();
        return value;
    case COL_FOLDER:
        value.textOrder = SListSortValue::TEXT_LOCALE_NO_CASE;
        value.text = file.GetPath();
        return value;
    default:
        break;
    }
    const CKnownFile* known = AsKnown(file);
    // Known files before the rows that stand for unshared files, also those whose media value is empty.
    if (!known)
    {
        // Group 1 is taken by the empty media values, so 2 puts these rows behind those as well.
        value.group = 2;
        return value;
    }
    const FileTransferStats& stats = known->Statistic();
    switch (column)
    {
    case COL_PRIORITY:
        value.number = uint64_t(PriorityRank(known->GetUpPriority()));
        break;
    case COL_FILEID:
        // Read big-endian, the two halves order as the bytes do.
        value.number = qFromBigEndian<uint64_t>(known->GetFileHash().data());
        value.numberLow = qFromBigEndian<uint64_t>(known->GetFileHash().data() + 8);
        break;
    case COL_REQUESTS:
        value.number = stats.GetRequests();
        break;
    case COL_ACCEPTED:
        value.number = stats.GetAccepts();
        break;
    case COL_TRANSFERRED:
        value.number = stats.GetTransferred();
        break;
    case COL_COMPLETESOURCES:
        // The order uses this single count, not the low and high bounds that the cell shows.
        value.number = known->GetCompleteSourcesCount();
        break;
    case COL_SHAREDNETWORKS:
        value.number = known->IsOfferedToServer() ? 1 : 0;
        break;
    case COL_ARTIST:
    case COL_ALBUM:
    case COL_TITLE:
        // Relies on the tag ids of artist, album and title following one another in column order:
        // COL_TITLE lies 2 after COL_ARTIST and so reads the tag FT_MEDIA_ARTIST + 2.
        text(known->GetStringTag(FT_MEDIA_ARTIST + uint8_t(column - COL_ARTIST)));
        break;
    case COL_LENGTH:
        nonZero(known->GetUInt32Tag(FT_MEDIA_LENGTH));
        break;
    case COL_BITRATE:
        nonZero(known->GetUInt32Tag(FT_MEDIA_BITRATE));
        break;
    case COL_CODEC:
        text(GetCodecDisplayName(known->GetStringTag(FT_MEDIA_CODEC)));
        break;
    // SECOND_VALUE is still part of the column here, since only DESCENDING was taken off; keys 105
    // and 125 both arrive as 105.
    case SECOND_VALUE + COL_REQUESTS:
        value.number = stats.GetAllTimeRequests();
        break;
    case SECOND_VALUE + COL_ACCEPTED:
        value.number = stats.GetAllTimeAccepts();
        break;
    case SECOND_VALUE + COL_TRANSFERRED:
        value.number = stats.GetAllTimeTransferred();
        break;
    case SECOND_VALUE + COL_SHAREDNETWORKS:
        // Sorts by the publish term alone, without the firewall and buddy tests that IsSharedInKad
        // adds for the cell text.
        value.number = PublishedInKad(*known) ? 1 : 0;
        break;
    default: // the shared parts, and keys no column has
        break;
    }
    return value;
}

bool CSharedFilesListModel::AdmitsFile(const CDirectoryItem* node, const CShareableFile& file)
{
    if (!node)
        return true;
    const CPartFile* partFile = AsPartFile(file);
    // The type alone does not make a file a download: IsPartFile() must confirm it, otherwise the
    // file is treated like any complete one.
    const bool isPartFile = partFile && partFile->IsPartFile();
    const QString directory = GetDirectory(file);
    switch (node->kind)
    {
    case CDirectoryItem::SDI_UNSHAREDDIRECTORY:
        // Downloads are turned away before the path test, so one whose directory equals the folder
        // is still not listed here.
        if (isPartFile)
            return false;
        [[fallthrough]];
    case CDirectoryItem::SDI_NO:
    case CDirectoryItem::SDI_CATINCOMING:
        return CompareDirectoryPaths(directory, node->fullPath) == 0;
    case CDirectoryItem::SDI_INCOMING:
        return CompareDirectoryPaths(directory, CPreferenceStore::GetFolderPath(OV_INCOMINGDIR)) == 0;
    case CDirectoryItem::SDI_TEMP:
        if (!isPartFile)
            return false;
        // Category -1 stands for the downloads of every category; any other value must match the
        // file's own.
        return node->category == -1 ||
               const_cast<CPartFile*>(partFile)->GetCategory() == uint32_t(node->category);
    case CDirectoryItem::SDI_DIRECTORY:
        // The incoming folder has a node kind of its own, so its files are left out here.
        return !isPartFile &&
               CompareDirectoryPaths(directory, CPreferenceStore::GetFolderPath(OV_INCOMINGDIR)) != 0;
    case CDirectoryItem::SDI_FILESYSTEMPARENT:
        return false;
    default:
        return true;
    }
}

// Words combine with "and", and a leading '-' turns a word into an exclusion. With "live" and
// "-demo" on the name column, "Live set.mp3" stays and "Live demo.mp3" is hidden.
bool CSharedFilesListModel::IsFilteredItem(const CShareableFile& file) const
{
    if (filterWords.isEmpty())
        return false;
    // Only the first 255 characters count; a word found further on is treated as absent.
    const QString text = GetItemDisplayText(file, filterColumn).left(255);
    for (const QString& word : filterWords)
    {
        if (word.startsWith(QLatin1Char('-')))
        {
            if (FindStringNoCase(text, word.mid(1)) != -1)
                return true;
        }
        else if (FindStringNoCase(text, word) == -1)
            return true;
    }
    return false;
}

int CSharedFilesListModel::Compare(ItemData a, ItemData b, int key) const
{
    return SortProc(*FileOf(a), *FileOf(b), key);
}

SListSortValue CSharedFilesListModel::SortValue(ItemData row, int key) const
{
    return SortValueOf(*FileOf(row), key);
}

QString CSharedFilesListModel::CellText(ItemData row, int column) const
{
    // The bars and the network icons are drawn; their cells carry no text.
    if (column == COL_SHAREDPARTS || column == COL_SHAREDNETWORKS)
        return {};
    return GetItemDisplayText(*FileOf(row), column);
}

QVariant CSharedFilesListModel::CellData(ItemData row, int column, int role) const
{
    // The name column alone has a tooltip from here; an invalid QVariant leaves other cells and
    // roles without data.
    if (role == Qt::ToolTipRole && column == COL_NAME)
        return FileOf(row)->BuildInfoText();
    return {};
}
