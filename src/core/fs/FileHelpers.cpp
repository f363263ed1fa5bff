/*
 * Answers questions about paths and does small file tasks on top of Qt, with plain mkdir where the
 * mode matters. The functions share no state. Apart from MakeFolder, none of them changes anything
 * on disk.
 */
#include "core/fs/FileHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <vector>

#include <sys/stat.h>

bool IsAbsolutePath(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) && !path.contains(QChar(u'\0'));
}

QString CanonicalizePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    // Built by hand: QDir takes a leading ':' for a resource path, which is neither absolute nor holds a '/'.
    QString absolute = QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + u'/' + path);
    // Follow the symlinks of the longest part that exists and keep the rest as written.
    QString missing;
    // Moves trailing parts into missing until the rest exists. With only /home/link present,
    // /home/link/new/a.txt leaves "/new/a.txt" in missing; if link points to /data, the result is
    // /data/new/a.txt.
    while (!QFileInfo::exists(absolute) && absolute != QLatin1String("/"))
    {
        const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        missing.prepend(absolute.mid(slash));
        absolute = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    }
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    const QString result = (canonical.isEmpty() ? absolute : canonical) + missing;
    // When only the root exists, "/" joined with "/x" gives "//x", so one slash is dropped.
    return result.startsWith(QLatin1String("//")) ? result.mid(1) : result;
}

int CompareDirectoryPaths(const QString& a, const QString& b)
{
    auto strip = [](const QString& path)
    { return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path; };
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
    // Only this last folder gets the private mode; parents made by mkpath have the default one. If
    // mkdir fails because someone else has just created the folder, that still counts as success,
    // with its mode left as it is.
    if (::mkdir(QFile::encodeName(clean).constData(), isPrivate ? 0700 : 0777) != 0)
        return QFileInfo(clean).isDir();
    return true;
}

QString RemoveFileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString RemoveTrailingColon(const QString& text)
{
    return text.endsWith(QLatin1Char(':')) ? text.chopped(1) : text;
}

bool IsUnicodeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == QByteArray("\xFF\xFE");
}

bool FindBytesInFile(QIODevice& device, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    // Prefix table, so that a partial match that fails can continue from its longest proper border instead of
    // missing overlapping occurrences.
    std::vector<qsizetype> border(size_t(bytes.size()), 0);
    // border[i] is the length of the longest proper prefix of bytes that also ends at i: "aab"
    // gives 0, 1, 0.
    for (qsizetype i = 1, k = 0; i < bytes.size(); ++i)
    {
        while (k > 0 && bytes[i] != bytes[k])
            k = border[size_t(k - 1)];
        if (bytes[i] == bytes[k])
            ++k;
        border[size_t(i)] = k;
    }
    qsizetype matched = 0;
    char byte = 0;
    while (device.getChar(&byte))
    {
        // Searching "aab" in "aaab", the third 'a' drops matched from 2 to 1, then raises it to 2
        // again, and 'b' completes the match. Returning at full length keeps bytes[matched] in
        // range.
        while (matched > 0 && byte != bytes[matched])
            matched = border[size_t(matched - 1)];
        if (byte == bytes[matched])
            ++matched;
        if (matched == bytes.size())
            return true;
    }
    return false;
}
