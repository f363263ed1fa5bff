/*
 * Builds the server page: the server list above a row of log tabs on the left, and on the right
 * the connect button, the forms for adding servers and updating the list, and a network report.
 * User actions go out to the catalog and the connection object held in theApp. News comes back
 * because the window installs itself as the connection's output and as the log view, refreshes its
 * own widgets and then passes the output calls on to the output it replaced. One index serves both
 * a log tab and its pane, so the Verbose tab has to stay last.
 */
#include "gui/server/ServerWnd.h"

#include "core/log/LogPanes.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/log/Log.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/links/ED2KLink.h"
#include "gui/controls/ClosableTabCtrl.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/RichEditCtrlX.h"
#include "gui/controls/SplitterControl.h"
#include "gui/dialogs/NetworkInfoDlg.h"
#include "gui/server/ServerListCtrl.h"
#include "platform/ShellExecute.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr uint32_t STRING_DISCONNECT = 144;
constexpr uint32_t STRING_CANCEL = 194;
constexpr uint32_t STRING_CONNECT = 208;
constexpr uint32_t STRING_NEW_SERVER = 366;
constexpr uint32_t STRING_IP_OR_ADDRESS = 367;
constexpr uint32_t STRING_PORT = 368;
constexpr uint32_t STRING_NAME = 354;
constexpr uint32_t STRING_ADD_TO_LIST = 369;
constexpr uint32_t STRING_UPDATE_FROM_URL = 370;
constexpr uint32_t STRING_UPDATE = 371;
constexpr uint32_t STRING_RESET = 426;
constexpr uint32_t STRING_MY_INFO = 772;
constexpr uint32_t STRING_SERVER_INFO = 364;
constexpr uint32_t STRING_LOG = 365;
constexpr uint32_t STRING_CLICK = 468;
constexpr uint32_t STRING_CHECK_VERSION = 469;
constexpr uint32_t STRING_HERE = 470;
constexpr uint32_t STRING_ENTER_ADDRESS = 282;
constexpr uint32_t STRING_ENTER_PORT = 283;
constexpr uint32_t STRING_NOT_ADDED = 284;
constexpr uint32_t STRING_NO_URL = 285;
constexpr int RIGHT_COLUMN_WIDTH = 250;
constexpr int HEADER_HEIGHT = 22;
constexpr int AUTOCOMPLETE_OPTIONS = 41;
const char* const HISTORY_FILE = "AC_ServerMetURLs.dat";

// QTabBar takes a single ampersand as a shortcut mark, so it is doubled to be drawn: "A&B" goes in
// as "A&&B" and shows as "A&B".
QString TabText(uint32_t id)
{
    return LoadResourceString(id).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Drops the shortcut marks of the resource string instead of doubling them: "&Connect" becomes
// "Connect", and the button gets no Alt shortcut from it.
QString ButtonText(uint32_t id)
{
    return LoadResourceString(id).remove(QLatin1Char('&'));
}

// The constructor reads the history from this path and SaveSettings writes it back, so both must
// go through here.
QString HistoryPath()
{
    return QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(QString::fromLatin1(HISTORY_FILE));
}
} // namespace

