#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Folder ids of the program's folder table.
enum EFolderId : int
{
    OV_CONFIGDIR = 0,
    OV_TEMPDIR = 1,
    OV_INCOMINGDIR = 2,
    OV_LOGDIR = 3,
    OV_USERSKINDIR_LANG = 4, // language modules, user copy
    OV_LANGDIR = 5,          // language modules, program copy
    OV_WEBSERVERDIR = 6,
    OV_SKINDIR = 7,
    OV_DOWNLOADSBASE = 8,
    OV_CONFIGBASEDIR = 9,
    OV_EXECUTABLEDIR = 10,
    OV_TOOLBARDIR = 11,
    OV_PUBLICBASEDIR = 12,
    OV_FOLDER_COUNT = 13,
};

// Where the program keeps its files.
enum EUserDirMode : int
{
    USERDIRMODE_PERUSER = 0,
    USERDIRMODE_PUBLIC = 1,
    USERDIRMODE_PROGRAM = 2,
};

// What the folder choice depends on. Folders carry a trailing '/'; an empty known folder counts as not found.
struct UserFolderInputs
{
    QString programFolder;
    QString localAppData;
    QString userData;
    QString downloads;
    QString publicDownloads;
    QString programData;
    // The stored "UsePublicUserDirectories" value; empty when there is none.
    std::optional<int32_t> storedMode;
    uint16_t versionCode = 0;
};

struct UserFolders
{
    int mode = USERDIRMODE_PROGRAM;
    std::array<QString, OV_FOLDER_COUNT> table;
};

// The folder mode and table for these inputs; reads only whether existing preferences files are present.
UserFolders ResolveUserFolders(const UserFolderInputs& inputs);
// The inputs as this process sees them now.
UserFolderInputs GetCurrentUserFolderInputs();

inline const QString REGISTRY_KEY = QStringLiteral("Software\\Ovrix");
inline const QString REGISTRY_USERDIRMODE = QStringLiteral("UsePublicUserDirectories");
