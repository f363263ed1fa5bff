#include "peers/upload/LastCommonRouteFinder.h"

#include "peers/MainTimer.h"

void LastCommonRouteFinder::ApplySpeedSenseSettings(const SSpeedSenseSettings& settings)
{
    // An upload setting of 0 leaves the bound to the current rate and a margin above it.
    const uint32_t maxUpload = settings.upload != 0 ? settings.upload : settings.currentUploadRate + 10240;
    SetUploadLimit(maxUpload);
}
