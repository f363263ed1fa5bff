/*
 * Builds the transfer page: a download list above, four client lists that share one place below, a
 * title button for each half, category tabs and a splitter. OnInitDialog must run once after
 * construction; it lays out the widgets, restores the stored view and only then connects the page
 * to the download list and the upload queue. Clicks on titles, menus and the refresh button end in
 * OnCommand, which switches views. shownView and lowerListCode hold what is on screen and decide
 * which title a count is written to. Geometry follows the page through anchors, which are renewed
 * whenever code moves a widget.
 */
#include "gui/transfer/TransferWnd.h"

#include "app/AppDownloadList.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/DropDownButton.h"
#include "gui/controls/SplitterControl.h"
#include "gui/controls/TabControl.h"
#include "gui/controls/TitleMenu.h"
#include "gui/details/ClientDetailDialog.h"
#include "gui/details/FileDetailDialog.h"
#include "gui/transfer/ClientListCtrl.h"
#include "gui/transfer/DownloadClientsCtrl.h"
#include "gui/transfer/QueueListCtrl.h"
#include "gui/transfer/UploadListCtrl.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadQueue.h"

#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>

namespace
{
// Width in pixels of the title button itself. It is set again after each text change, so a longer
// caption or count does not push the view buttons beside it.
constexpr int TITLE_WIDTH = 170;

QString S(uint32_t id)
{
    return LoadResourceString(id);
}

// One entry of a view switch. The command goes to OnCommand, listId is compared with shownView or
// with the id of the lower list, icon is a skin icon name, and caption is a string id resolved on
// use, so a language change needs no new table.
struct SView
{
    int command;
    int listId;
    const char* icon;
    uint32_t caption;
};
// The upper views in the order of the title's image list.
const SView UPPER_VIEWS[] = {
    {CTransferWnd::MP_VIEW1_SPLIT_WINDOW, CTransferWnd::SPLIT_VIEW, "SplitWindow", 1004},
    {CTransferWnd::MP_VIEW1_DOWNLOADS, CTransferWnd::IDC_DOWNLOADLIST, "DownloadFiles", 351},
    {CTransferWnd::MP_VIEW1_UPLOADING, CTransferWnd::IDC_UPLOADLIST, "Upload", 1404},
    {CTransferWnd::MP_VIEW1_DOWNLOADING, CTransferWnd::IDC_DOWNLOADCLIENTS, "Download", 178},
    {CTransferWnd::MP_VIEW1_ONQUEUE, CTransferWnd::IDC_QUEUELIST, "ClientsOnQueue", 245},
    {CTransferWnd::MP_VIEW1_CLIENTS, CTransferWnd::IDC_CLIENTLIST, "ClientsKnown", 820},
};
// The lower lists by code: the command, icon and caption of each.
const SView LOWER_VIEWS[] = {
    {CTransferWnd::MP_VIEW2_DOWNLOADING, CTransferWnd::IDC_DOWNLOADCLIENTS, "Download", 178},
    {CTransferWnd::MP_VIEW2_UPLOADING, CTransferWnd::IDC_UPLOADLIST, "Upload", 1404},
    {CTransferWnd::MP_VIEW2_ONQUEUE, CTransferWnd::IDC_QUEUELIST, "ClientsOnQueue", 245},
    {CTransferWnd::MP_VIEW2_CLIENTS, CTransferWnd::IDC_CLIENTLIST, "ClientsKnown", 820},
};
// Turns a list code into its widget id. The position is the code, so the order must stay the same
// as in LOWER_VIEWS and clientLists, which are indexed by the same codes; CodeOfList searches this
// table for the way back.
const int LIST_IDS_BY_CODE[4] = {CTransferWnd::IDC_DOWNLOADCLIENTS, CTransferWnd::IDC_UPLOADLIST,
                                 CTransferWnd::IDC_QUEUELIST, CTransferWnd::IDC_CLIENTLIST};

int Pref(EPref id)
{
    return int(CPreferenceStore::GetInt(id));
}

void SetPref(EPref id, int value)
{
    CPreferenceStore::SetValue(id, value);
}

// The client list of a code as the page builds it; the lists not built yet stand as empty places.
QWidget* CreateClientList(int code, QWidget* parent)
{
    switch (code)
    {
    case CUpDownClientListCtrl::LIST_UPLOADS:
        return new CUploadListCtrl(parent);
    case CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS:
        return new CDownloadClientsCtrl(parent);
    case CUpDownClientListCtrl::LIST_WAITING_QUEUE:
        return new CQueueListCtrl(parent);
    case CUpDownClientListCtrl::LIST_KNOWN_CLIENTS:
        return new CClientListCtrl(parent);
    // A code without a class of its own still gets a widget, so layout loops over clientLists need
    // no null tests. GetClientList returns null for a widget that is no CUpDownClientListCtrl.
    default:
        return new CVrixListCtrl(parent);
    }
}
} // namespace

