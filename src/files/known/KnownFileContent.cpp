/*
 * Works out the content type of a known file. A download judges itself by the bytes it has, while
 * a complete file is handed to the shared detector through a small adapter.
 */
#include "files/known/KnownFileContent.h"

#include "core/fs/FileTypes.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"

namespace
{
// Content detection of a complete file: every byte is there.
class CCompleteFileContent final : public CContentTypeSource
{
public:
    explicit CCompleteFileContent(const CKnownFile& known) : file(known) {}
    QString GetFilePath() const override { return file.GetFilePath(); }
    QString GetFileName() const override { return file.GetFileName(); }
    uint64_t GetFileSize() const override { return file.GetFileSize(); }
    bool IsPartFile() const override { return false; }
    bool IsComplete(uint64_t, uint64_t) const override { return true; }

private:
    const CKnownFile& file;
};
} // namespace

int GetKnownFileContentType(const CKnownFile& file, bool allowExtension)
{
    // This test comes first because a download is also a CKnownFile: the adapter below would
    // report its missing bytes as present.
    if (const auto* download = dynamic_cast<const CPartFile*>(&file))
        return download->GetContentType(allowExtension);
    CCompleteFileContent content(file);
    return GetFileTypeByContent(content, allowExtension);
}
