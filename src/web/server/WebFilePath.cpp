/*
 * Turns a requested target into a readable path: CleanWebFileName checks the text alone, then
 * ResolveWebFile checks what the file system makes of it, trying the web folder before the shipped
 * files.
 */
#include "web/server/WebFilePath.h"

#include <QDir>
#include <QFileInfo>

namespace
{
const QString SHIPPED_FOLDER = QStringLiteral(":/web/");
}

QString CleanWebFileName(const QString& target)
{
    qsizetype start = 0;
    while (start < target.size() && target[start] == u'/')
        ++start;
    const QString name = target.mid(start);
    if (name.isEmpty() || name.contains(u'\\') || name.contains(QChar(u'\0')))
        return {};
    // Only a whole segment counts: "a/../b" is refused, "a..b" is not.
    for (const QStringView segment : QStringView(name).split(u'/'))
        if (segment == u"..")
            return {};
    return name;
}

WebFileLocation ResolveWebFile(const QString& webFolder, const QString& target, bool useShippedFiles)
{
    const QString name = CleanWebFileName(target);
    if (name.isEmpty())
        return {};
    // Empty when the folder is not set or does not exist; then only the shipped files remain.
    const QString folder = webFolder.isEmpty() ? QString() : QFileInfo(webFolder).canonicalFilePath();
    if (!folder.isEmpty())
    {
        const QFileInfo candidate(folder + u'/' + name);
        // A dangling symlink is a name that exists: it never falls through to the shipped files.
        if (candidate.exists() || candidate.isSymLink())
        {
            const QString canonical = candidate.canonicalFilePath();
            // The added slash matters: without it, "/srv/web2/x" would pass as lying inside
            // "/srv/web".
            if (canonical.isEmpty() || !canonical.startsWith(folder + u'/') || !QFileInfo(canonical).isFile())
                return {};
            return {canonical, false};
        }
    }
    if (useShippedFiles)
    {
        const QFileInfo shipped(SHIPPED_FOLDER + name);
        if (shipped.isFile())
            return {shipped.filePath(), true};
    }
    return {};
}
