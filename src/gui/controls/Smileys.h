#pragma once

#include <QString>

#include <span>
#include <vector>

// The smileys of the log and chat views and of the smiley picker: the texts that stand for each picture, and
// finding them in a line. The picture of an id is the skin icon "Smiley_<id>".
class CSmileys final
{
public:
    CSmileys() = delete;

    struct SRow
    {
        const char16_t* text;
        const char* id;
    };
    // Tried in this order, so that a longer smiley that starts like a shorter one still wins by the rule that a
    // smiley must end at a blank or the end of the line.
    static std::span<const SRow> Table();
    // The ids in table order, each once.
    static std::vector<QString> Ids();
    // The first text of an id, the one the picker inserts.
    static QString TextOf(const QString& id);

    // A line cut into plain pieces (empty id) and smileys: a smiley counts at the start, or after a blank or a
    // ".", when a blank, a line break or the end follows it.
    struct SPiece
    {
        QString text;
        QString id;

        bool operator==(const SPiece&) const = default;
    };
    static std::vector<SPiece> Scan(const QString& text);
};
