#include "core/io/Tag.h"
#include "files/known/KnownFile.h"
#include "core/settings/PreferenceStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
TEST(AbstractFile, SetFileNameOptions)
{
    const struct
    {
        const char* name;
        bool replaceInvalid;
        bool removeControl;
        const char* expected;
    } cases[] = {
        {"a:b?c.txt", true, false, "a-b-c.txt"},
        {"a:b?c.txt", false, false, "a:b?c.txt"},
        {"x/y<z>*\"\\|.bin", true, false, "x-y-z-----.bin"},
        {"a\tb\nc", false, true, "abc"},
        {"a\tb\nc", false, false, "a\tb\nc"},
    };
    for (const auto& c : cases)
    {
        CKnownFile file;
        file.SetFileName(QString::fromUtf8(c.name), c.replaceInvalid, true, c.removeControl);
        EXPECT_EQ(file.GetFileName(), QString::fromUtf8(c.expected)) << c.name;
    }
    CKnownFile song;
    song.SetFileName("tune.mp3");
    EXPECT_EQ(song.GetFileType(), "Audio");
}

TEST(AbstractFile, AddTagUniqueReplacesOnlySameTypeAndName)
{
    CKnownFile file;
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagIntById(0xD2, 7)));
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagString(0xD2, "title")));
    EXPECT_EQ(file.GetTags().size(), 2u);
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagString(0xD2, "other")));
    EXPECT_EQ(file.GetTags().size(), 2u);
    EXPECT_EQ(file.GetStringTag(0xD2), "other");
    EXPECT_EQ(file.GetUInt32Tag(0xD2), 7u);

    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagIntByName("Rank", 1)));
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagIntByName("rANK", 2)));
    ASSERT_EQ(file.GetTags().size(), 3u);
    EXPECT_EQ(file.GetTags()[2]->GetInt(), 2u);
}

TEST(AbstractFile, SizeTagMustBeAnInteger)
{
    CKnownFile text;
    text.AddTag(std::make_unique<CTag>(CTag::CTagString(0x02, "12345")));
    EXPECT_EQ(text.GetSizeTag(), 0u);
    CKnownFile large;
    large.AddTag(std::make_unique<CTag>(CTag::CTagIntById(0x02, 5000000000ull, true)));
    EXPECT_EQ(large.GetSizeTag(), 5000000000ull);
    large.SetUInt32Tag(0x30, 4);
    large.SetUInt32Tag(0x30, 9);
    EXPECT_EQ(large.GetUInt32Tag(0x30), 9u);
    EXPECT_EQ(large.GetTags().size(), 2u);
}

TEST(AbstractFile, CommentAndRatingLiveInFileInfoIni)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    const QString folder = CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
    ASSERT_TRUE(folder.startsWith(home.path())) << folder.toStdString();

    const uint8_t hash[16] = {0xAB, 1, 2, 3};
    QFile ini(folder + "fileinfo.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[AB010203000000000000000000000000]\nComment=" + QByteArray(150, 'c') + "\nRate=4\n");
    ini.close();

    CKnownFile file;
    file.SetFileHash(hash);
    EXPECT_EQ(file.GetFileComment(), QString(128, 'c'));
    EXPECT_EQ(file.GetFileRating(), 4u);

    file.SetFileComment("fine");
    file.SetFileRating(5);
    CKnownFile again;
    again.SetFileHash(hash);
    EXPECT_EQ(again.GetFileComment(), "fine");
    EXPECT_EQ(again.GetFileRating(), 5u);
}
} // namespace
