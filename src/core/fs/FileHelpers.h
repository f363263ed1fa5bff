#pragma once

#include <QString>

// Paths and folders.

// True for a path that starts at the root and can name a file (no NUL). A relative path would depend on the
// folder the program happened to be started from, so folders read from settings must pass this.
bool IsAbsolutePath(const QString& path);
// The canonical absolute form: "." and ".." resolved, symlinks of the existing part followed, no trailing '/'
// (except for the root). An empty path stays empty; a relative one is taken from the working folder.
QString CanonicalizePath(const QString& path);
// 0 when the two name the same folder text, ignoring one trailing '/' on each; else the sign of the
// comparison. Paths are case-sensitive here; canonicalise both first to compare folders.
int CompareDirectoryPaths(const QString& a, const QString& b);
// Creates the folder and any missing parents; a folder created here that is private gets mode 0700. True when
// the folder exists afterwards.
bool MakeFolder(const QString& path, bool isPrivate = false);

// The name up to its last '.', or the whole name.
QString RemoveFileExtension(const QString& name);
QString RemoveTrailingColon(const QString& text);
// True when the file starts with the UTF-16 little-endian byte order mark.
bool IsUnicodeFile(const QString& path);
class QIODevice;
// Reads from the device's position until the byte sequence has been read completely (true, the position just
// after it) or the end is reached (false).
bool FindBytesInFile(QIODevice& device, const QByteArray& bytes);
