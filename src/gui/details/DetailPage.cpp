/*
 * Keeps what a detail page shares with its sheet: the tab's data, a modified flag that signals
 * real changes only, and access to the sheet's checked objects.
 */
#include "gui/details/DetailPage.h"

CDetailPage::CDetailPage(int id, const QString& tabCaption, const QString& icon, QWidget* parent)
    : QWidget(parent), templateId(id), caption(tabCaption), iconName(icon)
{
}

void CDetailPage::SetModified(bool changed)
{
    if (modified == changed)
        return;
    modified = changed;
    Q_EMIT ModifiedChanged();
}

const std::vector<void*>& CDetailPage::GetCheckedObjects()
{
    // One lasting empty array, so that a reference can be returned before SetObjects ran or after
    // the check failed.
    static const std::vector<void*> none;
    if (!objects || (objectsCheck && !objectsCheck()))
        return none;
    return *objects;
}
