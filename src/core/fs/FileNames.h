#pragma once

#include <QString>

// File names made safe for any file system and tidied for display.

inline const QString DEFAULT_FILENAME_CLEANUPS =
    QStringLiteral("http|www.|.com|.de|.org|.net|shared|powered|sponsored|sharelive|filedonkey|");

// Removes control characters and " * / : < > ? \ |, writes blanks as "%20" unless kept, and defuses reserved
// device names (CON, NUL, COM1, ...).
QString StripInvalidFilenameChars(const QString& name, bool keepBlanks = true);
// A name the user typed for a file, made safe as StripInvalidFilenameChars makes it; empty (refused) when it holds
// a path separator or comes out empty, blank, "." or "..".
QString CleanTypedFileName(const QString& name);
// The tidy-up of download names: escapes decoded, the cleanup words (separated by '|') removed, separators
// turned into blanks, bracketed tags dropped, words capitalised.
QString CleanupFileName(const QString& name, bool keepExtension = true,
                        const QString& cleanupWords = DEFAULT_FILENAME_CLEANUPS);
// A collection title as a file name: decoded, at most 100 characters, no characters a path cannot hold.
QString MakeTitleFileName(const QString& title);
// True for an ASF file whose header carries a DRM licence header.
bool IsDrmProtectedAsfFile(const QString& path);
