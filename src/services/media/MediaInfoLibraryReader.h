#pragma once

#include "services/MediaInfo.h"

#include <QString>

#include <cstddef>

struct SMediaFileFacts;

// The MediaInfo library, bound once per process at first use. The setting MediaInfo_MediaInfoDllPath names it:
// "<noload>" keeps it off, an absolute path names a library file that only its owner (the user or root) may write,
// anything else means the installed library.
enum class EMediaInfoStream : int
{
    General = 0,
    Video = 1,
    Audio = 2,
    Text = 3,
    Chapters = 4,
};

bool MediaInfoLibrary_Load();
// 0 when the library is off or cannot open the file.
void* MediaInfoLibrary_Open(const QString& path);
void MediaInfoLibrary_Close(void* handle);
// A value by the parameter names the readers ask for; the installed release's own names are mapped from them.
QString MediaInfoLibrary_Get(void* handle, EMediaInfoStream kind, size_t number, const QString& parameter);

// Reads an audio or video file the built-in readers did not take. False when nothing was found; missingLibrary is
// set when the library is off and the file is of an audio or video type.
bool GetMediaInfoLibraryInfo(const SMediaFileFacts& file, SMediaInfo& info, bool& missingLibrary);
