/*
 * Keeps the names, size and tags of an index entry and writes them in the form an answer carries.
 * Name and size live in fields and become tags only on writing, so GetTagCount and
 * WriteTagListWithPublishInfo must agree on when each is included. FitsAnswerBuffer uses the same
 * writer for a trial run.
 */
#include "kademlia/store/Entry.h"

#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadLowerCase.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"
#include "kademlia/utils/KadTagStr.h"

#include <cstring>
#include <limits>

namespace Kademlia
{
CEntry::CEntry(const CEntry& other)
    : ip(other.ip), tcpPort(other.tcpPort), udpPort(other.udpPort), keyID(other.keyID), sourceID(other.sourceID),
      size(other.size), lifetime(other.lifetime), source(other.source), fileNames(other.fileNames)
{
    // The tags are owned through unique pointers, so each one is cloned and the two entries share
    // nothing.
    for (const std::unique_ptr<CKadTag>& tag : other.tags)
        tags.push_back(tag->Copy());
}

std::unique_ptr<CEntry> CEntry::Copy() const
{
    // The copy constructor is protected, so make_unique could not call it.
    return std::unique_ptr<CEntry>(new CEntry(*this));
}

void CEntry::SetFileName(const QString& name)
{
    fileNames.clear();
    fileNames.push_back({name, 1});
}

QString CEntry::GetCommonFileName() const
{
    const structFileNameEntry* best = nullptr;
    for (const structFileNameEntry& name : fileNames)
        if (best == nullptr || name.popularity > best->popularity)
            best = &name;
    return best != nullptr ? best->fileName : QString();
}

QString CEntry::GetCommonFileNameLowerCase() const
{
    QString name = GetCommonFileName();
    KadTagStrMakeLower(name);
    return name;
}

uint32_t CEntry::GetTagCount() const
{
    // Three stored tags with a name and a non-zero size give 5.
    return uint32_t(tags.size()) + (GetCommonFileName().isEmpty() ? 0 : 1) + (size != 0 ? 1 : 0);
}

bool CEntry::GetIntTagValue(const char* name, uint64_t& value, bool includeVirtual) const
{
    // A stored integer tag wins over the size field.
    for (const std::unique_ptr<CKadTag>& tag : tags)
        if (tag->IsInt() && tag->CompareName(name) == 0)
        {
            value = tag->GetInt();
            return true;
        }
    // This succeeds even when size is 0, so true does not mean that the size is known.
    if (includeVirtual && std::strcmp(name, TAG_FILESIZE) == 0)
    {
        value = size;
        return true;
    }
    return false;
}

uint64_t CEntry::GetIntTagValueOrZero(const char* name) const
{
    uint64_t value = 0;
    return GetIntTagValue(name, value) ? value : 0;
}

QString CEntry::GetStrTagValue(const char* name) const
{
    for (const std::unique_ptr<CKadTag>& tag : tags)
        if (tag->type == TagTypeString && tag->CompareName(name) == 0)
            return tag->GetStr();
    return {};
}

void CEntry::WriteTagListWithPublishInfo(CDataIO& out, uint32_t extraCount) const
{
    // 255 tags still pass and 256 throw, before anything has been written.
    const uint32_t count = extraCount + GetTagCount();
    // A count the byte cannot hold would make every tag after it unreadable.
    if (count > std::numeric_limits<uint8_t>::max())
        throw CIOException(CIOException::ERR_END_OF_BUFFER);
    out.WriteUInt8(uint8_t(count));
    const QString name = GetCommonFileName();
    if (!name.isEmpty())
        out.writeTag(CKadTagStr(TAG_FILENAME, name));
    if (size != 0)
        out.writeTag(CKadTagUInt(TAG_FILESIZE, size));
    for (const std::unique_ptr<CKadTag>& tag : tags)
        out.writeTag(*tag);
}

bool CEntry::FitsAnswerBuffer() const
{
    uint8_t scratch[ANSWER_BUFFER_SIZE];
    CByteIO out(scratch, sizeof scratch);
    try
    {
        out.WriteUInt128(sourceID);
        // The 1 announced here is the publish tag written next, with the largest value in a fixed
        // 4-byte form. Too many tags and too many bytes both end in the catch.
        WriteTagListWithPublishInfo(out, IsKeyEntry() ? 1 : 0);
        if (IsKeyEntry())
            out.writeTag(CKadTagUInt32(TAG_PUBLISHINFO, std::numeric_limits<uint32_t>::max()));
        return true;
    }
    catch (const CIOException&)
    {
        return false;
    }
}
} // namespace Kademlia