CTransferWnd::CTransferWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TransferWnd"));
    downloadlistctrl = new CDownloadListCtrl(this);
    downloadlistctrl->setObjectName(QStringLiteral("DownloadListCtrl"));
    // All four lists exist for the life of the page and start hidden. Switching views only shows,
    // hides and moves them, so their rows survive a switch.
    for (int code = 0; code < 4; ++code)
    {
        clientLists[size_t(code)] = CreateClientList(code, this);
        clientLists[size_t(code)]->setObjectName(QStringLiteral("ClientList%1").arg(code));
        clientLists[size_t(code)]->hide();
    }
    // The cast is unchecked and relies on CreateClientList making a CUploadListCtrl for this code.
    uploadlistctrl = static_cast<CUploadListCtrl*>(clientLists[CUpDownClientListCtrl::LIST_UPLOADS]);
    categoryTabs = new TabControl(this);
    upperTitle = new CDropDownButton(IDC_DOWNLOAD_ICO, this);
    lowerTitle = new CDropDownButton(IDC_UPLOAD_ICO, this);
    queueLabel = new QLabel(this);
    queueCount = new QLabel(QStringLiteral("0"), this);
    refreshButton = new QPushButton(this);
    refreshButton->hide();
    connect(refreshButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_QUEUE_REFRESH_BUTTON); });
    // Each action carries its command id as data, so the title button and the view buttons take
    // the same path through OnCommand as the menu entries.
    for (CDropDownButton* title : {upperTitle, lowerTitle})
        connect(title, &QToolBar::actionTriggered, this, [this](QAction* action) { OnCommand(action->data().toInt()); });
    // Cell texts are read when painted: a repaint of the visible rows once a second shows the sources' and the
    // uploads' changing figures, which tell no list of their changes.
    auto* repaint = new QTimer(this);
    connect(repaint, &QTimer::timeout, this,
            [this]
            {
                // A hidden page skips the work; the timer itself keeps running, so painting
                // resumes within a second of the page being shown again.
                if (!isVisible())
                    return;
                downloadlistctrl->viewport()->update();
                if (auto* lower = qobject_cast<QAbstractItemView*>(clientLists[size_t(lowerListCode)]))
                    lower->viewport()->update();
            });
    repaint->start(1000);
    // Mouse events of an item view arrive at its viewport, not at the view, so the filter has to
    // sit there for eventFilter to see the middle button.
    downloadlistctrl->viewport()->installEventFilter(this);
    categoryTabs->installEventFilter(this);
    categoryTabs->setAcceptDrops(true);
}

// Undoes the two registrations made in OnInitDialog. It has to happen here, because Qt deletes the
// child lists in the QWidget destructor, after this body, and the logic must not reach them from
// then on.
CTransferWnd::~CTransferWnd()
{
    SetUploadListView(nullptr);
    if (theOvrixApp.downloadList)
        theOvrixApp.downloadList->SetWindow(nullptr);
}

// The checked way to a client list: null for a code outside 0 to 3 and for a place held by another
// kind of widget. Callers test the result before use.
CUpDownClientListCtrl* CTransferWnd::GetClientList(int code) const
{
    return code >= 0 && code < 4 ? qobject_cast<CUpDownClientListCtrl*>(clientLists[size_t(code)]) : nullptr;
}

