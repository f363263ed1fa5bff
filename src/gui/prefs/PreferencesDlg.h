#pragma once

#include "gui/prefs/pages/PPgConnection.h"
#include "gui/prefs/pages/PPgDirectories.h"
#include "gui/prefs/pages/PPgDisplay.h"
#include "gui/prefs/pages/PPgFiles.h"
#include "gui/prefs/pages/PPgGeneral.h"
#include "gui/prefs/pages/PPgIRC.h"
#include "gui/prefs/pages/PPgMessages.h"
#include "gui/prefs/pages/PPgNotify.h"
#include "gui/prefs/pages/PPgProxy.h"
#include "gui/prefs/pages/PPgScheduler.h"
#include "gui/prefs/pages/PPgSecurity.h"
#include "gui/prefs/pages/PPgServer.h"
#include "gui/prefs/pages/PPgStats.h"
#include "gui/prefs/pages/PPgTweaks.h"
#include "gui/prefs/pages/PPgWebServer.h"

#include <QDialog>

#include <array>
#include <cstdint>

class CGradientStatic;
class QDialogButtonBox;
class QStackedWidget;
class QTreeWidget;

// The options dialog: the fifteen preference pages listed in a tree on the left, the selected one on the right
// under a caption bar, and OK, Cancel and Apply. The main window keeps one sheet for its whole life and opens it
// again and again, so the start page and the pages' own state survive between openings. The settings are saved
// once, when the dialog closes after OK or Apply.
class CPreferencesDlg final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int TREE_WIDTH = 170;
    static constexpr int CAPTION_MIN_SCREEN_HEIGHT = 600;
    static constexpr int PAGE_COUNT = 15;

    explicit CPreferencesDlg(QWidget* parent = nullptr);
    ~CPreferencesDlg() override;

    // The template id of the page to show first at the next opening (0: the first page).
    void SetStartPage(uint16_t templateId) { startPageTemplate = templateId; }
    uint32_t GetStartPage() const { return startPageTemplate; }

    // One opening: set-up, the modal run, the clean-up; returns the dialog's result.
    int DoModal();

    // Relabels the sheet, every page that has its controls and every tree entry in the current language.
    void Localize();

    // Runs Apply as the sheet's button does; false when a page refused (the sheet is then on that page).
    bool OnApplyNow();
    // OK: Apply, and the sheet closes unless a page refused.
    void OnOK();
    // F1: the active page's help.
    void OpenPageHelp();

    // The pages in tree order.
    int GetPageCount() const { return PAGE_COUNT; }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    void SetActivePage(int index);
    // The page with the template id, or null.
    CPropertyPage* FindPage(uint32_t templateId) const;

    QTreeWidget* GetPageTree() const { return tree; }
    // The bar above the page with the selected entry's text and icon; hidden on a low screen.
    CGradientStatic* GetCaptionBar() const { return caption; }
    QDialogButtonBox* GetButtons() const { return buttons; }
    bool IsSaveOnClose() const { return saveOnClose; }

    CPPgGeneral general;
    CPPgConnection connection;
    CPPgServer server;
    CPPgDirectories directories;
    CPPgFiles files;
    CPPgStats stats;
    CPPgNotify notify;
    CPPgIRC irc;
    CPPgTweaks tweaks;
    CPPgDisplay display;
    CPPgSecurity security;
    CPPgWebServer webServer;
    CPPgScheduler scheduler;
    CPPgProxy proxy;
    CPPgMessages messages;

    void done(int result) override;

private:
    struct SPageEntry
    {
        CPropertyPage* page;
        uint32_t label;
        const char* icon;
    };

    void OnInitDialog();
    void OnDestroy();
    void ShowCaption(int index);
    void UpdateApplyButton();

    std::array<SPageEntry, PAGE_COUNT> pages;
    QTreeWidget* tree = nullptr;
    CGradientStatic* caption = nullptr;
    QStackedWidget* stack = nullptr;
    QDialogButtonBox* buttons = nullptr;
    uint32_t startPageTemplate = 0;
    bool saveOnClose = false;
};
