#include "kademlia/store/Entry.h"

#include <cstring>

namespace Kademlia
{
namespace
{
bool HasName(const CTag& tag, const char* name)
{
    return tag.HasName() && std::strcmp(tag.GetName(), name) == 0;
}
} // namespace

QString CEntry::GetStrTagValue(const char* name) const
{
    for (const CTag& tag : tags)
        if (HasName(tag, name) && tag.IsStr())
            return tag.GetStr();
    return {};
}

uint64_t CEntry::GetIntTagValueOrZero(const char* name) const
{
    for (const CTag& tag : tags)
        if (HasName(tag, name) && (tag.IsInt() || tag.IsInt64()))
            return tag.GetInt64();
    return 0;
}
} // namespace Kademlia
