#pragma once

#include "kademlia/utils/KadTag.h"
#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <list>
#include <memory>

namespace Kademlia
{
class CDataIO;

// One entry of the distributed index: a source of a file, a note on a file or, as CKeyEntry, a file under a
// keyword. The key id is what the entry is stored under (keyword or file), the source id what it is stored as
// (file, or the publishing node). A note carries the description in the string tag named "\x0B" and the rating
// in the integer tag named "\xF7".
class CEntry
{
public:
    static constexpr const char* TAG_DESCRIPTION = "\x0B";
    static constexpr const char* TAG_FILERATING = "\xF7";

    // Every result of a search answer is built in a scratch buffer of this size before it joins a datagram; an
    // entry whose answer form does not fit is not stored, and a stored one that outgrew it is left out of answers.
    static constexpr uint32_t ANSWER_BUFFER_SIZE = 2048;

    struct structFileNameEntry
    {
        QString fileName;
        uint32_t popularity = 1;
    };

    CEntry() = default;
    CEntry& operator=(const CEntry&) = delete;
    virtual ~CEntry() = default;

    // A plain entry with the same fields, names and copies of every tag; a keyword entry's publishers stay behind.
    virtual std::unique_ptr<CEntry> Copy() const;
    virtual bool IsKeyEntry() const { return false; }

    // Drops every name and keeps this one with popularity 1.
    void SetFileName(const QString& name);
    // The most popular name, the first of equal ones; empty without names.
    QString GetCommonFileName() const;
    QString GetCommonFileNameLowerCase() const;

    // The stored tags, plus one for a name and one for a non-zero size: what the tag list of the entry holds.
    uint32_t GetTagCount() const;
    // The first integer tag of that name; with includeVirtual the size tag falls back to the size field.
    bool GetIntTagValue(const char* name, uint64_t& value, bool includeVirtual = true) const;
    uint64_t GetIntTagValueOrZero(const char* name) const;
    // The first string tag of that name; empty without one.
    QString GetStrTagValue(const char* name) const;
    void AddTag(std::unique_ptr<CKadTag> tag) { tags.push_back(std::move(tag)); }
    const TagList& GetTags() const { return tags; }

    // The tag list with room for extraCount tags that the caller writes after it: the count, the name, the size,
    // the stored tags. A list that would hold more than the count byte can say throws CIOException.
    void WriteTagListWithPublishInfo(CDataIO& out, uint32_t extraCount) const;
    // Whether the largest answer form of the entry (answer id, tag list and, for a keyword entry, the publish
    // information) fits ANSWER_BUFFER_SIZE.
    bool FitsAnswerBuffer() const;

    // Kad byte order: the first octet is the most significant byte.
    uint32_t ip = 0;
    uint16_t tcpPort = 0;
    uint16_t udpPort = 0;
    CKadUInt128 keyID;
    CKadUInt128 sourceID;
    uint64_t size = 0;
    // Seconds since 1970 after which the entry is dropped; 0 for notes.
    uint32_t lifetime = 0;
    bool source = false;
    std::list<structFileNameEntry> fileNames;

protected:
    // The fields and deep copies of the tags, for Copy.
    CEntry(const CEntry& other);

    TagList tags;
};
} // namespace Kademlia
