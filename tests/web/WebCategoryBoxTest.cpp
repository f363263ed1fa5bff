/*
 * Tests the category drop-down list and the category menus that the web server puts into its
 * pages. The categories live in the preference store, which is shared by the whole process, so the
 * fixture empties it before a test and restores it afterwards. Fill lets the server add its
 * markers, replaces them in a short text and splits the result, and the tests then compare or
 * count pieces of the HTML.
 */
#include "core/settings/PreferenceStore.h"
#include "web/net/WebConnection.h"
#include "web/server/WebServer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The position of a marker here is its index in the result of Fill, from 0 for "[CATBOX]" to 4 for
// "[SetCatBox]". A marker that the server does not set keeps its name, which is how the tests see
// that only one of the two lists was filled.
const QString MARKERS = QStringLiteral("[CATBOX]|[CATBOXED2K]|[CatBox]|[Category]|[SetCatBox]");

// The categories of the test alone, put back as they were when it ends.
class WebCategoryBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each category is copied before it is removed, since GetCategory gives a pointer into the
        // store. Taking index 0 each time keeps the order for the way back.
        while (CPreferenceStore::GetCategoryCount() > 0)
        {
            saved.push_back(*CPreferenceStore::GetCategory(0));
            CPreferenceStore::RemoveCategory(0);
        }
        request.server = &server;
    }
    // Also runs after a failed assertion, so the categories of one test do not reach the next.
    void TearDown() override
    {
        while (CPreferenceStore::GetCategoryCount() > 0)
            CPreferenceStore::RemoveCategory(0);
        for (const Category_Struct& category : saved)
            CPreferenceStore::AddCategory(category);
    }
    static void Add(const QString& title)
    {
        Category_Struct category;
        category.title = title;
        CPreferenceStore::AddCategory(category);
    }
    // The page with its five markers separated by '|', filled.
    QStringList Fill(int selected, bool jump, bool withFilters, const QString& fileHash, bool forLinks)
    {
        MarkerValues markers;
        server.AddCategoryBoxMarkers(markers, request, selected, QStringLiteral("&gt;"), jump, withFilters,
                                     QStringLiteral("77"), fileHash, forLinks, QStringLiteral("&cat=2"));
        return ReplaceMarkers(MARKERS, markers).split(u'|');
    }

    std::vector<Category_Struct> saved;
    CWebServer server;
    WebRequest request;
};

// The first arg call fills the lowest place, %1, and the second fills %2 and %3 together.
QString ViewEntry(int id, const QString& image, const QString& title)
{
    return QStringLiteral("<a href=&quot;/?ses=77&w=transfer&cat=%1&quot;><div class=menuitems><img "
                          "class=menuchecked src=%2>%3&nbsp;</div></a>")
        .arg(id)
        .arg(image, title);
}

TEST_F(WebCategoryBox, ListAndMenusOfThreeCategoriesExactly)
{
    Add(QStringLiteral("all"));
    Add(QStringLiteral("Films"));
    Add(QStringLiteral("Bob's <b>[Session]</b>"));
    const QString hostile = QStringLiteral("Bob's &lt;b&gt;&#91;Session]&lt;/b&gt;");
    // The menus put a backslash before the apostrophe; the drop-down list does not.
    const QString hostileInMenu = QStringLiteral("Bob\\'s &lt;b&gt;&#91;Session]&lt;/b&gt;");

    // With jump set the list calls GotoCat on a change, and without forLinks it goes into
    // "[CATBOX]".
    const QStringList filled = Fill(2, true, false, QString(), false);
    EXPECT_EQ(filled[0], QStringLiteral("<form action=\"\">&gt;<select name=\"cat\" size=\"1\" "
                                        "onchange=GotoCat(this.form.cat.options[this.form.cat.selectedIndex].value)>"
                                        "<option value=\"0\">all</option>\n<option value=\"1\">Films</option>\n"
                                        "<option selected value=\"2\">") +
                             hostile + QStringLiteral("</option>\n</select></form>"));
    EXPECT_EQ(filled[1], QStringLiteral("[CATBOXED2K]"));
    // Category 0 is shown by its title in the list, but as "All" in this menu and as "(Unassign)"
    // in the menu that moves a file.
    EXPECT_EQ(filled[2], ViewEntry(0, QStringLiteral("checked_no.gif"), QStringLiteral("All")) +
                             ViewEntry(1, QStringLiteral("checked_no.gif"), QStringLiteral("Films")) +
                             ViewEntry(2, QStringLiteral("checked.gif"), hostileInMenu));
    // The selected title as the list shows it: the apostrophe stays.
    EXPECT_EQ(filled[3], hostile);
    // One move entry for each category, with an empty file value because no hash was passed.
    EXPECT_EQ(filled[4].count(QStringLiteral("op=setcat&file=&filecat=")), 3);
    EXPECT_TRUE(
        filled[4].startsWith(QStringLiteral("<a href=&quot;/?ses=77&w=transfer&cat=2&op=setcat&file=&filecat=0"
                                            "&quot;><div class=menuitems><img class=menuchecked "
                                            "src=checked_no.gif>(Unassign)&nbsp;</div></a>")))
        << filled[4].toStdString();
    EXPECT_TRUE(
        filled[4].endsWith(QStringLiteral("src=checked.gif>") + hostileInMenu + QStringLiteral("&nbsp;</div></a>")));
}

