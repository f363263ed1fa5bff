/*
 * Turns a folder kind into an absolute path that ends in '/', so that callers can append a name
 * directly; an empty string means that there is none. The per-user folders are worked out from the
 * environment on each call and pass through WithSlash, while the shared ones are fixed paths.
 */
#include "platform/KnownFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace
{
QString WithSlash(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    // cleanPath drops a trailing slash except at the root: "/home/a/" becomes "/home/a" and gets
    // its slash back, while "/" stays as it is.
    const QString clean = QDir::cleanPath(path);
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

QString XdgOrHome(const char* variable, const char* belowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value counts as unset and leads to the home folder.
    if (QDir::isAbsolutePath(value))
        return WithSlash(value);
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : WithSlash(home + QLatin1Char('/') + QLatin1String(belowHome));
}
} // namespace

QString GetKnownFolderPath(EKnownFolder folder)
{
    switch (folder)
    {
    case EKnownFolder::LocalAppData:
        return XdgOrHome("XDG_CONFIG_HOME", ".config");
    case EKnownFolder::UserData:
        return XdgOrHome("XDG_DATA_HOME", ".local/share");
    case EKnownFolder::Downloads:
        // Reads user-dirs.dirs below the current XDG_CONFIG_HOME and falls back to ~/Downloads.
        return qEnvironmentVariable("HOME").isEmpty()
                   ? QString()
                   : WithSlash(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    case EKnownFolder::PublicDownloads:
        return QStringLiteral("/srv/");
    case EKnownFolder::ProgramData:
        return QStringLiteral("/var/lib/");
    }
    return {};
}
