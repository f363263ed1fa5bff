/*
 * Ties the tabs of a property sheet to the detail pages in them. A step to other objects arrives
 * in OnStep, a change of tab in OnTabChanged, and OK or Apply in ApplyPages. Tab changes activate
 * no page until OnInitDialog has run, so pages can be added and a start page chosen beforehand.
 * CheckObjects is the callback through which pages have vanished objects dropped before they read
 * the shared array.
 */
#include "gui/details/DetailSheet.h"
#include "gui/details/DetailPage.h"
#include "gui/details/PropertySheetTabIcons.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

CDetailSheet::CDetailSheet(CListCtrlItemWalk* itemWalker, QWidget* parent)
    : CListViewWalkerPropertySheet(itemWalker, parent)
{
    connect(this, &CListViewWalkerPropertySheet::ShownObjectsChanged, this, &CDetailSheet::OnStep);
    connect(GetPages(), &QTabWidget::currentChanged, this, &CDetailSheet::OnTabChanged);
    if (QPushButton* apply = GetButtons()->button(QDialogButtonBox::Apply))
    {
        apply->setEnabled(false);
        connect(apply, &QPushButton::clicked, this, [this] { ApplyPages(); });
    }
}

void CDetailSheet::AddDetailPage(CDetailPage* page)
{
    InsertDetailPageAt(GetPages()->count(), page);
}

void CDetailSheet::InsertDetailPageAt(int index, CDetailPage* page)
{
    page->SetObjects(&GetObjects(), [this] { return CheckObjects(); });
    // OnStep tells only the pages that have a tab, so a page put back after RemoveDetailPage may
    // have missed steps and has to count as stale.
    page->OnDataChanged();
    // RemoveDetailPage does not disconnect, so a page inserted again would otherwise be connected
    // twice.
    connect(page, &CDetailPage::ModifiedChanged, this, &CDetailSheet::UpdateApplyButton, Qt::UniqueConnection);
    InsertPageAt(index, page, page->GetCaption());
    if (initialised)
        InitPropertySheetTabIcons(*this);
}

void CDetailSheet::RemoveDetailPage(CDetailPage* page)
{
    const int index = IndexOfPage(page);
    if (index < 0)
        return;
    GetPages()->removeTab(index);
    page->hide();
}

int CDetailSheet::IndexOfPage(const CDetailPage* page) const
{
    return GetPages()->indexOf(const_cast<CDetailPage*>(page));
}

CDetailPage* CDetailSheet::GetActivePage() const
{
    return qobject_cast<CDetailPage*>(GetPages()->currentWidget());
}

void CDetailSheet::SetActivePage(const CDetailPage* page)
{
    const int index = IndexOfPage(page);
    if (index >= 0)
        GetPages()->setCurrentIndex(index);
}

std::vector<CDetailPage*> CDetailSheet::GetShownPages() const
{
    std::vector<CDetailPage*> shown;
    for (int i = 0; i < GetPages()->count(); ++i)
        if (auto* page = qobject_cast<CDetailPage*>(GetPages()->widget(i)))
            shown.push_back(page);
    return shown;
}

void CDetailSheet::SelectStartPage(int templateId)
{
    for (CDetailPage* page : GetShownPages())
        if (templateId != 0 && page->GetTemplateId() == templateId)
        {
            SetActivePage(page);
            return;
        }
    GetPages()->setCurrentIndex(0);
}

bool CDetailSheet::CheckObjects()
{
    if (DropVanishedObjects())
        return true;
    if (!closing)
    {
        // Several reads may fail before the sheet is gone; the flag lets only the first of them
        // ask for the close.
        closing = true;
        // Left to the event loop, because the caller is a page that is still in the middle of its
        // own work.
        QTimer::singleShot(0, this, &QDialog::reject);
    }
    return false;
}

void CDetailSheet::SetApplyButtonShown(bool shown)
{
    if (QPushButton* apply = GetButtons()->button(QDialogButtonBox::Apply))
        apply->setVisible(shown);
}

bool CDetailSheet::ApplyPages()
{
    for (CDetailPage* page : GetShownPages())
    {
        // Pages before the refusing one have already applied and are not rolled back; those after
        // it are not asked.
        if (!page->OnApply())
            return false;
        page->SetModified(false);
    }
    return true;
}

void CDetailSheet::accept()
{
    if (ApplyPages())
        CListViewWalkerPropertySheet::accept();
}

void CDetailSheet::OnInitDialog()
{
    CListViewWalkerPropertySheet::OnInitDialog();
    if (initialised)
        return;
    initialised = true;
    InitPropertySheetTabIcons(*this);
    // OnTabChanged ignored the tab changes up to now, so the start page gets its first activation
    // here.
    if (CDetailPage* active = GetActivePage())
        active->OnSetActive();
}

void CDetailSheet::OnStep()
{
    // Comes first, since a derived sheet may adjust the array's pointers or exchange pages here,
    // before a page reads the new objects.
    OnObjectsChanged();
    for (CDetailPage* page : GetShownPages())
    {
        page->OnDataChanged();
        page->SetModified(false);
    }
    if (CDetailPage* active = GetActivePage())
        active->OnSetActive();
}

void CDetailSheet::OnTabChanged(int index)
{
    // The index is -1 once the last tab is gone; widget() then gives null and nothing happens.
    if (auto* page = qobject_cast<CDetailPage*>(GetPages()->widget(index)); page && initialised)
        page->OnSetActive();
}

void CDetailSheet::UpdateApplyButton()
{
    bool anyModified = false;
    for (CDetailPage* page : GetShownPages())
        anyModified = anyModified || page->IsModified();
    if (QPushButton* apply = GetButtons()->button(QDialogButtonBox::Apply))
        apply->setEnabled(anyModified);
}
