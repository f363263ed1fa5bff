#pragma once

#include <QString>
#include <QStringList>

// A file of one entry per line (shareddir.dat, addresses.dat): read as UTF-16 when it starts with the byte-order
// mark, else as 8-bit text in the local code page; written as UTF-16LE with the mark and CR LF line ends.
class CTextListFile final
{
public:
    CTextListFile() = delete;

    // The lines trimmed of blanks, tabs, CR and LF; empty lines are dropped. A missing file gives no lines; one that
    // exists but cannot be read gives none either, and `error` then receives the system's reason.
    static QStringList Read(const QString& path, QString* error = nullptr);
    // Written to a temporary name, flushed and renamed into place; false when any step failed.
    static bool Write(const QString& path, const QStringList& lines, QString* error = nullptr);
};
