/*
 * Puts the current web services into the sub-menu as plain string entries and hooks that sub-menu
 * into the menu even when the list came out empty.
 */
#include "gui/controls/WebServicesMenu.h"

#include "app/OvrixApp.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"
#include "services/MenuItem.h"
#include "services/WebServices.h"

#include <vector>

QAction* AppendWebServicesMenu(CTitleMenu& menu, CTitleMenu& servicesMenu, bool oneFileSelected)
{
    std::vector<SMenuItem> services;
    // Without this application class or its service list the vector stays empty, and the entry
    // appears disabled.
    if (auto* app = dynamic_cast<CovrixApp*>(&theApp); app && app->webServices)
        app->webServices->InsertMenuItems(services, CWebServices::MENU_FILE_LINKS_ONLY);
    for (const SMenuItem& item : services)
        servicesMenu.AppendMenu(CTitleMenu::MF_STRING, int(item.id), item.title, item.icon);
    QAction* entry = menu.AppendSubMenu(&servicesMenu, LoadResourceString(758), QStringLiteral("WEB"));
    entry->setEnabled(!services.empty() && oneFileSelected);
    return entry;
}
