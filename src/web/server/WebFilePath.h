#pragma once

#include <QString>

// Where a static-file target of the web interface may be read from. Targets come from the network: every form
// that could leave the web folder is refused.
struct WebFileLocation
{
    QString path;         // the canonical path of the file, or a path of the shipped files
    bool shipped = false; // one of the files built into the program
};

// The relative name of a target: leading separators stripped; empty (refused) when it holds a backslash, a NUL,
// a ".." segment, or nothing.
QString CleanWebFileName(const QString& target);

// The file a target names inside the web folder: a regular file whose canonical path, symlinks resolved, lies
// inside the canonical web folder. A name the folder lacks is looked up among the shipped files when allowed.
// Empty path when there is none.
WebFileLocation ResolveWebFile(const QString& webFolder, const QString& target, bool useShippedFiles);
