#pragma once

#include <QString>

// Opens the file manager on the file's folder with the file selected: the desktop's file-manager service when it
// runs on the session bus, else the folder alone through the desktop's opener. The path travels as a URI or as
// one argument, never inside a command line. False when neither could be asked.
bool ShowInFolder(const QString& filePath);
