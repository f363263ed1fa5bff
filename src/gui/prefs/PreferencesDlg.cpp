/*
 * Runs the preferences as a tree of page names beside a stack that shows one page at a time.
 * DoModal prepares the opening through OnInitDialog and then blocks until the dialog ends; done()
 * passes to OnDestroy, which saves and remembers the page. Choosing a row and calling
 * SetActivePage lead to the same place, so tree, stack and caption stay in step. Pages store their
 * own settings in OnApply, while the dialog decides when the store is written to disk.
 */
#include "gui/prefs/PreferencesDlg.h"

#include "app/Help.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "gui/controls/GradientStatic.h"
#include "gui/wizards/ConnectionWizardDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_OPTIONS = 434;
constexpr uint32_t STRING_OK = 1073;
constexpr uint32_t STRING_CANCEL = 126;
constexpr uint32_t STRING_APPLY = 427;
constexpr int CAPTION_HEIGHT = 28;
constexpr int DEFAULT_WIDTH = 720;
constexpr int DEFAULT_HEIGHT = 540;
} // namespace

CPreferencesDlg::CPreferencesDlg(QWidget* parent)
    : QDialog(parent),
      // The tree's order; the members are declared in the order they are built.
      pages{{{&general, 390, "Preferences"},
             {&display, 806, "DISPLAY"},
             {&connection, 397, "CONNECTION"},
             {&proxy, 916, "PROXY"},
             {&server, 404, "SERVER"},
             {&directories, 391, "FOLDERS"},
             {&files, 421, "Transfer"},
             {&notify, 578, "NOTIFICATIONS"},
             {&stats, 566, "STATISTICS"},
             {&irc, 360, "IRC"},
             {&messages, 1500, "MESSAGES"},
             {&security, 813, "SECURITY"},
             {&scheduler, 359, "SCHEDULER"},
             {&webServer, 847, "WEB"},
             {&tweaks, 702, "TWEAK"}}}
{
    setObjectName(QStringLiteral("PreferencesDlg"));
    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setFixedWidth(TREE_WIDTH);
    caption = new CGradientStatic(this);
    caption->setFixedHeight(CAPTION_HEIGHT);
    QFont captionFont = font();
    captionFont.setBold(true);
    caption->SetFont(captionFont);
    caption->SetColors(palette().color(QPalette::Window), palette().color(QPalette::Highlight));
    caption->SetTextColor(palette().color(QPalette::HighlightedText));
    stack = new QStackedWidget(this);
    // One pass fills both tree and stack, so a single index stands for the row, the stacked widget
    // and the entry in pages. A page inserted in only one of them would shift all that follow. The
    // rows get their text later, in Localize.
    for (const SPageEntry& entry : pages)
    {
        auto* item = new QTreeWidgetItem(tree);
        item->setIcon(0, theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(entry.icon)));
        stack->addWidget(entry.page);
        connect(entry.page, &CPropertyPage::ModifiedChanged, this, &CPreferencesDlg::UpdateApplyButton);
    }
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &CPreferencesDlg::OnOK);
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &CPreferencesDlg::OnApplyNow);
    // Connected only after the rows exist, so filling the tree cannot activate a page.
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current)
            {
                if (current)
                    SetActivePage(tree->indexOfTopLevelItem(current));
            });
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CPreferencesDlg::OpenPageHelp);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(caption);
    right->addWidget(stack, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(tree);
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    // The hook is static and captures this dialog, so the destructor has to clear it before the
    // pages go. A connection page without a window is left alone.
    CConnectionWizardDlg::refreshConnectionPage = [this]
    {
        if (connection.HasWindow())
            connection.LoadSettings();
    };
}

CPreferencesDlg::~CPreferencesDlg()
{
    CConnectionWizardDlg::refreshConnectionPage = nullptr;
    // The pages are members: they leave the stack before it would delete them.
    for (const SPageEntry& entry : pages)
        entry.page->setParent(nullptr);
}

CPropertyPage* CPreferencesDlg::GetPage(int index) const
{
    // An index out of range gives null, including the -1 that an empty stack reports as its
    // current index.
    return index >= 0 && index < PAGE_COUNT ? pages[size_t(index)].page : nullptr;
}

int CPreferencesDlg::GetActiveIndex() const
{
    return stack->currentIndex();
}

CPropertyPage* CPreferencesDlg::GetActivePage() const
{
    return GetPage(GetActiveIndex());
}

CPropertyPage* CPreferencesDlg::FindPage(uint32_t templateId) const
{
    for (const SPageEntry& entry : pages)
        if (entry.page->GetTemplateId() == templateId)
            return entry.page;
    return nullptr;
}

