#pragma once

#include <QString>

#include <cstdint>
#include <unordered_map>

// The program's own (English) string table, embedded from src/res/strings/*.txt. Each line of those files is
// "<id><TAB><text>"; in the text \r, \n, \t, \" and \\ stand for themselves escaped, '#' starts a comment line.
class CStringTable final
{
public:
    static const CStringTable& BuiltIn();

    void Parse(const QString& content);
    QString Get(uint32_t id) const;
    size_t Size() const { return texts.size(); }

private:
    std::unordered_map<uint32_t, QString> texts;
};
