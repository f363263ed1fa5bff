/*
 * Refresh copies two values into atomics that other threads can read; the upload limit is instead
 * asked for directly at each call.
 */
#include "app/AppThrottlerSources.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "peers/speed/LastCommonRouteFinder.h"

CAppThrottlerSources::CAppThrottlerSources(CovrixApp& application) : app(application)
{
    // Without this first call, readers would see the initial false and 0 until the next tick.
    Refresh();
}

void CAppThrottlerSources::Refresh()
{
    // Relaxed order is enough because neither value depends on the other; a reader may see one new
    // and one old.
    capacityUnknown.store(thePrefs.GetInt(EPref::MaxUpload) == CPreferenceStore::UNLIMITED, std::memory_order_relaxed);
    uploadDatarate.store(app.GetUploadRate(), std::memory_order_relaxed);
}

uint32_t CAppThrottlerSources::GetUploadLimit() const
{
    // The speed sense is made before the throttler and deleted after it.
    return app.lastCommonRouteFinder ? app.lastCommonRouteFinder->GetUploadLimit() : LastCommonRouteFinder::NO_LIMIT;
}
