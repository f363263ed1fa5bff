/*
 * Checks the list of words to publish for the shared files, where a word exists as long as some
 * file carries it. Adding a file splits its name into words and enters the file under each;
 * removing it takes along the words left without files. A cursor walks the words in turn, and both
 * a new word and a new file for an old word make publishing due at once. The list refers to files
 * by plain pointers, so the tests keep the files themselves.
 */
#include "files/known/KnownFile.h"
#include "files/shared/KeywordPublishList.h"
#include "kademlia/node/KadEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// The file exists in memory alone, with nothing but its name set; the name is all that the list
// needs here.
std::unique_ptr<CKnownFile> Named(const QString& name)
{
    auto file = std::make_unique<CKnownFile>();
    file->SetFileNameAndKeywords(name);
    return file;
}

// Reading the words moves the list's own cursor, so it is set to the start before and after; a
// walk in progress is lost. The loop runs by count because the cursor wraps round and would not
// end by itself.
QStringList Words(CKeywordPublishList& list)
{
    QStringList words;
    list.ResetNextKeyword();
    for (size_t i = 0; i < list.GetCount(); ++i)
        words.append(list.GetNextKeyword()->GetKeyword());
    list.ResetNextKeyword();
    return words;
}

TEST(KeywordPublishListTest, WordsCarryTheirFilesOnceAndGoWithTheLastFile)
{
    // Dot, underscore and space all separate words, and the extension yields none. The two names
    // share "beach" in different case, which must become one word with two files.
    const auto clip = Named(QStringLiteral("Holiday.Beach_Clip.avi"));
    const auto photo = Named(QStringLiteral("beach photo.jpg"));
    CKeywordPublishList list;
    // Any value other than 0 will do; it lets the next check see that adding a new word resets the
    // step.
    list.SetNextKeywordStep(5000);
    list.AddFileKeywords(clip.get());
    EXPECT_EQ(list.GetNextKeywordStep(), 0u) << "a new word is due at once";
    list.AddFileKeywords(photo.get());
    list.AddFileKeywords(photo.get());
    EXPECT_EQ(Words(list), (QStringList{"holiday", "beach", "clip", "photo"}));

    CPublishKeyword* beach = list.FindKeyword(QStringLiteral("BEACH"));
    ASSERT_NE(beach, nullptr);
    EXPECT_EQ(beach->GetKadID(), Kademlia::CKadEngine::GetKeywordHash(QStringLiteral("beach")));
    EXPECT_EQ(beach->GetReferences(), (std::vector<CKnownFile*>{clip.get(), photo.get()}));

    // A word published lately is due again once it gains a file.
    beach->SetNextPublishTime(2000000000);
    const auto third = Named(QStringLiteral("beach days"));
    list.AddFileKeywords(third.get());
    EXPECT_EQ(beach->GetNextPublishTime(), CKeywordPublishList::DUE_AT_ONCE);
    beach->SetNextPublishTime(2000000000);
    list.AddFileKeywords(third.get());
    EXPECT_EQ(beach->GetNextPublishTime(), 2000000000u) << "a file listed already changes nothing";

    // "holiday" and "clip" had no other file and go. "beach" stays with the two remaining files,
    // so the pointer to it is still good.
    list.RemoveFileKeywords(clip.get());
    EXPECT_EQ(Words(list), (QStringList{"beach", "photo", "days"}));
    EXPECT_EQ(list.FindKeyword(QStringLiteral("holiday")), nullptr);
}

