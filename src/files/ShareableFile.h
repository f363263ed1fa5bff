/*
 * Adds three path strings and a verified flag to the abstract file; the setters store what they
 * are given, so keeping the paths consistent with one another is up to the caller.
 */
#pragma once

#include "files/AbstractFile.h"

// A file with a place on disk.
class CShareableFile : public CAbstractFile
{
public:
    CShareableFile() = default;
    CShareableFile(const CShareableFile&) = default;

    // Ignored at this level: the call has no effect unless a derived class overrides it.
    void UpdateRatingCommentAvailability(bool) override {}

    const QString& GetPath() const { return folder; }
    void SetPath(const QString& path) { folder = path; }
    const QString& GetFilePath() const { return filePath; }
    void SetFilePath(const QString& path) { filePath = path; }
    const QString& GetSharedDirectory() const { return sharedFolder; }
    void SetSharedDirectory(const QString& path) { sharedFolder = path; }
    bool IsFileTypeVerified() const { return fileTypeVerified; }
    void SetFileTypeVerified(bool verified) { fileTypeVerified = verified; }

protected:
    QString folder;
    QString filePath;
    QString sharedFolder;
    bool fileTypeVerified = false;
};
