#pragma once

#include "services/MediaInfo.h"
#include "services/media/RichEditStream.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

// Runs a media header reader on arbitrary bytes, as a peer's download may hold them, written to a file of the given
// name: quick and full reads, with a report, end without a fault, and a file it reads has a format name.
inline void FuzzMediaReader(bool (*reader)(const QString&, SMediaInfo&, bool&, bool), const char* name,
                            const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString input = QDir(dir.path()).filePath(QString::fromLatin1(name));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    for (const bool fullInfo : {false, true})
    {
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        bool isOfKind = false;
        const bool read = reader(input, info, isOfKind, fullInfo);
        Check(!read || !info.fileFormat.isEmpty());
        Check(fullInfo || report.IsEmpty());
    }
}
