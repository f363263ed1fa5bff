#pragma once

#include "core/io/Tag.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kademlia
{
// A typed, named value of a Kademlia packet or store record. The name is bytes, usually one special tag id.
// The getters of the wrong kind give an empty value.
class CKadTag
{
public:
    CKadTag(uint8_t tagType, QByteArray tagName) : type(tagType), name(std::move(tagName)) {}
    virtual ~CKadTag() = default;
    CKadTag& operator=(const CKadTag&) = delete;

    virtual std::unique_ptr<CKadTag> Copy() const = 0;
    virtual QString GetStr() const { return {}; }
    virtual uint64_t GetInt() const { return 0; }
    virtual float GetFloat() const { return 0.0f; }
    virtual const uint8_t* GetBsob() const { return nullptr; }
    virtual uint8_t GetBsobSize() const { return 0; }
    virtual bool GetBool() const { return false; }
    virtual const uint8_t* GetHash() const { return nullptr; }

    bool IsInt() const
    {
        return type == TagTypeUInt32 || type == TagTypeUInt16 || type == TagTypeUInt8 || type == TagTypeUInt64 ||
               type == TagTypeUInt;
    }

    // The name against a text, byte by byte as unsigned values: -1, 0 or 1.
    int CompareName(const char* text) const;

    uint8_t type;
    QByteArray name;

protected:
    CKadTag(const CKadTag&) = default;
};

// The tags of one packet or record, owned.
using TagList = std::vector<std::unique_ptr<CKadTag>>;
} // namespace Kademlia
