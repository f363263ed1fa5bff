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

#include <cstring>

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

// Empty or zero values stay at the bottom whichever way the column sorts: the caller negates a descending result,
// so the raw answer already points the other way for it.
int CompareEmptyLast(bool leftEmpty, bool rightEmpty, bool ascending)
{
    if (leftEmpty && rightEmpty)
        return 0;
    if (leftEmpty)
        return ascending ? 1 : -1;
    return ascending ? -1 : 1;
}

int CompareTexts(const QString& a, const QString& b, bool ascending)
{
    if (a.isEmpty() || b.isEmpty())
        return CompareEmptyLast(a.isEmpty(), b.isEmpty(), ascending);
    return CompareLocaleStringNoCase(a, b);
}

int CompareNumbers(uint32_t a, uint32_t b, bool ascending)
{
    if (a == 0 || b == 0)
        return CompareEmptyLast(a == 0, b == 0, ascending);
    return a < b ? -1 : a > b ? 1 : 0;
}

int Sign(int64_t value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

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

QStringView Extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView() : QStringView(name).mid(dot);
}

QString YesNo(bool value)
{
    return LoadResourceString(value ? 517 : 518);
}

bool PublishedInKad(const CKnownFile& file)
{
    return uint32_t(CClock::GetTime()) < file.GetLastPublishTimeKadSrc();
}
} // namespace

QString CSharedFilesListModel::GetDirectory(const CShareableFile& file)
{
    return file.GetSharedDirectory().isEmpty() ? file.GetPath() : file.GetSharedDirectory();
}

bool CSharedFilesListModel::IsSharedInKad(const CShareableFile& shareable)
{
    const CKnownFile* file = AsKnown(shareable);
    if (!file || !PublishedInKad(*file))
        return false;
    if (!theApp.IsFirewalled() || !theApp.IsConnected())
        return true;
    if (theApp.clientlist && theApp.clientlist->GetBuddy() != nullptr &&
        file->GetLastPublishBuddy() == theApp.clientlist->GetBuddyIP())
        return true;
    if (!theApp.kademlia || !theApp.kademlia->GetEngine().IsRunning())
        return false;
    Kademlia::CKadUDPFirewallTester& tester = theApp.kademlia->GetUDPFirewallTester();
    if (tester.IsUDPFirewalled(true))
        return false;
    return tester.IsVerified();
}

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
    const bool ascending = key < DESCENDING || (key >= SECOND_VALUE && key < SECOND_VALUE + DESCENDING);
    const int column = ascending ? key : key - DESCENDING;
    int result = 0;
    switch (column)
    {
    case COL_NAME:
        result = CompareLocaleStringNoCase(a.GetFileName(), b.GetFileName());
        break;
    case COL_SIZE:
        result = CompareUnsigned64(a.GetFileSize(), b.GetFileSize());
        break;
    case COL_TYPE:
        result = Sign(a.GetFileTypeDisplayName().compare(b.GetFileTypeDisplayName(), Qt::CaseSensitive));
        if (result == 0)
            result = Sign(Extension(a.GetFileName()).compare(Extension(b.GetFileName()), Qt::CaseInsensitive));
        break;
    case COL_FOLDER:
        result = CompareLocaleStringNoCase(a.GetPath(), b.GetPath());
        break;
    default:
    {
        const CKnownFile* left = AsKnown(a);
        const CKnownFile* right = AsKnown(b);
        // Known files before the rows that stand for unshared files.
        if (!left || !right)
            return left ? -1 : right ? 1 : 0;
        const FileTransferStats& l = left->Statistic();
        const FileTransferStats& r = right->Statistic();
        switch (column)
        {
        case COL_PRIORITY:
            result = PriorityRank(left->GetUpPriority()) - PriorityRank(right->GetUpPriority());
            break;
        case COL_FILEID:
            result = Sign(std::memcmp(left->GetFileHash().data(), right->GetFileHash().data(), 16));
            break;
        case COL_REQUESTS:
            result = CompareUnsigned64(l.GetRequests(), r.GetRequests());
            break;
        case COL_ACCEPTED:
            result = CompareUnsigned64(l.GetAccepts(), r.GetAccepts());
            break;
        case COL_TRANSFERRED:
            result = CompareUnsigned64(l.GetTransferred(), r.GetTransferred());
            break;
        case COL_COMPLETESOURCES:
            result = CompareUnsigned64(left->GetCompleteSourcesCount(), right->GetCompleteSourcesCount());
            break;
        case COL_SHAREDNETWORKS:
            result = int(left->IsOfferedToServer()) - int(right->IsOfferedToServer());
            break;
        case COL_ARTIST:
        case COL_ALBUM:
        case COL_TITLE:
        {
            const uint8_t tag = FT_MEDIA_ARTIST + uint8_t(column - COL_ARTIST);
            result = CompareTexts(left->GetStringTag(tag), right->GetStringTag(tag), ascending);
            break;
        }
        case COL_LENGTH:
        case COL_BITRATE:
        {
            const uint8_t tag = column == COL_LENGTH ? FT_MEDIA_LENGTH : FT_MEDIA_BITRATE;
            result = CompareNumbers(left->GetUInt32Tag(tag), right->GetUInt32Tag(tag), ascending);
            break;
        }
        case COL_CODEC:
            result = CompareTexts(GetCodecDisplayName(left->GetStringTag(FT_MEDIA_CODEC)),
                                  GetCodecDisplayName(right->GetStringTag(FT_MEDIA_CODEC)), ascending);
            break;
        case SECOND_VALUE + COL_REQUESTS:
            result = CompareUnsigned64(l.GetAllTimeRequests(), r.GetAllTimeRequests());
            break;
        case SECOND_VALUE + COL_ACCEPTED:
            result = CompareUnsigned64(l.GetAllTimeAccepts(), r.GetAllTimeAccepts());
            break;
        case SECOND_VALUE + COL_TRANSFERRED:
            result = CompareUnsigned64(l.GetAllTimeTransferred(), r.GetAllTimeTransferred());
            break;
        case SECOND_VALUE + COL_SHAREDNETWORKS:
            result = int(PublishedInKad(*left)) - int(PublishedInKad(*right));
            break;
        default: // the shared parts, and keys no column has
            break;
        }
    }
    }
    return ascending ? result : -result;
}

