#include "files/known/Known2File.h"
#include "files/known/KnownFilesStore.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// known.met or cancelled.met (the first byte chooses: even or odd), the rest of the input being the file. Whatever
// it holds, the store loads what it can, and what it saved reads back the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    CKnown2File::SetFolder(dir.path()); // the save flushes the hash trees: into the scratch folder, too
    QDir folder(dir.path());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    {
        QFile file(folder.filePath((data[0] & 1) != 0 ? u"cancelled.met"_s : u"known.met"_s));
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    KnownFilesSettings settings;
    settings.partiallyPurgeOldKnownFiles = false;
    size_t cancelled = 0;
    uint32_t salt = 0;
    {
        CKnownFilesStore store(dir.path(), settings);
        cancelled = store.GetCancelledCount();
        salt = store.GetCancelledSalt();
        store.Save();
    }
    CKnownFilesStore again(dir.path(), settings);
    Check(again.GetCancelledCount() == cancelled);
    Check(cancelled == 0 || again.GetCancelledSalt() == salt);
    return 0;
}
