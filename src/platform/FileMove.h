#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Called while a move copies across file systems, with the bytes to copy and the bytes copied so far.
using FileMoveProgress = std::function<void(uint64_t total, uint64_t transferred)>;

// Moves a file without ever replacing an existing destination: a rename within one file system, else a copy
// (reporting progress, flushed to disk, times and mode kept) after which the source is removed. The copy goes to a
// temporary beside the destination, which takes the destination's name only once all of it is on the disk, and the
// source is removed only after that: an end at any moment leaves either no destination or the whole file, and the
// source until then. A copy that fails leaves the source as it was and nothing behind. Returns 0 or the errno of the
// failure.
uint32_t MoveFileNoReplace(const QString& source, const QString& destination, const FileMoveProgress& progress = {});

// Whether a file name is that of a copy in progress, which is never shared.
bool IsMoveTemporary(const QString& fileName);
// Removes what copies cut off by the end of the program left in a folder.
void RemoveStaleMoveTemporaries(const QString& folder);
