/*
 * Path helpers that work on strings first and ask the file system where needed: one resolves
 * symlinks, one compares folders regardless of a trailing slash, one creates a folder with its
 * parents.
 */
#include "core/FileHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

QString CanonicalizePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // Follow the symlinks of the longest part that exists and keep the rest as written.
    QString missing;
    // With only /home/u existing, /home/u/new/a moves "/a" and then "/new" into missing, giving
    // "/new/a"; the root ends the loop.
    while (!QFileInfo::exists(absolute) && absolute != QLatin1String("/"))
    {
        const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
        missing.prepend(absolute.mid(slash));
        absolute = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    }
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    const QString result = (canonical.isEmpty() ? absolute : canonical) + missing;
    // A root base joined to "/x" gives "//x", so one slash goes.
    return result.startsWith(QLatin1String("//")) ? result.mid(1) : result;
}

int CompareDirectoryPaths(const QString& a, const QString& b)
{
    auto strip = [](const QString& path) { return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path; };
    const int result = QString::compare(strip(a), strip(b), Qt::CaseSensitive);
    return (result > 0) - (result < 0);
}

bool MakeFolder(const QString& path, bool isPrivate)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !QDir().mkpath(parent))
        return false;
    // The folder may have appeared since the check above, so a failed mkdir still counts as
    // success when the folder is there.
    if (::mkdir(QFile::encodeName(clean).constData(), isPrivate ? 0700 : 0777) != 0)
        return QFileInfo(clean).isDir();
    return true;
}
