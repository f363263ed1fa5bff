#include "app/FontDescription.h"

#include "core/settings/PreferenceStore.h"

#include <QFontInfo>
#include <QtEndian>

#include <cstdlib>

namespace
{
constexpr qsizetype WEIGHT_OFFSET = 16;
constexpr qsizetype ITALIC_OFFSET = 20;
constexpr qsizetype UNDERLINE_OFFSET = 21;
constexpr qsizetype STRIKEOUT_OFFSET = 22;
constexpr qsizetype FACE_OFFSET = 28;
constexpr qsizetype FACE_CHARS = 32;
static_assert(FACE_OFFSET + 2 * FACE_CHARS == CPreferenceStore::FONT_SIZE);
// The weights of a description run from 100 (thin) to 900 (black) in the same steps as Qt's.
constexpr int MAX_WEIGHT = 1000;
} // namespace

QFont FontDescription::ToFont(const QByteArray& description, const QFont& fallback)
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

QByteArray FontDescription::FromFont(const QFont& font)
{
    QByteArray description(CPreferenceStore::FONT_SIZE, '\0');
    auto* bytes = reinterpret_cast<uchar*>(description.data());
    // Stored as a character height, the negative form, so that it reads back as the same pixel size.
    qToLittleEndian<int32_t>(-QFontInfo(font).pixelSize(), bytes);
    qToLittleEndian<int32_t>(int32_t(font.weight()), bytes + WEIGHT_OFFSET);
    bytes[ITALIC_OFFSET] = font.italic() ? 1 : 0;
    bytes[UNDERLINE_OFFSET] = font.underline() ? 1 : 0;
    bytes[STRIKEOUT_OFFSET] = font.strikeOut() ? 1 : 0;
    // The last character stays 0: the face name ends there at the latest.
    const QString face = font.family().left(FACE_CHARS - 1);
    for (qsizetype i = 0; i < face.size(); ++i)
        qToLittleEndian<char16_t>(face[i].unicode(), bytes + FACE_OFFSET + 2 * i);
    return description;
}
