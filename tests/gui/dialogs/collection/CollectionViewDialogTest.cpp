/*
 * Opens a small collection in the viewer and follows its entries into the sorted list, the
 * download queue and the details sheet. Downloads go into a category that matches the collection's
 * name or, if the box is ticked, one made for it. The fixture stores category 0 first, so the
 * category a test adds or has made gets index 1. The category is checked in memory and in the
 * written met files.
 */
#include "gui/dialogs/collection/CollectionViewDialog.h"

#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"
#include "files/links/FileCollection.h"
#include "files/partfile/DownloadFixture.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/details/CollectionFileDetailsSheet.h"
#include "gui/dialogs/collection/CollectionListCtrl.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// The file order matches none of the sorted orders. By name or hash it is Alpha, beta, gamma; by
// size it is gamma (100), beta (2000), Alpha (30000), the exact reverse, so a sort by the wrong
// column or in the wrong direction shows.
const QString LINKS = u"ed2k://|file|beta.ogg|2000|0123456789ABCDEF0123456789ABCD02|/\n"
                      "ed2k://|file|Alpha.ogg|30000|0123456789ABCDEF0123456789ABCD01|/\n"
                      "ed2k://|file|gamma.ogg|100|0123456789ABCDEF0123456789ABCD03|/\n"_s;

// Lends the fixture's queue to the service registry, so that what the viewer downloads can be
// counted there.
class CollectionViewDialogTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        Category_Struct all;
        all.title = u"All"_s;
        CPreferenceStore::AddCategory(all);
    }
    // A collection in the text form, named after its file.
    std::unique_ptr<CFileCollection> Load(const QString& name)
    {
        const QString path = dir.filePath(name + u".ovrixcollection"_s);
        WriteFile(path, LINKS.toUtf8());
        auto collection = std::make_unique<CFileCollection>();
        EXPECT_TRUE(collection->LoadFromDisk(path, name));
        return collection;
    }
    // Reads the saved met file with a separate Python script, so a value is checked as it is on
    // disk and not as the object holds it. If the script gives no valid JSON, the result is an
    // empty object.
    QJsonObject PartMet(const CPartFile& file) const
    {
        return QJsonDocument::fromJson(RunTool(u"python3"_s,
                                               {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"),
                                                u"read"_s, file.GetFullName()}))
            .object();
    }
    // File names in the order of the rows, so a sort can be checked with one comparison.
    static QStringList Names(const CCollectionListCtrl& list)
    {
        QStringList names;
        for (int row = 0; row < list.GetFileCount(); ++row)
            names << list.GetFileAt(row)->GetFileName();
        return names;
    }
    CControlFeedbackRecorder feedback;
};

TEST_F(CollectionViewDialogTest, ShowsTheEntriesAllSelectedWithTheirCount)
{
    const auto collection = Load(u"Holiday"_s);
    CCollectionViewDialog dialog;
    dialog.SetCollection(collection.get());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), u"View Collection...: "_s + collection->GetCollectionName());
    EXPECT_EQ(dialog.GetList()->GetSelectedFiles().size(), 3u);
    EXPECT_EQ(dialog.GetListCaption()->text(), u"Collection List (3)"_s);
    EXPECT_FALSE(dialog.GetCategoryBox()->isChecked());
    EXPECT_TRUE(dialog.GetAuthorKeyEdit()->text().isEmpty());
    KeepControlScreenshot(dialog, u"CollectionViewDlg"_s);

    // The name sorts ignoring case, first ascending, then reversed; size twice gives descending; the hash sorts
    // by its bytes.
    CCollectionListCtrl& list = *dialog.GetList();
    EXPECT_EQ(Names(list), (QStringList{u"Alpha.ogg"_s, u"beta.ogg"_s, u"gamma.ogg"_s}));
    // The list is already sorted by name, so a click on that header reverses it. The signal is
    // emitted directly, which spares the test any pixel positions.
    Q_EMIT list.header()->sectionClicked(CCollectionListCtrl::COLUMN_NAME);
    EXPECT_EQ(Names(list), (QStringList{u"gamma.ogg"_s, u"beta.ogg"_s, u"Alpha.ogg"_s}));
    // A click on another column starts ascending: 100, 2000, 30000.
    Q_EMIT list.header()->sectionClicked(CCollectionListCtrl::COLUMN_SIZE);
    EXPECT_EQ(Names(list), (QStringList{u"gamma.ogg"_s, u"beta.ogg"_s, u"Alpha.ogg"_s}));
    Q_EMIT list.header()->sectionClicked(CCollectionListCtrl::COLUMN_SIZE);
    EXPECT_EQ(Names(list), (QStringList{u"Alpha.ogg"_s, u"beta.ogg"_s, u"gamma.ogg"_s}));
    Q_EMIT list.header()->sectionClicked(CCollectionListCtrl::COLUMN_NAME);
    Q_EMIT list.header()->sectionClicked(CCollectionListCtrl::COLUMN_HASH);
    EXPECT_EQ(Names(list), (QStringList{u"Alpha.ogg"_s, u"beta.ogg"_s, u"gamma.ogg"_s}));
    // Size was last sorted descending, yet it starts ascending again, because other columns were
    // clicked in between.
    Q_EMIT list.header()->sectionClicked(CCollectionListCtrl::COLUMN_SIZE);
    EXPECT_EQ(Names(list), (QStringList{u"gamma.ogg"_s, u"beta.ogg"_s, u"Alpha.ogg"_s}));
}

