/*
 * Reads a file into a list of trimmed, non-empty lines and writes such a list back. Both
 * directions handle the whole content in memory, and Write starts with the two bytes by which Read
 * recognises UTF-16.
 */
#include "core/io/TextListFile.h"

#include "core/fs/AtomicFile.h"

#include <QFile>

namespace
{
QString Trimmed(const QString& line)
{
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}
} // namespace

QStringList CTextListFile::Read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        // A file that does not exist is no error: the list is empty and the error text stays
        // untouched.
        if (error != nullptr && file.exists())
            *error = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
    {
        if (error != nullptr)
            *error = file.errorString();
        return {};
    }
    QString text;
    if (bytes.startsWith("\xFF\xFE"))
    {
        // Decoded unit by unit: a library decoder would take a second mark after ours for a byte-order mark too and
        // drop it, so an entry starting with U+FEFF would change on every save.
        text.reserve((bytes.size() - 2) / 2);
        // Low byte first: 41 00 gives U+0041. The casts to uint8_t keep bytes from 0x80 up from
        // being sign-extended into the other half, and an odd last byte is ignored.
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            text.append(QChar(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    }
    else
        text = QString::fromLocal8Bit(bytes);
    QStringList lines;
    for (const QString& line : text.split(u'\n'))
    {
        const QString entry = Trimmed(line);
        if (!entry.isEmpty())
            lines.append(entry);
    }
    return lines;
}

bool CTextListFile::Write(const QString& path, const QStringList& lines, QString* error)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& line : lines)
    {
        const QString withEnd = line + QStringLiteral("\r\n");
        for (QChar c : withEnd)
        {
            // Split by hand, low byte first, so the file is the same whatever the machine's byte
            // order.
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
    }
    return WriteFileAtomically(path, bytes, error);
}
