#include "gui/controls/CollationKeyCache.h"

#include "core/text/TextHelpers.h"

#include <QCollator>

const QCollatorSortKey& CCollationKeyCache::KeyOf(const void* owner, const QString& text)
{
    auto found = keys.find(owner);
    if (found == keys.end())
        found = keys.emplace(owner, SKey{text, LocaleCollatorNoCase().sortKey(text)}).first;
    else if (!found->second.text.isSharedWith(text) && found->second.text != text)
        found->second = SKey{text, LocaleCollatorNoCase().sortKey(text)};
    return found->second.key;
}

int CCollationKeyCache::Compare(const void* ownerA, const QString& textA, const void* ownerB, const QString& textB)
{
    if (textA == textB)
        return 0;
    const int result = KeyOf(ownerA, textA).compare(KeyOf(ownerB, textB));
    return (result > 0) - (result < 0);
}
