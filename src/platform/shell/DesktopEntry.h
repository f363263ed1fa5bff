#pragma once

#include <QString>

#include <utility>
#include <vector>

// A file of the desktop's key-file format: desktop entries, autostart entries and mimeapps.list. Groups of
// "key=value" lines, with blank and comment lines between them.
class CDesktopEntry final
{
public:
    // False when the file cannot be read. A file that can be read is kept whatever it holds; IsWellFormed says
    // whether every line fits the format.
    bool Load(const QString& path);
    bool IsWellFormed() const { return wellFormed; }

    // The value with its string escapes (\s, \n, \t, \r, \\) undone; empty when the group or key is missing.
    QString GetValue(const QString& group, const QString& key) const;

    // A value as it must be written, with the characters the format gives a meaning escaped.
    static QString EscapeValue(const QString& text);
    static QString UnescapeValue(const QString& raw);
    // One word of an Exec value that hands exactly this text to the program as one argument: every "%" doubled
    // and, when it holds a character the format reserves, quoted with the quote's own specials escaped. The
    // result still takes EscapeValue.
    static QString QuoteExecArgument(const QString& text);

private:
    struct SLine
    {
        QString group;
        QString key;
        QString raw;
    };
    std::vector<SLine> values;
    bool wellFormed = true;
};
