#pragma once

#include <QString>

// Installs a skin package (".zip" or ".rar") into the skin folder of the settings. Only a package holding a
// "*.OvrixSkin.ini" is installed. Entries with an absolute name, a drive, a ".." step, links and special files
// are skipped, and nothing is written through a link, so nothing lands outside the skin folder. Failures are
// logged as errors; true when the package was installed.
bool InstallSkinPackage(const QString& path);
// The same into a given skin folder.
bool InstallSkinPackageTo(const QString& path, const QString& skinFolder);
