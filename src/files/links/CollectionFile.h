#pragma once

#include "files/known/AbstractFile.h"

#include <memory>

class CFileDataIO;

// One entry of a collection: the hash, size and name of a file, and the comment and rating its author gave it,
// all kept as the entry's tags.
class CCollectionFile final : public CAbstractFile
{
public:
    CCollectionFile() = default;
    CCollectionFile(const CCollectionFile& other) = default;

    // The entry for a file the user has: its name, size and hash, and its comment and rating when it has them.
    static std::unique_ptr<CCollectionFile> CreateFromKnownFile(CAbstractFile& file);
    // An entry as a collection file holds it: a tag count and the tags. A short or damaged stream throws
    // CFileException.
    static std::unique_ptr<CCollectionFile> CreateFromData(CFileDataIO& data);
    // Takes the file named by an eD2k file link; false, with the reason logged, for any other text.
    bool InitFromLink(const QString& linkText);
    void WriteCollectionInfo(CFileDataIO& data) const;

    void UpdateRatingCommentAvailability(bool forceRedraw) override;
};
