// The MPEG audio reader (frame header and ID3 tags through id3lib) on arbitrary bytes.
#include "services/media/Mp3Reader.h"
#include "services/media/RichEditStream.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString input = QDir(dir.path()).filePath(QStringLiteral("input.mp3"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    // One reading per input: a tag that hangs id3lib costs the child's whole deadline.
    const bool singleFile = size > 0 && (data[0] & 1) != 0;
    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    bool found = false;
    GetMp3Info(input, false, singleFile, info, found);
    Check(!found || info.fileFormat == QLatin1String("MPEG audio"));
    Check(found || info.audioStreams == 0);
    return 0;
}
