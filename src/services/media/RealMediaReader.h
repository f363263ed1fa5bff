#pragma once

#include "services/MediaInfo.h"

#include <QString>

// A property of a RealMedia file's logical file information.
struct SRmFileProp
{
    QString name;
    QString value;
};

// The headers of a RealMedia file; isRealMedia is set as soon as the file's signature was seen.
bool GetRealMediaInfo(const QString& path, SMediaInfo& info, bool& isRealMedia, bool fullInfo);
