/*
 * Answers whether a folder or file is shared, by combining the folder settings with two lists of
 * paths: files shared singly and files excluded singly. ShareSingleFile and UnshareSingleFile keep
 * these lists consistent by asking IsPathShared, and loading sharedfiles.dat replays its lines
 * through the same two methods. The settings therefore have to be in place before the load.
 * Pseudonyms are made on demand by GetPseudoDirName and remembered until the settings change or
 * they are cleared.
 */
#include "files/shared/SharedFolderSet.h"

#include "core/fs/FileHelpers.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/io/TextListFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace
{
// Mount points of removable and network volumes: a file missing there may only be unmounted.
const char* const DETACHABLE_MOUNT_BASES[] = {"/media/", "/run/media/", "/mnt/"};

QString CanonicalFolder(const QString& folder)
{
    // An empty folder means "not set" and has to stay empty; the slash added below would turn it
    // into a real path.
    if (folder.isEmpty())
        return folder;
    const QString canonical = CanonicalizePath(folder);
    return canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/');
}

bool SameFolder(const QString& a, const QString& b)
{
    // Two unset folders do not count as the same one, so an empty incoming folder matches nothing.
    return !a.isEmpty() && !b.isEmpty() && CompareDirectoryPaths(a, b) == 0;
}

bool MayBeDetached(const QString& path)
{
    // The bases end in '/', so "/mnt/disk/a" matches and "/mnt2/a" does not.
    return std::any_of(std::begin(DETACHABLE_MOUNT_BASES), std::end(DETACHABLE_MOUNT_BASES),
                       [&](const char* base) { return path.startsWith(QLatin1String(base)); });
}
} // namespace

SharedFolderSettings SharedFolderSettings::FromPreferences()
{
    SharedFolderSettings settings;
    settings.incomingFolder = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    for (size_t i = 1; i < CPreferenceStore::GetCategoryCount(); ++i)
        settings.categoryIncomingFolders.push_back(CPreferenceStore::GetCategory(i)->incomingPath);
    for (const QString& folder : CPreferenceStore::GetSharedDirectories())
        settings.sharedFolders.push_back(folder);
    settings.resolveSharedShellLinks = CPreferenceStore::GetBool(EPref::ResolveSharedShellLinks);
    settings.configFolder = CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
    return settings;
}

CSharedFolderSet::CSharedFolderSet(SharedFolderSettings value)
{
    SetSettings(std::move(value));
}

void CSharedFolderSet::SetSettings(SharedFolderSettings value)
{
    settings = std::move(value);
    // The pseudonyms were made from the old folders and may name some that are no longer shared.
    pseudonyms.clear();
    settings.incomingFolder = CanonicalFolder(settings.incomingFolder);
    settings.configFolder = CanonicalFolder(settings.configFolder);
    for (QString& folder : settings.categoryIncomingFolders)
        folder = CanonicalFolder(folder);
    for (QString& folder : settings.sharedFolders)
        folder = CanonicalFolder(folder);
}

QString CSharedFolderSet::FolderOf(const QString& path)
{
    // "/a/b.txt" gives "/a/". Without a slash lastIndexOf returns -1, so the result is empty.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool CSharedFolderSet::IsIncomingFolder(const QString& folder) const
{
    return SameFolder(folder, settings.incomingFolder) ||
           std::any_of(settings.categoryIncomingFolders.begin(), settings.categoryIncomingFolders.end(),
                       [&](const QString& incoming) { return SameFolder(folder, incoming); });
}

bool CSharedFolderSet::IsPathShared(const QString& folder, const QString& filePath, bool incomingOnly) const
{
    // The order sets the precedence: an incoming folder wins over an exclusion, an exclusion over
    // a single share, and the shared folders come last. An empty filePath asks about the folder
    // alone.
    if (IsIncomingFolder(folder))
        return true;
    if (incomingOnly)
        return false;
    if (!filePath.isEmpty())
    {
        if (excludedFiles.Contains(filePath))
            return false;
        if (singleSharedFiles.Contains(filePath))
            return true;
    }
    return std::any_of(settings.sharedFolders.begin(), settings.sharedFolders.end(),
                       [&](const QString& shared) { return SameFolder(folder, shared); });
}

bool CSharedFolderSet::HasSingleSharedFilesIn(const QString& folder) const
{
    // Files in deeper folders count too: "/a/" matches "/a/b/c.txt". The slash keeps "/a" from
    // matching "/ab/c.txt".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return std::any_of(singleSharedFiles.List().begin(), singleSharedFiles.List().end(),
                       [&](const QString& path) { return path.startsWith(prefix); });
}

bool CSharedFolderSet::AddSharedFolder(const QString& folder)
{
    const QString canonical = CanonicalFolder(folder);
    if (std::any_of(settings.sharedFolders.begin(), settings.sharedFolders.end(),
                    [&](const QString& shared) { return SameFolder(canonical, shared); }))
        return false;
    settings.sharedFolders.push_back(canonical);
    return true;
}

