#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One piece of rendered IRC text: plain or a link, in colours 0x00BBGGRR (NOT_SET: the view's own).
struct SIrcTextRun
{
    static constexpr uint32_t NOT_SET = 0xFF000000;
    enum : uint32_t
    {
        Bold = 1,
        Underline = 4,
    };
    QString text;
    QString link; // the target a click opens; empty for plain text
    uint32_t textColour = NOT_SET;
    uint32_t backColour = NOT_SET;
    uint32_t effects = 0;
};

// Turns IRC formatting codes (bold 2, colour 3, reset 15, reverse 22, underline 31) into coloured runs and finds
// the links in the text. Only links of the schemes a click may open are made: ed2k, http, https, ftp and mailto.
class CIrcTextRenderer final
{
public:
    static constexpr uint32_t LINE_COLOUR_STAR = 0x008000;  // (0,128,0)
    static constexpr uint32_t LINE_COLOUR_ERROR = 0x0000C0; // (192,0,0)
    static constexpr uint32_t OWN_NICK_COLOUR = 0x00C000;   // (0,192,0)
    static constexpr uint32_t OTHER_NICK_COLOUR = 0xFF8000; // (0,128,255)

    // The colour of table index 0 ... 15, 0x00BBGGRR.
    static uint32_t TableColour(int index);
    static std::vector<SIrcTextRun> Render(const QString& text, uint32_t lineColour = SIrcTextRun::NOT_SET);
    // The text as it reads once rendered: every code gone, with the colour numbers they carry.
    static QString StripFormatting(const QString& text);
    // The colour of a written line: '*' lines green, "-x-" lines and errors dark red.
    static uint32_t LineColour(const QString& text);
};
