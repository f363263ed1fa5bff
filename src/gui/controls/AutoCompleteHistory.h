#pragma once

#include <QString>
#include <QStringList>

// What an edit remembers of its input: at most 30 strings, the most recent first, kept in a small file in the
// configuration folder (UTF-16 little endian with a byte-order mark, one string a line ended by CR LF).
class CAutoCompleteHistory final
{
public:
    static constexpr int MAX_STRINGS = 30;

    // Position -1 appends (a string already there stays where it is); any other position inserts there, moving a
    // string already in the list. The oldest strings beyond the maximum go. False for an empty text or an append
    // of a known one.
    bool InsertString(const QString& text, int position);
    int FindString(const QString& text) const { return int(strings.indexOf(text)); }
    bool RemoveString(const QString& text);
    bool RemoveAllStrings();
    QString GetMostRecentString() const { return strings.value(0); }
    const QStringList& GetStrings() const { return strings; }

    // A file without the byte-order mark is another program's and is ignored; so is one that cannot be read.
    bool ReadFromFile(const QString& path);
    bool WriteToFile(const QString& path) const;

private:
    QStringList strings;
};
