#pragma once

#include "gui/details/DetailSheet.h"

#include <vector>

class CSearchFile;
class CSearchResultsWnd;

// The details of search results: the tags of a single result (with the extended controls) and the comments other
// users gave the files. The sheet's objects are the results as CAbstractFile pointers; the result store owns
// them, and a result it lets go of (as the results window tells) leaves the sheet, which closes once none is left.
class CSearchResultFileDetailSheet final : public CDetailSheet
{
    Q_OBJECT

public:
    static constexpr const char* PLACEMENT_NAME = "SearchResultFileDetailsSheet";

    // startPage: a page's template id, 0 for the page last used by a sheet opened without one.
    CSearchResultFileDetailSheet(const std::vector<CSearchFile*>& results, int startPage, CListCtrlItemWalk* walker,
                                 const CSearchResultsWnd* resultsWnd, QWidget* parent = nullptr);

    int DoModal() { return exec(); }
    void done(int result) override;

protected:
    void OnObjectsChanged() override;

private:
    void UpdateTitle();

    static int s_lastPageOnClose;
    int startPage = 0;
};