// The order of the steps matters. The child widgets come first, then their texts and icons, and
// only at the end is the window registered with the catalog, the connection and the log, whose
// calls need finished widgets.
CServerWnd::CServerWnd(QWidget* parent, CovrixDlg* mainDialog) : QWidget(parent), dialog(mainDialog)
{
    setObjectName(QStringLiteral("ServerWnd"));
    leftArea = new QWidget(this);
    iconLabel = new QLabel(leftArea);
    iconLabel->installEventFilter(this);
    countLabel = new QLabel(leftArea);
    serverList = new CServerListCtrl(leftArea);
    serverList->SetCountLabelSink([this](const QString& text) { countLabel->setText(text); });
    serverList->SetPasteHandler([this] { PasteServerLinks(); });
    tabs = new CClosableTabCtrl(leftArea);
    tabs->SetCloseButtons(false);
    tabs->setDrawBase(false);
    resetButton = new QPushButton(leftArea);
    connect(resetButton, &QPushButton::clicked, this, &CServerWnd::OnReset);
    // Both arrays go by pane index, in the same order in which the tabs are added further down.
    const QString titles[] = {LoadResourceString(STRING_SERVER_INFO), LoadResourceString(STRING_LOG),
                              QStringLiteral("Verbose")};
    const QString skinKeys[] = {QStringLiteral("ServerInfoLog"), QStringLiteral("Log"), QStringLiteral("VerboseLog")};
    for (size_t i = 0; i < panes.size(); ++i)
    {
        panes[i] = new CHTRichEditCtrl(leftArea);
        panes[i]->setObjectName(skinKeys[i]);
        panes[i]->SetSkinKey(skinKeys[i]);
        panes[i]->SetTitle(titles[i]);
        panes[i]->setFrameShape(QFrame::StyledPanel);
        panes[i]->ApplySkinColours();
    }
    // The version-check link is ours to open; every other link the pane opens itself.
    panes[PANE_SERVER_INFO]->viewport()->installEventFilter(this);
    // This string is both the text shown and the target that OpenVersionLink compares a click
    // with. It has to stay equal to what was inserted into the pane, so Localize does not rebuild
    // it after a language change.
    versionLinkText = LoadResourceString(STRING_CLICK) + QLatin1Char(' ') + LoadResourceString(STRING_HERE) +
                      QLatin1Char(' ') + LoadResourceString(STRING_CHECK_VERSION);
    CHTRichEditCtrl& info = *panes[PANE_SERVER_INFO];
    info.InsertTextWithLinks(QStringLiteral("Ovrix v") + CServiceRegistry::GetVersionText() + QLatin1Char('\n'));
    info.InsertHyperlink(versionLinkText);
    info.InsertTextRun(QStringLiteral("\n\n"));

    splitter = new CSplitterControl(leftArea);
    splitter->Create(QRect(55, 55, 245, 4), leftArea);
    connect(splitter, &CSplitterControl::Moved, this, &CServerWnd::OnSplitterMoved);
    // Watched only now, because a resize runs LayoutLeftArea, which uses the list, the tabs, the
    // reset button, the panes and the splitter.
    leftArea->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // The page takes the main window's size; its boxes never make the window larger.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(leftArea, 1);
    // Creates the edits, buttons and group boxes that Localize, UpdateConnectButton and
    // UpdateButtons touch below, so it has to come before them.
    layout->addWidget(BuildRightColumn());

    // There are no tabs yet, so this call sets only the page and list icons; the tab icons follow
    // once the tabs are added.
    SetAllIcons();
    serverList->Init();
    tabs->addTab(TabText(STRING_SERVER_INFO));
    tabs->addTab(TabText(STRING_LOG));
    tabs->addTab(QStringLiteral("Verbose"));
    tabs->setTabIcon(PANE_SERVER_INFO, theOvrixApp.LoadSkinnedIcon(QStringLiteral("ServerInfo")));
    tabs->setTabIcon(PANE_LOG, theOvrixApp.LoadSkinnedIcon(QStringLiteral("Log")));
    tabs->setTabIcon(PANE_VERBOSE, theOvrixApp.LoadSkinnedIcon(QStringLiteral("Log")));
    // The Verbose tab is first added unconditionally. With the flag set to match,
    // ToggleDebugWindow takes it away again if verbose logging is off.
    verboseTabPresent = true;
    ToggleDebugWindow();
    tabs->setCurrentIndex(PANE_SERVER_INFO);
    Localize();
    // Connected after the first setCurrentIndex, so switching tabs during the setup does not run
    // the handler.
    connect(tabs, &QTabBar::currentChanged, this, [this] { UpdateLogTabSelection(); });
    // The saved index may name a tab that is gone: 2, saved while Verbose was shown, fails the
    // test against a count of 2 once verbose logging is off, and the server information stays
    // selected.
    const int lastPane = thePrefs.GetInt(EPref::LastLogPaneID);
    if (thePrefs.GetBool(EPref::RestoreLastLogPane) && lastPane >= 0 && lastPane < tabs->count())
        tabs->setCurrentIndex(lastPane);
    // Called directly as well, since currentChanged is not raised when the restored tab is already
    // the current one.
    UpdateLogTabSelection();

    if (thePrefs.GetBool(EPref::UseAutocompletion))
    {
        // The completer needs urlEdit, which BuildRightColumn has created. The saved addresses are
        // read only when attaching succeeds.
        history = std::make_unique<CCustomAutoComplete>();
        if (history->AttachToEdit(urlEdit, AUTOCOMPLETE_OPTIONS))
            history->ReadFromFile(HistoryPath());
    }
    else
        historyButton->hide();

    if (theApp.serverlist)
        theApp.serverlist->SetView(serverList);
    if (theApp.serverconnect)
    {
        // The old output must be fetched before this window replaces it. Otherwise previousOutput
        // would point back here and the forwarding methods would call themselves without end.
        previousOutput = &theApp.serverconnect->GetOutput();
        theApp.serverconnect->SetOutput(this);
    }
    CLogPanes::Instance().SetView(this);
    UpdateConnectButton();
    UpdateButtons();
    UpdateMyInfo();
}

