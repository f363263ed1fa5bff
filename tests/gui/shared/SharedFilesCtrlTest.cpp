/*
 * Checks what the shared files list shows and in which order: rows and hashes after hashing,
 * sorting by column clicks, the filter, and the files behind the tree's nodes. The fixture tests
 * write files, start the index, open the window and let hashing finish before they read rows. The
 * plain tests at the end need no window: they call the list model's text and compare functions on
 * files built in memory. The last one compares the model's sorting of all rows with a stable sort
 * that uses its own row compare.
 */
#include "SharedFilesTestKit.h"
#include "TestTools.h"
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"

#include <QHeaderView>

#include <random>

namespace
{
class SharedFilesCtrlTest : public SharedFilesFixture
{
protected:
    // Null stands for two cases, no row of that name and a row whose file is only shareable, so
    // tests check the result before using it.
    CKnownFile* Known(const QString& name) const
    {
        for (int row = 0; row < List().GetListModel()->GetRowCount(); ++row)
            if (List().GetFileAt(row)->GetFileName() == name)
                return dynamic_cast<CKnownFile*>(List().GetFileAt(row));
        return nullptr;
    }
};
} // namespace

TEST_F(SharedFilesCtrlTest, RowsComeAsHashingEndsWhileTheCaptionCountsTheHashing)
{
    WriteFile(base + "shared/alpha.txt", "alpha");
    // The markup in the name would vanish or turn bold if a view took the name for rich text.
    WriteFile(base + "shared/beta <b>bold.txt", QByteArray(70000, 'b'));
    WriteFile(base + "incoming/gamma.avi", QByteArray(300000, 'g'));
    StartIndex();
    OpenWindow();
    // The results come back to this thread as queued calls: none has arrived yet.
    EXPECT_EQ(window->GetCaption().text(), QStringLiteral("Shared Files (0, Hashing 3)"));
    // No event loop has run since StartIndex, so this state is certain and does not depend on how
    // fast the hashing threads are.
    EXPECT_EQ(List().GetListModel()->GetRowCount(), 0);

    FinishHashing();
    ASSERT_TRUE(WaitUntil([&] { return List().GetListModel()->GetRowCount() == 3; }));
    EXPECT_EQ(window->GetCaption().text().toStdString(), "Shared Files (3)");
    for (const char* name : {"shared/alpha.txt", "shared/beta <b>bold.txt", "incoming/gamma.avi"})
    {
        const QString path = base + QString::fromUtf8(name);
        CKnownFile* file = Known(QFileInfo(path).fileName());
        ASSERT_NE(file, nullptr) << name;
        // The reference hash comes from a separate program, so an error in the program's own
        // hashing cannot confirm itself. It is put in upper case to match the list's text.
        const QString reference = QString::fromLatin1(RunTool("rhash", {"--printf=%{ed2k}", path})).trimmed().toUpper();
        EXPECT_EQ(List().GetItemDisplayText(*file, CSharedFilesListModel::COL_FILEID), reference) << name;
        // Names with markup are plain text wherever the row shows them.
        EXPECT_EQ(List().GetListModel()->data(List().GetListModel()->index(List().FindFile(file), 0), Qt::DisplayRole).toString(),
                  file->GetFileName());
    }
    KeepControlScreenshot(*window, "shared");
}

