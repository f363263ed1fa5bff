/*
 * Installs a skin archive in two passes: the first reads entry headers until it meets a skin ini,
 * the second opens the archive again and writes its entries. Both passes put entry names through
 * the same check. Each entry is written by walking its folder steps from one open descriptor of
 * the skin folder, refusing links on the way. The first entry that cannot be written ends the
 * installation, and what was written before it stays on disk.
 */
#include "platform/shell/SkinPackage.h"

#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "platform/ArchiveReader.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr uint32_t STRING_NO_SKIN_FOLDER = 1249;
constexpr uint32_t STRING_EXTRACT_FAILED = 1251;
constexpr uint32_t STRING_NOT_A_SKIN = 1252;
// Must equal the number of characters in SKIN_INI_SUFFIX, since that many are cut from the end of
// a name and compared with it.
constexpr qsizetype SKIN_INI_SUFFIX_LENGTH = 14;
const QString SKIN_INI_SUFFIX = QStringLiteral(".OvrixSkin.ini");

// Packages made on other systems may separate folders with backslashes.
QStringList NameSteps(const QString& name)
{
    // Empty parts vanish, so "skin\img//a.bmp" gives "skin", "img", "a.bmp", and a folder name's
    // trailing slash adds no step.
    return QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Works on the name as stored in the archive, before it is split, so both separators are tested.
// The colon rules out drive names. A zero character is refused because the system calls would end
// the name there.
bool IsAcceptedName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('\\')) || name.startsWith(QLatin1Char('/')) ||
        name.contains(QLatin1Char(':')) || name.contains(QLatin1String("..\\")) || name.contains(QLatin1String("../")))
        return false;
    // A name ending in ".." would still climb out.
    const QStringList steps = NameSteps(name);
    return !steps.isEmpty() && !steps.contains(QStringLiteral("..")) && !name.contains(QChar(0));
}

bool IsSkinIni(const QString& name)
{
    // A name shorter than the suffix is compared whole and so does not match.
    return name.right(SKIN_INI_SUFFIX_LENGTH).compare(SKIN_INI_SUFFIX, Qt::CaseInsensitive) == 0;
}

