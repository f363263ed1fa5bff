#include "files/known/AbstractFile.h"

#include "core/fs/FileTypes.h"
#include "core/crypto/Hash16.h"
#include "core/crypto/HashCoding.h"
#include "core/settings/Ini.h"
#include "core/io/Tag.h"
#include "core/settings/CommentFilter.h"
#include "core/settings/PreferenceStore.h"
#include "kademlia/store/Entry.h"

#include <algorithm>

size_t FileHashHasher::operator()(const FileHash& hash) const
{
    return HashKey16(hash.data());
}

CAbstractFile::CAbstractFile() = default;

CAbstractFile::CAbstractFile(const CAbstractFile& other)
    : fileName(other.fileName), fileHash(other.fileHash), fileSize(other.fileSize), comment(other.comment),
      rating(other.rating), commentLoaded(other.commentLoaded), userRating(other.userRating),
      hasComment(other.hasComment), notesSearchRunning(other.notesSearchRunning), fileType(other.fileType)
{
    CopyTags(other.tags);
    for (const auto& note : other.kadNotes)
        kadNotes.push_back(note->Copy());
}

CAbstractFile::~CAbstractFile() = default;

void CAbstractFile::SetFileName(const QString& name, bool replaceInvalidChars, bool deriveFileType,
                                bool removeControlChars)
{
    fileName = name;
    if (replaceInvalidChars)
    {
        for (QChar invalid : {u'/', u'>', u'<', u'*', u':', u'?', u'"', u'\\', u'|'})
            fileName.replace(invalid, QLatin1Char('-'));
    }
    if (deriveFileType)
        SetFileType(GetEd2kFileTypeName(fileName));
    if (removeControlChars)
        fileName.removeIf([](QChar c) { return c.unicode() <= 31; });
}

void CAbstractFile::TakeFileTypeTag(const QString& typeText)
{
    if (typeText.isEmpty())
        return;
    const QString derived = typeText == u"Pro" ? GetEd2kFileTypeName(fileName) : QString();
    SetFileType(derived.isEmpty() ? typeText : derived);
}

bool CAbstractFile::AddKadNote(std::unique_ptr<Kademlia::CEntry>& entry)
{
    for (const auto& note : kadNotes)
        if (note->sourceID == entry->sourceID)
            return false;
    kadNotes.push_front(std::move(entry));
    UpdateRatingCommentAvailability(true);
    return true;
}

void CAbstractFile::RefilterKadNotes()
{
    const QStringList words = CommentFilterWords();
    if (words.isEmpty())
        return;
    kadNotes.remove_if([&words](const std::unique_ptr<Kademlia::CEntry>& note)
                       { return HitsCommentFilter(note->GetStrTagValue(Kademlia::CEntry::TAG_DESCRIPTION), words); });
    UpdateRatingCommentAvailability(true);
}

void CAbstractFile::SetNotesSearchRunning(bool running)
{
    if (running == notesSearchRunning)
        return;
    notesSearchRunning = running;
    UpdateRatingCommentAvailability(true);
}

bool CAbstractFile::StoreRatingAndComment(bool otherComment, uint32_t otherRatingSum, uint32_t otherRatingCount)
{
    bool withComment = otherComment;
    uint64_t sum = otherRatingSum;
    uint64_t count = otherRatingCount;
    for (const auto& note : kadNotes)
    {
        if (!note->GetStrTagValue(Kademlia::CEntry::TAG_DESCRIPTION).isEmpty())
            withComment = true;
        if (const uint64_t noteRating = note->GetIntTagValueOrZero(Kademlia::CEntry::TAG_FILERATING))
        {
            sum += noteRating;
            ++count;
        }
    }
    // The mean rounded half up, in whole numbers.
    const auto newRating = static_cast<uint32_t>(count == 0 ? 0 : (2 * sum + count) / (2 * count));
    const bool changed = withComment != hasComment || newRating != userRating;
    hasComment = withComment;
    userRating = newRating;
    return changed;
}

QString CAbstractFile::GetFileTypeDisplayName() const
{
    const QString display = GetEd2kFileTypeDisplayName(fileType);
    return display.isEmpty() ? fileType : display;
}

QString CAbstractFile::FileInfoPath()
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("fileinfo.ini");
}

