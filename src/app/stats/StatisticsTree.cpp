/*
 * Keeps the statistics rows as a tree of owned nodes, reports changes to an optional observer and
 * exports the rows as text or HTML. Each row owns its children, and callers work with plain
 * pointers that last until the row is deleted. Bold rows with children are the main sections:
 * their open or closed state is packed into a string of digits, saved through CPreferenceStore and
 * applied again by walking the rows in the same order. The exports recurse over these same rows.
 */
#include "app/stats/StatisticsTree.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"

#include <algorithm>

namespace
{
// Limits only what GetItemText returns; the row itself and the exports keep the full text.
constexpr int MAX_ITEM_TEXT = 1023;
}

void CStatisticsTree::DeleteAllItems()
{
    // Announced before the rows are destroyed, so row pointers held by the observer are still
    // valid during the call. Afterwards they all dangle.
    if (observer)
        observer->Cleared();
    roots.clear();
}

SStatisticsRow* CStatisticsTree::InsertItem(const QString& text, SStatisticsRow* parent, int image)
{
    auto row = std::make_unique<SStatisticsRow>();
    row->text = text;
    row->image = image;
    row->parent = parent;
    // Taken before the move empties row. The node stays at its heap address when the sibling list
    // grows, so callers can keep this pointer.
    SStatisticsRow* added = row.get();
    (parent ? parent->children : roots).push_back(std::move(row));
    if (observer)
        observer->RowInserted(*added);
    return added;
}

void CStatisticsTree::NotifyRemoving(SStatisticsRow& row)
{
    if (observer)
        observer->RowRemoving(row);
}

// The row must belong to this tree, because its position is looked up among its siblings and then
// erased. Its whole subtree goes with it, yet the observer is told only about the top row, while
// that still exists.
void CStatisticsTree::DeleteItem(SStatisticsRow* row)
{
    if (!row)
        return;
    NotifyRemoving(*row);
    Rows& siblings = SiblingsOf(row);
    // Read now, since the erase destroys row.
    SStatisticsRow* parent = row->parent;
    siblings.erase(siblings.begin() + ptrdiff_t(IndexOf(siblings, row)));
    // A row that lost its last child can no longer be expanded.
    if (parent && !parent->HasChildren())
        parent->expanded = false;
}

// Unchanged text ends here without a notification, so a periodic refresh can rewrite every row and
// only real changes reach the observer. A null row is ignored.
void CStatisticsTree::SetItemText(SStatisticsRow* row, const QString& text)
{
    if (!row || row->text == text)
        return;
    row->text = text;
    if (observer)
        observer->RowTextChanged(*row);
}

// Bold is more than appearance: it decides which rows ExpandAll(true) opens and which own a digit
// in the expand string. Changing it shifts the digits of the rows that follow.
void CStatisticsTree::SetBold(SStatisticsRow* row, bool bold)
{
    if (!row || row->bold == bold)
        return;
    row->bold = bold;
    if (observer)
        observer->RowBoldChanged(*row);
}

// For changes made by code: it informs the observer and does not save the state.
void CStatisticsTree::Expand(SStatisticsRow* row, bool expand)
{
    if (!row || !row->HasChildren() || row->expanded == expand)
        return;
    row->expanded = expand;
    if (observer)
        observer->RowExpandChanged(*row);
}

// For changes that started in the view, so the observer is not called back. The state is saved
// unless busy marks a bulk change. A row without children stays closed even when asked to open.
void CStatisticsTree::OnUserExpanded(SStatisticsRow* row, bool expanded)
{
    if (!row || row->expanded == expanded)
        return;
    row->expanded = expanded && row->HasChildren();
    if (!busy)
        StoreExpandString();
}

void CStatisticsTree::StoreExpandString() const
{
    CPreferenceStore::SetStatsExpandedTreeItems(GetExpandString());
}

QString CStatisticsTree::GetItemText(const SStatisticsRow* row)
{
    return row ? row->text.left(MAX_ITEM_TEXT) : QString();
}

// Returns the size of the list when the row is not in it.
size_t CStatisticsTree::IndexOf(const Rows& rows, const SStatisticsRow* row)
{
    const auto found =
        std::find_if(rows.begin(), rows.end(), [row](const std::unique_ptr<SStatisticsRow>& r) { return r.get() == row; });
    return size_t(found - rows.begin());
}

