#pragma once

#include "files/shared/OrderedPathSet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// Where the shared files come from, as the settings give it. Folders are canonical with a trailing '/'.
struct SharedFolderSettings
{
    QString incomingFolder;
    // The incoming folders of the categories after the first.
    std::vector<QString> categoryIncomingFolders;
    std::vector<QString> sharedFolders;
    bool resolveSharedShellLinks = false;
    // Never offered, whatever is shared.
    QString configFolder;

    // As the settings store holds them now.
    static SharedFolderSettings FromPreferences();
};

// Decides which folders and paths are shared: the folder settings, the files shared one by one and the files
// excluded one by one (kept in sharedfiles.dat), and the pseudonyms that stand for folders towards peers.
class CSharedFolderSet final
{
public:
    static constexpr const char* FILE_NAME = "sharedfiles.dat";
    static constexpr unsigned MAX_PSEUDONYM_SUFFIX = 201;

    explicit CSharedFolderSet(SharedFolderSettings settings);

    const SharedFolderSettings& GetSettings() const { return settings; }
    void SetSettings(SharedFolderSettings value);
    const QStringList& GetSingleSharedFiles() const { return singleSharedFiles.List(); }
    const QStringList& GetExcludedFiles() const { return excludedFiles.List(); }

    bool IsPathShared(const QString& folder, const QString& filePath, bool incomingOnly = false) const;
    bool IsExcluded(const QString& path) const { return excludedFiles.Contains(path); }
    bool HasSingleSharedFilesIn(const QString& folder) const;
    // False when the folder is shared already; else it is added to the shared folders.
    bool AddSharedFolder(const QString& folder);

    // The list side of sharing one file: false when it is shared already and was not excluded.
    bool ShareSingleFile(const QString& path);
    // The list side of excluding one file: false when it is not shared or lies in an incoming folder.
    bool UnshareSingleFile(const QString& path);

    // The name a peer sees for a shared folder; empty when the folder is not shared or no free name was found.
    QString GetPseudoDirName(const QString& folder);
    QString GetDirNameByPseudo(const QString& pseudonym) const;
    void ClearPseudonyms() { pseudonyms.clear(); }

    // sharedfiles.dat in the configuration folder.
    bool SaveSingleSharedFiles() const;
    void LoadSingleSharedFiles();

    static QString FolderOf(const QString& path);

private:
    bool IsIncomingFolder(const QString& folder) const;
    QString FilePath() const;

    SharedFolderSettings settings;
    COrderedPathSet singleSharedFiles;
    COrderedPathSet excludedFiles;
    std::map<QString, QString> pseudonyms;
};
