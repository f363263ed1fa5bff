#include "core/io/TextListFile.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// shareddir.dat and addresses.dat may be edited by hand, in UTF-16 or in 8-bit text. Whatever they hold, the
// lines read are trimmed and not empty, and writing them and reading again gives the same lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(u"list.dat"_s);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QStringList lines = CTextListFile::Read(path);
    for (const QString& line : lines)
    {
        Check(!line.isEmpty() && !line.contains(u'\n'));
        for (const QChar end : {line.front(), line.back()})
            Check(end != u' ' && end != u'\t' && end != u'\r');
    }
    Check(CTextListFile::Write(path, lines));
    Check(CTextListFile::Read(path) == lines);
    return 0;
}
