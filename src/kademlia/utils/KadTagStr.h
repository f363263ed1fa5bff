/*
 * Carries a text inside a tag, read back through the base class's GetStr, while the getters of
 * other kinds keep their empty defaults.
 */
#pragma once

#include "kademlia/utils/KadTag.h"

namespace Kademlia
{
// A text tag; written as UTF-8.
class CKadTagStr final : public CKadTag
{
public:
    CKadTagStr(QByteArray tagName, QString tagValue)
        : CKadTag(TagTypeString, std::move(tagName)), value(std::move(tagValue))
    {
    }
    CKadTagStr(const CKadTagStr&) = default;

    std::unique_ptr<CKadTag> Copy() const override { return std::make_unique<CKadTagStr>(*this); }
    QString GetStr() const override { return value; }

private:
    QString value;
};
} // namespace Kademlia
