/*
 * Picks the folder for files that other users must not reach: the session's runtime folder if it
 * qualifies, else one in /tmp named after the user id. Both go through IsPrivateFolder, which
 * tests kind, owner and mode in turn and reports the first that fails.
 */
#include "platform/RuntimeFolder.h"

#include "core/text/ErrorText.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

bool IsPrivateFolder(const QString& path, QString* error)
{
    const auto fail = [error](const QString& reason)
    {
        if (error)
            *error = reason;
        return false;
    };
    struct stat status
    {
    };
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return fail(path + QStringLiteral(" - ") + GetSystemErrorText(errno));
    if (!S_ISDIR(status.st_mode))
        return fail(path + QStringLiteral(" is not a folder"));
    if (status.st_uid != ::geteuid())
        return fail(path + QStringLiteral(" belongs to another user"));
    // One group or other bit is enough to refuse: 0700 passes, 0750 does not.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(path + QStringLiteral(" can be entered by other users"));
    return true;
}

QString GetPrivateRuntimeFolder(QString* error, qsizetype longestName)
{
    const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
    // The 1 is the slash, and "<" leaves room for the ending zero. With Linux's 108 bytes,
    // "/run/user/1000" (14) takes names of up to 92 bytes.
    const bool socketFits = session.size() + 1 + longestName < qsizetype(sizeof(sockaddr_un::sun_path));
    if (session.startsWith('/') && socketFits && IsPrivateFolder(QFile::decodeName(session)))
        return QFile::decodeName(session);

    // Without a usable session folder, one of our own in /tmp. Another user may have made it first to catch
    // our links; it is then refused by the test, never taken over.
    const QString fallback = QStringLiteral("/tmp/ovrix-%1").arg(::geteuid());
    // EEXIST is no failure: the folder of an earlier run is used again if it passes the test
    // below.
    if (::mkdir(QFile::encodeName(fallback).constData(), S_IRWXU) != 0 && errno != EEXIST)
    {
        if (error)
            *error = fallback + QStringLiteral(" - ") + GetSystemErrorText(errno);
        return {};
    }
    return IsPrivateFolder(fallback, error) ? fallback : QString();
}