TEST(KeywordPublishListTest, TheCursorWalksInTurnAndSkipsRemovedWords)
{
    const auto a = Named(QStringLiteral("alpha"));
    const auto b = Named(QStringLiteral("bravo"));
    const auto c = Named(QStringLiteral("charlie"));
    CKeywordPublishList list;
    EXPECT_EQ(list.GetNextKeyword(), nullptr);
    for (const auto* file : {a.get(), b.get(), c.get()})
        list.AddFileKeywords(const_cast<CKnownFile*>(file));
    EXPECT_EQ(list.GetNextKeyword()->GetKeyword(), "alpha");
    // The cursor points at bravo, which goes: it moves on to charlie.
    list.RemoveFileKeywords(b.get());
    EXPECT_EQ(list.GetNextKeyword()->GetKeyword(), "charlie");
    EXPECT_EQ(list.GetNextKeyword()->GetKeyword(), "alpha") << "back to the first after the last";

    // A reload empties every word's files, takes some back and purges the rest.
    list.RemoveAllFiles();
    list.AddFileKeywords(c.get());
    list.PurgeUnreferencedKeywords();
    EXPECT_EQ(Words(list), (QStringList{"charlie"}));
    list.RemoveAll();
    EXPECT_EQ(list.GetNextKeyword(), nullptr);
}

TEST(KeywordPublishListTest, RotatingPutsTheGivenFileFirst)
{
    std::vector<std::unique_ptr<CKnownFile>> files;
    CPublishKeyword keyword(QStringLiteral("song"));
    for (int i = 0; i < 5; ++i)
    {
        files.push_back(Named(QStringLiteral("song %1").arg(i)));
        keyword.AddRef(files.back().get());
    }
    // The order 0 1 2 3 4 turns into 3 4 0 1 2.
    keyword.RotateReferences(3);
    EXPECT_EQ(keyword.GetReferences(), (std::vector<CKnownFile*>{files[3].get(), files[4].get(), files[0].get(),
                                                                 files[1].get(), files[2].get()}));
    // Five files are listed, so 7 is out of range. Taken modulo 5 it would be 2 and bring files[0]
    // to the front.
    keyword.RotateReferences(7);
    EXPECT_EQ(keyword.GetReferences().front(), files[3].get()) << "an index past the end changes nothing";
    // The result is the number of files left, by which a caller can tell when a word has become
    // empty.
    EXPECT_EQ(keyword.RemoveRef(files[0].get()), 4u);
}

// A word of many files looks its files up in a set beside the array: both must agree as files come and go across
// the size where the set starts.
TEST(KeywordPublishListTest, AWordOfManyFilesListsEachOnceAsFilesComeAndGo)
{
    std::vector<std::unique_ptr<CKnownFile>> files;
    CKeywordPublishList list;
    for (int i = 0; i < 100; ++i)
    {
        files.push_back(Named(QStringLiteral("Concert %1").arg(i)));
        list.AddFileKeywords(files.back().get());
    }
    CPublishKeyword* concert = list.FindKeyword(QStringLiteral("cOnCeRt"));
    ASSERT_NE(concert, nullptr);
    ASSERT_EQ(concert->GetReferences().size(), 100u);
    EXPECT_FALSE(concert->AddRef(files[70].get()));

    // Takes away 90 files from the back, down to the first 10, so the word shrinks through the
    // size at which the set is used.
    for (int i = 99; i >= 10; --i)
        list.RemoveFileKeywords(files[size_t(i)].get());
    EXPECT_EQ(concert->GetReferences().size(), 10u);
    EXPECT_FALSE(concert->AddRef(files[5].get())) << "a file still listed below the set's size";
    EXPECT_TRUE(concert->AddRef(files[50].get())) << "a removed file is not listed any more";
    // Grows the word again: 10 kept, files[50] and these 40 make 51. The files are added to this
    // one word directly, so their numbers do not come back as words.
    for (int i = 60; i < 100; ++i)
        EXPECT_TRUE(concert->AddRef(files[size_t(i)].get()));
    EXPECT_FALSE(concert->AddRef(files[50].get()));
    EXPECT_FALSE(concert->AddRef(files[3].get()));
    EXPECT_EQ(concert->GetReferences().size(), 51u);
    EXPECT_EQ(list.FindKeyword(QStringLiteral("90")), nullptr) << "the removed files' own words went";

    // A word that went and comes back is a new word at the end of the list.
    const auto lateConcert = Named(QStringLiteral("Concert 90"));
    list.AddFileKeywords(lateConcert.get());
    EXPECT_EQ(Words(list).last(), "90");
    list.RemoveAll();
    EXPECT_EQ(list.FindKeyword(QStringLiteral("concert")), nullptr);
}
} // namespace
