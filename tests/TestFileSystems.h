#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

// A temporary folder on another file system than `nearPath` (in memory, below /dev/shm), for the moves that must
// copy; IsUsable is false where the machine offers no second file system.
class COtherFileSystemFolder final
{
public:
    COtherFileSystemFolder(const QString& nearPath, const QString& pattern) : folder(QStringLiteral("/dev/shm/") + pattern)
    {
        struct stat here{}, there{};
        usable = folder.isValid() && ::stat(QFile::encodeName(nearPath).constData(), &here) == 0 &&
                 ::stat(QFile::encodeName(folder.path()).constData(), &there) == 0 && here.st_dev != there.st_dev;
    }

    bool IsUsable() const { return usable; }
    QString path() const { return folder.path(); }
    QString filePath(const QString& name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder;
    bool usable = false;
};
