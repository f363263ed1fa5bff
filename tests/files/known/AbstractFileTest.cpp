/*
 * Tests what CKnownFile holds about a file besides its data: name, type, tags, the user's comment
 * and rating, notes from Kad and search keywords. Most tests drive a bare object and read the
 * result back through its getters. Two of them lean on shared state: the comment test redirects
 * the home folder before it writes fileinfo.ini, and the redraw test lends a shared-file index to
 * the service registry, through which the file reports its changes.
 */
#include "TestFiles.h"
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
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
    // Setting the name also sets the type, here from the extension.
    CKnownFile song;
    song.SetFileName("tune.mp3");
    EXPECT_EQ(song.GetFileType(), "Audio");
}

// A tag is replaced when both its type and its name match. The integer and the string under 0xD2
// therefore live side by side, while the second string takes the place of the first and the count
// stays at 2.
TEST(AbstractFile, AddTagUniqueReplacesOnlySameTypeAndName)
{
    CKnownFile file;
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagIntById(0xD2, 7)));
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagString(0xD2, "title")));
    EXPECT_EQ(file.GetTags().size(), 2u);
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagString(0xD2, "other")));
    EXPECT_EQ(file.GetTags().size(), 2u);
    EXPECT_EQ(file.GetStringTag(0xD2), "other");
    // The getters go by type as well as by id, so the integer is still found next to the string
    // with the same id.
    EXPECT_EQ(file.GetUInt32Tag(0xD2), 7u);

    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagIntByName("Rank", 1)));
    // Names given as text match regardless of case: rANK replaces Rank, so there are three tags
    // and not four, and the third holds 2.
    file.AddTagUnique(std::make_unique<CTag>(CTag::CTagIntByName("rANK", 2)));
    ASSERT_EQ(file.GetTags().size(), 3u);
    EXPECT_EQ(file.GetTags()[2]->GetInt(), 2u);
}

TEST(AbstractFile, SizeTagMustBeAnInteger)
{
    CKnownFile text;
    // A string that looks like a number is not converted: the size reads as 0, just as if no size
    // were known.
    text.AddTag(std::make_unique<CTag>(CTag::CTagString(0x02, "12345")));
    EXPECT_EQ(text.GetSizeTag(), 0u);
    CKnownFile large;
    // 5000000000 is above 4294967295, the largest 32-bit value, so a size cut to 32 bits on the
    // way would show here.
    large.AddTag(std::make_unique<CTag>(CTag::CTagIntById(0x02, 5000000000ull, true)));
    EXPECT_EQ(large.GetSizeTag(), 5000000000ull);
    large.SetUInt32Tag(0x30, 4);
    large.SetUInt32Tag(0x30, 9);
    EXPECT_EQ(large.GetUInt32Tag(0x30), 9u);
    // One size tag and one tag 0x30: setting the latter twice changed its value from 4 to 9 and
    // added no second one.
    EXPECT_EQ(large.GetTags().size(), 2u);
}

TEST(AbstractFile, CommentAndRatingLiveInFileInfoIni)
{
    QTemporaryDir home;
    // Must come before the configuration folder is asked for. The assertion below stops the test
    // if the path still lies outside the temporary home, so that the user's own fileinfo.ini is
    // not overwritten.
    UseHomeFolder(home.path());
    const QString folder = CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
    ASSERT_TRUE(folder.startsWith(home.path())) << folder.toStdString();

    // The remaining twelve bytes are zero. Written as upper-case hex the hash is the section name
    // used in the ini file below.
    const uint8_t hash[16] = {0xAB, 1, 2, 3};
    QFile ini(folder + "fileinfo.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[AB010203000000000000000000000000]\nComment=" + QByteArray(150, 'c') + "\nRate=4\n");
    // Closing writes out the buffered text, which has to be on disk before the file object reads
    // it.
    ini.close();

    CKnownFile file;
    file.SetFileHash(hash);
    // The stored comment has 150 characters and is cut to 128 when read.
    EXPECT_EQ(file.GetFileComment(), QString(128, 'c'));
    EXPECT_EQ(file.GetFileRating(), 4u);

    file.SetFileComment("fine");
    file.SetFileRating(5);
    // A second object with the same hash has nothing in memory, so what it returns must have come
    // from the ini file.
    CKnownFile again;
    again.SetFileHash(hash);
    EXPECT_EQ(again.GetFileComment(), "fine");
    EXPECT_EQ(again.GetFileRating(), 5u);
}
} // namespace

namespace
{
// A null description adds no tag, while an empty string adds a tag with empty text, so the two
// cases can be told apart in the tests. A rating of 0 likewise adds no tag.
std::unique_ptr<Kademlia::CEntry> Note(uint32_t source, const char* description, uint32_t rating)
{
    auto note = std::make_unique<Kademlia::CEntry>();
    note->sourceID = Kademlia::CKadUInt128(source);
    if (description)
        note->AddTag(
            std::make_unique<Kademlia::CKadTagStr>(Kademlia::CEntry::TAG_DESCRIPTION, QString::fromUtf8(description)));
    if (rating)
        note->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, rating));
    return note;
}

// Counts the redraws of shared-file rows, which tell that a file's rating or comment state was looked at.
class CRowCounter final : public CSharedFilesOutput
{
public:
    void UpdateFile(const CKnownFile*) override { ++updates; }
    int updates = 0;
};

