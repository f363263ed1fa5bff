#pragma once

#include <cstddef>

class CKnownFile;

// What the shared-file index tells the shared-files window. The defaults do nothing, for a run without windows.
class CSharedFilesOutput
{
public:
    virtual ~CSharedFilesOutput() = default;

    virtual void ReloadFileList() {}
    virtual void AddFile(const CKnownFile*) {}
    // deletedFromDisk: the file is gone, so a row that stands for it in a shown folder goes too.
    virtual void RemoveFile(const CKnownFile*, bool /*deletedFromDisk*/) {}
    virtual void UpdateFile(const CKnownFile*) {}
    virtual void ShowFilesCount() {}
    // Files whose block hash tree is still to be computed; 0 when none.
    virtual void SetAICHHashing(size_t) {}
};