void CPreferencesDlg::SetActivePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (!page)
        return;
    page->Activate();
    stack->setCurrentIndex(index);
    // Setting the row raises currentItemChanged, which calls this method again with the same
    // index. The comparison ends that round, as the row is current by then. Activate can thus run
    // twice for one change and has to bear it.
    if (tree->currentItem() != tree->topLevelItem(index))
        tree->setCurrentItem(tree->topLevelItem(index));
    ShowCaption(index);
}

// Takes its text from the tree row, so Localize has to label the rows before a page is shown.
void CPreferencesDlg::ShowCaption(int index)
{
    if (const QTreeWidgetItem* item = tree->topLevelItem(index))
        caption->SetText(item->text(0));
}

void CPreferencesDlg::UpdateApplyButton()
{
    // All pages are asked, not just the one that signalled: a page going back to unmodified must
    // not disable the button while another still has changes.
    bool anyModified = false;
    for (const SPageEntry& entry : pages)
        anyModified = anyModified || entry.page->IsModified();
    buttons->button(QDialogButtonBox::Apply)->setEnabled(anyModified);
}

// Opening the dialog with exec() alone would skip the set-up in OnInitDialog and leave tree and
// buttons without their texts.
int CPreferencesDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CPreferencesDlg::OnInitDialog()
{
    for (const SPageEntry& entry : pages)
        entry.page->BeginOpening();
    const QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
    // On a low screen the caption gives its height to the page.
    caption->setVisible(shownOn && shownOn->geometry().height() >= CAPTION_MIN_SCREEN_HEIGHT);
    // The page left open by the last closing is looked up by its template id; if none matches, the
    // first page opens.
    int start = 0;
    for (int i = 0; i < PAGE_COUNT; ++i)
        if (pages[size_t(i)].page->GetTemplateId() == startPageTemplate)
        {
            start = i;
            break;
        }
    // The start page first, so that its set-up sees the current language.
    Localize();
    SetActivePage(start);
    UpdateApplyButton();
}

void CPreferencesDlg::Localize()
{
    setWindowTitle(RemoveAmpersands(LoadResourceString(STRING_OPTIONS)));
    buttons->button(QDialogButtonBox::Ok)->setText(LoadResourceString(STRING_OK));
    buttons->button(QDialogButtonBox::Cancel)->setText(LoadResourceString(STRING_CANCEL));
    buttons->button(QDialogButtonBox::Apply)->setText(LoadResourceString(STRING_APPLY));
    // The pages relabel in their own order, which is not the tree's.
    for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{&general, &display, &connection, &server,
                                                                     &directories, &files, &stats, &notify, &irc,
                                                                     &security, &tweaks, &webServer, &scheduler,
                                                                     &proxy, &messages})
        if (page->HasWindow())
            page->Localize();
    for (int i = 0; i < PAGE_COUNT; ++i)
        tree->topLevelItem(i)->setText(0, RemoveAmpersands(LoadResourceString(pages[size_t(i)].label)));
    // The caption holds a copy of the old row text and has to be set again.
    if (stack->currentIndex() >= 0)
        ShowCaption(stack->currentIndex());
}

// Goes through the pages in tree order and stops at the first that refuses its input, bringing it
// to the front. Nothing is rolled back: if pages 0 and 1 were shown and page 3 refuses, the first
// two have already been applied. Pages not shown in this opening are left out.
bool CPreferencesDlg::OnApplyNow()
{
    for (int i = 0; i < PAGE_COUNT; ++i)
    {
        CPropertyPage* page = pages[size_t(i)].page;
        if (!page->IsShownInThisOpening())
            continue;
        if (!page->OnApply())
        {
            SetActivePage(i);
            return false;
        }
        // Something was stored: the closing dialog writes it to disk.
        saveOnClose = true;
    }
    UpdateApplyButton();
    return true;
}

void CPreferencesDlg::OnOK()
{
    // A refused page keeps the dialog open, so the user can correct the input.
    if (OnApplyNow())
        accept();
}

void CPreferencesDlg::OpenPageHelp()
{
    if (CPropertyPage* page = GetActivePage())
        page->OnHelp();
    else
        OpenHelp(0, HELP_CONTENTS);
}

// OK, Cancel and the window's close button all end here, so OnDestroy runs whichever way the
// dialog is left.
void CPreferencesDlg::done(int result)
{
    QDialog::done(result);
    OnDestroy();
}

void CPreferencesDlg::OnDestroy()
{
    // Cancel does not undo an earlier Apply: what was applied is still written to disk here.
    // Clearing the flag keeps a later closing from saving again without need.
    if (saveOnClose)
    {
        CPreferenceStore::Save();
        saveOnClose = false;
    }
    if (const CPropertyPage* page = GetActivePage())
        startPageTemplate = page->GetTemplateId();
}