// Each registration is undone only if it still points to this window, so a view or output
// installed later by someone else is left in place.
CServerWnd::~CServerWnd()
{
    if (CLogPanes::Instance().GetView() == this)
        CLogPanes::Instance().SetView(nullptr);
    if (theApp.serverconnect && &theApp.serverconnect->GetOutput() == this)
        theApp.serverconnect->SetOutput(previousOutput);
}

// Creates the widgets without their captions, which Localize fills in. The column is a child of
// this window and owns everything put in it, so the member pointers stay usable as long as the
// window keeps the column.
QWidget* CServerWnd::BuildRightColumn()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(RIGHT_COLUMN_WIDTH);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    connectButton = new QPushButton(column);
    connectButton->setObjectName(QStringLiteral("ConnectButton"));
    connect(connectButton, &QPushButton::clicked, this, &CServerWnd::OnConnect);
    layout->addWidget(connectButton, 0, Qt::AlignRight);

    newServerBox = new QGroupBox(column);
    auto* grid = new QGridLayout(newServerBox);
    addressLabel = new QLabel(newServerBox);
    portLabel = new QLabel(newServerBox);
    nameLabel = new QLabel(newServerBox);
    addressEdit = new QLineEdit(newServerBox);
    portEdit = new QLineEdit(QString::number(DEFAULT_PORT), newServerBox);
    portEdit->setMaxLength(5);
    portEdit->setFixedWidth(56);
    // Digits only: the edit takes numbers, and the Add button refuses one above 65535.
    portEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), portEdit));
    nameEdit = new QLineEdit(newServerBox);
    addButton = new QPushButton(newServerBox);
    addButton->setObjectName(QStringLiteral("AddButton"));
    grid->addWidget(addressLabel, 0, 0);
    grid->addWidget(portLabel, 0, 2);
    grid->addWidget(addressEdit, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral(":"), newServerBox), 1, 1);
    grid->addWidget(portEdit, 1, 2);
    grid->addWidget(nameLabel, 2, 0, 1, 3);
    grid->addWidget(nameEdit, 3, 0, 1, 3);
    grid->addWidget(addButton, 4, 0, 1, 3, Qt::AlignRight);
    layout->addWidget(newServerBox);
    // The port validator also accepts an empty text, so Enter in an empty port box still reaches
    // OnAddServer, which then asks for a port.
    for (QLineEdit* edit : {addressEdit, portEdit, nameEdit})
    {
        // UpdateButtons also reads urlEdit, which is created further down: no text may be set in
        // these three edits before that.
        connect(edit, &QLineEdit::textChanged, this, &CServerWnd::UpdateButtons);
        connect(edit, &QLineEdit::returnPressed, this, &CServerWnd::OnAddServer);
    }
    connect(addButton, &QPushButton::clicked, this, &CServerWnd::OnAddServer);

    updateBox = new QGroupBox(column);
    auto* updateGrid = new QGridLayout(updateBox);
    urlEdit = new QLineEdit(updateBox);
    historyButton = new QPushButton(QStringLiteral("v"), updateBox);
    historyButton->setFixedWidth(24);
    updateButton = new QPushButton(updateBox);
    updateButton->setObjectName(QStringLiteral("UpdateButton"));
    updateGrid->addWidget(urlEdit, 0, 0);
    updateGrid->addWidget(historyButton, 0, 1);
    updateGrid->addWidget(updateButton, 1, 0, 1, 2, Qt::AlignRight);
    layout->addWidget(updateBox);
    connect(urlEdit, &QLineEdit::textChanged, this, &CServerWnd::UpdateButtons);
    connect(urlEdit, &QLineEdit::returnPressed, this, &CServerWnd::OnUpdateServerMet);
    connect(updateButton, &QPushButton::clicked, this, &CServerWnd::OnUpdateServerMet);
    connect(historyButton, &QPushButton::clicked, this,
            [this]
            {
                // Clearing the edit also raises textChanged, so the update button is disabled
                // until an address is picked or typed.
                urlEdit->setFocus();
                urlEdit->clear();
                if (history && history->GetCompleter())
                {
                    // An empty prefix matches all entries, so the popup lists the whole history
                    // and not just the completions of the last typed text.
                    history->GetCompleter()->setCompletionPrefix(QString());
                    history->GetCompleter()->complete();
                }
            });

    myInfoBox = new QGroupBox(column);
    auto* infoLayout = new QVBoxLayout(myInfoBox);
    myInfo = new CRichEditCtrlX(myInfoBox);
    myInfo->setObjectName(QStringLiteral("MyInfo"));
    myInfo->setTabStopDistance(60);
    infoLayout->addWidget(myInfo);
    // The only stretch in the column: the report box takes the height that the boxes above leave
    // over.
    layout->addWidget(myInfoBox, 1);
    return column;
}

