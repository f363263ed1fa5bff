/*
 * Checks how a CSharedFolderSet decides whether a path is shared, names folders by pseudonym and
 * keeps its single files and exclusions in sharedfiles.dat. Settings() supplies an incoming
 * folder, a category folder and two nested shared folders below a temporary directory; tests
 * change the set by sharing and unsharing single files and then ask it again. One test fills the
 * settings from the preferences instead.
 */
#include "TestFiles.h"
#include "files/shared/SharedFolderSet.h"
#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
class SharedFolderSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"config", "incoming", "cat2", "shared/A/B", "other"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        base = QDir(dir.path()).canonicalPath() + "/";
    }

    SharedFolderSettings Settings() const
    {
        SharedFolderSettings settings;
        settings.configFolder = base + "config";
        // incoming and shared/A lack the final slash while the category folder and shared/A/B have
        // it; both spellings must mean the same folder.
        settings.incomingFolder = base + "incoming";
        settings.categoryIncomingFolders = {base + "cat2/"};
        settings.sharedFolders = {base + "shared/A", base + "shared/A/B/"};
        return settings;
    }
    static void Touch(const QString& path) { WriteFile(path, "x"); }

    QTemporaryDir dir;
    QString base;
};

TEST_F(SharedFolderSetTest, WhichPathsAreShared)
{
    CSharedFolderSet set(Settings());
    ASSERT_TRUE(set.ShareSingleFile(base + "other/single.txt"));
    ASSERT_TRUE(set.UnshareSingleFile(base + "shared/A/hidden.txt"));
    struct Case
    {
        QString folder;
        QString file;
        bool incomingOnly;
        bool shared;
    };
    // An empty file asks about the folder itself. With incomingOnly set, just the incoming and
    // category folders count, so even single.txt is refused. Sharing shared/A does not share its
    // parent, and Shared/A with a capital is a different folder.
    const Case cases[] = {
        {base + "incoming/", {}, true, true},
        {base + "incoming", {}, false, true},
        {base + "cat2/", base + "cat2/x", true, true},
        {base + "shared/A/", {}, true, false},
        {base + "shared/A/", {}, false, true},
        {base + "shared/A/B", {}, false, true},
        {base + "shared/", {}, false, false},
        {base + "Shared/A/", {}, false, false},
        {base + "other/", base + "other/single.txt", false, true},
        {base + "other/", base + "other/single.txt", true, false},
        {base + "other/", base + "other/else.txt", false, false},
        {base + "shared/A/", base + "shared/A/hidden.txt", false, false},
        {base + "shared/A/", base + "shared/A/kept.txt", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set.IsPathShared(c.folder, c.file, c.incomingOnly), c.shared)
            << c.folder.toStdString() << " " << c.file.toStdString();
}

TEST_F(SharedFolderSetTest, SharingAndExcludingSingleFiles)
{
    CSharedFolderSet set(Settings());
    const QString inShared = base + "shared/A/file.txt";
    EXPECT_FALSE(set.ShareSingleFile(inShared)) << "already shared by its folder";
    EXPECT_TRUE(set.UnshareSingleFile(inShared));
    EXPECT_FALSE(set.IsPathShared(base + "shared/A/", inShared));
    // Lifting the exclusion is all that happens: the folder shares the file already, so it does
    // not join the single files either.
    EXPECT_TRUE(set.ShareSingleFile(inShared)) << "sharing again lifts the exclusion";
    EXPECT_TRUE(set.GetExcludedFiles().isEmpty());
    EXPECT_TRUE(set.GetSingleSharedFiles().isEmpty());

    // Files in the incoming folder cannot be excluded; the call returns false and the file stays
    // shared.
    EXPECT_FALSE(set.UnshareSingleFile(base + "incoming/done.avi"));
    EXPECT_TRUE(set.IsPathShared(base + "incoming/", base + "incoming/done.avi"));
    EXPECT_FALSE(set.UnshareSingleFile(base + "other/never.txt"));

    EXPECT_TRUE(set.ShareSingleFile(base + "other/one.txt"));
    EXPECT_TRUE(set.HasSingleSharedFilesIn(base + "other"));
    // oth is a prefix of other as text only, so the match has to end at a folder boundary.
    EXPECT_FALSE(set.HasSingleSharedFilesIn(base + "oth"));
    EXPECT_TRUE(set.UnshareSingleFile(base + "other/one.txt"));
    EXPECT_FALSE(set.IsPathShared(base + "other/", base + "other/one.txt"));
}

TEST_F(SharedFolderSetTest, PseudonymsNameTheSharedPartOfTheFolder)
{
    SharedFolderSettings settings = Settings();
    settings.sharedFolders.push_back(base + "other/A/B");
    settings.sharedFolders.push_back(base + "other/A");
    CSharedFolderSet set(settings);
    // The name starts at the topmost shared folder: the folder shared is not in the settings, so
    // shared/A/B becomes A/B. other/A/B would give the same text and gets the suffix _2.
    EXPECT_EQ(set.GetPseudoDirName(base + "shared/A/B/"), "A/B");
    EXPECT_EQ(set.GetPseudoDirName(base + "shared/A/"), "A");
    EXPECT_EQ(set.GetPseudoDirName(base + "other/A/B/"), "A/B_2");
    EXPECT_EQ(set.GetPseudoDirName(base + "shared/A/B"), "A/B") << "a folder keeps its pseudonym";
    EXPECT_EQ(set.GetPseudoDirName(base + "incoming/"), "incoming");
    EXPECT_EQ(set.GetPseudoDirName(base + "shared/"), "");
    EXPECT_EQ(set.GetDirNameByPseudo("A/B_2"), base + "other/A/B/");
    EXPECT_EQ(set.GetDirNameByPseudo("nothing"), "");
}

TEST_F(SharedFolderSetTest, PseudonymSuffixesRunOut)
{
    SharedFolderSettings settings = Settings();
    settings.sharedFolders.clear();
    // All 202 paths end in same and none has a shared parent, so they compete for one pseudonym.
    // Index 0 gets same, indexes 1 to 200 get same_2 to same_201, and index 201 finds no suffix
    // left and gets an empty string.
    for (int i = 0; i < 202; ++i)
        settings.sharedFolders.push_back(base + QString("many/%1/same/").arg(i));
    CSharedFolderSet set(settings);
    EXPECT_EQ(set.GetPseudoDirName(settings.sharedFolders[0]), "same");
    for (int i = 1; i < 201; ++i)
        EXPECT_EQ(set.GetPseudoDirName(settings.sharedFolders[i]), QString("same_%1").arg(i + 1));
    EXPECT_EQ(set.GetPseudoDirName(settings.sharedFolders[201]), "");
}

TEST_F(SharedFolderSetTest, SharedFilesDatKeepsWhatStillExists)
{
    const QString single = base + "other/single.txt";
    const QString excluded = base + "shared/A/excluded.txt";
    Touch(single);
    Touch(excluded);
    const QString gone = base + "shared/A/gone.txt";
    // This path must survive loading, whereas the exclusion for the missing gone.txt is dropped.
    const QString unmounted = "/media/usb-stick/film.avi";
    // Relative entries that name existing files from the folder the program starts in are not taken.
    WriteFile(base + "config/sharedfiles.dat",
              Utf16WithMark(" " + single + "\t\r\n\r\n-" + excluded + "\r\n-" + gone + "\r\n" + unmounted +
                            "\r\nsingle.txt\r\n-../shared/A/excluded.txt\r\n"));

    CSharedFolderSet set(Settings());
    // The current folder belongs to the whole process, so it is put back right after loading,
    // before a check can end the test.
    const QString startFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base + "other"));
    // Loading trims the blank and tab around the first entry, skips the empty line and reads a
    // leading minus as an exclusion.
    set.LoadSingleSharedFiles();
    QDir::setCurrent(startFolder);
    EXPECT_EQ(set.GetSingleSharedFiles(), (QStringList{single, unmounted}));
    EXPECT_EQ(set.GetExcludedFiles(), QStringList{excluded});
    ASSERT_TRUE(set.SaveSingleSharedFiles());
    // Saving writes the single files first and the exclusions after them, each ended by a carriage
    // return and line feed.
    EXPECT_EQ(ReadFile(base + "config/sharedfiles.dat"), Utf16WithMark(single + "\r\n" + unmounted + "\r\n-" + excluded + "\r\n"));
}

