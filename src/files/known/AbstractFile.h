#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class CTag;
namespace Kademlia
{
class CEntry;
}

using FileHash = std::array<uint8_t, 16>;

struct FileHashHasher
{
    size_t operator()(const FileHash& hash) const;
};

// What a file is known by on the network: name, eD2k hash, size, type and further attributes as tags.
class CAbstractFile
{
public:
    CAbstractFile();
    CAbstractFile(const CAbstractFile& other);
    CAbstractFile& operator=(const CAbstractFile&) = delete;
    virtual ~CAbstractFile();

    virtual void SetFileName(const QString& name, bool replaceInvalidChars = false, bool deriveFileType = true,
                             bool removeControlChars = false);
    virtual void SetFileType(const QString& type) { fileType = type; }
    // The type a peer's type tag names. "Pro", which older clients give every program and archive, yields to the
    // type the name's extension gives when there is one; an empty text leaves the type as it is.
    void TakeFileTypeTag(const QString& typeText);
    virtual void SetFileSize(uint64_t size) { fileSize = size; }
    virtual bool IsPartFile() const { return false; }
    virtual void UpdateRatingCommentAvailability(bool forceRedraw) = 0;

    const QString& GetFileName() const { return fileName; }
    QString GetFileTypeDisplayName() const;
    // The user's own comment and rating, read from fileinfo.ini on first use.
    const QString& GetFileComment();
    uint32_t GetFileRating();
    const QString& GetFileType() const { return fileType; }
    uint64_t GetFileSize() const { return fileSize; }
    const FileHash& GetFileHash() const { return fileHash; }
    void SetFileHash(const uint8_t* hash);
    bool HasNullHash() const;

    // The notes other users published in Kademlia for this hash: their ratings and comments.
    const std::list<std::unique_ptr<Kademlia::CEntry>>& GetKadNotes() const { return kadNotes; }
    // Takes the note unless one of the same source is listed; a refused note stays with the caller.
    bool AddKadNote(std::unique_ptr<Kademlia::CEntry>& entry);
    // Drops the notes whose description holds a word of the "CommentFilter" setting.
    void RefilterKadNotes();
    uint32_t GetUserRating() const { return userRating; }
    bool HasComment() const { return hasComment; }
    bool IsKadCommentSearchRunning() const { return notesSearchRunning; }
    void SetNotesSearchRunning(bool running);

    const std::vector<std::unique_ptr<CTag>>& GetTags() const { return tags; }
    CTag* GetTag(uint8_t id) const;
    CTag* GetTagOfType(uint8_t id, uint8_t type) const;
    uint32_t GetUInt32Tag(uint8_t id) const;
    bool TryGetUInt32Tag(uint8_t id, uint32_t& value) const;
    void SetUInt32Tag(uint8_t id, uint32_t value);
    QString GetStringTag(uint8_t id) const;
    uint64_t GetSizeTag() const;
    void SetFileNameTag(const QString& name);
    void AddTagUnique(std::unique_ptr<CTag> tag);
    void AddTag(std::unique_ptr<CTag> tag);
    void DeleteTag(const CTag* tag);
    void DeleteSizeHighTag();
    void ClearTags();
    void CopyTags(const std::vector<std::unique_ptr<CTag>>& source);

protected:
    // Adds the notes' descriptions and non-zero ratings to what the caller gathered from elsewhere, then keeps
    // whether any comment exists and the rounded mean rating; true when either changed.
    bool StoreRatingAndComment(bool otherComment, uint32_t otherRatingSum, uint32_t otherRatingCount);

    static QString FileInfoPath();
    void LoadComment();

    QString fileName;
    FileHash fileHash{};
    uint64_t fileSize = 0;
    QString comment;
    uint32_t rating = 0;
    bool commentLoaded = false;
    uint32_t userRating = 0;
    bool hasComment = false;
    bool notesSearchRunning = false;
    QString fileType;
    std::vector<std::unique_ptr<CTag>> tags;
    std::list<std::unique_ptr<Kademlia::CEntry>> kadNotes;
};
