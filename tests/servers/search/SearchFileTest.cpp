/*
 * Runs CSearchFile::ConvertOldMediaTag over a table of tags and checks what becomes of them. A row
 * holds an input tag and the outcome expected for it: removed, left as the same object, or turned
 * into a tag with a numeric id. One test body picks its checks from the row's fields, and the
 * table at the end instantiates it per row. Names match in any case, but the value's type must
 * suit the name or the tag is left alone.
 */
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"
#include "servers/search/SearchFile.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace
{
struct SMediaTagCase
{
    const char* what;
    CTag old;
    // Expected: null when nothing is left, else the numbered id (0: the tag stays as it was).
    bool dropped;
    uint8_t id;
    // A null string marks a numeric result, so number is compared instead. An empty but non-null
    // string would select the text check.
    QString text;
    uint32_t number;
};

class SearchFileOldMediaTag : public ::testing::TestWithParam<SMediaTagCase>
{
};

TEST_P(SearchFileOldMediaTag, BecomesItsNumberedForm)
{
    const SMediaTagCase& c = GetParam();
    auto tag = std::make_unique<CTag>(c.old);
    // Kept only to compare addresses after the call, which may replace or free the tag. It must
    // not be dereferenced.
    const CTag* before = tag.get();
    CSearchFile::ConvertOldMediaTag(tag);
    if (c.dropped)
    {
        EXPECT_EQ(tag, nullptr);
        return;
    }
    ASSERT_NE(tag, nullptr);
    if (c.id == 0)
    {
        EXPECT_EQ(tag.get(), before) << "left as it was";
        return;
    }
    EXPECT_FALSE(tag->HasName());
    EXPECT_EQ(tag->GetNameID(), c.id);
    if (c.text.isNull())
    {
        ASSERT_TRUE(tag->IsInt());
        EXPECT_EQ(tag->GetInt(), c.number);
    }
    else
    {
        ASSERT_TRUE(tag->IsStr());
        EXPECT_EQ(tag->GetStr(), c.text);
    }
}

// Lengths given as text are turned into seconds: "1 : 02 : 03" is 3600 + 120 + 3 = 3723 and "4:05"
// is 240 + 5 = 245.
INSTANTIATE_TEST_SUITE_P(
    Servers, SearchFileOldMediaTag,
    ::testing::Values(
        SMediaTagCase{"artist", CTag::CTagStringByName("Artist", "Band"), false, FT_MEDIA_ARTIST, "Band", 0},
        SMediaTagCase{"album any case", CTag::CTagStringByName("ALBUM", "Disc"), false, FT_MEDIA_ALBUM, "Disc", 0},
        SMediaTagCase{"title", CTag::CTagStringByName("title", "Song"), false, FT_MEDIA_TITLE, "Song", 0},
        SMediaTagCase{"codec", CTag::CTagStringByName("codec", "xvid"), false, FT_MEDIA_CODEC, "xvid", 0},
        SMediaTagCase{"empty title", CTag::CTagStringByName("Title", ""), true, 0, {}, 0},
        SMediaTagCase{"length number", CTag::CTagIntByName("length", 185), false, FT_MEDIA_LENGTH, {}, 185},
        SMediaTagCase{"length zero", CTag::CTagIntByName("length", 0), true, 0, {}, 0},
        SMediaTagCase{"length hours", CTag::CTagStringByName("length", "1 : 02 : 03"), false, FT_MEDIA_LENGTH, {},
                      3723},
        SMediaTagCase{"length minutes", CTag::CTagStringByName("length", "4:05"), false, FT_MEDIA_LENGTH, {}, 245},
        SMediaTagCase{"length seconds", CTag::CTagStringByName("length", "59 s"), false, FT_MEDIA_LENGTH, {}, 59},
        SMediaTagCase{"length not a time", CTag::CTagStringByName("length", "long"), true, 0, {}, 0},
        SMediaTagCase{"bitrate", CTag::CTagIntByName("bitrate", 128), false, FT_MEDIA_BITRATE, {}, 128},
        SMediaTagCase{"bitrate as text stays", CTag::CTagStringByName("bitrate", "128"), false, 0, {}, 0},
        SMediaTagCase{"artist as number stays", CTag::CTagIntByName("Artist", 7), false, 0, {}, 0},
        SMediaTagCase{"numbered tag stays", CTag::CTagString(FT_MEDIA_ARTIST, "Band"), false, 0, {}, 0},
        SMediaTagCase{"other name stays", CTag::CTagStringByName("Genre", "Rock"), false, 0, {}, 0}),
    ByCaseDescription());
} // namespace
