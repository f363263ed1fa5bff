/*
 * Keeps a tag's binary value in a byte array of its own, so the caller's bytes are no longer
 * needed after construction.
 */
#pragma once

#include "kademlia/utils/KadTag.h"

namespace Kademlia
{
// A short binary value of at most 255 bytes.
class CKadTagBsob final : public CKadTag
{
public:
    CKadTagBsob(QByteArray tagName, const uint8_t* bytes, uint8_t size)
        : CKadTag(TagTypeBsob, std::move(tagName)), value(reinterpret_cast<const char*>(bytes), size)
    {
    }
    CKadTagBsob(const CKadTagBsob&) = default;

    std::unique_ptr<CKadTag> Copy() const override { return std::make_unique<CKadTagBsob>(*this); }
    const uint8_t* GetBsob() const override { return reinterpret_cast<const uint8_t*>(value.constData()); }
    // The constructor takes the size as a uint8_t, so this cast cannot lose anything.
    uint8_t GetBsobSize() const override { return uint8_t(value.size()); }

private:
    QByteArray value;
};
} // namespace Kademlia
