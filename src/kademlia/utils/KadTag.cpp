/*
 * Orders a tag's name against a text, keeping just the sign of strcmp.
 */
#include "kademlia/utils/KadTag.h"

#include <cstring>

namespace Kademlia
{
int CKadTag::CompareName(const char* text) const
{
    const int result = std::strcmp(name.constData(), text);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}
} // namespace Kademlia