// An invalid size tells the enclosing layout that there is no minimum. Without this override,
// QWidget would report the minimum of the page's own layout.
QSize CServerWnd::minimumSizeHint() const
{
    return {};
}

// Serves three watched objects. A resize of the left area is acted on and still passed on, a
// double click on the icon is consumed, and a left press in the server-information pane is
// consumed only if it hits the version link.
bool CServerWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == leftArea && event->type() == QEvent::Resize)
        LayoutLeftArea();
    else if (watched == iconLabel && event->type() == QEvent::MouseButtonDblClick && dialog)
    {
        dialog->ShowPreferencesPage(SERVER_PREFERENCES_PAGE);
        return true;
    }
    else if (watched == panes[PANE_SERVER_INFO]->viewport() && event->type() == QEvent::MouseButtonPress)
    {
        const auto* press = static_cast<QMouseEvent*>(event);
        // anchorAt expects viewport coordinates, which is what the event carries because the
        // filter sits on the viewport and not on the pane itself.
        if (press->button() == Qt::LeftButton)
            return OpenVersionLink(panes[PANE_SERVER_INFO]->anchorAt(press->position().toPoint()));
    }
    return QWidget::eventFilter(watched, event);
}

void CServerWnd::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        SetAllIcons();
    else if (event->type() == QEvent::LanguageChange)
        Localize();
}

// Places the left side by hand from the stored splitter percentage. With a height of 600 and 30
// percent, y is 180: the list runs from 22 to 177, the splitter starts at 178 and the tab row at
// 184.
void CServerWnd::LayoutLeftArea()
{
    const int width = leftArea->width();
    const int height = leftArea->height();
    if (height <= 0)
        return;
    // Clamped on reading too, since the stored value may be out of range: 0 counts as 10 and 120
    // as 90, which leaves room on both sides of the bar.
    const int percent = std::clamp(int(thePrefs.GetInt(EPref::SplitterbarPositionServer)), 10, 90);
    // The lower bound keeps a strip of the list in a very low window: at height 100 and 10
    // percent, y is 42 and not 10, and the list gets 17 pixels.
    const int y = std::max(HEADER_HEIGHT + 20, height * percent / 100);
    iconLabel->setGeometry(0, 2, 18, 18);
    countLabel->setGeometry(22, 2, width - 22, 18);
    serverList->setGeometry(0, HEADER_HEIGHT, width, std::max(0, y - 3 - HEADER_HEIGHT));
    splitter->setGeometry(0, y - 2, width, CSplitterControl::THICKNESS);
    // The upper end is held above the lower one: a height of 120 would give 70, so 101 is used.
    splitter->SetRange(100, std::max(101, height - 50));
    const int tabHeight = tabs->sizeHint().height();
    const int resetWidth = resetButton->sizeHint().width();
    tabs->setGeometry(0, y + 4, std::max(0, width - resetWidth - 4), tabHeight);
    resetButton->setGeometry(width - resetWidth, y + 4, resetWidth, tabHeight);
    // The panes lie on top of each other in the same rectangle; UpdateLogTabSelection decides
    // which one is visible.
    for (CHTRichEditCtrl* pane : panes)
        pane->setGeometry(0, y + 4 + tabHeight, width, std::max(0, height - y - 4 - tabHeight));
}