TEST(AbstractFile, NotesGiveTheRoundedRatingAndTheCommentMark)
{
    CKnownFile file;
    EXPECT_EQ(file.GetUserRating(), 0u);
    EXPECT_FALSE(file.HasComment());

    // One note to offer and the state expected right after it. The steps build on one another in
    // the same file, so their order matters.
    struct Step
    {
        uint32_t source;
        const char* description;
        uint32_t rating;
        bool added;
        uint32_t userRating;
        bool hasComment;
    };
    const Step steps[] = {
        {1, nullptr, 4, true, 4, false}, {2, "", 5, true, 5, false},     // (4 + 5) / 2 = 4.5 rounds up
        {3, "fine", 0, true, 5, true},                                   // no rating: not counted
        {1, "again", 1, false, 5, true}, {4, nullptr, 1, true, 3, true}, // 10 / 3 = 3.33
    };
    for (const Step& step : steps)
    {
        auto note = Note(step.source, step.description, step.rating);
        // The note is passed as the owning pointer itself. An accepted note is moved out and
        // leaves the pointer null, while a second note from the same source is refused and stays
        // here.
        EXPECT_EQ(file.AddKadNote(note), step.added) << step.source;
        EXPECT_EQ(note == nullptr, step.added) << "a refused note stays with the caller";
        EXPECT_EQ(file.GetUserRating(), step.userRating) << step.source;
        EXPECT_EQ(file.HasComment(), step.hasComment) << step.source;
    }
    // Five notes were offered and the repeated source 1 was refused. That is why its rating of 1
    // is missing from the last average: (4 + 5 + 1) / 3, with the 1 coming from source 4.
    ASSERT_EQ(file.GetKadNotes().size(), 4u);
    EXPECT_EQ(file.GetKadNotes().front()->sourceID, Kademlia::CKadUInt128(4u)) << "new notes go first";
}

TEST(AbstractFile, CommentFilterDropsNotesWithAFilteredWord)
{
    // The preference is global to the test program, so it is put back at the end. The assertion in
    // the loop can leave the test early, but only before the value has been changed.
    const QString saved = thePrefs.GetText(EPref::CommentFilter);
    CKnownFile file;
    for (const auto& [source, text] : std::initializer_list<std::pair<uint32_t, const char*>>{
             {1, "Visit WWW.Spam.example"}, {2, "good copy"}, {3, nullptr}, {4, "see ftp.example.org"}})
    {
        auto note = Note(source, text, 3);
        ASSERT_TRUE(file.AddKadNote(note));
    }
    thePrefs.SetValue(EPref::CommentFilter, QString());
    file.RefilterKadNotes();
    EXPECT_EQ(file.GetKadNotes().size(), 4u) << "an empty filter keeps everything";

    thePrefs.SetValue(EPref::CommentFilter, QStringLiteral("www.||ftp."));
    file.RefilterKadNotes();
    std::vector<Kademlia::CKadUInt128> left;
    for (const auto& note : file.GetKadNotes())
        left.push_back(note->sourceID);
    // Notes are kept newest first, so 3 comes before 2. Note 3 has no text for the filter to match
    // and stays.
    EXPECT_EQ(left, (std::vector<Kademlia::CKadUInt128>{Kademlia::CKadUInt128(3u), Kademlia::CKadUInt128(2u)}));
    EXPECT_TRUE(file.HasComment());
    thePrefs.SetValue(EPref::CommentFilter, saved);
}

TEST(AbstractFile, NotesSearchMarkRedrawsOnlyWhenItChanges)
{
    QTemporaryDir config;
    CKnownFilesStore store(config.path());
    CSharedFileIndex index(store, SharedFolderSettings{});
    CRowCounter rows;
    index.SetOutputCtrl(&rows);
    CTestServices services;
    // The file holds no pointer to the index; lending it to the registry is what lets the file's
    // changes reach rows.
    services.Lend(&CServiceRegistry::sharedfiles, index);

    CKnownFile file;
    file.SetNotesSearchRunning(true);
    file.SetNotesSearchRunning(true);
    EXPECT_TRUE(file.IsKadCommentSearchRunning());
    // The second call set the same value again and caused no redraw.
    EXPECT_EQ(rows.updates, 1);
    file.SetOfferedToServer(true);
    EXPECT_TRUE(file.IsOfferedToServer());
    EXPECT_EQ(rows.updates, 2);

    // The index leaves the registry before it goes out of scope. Its output is cleared as well,
    // because rows is declared after index and is destroyed first.
    services.TakeDown();
    index.SetOutputCtrl(nullptr);
}

TEST(AbstractFile, RenameRebuildsTheKeywords)
{
    CKnownFile file;
    file.SetFileNameAndKeywords(QStringLiteral("The.Best_of-Foo.avi"));
    // Keywords are lower-case and split at dots, underscores and dashes. The two-letter word "of"
    // and the extension are left out.
    EXPECT_EQ(file.GetKeywords(), (QStringList{QStringLiteral("the"), QStringLiteral("best"), QStringLiteral("foo")}));
    EXPECT_TRUE(file.IsMovie());
    file.SetFileNameAndKeywords(QStringLiteral("Song (Live) song.mp3"));
    // The new name replaces the old list entirely. "Song" and "song" count as one word, which
    // appears at the place of the later one, after "live".
    EXPECT_EQ(file.GetKeywords(), (QStringList{QStringLiteral("live"), QStringLiteral("song")}));
    EXPECT_FALSE(file.IsMovie());
}
} // namespace