bool CSharedFolderSet::ShareSingleFile(const QString& path)
{
    // The exclusion has to go first, or IsPathShared would answer false for a file in a shared
    // folder and the file would be listed singly as well. A file that its folder shares again
    // needs no entry of its own.
    const bool wasExcluded = excludedFiles.Remove(path);
    if (!IsPathShared(FolderOf(path), path))
        singleSharedFiles.Append(path);
    else if (!wasExcluded)
        return false;
    return true;
}

bool CSharedFolderSet::UnshareSingleFile(const QString& path)
{
    const QString folder = FolderOf(path);
    // Removed before the tests, so a single entry is gone even when the file then proves to lie in
    // an incoming folder and the answer is false.
    const bool wasSingle = singleSharedFiles.Remove(path);
    if (!wasSingle && !IsPathShared(folder, path))
        return false;
    // A finished download lands in an incoming folder; it stays shared.
    if (IsPathShared(folder, path, true))
        return false;
    // Excluded even if only its single entry shared it, so sharing its folder later in this run
    // does not bring it back.
    excludedFiles.Append(path);
    return true;
}

QString CSharedFolderSet::GetPseudoDirName(const QString& folderPath)
{
    if (!IsPathShared(folderPath, {}))
        return {};
    // The map is keyed by pseudonym, so finding a folder means walking it. A folder thus keeps its
    // first name until the map is cleared.
    for (const auto& [pseudonym, folder] : pseudonyms)
        if (SameFolder(folder, folderPath))
            return pseudonym;

    QString remaining = folderPath;
    if (remaining.size() > 1 && remaining.endsWith(QLatin1Char('/')))
        remaining.chop(1);
    QString collected;
    // Takes path parts from the end for as long as the parent is shared too. With "/data/media/"
    // and "/data/media/films/" shared but not "/data/", the second folder collects "/films", then
    // "/media/films", and stops at "/data". Its pseudonym is "media/films", which keeps the
    // unshared part of the path from peers.
    for (;;)
    {
        const qsizetype slash = remaining.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
        {
            collected.prepend(QLatin1Char('/') + remaining);
            break;
        }
        collected.prepend(remaining.mid(slash));
        remaining.truncate(slash);
        if (remaining.isEmpty() || !IsPathShared(remaining + QLatin1Char('/'), {}))
            break;
    }
    const QString base = collected.mid(1);
    QString pseudonym = base;
    // A second folder with the base "films" becomes "films_2", the next "films_3". After
    // "films_201" no name is left and the result is empty.
    for (unsigned suffix = 2; pseudonyms.count(pseudonym) > 0; ++suffix)
    {
        if (suffix > MAX_PSEUDONYM_SUFFIX)
            return {};
        pseudonym = FormatPrintf("%s_%u", base, suffix);
    }
    pseudonyms.emplace(pseudonym, folderPath);
    WriteLog("Using Pseudoname %s for directory %s", pseudonym, folderPath);
    return pseudonym;
}

QString CSharedFolderSet::GetDirNameByPseudo(const QString& pseudonym) const
{
    const auto found = pseudonyms.find(pseudonym);
    return found == pseudonyms.end() ? QString() : found->second;
}

QString CSharedFolderSet::FilePath() const
{
    return QDir(settings.configFolder).filePath(QString::fromLatin1(FILE_NAME));
}

bool CSharedFolderSet::SaveSingleSharedFiles() const
{
    // Single shares are written as they are and exclusions with a leading '-'. Absolute paths
    // start with '/', so the two cannot be confused on loading.
    QStringList lines = singleSharedFiles.List();
    for (const QString& path : excludedFiles.List())
        lines.append(QLatin1Char('-') + path);
    QString error;
    if (CTextListFile::Write(FilePath(), lines, &error))
        return true;
    WriteLogError("Failed to save %s - %s", FilePath(), error);
    return false;
}

void CSharedFolderSet::LoadSingleSharedFiles()
{
    // The lists are not cleared first; entries are added to what the set already holds.
    for (const QString& line : CTextListFile::Read(FilePath()))
    {
        const bool excluded = line.startsWith(QLatin1Char('-'));
        const QString path = excluded ? line.mid(1) : line;
        // A missing "/home/u/a.iso" is dropped, while "/media/usb/a.iso" is kept because its
        // volume may be mounted again later.
        if (path.isEmpty() || (!QFileInfo::exists(path) && !MayBeDetached(path)))
            continue;
        // A relative entry would name whatever lies below the folder the program happened to start in.
        if (!IsAbsolutePath(path))
        {
            WriteLogWarning("Ignoring \"%s\" in sharedfiles.dat: a file must be given by its absolute path", path);
            continue;
        }
        if (excluded)
            UnshareSingleFile(path);
        else
            ShareSingleFile(path);
    }
}
