// The header walk of RIFF files (AVI and WAVE) on arbitrary bytes, as a peer's download may hold them: quick and full
// reads, with a report, end without a fault, and a file it reads is one of its kind.
#include "services/media/RiffReader.h"
#include "services/media/RichEditStream.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString input = QDir(dir.path()).filePath(QStringLiteral("input.avi"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    for (const bool fullInfo : {false, true})
    {
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        bool isOfKind = false;
        const bool read = GetRIFFHeaders(input, info, isOfKind, fullInfo);
        Check(!read || !info.fileFormat.isEmpty());
        Check(fullInfo || report.IsEmpty());
    }
    return 0;
}
