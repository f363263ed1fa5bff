#pragma once

#include <QString>

// Where a finished download lands: its folder, a name the file system can store and a name not yet taken.

// The longest file name, in bytes of its UTF-8 form, that Linux file systems store.
inline constexpr qsizetype MAX_FILE_NAME_BYTES = 255;

struct SCompletionTarget
{
    QString path;
    // The name was taken and a numbered one was chosen.
    bool renamed = false;
};

// The download's name with the characters a path cannot hold replaced, shortened to fit a file name (the
// extension kept), never "." or "..".
QString MakeStorableFileName(const QString& name);
// The category's incoming folder when it is set and exists, else the default one.
QString SelectIncomingFolder(const QString& categoryFolder, const QString& defaultFolder);
// folder/name when free; else the first free "base(n).ext" counting on from a number the base already ends in
// ("movie(3).avi" goes on with 4). A name without an extension gets no trailing dot.
SCompletionTarget FindCompletionTarget(const QString& folder, const QString& name);