void CAbstractFile::LoadComment()
{
    CIni ini(FileInfoPath(), HashToHexString(fileHash.data()));
    comment = ini.GetStringUTF8(QStringLiteral("Comment")).left(128);
    rating = static_cast<uint32_t>(ini.GetInt(QStringLiteral("Rate"), 0));
    commentLoaded = true;
}

const QString& CAbstractFile::GetFileComment()
{
    if (!commentLoaded)
        LoadComment();
    return comment;
}

uint32_t CAbstractFile::GetFileRating()
{
    if (!commentLoaded)
        LoadComment();
    return rating;
}

void CAbstractFile::SetFileHash(const uint8_t* hash)
{
    std::copy_n(hash, fileHash.size(), fileHash.begin());
}

bool CAbstractFile::HasNullHash() const
{
    return std::all_of(fileHash.begin(), fileHash.end(), [](uint8_t b) { return b == 0; });
}

CTag* CAbstractFile::GetTag(uint8_t id) const
{
    for (const auto& tag : tags)
        if (!tag->HasName() && tag->GetNameID() == id)
            return tag.get();
    return nullptr;
}

CTag* CAbstractFile::GetTagOfType(uint8_t id, uint8_t type) const
{
    for (const auto& tag : tags)
        if (!tag->HasName() && tag->GetNameID() == id && tag->GetType() == type)
            return tag.get();
    return nullptr;
}

uint32_t CAbstractFile::GetUInt32Tag(uint8_t id) const
{
    uint32_t value = 0;
    return TryGetUInt32Tag(id, value) ? value : 0;
}

bool CAbstractFile::TryGetUInt32Tag(uint8_t id, uint32_t& value) const
{
    const CTag* tag = GetTagOfType(id, TagTypeUInt32);
    if (!tag)
        return false;
    value = tag->GetInt();
    return true;
}

void CAbstractFile::SetUInt32Tag(uint8_t id, uint32_t value)
{
    for (auto& tag : tags)
        if (!tag->HasName() && tag->GetNameID() == id && tag->GetType() == TagTypeUInt32)
        {
            tag = std::make_unique<CTag>(CTag::CTagIntById(id, value));
            return;
        }
    tags.push_back(std::make_unique<CTag>(CTag::CTagIntById(id, value)));
}

QString CAbstractFile::GetStringTag(uint8_t id) const
{
    const CTag* tag = GetTagOfType(id, TagTypeString);
    return tag ? tag->GetStr() : QString();
}

uint64_t CAbstractFile::GetSizeTag() const
{
    const CTag* tag = GetTag(0x02);
    if (tag && (tag->GetType() == TagTypeUInt64 || tag->GetType() == TagTypeUInt32))
        return tag->GetInt64();
    return 0;
}

void CAbstractFile::SetFileNameTag(const QString& name)
{
    for (auto& tag : tags)
        if (!tag->HasName() && tag->GetNameID() == 0x01 && tag->GetType() == TagTypeString)
        {
            tag->SetStr(name);
            return;
        }
    tags.push_back(std::make_unique<CTag>(CTag::CTagString(uint8_t(0x01), name)));
}

void CAbstractFile::AddTagUnique(std::unique_ptr<CTag> tag)
{
    for (auto& existing : tags)
    {
        if (existing->GetType() != tag->GetType())
            continue;
        const bool sameId = !existing->HasName() && !tag->HasName() && existing->GetNameID() != 0 &&
                            existing->GetNameID() == tag->GetNameID();
        const bool sameName = existing->HasName() && tag->HasName() &&
                              QByteArray(existing->GetName()).compare(tag->GetName(), Qt::CaseInsensitive) == 0;
        if (sameId || sameName)
        {
            existing = std::move(tag);
            return;
        }
    }
    tags.push_back(std::move(tag));
}

void CAbstractFile::DeleteTag(const CTag* tag)
{
    const auto found = std::find_if(tags.begin(), tags.end(), [tag](const auto& entry) { return entry.get() == tag; });
    if (found != tags.end())
        tags.erase(found);
}

void CAbstractFile::AddTag(std::unique_ptr<CTag> tag)
{
    tags.push_back(std::move(tag));
}

void CAbstractFile::ClearTags()
{
    tags.clear();
}

void CAbstractFile::DeleteSizeHighTag()
{
    if (const CTag* tag = GetTag(0x3A))
        DeleteTag(tag);
}

void CAbstractFile::CopyTags(const std::vector<std::unique_ptr<CTag>>& source)
{
    for (const auto& tag : source)
        tags.push_back(std::make_unique<CTag>(*tag));
}