// Turns the drag distance in pixels into a new stored percentage and lays out from that. With a
// height of 600 and 30 percent stored, a move of 60 gives y = 240, which is saved as 40.
void CServerWnd::OnSplitterMoved(int delta)
{
    const int height = leftArea->height();
    // Also guards the division by the height below.
    if (height <= 0)
        return;
    const int percent = std::clamp(int(thePrefs.GetInt(EPref::SplitterbarPositionServer)), 10, 90);
    const int y = height * percent / 100 + delta;
    thePrefs.SetValue(EPref::SplitterbarPositionServer, std::clamp(y * 100 / height, 10, 90));
    LayoutLeftArea();
}

// Looks at the raw text, so blanks alone enable a button; the handlers trim the text and deal with
// an empty result themselves.
void CServerWnd::UpdateButtons()
{
    addButton->setEnabled(!addressEdit->text().isEmpty());
    updateButton->setEnabled(!urlEdit->text().isEmpty());
}

void CServerWnd::ShowMessage(const QString& text)
{
    CControlFeedback::Information(this, text);
}

// Accepts either a plain address with the port from its own box or a whole ed2k server link in the
// address box. A link brings its own port, so the port box is then not read but overwritten. The
// name comes from the name box in both cases.
void CServerWnd::OnAddServer()
{
    QString address = addressEdit->text().trimmed();
    if (address.isEmpty())
    {
        ShowMessage(LoadResourceString(STRING_ENTER_ADDRESS));
        return;
    }
    uint32_t port = 0;
    if (address.startsWith(QStringLiteral("ed2k://"), Qt::CaseInsensitive))
    {
        try
        {
            // ParseLink reports a malformed link by throwing a QString, which is shown as it is. A
            // valid link of another kind has no server part, so the address is cleared and the
            // check after the branches rejects it.
            const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(address);
            if (const CED2KServerLink* serverLink = link->GetServerLink())
            {
                address = serverLink->GetAddress();
                port = serverLink->GetPort();
                addressEdit->setText(address);
                portEdit->setText(QString::number(port));
            }
            else
                address.clear();
        }
        catch (const QString& error)
        {
            ShowMessage(error);
            return;
        }
    }
    else
    {
        bool number = false;
        // The conversion fails for an empty box as well. Five digits can still be too large: 70000
        // would turn into 4464 in the cast to uint16_t at the end.
        port = portEdit->text().toUInt(&number);
        // A port is 16 bits: a larger number would name another port.
        if (!number || port > 0xFFFF)
        {
            ShowMessage(LoadResourceString(STRING_ENTER_PORT));
            return;
        }
    }
    // Catches what both branches let through: a link without a server, and port 0 from either
    // source.
    if (address.isEmpty() || port == 0)
    {
        ShowMessage(LoadResourceString(STRING_ENTER_ADDRESS));
        return;
    }
    AddServer(uint16_t(port), address, nameEdit->text(), true);
}

// Returns true for Added alone. A refusal is shown only if the caller asks for it, so that pasting
// many links does not open a message for each refused server.
bool CServerWnd::AddServer(uint16_t port, const QString& address, const QString& name, bool showErrors)
{
    if (!theApp.serverlist)
        return false;
    const CServerCatalog::EUserAdd result = theApp.serverlist->AddServerByUser(port, address, name);
    if (result == CServerCatalog::EUserAdd::Refused && showErrors)
        ShowMessage(LoadResourceString(STRING_NOT_ADDED));
    return result == CServerCatalog::EUserAdd::Added;
}

