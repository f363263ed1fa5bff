/*
 * Carries a hash inside a tag as its own copy, handed out as a pointer that lives as long as the
 * tag.
 */
#pragma once

#include "kademlia/utils/KadTag.h"

#include <array>
#include <cstring>

namespace Kademlia
{
// A 16-byte hash tag.
class CKadTagHash final : public CKadTag
{
public:
    CKadTagHash(QByteArray tagName, const uint8_t* hash) : CKadTag(TagTypeHash16, std::move(tagName))
    {
        // Always reads 16 bytes, so the source must hold at least that many.
        std::memcpy(value.data(), hash, value.size());
    }
    CKadTagHash(const CKadTagHash&) = default;

    std::unique_ptr<CKadTag> Copy() const override { return std::make_unique<CKadTagHash>(*this); }
    const uint8_t* GetHash() const override { return value.data(); }

private:
    std::array<uint8_t, 16> value{};
};
} // namespace Kademlia
