#pragma once

#include "gui/dialogs/ListViewWalkerPropertySheet.h"

#include <vector>

class CDetailPage;

// A walker sheet of detail pages: each page reads the sheet's one object array; after Prev or Next every page is
// told, its modified state cleared and the active page shown again. Apply and OK hand the pages their apply.
class CDetailSheet : public CListViewWalkerPropertySheet
{
    Q_OBJECT

public:
    explicit CDetailSheet(CListCtrlItemWalk* walker, QWidget* parent = nullptr);

    void AddDetailPage(CDetailPage* page);
    void InsertDetailPageAt(int index, CDetailPage* page);
    // Takes the page off its tab; the sheet keeps owning it.
    void RemoveDetailPage(CDetailPage* page);
    int IndexOfPage(const CDetailPage* page) const;
    CDetailPage* GetActivePage() const;
    void SetActivePage(const CDetailPage* page);
    std::vector<CDetailPage*> GetShownPages() const;
    // The first added page whose template is the id becomes the active one; none leaves the first.
    void SelectStartPage(int templateId);
    // The Apply button stands only where the pages write something back.
    void SetApplyButtonShown(bool shown);

    // Every page's apply; false when one refused.
    bool ApplyPages();
    void accept() override;
    void OnInitDialog() override;

    // Before a page reads the objects: drops those their owner let go (the sheet closes once none is left).
    // False when nothing is left to show.
    bool CheckObjects();

protected:
    // After a step: the sheet's own reaction before the pages are told.
    virtual void OnObjectsChanged() {}
    // Removes the objects that no longer exist; false when none is left.
    virtual bool DropVanishedObjects() { return !GetObjects().empty(); }

private:
    void OnStep();
    void OnTabChanged(int index);
    void UpdateApplyButton();

    bool initialised = false;
    bool closing = false;
};
