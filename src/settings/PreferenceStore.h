#pragma once

#include "settings/UserFolders.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// The program's settings. This part holds the folder table: resolved once per run on first use, folders made on
// demand, and the folder mode kept for the next start.
class CPreferenceStore final
{
public:
    CPreferenceStore() = delete;

    // The folder a caller should use: the configured one for the temporary, incoming, skin and toolbar folders,
    // else the default.
    static QString GetFolderPath(int id, bool create = true);
    static QString GetDefaultDirectory(int id, bool create = false);
    // Stores a configured incoming, skin or toolbar folder; other ids are ignored.
    static void SetFolderPath(int id, const QString& path);
    static void SetTempDirectories(const std::vector<QString>& folders);
    static size_t GetTempDirCount() { return tempDirs.empty() ? 1 : tempDirs.size(); }
    // An index beyond the list gives the first temporary folder.
    static QString GetTempDirectory(size_t index = 0);

    static int GetUserDirMode();
    // Records the mode for the next start; false when it could not be recorded. The folders of this run stay.
    static bool SetUserDirMode(int mode);

    static bool IsInstallationDirectory(const QString& path);
    static bool IsShareableDirectory(const QString& path);
    static bool IsTempFile(const QString& folder, const QString& fileName);

    // False when every temporary folder, or the incoming folder, lies on a FAT volume.
    static bool CanStoreLargeFiles();

    static QString GetConfigFile();
    static uint16_t GetWindowsVersion();

private:
    static void ResolveFolders();
    static bool IsTempDirectory(const QString& canonical);

    static inline std::array<QString, OV_FOLDER_COUNT> folders;
    static inline std::array<bool, OV_FOLDER_COUNT> created{};
    static inline int userDirMode = -1;
    static inline QString incomingDir;
    static inline std::vector<QString> tempDirs;
    static inline QString skinProfileDir;
    static inline QString toolbarBitmapFolder;
};
