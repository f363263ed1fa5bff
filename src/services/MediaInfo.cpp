#include "services/MediaInfo.h"

bool GetRIFFHeaders(const QString&, SMediaInfo&, bool&, int)
{
    return false;
}

bool GetRealMediaInfo(const QString&, SMediaInfo&, bool&, int)
{
    return false;
}

bool GetWindowsMediaInfo(const QString&, SMediaInfo&, bool&, int)
{
    return false;
}

QString GetWaveFormatName(uint16_t)
{
    return {};
}