// Second stage of construction. The order matters: places first, since anchors record the geometry
// they find; then the lists and their callbacks; then the stored view; and last the links to the
// logic, so that rows arrive in lists that are already set up.
void CTransferWnd::OnInitDialog()
{
    // Gives the layout at least 400 by 300 pixels to work with, so that the subtractions below
    // cannot yield negative sizes when the page has not been sized yet.
    const int width = std::max(this->width(), 400);
    const int height = std::max(this->height(), 300);
    resize(width, height);
    // The places of the template: the download list under the title row, the client lists below it.
    downloadlistctrl->setGeometry(0, 28, width, height - 48);
    for (QWidget* list : clientLists)
        list->setGeometry(0, 28, width - 7, height - 48);
    upperTitle->setGeometry(8, 5, TITLE_WIDTH, 22);
    lowerTitle->setGeometry(8, height / 2, TITLE_WIDTH, 22);
    queueLabel->setGeometry(8, height - 18, 110, 16);
    queueCount->setGeometry(120, height - 18, 200, 16);
    refreshButton->setGeometry(width - 80, height - 20, 72, 20);
    categoryTabs->setGeometry(width / 2, 3, width / 2, 24);

    // Without reset, since the lists are not set up yet; the texts, the view and the tabs that
    // reset would handle are done further down.
    SetupTitleButtons(Pref(EPref::WinaTransToolbar) != 0, false);
    uploadlistctrl->Init();
    static_cast<CDownloadClientsCtrl*>(clientLists[CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS])->Init();
    static_cast<CQueueListCtrl*>(clientLists[CUpDownClientListCtrl::LIST_WAITING_QUEUE])->Init();
    static_cast<CClientListCtrl*>(clientLists[CUpDownClientListCtrl::LIST_KNOWN_CLIENTS])->Init();
    downloadlistctrl->SetNeighbours(this);
    downloadlistctrl->Setup();
    for (int code : {0, 2, 3})
        if (CUpDownClientListCtrl* list = GetClientList(code); list)
            list->onCountChanged = [this](int listCode, int count) { UpdateListCountLabel(listCode, count); };
    // Gives each client list its own details dialog, with the list passed along. The dialog is
    // modal and lives on the stack, so the callback returns only when it is closed.
    for (int code = 0; code < 4; ++code)
        if (CUpDownClientListCtrl* list = GetClientList(code); list)
            list->onOpenDetails = [this, list](CUpDownClient& client)
            {
                CClientDetailDialog dialog(&client, list, this);
                dialog.DoModal();
            };
    uploadlistctrl->onCountChanged = [this](int code, int count) { UpdateListCountLabel(code, count); };
    // No view is shown at this point, so this only settles lowerListCode, the lower icon and the
    // checked button. ShowSplitView reads lowerListCode later to pick the visible list.
    ShowLowerList(Pref(EPref::TransferWnd2));

    const int percent = Pref(EPref::SplitterbarPosition);
    AddAnchor(downloadlistctrl, 0, 0, 100, percent);
    for (QWidget* list : clientLists)
        AddAnchor(list, 0, percent, 100, 100);
    AddAnchor(queueLabel, 0, 100);
    AddAnchor(queueCount, 0, 100);
    AddAnchor(refreshButton, 100, 100);
    AddAnchor(categoryTabs, 50, 0, 100, 0);

    // The stored numbers are those ShowSingleList writes, not list codes: the queue list is 3 here
    // but has code 2 in clientLists. Zero and unknown values lead to the split view.
    switch (Pref(EPref::TransferWnd1))
    {
    case 1:
        ShowSingleList(IDC_DOWNLOADLIST);
        break;
    case 2:
        ShowSingleList(IDC_UPLOADLIST);
        break;
    case 3:
        ShowSingleList(IDC_QUEUELIST);
        break;
    case 4:
        ShowSingleList(IDC_DOWNLOADCLIENTS);
        break;
    case 5:
        ShowSingleList(IDC_CLIENTLIST);
        break;
    default:
        // A provisional place; ShowSplitView finds the splitter there and moves it to the stored
        // percentage.
        CreateSplitter(QRect(lowerTitle->geometry().right() + 1 + 8, height - 100,
                             width - (lowerTitle->geometry().right() + 1 + 8), 4));
        ShowSplitView(false);
        break;
    }
    // From now on the logic's changes reach these lists, besides the program's own rows.
    if (theOvrixApp.downloadList)
    {
        theOvrixApp.downloadList->SetWindow(downloadlistctrl);
        std::vector<CPartFile*> files;
        // Files that were in the list before the window was registered are added by hand here.
        theOvrixApp.downloadList->GetAllFiles(files);
        for (CPartFile* file : files)
            downloadlistctrl->AddFile(*file);
    }
    InitCategoryTabs();
    Localize();

    // As with the files, registration comes first and the uploads already running are then added
    // one by one.
    SetUploadListView(this);
    if (theApp.uploadqueue)
    {
        for (CUpDownClient* client : theApp.uploadqueue->GetUploadingList())
            uploadlistctrl->AddClient(*client);
        ShowQueueCount(theApp.uploadqueue->GetWaitingUserCount());
    }
}

// ---- Anchors: each edge follows the page's growth by its percentage, from where the anchor was set.

void CTransferWnd::AddAnchor(QWidget* widget, int left, int top, int right, int bottom)
{
    // Keeps one anchor per widget: a second one would set the geometry twice on each resize. The
    // new anchor records the widget's place and the page's size as they are now, so call this
    // after setGeometry, not before.
    RemoveAnchor(widget);
    anchors.push_back({widget, widget->geometry(), size(), left, top, right, bottom});
}

void CTransferWnd::RemoveAnchor(QWidget* widget)
{
    std::erase_if(anchors, [widget](const SAnchor& anchor) { return anchor.widget == widget; });
}

// Works from the recorded origin, not from the present place, so rounding does not add up over
// many resizes. For example, a list at top 28 with size 800 x 252, anchored 0, 0, 100, 50 on a
// page of 800 x 600, gets dx 200 and dy 100 when the page becomes 1000 x 700: its right edge moves
// to 1000 and its bottom edge from 280 to 330, so it is now 1000 x 302.
void CTransferWnd::ApplyAnchors()
{
    for (const SAnchor& anchor : anchors)
    {
        const int dx = width() - anchor.page.width();
        const int dy = height() - anchor.page.height();
        const QRect& r = anchor.origin;
        const int left = r.left() + dx * anchor.left / 100;
        const int top = r.top() + dy * anchor.top / 100;
        const int right = r.left() + r.width() + dx * anchor.right / 100;
        const int bottom = r.top() + r.height() + dy * anchor.bottom / 100;
        // When the page shrinks far enough for the edges to cross, the size stops at zero instead
        // of going negative.
        anchor.widget->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    }
}

void CTransferWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ApplyAnchors();
    // The splitter has no anchor and is placed from the download list, so the anchors must be
    // applied first. It exists only in the split view. QRect's right() and bottom() name the last
    // pixel inside, hence the added 1 to get the edge.
    if (splitter && height() > 0)
    {
        const QRect list = downloadlistctrl->geometry();
        const int left = lowerTitle->geometry().right() + 1 + 8;
        splitter->setGeometry(left, list.bottom() + 1 + 10, std::max(1, list.right() + 1 - left),
                              CSplitterControl::THICKNESS);
        // Records the new proportions as the base for the next resize and stores the percentage.
        UpdateSplitterAnchors();
    }
    FitCategoryTabs();
}

// ---- Views

QWidget* CTransferWnd::ListById(int id) const
{
    if (id == IDC_DOWNLOADLIST)
        return downloadlistctrl;
    const int code = CodeOfList(id);
    return code == -1 ? nullptr : clientLists[size_t(code)];
}