TEST_F(SharedFilesCtrlTest, RequestsClicksCycleTotalAndSessionInBothDirections)
{
    WriteFile(base + "shared/a.txt", "a");
    WriteFile(base + "shared/b.txt", "bb");
    WriteFile(base + "shared/c.txt", "ccc");
    StartIndex();
    OpenWindow();
    FinishHashing();
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 3);
    // Totals order a < b < c, this session's requests c < a < b.
    const std::pair<const char*, std::pair<int, uint32_t>> figures[] = {{"a.txt", {2, 10}}, {"b.txt", {3, 20}},
                                                                        {"c.txt", {1, 30}}};
    // The two figures give different orders on purpose: by total 10, 20, 30 for a, b, c, and by
    // session 2, 3, 1. A sort that used the wrong figure would be noticed in either direction.
    for (const auto& [name, values] : figures)
    {
        CKnownFile* file = Known(QString::fromLatin1(name));
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < values.first; ++i)
            file->Statistic().AddRequest();
        // Set after the loop, so that the total is the table's value whatever the added requests
        // did to it.
        file->Statistic().SetAllTimeRequests(values.second);
    }
    struct SStep
    {
        QStringList order;
        int arrow;
    };
    // The ALT arrows mark a sort by total. Descending totals 30, 20, 10 give c, b, a; descending
    // session counts 3, 2, 1 give b, a, c. The fifth click has to match the first.
    const SStep steps[] = {
        {{"c.txt", "b.txt", "a.txt"}, CVrixListCtrl::ARROW_DESCENDING_ALT}, // total, descending
        {{"a.txt", "b.txt", "c.txt"}, CVrixListCtrl::ARROW_ASCENDING_ALT},  // total, ascending
        {{"b.txt", "a.txt", "c.txt"}, CVrixListCtrl::ARROW_DESCENDING},     // session, descending
        {{"c.txt", "a.txt", "b.txt"}, CVrixListCtrl::ARROW_ASCENDING},      // session, ascending
        {{"c.txt", "b.txt", "a.txt"}, CVrixListCtrl::ARROW_DESCENDING_ALT}, // and round again
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        List().OnColumnClick(CSharedFilesListModel::COL_REQUESTS);
        EXPECT_EQ(RowNames(), steps[i].order) << "click " << i + 1;
        EXPECT_EQ(List().GetSortArrowBitmap(), steps[i].arrow) << "click " << i + 1;
    }
    // The stored layout brings the second-value sort back.
    window.reset();
    // The old window is destroyed first, so the new one can take its sort only from what was
    // stored.
    OpenWindow();
    // A sort key is a sum: the column, plus SECOND_VALUE for the total, plus DESCENDING. This is
    // the state after the fifth click.
    EXPECT_EQ(List().GetSortKey(), CSharedFilesListModel::SECOND_VALUE + CSharedFilesListModel::COL_REQUESTS +
                                       CSharedFilesListModel::DESCENDING);
}

TEST_F(SharedFilesCtrlTest, UnsharedFilesSortAfterKnownOnesExceptByNameSizeTypeAndFolder)
{
    // The known file's name lies between the two plain ones, so it can come first only because it
    // is known and never by its name.
    WriteFile(base + "other/m-known.txt", "known one");
    WriteFile(base + "other/z-plain.txt", "x");
    WriteFile(base + "other/a-plain.txt", "yy");
    StartIndex();
    OpenWindow();
    // Sharing the one file makes it a known file after hashing, while its two neighbours in the
    // folder stay unshared.
    theApp.sharedfiles->ShareSingleFile(base + "other/m-known.txt");
    FinishHashing();
    Select(FindNode(CDirectoryItem::SDI_FILESYSTEMPARENT));
    ASSERT_TRUE(Tree().SelectHardDiskFolder(base + "other/"));
    ASSERT_TRUE(List().IsShowingUnsharedFolder());
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 3);
    for (int column = 0; column < CSharedFilesListModel::COLUMN_COUNT; ++column)
    {
        List().OnColumnClick(column);
        // The first click on a column may sort descending; a second click then turns it round, so
        // every column is checked ascending.
        if (!List().IsSortAscending())
            List().OnColumnClick(column);
        // In these four columns an unshared file may come before a known one, so the first row is
        // not checked.
        const bool anyOrder = column == 0 || column == 1 || column == 2 || column == 9;
        if (!anyOrder)
        {
            EXPECT_EQ(RowNames().front(), QStringLiteral("m-known.txt")) << "column " << column;
        }
    }
    List().OnColumnClick(CSharedFilesListModel::COL_NAME);
    if (!List().IsSortAscending())
        List().OnColumnClick(CSharedFilesListModel::COL_NAME);
    // The known file now stands between the unshared ones, which shows that sorting by name does
    // not group them.
    EXPECT_EQ(RowNames(), (QStringList{"a-plain.txt", "m-known.txt", "z-plain.txt"}));
}

TEST_F(SharedFilesCtrlTest, FilterWordsAndExclusionsIgnoreCase)
{
    for (const char* name : {"Xenon.dat", "xylophone-Yak.dat", "plain.dat", "boxes.dat"})
        WriteFile(base + "shared/" + name, name);
    StartIndex();
    OpenWindow();
    FinishHashing();
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 4);
    // Xenon.dat and boxes.dat contain an x and no y. plain.dat lacks the x, and xylophone-Yak.dat
    // is dropped for its y.
    window->OnFilterChanged(0, QStringLiteral("x -y"));
    QStringList names = RowNames();
    // This sort is case-sensitive, which puts the capital X before the small b in the expected
    // text.
    names.sort();
    EXPECT_EQ(names.join(' ').toStdString(), "Xenon.dat boxes.dat");
    // A lone "-" is no word: nothing is hidden.
    window->OnFilterChanged(0, QStringLiteral(" -"));
    EXPECT_EQ(List().GetListModel()->GetRowCount(), 4);
}

