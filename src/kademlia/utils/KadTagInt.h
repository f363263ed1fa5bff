#pragma once

#include "kademlia/utils/KadTag.h"

namespace Kademlia
{
// An unsigned integer tag. The generic form (TagTypeUInt) holds 64 bits and is written in the smallest integer
// type that holds its value.
template <typename T, uint8_t TYPE> class CKadTagInteger final : public CKadTag
{
public:
    CKadTagInteger(QByteArray tagName, T tagValue) : CKadTag(TYPE, std::move(tagName)), value(tagValue) {}

    std::unique_ptr<CKadTag> Copy() const override { return std::make_unique<CKadTagInteger>(*this); }
    uint64_t GetInt() const override { return value; }

    CKadTagInteger(const CKadTagInteger&) = default;

private:
    T value;
};

using CKadTagUInt8 = CKadTagInteger<uint8_t, TagTypeUInt8>;
using CKadTagUInt16 = CKadTagInteger<uint16_t, TagTypeUInt16>;
using CKadTagUInt32 = CKadTagInteger<uint32_t, TagTypeUInt32>;
using CKadTagUInt64 = CKadTagInteger<uint64_t, TagTypeUInt64>;
using CKadTagUInt = CKadTagInteger<uint64_t, TagTypeUInt>;
} // namespace Kademlia
