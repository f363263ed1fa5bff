#pragma once

#include "core/io/Tag.h"
#include "kademlia/utils/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kademlia
{
// One entry of the distributed index. As a note on a file it carries the publisher's source id, the
// description in the string tag named "\x0B" and the rating in the integer tag named "\xF7".
class CEntry
{
public:
    static constexpr const char* TAG_DESCRIPTION = "\x0B";
    static constexpr const char* TAG_FILERATING = "\xF7";

    CEntry() = default;
    CEntry(const CEntry&) = default;
    CEntry& operator=(const CEntry&) = delete;
    virtual ~CEntry() = default;

    virtual std::unique_ptr<CEntry> Copy() const { return std::make_unique<CEntry>(*this); }

    // The value of the first tag with this name and type; empty or 0 when there is none.
    QString GetStrTagValue(const char* name) const;
    uint64_t GetIntTagValueOrZero(const char* name) const;
    void AddTag(CTag tag) { tags.push_back(std::move(tag)); }

    CKadUInt128 sourceID;

private:
    std::vector<CTag> tags;
};
} // namespace Kademlia
