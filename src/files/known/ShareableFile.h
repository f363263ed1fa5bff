#pragma once

#include "files/known/AbstractFile.h"

class CKnownFile;

// A file with a place on disk.
class CShareableFile : public CAbstractFile
{
public:
    CShareableFile() = default;
    CShareableFile(const CShareableFile&) = default;

    void UpdateRatingCommentAvailability(bool) override {}
    // The tool-tip text; "<br_head>" marks where the tip draws a separator line.
    virtual QString BuildInfoText() const;
    // The file as a known file, or null for one that is only a file on disk: a list sort asks it for every pair.
    virtual const CKnownFile* AsKnownFile() const { return nullptr; }

    const QString& GetPath() const { return folder; }
    void SetPath(const QString& path) { folder = path; }
    const QString& GetFilePath() const { return filePath; }
    void SetFilePath(const QString& path) { filePath = path; }
    const QString& GetSharedDirectory() const { return sharedFolder; }
    void SetSharedDirectory(const QString& path) { sharedFolder = path; }
    bool IsFileTypeVerified() const { return fileTypeVerified; }
    void SetFileTypeVerified(bool verified) { fileTypeVerified = verified; }

protected:
    QString FolderWithoutTrailingSeparator() const;
    QString TypeTextOrDash() const;

    QString folder;
    QString filePath;
    QString sharedFolder;
    bool fileTypeVerified = false;
};
