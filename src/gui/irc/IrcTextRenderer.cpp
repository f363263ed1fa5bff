/*
 * Splits a line of IRC text into runs that share one set of colours and effects, with links cut
 * out as runs of their own. Render walks the text once: ordinary characters gather in a pending
 * run, and a formatting code or a link first flushes that run, then the walk goes on with the new
 * state. ReadColourNumber moves the caller's position past the digits it takes, and TableColour
 * turns the number into a colour. StripFormatting uses the same walk and joins the texts, so plain
 * and rendered text agree.
 */
#include "gui/irc/IrcTextRenderer.h"

#include <array>

namespace
{
constexpr std::array<uint32_t, 16> COLOURS = {
    0xFFFFFF, 0x000000, 0xC00000, 0x00C000, 0x0000FF, 0x0000C0, 0xC000C0, 0x0080FF,
    0x00FFFF, 0x00FF00, 0x808000, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x808080, 0xC0C0C0,
};

constexpr QChar BOLD(2);
constexpr QChar COLOUR(3);
constexpr QChar RESET(15);
constexpr QChar REVERSE(22);
constexpr QChar UNDERLINE(31);

struct SPrefix
{
    const char* text;
    const char* target; // put before the link when the text names no scheme
};
constexpr std::array<SPrefix, 7> LINK_PREFIXES = {{
    {"ed2k://", ""},
    {"http://", ""},
    {"https://", ""},
    {"ftp://", ""},
    {"www.", "http://"},
    {"ftp.", "ftp://"},
    {"mailto:", ""},
}};

bool EndsLink(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
           c == BOLD || c == COLOUR || c == RESET || c == REVERSE || c == UNDERLINE;
}

// Applies to the end of a link only: one followed by ")." loses both characters, which then come
// out as plain text. The slash is not in the set, so a closing one stays in the link.
bool IsTrimmed(QChar c)
{
    static const QString trimSet = QStringLiteral("^!&()=?{}[]@+*~#,.-;:_\"\u00B4`");
    return trimSet.contains(c);
}

// A colour number of one or two digits at `pos`; -1 when no digit stands there.
int ReadColourNumber(const QString& text, qsizetype& pos)
{
    if (pos >= text.size() || !text[pos].isDigit())
        return -1;
    const QChar first = text[pos];
    const QChar second = pos + 1 < text.size() ? text[pos + 1] : QChar();
    // Two digits are taken together for 10 to 15: "12" gives 12, but "16" gives 1 and leaves the
    // "6" in the text.
    if (first == QLatin1Char('1') && second >= QLatin1Char('0') && second <= QLatin1Char('5'))
    {
        pos += 2;
        return 10 + (second.unicode() - '0');
    }
    // A leading zero takes a second digit too, so "07" gives 7. The test against 128 keeps out
    // digits of other scripts, for which subtracting '0' would give a wrong number.
    if (first == QLatin1Char('0') && second.isDigit() && second.unicode() < 128)
    {
        pos += 2;
        return second.unicode() - '0';
    }
    pos += 1;
    const int value = first.digitValue();
    return value >= 0 && value < 16 ? value : -1;
}
} // namespace

uint32_t CIrcTextRenderer::TableColour(int index)
{
    return index >= 0 && index < int(COLOURS.size()) ? COLOURS[size_t(index)] : SIrcTextRun::NOT_SET;
}

uint32_t CIrcTextRenderer::LineColour(const QString& text)
{
    if (text.startsWith(QLatin1Char('*')))
        return LINE_COLOUR_STAR;
    if (text.startsWith(QLatin1Char('-')) && text.indexOf(QLatin1Char('-'), 1) > 0)
        return LINE_COLOUR_ERROR;
    return SIrcTextRun::NOT_SET;
}

std::vector<SIrcTextRun> CIrcTextRenderer::Render(const QString& text, uint32_t lineColour)
{
    std::vector<SIrcTextRun> runs;
    SIrcTextRun pending;
    pending.textColour = lineColour;
    bool reversed = false;
    // Codes side by side leave nothing pending, so no empty runs arise. Only the text is cleared;
    // colours and effects carry on into the next run.
    auto flush = [&runs, &pending]
    {
        if (pending.text.isEmpty())
            return;
        runs.push_back(pending);
        pending.text.clear();
    };
    // Bold and underline stay: the reset code clears them itself, while a colour code without a
    // number keeps them.
    auto restore = [&]
    {
        pending.textColour = lineColour;
        pending.backColour = SIrcTextRun::NOT_SET;
        reversed = false;
    };

    // No link begins between pos and nextLink, so the prefixes are searched again once pos gets
    // there, not for every character.
    qsizetype nextLink = 0;
    qsizetype pos = 0;
    while (pos < text.size())
    {
        if (pos >= nextLink)
        {
            qsizetype nearest = -1;
            const SPrefix* found = nullptr;
            for (const SPrefix& prefix : LINK_PREFIXES)
            {
                const qsizetype at = text.indexOf(QLatin1String(prefix.text), pos);
                if (at == pos)
                {
                    found = &prefix;
                    break;
                }
                if (at > pos && (nearest < 0 || at < nearest))
                    nearest = at;
            }
            if (found)
            {
                qsizetype end = pos;
                while (end < text.size() && !EndsLink(text[end]))
                    ++end;
                qsizetype linkEnd = end;
                while (linkEnd > pos && IsTrimmed(text[linkEnd - 1]))
                    --linkEnd;
                if (linkEnd > pos + qsizetype(qstrlen(found->text)))
                {
                    flush();
                    SIrcTextRun link;
                    link.text = text.mid(pos, linkEnd - pos);
                    link.link = QLatin1String(found->target) + link.text;
                    runs.push_back(link);
                    pos = linkEnd;
                    nextLink = pos;
                    continue;
                }
            }
            nextLink = nearest < 0 ? text.size() : nearest;
            // The search stopped at the rejected prefix, so nearest may not cover the later ones;
            // it starts afresh one character on.
            if (found)
                nextLink = pos + 1;
        }
        const QChar c = text[pos];
        if (c == BOLD || c == UNDERLINE)
        {
            flush();
            pending.effects ^= c == BOLD ? SIrcTextRun::Bold : SIrcTextRun::Underline;
            ++pos;
        }
        else if (c == RESET)
        {
            flush();
            pending.effects = 0;
            restore();
            ++pos;
        }
        else if (c == REVERSE)
        {
            flush();
            if (reversed)
                restore();
            else
            {
                pending.backColour = lineColour == SIrcTextRun::NOT_SET ? 0x000000 : lineColour;
                pending.textColour = SIrcTextRun::NOT_SET;
                reversed = true;
            }
            ++pos;
        }
        else if (c == COLOUR)
        {
            flush();
            ++pos;
            const int foreground = ReadColourNumber(text, pos);
            if (foreground < 0)
            {
                restore();
                continue;
            }
            pending.textColour = TableColour(foreground);
            // A comma belongs to the code only when a digit follows: "4,15x" gives text colour 4,
            // background 15 and the text "x", while "4, x" keeps its comma.
            if (pos + 1 < text.size() && text[pos] == QLatin1Char(',') && text[pos + 1].isDigit())
            {
                ++pos;
                if (const int background = ReadColourNumber(text, pos); background >= 0)
                    pending.backColour = TableColour(background);
            }
        }
        else
        {
            pending.text += c;
            ++pos;
        }
    }
    flush();
    return runs;
}

QString CIrcTextRenderer::StripFormatting(const QString& text)
{
    QString plain;
    for (const SIrcTextRun& run : Render(text))
        plain += run.text;
    return plain;
}
