#include "app/OvrixApp.h"

#include "core/settings/PreferenceStore.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QtEndian>

#include <cstdlib>

namespace
{
// A stored font description: height, width, escapement, orientation and weight as 32-bit numbers, then italic,
// underline, strike-out and five bytes of character set and rendering hints, then 32 UTF-16 characters of face name.
constexpr qsizetype WEIGHT_OFFSET = 16;
constexpr qsizetype ITALIC_OFFSET = 20;
constexpr qsizetype UNDERLINE_OFFSET = 21;
constexpr qsizetype STRIKEOUT_OFFSET = 22;
constexpr qsizetype FACE_OFFSET = 28;
constexpr qsizetype FACE_CHARS = 32;
static_assert(FACE_OFFSET + 2 * FACE_CHARS == CPreferenceStore::FONT_SIZE);
// The weights of a description run from 100 (thin) to 900 (black) in the same steps as Qt's.
constexpr int MAX_WEIGHT = 1000;

// The chosen font, or the fallback when the description names no face.
QFont FontFromDescription(const QByteArray& description, const QFont& fallback)
{
    if (description.size() != CPreferenceStore::FONT_SIZE)
        return fallback;
    const auto* bytes = reinterpret_cast<const uchar*>(description.constData());
    QString face;
    for (qsizetype i = 0; i < FACE_CHARS; ++i)
    {
        const char16_t c = qFromLittleEndian<char16_t>(bytes + FACE_OFFSET + 2 * i);
        if (c == 0)
            break;
        face += QChar(c);
    }
    if (face.trimmed().isEmpty())
        return fallback;
    QFont font(fallback);
    font.setFamily(face);
    // A negative height is the character height in pixels, a positive one the cell height: both set the size.
    if (const int height = std::abs(qFromLittleEndian<int32_t>(bytes)); height > 0)
        font.setPixelSize(height);
    if (const int weight = qFromLittleEndian<int32_t>(bytes + WEIGHT_OFFSET); weight > 0 && weight < MAX_WEIGHT)
        font.setWeight(QFont::Weight(weight));
    font.setItalic(bytes[ITALIC_OFFSET] != 0);
    font.setUnderline(bytes[UNDERLINE_OFFSET] != 0);
    font.setStrikeOut(bytes[STRIKEOUT_OFFSET] != 0);
    return font;
}
} // namespace

void CovrixApp::CreateAllFonts()
{
    const QFont windowFont = QGuiApplication::font();
    // The symbols (check marks, arrows) are drawn at the height of a line of the window font.
    symbolFont = QFont(QStringLiteral("DejaVu Sans"));
    symbolFont.setPixelSize(QFontInfo(windowFont).pixelSize());
    boldFont = windowFont;
    boldFont.setBold(true);
    messageFont = FontFromDescription(CPreferenceStore::GetBytes(EPref::HyperTextFont), windowFont);
    logFont = FontFromDescription(CPreferenceStore::GetBytes(EPref::LogTextFont), windowFont);
}
