#include "gui/controls/ControlSkin.h"
#include "app/OvrixApp.h"

namespace ControlSkin
{
QIcon LoadIcon(const QString& name, int width, int height)
{
    if (name.isEmpty())
        return {};
    return theOvrixApp.LoadSkinnedIcon(name, width, height);
}

std::optional<QColor> LoadColour(const QString& key, const QString& fallbackKey)
{
    uint32_t colour = 0;
    if (!theOvrixApp.LoadSkinColorAlt(colour, key, fallbackKey))
        return std::nullopt;
    return FromColorRef(colour);
}

QColor FromColorRef(uint32_t colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

uint32_t ToColorRef(const QColor& colour)
{
    return uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
}
} // namespace ControlSkin