TEST_F(WebCategoryBox, CasesOfSelectionFiltersAndTarget)
{
    struct Case
    {
        int categories;
        int selected;
        bool withFilters;
        bool forLinks;
        QString fileHash;
        int separators;      // in the drop-down list
        int options;         // in the drop-down list
        QString category;    // "[Category]"
        QString checkedView; // the one view entry marked
        int checkedMoves;    // move entries marked
    };
    // Options are categories plus filters: 1 + 15 = 16 and 2 + 15 = 17. With a filter selected no
    // move entry is marked, since a file can only be moved to a category.
    const Case cases[] = {
        // One category with filters: no separator in the list, yet fifteen filters; the menu has its line.
        {1, -3, true, false, {}, 0, 16, QStringLiteral("Completed"), QStringLiteral("cat=-3&quot;"), 0},
        {2, -15, true, false, {}, 1, 17, QStringLiteral("Program"), QStringLiteral("cat=-15&quot;"), 0},
        {2, 1, false, true, {}, 0, 2, QStringLiteral("c1"), QStringLiteral("cat=1&quot;"), 1},
        // A hash naming no download leaves the selection as passed in.
        {2, 1, false, false, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), 0, 2, QStringLiteral("c1"),
         QStringLiteral("cat=1&quot;"), 1},
        {2, 0, false, false, QStringLiteral("not a hash"), 0, 2, QStringLiteral("c0"), QStringLiteral("cat=0&quot;"),
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.selected);
        // The previous case has left its categories in the store.
        while (CPreferenceStore::GetCategoryCount() > 0)
            CPreferenceStore::RemoveCategory(0);
        for (int i = 0; i < c.categories; ++i)
            Add(QStringLiteral("c%1").arg(i));
        const QStringList filled = Fill(c.selected, false, c.withFilters, c.fileHash, c.forLinks);
        const QString& list = filled[c.forLinks ? 1 : 0];
        EXPECT_EQ(filled[c.forLinks ? 0 : 1], c.forLinks ? QStringLiteral("[CATBOX]") : QStringLiteral("[CATBOXED2K]"));
        // Without jump the select tag closes right after the size, with no onchange handler.
        EXPECT_TRUE(list.contains(QStringLiteral("<select name=\"cat\" size=\"1\"><option")));
        EXPECT_EQ(list.count(QStringLiteral("<option>-------------------</option>\n")), c.separators);
        // The separators are option elements too, so this count includes them.
        EXPECT_EQ(list.count(QStringLiteral("<option")), c.options + c.separators);
        EXPECT_EQ(list.count(QStringLiteral("<option selected value=\"%1\">").arg(c.selected)), 1);
        EXPECT_EQ(filled[2].count(QStringLiteral("&nbsp;------------------------------&nbsp;")), c.withFilters ? 1 : 0);
        // Entries that are not selected use checked_no.gif, which does not contain this text.
        EXPECT_EQ(filled[2].count(QStringLiteral("checked.gif")), 1);
        // From the marked image the search goes back to the nearest link start, so the piece
        // between them is the link of that one entry. The "&quot;" in the expected text ends the
        // number, so "cat=1" cannot match "cat=15".
        const qsizetype checked = filled[2].indexOf(QStringLiteral("checked.gif"));
        const qsizetype entry = filled[2].lastIndexOf(QStringLiteral("<a href"), checked);
        EXPECT_TRUE(filled[2].mid(entry, checked - entry).contains(c.checkedView)) << filled[2].toStdString();
        EXPECT_EQ(filled[3], c.category);
        EXPECT_EQ(filled[4].count(QStringLiteral("src=checked.gif")), c.checkedMoves);
        EXPECT_EQ(filled[4].count(QStringLiteral("&op=setcat&file=") + c.fileHash + QStringLiteral("&filecat=")),
                  c.categories);
    }
}

TEST(WebCategoryFilterName, EveryFilterAndTheRest)
{
    const char* const names[] = {"Uncategorized", "Incomplete", "Completed",          "Waiting", "Downloading",
                                 "Erroneous",     "Paused",     "Ever Seen Complete", "Video",   "Audio",
                                 "Archive",       "CD-Image",   "Document",           "Picture", "Program"};
    // Filter ids count down from -1: index 0 is -1, "Uncategorized", and index 14 is -15,
    // "Program".
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(CategoryFilterName(-1 - i), QString::fromLatin1(names[i]));
    // 0 and 1 are category indexes, -16 lies just past the last filter, and INT32_MIN has no
    // positive counterpart in an int.
    for (int id : {0, 1, -16, INT32_MIN})
        EXPECT_EQ(CategoryFilterName(id), QStringLiteral("?"));
}
} // namespace
