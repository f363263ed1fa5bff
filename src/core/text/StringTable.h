#pragma once

#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

// A string table: texts by number. The program's own (English) table is embedded from src/res/strings/*.txt,
// read in name order; language modules use the same line format (see LanguageModule.h).
//
// Format, UTF-8, one entry a line: "<id><TAB><text>", the id in decimal. In the text \r, \n, \t, \" and \\ stand
// for carriage return, line feed, tab, quote and backslash; any other backslash stands for itself. Empty lines and
// lines starting with '#' are ignored. An id may appear in several files with the same text; the first of two
// different texts is kept and the id is listed by Conflicts().
class CStringTable final
{
public:
    static const CStringTable& BuiltIn();

    // Lenient: lines that are not entries are skipped.
    void Parse(const QString& content);
    // One line; false when it is neither an entry, a comment nor empty.
    bool ParseLine(QStringView line);
    QString Get(uint32_t id) const;
    size_t Size() const { return texts.size(); }
    const std::vector<uint32_t>& Conflicts() const { return conflicts; }

private:
    std::unordered_map<uint32_t, QString> texts;
    std::vector<uint32_t> conflicts;
};