void CStatisticsTree::CollapseRows(const Rows& rows)
{
    for (const auto& row : rows)
    {
        // Children first, so that nested rows are closed too and do not reappear open when the
        // parent is opened again.
        CollapseRows(row->children);
        Expand(row.get(), false);
    }
}

void CStatisticsTree::CollapseAll()
{
    busy = true;
    CollapseRows(roots);
    busy = false;
}

void CStatisticsTree::ExpandRows(const Rows& rows, bool onlyMain)
{
    for (const auto& row : rows)
    {
        // With onlyMain, a row that is not bold is skipped along with everything below it,
        // including bold rows further down.
        if (!row->HasChildren() || (onlyMain && !row->bold))
            continue;
        Expand(row.get(), true);
        ExpandRows(row->children, onlyMain);
    }
}

void CStatisticsTree::ExpandAll(bool onlyMain)
{
    busy = true;
    // Opening only adds, so ordinary rows that were open would stay open without this step.
    if (onlyMain)
        CollapseRows(roots);
    ExpandRows(roots, onlyMain);
    busy = false;
}

// Emits one digit per bold row that has children, parent before child, and descends into closed
// rows as well. An open A holding a closed B, followed by an open C, gives "101".
void CStatisticsTree::AppendExpandString(const Rows& rows, QString& out)
{
    for (const auto& row : rows)
    {
        if (!row->bold || !row->HasChildren())
            continue;
        out += row->expanded ? QLatin1Char('1') : QLatin1Char('0');
        AppendExpandString(row->children, out);
    }
}

QString CStatisticsTree::GetExpandString() const
{
    QString state;
    AppendExpandString(roots, state);
    return state;
}

// Must skip the same rows as AppendExpandString, or the digits land on the wrong ones. The
// returned index tells the caller where to go on: for "101", A reads position 0, its child B reads
// 1 and is closed, and C reads 2. Rows beyond the end of the string are left as they are.
size_t CStatisticsTree::ApplyExpandRows(const Rows& rows, const QString& state, size_t index)
{
    for (const auto& row : rows)
    {
        if (index >= size_t(state.size()))
            break;
        if (!row->bold || !row->HasChildren())
            continue;
        if (state[qsizetype(index)] == QLatin1Char('0'))
            Expand(row.get(), false);
        index = ApplyExpandRows(row->children, state, index + 1);
    }
    return index;
}

void CStatisticsTree::ApplyExpandString(const QString& state)
{
    // The digits can only close rows, so the main sections have to be opened first.
    ExpandAll(true);
    busy = true;
    ApplyExpandRows(roots, state, 0);
}

QString CStatisticsTree::HeaderTitle()
{
    // Passing all three values in one arg call stops a nick that contains "%1" from being treated
    // as a placeholder.
    return QStringLiteral("Ovrix v%1 %2 [%3]")
        .arg(CovrixApp::GetVersionText(), LoadResourceString(373), thePrefs.GetText(EPref::Nick));
}

void CStatisticsTree::TextRows(const Rows& rows, size_t first, bool single, bool onlyExpanded, int depth,
                               bool lineBreak, QString& out)
{
    for (size_t i = first; i < rows.size(); ++i)
    {
        const SStatisticsRow& row = *rows[i];
        out += QString(depth * 3, QLatin1Char(' '));
        out += row.text;
        if (lineBreak)
            out += QStringLiteral("\r\n");
        // The lineBreak flag applies to this level only; nested rows always end their lines.
        if (row.HasChildren() && (!onlyExpanded || row.expanded))
            TextRows(row.children, 0, false, onlyExpanded, depth + 1, true, out);
        if (single)
            break;
    }
}

QString CStatisticsTree::GetTextBranch(bool onlyExpanded, const SStatisticsRow* row, int depth, bool header) const
{
    QString out;
    // A single row or a closed section copied alone is just its line.
    const bool dropped = row && header && (!row->HasChildren() || !row->expanded);
    if (header && !dropped)
        out += HeaderTitle() + QStringLiteral("\r\n\r\n");
    const Rows& rows = row ? (row->parent ? row->parent->children : roots) : roots;
    const size_t first = row ? IndexOf(rows, row) : 0;
    // With a header, just the given row and its subtree are written. Without one, output starts at
    // that row and runs on through its later siblings.
    TextRows(rows, first, row && header, onlyExpanded, depth, !dropped, out);
    return out;
}