// Gives -1 for the download list and the split view, which have no code. IsListDisabled answers
// false for -1, so those two can always be chosen.
int CTransferWnd::CodeOfList(int id) const
{
    for (int code = 0; code < 4; ++code)
        if (LIST_IDS_BY_CODE[code] == id)
            return code;
    return -1;
}

bool CTransferWnd::IsListDisabled(int code) const
{
    return (code == CUpDownClientListCtrl::LIST_WAITING_QUEUE && Pref(EPref::DisableQueueList)) ||
           (code == CUpDownClientListCtrl::LIST_KNOWN_CLIENTS && Pref(EPref::DisableKnownClientList));
}

// The page owns the splitter as its parent, and ShowSingleList deletes it earlier. Call this only
// while splitter is null, as the pointer is overwritten.
void CTransferWnd::CreateSplitter(const QRect& rectangle)
{
    splitter = new CSplitterControl(this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->Create(rectangle, this);
    connect(splitter, &CSplitterControl::Moved, this, &CTransferWnd::ApplySplitterDelta);
}

// Renews the anchors of everything that moves with the splitter: the lower title and the download
// list's bottom edge follow the page's growth by this percentage, and the client lists take the
// rest. The widgets must already be in their new places.
void CTransferWnd::SetSplitViewAnchors(int percent)
{
    AddAnchor(lowerTitle, 0, percent);
    AddAnchor(downloadlistctrl, 0, 0, 100, percent);
    for (QWidget* list : clientLists)
        AddAnchor(list, 0, percent, 100, 100);
}

// Lays out both halves from the stored percentage. The preference is written and the tabs shown
// even when the split view is already up; the rest is then skipped unless force asks for a new
// layout, as SetupTitleButtons does after rebuilding the titles.
void CTransferWnd::ShowSplitView(bool force)
{
    SetPref(EPref::TransferWnd1, 0);
    categoryTabs->show();
    if (!force && shownView == SPLIT_VIEW)
        return;
    CheckViewButton(*upperTitle, MP_VIEW1_SPLIT_WINDOW);
    SetTitleImage(*upperTitle, QStringLiteral("DownloadFiles"));

    const int pageHeight = height();
    // The list will end 5 pixels above split, and UpdateSplitterAnchors computes the percentage
    // from that edge, rounding down. At height 600 and 50 percent, split is 300; with the extra 10
    // the edge lies at 305 and 50 is stored again. Without it the edge would be 295, the result
    // 49, and the bar would creep upwards with each return from a single list.
    int split = pageHeight * Pref(EPref::SplitterbarPosition) / 100;
    if (force || (shownView != 0 && shownView != SPLIT_VIEW))
        split += 10;
    QRect list = downloadlistctrl->geometry();
    list.setBottom(split - 5 - 1);
    downloadlistctrl->setGeometry(list);
    // Hidden lists are placed too, so ShowLowerList can swap them by visibility alone.
    for (QWidget* client : clientLists)
    {
        QRect place = client->geometry();
        place.setTop(split + 20);
        place.setRight(width() - 7 - 1);
        place.setBottom(pageHeight - 20 - 1);
        client->setGeometry(place);
    }
    lowerTitle->setGeometry(8, split - 4, lowerTitle->width(), 22);
    const int left = lowerTitle->geometry().right() + 1 + 8;
    const QRect bar(left, split + 10, std::max(1, width() - 7 - left), CSplitterControl::THICKNESS);
    if (!splitter)
        CreateSplitter(bar);
    else
        splitter->setGeometry(bar);
    splitter->show();
    // A delta of zero moves nothing; it is called for its other effect, which is to store the
    // percentage, renew the anchors and set the splitter's range for the new layout.
    ApplySplitterDelta(0);

    // Set before the counts are written, because UpdateListCountLabel and UpdateFilesCount ignore
    // lists that shownView says are not on screen.
    shownView = SPLIT_VIEW;
    downloadlistctrl->ShowFilesCount();
    lowerTitle->show();
    SetSplitViewAnchors(Pref(EPref::SplitterbarPosition));
    downloadlistctrl->show();
    for (int code = 0; code < 4; ++code)
        clientLists[size_t(code)]->setVisible(code == lowerListCode);
    refreshButton->setVisible(lowerListCode == CUpDownClientListCtrl::LIST_WAITING_QUEUE);
    UpdateListCountLabel(lowerListCode);
}

// Gives one list the whole page under the upper title. The order matters: the old anchor goes
// first, the list is then moved, and a new anchor that follows the full growth of the page is set
// at the end from the final place.
void CTransferWnd::ShowSingleList(int id)
{
    QWidget* shown = ListById(id);
    if (!shown)
        return;
    QRect place = shown->geometry();
    place.setTop(28);
    place.setBottom(height() - 20 - 1);
    // The null pointer tells resizeEvent and UpdateSplitterAnchors that there is no split to
    // maintain; ShowSplitView creates a new splitter when it is needed.
    delete splitter;
    splitter = nullptr;
    RemoveAnchor(shown);
    lowerTitle->hide();
    shownView = id;
    downloadlistctrl->setVisible(id == IDC_DOWNLOADLIST);
    for (QWidget* list : clientLists)
        list->setVisible(list == shown);
    categoryTabs->setVisible(id == IDC_DOWNLOADLIST);
    refreshButton->setVisible(id == IDC_QUEUELIST);
    shown->setGeometry(place);
    for (size_t i = 0; i < std::size(UPPER_VIEWS); ++i)
        if (UPPER_VIEWS[i].listId == id)
        {
            CheckViewButton(*upperTitle, UPPER_VIEWS[i].command);
            SetTitleImage(*upperTitle, QString::fromLatin1(UPPER_VIEWS[i].icon));
        }
    // These numbers are read back by the switch in OnInitDialog. Both places must change together,
    // or another list opens at the next start.
    static const std::pair<int, int> storedCodes[] = {{IDC_DOWNLOADLIST, 1}, {IDC_UPLOADLIST, 2}, {IDC_QUEUELIST, 3},
                                                      {IDC_DOWNLOADCLIENTS, 4}, {IDC_CLIENTLIST, 5}};
    for (const auto& [listId, code] : storedCodes)
        if (listId == id)
            SetPref(EPref::TransferWnd1, code);
    if (id == IDC_DOWNLOADLIST)
        downloadlistctrl->ShowFilesCount();
    else
        UpdateListCountLabel(CodeOfList(id));
    AddAnchor(shown, 0, 0, 100, 100);
}

// Steps to the next view in the order below, passing over disabled lists. From the download
// clients at index 3 with the queue disabled, index 4 is skipped and index 5, the known clients,
// is shown; with both disabled, the third step wraps to index 0, the split view.
void CTransferWnd::CycleUpperList()
{
    static const int order[] = {SPLIT_VIEW, IDC_DOWNLOADLIST, IDC_UPLOADLIST, IDC_DOWNLOADCLIENTS, IDC_QUEUELIST,
                                IDC_CLIENTLIST};
    // Zero means that no view has been shown yet, so there is nothing to step from.
    if (shownView == 0)
        return;
    const int count = int(std::size(order));
    int at = 0;
    while (at < count && order[at] != shownView)
        ++at;
    for (int step = 1; step <= count; ++step)
    {
        const int next = order[(at + step) % count];
        if (next != SPLIT_VIEW && IsListDisabled(CodeOfList(next)))
            continue;
        if (next == SPLIT_VIEW)
            ShowSplitView(false);
        else
            ShowSingleList(next);
        return;
    }
}

// Chooses the list for the lower half. A code that is out of range or disabled becomes the upload
// list, which cannot be disabled; this also keeps the indexing of LOWER_VIEWS and clientLists
// within bounds when the code comes from a stored preference. The fallback is what gets stored.
void CTransferWnd::ShowLowerList(int code)
{
    if ((code != 0 && code != 2 && code != 3) || IsListDisabled(code))
        code = CUpDownClientListCtrl::LIST_UPLOADS;
    lowerListCode = code;
    SetPref(EPref::TransferWnd2, code);
    const bool split = shownView == SPLIT_VIEW;
    // In the split view exactly the chosen list is visible. Outside it the others are hidden and
    // the chosen one's visibility is left as it is.
    for (int other = 0; other < 4; ++other)
        if (split || other != code)
            clientLists[size_t(other)]->setVisible(split && other == code);
    refreshButton->setVisible(split && code == CUpDownClientListCtrl::LIST_WAITING_QUEUE);
    CheckViewButton(*lowerTitle, LOWER_VIEWS[code].command);
    SetTitleImage(*lowerTitle, QString::fromLatin1(LOWER_VIEWS[code].icon));
    UpdateListCountLabel(code);
}

// Follows the order of the lower menu, uploads first. The loop always finds a list, since uploads
// and download clients are never disabled; the fourth step would come back to the present one.
void CTransferWnd::CycleLowerList()
{
    static const int order[] = {CUpDownClientListCtrl::LIST_UPLOADS, CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS,
                                CUpDownClientListCtrl::LIST_WAITING_QUEUE, CUpDownClientListCtrl::LIST_KNOWN_CLIENTS};
    int at = 0;
    while (at < 4 && order[at] != lowerListCode)
        ++at;
    for (int step = 1; step <= 4; ++step)
    {
        const int next = order[(at + step) % 4];
        if (!IsListDisabled(next))
        {
            ShowLowerList(next);
            return;
        }
    }
}

// Applies the two preferences that disable lists: their rows are dropped, and if the lower half
// was showing such a list, the next enabled one takes its place.
void CTransferWnd::LeaveDisabledLowerList()
{
    for (int code : {CUpDownClientListCtrl::LIST_KNOWN_CLIENTS, CUpDownClientListCtrl::LIST_WAITING_QUEUE})
        if (IsListDisabled(code))
            if (CUpDownClientListCtrl* list = GetClientList(code))
                list->RemoveAllClients();
    if (IsListDisabled(lowerListCode))
        CycleLowerList();
}

// Runs for each move of the splitter, delta being positive downwards. What the download list gains
// the client lists lose, all four of them, so the hidden ones keep sharing the same place. The
// anchors then have to be renewed, or the next resize would put everything back.
void CTransferWnd::ApplySplitterDelta(int delta)
{
    CSplitterControl::ChangeHeight(downloadlistctrl, delta, CSplitterControl::CW_TOPALIGN);
    for (QWidget* list : clientLists)
        CSplitterControl::ChangeHeight(list, -delta, CSplitterControl::CW_BOTTOMALIGN);
    CSplitterControl::ChangePos(lowerTitle, 0, delta);
    UpdateSplitterAnchors();
    if (shownView == SPLIT_VIEW)
    {
        downloadlistctrl->viewport()->update();
        clientLists[size_t(lowerListCode)]->update();
    }
}

// Turns the present position into the stored percentage: a list edge at 305 on a page of height
// 600 gives 30500 / 600 = 50. A page without height is left out, which avoids dividing by zero.
void CTransferWnd::UpdateSplitterAnchors()
{
    if (height() <= 0)
        return;
    const int percent = (downloadlistctrl->geometry().bottom() + 1) * 100 / height();
    SetPref(EPref::SplitterbarPosition, percent);
    SetSplitViewAnchors(percent);
    if (splitter)
        splitter->SetRange(downloadlistctrl->geometry().top() + 50,
                           clientLists[CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS]->geometry().bottom() + 1 - 40);
}

// ---- Title buttons

void CTransferWnd::SetupTitleButtons(bool toolbar, bool reset)
{
    toolbarMode = toolbar;
    RemoveAnchor(upperTitle);
    RemoveAnchor(lowerTitle);
    for (CDropDownButton* title : {upperTitle, lowerTitle})
    {
        const bool upper = title == upperTitle;
        const int id = upper ? IDC_DOWNLOAD_ICO : IDC_UPLOAD_ICO;
        title->Setup(!toolbar, false);
        QRect place = title->geometry();
        place.setLeft(8);
        if (upper)
            place.setTop(5);
        place.setWidth(toolbar ? (upper ? 314 : 266) : TITLE_WIDTH);
        place.setHeight(22);
        title->setGeometry(place);
        if (toolbar)
        {
            QAction* action = title->AddButton(id, QString(),
                                               theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(
                                                   upper ? UPPER_VIEWS[1].icon : LOWER_VIEWS[1].icon)));
            title->SetBtnWidth(id, TITLE_WIDTH);
            (void)action;
            const auto addViews = [&](const SView* views, size_t count, const int* order)
            {
                // order picks table entries by position and must hold at least count numbers; null
                // means the order of the table.
                for (size_t i = 0; i < count; ++i)
                {
                    const SView& view = views[order ? size_t(order[i]) : i];
                    QIcon icon = theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(view.icon));
                    if (icon.isNull())
                    {
                        // A missing skin icon leaves its slot empty (a button without any would show its text).
                        QPixmap empty(16, 16);
                        empty.fill(Qt::transparent);
                        icon = QIcon(empty);
                    }
                    QAction* button = title->AddButton(view.command, QString(), icon);
                    // Being checkable is also what marks a view button: CheckViewButton and
                    // SetTitleButtonTexts use it to leave the title button alone.
                    button->setCheckable(true);
                    button->setEnabled(!IsListDisabled(CodeOfList(view.listId)));
                    // The icon, an empty slot when the skin has none; the caption is the button's tip.
                    if (auto* widget = qobject_cast<QToolButton*>(title->widgetForAction(button)))
                        widget->setToolButtonStyle(Qt::ToolButtonIconOnly);
                }
            };
            if (upper)
                addViews(UPPER_VIEWS, std::size(UPPER_VIEWS), nullptr);
            else
            {
                // Puts uploads before download clients, as in the lower menu and in
                // CycleLowerList, although the table has them in code order.
                static const int lowerOrder[] = {1, 0, 2, 3};
                addViews(LOWER_VIEWS, 4, lowerOrder);
            }
            // Wide enough for every view button in the style's own button size, so none goes behind "more".
            place.setWidth(std::max(place.width(), title->sizeHint().width()));
            title->setGeometry(place);
        }
        else
            title->SetMenu(BuildViewMenu(upper));
    }
    const int percent = Pref(EPref::SplitterbarPosition);
    AddAnchor(upperTitle, 0, 0);
    AddAnchor(lowerTitle, 0, percent);
    if (reset)
    {
        SetTitleButtonTexts();
        ShowSplitView(true);
        FitCategoryTabs();
        // The rebuilt title has no checked button and shows its initial icon; choosing the same
        // list again restores both.
        ShowLowerList(lowerListCode);
    }
}

