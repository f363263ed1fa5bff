#include "files/shared/SharedFolderSet.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace
{
SharedFolderSettings Settings(const QString& root)
{
    SharedFolderSettings settings;
    settings.configFolder = root + u"/config/"_s;
    settings.incomingFolder = root + u"/incoming/"_s;
    settings.sharedFolders = {root + u"/shared/"_s};
    return settings;
}
} // namespace

// sharedfiles.dat lists the files shared one by one and, behind a '-', the ones excluded one by one. Whatever it
// holds, loading ends, and what it shares and excludes is saved and read back the same. "$ROOT" in the input stands for
// the folder that holds the configuration, incoming and shared folders, so that entries can name files that exist.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const bool folders = []
    {
        for (const char* name : {"config", "incoming", "shared"})
            QDir(dir.path()).mkpath(QString::fromLatin1(name));
        for (const char* name : {"shared/a.txt", "incoming/b.txt", "c.txt"})
            QFile(QDir(dir.path()).filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        return true;
    }();
    (void)folders;
    const SharedFolderSettings settings = Settings(dir.path());
    {
        QFile file(settings.configFolder + QString::fromLatin1(CSharedFolderSet::FILE_NAME));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
        file.write(content.replace("$ROOT", dir.path().toUtf8()));
    }
    CSharedFolderSet loaded(settings);
    loaded.LoadSingleSharedFiles();
    Check(loaded.SaveSingleSharedFiles());
    CSharedFolderSet again(settings);
    again.LoadSingleSharedFiles();
    Check(again.GetSingleSharedFiles() == loaded.GetSingleSharedFiles());
    // Excluding a file shared one by one leaves its path in the excluded list even when no shared folder holds
    // it; such an entry changes nothing and is dropped at the next load. What is shared stays the same.
    for (const QString& path : loaded.GetExcludedFiles() + loaded.GetSingleSharedFiles())
    {
        const QString folder = CSharedFolderSet::FolderOf(path);
        Check(again.IsPathShared(folder, path) == loaded.IsPathShared(folder, path));
    }
    return 0;
}
