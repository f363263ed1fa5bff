#pragma once

#include "services/MediaInfo.h"

#include <QString>

#include <atomic>
#include <cstdint>

class CKnownFile;

// What the readers need of a shared file or download, copied on the main thread: the core may drop the file while a
// worker reads it.
struct SMediaFileFacts
{
    QString name;
    QString path; // on disk; a download's part file
    uint64_t size = 0;
    bool isPartFile = false;
    bool headComplete = true;      // bytes 0 to 1024, enough to judge the type
    bool readableByReaders = true; // bytes 0 to 16384, where every container's header starts

    static SMediaFileFacts Of(const CKnownFile& file);
};

// Fills one record and its report through the readers, in their order, until one takes the file. False when nothing
// at all was found, or once stop is set (the reading is no longer wanted).
bool CollectMediaInfo(const SMediaFileFacts& file, SMediaInfo& info, const std::atomic<bool>& stop, bool singleFile);