// Creates the menu once, owned by its title, and fills it anew each time it opens. The captions,
// the disabled lists and the greyed entry for the present view are therefore current without any
// update from outside.
QMenu* CTransferWnd::BuildViewMenu(bool upper)
{
    auto* menu = new CTitleMenu(upper ? upperTitle : lowerTitle);
    menu->EnableIcons();
    connect(menu, &QMenu::aboutToShow, this,
            [this, menu, upper]
            {
                menu->clear();
                // Both are list ids, so one comparison with listId serves both menus.
                const int current = upper ? shownView : LIST_IDS_BY_CODE[lowerListCode];
                const auto add = [&](const SView& view)
                {
                    const bool shownNow = upper ? current == view.listId : view.listId == current;
                    menu->AppendMenu(shownNow ? CTitleMenu::MF_GRAYED : CTitleMenu::MF_STRING, view.command,
                                     S(view.caption), QString::fromLatin1(view.icon));
                };
                if (upper)
                {
                    add(UPPER_VIEWS[0]);
                    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
                    add(UPPER_VIEWS[1]);
                    add(UPPER_VIEWS[2]);
                    add(UPPER_VIEWS[3]);
                    if (!IsListDisabled(CUpDownClientListCtrl::LIST_WAITING_QUEUE))
                        add(UPPER_VIEWS[4]);
                    if (!IsListDisabled(CUpDownClientListCtrl::LIST_KNOWN_CLIENTS))
                        add(UPPER_VIEWS[5]);
                }
                else
                {
                    add(LOWER_VIEWS[1]);
                    add(LOWER_VIEWS[0]);
                    if (!IsListDisabled(CUpDownClientListCtrl::LIST_WAITING_QUEUE))
                        add(LOWER_VIEWS[2]);
                    if (!IsListDisabled(CUpDownClientListCtrl::LIST_KNOWN_CLIENTS))
                        add(LOWER_VIEWS[3]);
                }
            });
    connect(menu, &CTitleMenu::CommandChosen, this, [this](int command) { OnCommand(command); });
    return menu;
}

