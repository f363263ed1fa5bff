#include "core/io/Tag.h"
#include "files/partfile/DownloadFixture.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchRecord.h"

#include <QFile>

namespace
{
TEST_F(DownloadTest, DownloadOfASearchResultTakesItsNameSizeMediaTagsAndNotes)
{
    const uint8_t hash[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // Availability and a codec given as a number are not the download's business.
    const std::unique_ptr<CSearchFile> found = ResultFromRecord(SearchRecord(
        hash, 0, 0,
        {CTag::CTagString(FT_FILENAME, u"Live: at home?.avi"_s), CTag::CTagString(FT_FILENAME, u"second name.avi"_s),
         CTag::CTagIntById(FT_FILESIZE, 5000000000ull, true), CTag::CTagString(FT_MEDIA_ARTIST, u"Band"_s),
         CTag::CTagString(FT_MEDIA_TITLE, QString()), CTag::CTagIntById(FT_MEDIA_LENGTH, 0),
         CTag::CTagIntById(FT_MEDIA_BITRATE, 900), CTag::CTagString(0x03, u"Video"_s), CTag::CTagString(0x04, u"avi"_s),
         CTag::CTagIntById(0x15, 12), CTag::CTagIntById(FT_MEDIA_CODEC, 7)}));
    CSearchFile& result = *found;
    auto note = std::make_unique<Kademlia::CEntry>();
    note->AddTag(std::make_unique<Kademlia::CKadTagStr>(Kademlia::CEntry::TAG_DESCRIPTION, u"nice"_s));
    note->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, 4));
    ASSERT_TRUE(result.AddKadNote(note));

    std::unique_ptr<CPartFile> file = CPartFile::CreateFromSearchResult(result, 0, context);
    ASSERT_NE(file->GetStatus(), StatusError);
    EXPECT_EQ(file->GetFileName(), u"Live- at home-.avi"_s);
    EXPECT_EQ(file->GetKeywords(), (QStringList{u"live"_s, u"home"_s}));
    EXPECT_EQ(file->GetFileSize(), 5000000000ull);
    EXPECT_EQ(file->GetFileHash(), (FileHash{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}));
    std::vector<std::pair<uint8_t, uint8_t>> kept;
    constexpr uint8_t DATA_FILE_NAME = 0x12; // every new download carries it
    for (const auto& tag : file->GetTags())
        if (tag->GetNameID() != DATA_FILE_NAME)
            kept.emplace_back(tag->GetNameID(), tag->GetType());
    EXPECT_EQ(kept, (std::vector<std::pair<uint8_t, uint8_t>>{{FT_MEDIA_ARTIST, TagTypeString},
                                                              {FT_MEDIA_BITRATE, TagTypeUInt32},
                                                              {0x03, TagTypeString},
                                                              {0x04, TagTypeString}}));
    ASSERT_EQ(file->GetKadNotes().size(), 1u);
    EXPECT_TRUE(file->HasComment());
    EXPECT_EQ(file->GetUserRating(), 4u);
    EXPECT_EQ(result.GetKadNotes().size(), 1u) << "the result keeps its own notes";

    // The download exists on disk at once.
    EXPECT_TRUE(QFile::exists(file->GetFilePath()));
    EXPECT_TRUE(QFile::exists(file->GetFullName()));
}

TEST_F(DownloadTest, PartMetIsSavedOnlyWhenAskedAndOnlyForADownload)
{
    CPartFile& file = Add(u"a.bin"_s, 5000);
    ASSERT_TRUE(QFile::remove(file.GetFullName()));
    file.SavePartMetIf(false);
    EXPECT_FALSE(QFile::exists(file.GetFullName()));
    file.SavePartMetIf(true);
    EXPECT_TRUE(QFile::exists(file.GetFullName()));

    CKnownFile shared;
    shared.SavePartMetIf(true); // nothing to save, nothing happens
}
} // namespace
