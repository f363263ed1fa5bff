#pragma once

#include "services/MediaInfo.h"

#include <QString>

// Windows Media files (the ASF container): streams, length and tags through the FFmpeg demuxer, kept to ASF so
// that MPEG audio is left to its own reader; the header's typed attributes for the report are read here.
bool GetWindowsMediaInfo(const QString& path, SMediaInfo& info, bool& isWindowsMedia, bool fullInfo);