TEST_F(CollectionViewDialogTest, TickedDownloadsMakeTheCollectionsCategoryOnceAndTheMetFilesCarryIt)
{
    const auto collection = Load(u"Holiday"_s);
    CCollectionViewDialog dialog;
    // Takes the place of the user interface that would make the category. It has to return the new
    // index, which the downloads are then given, and it saves at once so that Category.ini can be
    // checked below.
    dialog.SetCategoryMaker(
        [](const QString& title)
        {
            Category_Struct made;
            made.title = title;
            const int index = int(CPreferenceStore::AddCategory(made));
            CPreferenceStore::SaveCategories();
            return index;
        });
    dialog.SetCollection(collection.get());
    dialog.GetCategoryBox()->setChecked(true);
    CCollectionListCtrl& list = *dialog.GetList();
    list.SelectSingleRow(0);
    dialog.DownloadSelected();
    // Two categories: "All" at index 0 from SetUp and the new one at index 1.
    ASSERT_EQ(CPreferenceStore::GetCategoryCount(), 2u);
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->title, u"Holiday"_s);
    EXPECT_TRUE(ReadFile(ConfigPath("Category.ini"))
                    .contains("Title=Holiday"));
    // A second download matches the new category by its title.
    list.selectAll();
    dialog.DownloadSelected();
    EXPECT_EQ(CPreferenceStore::GetCategoryCount(), 2u);
    // The first entry was already queued by the earlier download, so selecting all three adds two
    // more and the total is 3, not 4.
    ASSERT_EQ(queue->GetFileCount(), 3u);
    for (size_t i = 0; i < queue->GetFileCount(); ++i)
    {
        EXPECT_EQ(At(i).GetCategory(), 1u);
        EXPECT_EQ(PartMet(At(i))[u"category"_s].toInt(), 1);
    }
}

TEST_F(CollectionViewDialogTest, ACategoryOfTheNameInAnyCaseTakesTheDownloadsUnticked)
{
    Category_Struct music;
    music.title = u"Music"_s;
    CPreferenceStore::AddCategory(music);
    const auto collection = Load(u"music"_s);
    CCollectionViewDialog dialog;
    // Reports a failure if it is ever called: "Music" already matches the collection "music", so
    // nothing may be made.
    dialog.SetCategoryMaker([](const QString&) -> int { ADD_FAILURE() << "no category is made"; return 0; });
    dialog.SetCollection(collection.get());
    dialog.show();
    // A double click downloads every selected row and leaves the viewer open.
    Q_EMIT dialog.GetList()->doubleClicked(dialog.GetList()->GetListModel()->index(0, 0));
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(queue->GetFileCount(), 3u);
    EXPECT_EQ(At(0).GetCategory(), 1u);
    EXPECT_EQ(CPreferenceStore::GetCategoryCount(), 2u);
}
} // namespace

TEST_F(CollectionViewDialogTest, ARightClickShowsTheMetaDataOfOneEntryAndNextWalksTheList)
{
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    const auto collection = Load(u"Holiday"_s);
    CCollectionViewDialog dialog;
    dialog.SetCollection(collection.get());
    dialog.show();
    CCollectionListCtrl& list = *dialog.GetList();
    ASSERT_EQ(Names(list).front(), u"Alpha.ogg"_s);
    list.SelectSingleRow(0);
    QStringList titles;
    int pages = 0;
    // Prepared before the click, since sendEvent returns only after the modal sheet has closed.
    // The lambda therefore ends with reject().
    WhenModalOpens(
        [&](QWidget& modal)
        {
            // The cast to a reference throws if some other modal window opened, so a wrong window
            // cannot pass for the sheet.
            auto& sheet = dynamic_cast<CCollectionFileDetailsSheet&>(modal);
            pages = sheet.GetPages()->count();
            titles << sheet.windowTitle();
            KeepControlScreenshot(sheet, u"collection-file-details"_s);
            // Next follows the list's sorted order, not the selection: only Alpha.ogg is selected,
            // and the sheet moves on to beta.ogg.
            sheet.Walk(CListViewWalkerPropertySheet::IDC_NEXT);
            titles << sheet.windowTitle();
            sheet.reject();
        });
    QContextMenuEvent click(QContextMenuEvent::Mouse, list.viewport()->rect().center());
    QApplication::sendEvent(list.viewport(), &click);
    // Both values start out empty, so these checks also fail if no sheet opened at all.
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(titles, (QStringList{u"Details: Alpha.ogg"_s, u"Details: beta.ogg"_s}));
}

// The sheet has a page only when both conditions hold: exactly one entry and extended controls on.
// The table changes one condition at a time, with 2 and 0 as the counts on either side of 1.
TEST(CollectionFileDetailsSheet, HasAPageOnlyForOneEntryWithTheExtendedControls)
{
    const struct
    {
        size_t entries;
        bool extendedControls;
        bool pages;
    } cases[] = {{1, true, true}, {2, true, false}, {1, false, false}, {0, true, false}};
    for (const auto& entry : cases)
    {
        CPreferenceStore::SetValue(EPref::ShowExtControls, entry.extendedControls ? 1 : 0);
        EXPECT_EQ(CCollectionFileDetailsSheet::HasPages(entry.entries), entry.pages)
            << entry.entries << " entries, extended controls " << entry.extendedControls;
    }
    // There is no fixture here to restore the setting, so it is switched off by hand for the tests
    // that follow.
    CPreferenceStore::SetValue(EPref::ShowExtControls, 0);
}