TEST_F(SharedFilesCtrlTest, EachTreeNodeShowsItsFiles)
{
    WriteFile(base + "shared/s.txt", "s");
    WriteFile(base + "incoming/i.txt", "i");
    StartIndex();
    OpenWindow();
    FinishHashing();
    const struct
    {
        int kind;
        QStringList names;
    } cases[] = {
        {CDirectoryItem::SDI_ALL, {"i.txt", "s.txt"}},
        {CDirectoryItem::SDI_INCOMING, {"i.txt"}},
        {CDirectoryItem::SDI_TEMP, {}},
        {CDirectoryItem::SDI_DIRECTORY, {"s.txt"}},
        {CDirectoryItem::SDI_FILESYSTEMPARENT, {}},
    };
    for (const auto& entry : cases)
    {
        // FindNode compares the path too, so without one it finds only nodes whose own path is
        // empty. Names in the table are in sorted order because the rows are sorted before the
        // comparison.
        Select(FindNode(entry.kind));
        QStringList names = RowNames();
        names.sort();
        EXPECT_EQ(names, entry.names) << "kind " << entry.kind;
    }
    // Ordinary folder nodes share one kind and are told apart by path, given here without a
    // trailing slash.
    Select(FindNode(CDirectoryItem::SDI_NO, base + "shared"));
    EXPECT_EQ(RowNames(), QStringList{"s.txt"});
}

TEST(SharedFilesListModel, CompleteSourcesTextByRange)
{
    // The estimate's forms: exact, a range, and only an upper bound.
    class CEstimate final : public CKnownFile
    {
    public:
        // The upper bound is passed both first and third, with the lower bound between them.
        CEstimate(uint16_t low, uint16_t high) { SetCompleteSourcesEstimate(high, low, high, 0); }
    };
    // A lower bound of 0 says nothing, so only the upper one is shown. With 5 and 12 both appear,
    // and with 7 and 7 the range shrinks to one number.
    EXPECT_EQ(CSharedFilesListModel::GetItemDisplayText(CEstimate(0, 12), CSharedFilesListModel::COL_COMPLETESOURCES),
              QStringLiteral("< 12"));
    EXPECT_EQ(CSharedFilesListModel::GetItemDisplayText(CEstimate(5, 12), CSharedFilesListModel::COL_COMPLETESOURCES),
              QStringLiteral("5 - 12"));
    EXPECT_EQ(CSharedFilesListModel::GetItemDisplayText(CEstimate(7, 7), CSharedFilesListModel::COL_COMPLETESOURCES),
              QStringLiteral("7"));
}

TEST(SharedFilesListModel, FilesWithoutAnArtistStayLastInBothDirectionsAndUnsharedOnesAfterThem)
{
    CKnownFile first;
    CKnownFile second;
    CKnownFile none;
    CShareableFile unshared;
    first.AddTagUnique(std::make_unique<CTag>(CTag::CTagString(FT_MEDIA_ARTIST, QStringLiteral("Abba"))));
    second.AddTagUnique(std::make_unique<CTag>(CTag::CTagString(FT_MEDIA_ARTIST, QStringLiteral("Zappa"))));
    for (const int key : {int(CSharedFilesListModel::COL_ARTIST),
                          CSharedFilesListModel::COL_ARTIST + CSharedFilesListModel::DESCENDING})
    {
        // The start order is the exact reverse of the expected ascending one, so a compare that
        // reports ties everywhere could not pass by luck.
        std::vector<const CShareableFile*> files{&unshared, &none, &second, &first};
        std::sort(files.begin(), files.end(), [key](const CShareableFile* a, const CShareableFile* b)
                  { return CSharedFilesListModel::SortProc(*a, *b, key) < 0; });
        const bool ascending = key == CSharedFilesListModel::COL_ARTIST;
        // Only the two files with an artist swap places between the directions; the file without
        // one and the unshared file keep the last two places.
        EXPECT_EQ(files, (std::vector<const CShareableFile*>{ascending ? &first : &second, ascending ? &second : &first,
                                                             &none, &unshared}))
            << "key " << key;
    }
}

