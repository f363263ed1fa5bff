#pragma once

#include <QCollatorSortKey>
#include <QString>

#include <optional>

// A text's place in the order of CompareLocaleStringNoCase, made once so that a sort compares keys instead of
// running the collator at every comparison. The C locale has no collation, and its collation keys are the text's
// bytes, case and all; there the key is the case-folded text, whose code units compare as the no-case comparison
// compares them. Keys compare only with keys made in the same locale.
class CNoCaseSortKey final
{
public:
    explicit CNoCaseSortKey(const QString& text);

    // Negative, 0 or positive, as CompareLocaleStringNoCase orders the two texts.
    int Compare(const CNoCaseSortKey& other) const;

private:
    std::optional<QCollatorSortKey> collationKey;
    QString folded;
};
