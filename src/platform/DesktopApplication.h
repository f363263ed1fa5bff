#pragma once

#include <QString>
#include <QStringList>

// The program the desktop's MIME database opens a file with: the file's type by name, its default application
// (`xdg-mime query default`) and that application's desktop entry. The entry's Exec line is split and its field
// codes filled in here, with the file always one argument of its own, so that no shell ever sees the name.
struct SDesktopCommand
{
    QString program;
    QStringList arguments;
};

// The desktop id (a file name like "name.desktop") of the type's default application; empty when there is none.
QString QueryDefaultDesktopId(const QString& mimeType);
// Makes the entry the type's default application in the user's mimeapps.list; false when that failed.
bool SetDefaultDesktopId(const QString& desktopId, const QString& mimeType);

// False when the file's type (or the type given) has no default application or its entry has no usable Exec line.
bool FindDesktopApplication(const QString& filePath, SDesktopCommand& command, const QString& mimeType = {});

// The Exec value of a desktop entry with the file put in place of its field codes; an empty list when the value
// is malformed (an unclosed quote). Without a file field code the file is appended.
QStringList ExpandDesktopExec(const QString& exec, const QString& filePath);
