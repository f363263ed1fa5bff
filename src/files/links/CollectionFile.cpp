/*
 * Makes collection entries from a file the program has, from a stored tag stream or from an eD2k
 * link, and writes them back as tags. Name, hash and size are held twice, in the fields of the
 * base class and as tags. WriteCollectionInfo saves the tags alone, so a change made only to a
 * field is not stored.
 */
#include "files/links/CollectionFile.h"

#include "core/io/FileDataIO.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/links/ED2KLink.h"
#include "kademlia/store/Entry.h"

namespace
{
constexpr uint32_t STRING_INVALID_LINK_REASON = 277;
constexpr uint32_t STRING_INVALID_LINK = 278;
constexpr uint32_t STRING_NOT_A_FILE_LINK = 479;
} // namespace

// The file type is copied to the field but gets no tag. When the written entry is read again,
// CreateFromData finds no type tag and takes the type from the name's extension.
std::unique_ptr<CCollectionFile> CCollectionFile::CreateFromKnownFile(CAbstractFile& file)
{
    auto entry = std::make_unique<CCollectionFile>();
    entry->fileName = file.GetFileName();
    entry->fileHash = file.GetFileHash();
    entry->fileSize = file.GetFileSize();
    entry->fileType = file.GetFileType();
    entry->AddTag(std::make_unique<CTag>(CTag::CTagHash(FT_FILEHASH, file.GetFileHash().data())));
    entry->AddTag(std::make_unique<CTag>(CTag::CTagIntById(FT_FILESIZE, file.GetFileSize(), true)));
    entry->AddTag(std::make_unique<CTag>(CTag::CTagString(FT_FILENAME, file.GetFileName())));
    if (const QString& comment = file.GetFileComment(); !comment.isEmpty())
        entry->AddTag(std::make_unique<CTag>(CTag::CTagString(FT_FILECOMMENT, comment)));
    // A rating of 0 means unrated and, like an empty comment, gets no tag.
    if (const uint32_t rating = file.GetFileRating(); rating != 0)
        entry->AddTag(std::make_unique<CTag>(CTag::CTagIntById(FT_FILERATING, rating)));
    entry->UpdateRatingCommentAvailability(false);
    return entry;
}

std::unique_ptr<CCollectionFile> CCollectionFile::CreateFromData(CFileDataIO& data)
{
    auto entry = std::make_unique<CCollectionFile>();
    const uint32_t count = data.ReadUInt32();
    for (uint32_t i = 0; i < count; ++i)
        entry->AddTag(std::make_unique<CTag>(CTag::CTagFromFile(data, true)));
    // The lookups start after all tags are read, so the stream may hold them in any order. An
    // entry without a hash tag of this type keeps the hash it was constructed with.
    if (const CTag* hash = entry->GetTagOfType(FT_FILEHASH, TagTypeHash16))
        entry->SetFileHash(hash->GetHash());
    // Read before the name is set, because its being empty decides whether the name may determine
    // the type.
    const QString typeText = entry->GetStringTag(FT_FILETYPE);
    // Without a type tag the name's extension gives the type.
    entry->SetFileName(entry->GetStringTag(FT_FILENAME), false, typeText.isEmpty());
    entry->TakeFileTypeTag(typeText);
    entry->SetFileSize(entry->GetSizeTag());
    return entry;
}

bool CCollectionFile::InitFromLink(const QString& linkText)
{
    try
    {
        // Parsing and the kind test come before the first AddTag, so a refused link leaves the
        // entry as it was. Both report failure by throwing a QString, the one type caught below.
        const auto link = CED2KLink::ParseLink(linkText);
        const CED2KFileLink* fileLink = link->GetFileLink();
        if (!fileLink)
            throw LoadResourceString(STRING_NOT_A_FILE_LINK);
        const uint64_t size = fileLink->GetSize().toULongLong();
        AddTag(std::make_unique<CTag>(CTag::CTagHash(FT_FILEHASH, fileLink->GetHashKey().data())));
        SetFileHash(fileLink->GetHashKey().data());
        AddTag(std::make_unique<CTag>(CTag::CTagIntById(FT_FILESIZE, size, true)));
        SetFileSize(size);
        AddTag(std::make_unique<CTag>(CTag::CTagString(FT_FILENAME, fileLink->GetName())));
        SetFileName(fileLink->GetName(), false, false);
        return true;
    }
    catch (const QString& error)
    {
        WriteLogErrorFlags(LogFlagStatusBar,
                           ResText(STRING_INVALID_LINK, ResText(STRING_INVALID_LINK_REASON, error)));
        return false;
    }
}

// The counterpart of CreateFromData: a 32-bit count, then that many tags. The count must match the
// tags written, or the reader would run into the next entry.
void CCollectionFile::WriteCollectionInfo(CFileDataIO& data) const
{
    data.WriteUInt32(uint32_t(GetTags().size()));
    for (const auto& tag : GetTags())
        tag->WriteCompactTag(data, StrEncodingRawUtf8);
}

void CCollectionFile::UpdateRatingCommentAvailability(bool /*forceRedraw*/)
{
    // An entry is rated and commented only by the notes others published; its own tags are the author's.
    StoreRatingAndComment(false, 0, 0);
}
