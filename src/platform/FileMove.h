#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Called while a move copies across file systems, with the bytes to copy and the bytes copied so far.
using FileMoveProgress = std::function<void(uint64_t total, uint64_t transferred)>;

// Moves a file without ever replacing an existing destination: a rename within one file system, else a copy
// (reporting progress, flushed to disk, times and mode kept) after which the source is removed. A copy that fails
// leaves the source as it was and no destination behind. Returns 0 or the errno of the failure.
uint32_t MoveFileNoReplace(const QString& source, const QString& destination, const FileMoveProgress& progress = {});
