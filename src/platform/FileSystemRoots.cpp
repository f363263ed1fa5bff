/*
 * Builds the list of starting folders from two fixed entries and the kernel's mount table. Each
 * line of the table is split into fields, its mount point is decoded, and it is kept if its source
 * or type holds files, it lies outside the system folders and it is a directory.
 */
#include "platform/FileSystemRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
// Mount tables escape blanks and a few other bytes as octal triples.
QString DecodeMountField(const QByteArray& field)
{
    QByteArray decoded;
    for (qsizetype i = 0; i < field.size(); ++i)
    {
        // A backslash and three octal digits make one byte: \040 is 32, a blank. If the digits do
        // not parse, the backslash is kept as an ordinary character.
        if (field[i] == '\\' && i + 3 < field.size())
        {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok)
            {
                decoded.append(char(value));
                i += 3;
                continue;
            }
        }
        decoded.append(field[i]);
    }
    return QString::fromUtf8(decoded);
}

bool HoldsFiles(const QByteArray& source, const QByteArray& type)
{
    static const char* const NETWORK_TYPES[] = {"nfs", "nfs4", "cifs", "smb3", "fuseblk", "sshfs", "fuse.sshfs"};
    // Local disks are known by their device path. Network shares have a source such as
    // host:/folder, so they are recognised by type instead.
    if (source.startsWith("/dev/") && !source.startsWith("/dev/loop"))
        return true;
    return std::any_of(std::begin(NETWORK_TYPES), std::end(NETWORK_TYPES),
                       [&type](const char* name) { return type == name; });
}

bool IsSystemMountPoint(const QString& path)
{
    for (const char* prefix : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap"})
    {
        const QString base = QString::fromLatin1(prefix);
        // The slash keeps the match to whole folder names: /dev/shm is dropped, /development is
        // not.
        if (path == base || path.startsWith(base + QLatin1Char('/')))
            return true;
    }
    return false;
}
} // namespace

std::vector<QString> GetFileSystemRoots()
{
    std::vector<QString> roots{QStringLiteral("/")};
    const auto add = [&roots](const QString& path)
    {
        // canonicalPath is empty for a home that does not exist, which is skipped here.
        if (!path.isEmpty() && std::find(roots.begin(), roots.end(), path) == roots.end())
            roots.push_back(path);
    };
    add(QDir(QDir::homePath()).canonicalPath());
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    // Without the mount table the root and the home are still returned.
    if (!mounts.open(QIODevice::ReadOnly))
        return roots;
    for (const QByteArray& line : mounts.readAll().split('\n'))
    {
        const QList<QByteArray> fields = line.split(' ');
        // The text after the final line feed is an empty line with too few fields.
        if (fields.size() < 3)
            continue;
        const QString mountPoint = DecodeMountField(fields[1]);
        if (HoldsFiles(fields[0], fields[2]) && !IsSystemMountPoint(mountPoint) && QFileInfo(mountPoint).isDir())
            add(mountPoint);
    }
    return roots;
}
