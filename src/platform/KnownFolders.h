#pragma once

#include <QString>

// The per-user and public folders the program's folders derive from, mapped to the XDG base directories.
enum class EKnownFolder
{
    LocalAppData,    // $XDG_CONFIG_HOME, else ~/.config
    UserData,        // $XDG_DATA_HOME, else ~/.local/share
    Downloads,       // XDG_DOWNLOAD_DIR of the user's user-dirs.dirs, else ~/Downloads
    PublicDownloads, // shared by all users of the machine
    ProgramData,     // shared by all users of the machine
};

// The folder as an absolute path with a trailing '/', read from the environment as it is now; empty when the
// environment does not tell (no home folder).
QString GetKnownFolderPath(EKnownFolder folder);
