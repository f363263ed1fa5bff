#pragma once

#include "services/MediaInfo.h"

#include <QString>

// MPEG audio files through id3lib: the first frame header fills the record's audio fields and, unless the
// selection holds only this file, the report's "MP3 Header Info"; every ID3 frame goes to "MP3 Tags". found is
// set once a frame header was read, so that a caller still takes what was read when the tag walk fails.
void GetMp3Info(const QString& path, bool isPartFile, bool singleFile, SMediaInfo& info, bool& found);
