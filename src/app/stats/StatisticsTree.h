#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One row of the statistics tree: its text, icon number, bold state and whether its children show.
struct SStatisticsRow
{
    QString text;
    int image = 0;
    bool bold = false;
    bool expanded = false;
    SStatisticsRow* parent = nullptr;
    std::vector<std::unique_ptr<SStatisticsRow>> children;

    bool HasChildren() const { return !children.empty(); }
};

// What a view of the tree follows: the rows it shows come and go and change here.
class IStatisticsTreeObserver
{
public:
    virtual ~IStatisticsTreeObserver() = default;
    virtual void RowInserted(SStatisticsRow& row) = 0;
    virtual void RowRemoving(SStatisticsRow& row) = 0;
    virtual void RowTextChanged(SStatisticsRow& row) = 0;
    virtual void RowExpandChanged(SStatisticsRow& row) = 0;
    virtual void RowBoldChanged(SStatisticsRow& row) = 0;
    virtual void Cleared() = 0;
};

// The rows of the statistics as data: the window's tree control shows them, the web interface renders them, and
// the expand state, the copies and the export are computed here so that they are the same everywhere.
class CStatisticsTree final
{
public:
    // Set while bulk expanding or collapsing: changes then do not rewrite the stored expand state.
    bool busy = false;

    void SetObserver(IStatisticsTreeObserver* view) { observer = view; }

    void DeleteAllItems();
    // Appends a row as the last child of the parent (none: a section at the root).
    SStatisticsRow* InsertItem(const QString& text, SStatisticsRow* parent = nullptr, int image = 0);
    void DeleteItem(SStatisticsRow* row);
    // Writes the text only when it differs, so that an unchanged row costs its view nothing.
    void SetItemText(SStatisticsRow* row, const QString& text);
    void SetBold(SStatisticsRow* row, bool bold);
    // Expands or collapses a row with children; a user's change also rewrites the stored expand state.
    void Expand(SStatisticsRow* row, bool expand);
    void OnUserExpanded(SStatisticsRow* row, bool expanded);

    const std::vector<std::unique_ptr<SStatisticsRow>>& GetRoots() const { return roots; }
    static bool IsExpanded(const SStatisticsRow* row) { return row && row->expanded; }
    static bool IsBold(const SStatisticsRow* row) { return row && row->bold; }
    static QString GetItemText(const SStatisticsRow* row);

    // Collapses every row with children, children first.
    void CollapseAll();
    // All rows with children, or (onlyMain) only the bold ones after collapsing everything.
    void ExpandAll(bool onlyMain);
    QString GetExpandString() const;
    // Applies an expand-state text from the root; leaves busy set for the caller to clear.
    void ApplyExpandString(const QString& state);
    // Stores the current expand state as the statsExpandedTreeItems setting.
    void StoreExpandString() const;

    // The HTML of the rows from the root (or of one row and its siblings) as the export and the web page show it.
    QString BuildHtmlBranch(const SStatisticsRow* row = nullptr, int depth = 0, bool fromRoot = true);
    // Plain text of a row's branch, or of all rows without one; onlyExpanded skips collapsed children.
    QString GetTextBranch(bool onlyExpanded, const SStatisticsRow* row, int depth, bool header) const;
    // HTML text for the clipboard, with the same choices.
    QString GetHtmlText(bool onlyExpanded, const SStatisticsRow* row, int depth, bool header) const;

    // "Ovrix v<version> Statistics [<nick>]"
    static QString HeaderTitle();

private:
    using Rows = std::vector<std::unique_ptr<SStatisticsRow>>;
    Rows& SiblingsOf(SStatisticsRow* row) { return row->parent ? row->parent->children : roots; }
    void CollapseRows(const Rows& rows);
    void ExpandRows(const Rows& rows, bool onlyMain);
    static void AppendExpandString(const Rows& rows, QString& out);
    size_t ApplyExpandRows(const Rows& rows, const QString& state, size_t index);
    QString HtmlRows(const Rows& rows, size_t first, int depth);
    static void TextRows(const Rows& rows, size_t first, bool single, bool onlyExpanded, int depth, bool lineBreak,
                         QString& out);
    static void HtmlTextRows(const Rows& rows, size_t first, bool single, bool onlyExpanded, int depth,
                             QString& out);
    static size_t IndexOf(const Rows& rows, const SStatisticsRow* row);
    void NotifyRemoving(SStatisticsRow& row);

    Rows roots;
    IStatisticsTreeObserver* observer = nullptr;
    uint32_t sectionCounter = 0;
};