bool CSharedFilesListModel::AdmitsFile(const CDirectoryItem* node, const CShareableFile& file)
{
    if (!node)
        return true;
    const CPartFile* partFile = AsPartFile(file);
    const bool isPartFile = partFile && partFile->IsPartFile();
    const QString directory = GetDirectory(file);
    switch (node->kind)
    {
    case CDirectoryItem::SDI_UNSHAREDDIRECTORY:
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
        return node->category == -1 ||
               const_cast<CPartFile*>(partFile)->GetCategory() == uint32_t(node->category);
    case CDirectoryItem::SDI_DIRECTORY:
        return !isPartFile &&
               CompareDirectoryPaths(directory, CPreferenceStore::GetFolderPath(OV_INCOMINGDIR)) != 0;
    case CDirectoryItem::SDI_FILESYSTEMPARENT:
        return false;
    default:
        return true;
    }
}

bool CSharedFilesListModel::IsFilteredItem(const CShareableFile& file) const
{
    if (filterWords.isEmpty())
        return false;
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

QString CSharedFilesListModel::CellText(ItemData row, int column) const
{
    // The bars and the network icons are drawn; their cells carry no text.
    if (column == COL_SHAREDPARTS || column == COL_SHAREDNETWORKS)
        return {};
    return GetItemDisplayText(*FileOf(row), column);
}

QVariant CSharedFilesListModel::CellData(ItemData row, int column, int role) const
{
    if (role == Qt::ToolTipRole && column == COL_NAME)
        return FileOf(row)->BuildInfoText();
    return {};
}
