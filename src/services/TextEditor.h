#pragma once

#include <QString>

// Opens a file of the configuration folder in the user's text editor: the program the "TxtEditor" setting names,
// given the path as its one argument, or the desktop's editor for plain text while the setting still names the
// editor of another system. Nothing waits for the editor; a failure to start it is logged.
bool OpenInTextEditor(const QString& path);