// Takes the clipboard as links separated by blanks, tabs or line breaks. Links that are not server
// links, or that lack an address or a port, are skipped without a message.
void CServerWnd::PasteServerLinks()
{
    const QString text = theOvrixApp.CopyTextFromClipboard().trimmed();
    if (text.isEmpty())
        return;
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[ \t\r\n]+")), Qt::SkipEmptyParts))
    {
        // The try sits inside the loop, so a malformed piece shows its error and the pieces after
        // it are still handled.
        try
        {
            const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(piece);
            if (const CED2KServerLink* serverLink = link->GetServerLink();
                serverLink && !serverLink->GetAddress().isEmpty() && serverLink->GetPort() != 0)
                AddServer(serverLink->GetPort(), serverLink->GetAddress(), QString(), false);
        }
        catch (const QString& error)
        {
            ShowMessage(error);
        }
    }
}

// Shared by the edit and by the stored addresses. The return value tells OnUpdateServerMet whether
// to go on to the next stored address.
bool CServerWnd::UpdateServerMetFromURL(const QString& address)
{
    if (!theApp.serverlist)
        return false;
    // Only text with a scheme separator enters the history. It is put in before the update runs,
    // so an address that then fails is remembered too.
    if (history && history->IsBound() && address.contains(QStringLiteral("://")))
        history->InsertString(address, 0);
    const bool merged = theApp.serverlist->UpdateServerMetFromURL(address);
    serverList->ShowServerCount();
    return merged;
}

void CServerWnd::OnUpdateServerMet()
{
    // A typed address is tried alone; if it fails, the stored addresses are not used in its place.
    const QString address = urlEdit->text().trimmed();
    if (!address.isEmpty())
    {
        UpdateServerMetFromURL(address);
        return;
    }
    // Reached with an empty edit. The update button is disabled then, but Enter in the edit still
    // leads here.
    const QStringList& addresses = CPreferenceStore::GetServerListAddresses();
    if (addresses.isEmpty())
    {
        WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_NO_URL));
        return;
    }
    // The file's last line is the newest address: it is tried first.
    for (auto it = addresses.crbegin(); it != addresses.crend(); ++it)
        if (UpdateServerMetFromURL(*it))
            break;
}

// Asks for the states in the same order as UpdateConnectButton, so a click does what the label
// says: disconnect, cancel the attempt, or connect.
void CServerWnd::OnConnect()
{
    if (!theApp.serverconnect)
        return;
    if (theApp.serverconnect->IsConnected())
        theApp.serverconnect->Disconnect();
    else if (theApp.serverconnect->IsConnecting())
        theApp.serverconnect->StopConnectionTry();
    else
        theApp.serverconnect->ConnectToAnyServer(0, true, true, false);
    UpdateConnectButton();
}

// Clears the pane of the current tab by way of the main dialog interface; with no current tab,
// index -1, nothing happens.
void CServerWnd::OnReset()
{
    switch (tabs->currentIndex())
    {
    case PANE_VERBOSE:
        IMainDialog::ClearDebugLogPane();
        break;
    case PANE_LOG:
        IMainDialog::ClearLogPane();
        break;
    case PANE_SERVER_INFO:
        IMainDialog::ClearServerInfoPane();
        break;
    default:
        break;
    }
}

// The arg calls bind to the literal before the plus joins it to the base address, so a percent
// sign in the base address is not taken for a placeholder.
QString CServerWnd::GetVersionCheckURL()
{
    return CPreferenceStore::GetVersionCheckBaseURL(CPreferenceStore::GetWebMirrorAlertLevel()) +
           QStringLiteral("/en/version_check.php?version=%1&language=%2")
               .arg(CServiceRegistry::CUR_VERSION_CHECK)
               .arg(thePrefs.GetInt(EPref::Language));
}

// Plain text under the mouse gives an empty target. False lets the pane handle the press itself,
// while true makes eventFilter swallow it.
bool CServerWnd::OpenVersionLink(const QString& target)
{
    if (target.isEmpty() || target != versionLinkText)
        return false;
    ShellExecuteOpen(GetVersionCheckURL());
    return true;
}

