#include "gui/details/PropertySheetTabIcons.h"
#include "app/OvrixApp.h"
#include "gui/details/DetailPage.h"
#include "gui/dialogs/ListViewWalkerPropertySheet.h"

#include <QTabWidget>

bool InitPropertySheetTabIcons(CListViewWalkerPropertySheet& sheet)
{
    QTabWidget* tabs = sheet.GetPages();
    if (!tabs)
        return false;
    tabs->setIconSize(QSize(16, 16));
    for (int i = 0; i < tabs->count(); ++i)
    {
        const auto* page = qobject_cast<const CDetailPage*>(tabs->widget(i));
        tabs->setTabIcon(i, page && !page->GetIconName().isEmpty() ? theOvrixApp.LoadSkinnedIcon(page->GetIconName())
                                                                   : QIcon());
    }
    return true;
}