TEST_F(SharedFolderSetTest, EightBitSharedFilesDatIsRead)
{
    const QString single = base + "other/single.txt";
    Touch(single);
    // There is no byte order mark and just a bare line feed here, so the reader has to fall back
    // to the local 8-bit encoding.
    WriteFile(base + "config/sharedfiles.dat", single.toLocal8Bit() + "\n");
    CSharedFolderSet set(Settings());
    set.LoadSingleSharedFiles();
    EXPECT_EQ(set.GetSingleSharedFiles(), QStringList{single});
}
} // namespace

namespace
{
TEST_F(SharedFolderSetTest, SettingsComeFromThePreferences)
{
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, base + "incoming");
    CPreferenceStore::SetSharedDirectories({base + "shared/A/"});
    Category_Struct first;
    first.incomingPath = base + "incoming";
    Category_Struct second;
    second.incomingPath = base + "cat2";
    CPreferenceStore::AddCategory(first);
    CPreferenceStore::AddCategory(second);
    CSharedFolderSet set(SharedFolderSettings::FromPreferences());
    // Paths set without a final slash come back with one. The first category, which points at the
    // incoming folder, does not show up among the category folders.
    EXPECT_EQ(set.GetSettings().incomingFolder, base + "incoming/");
    EXPECT_EQ(set.GetSettings().categoryIncomingFolders, std::vector<QString>{base + "cat2/"});
    EXPECT_EQ(set.GetSettings().sharedFolders, std::vector<QString>{base + "shared/A/"});
}
} // namespace