void CStatisticsTree::HtmlTextRows(const Rows& rows, size_t first, bool single, bool onlyExpanded, int depth,
                                   QString& out)
{
    for (size_t i = first; i < rows.size(); ++i)
    {
        const SStatisticsRow& row = *rows[i];
        for (int d = 0; d < depth; ++d)
            out += QStringLiteral("&nbsp;&nbsp;&nbsp;");
        if (depth == 0)
            out += QLatin1Char('\n');
        // Escaped before the bold tags go around it, so characters such as < in a row's text show
        // as text.
        const QString text = row.text.toHtmlEscaped();
        out += row.bold ? QStringLiteral("<b>") + text + QStringLiteral("</b>") : text;
        out += QStringLiteral("<br />");
        if (row.HasChildren() && (!onlyExpanded || row.expanded))
            HtmlTextRows(row.children, 0, false, onlyExpanded, depth + 1, out);
        if (single)
            break;
    }
}

QString CStatisticsTree::GetHtmlText(bool onlyExpanded, const SStatisticsRow* row, int depth, bool header) const
{
    QString out;
    if (header)
        out += QStringLiteral("<font face=\"Tahoma,Verdana,Courier New,Helvetica\" size=\"2\">\r\n<b>") +
               HeaderTitle().toHtmlEscaped() + QStringLiteral("</b>\r\n<br /><br />\r\n");
    const Rows& rows = row ? (row->parent ? row->parent->children : roots) : roots;
    HtmlTextRows(rows, row ? IndexOf(rows, row) : 0, row && header, onlyExpanded, depth, out);
    if (header)
        out += QStringLiteral("</font>");
    return out;
}

QString CStatisticsTree::HtmlRows(const Rows& rows, size_t first, int depth)
{
    QString out;
    for (size_t i = first; i < rows.size(); ++i)
    {
        const SStatisticsRow& row = *rows[i];
        QString visibility = QStringLiteral("space");
        QString open, linkOpen, linkClose, close, name;
        if (row.HasChildren())
        {
            // Taken before the children are visited, so a parent gets 1 and its first nested
            // section 2. The link and the block it toggles share this number. Closed sections are
            // written as well, only hidden, which lets the page open them.
            const QString n = QString::number(++sectionCounter);
            visibility = row.expanded ? QStringLiteral("visible") : QStringLiteral("hidden");
            open = row.expanded ? QStringLiteral("<div id=\"T%1\" style=\"margin-left:18px\">").arg(n)
                                : QStringLiteral("<div id=\"T%1\" style=\"margin-left:18px; visibility:hidden; "
                                                 "position:absolute\">")
                                      .arg(n);
            linkOpen = QStringLiteral("<a href=\"javascript:togglevisible('%1')\">").arg(n);
            linkClose = QStringLiteral("</a>");
            close = QStringLiteral("</div>");
            name = QStringLiteral("name=\"I%1\"").arg(n);
        }
        const QString indent = QLatin1Char('\n') + QString(depth, QLatin1Char('\t'));
        out += indent;
        if (depth == 0)
            out += QLatin1Char('\n');
        const QString text = row.text.toHtmlEscaped();
        // A negative image index falls back to 0, so -1 uses stats_0.gif.
        out += linkOpen + QStringLiteral("<img ") + name + QStringLiteral("src=\"stats_") + visibility +
               QStringLiteral(".gif\" align=\"middle\">&nbsp;") + linkClose + QStringLiteral("<img src=\"stats_") +
               QString::number(unsigned(std::max(row.image, 0))) + QStringLiteral(".gif\" align=\"middle\">&nbsp;") +
               (row.bold ? QStringLiteral("<b>") + text + QStringLiteral("</b>") : text) + QStringLiteral("<br />");
        if (row.HasChildren())
        {
            out += indent + open;
            out += indent + QLatin1Char('\t') + HtmlRows(row.children, 0, depth + 1);
            out += indent + close;
        }
    }
    return out;
}

QString CStatisticsTree::BuildHtmlBranch(const SStatisticsRow* row, int depth, bool fromRoot)
{
    // Only a full export from the top restarts the numbering; other calls continue it, so their
    // section ids do not repeat earlier ones.
    if (!row && depth == 0 && fromRoot)
        sectionCounter = 0;
    // Setting fromRoot overrides row, and the whole tree is written.
    if (fromRoot || !row)
        return HtmlRows(roots, 0, depth);
    const Rows& rows = row->parent ? row->parent->children : roots;
    return HtmlRows(rows, IndexOf(rows, row), depth);
}
