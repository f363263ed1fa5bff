#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A file found in a shared folder that may be offered.
struct SharedFolderEntry
{
    QString name;
    // The file's folder, with a trailing '/'.
    QString folder;
    // For a file reached through a symbolic link: the link's folder, else empty.
    QString sharedFolder;
    uint64_t size = 0;
    uint32_t date = 0;

    QString GetFilePath() const { return folder + name; }
};

// Reads shared folders with the sharing rules of this platform: only regular files of 1 byte to 2^38 bytes;
// symbolic links followed only when asked to; directories, FIFOs, sockets and devices skipped without being opened;
// nothing inside the hidden folder (the configuration folder) is ever offered.
class CSharedFolderScan final
{
public:
    static constexpr uint64_t MAX_SHARED_FILE_SIZE = 1ull << 38;

    CSharedFolderScan(bool resolveLinks, const QString& hiddenFolder);

    // The entries of one folder, in the file system's order. A folder that cannot be read is logged, unless it is
    // missing.
    std::vector<SharedFolderEntry> ReadFolder(const QString& folder) const;
    // The entry of one file shared on its own; empty when it is missing or may not be shared.
    std::optional<SharedFolderEntry> ReadFile(const QString& path) const;

private:
    std::optional<SharedFolderEntry> Inspect(int folderFd, const QString& folder, const QByteArray& name) const;
    std::optional<SharedFolderEntry> ResolveLink(const QString& linkFolder, const QString& linkPath) const;
    bool IsHidden(const QString& canonicalPath) const;

    bool resolveLinks = false;
    QString hiddenFolder;
};
