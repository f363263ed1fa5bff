#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// State files are replaced, never rewritten in place. The new content goes to a temporary file beside the target;
// only once every byte of it is written and synced to disk is it renamed over the target, so a crash or a full disk
// leaves the previous file whole. On failure the temporary file is removed, `error` receives the system's text for
// the step that failed ("No space left on device") and errno still holds that step's error number.

// Writes bytes in one go. Given permissions are set on the temporary file before any byte reaches it; without
// them the new file keeps the permissions of the one it replaces.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Writes a state file as above; a failure goes to the log and the status bar as `failure` followed by the system's
// reason ("Failed to save known.met file - No space left on device").
bool WriteStateFile(const QString& path, const QByteArray& bytes, const QString& failure);

// For a writer that streams a large file into a temporary file of its own and has closed it with every write
// checked: syncs that file and renames it over path. Without syncToDisk the rename alone replaces the file: a crash
// may then leave the previous version, never a part of one, and the caller does not wait for the disk, which takes
// up to a second while a large download is being written to the same file system.
bool ReplaceFileAtomically(const QString& temporaryPath, const QString& path, QString* error = nullptr,
                           bool syncToDisk = true);

// A state file that exists but could not be read is never replaced by what the program knows without it: it is
// renamed to "<name>.unreadable" (replacing an older copy of that name), and the log names the file, why it was
// not read and what was not loaded (`lost`, e.g. "the shared folders"). True when the path is free for a new file;
// false when the file could not be moved away, and then the caller must not write that file in this run.
bool SetAsideUnreadableStateFile(const QString& path, const QString& reason, const QString& lost);
