#pragma once

class CListViewWalkerPropertySheet;

// Puts the skin's icon a detail page names on that page's tab (the built-in icon where the skin has none); tabs of
// pages that name none stay bare. False when the sheet has no tabs to decorate.
bool InitPropertySheetTabIcons(CListViewWalkerPropertySheet& sheet);
