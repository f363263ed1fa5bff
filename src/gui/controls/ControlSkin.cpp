#include "gui/controls/ControlSkin.h"
#include "app/OvrixApp.h"
#include "app/SkinProfile.h"

namespace
{
// The running program's application object; none in tests and tools, where the built-in resources serve.
const CovrixApp* Application()
{
    return dynamic_cast<const CovrixApp*>(&theApp);
}
} // namespace

namespace ControlSkin
{
QIcon LoadIcon(const QString& name, int width, int height)
{
    if (name.isEmpty())
        return {};
    if (const CovrixApp* app = Application())
        return app->LoadSkinnedIcon(name, width, height);
    return CSkinProfile({}).LoadIcon(name, width, height);
}

std::optional<QColor> LoadColour(const QString& key, const QString& fallbackKey)
{
    uint32_t colour = 0;
    if (const CovrixApp* app = Application(); app && app->LoadSkinColorAlt(colour, key, fallbackKey))
        return FromColorRef(colour);
    return std::nullopt;
}

QColor FromColorRef(uint32_t colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}
} // namespace ControlSkin
