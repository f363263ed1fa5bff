/*
 * Turns folders, or single paths, into entries for the files that may be offered. ReadFolder and
 * ReadFile both open the folder and hand each name to Inspect, which applies the rules relative to
 * that open descriptor and passes symbolic links on to ResolveLink. The hidden folder is tested on
 * canonical paths at each way in: the folder, the single file and the target of a link. A file
 * that fails a rule gives no entry, and only unexpected system errors are logged.
 */
#include "files/shared/SharedFolderScan.h"

#include "core/text/ErrorText.h"
#include "core/fs/FileHelpers.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "platform/FileMove.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The literal ends in a zero byte that is not part of the signature, hence the "- 1" wherever its
// length is taken: 8 bytes are compared.
constexpr char COMPOUND_FILE_SIGNATURE[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

QString WithTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

void LogUnreadable(const QString& path, int error)
{
    WriteLogWarning(FormatPrintf(LoadResourceString(1563), path, GetSystemErrorText(error)));
}

bool IsShareableFile(const struct stat& info)
{
    // The size is known to be positive before the cast, so a negative value cannot turn into a
    // huge unsigned one.
    return S_ISREG(info.st_mode) && info.st_size > 0 &&
           uint64_t(info.st_size) <= CSharedFolderScan::MAX_SHARED_FILE_SIZE;
}

// The thumbnail cache other systems leave in folders is a compound file; a plain file of that name is shared.
bool IsThumbnailCache(int folderFd, const QByteArray& name)
{
    if (name.compare("thumbs.db", Qt::CaseInsensitive) != 0)
        return false;
    // The file may have been replaced since it was examined: O_NOFOLLOW refuses a link, and
    // O_NONBLOCK keeps a FIFO from blocking the scan until a writer appears.
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char head[sizeof(COMPOUND_FILE_SIGNATURE) - 1] = {};
    // A file shorter than the signature gives a short read and so counts as a plain file.
    const bool isCache = ::read(fd, head, sizeof(head)) == ssize_t(sizeof(head)) &&
                         std::memcmp(head, COMPOUND_FILE_SIGNATURE, sizeof(head)) == 0;
    ::close(fd);
    return isCache;
}

SharedFolderEntry EntryOf(const QString& folder, const QString& name, const struct stat& info)
{
    return {name, folder, {}, uint64_t(info.st_size), uint32_t(info.st_mtim.tv_sec)};
}
} // namespace

CSharedFolderScan::CSharedFolderScan(bool resolveShellLinks, const QString& excludedFolder)
    : resolveLinks(resolveShellLinks),
      hiddenFolder(excludedFolder.isEmpty() ? QString() : CanonicalizePath(excludedFolder))
{
}

bool CSharedFolderScan::IsHidden(const QString& canonicalPath) const
{
    // The slash keeps siblings apart: with "/home/u/conf" hidden, "/home/u/conf/x" matches but
    // "/home/u/conf2" does not. An empty hidden folder hides nothing.
    return !hiddenFolder.isEmpty() &&
           (canonicalPath == hiddenFolder || canonicalPath.startsWith(WithTrailingSlash(hiddenFolder)));
}

std::vector<SharedFolderEntry> CSharedFolderScan::ReadFolder(const QString& folderPath) const
{
    std::vector<SharedFolderEntry> entries;
    const QString folder = WithTrailingSlash(folderPath);
    if (IsHidden(CanonicalizePath(folder)))
    {
        WriteLogWarning("Not sharing \"%s\": it holds the program's own files", folder);
        return entries;
    }
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            LogUnreadable(folder, errno);
        return entries;
    }
    // This descriptor belongs to dir and is closed by closedir; it must not be closed separately.
    const int folderFd = ::dirfd(dir);
    while (const dirent* found = ::readdir(dir))
    {
        // Kept as the raw bytes of the directory entry, since a name that does not decode cleanly
        // could not be found again from its QString form.
        const QByteArray name(found->d_name);
        if (name == "." || name == "..")
            continue;
        if (auto entry = Inspect(folderFd, folder, name))
            entries.push_back(std::move(*entry));
    }
    ::closedir(dir);
    return entries;
}

std::optional<SharedFolderEntry> CSharedFolderScan::ReadFile(const QString& path) const
{
    const QFileInfo info(path);
    const QString folder = WithTrailingSlash(info.path());
    if (IsHidden(CanonicalizePath(path)))
        return std::nullopt;
    // Opening the folder rather than the file lets Inspect treat a single file exactly like one
    // met in a folder scan.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            LogUnreadable(path, errno);
        return std::nullopt;
    }
    auto entry = Inspect(folderFd, folder, QFile::encodeName(info.fileName()));
    ::close(folderFd);
    return entry;
}

std::optional<SharedFolderEntry> CSharedFolderScan::Inspect(int folderFd, const QString& folder,
                                                            const QByteArray& name) const
{
    struct stat info
    {
    };
    // Not following links makes info describe the link itself; otherwise the S_ISLNK test below
    // could not succeed. A file that vanished after it was listed gives ENOENT and is skipped
    // without a log line.
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno != ENOENT)
            LogUnreadable(folder + QFile::decodeName(name), errno);
        return std::nullopt;
    }
    const QString fileName = QFile::decodeName(name);
    if (IsMoveTemporary(fileName))
        return std::nullopt; // a completed download still being copied in
    if (S_ISLNK(info.st_mode))
        return resolveLinks ? ResolveLink(folder, folder + fileName) : std::nullopt;
    // The type test comes first, so that IsThumbnailCache opens nothing but regular files.
    if (!IsShareableFile(info) || IsThumbnailCache(folderFd, name))
        return std::nullopt;
    return EntryOf(folder, fileName, info);
}

std::optional<SharedFolderEntry> CSharedFolderScan::ResolveLink(const QString& linkFolder,
                                                                const QString& linkPath) const
{
    // Comes back empty for a dangling link. The hidden folder is tested against this target,
    // because a link in a shared folder could otherwise lead into it.
    const QString target = QFileInfo(linkPath).canonicalFilePath();
    struct stat info
    {
    };
    if (target.isEmpty() || IsHidden(target) || ::stat(QFile::encodeName(target).constData(), &info) != 0 ||
        !IsShareableFile(info))
        return std::nullopt;
    const QFileInfo targetInfo(target);
    // The entry describes the target, not the link: "/share/a.iso" pointing to "/data/b.iso" gives
    // name "b.iso", folder "/data/" and sharedFolder "/share/".
    SharedFolderEntry entry = EntryOf(WithTrailingSlash(targetInfo.path()), targetInfo.fileName(), info);
    entry.sharedFolder = linkFolder;
    return entry;
}