void CTransferWnd::CheckViewButton(CDropDownButton& button, int commandId)
{
    // Checks the button of the given command and unchecks the others, so one view at most appears
    // chosen.
    for (QAction* action : button.actions())
        if (action->isCheckable())
            action->setChecked(action->data().toInt() == commandId);
}

void CTransferWnd::SetTitleImage(CDropDownButton& button, const QString& iconName)
{
    const int id = &button == upperTitle ? IDC_DOWNLOAD_ICO : IDC_UPLOAD_ICO;
    if (QAction* title = button.FindButton(id))
        title->setIcon(theOvrixApp.LoadSkinnedIcon(iconName));
}

// Writes the plain captions, which removes any count from the titles. Localize therefore calls
// this before the counts are written again.
void CTransferWnd::SetTitleButtonTexts()
{
    upperTitle->ChangeButtonText(S(351));
    lowerTitle->ChangeButtonText(S(1404));
    for (const SView& view : UPPER_VIEWS)
        upperTitle->SetBtnText(view.command, S(view.caption));
    for (const SView& view : LOWER_VIEWS)
        lowerTitle->SetBtnText(view.command, S(view.caption));
    // In the toolbar form the view buttons show their captions as tips only.
    for (CDropDownButton* title : {upperTitle, lowerTitle})
        for (QAction* action : title->actions())
            if (action->isCheckable())
                if (auto* button = qobject_cast<QToolButton*>(title->widgetForAction(action)))
                    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (CDropDownButton* title : {upperTitle, lowerTitle})
    {
        title->SetBtnWidth(title == upperTitle ? IDC_DOWNLOAD_ICO : IDC_UPLOAD_ICO, TITLE_WIDTH);
    }
}

