/*
 * Reads the head of a file and names its type, asking the system's sniffer first and a small table
 * of archive signatures second.
 */
#include "services/media/MimeType.h"

#include "platform/MimeSniffer.h"

#include <QFile>

namespace
{
constexpr qint64 SNIFFED_BYTES = 8192;

const char* MimeTypeOfArchiveHead(const QByteArray& head)
{
    const qsizetype n = head.size();
    // The length 7 is given explicitly because the signature itself ends in a zero byte.
    if (n > 6 && (head.startsWith("RE~^") || head.startsWith(QByteArrayView("Rar!\x1A\x07\x00", 7))))
        return "application/x-rar-compressed";
    if (n >= 4 && head.startsWith("BZh") && head[3] >= '1' && head[3] <= '9')
        return "application/x-bzip-compressed";
    // Each length test covers the marker's last byte: offset 7 plus 7 characters needs 14 bytes,
    // hence n > 13.
    if (n > 13 && head.mid(7, 7) == "**ACE**")
        return "application/x-ace-compressed";
    if (n > 6 && head.mid(2, 5) == "-lh5-")
        return "application/x-lha-compressed";
    return nullptr;
}
} // namespace

bool GetMimeType(const QString& path, QString& mime)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(SNIFFED_BYTES);
    file.close();
    if (head.isEmpty())
        return false;
    const QString sniffed = SniffMimeType(head);
    // The generic binary type says nothing about the content, so it counts as unknown.
    if (!sniffed.isEmpty() && sniffed != QLatin1String("application/octet-stream"))
    {
        mime = sniffed;
        return true;
    }
    if (const char* type = MimeTypeOfArchiveHead(head))
    {
        mime = QString::fromLatin1(type);
        return true;
    }
    return false;
}