void CServerWnd::UpdateConnectButton()
{
    uint32_t text = STRING_CONNECT;
    if (theApp.serverconnect && theApp.serverconnect->IsConnected())
        text = STRING_DISCONNECT;
    else if (theApp.serverconnect && theApp.serverconnect->IsConnecting())
        text = STRING_CANCEL;
    connectButton->setText(ButtonText(text));
}

// Brings the Verbose tab in line with the preference and does nothing if they already agree, so it
// may be called repeatedly. The tab is the last one, so adding or removing it does not shift the
// index of the others.
void CServerWnd::ToggleDebugWindow()
{
    const bool verbose = thePrefs.GetBool(EPref::Verbose);
    if (verbose && !verboseTabPresent)
    {
        tabs->addTab(theOvrixApp.LoadSkinnedIcon(QStringLiteral("Log")), QStringLiteral("Verbose"));
        verboseTabPresent = true;
    }
    else if (!verbose && verboseTabPresent)
    {
        // Moves to the log tab before the removal, so the choice of the next tab is not left to
        // QTabBar.
        if (tabs->currentIndex() == PANE_VERBOSE)
        {
            tabs->setCurrentIndex(PANE_LOG);
            tabs->setFocus();
        }
        tabs->removeTab(PANE_VERBOSE);
        verboseTabPresent = false;
        // Needed during construction, when currentChanged is not connected yet and would not
        // update the panes.
        UpdateLogTabSelection();
    }
}

// Shows the pane of the current tab, hides the others and takes the highlight off the tab.
void CServerWnd::UpdateLogTabSelection()
{
    const int selected = tabs->currentIndex();
    if (selected < 0)
        return;
    for (int i = 0; i < int(panes.size()); ++i)
        panes[size_t(i)]->setVisible(i == selected);
    // The highlight means that text arrived while the tab was in the background. It has to be read
    // here, before the last line of this method removes it, or the pane would not scroll to the
    // new text.
    CHTRichEditCtrl& pane = *panes[size_t(selected)];
    if (pane.IsAutoScroll() && tabs->IsHighlighted(selected))
        pane.ScrollToLastLine(true);
    pane.update();
    tabs->SetHighlighted(selected, false);
}

// The index is checked against the panes and not the tabs: without a Verbose tab, pane 2 still
// collects its lines, and they are there when the tab comes back.
void CServerWnd::AddPaneLine(int pane, const QString& line, uint32_t flags)
{
    if (pane < 0 || pane >= int(panes.size()))
        return;
    panes[size_t(pane)]->AddLine(line + QLatin1Char('\n'), flags);
    HighlightTab(pane);
}

// Unlike AddPaneLine it appends no line break, so the caller's text must bring its own.
void CServerWnd::AddPaneTextWithLinks(int pane, const QString& text)
{
    if (pane < 0 || pane >= int(panes.size()))
        return;
    panes[size_t(pane)]->InsertTextWithLinks(text);
    HighlightTab(pane);
}

// The current tab is never marked, as its text is already in view. The count test covers the
// Verbose pane while its tab is absent.
void CServerWnd::HighlightTab(int pane)
{
    if (tabs->currentIndex() != pane && pane < tabs->count())
        tabs->SetHighlighted(pane, true);
}

void CServerWnd::ClearPane(int pane)
{
    if (pane >= 0 && pane < int(panes.size()))
        panes[size_t(pane)]->Reset();
}

void CServerWnd::ApplyLogFont(const QFont& font)
{
    panes[PANE_LOG]->setFont(font);
    panes[PANE_VERBOSE]->setFont(font);
}

void CServerWnd::ApplyMessageFont(const QFont& font)
{
    panes[PANE_SERVER_INFO]->setFont(font);
}