TEST(SharedFilesListModel, SortingAllRowsGivesTheOrderOfTheRowCompareUnderEveryKeyAndItsHistory)
{
    // Few distinct values, so that most compares tie and reach the older keys; names that differ only in case;
    // files without media tags; and rows for unshared files.
    static const char* const NAMES[] = {"song.mp3", "Song.MP3", "a.txt", "B.iso", "b.iso", "clip.avi", "zz"};
    // The fixed seed gives the same files on each run, so a failing key can be reproduced.
    std::mt19937 random(3);
    std::vector<std::unique_ptr<CShareableFile>> files;
    for (int i = 0; i < 400; ++i)
    {
        std::unique_ptr<CShareableFile> file;
        // Every seventh file, starting with the first, is unshared: 58 of the 400.
        if (i % 7 == 0)
            file = std::make_unique<CShareableFile>();
        else
        {
            auto known = std::make_unique<CKnownFile>();
            known->SetUpPriority(uint8_t(random() % 5));
            // Two values for the first byte and three for the ninth allow only six different
            // hashes, so many files tie on the hash as well.
            uint8_t hash[16] = {uint8_t(random() % 2), 0, 0, 0, 0, 0, 0, 0, uint8_t(random() % 3)};
            known->SetFileHash(hash);
            for (uint32_t r = random() % 3; r > 0; --r)
                known->Statistic().AddRequest();
            known->Statistic().SetAllTimeRequests(random() % 3);
            known->SetOfferedToServer(random() % 2 == 0);
            if (random() % 2 == 0)
                known->AddTagUnique(std::make_unique<CTag>(
                    CTag::CTagString(FT_MEDIA_ARTIST, QString::fromLatin1(NAMES[random() % std::size(NAMES)]))));
            if (random() % 2 == 0)
                known->AddTagUnique(std::make_unique<CTag>(CTag::CTagIntById(FT_MEDIA_LENGTH, random() % 3)));
            file = std::move(known);
        }
        file->SetFileName(QString::fromLatin1(NAMES[random() % std::size(NAMES)]));
        file->SetFileSize(1 + random() % 3);
        file->SetPath(QStringLiteral("/f%1/").arg(random() % 3));
        files.push_back(std::move(file));
    }
    // The rows are bare pointers; the vector of files owns the objects and has to outlive the
    // model's use of them.
    std::vector<CVrixListModel::ItemData> rows;
    for (const auto& file : files)
        rows.push_back(file.get());
    using Model = CSharedFilesListModel;
    std::vector<int> keys;
    for (int column = 0; column < Model::COLUMN_COUNT; ++column)
        keys.insert(keys.end(), {column, column + Model::DESCENDING});
    // These four columns have a second figure to sort by, which adds two more keys for each.
    for (int column : {Model::COL_REQUESTS, Model::COL_ACCEPTED, Model::COL_TRANSFERRED, Model::COL_SHAREDNETWORKS})
        keys.insert(keys.end(), {Model::SECOND_VALUE + column, Model::SECOND_VALUE + column + Model::DESCENDING});
    Model model;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        // The key and three older ones, a different set each time.
        std::vector<int> history{keys[i]};
        // Steps of five through the key list, wrapping at its end: for i = 0 the older keys are
        // those at 5, 10 and 15.
        for (size_t older = 1; older <= 3; ++older)
            history.push_back(keys[(i + older * 5) % keys.size()]);
        // Key and history are set before the rows go in, so ReplaceAllRows has to put the complete
        // set in order by itself.
        model.SetSortHistory(history);
        model.SortItems(keys[i]);
        model.ReplaceAllRows(rows);
        std::vector<CVrixListModel::ItemData> expected = rows;
        // Starts from the insertion order and is stable, so files that tie under the whole compare
        // are expected in the order they were added.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](CVrixListModel::ItemData a, CVrixListModel::ItemData b)
                         { return model.CompareRows(a, b) < 0; });
        std::vector<CVrixListModel::ItemData> sorted;
        for (int row = 0; row < model.GetRowCount(); ++row)
            sorted.push_back(model.GetItemParam(row));
        // Pointers are compared, not values: two files that look alike but have swapped places
        // count as a difference.
        EXPECT_TRUE(sorted == expected) << "key " << keys[i];
    }
}
