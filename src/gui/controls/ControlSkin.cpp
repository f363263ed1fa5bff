#include "gui/controls/ControlSkin.h"
#include "app/OvrixApp.h"
#include "app/SkinProfile.h"
#include "core/settings/PreferenceStore.h"

namespace
{
// The running program's application object; none in tests and tools, where the profile the settings name serves.
const CovrixApp* Application()
{
    return dynamic_cast<const CovrixApp*>(&theApp);
}

CSkinProfile SettingsSkin()
{
    return CSkinProfile(CPreferenceStore::GetText(EPref::SkinProfile));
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
    return SettingsSkin().LoadIcon(name, width, height);
}

std::optional<QColor> LoadColour(const QString& key, const QString& fallbackKey)
{
    uint32_t colour = 0;
    bool found = false;
    if (const CovrixApp* app = Application())
        found = app->LoadSkinColorAlt(colour, key, fallbackKey);
    else
    {
        const CSkinProfile skin = SettingsSkin();
        found = skin.LoadColor(key, colour) || skin.LoadColor(fallbackKey, colour);
    }
    return found ? std::optional<QColor>(FromColorRef(colour)) : std::nullopt;
}

QColor FromColorRef(uint32_t colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}
} // namespace ControlSkin
