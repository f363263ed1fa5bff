/*
 * Stores a filter text in the shared preferences, splits it into words and matches sample comments
 * against them; the defaults go back in at the end so that no later test sees these words.
 */
#include "core/settings/CommentFilter.h"

#include "core/settings/PreferenceStore.h"

#include <gtest/gtest.h>

namespace
{
// Words of the setting and texts meet without regard to case; empty words match nothing.
TEST(CommentFilter, WordsMatchWithoutCase)
{
    CPreferenceStore::SetDefaults();
    // The double and the trailing bar enclose nothing and yield no words.
    thePrefs.SetValue(EPref::CommentFilter, QStringLiteral("Spam||FREE money|"));
    const QStringList words = CommentFilterWords();
    EXPECT_EQ(words, (QStringList{"spam", "free money"}));
    struct
    {
        const char* text;
        bool hit;
    } const cases[] = {{"this is SPAM", true}, {"get Free Money now", true}, {"a fine file", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(HitsCommentFilter(QString::fromUtf8(c.text), words), c.hit) << c.text;
    thePrefs.SetValue(EPref::CommentFilter, QString());
    EXPECT_FALSE(HitsCommentFilter(QStringLiteral("spam"), CommentFilterWords()));
    CPreferenceStore::SetDefaults();
}
} // namespace
