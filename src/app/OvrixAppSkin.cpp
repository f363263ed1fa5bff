/*
 * Answers skin lookups by building a profile object from the stored setting on each call, so a
 * changed profile counts from the very next lookup and nothing has to be invalidated here.
 */
#include "app/OvrixApp.h"
#include "app/SkinProfile.h"
#include "core/registry/MainDialog.h"
#include "core/settings/PreferenceStore.h"

namespace
{
CSkinProfile ActiveSkin()
{
    return CSkinProfile(CPreferenceStore::GetText(EPref::SkinProfile));
}
} // namespace

bool CovrixApp::LoadSkinColor(const QString& key, uint32_t& colour) const
{
    return ActiveSkin().LoadColor(key, colour);
}

bool CovrixApp::LoadSkinColorAlt(uint32_t& colour, const QString& key, const QString& fallbackKey) const
{
    // One profile serves both lookups, so key and fallback come from the same skin; the fallback
    // is read only when the first key fails.
    const CSkinProfile skin = ActiveSkin();
    return skin.LoadColor(key, colour) || skin.LoadColor(fallbackKey, colour);
}

QIcon CovrixApp::LoadSkinnedIcon(const QString& name, int width, int height) const
{
    return ActiveSkin().LoadIcon(name, width, height);
}

QImage CovrixApp::LoadSkinnedBitmap(const QString& name, const QString& type) const
{
    return ActiveSkin().LoadBitmap(name, type);
}

QString CovrixApp::GetSkinHtmlFile(const QString& key) const
{
    return ActiveSkin().GetHtmlFile(key);
}

void CovrixApp::ApplySkinProfile(const QString& profilePath)
{
    // The setting must be stored before the dialog is told, because its icon reload reads the
    // profile again.
    CPreferenceStore::SetValue(EPref::SkinProfile, profilePath);
    if (ovrixdlg)
        ovrixdlg->OnSysColorChange();
}