QString CTransferWnd::GetUpperTitleText() const
{
    QAction* title = upperTitle->FindButton(IDC_DOWNLOAD_ICO);
    return title ? title->text() : QString();
}

QString CTransferWnd::GetLowerTitleText() const
{
    QAction* title = lowerTitle->FindButton(IDC_UPLOAD_ICO);
    return title ? title->text() : QString();
}

// Puts new texts in place after a language change and at the end of OnInitDialog. A single list is
// shown again in full, which rewrites its title with the count; for the split view the lower title
// is renewed by the UpdateListCountLabel call below.
void CTransferWnd::Localize()
{
    SetTitleButtonTexts();
    queueLabel->setText(S(352));
    refreshButton->setText(S(371));
    uploadlistctrl->Localize();
    downloadlistctrl->ApplyLanguage();
    for (int code : {0, 2, 3})
        if (CUpDownClientListCtrl* list = GetClientList(code))
            list->Localize();
    if (shownView == SPLIT_VIEW)
        ShowSplitView(false);
    else if (shownView != 0)
        ShowSingleList(shownView);
    UpdateListCountLabel(lowerListCode);
    UpdateCatTabTitles(true);
}

// ---- Counts

void CTransferWnd::UpdateListCountLabel(int code, int count)
{
    if (code < 0 || code > 3)
        return;
    const bool alone = shownView == LIST_IDS_BY_CODE[code];
    const bool lower = shownView == SPLIT_VIEW && code == lowerListCode;
    if (!alone && !lower)
        return;
    if (count == -1)
    {
        const CUpDownClientListCtrl* list = GetClientList(code);
        count = list ? list->GetClientCount() : 0;
    }
    QString text = S(LOWER_VIEWS[code].caption);
    const uint32_t active = CUploadListCtrl::GetActiveSlots();
    // With 3 active slots and 5 rows the title ends in "(3/5)"; when all 5 are active it is just
    // "(5)".
    if (code == CUpDownClientListCtrl::LIST_UPLOADS && int(active) < count)
        text += QStringLiteral(" (%1/%2)").arg(active).arg(count);
    else
        text += QStringLiteral(" (%1)").arg(count);
    (alone ? upperTitle : lowerTitle)->ChangeButtonText(text);
    (alone ? upperTitle : lowerTitle)->SetBtnWidth(alone ? IDC_DOWNLOAD_ICO : IDC_UPLOAD_ICO, TITLE_WIDTH);
}

void CTransferWnd::UpdateFilesCount(int count)
{
    // In the other views the upper title belongs to a client list, whose caption must not be
    // overwritten.
    if (shownView != IDC_DOWNLOADLIST && shownView != SPLIT_VIEW)
        return;
    upperTitle->ChangeButtonText(QStringLiteral("%1 (%2)").arg(S(351)).arg(count));
    upperTitle->SetBtnWidth(IDC_DOWNLOAD_ICO, TITLE_WIDTH);
}

