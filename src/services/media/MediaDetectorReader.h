#pragma once

#include "services/MediaInfo.h"

struct SMediaFileFacts;

// Any container the FFmpeg demuxers know (Ogg, Matroska, ...): the first video and audio stream fill the record,
// every further stream goes to the report. True when a video or audio stream with a known format was found.
bool GetMediaDetectorInfo(const SMediaFileFacts& file, SMediaInfo& info);
