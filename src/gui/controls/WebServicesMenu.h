#pragma once

class CTitleMenu;
class QAction;

// Fills the sub-menu with the user's web services for file links, read anew each time a menu opens, and appends it
// to the menu; it is enabled only for one selected file with some service. Returns the sub-menu's entry, which the
// caller takes out again after the menu closed.
QAction* AppendWebServicesMenu(CTitleMenu& menu, CTitleMenu& servicesMenu, bool oneFileSelected);