// Shows the waiting clients followed by the banned ones in brackets, such as 12 and then 3 with
// its word. Without a client list the banned count is 0, and the text is cut at 99 characters.
void CTransferWnd::ShowQueueCount(uint32_t waiting)
{
    const size_t banned = theApp.clientlist ? theApp.clientlist->GetBannedCount() : 0;
    queueCount->setText(QStringLiteral("%1 (%2 %3)").arg(waiting).arg(banned).arg(S(486)).left(99));
}

void CTransferWnd::AddClient(CUpDownClient& client)
{
    uploadlistctrl->AddClient(client);
}

void CTransferWnd::RemoveClient(CUpDownClient& client)
{
    uploadlistctrl->RemoveClient(client);
}

void CTransferWnd::SearchRelatedFiles(const std::vector<CPartFile*>& files)
{
    // transferNeighbours has to be set before the download list can ask for this.
    transferNeighbours->SearchRelatedFiles(files);
}

void CTransferWnd::OpenFileDetails(const std::vector<CPartFile*>& files, int firstPage)
{
    CFileDetailDialog dialog(files, firstPage, downloadlistctrl, this);
    dialog.DoModal();
}

void CTransferWnd::OpenClientDetails(CUpDownClient& client)
{
    // Used for clients opened from the download list, which is passed as the dialog's list; the
    // client lists open theirs through onOpenDetails.
    CClientDetailDialog dialog(&client, downloadlistctrl, this);
    dialog.DoModal();
}

// ---- Commands

bool CTransferWnd::OnCommand(int commandId)
{
    switch (commandId)
    {
    // Refreshes the rows of the clients now waiting, read from the upload queue itself; without a
    // queue it does nothing.
    case IDC_QUEUE_REFRESH_BUTTON:
        if (CUpDownClientListCtrl* queue = GetClientList(CUpDownClientListCtrl::LIST_WAITING_QUEUE);
            queue && theApp.uploadqueue)
            for (CUpDownClient* client : theApp.uploadqueue->GetWaitingList())
                queue->RefreshClient(*client);
        break;
    // A click on the title button itself steps to the next view.
    case IDC_DOWNLOAD_ICO:
        CycleUpperList();
        break;
    case IDC_UPLOAD_ICO:
        CycleLowerList();
        break;
    case MP_VIEW1_SPLIT_WINDOW:
        ShowSplitView(false);
        break;
    case MP_VIEW1_UPLOADING:
        ShowSingleList(IDC_UPLOADLIST);
        break;
    case MP_VIEW1_DOWNLOADS:
        ShowSingleList(IDC_DOWNLOADLIST);
        break;
    case MP_VIEW1_ONQUEUE:
        ShowSingleList(IDC_QUEUELIST);
        break;
    case MP_VIEW1_DOWNLOADING:
        ShowSingleList(IDC_DOWNLOADCLIENTS);
        break;
    case MP_VIEW1_CLIENTS:
        ShowSingleList(IDC_CLIENTLIST);
        break;
    case MP_VIEW2_CLIENTS:
        ShowLowerList(CUpDownClientListCtrl::LIST_KNOWN_CLIENTS);
        break;
    case MP_VIEW2_DOWNLOADING:
        ShowLowerList(CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS);
        break;
    case MP_VIEW2_UPLOADING:
        ShowLowerList(CUpDownClientListCtrl::LIST_UPLOADS);
        break;
    case MP_VIEW2_ONQUEUE:
        ShowLowerList(CUpDownClientListCtrl::LIST_WAITING_QUEUE);
        break;
    default:
        OnCategoryCommand(commandId);
        break;
    }
    return true;
}

// Handles events of the download list's viewport and of the category tabs before they do. True
// ends the handling here, false lets the widget go on with the event.
bool CTransferWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == downloadlistctrl->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton && Pref(EPref::StraightWindowStyles) == 0)
    {
        downloadlistctrl->OpenDetailsAtCursor();
        return true;
    }
    if (watched == categoryTabs)
    {
        switch (event->type())
        {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        {
            // One cast serves both types, as QDragEnterEvent and QDragMoveEvent derive from
            // QDropEvent. Drags without the download list's own format are left to the tab bar.
            auto* drag = static_cast<QDropEvent*>(event);
            if (!drag->mimeData()->hasFormat(CDownloadListCtrl::DRAG_MIME_TYPE))
                return false;
            dropTab = categoryTabs->tabAt(drag->position().toPoint());
            // Qt delivers the drop only if the drag was accepted before, so both enter and move
            // have to accept it.
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop:
        {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasFormat(CDownloadListCtrl::DRAG_MIME_TYPE))
                return false;
            drop->acceptProposedAction();
            // The tab is looked up again at the drop position instead of relying on dropTab from
            // the last move.
            DropFilesOnTab(categoryTabs->tabAt(drop->position().toPoint()));
            return true;
        }
        case QEvent::MouseButtonDblClick:
        {
            const int tab = categoryTabs->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // The first tab, index 0, and a click beside the tabs have no action. The double click
            // is still consumed, so the tab bar never handles it.
            if (tab >= 1)
            {
                SetMenuTab(tab);
                OnCategoryCommand(10322);
            }
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
