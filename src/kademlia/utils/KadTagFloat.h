/*
 * Carries one float inside a tag, read back through the base class's GetFloat, while the getters
 * of other kinds keep their empty defaults.
 */
#pragma once

#include "kademlia/utils/KadTag.h"

namespace Kademlia
{
// A 32-bit IEEE float tag.
class CKadTagFloat final : public CKadTag
{
public:
    CKadTagFloat(QByteArray tagName, float tagValue) : CKadTag(TagTypeFloat32, std::move(tagName)), value(tagValue) {}
    CKadTagFloat(const CKadTagFloat&) = default;

    std::unique_ptr<CKadTag> Copy() const override { return std::make_unique<CKadTagFloat>(*this); }
    float GetFloat() const override { return value; }

private:
    float value;
};
} // namespace Kademlia
