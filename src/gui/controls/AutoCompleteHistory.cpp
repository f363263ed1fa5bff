/*
 * Keeps a short list of unique strings and converts it to and from a UTF-16 file. Reading and
 * writing keep the list's order, and reading adds to the strings already held instead of replacing
 * them.
 */
#include "gui/controls/AutoCompleteHistory.h"

#include "core/fs/AtomicFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

bool CAutoCompleteHistory::InsertString(const QString& text, int position)
{
    if (text.isEmpty())
        return false;
    const qsizetype known = strings.indexOf(text);
    if (known >= 0)
    {
        if (position < 0)
            return false;
        strings.removeAt(known);
        // The position refers to the list before the removal, so it drops by one if the string
        // stood ahead of it. Moving A to 2 in A, B, C, D becomes an insert at 1 into B, C, D and
        // gives B, A, C, D.
        if (known < position)
            --position;
    }
    if (position < 0 || position > strings.size())
        strings.append(text);
    else
        strings.insert(position, text);
    while (strings.size() > MAX_STRINGS)
        strings.removeLast();
    return true;
}

bool CAutoCompleteHistory::RemoveString(const QString& text)
{
    return !text.isEmpty() && strings.removeOne(text);
}

bool CAutoCompleteHistory::RemoveAllStrings()
{
    if (strings.isEmpty())
        return false;
    strings.clear();
    return true;
}

bool CAutoCompleteHistory::ReadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("\xFF\xFE"))
        return false;
    QStringDecoder decoder(QStringConverter::Utf16LE);
    const QString text = decoder(bytes.mid(2));
    // Whole lines: what was written reads back as it was, however long.
    for (const QString& line : text.split(u'\n'))
    {
        // Trimming removes the CR left by splitting at LF, and outer blanks as well.
        const QString entry = line.trimmed();
        // Appending keeps the file's order; of repeated lines the first one counts.
        if (!entry.isEmpty())
            InsertString(entry, -1);
    }
    return true;
}

bool CAutoCompleteHistory::WriteToFile(const QString& path) const
{
    QStringEncoder encoder(QStringConverter::Utf16LE);
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& entry : strings)
        bytes += encoder(entry + QStringLiteral("\r\n"));
    return WriteFileAtomically(path, bytes);
}
