#pragma once

#include "core/text/NoCaseSortKey.h"

#include <QString>

#include <unordered_map>

// The sort keys of texts that belong to objects (a file's name, a peer's user name), each kept with the text it was
// made from and made again once the object holds another text: a list compares the same texts at every sort and
// re-sort, and the collator costs far more than comparing two keys.
class CCollationKeyCache final
{
public:
    // The locale's order without case, as CompareLocaleStringNoCase gives it: negative, 0 or positive.
    int Compare(const void* ownerA, const QString& textA, const void* ownerB, const QString& textB);
    void Forget(const void* owner) { keys.erase(owner); }
    void Clear() { keys.clear(); }

private:
    struct SKey
    {
        QString text;
        CNoCaseSortKey key;
    };
    const CNoCaseSortKey& KeyOf(const void* owner, const QString& text);

    std::unordered_map<const void*, SKey> keys;
};
