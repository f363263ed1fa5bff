#include "gui/controls/CollationKeyCache.h"

const CNoCaseSortKey& CCollationKeyCache::KeyOf(const void* owner, const QString& text)
{
    auto found = keys.find(owner);
    if (found == keys.end())
        found = keys.emplace(owner, SKey{text, CNoCaseSortKey(text)}).first;
    else if (!found->second.text.isSharedWith(text) && found->second.text != text)
        found->second = SKey{text, CNoCaseSortKey(text)};
    return found->second.key;
}

int CCollationKeyCache::Compare(const void* ownerA, const QString& textA, const void* ownerB, const QString& textB)
{
    if (textA == textB)
        return 0;
    return KeyOf(ownerA, textA).Compare(KeyOf(ownerB, textB));
}