// Sets the translated captions again. The constructor also relies on it for the first texts of the
// right column, so the widgets must exist before it runs.
void CServerWnd::Localize()
{
    serverList->Localize();
    serverList->ShowServerCount();
    newServerBox->setTitle(LoadResourceString(STRING_NEW_SERVER));
    addressLabel->setText(LoadResourceString(STRING_IP_OR_ADDRESS) + QLatin1Char(':'));
    portLabel->setText(LoadResourceString(STRING_PORT) + QLatin1Char(':'));
    nameLabel->setText(LoadResourceString(STRING_NAME) + QLatin1Char(':'));
    addButton->setText(LoadResourceString(STRING_ADD_TO_LIST));
    updateBox->setTitle(LoadResourceString(STRING_UPDATE_FROM_URL));
    updateButton->setText(LoadResourceString(STRING_UPDATE));
    resetButton->setText(LoadResourceString(STRING_RESET));
    myInfoBox->setTitle(LoadResourceString(STRING_MY_INFO));
    tabs->setTabText(PANE_SERVER_INFO, TabText(STRING_SERVER_INFO));
    tabs->setTabText(PANE_LOG, TabText(STRING_LOG));
    if (verboseTabPresent)
        tabs->setTabText(PANE_VERBOSE, QStringLiteral("Verbose"));
    UpdateLogTabSelection();
    UpdateConnectButton();
}

void CServerWnd::SetAllIcons()
{
    iconLabel->setPixmap(theOvrixApp.LoadSkinnedIcon(QStringLiteral("ServerList")).pixmap(16, 16));
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("ServerList")));
    // False during the constructor's first call, when the tab bar is still empty. The loop then
    // covers the Verbose tab only if it is there.
    if (tabs->count() > PANE_LOG)
    {
        tabs->setTabIcon(PANE_SERVER_INFO, theOvrixApp.LoadSkinnedIcon(QStringLiteral("ServerInfo")));
        for (int i = PANE_LOG; i < tabs->count(); ++i)
            tabs->setTabIcon(i, theOvrixApp.LoadSkinnedIcon(QStringLiteral("Log")));
    }
    serverList->SetAllIcons();
}

void CServerWnd::SaveSettings()
{
    // Saved whatever RestoreLastLogPane says; that preference is only asked when the index is read
    // back.
    thePrefs.SetValue(EPref::LastLogPaneID, tabs->currentIndex());
    if (history)
        history->WriteToFile(HistoryPath());
}

// Hides an open popup first, so it does not go on showing entries that are being removed. This
// method writes no file itself; SaveSettings stores the emptied list.
void CServerWnd::ClearHistory()
{
    if (history && history->IsBound())
    {
        if (history->GetCompleter())
            history->GetCompleter()->popup()->hide();
        history->RemoveAllStrings();
    }
}

void CServerWnd::UpdateMyInfo()
{
    // Painting is held back between clearing and refilling, so the report does not flicker on each
    // change of state.
    myInfo->setUpdatesEnabled(false);
    myInfo->clear();
    CNetworkInfoDlg::AppendReport(*myInfo, false);
    myInfo->setUpdatesEnabled(true);
    myInfo->update();
}

QString CServerWnd::GetMyInfoText() const
{
    return myInfo->toPlainText();
}

// Called by the connection through its output interface. The rows are repainted because their text
// colour depends on the connection, and then the previous output gets its turn.
void CServerWnd::ShowConnectionState()
{
    UpdateConnectButton();
    UpdateMyInfo();
    serverList->viewport()->update();
    previousOutput->ShowConnectionState();
}

void CServerWnd::RefreshServer(const CServer* server)
{
    // Without a server there is no row to refresh, but the call is still passed on, null included.
    if (server)
        serverList->RefreshServer(*server);
    previousOutput->RefreshServer(server);
}

void CServerWnd::AddServerMessageLine(const QString& line, bool success)
{
    // The main dialog writes it into the server-information pane.
    previousOutput->AddServerMessageLine(line, success);
}

// This method and the three after it change nothing on this page. They exist because the window
// stands in front of the previous output, which would otherwise no longer hear of these events.
void CServerWnd::LocalSearchEnd(uint32_t count, bool moreAvailable)
{
    previousOutput->LocalSearchEnd(count, moreAvailable);
}

void CServerWnd::CancelServerSearch()
{
    previousOutput->CancelServerSearch();
}

void CServerWnd::ShowUserAndFileCount()
{
    previousOutput->ShowUserAndFileCount();
}

void CServerWnd::ShowNotification(const QString& text)
{
    previousOutput->ShowNotification(text);
}
