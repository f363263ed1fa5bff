/*
 * Turns a text into a comparable key, made by the locale's collator or, in the C locale, by case
 * folding; Compare reduces either kind of result to -1, 0 or 1.
 */
#include "core/text/NoCaseSortKey.h"

#include "core/text/TextHelpers.h"

#include <QCollator>

CNoCaseSortKey::CNoCaseSortKey(const QString& text)
{
    const QCollator& collator = LocaleCollatorNoCase();
    if (collator.locale().language() == QLocale::C)
        folded = text.toCaseFolded();
    else
        collationKey = collator.sortKey(text);
}

int CNoCaseSortKey::Compare(const CNoCaseSortKey& other) const
{
    const int result = collationKey ? collationKey->compare(*other.collationKey)
                                    : QStringView(folded).compare(QStringView(other.folded));
    return (result > 0) - (result < 0);
}
