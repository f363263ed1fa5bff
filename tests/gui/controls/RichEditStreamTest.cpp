/*
 * Checks a report stream and the text view that shows its result. The report collects text
 * together with its formats, is turned into HTML and set into the view, and the test then reads
 * the formats back from the view's document. The second test looks at the commands in the view's
 * context menu, which depend on read-only state, content and selection.
 */
#include "gui/controls/RichEditCtrlX.h"
#include "services/media/RichEditStream.h"

#include <QMenu>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
std::vector<int> MenuCommands(CRichEditCtrlX& view, bool enabledOnly = false)
{
    // The caller owns the menu that CreateContextMenu returns, so it is deleted here after its
    // command numbers have been copied.
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    std::vector<int> ids;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator() && (!enabledOnly || action->isEnabled()))
            ids.push_back(action->data().toInt());
    return ids;
}

TEST(RichEditStreamTest, AReportKeepsBoldAndRedInTheViewThatShowsIt)
{
    using EFormat = CRichEditStream::EFormat;
    CRichEditStream report;
    // A format holds until the next one is set, so -3 and 7 are still part of the warning. A
    // double is written with three decimals, 1.5 as "1.500".
    report << EFormat::Heading << u"Length: "_s << EFormat::Normal << 1.5 << u" s, "_s << EFormat::Warning
           << u"<b>broken</b> "_s << -3 << u" "_s << 7u;
    EXPECT_EQ(report.Text(), u"Length: 1.500 s, <b>broken</b> -3 7"_s);

    CRichEditCtrlX view;
    SetRichEditHTMLText(CRichEditStream::ToHtml(report.Runs()), view);
    // The angle brackets must come through the HTML as plain characters. If they were taken as
    // tags, they would be missing here.
    EXPECT_EQ(view.toPlainText(), report.Text());
    const QTextBlock block = view.document()->firstBlock();
    std::vector<std::pair<QString, std::pair<bool, QColor>>> runs;
    // Qt joins neighbouring text of equal format into one fragment, so the four warning pieces
    // come back as a single run.
    for (auto it = block.begin(); !it.atEnd(); ++it)
    {
        // A run without a colour of its own is recorded as an invalid QColor, which differs from
        // an explicit black.
        const QTextCharFormat format = it.fragment().charFormat();
        runs.push_back({it.fragment().text(),
                        {format.fontWeight() == QFont::Bold,
                         format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor()}});
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (std::pair{u"Length: "_s, std::pair{true, QColor()}}));
    EXPECT_EQ(runs[1], (std::pair{u"1.500 s, "_s, std::pair{false, QColor()}}));
    EXPECT_EQ(runs[2], (std::pair{u"<b>broken</b> -3 7"_s, std::pair{false, QColor(255, 0, 0)}}));
}

TEST(RichEditCtrlXTest, AReadOnlyViewsMenuHoldsOnlyCopyAndSelectAll)
{
    CRichEditCtrlX view;
    view.setReadOnly(true);
    EXPECT_EQ(MenuCommands(view), (std::vector<int>{CRichEditCtrlX::MP_COPYSELECTED, CRichEditCtrlX::MP_SELECTALL}));
    // Empty: nothing to select or copy.
    EXPECT_TRUE(MenuCommands(view, true).empty());
    // Read-only stops the user's typing but not text added by the program. Copy stays disabled as
    // long as nothing is selected.
    view << u"text "_s << 42;
    EXPECT_EQ(MenuCommands(view, true), std::vector<int>{CRichEditCtrlX::MP_SELECTALL});
    view.OnCommand(CRichEditCtrlX::MP_SELECTALL);
    EXPECT_EQ(MenuCommands(view, true),
              (std::vector<int>{CRichEditCtrlX::MP_COPYSELECTED, CRichEditCtrlX::MP_SELECTALL}));

    view.setReadOnly(false);
    // This list includes disabled commands, so it does not depend on the clipboard or on anything
    // to undo.
    EXPECT_EQ(MenuCommands(view), (std::vector<int>{CRichEditCtrlX::MP_UNDO, CRichEditCtrlX::MP_CUT,
                                                    CRichEditCtrlX::MP_COPYSELECTED, CRichEditCtrlX::MP_PASTE,
                                                    CRichEditCtrlX::MP_REMOVESELECTED, CRichEditCtrlX::MP_SELECTALL}));
}
} // namespace
