/*
 * Splits the stored setting into lower-cased words and looks for each as a plain substring, so the
 * word "ad" also hits "Download".
 */
#include "core/settings/CommentFilter.h"

#include "core/settings/PreferenceStore.h"

#include <algorithm>

QStringList CommentFilterWords()
{
    return thePrefs.GetText(EPref::CommentFilter).toLower().split(u'|', Qt::SkipEmptyParts);
}

bool HitsCommentFilter(const QString& text, const QStringList& words)
{
    if (text.isEmpty() || words.isEmpty())
        return false;
    const QString lowered = text.toLower();
    return std::any_of(words.begin(), words.end(), [&](const QString& word) { return lowered.contains(word); });
}
