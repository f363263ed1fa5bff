/*
 * Loads the same bytes twice through CPartFile, first with a format pointer and then with null.
 * Both files are written anew and a new object is built for each pass, so whatever the first load
 * did to them does not reach the second.
 */
#include "files/partfile/PartFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// Every input is a part.met beside an empty data file, loaded in full and for its header only.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One folder serves every input of the process; truncating on open clears what the previous
    // one left.
    static QTemporaryDir dir;
    const QString metPath = QDir(dir.path()).filePath(u"001.part.met"_s);
    for (const bool headerOnly : {true, false})
    {
        QFile met(metPath);
        if (!met.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        met.write(reinterpret_cast<const char*>(data), qint64(size));
        met.close();
        QFile partData(QDir(dir.path()).filePath(u"001.part"_s));
        if (!partData.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        partData.close();

        PartFileContext context;
        context.tempFolder = dir.path();
        CPartFile file(context);
        int format = 0;
        file.LoadPartMet(dir.path(), u"001.part.met"_s, headerOnly ? &format : nullptr);
    }
    return 0;
}