// Opens (and makes, when missing) each folder below the skin folder without following a link.
CUniqueFd OpenFolderSteps(int rootFd, const QStringList& steps, qsizetype count)
{
    // Works on a duplicate, so that replacing the descriptor in the loop leaves the caller's root
    // open for the next entry. With a count of 0, as for a file at the top level, the duplicate
    // itself is the result.
    CUniqueFd current(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < count && current.Get() >= 0; ++i)
    {
        const QByteArray step = QFile::encodeName(steps.at(i));
        // A name that exists already is fine at this point; if it is a file or a link instead of a
        // folder, the openat below fails.
        if (mkdirat(current.Get(), step.constData(), 0755) != 0 && errno != EEXIST)
            return CUniqueFd();
        // The next folder is opened relative to the current one before the assignment replaces
        // that descriptor.
        current = CUniqueFd(openat(current.Get(), step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

// Writes one entry below the skin folder. False with the error text when it could not be written.
bool ExtractEntry(archive* reader, archive_entry* entry, int rootFd, const QStringList& steps, QString& error)
{
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    // A folder entry has all its steps opened, which also creates it; a file entry leaves out its
    // last step. "skin/img/a.bmp" opens "skin" and "img" and keeps "a.bmp" for the file.
    CUniqueFd parent = OpenFolderSteps(rootFd, steps, folder ? steps.size() : steps.size() - 1);
    if (parent.Get() < 0)
    {
        error = GetSystemErrorText(errno);
        return false;
    }
    if (folder)
        return true;
    const QByteArray leaf = QFile::encodeName(steps.last());
    // An existing file of that name is emptied and overwritten, while a link in its place makes
    // the open fail.
    CUniqueFd file(openat(parent.Get(), leaf.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.Get() < 0)
    {
        error = GetSystemErrorText(errno);
        return false;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;)
    {
        // Each block comes with its own offset in the file, which may skip over a hole in a sparse
        // entry. An empty file reaches the end at once and stays at zero length.
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return true;
        // The failure codes of libarchive lie below ARCHIVE_WARN, so a block that came with a mere
        // warning is still written.
        if (result < ARCHIVE_WARN)
        {
            const char* text = archive_error_string(reader);
            error = text ? QString::fromLocal8Bit(text) : GetSystemErrorText(archive_errno(reader));
            return false;
        }
        // pwrite may take less than it was given, so the rest is offered again from where it
        // stopped. An interrupted call is repeated without moving on.
        for (size_t done = 0; done < size;)
        {
            const ssize_t written = pwrite(file.Get(), static_cast<const char*>(block) + done, size - done,
                                           static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                error = GetSystemErrorText(errno);
                return false;
            }
            done += static_cast<size_t>(written);
        }
    }
}

// Needs only the headers and stops at the first match. An ini whose name would be skipped during
// extraction does not count, nor does a folder named like one. An archive that cannot be opened
// gives false.
bool HoldsSkinIni(const QString& path, bool rar)
{
    ArchiveReaderPtr reader = OpenArchiveReader(path, rar ? EArchiveReaderFormat::Rar : EArchiveReaderFormat::Zip);
    archive_entry* entry = nullptr;
    while (reader && archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
    {
        const QString name = GetArchiveEntryName(entry);
        if (IsAcceptedName(name) && IsSkinIni(name) && archive_entry_filetype(entry) == AE_IFREG)
            return true;
    }
    return false;
}
} // namespace

bool InstallSkinPackage(const QString& path)
{
    return InstallSkinPackageTo(path, CPreferenceStore::GetFolderPath(OV_SKINDIR, false));
}

bool InstallSkinPackageTo(const QString& path, const QString& skinFolder)
{
    if (skinFolder.isEmpty() || !QFileInfo(skinFolder).isDir())
    {
        WriteLogError(LoadResourceString(STRING_NO_SKIN_FOLDER));
        return false;
    }
    // Only the last extension counts, in either case: "Dark.v2.ZIP" is taken as "zip".
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension != QLatin1String("zip") && extension != QLatin1String("rar"))
        return false;
    const bool rar = extension == QLatin1String("rar");

    // Both kinds are searched for the skin's ini first, so that a package that is no skin leaves nothing behind.
    if (!HoldsSkinIni(path, rar))
    {
        WriteLogError(LoadResourceString(STRING_NOT_A_SKIN));
        return false;
    }
    // An archive is read forwards only and the search has used up its reader, so extraction starts
    // with a new one.
    ArchiveReaderPtr reader = OpenArchiveReader(path, rar ? EArchiveReaderFormat::Rar : EArchiveReaderFormat::Zip);
    CUniqueFd root(open(QFile::encodeName(skinFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!reader || root.Get() < 0)
    {
        WriteLogError(LoadResourceString(STRING_NOT_A_SKIN));
        return false;
    }
    archive_entry* entry = nullptr;
    int next = ARCHIVE_OK;
    // A header read with a warning still describes a usable entry. Other results end the loop, and
    // the check after it tells the regular end from a damaged archive.
    while ((next = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || next == ARCHIVE_WARN)
    {
        // A skipped entry needs no reading of its data, as the next header call passes over it.
        const QString name = GetArchiveEntryName(entry);
        const mode_t type = archive_entry_filetype(entry);
        // Links could point anywhere, and special files have no place in a skin.
        if (!IsAcceptedName(name) || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            continue;
        const QStringList steps = NameSteps(name);
        QString error;
        if (!ExtractEntry(reader.get(), entry, root.Get(), steps, error))
        {
            // This path is built for the message alone; the writing goes through the root
            // descriptor and the steps.
            const QString target = QDir::cleanPath(skinFolder + QLatin1Char('/') + steps.join(QLatin1Char('/')));
            WriteLogError(FormatPrintf(LoadResourceString(STRING_EXTRACT_FAILED), name, target, error));
            return false;
        }
    }
    // Reached when reading broke off between entries; those extracted so far are not removed.
    if (next != ARCHIVE_EOF)
    {
        WriteLogError(LoadResourceString(STRING_NOT_A_SKIN));
        return false;
    }
    return true;
}
