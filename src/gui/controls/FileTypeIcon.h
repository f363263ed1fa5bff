#pragma once

#include <QIcon>
#include <QString>

// The desktop's icon for the kind of file the name's extension says (the file is never read), kept per extension;
// the plain file icon when the desktop has none.
QIcon GetFileTypeIcon(const QString& fileName);
