/*
 * Builds the Kad page and ties it to the engine: a contact list with its histogram, a search list,
 * and the controls that connect, disconnect and bootstrap. The engine's news about contacts,
 * searches and its state comes in through the window's methods, which pass it on to the lists and
 * the histogram. Clicks go the other way and end in starting, stopping or feeding the engine. The
 * captions follow the row counts through the lists' callbacks. UpdateBootstrapControls derives the
 * button states from the engine and the inputs, so it has to run again after either changes.
 */
#include "gui/kad/KademliaWnd.h"

#include "app/OvrixDlg.h"
#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/net/HttpDownloadDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/controls/IconStatic.h"
#include "gui/controls/IconWnd.h"
#include "gui/kad/KadContactHistogramCtrl.h"
#include "gui/kad/KadContactListCtrl.h"
#include "gui/kad/KadSearchListCtrl.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/routing/RoutingZone.h"
#include "platform/Clock.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STR_DISCONNECT = 144;
constexpr uint32_t STR_CANCEL = 194;
constexpr uint32_t STR_CONNECT = 208;
constexpr uint32_t STR_INVALID_URL = 286;
constexpr uint32_t STR_IP_ADDRESS = 367;
constexpr uint32_t STR_PORT = 368;
constexpr uint32_t STR_FROM_KNOWN_CLIENTS = 1168;
constexpr uint32_t STR_BOOTSTRAP = 1174;
constexpr uint32_t STR_RECHECK_FIREWALL = 1188;
constexpr uint32_t STR_CONTACTS = 1192;
constexpr uint32_t STR_CURRENT_SEARCHES = 1203;
constexpr uint32_t STR_NODES_FROM_URL = 1546;
constexpr uint32_t STR_DOWNLOADING_NODES = 1547;
constexpr uint32_t STR_DOWNLOADING_NODES_TITLE = 1548;
constexpr uint32_t STR_NODES_DOWNLOAD_FAILED = 1549;
constexpr uint32_t STR_NO_PORT = 68701;

const QString HISTORY_FILE = QStringLiteral("AC_BootstrapIPs.dat");
// Shorter texts cannot be an address or a host name.
constexpr qsizetype MIN_ADDRESS_LENGTH = 7;
constexpr int HISTOGRAM_WIDTH = 220;

// The resource text may mark a shortcut letter with an ampersand, which is taken out here: "&Stop"
// becomes "Stop".
QString ButtonText(uint32_t id)
{
    return LoadResourceString(id).remove(QLatin1Char('&'));
}

// The count follows the text in brackets: 12 rows under a text "Rows" read "Rows (12)".
QString Caption(uint32_t id, int count)
{
    return QStringLiteral("%1 (%2)").arg(LoadResourceString(id)).arg(count);
}

// The leading decimal digits; none give 0. Anything beyond 16 bits reads as 0x10000 so that it is never cut to a
// valid port.
uint32_t ReadPort(const QString& text)
{
    uint32_t value = 0;
    for (const QChar c : text)
    {
        if (c < u'0' || c > u'9')
            break;
        // Capping at each digit also keeps the product far below 32 bits, so a very long number
        // cannot wrap round to a small one. "70000" ends as 65536, and so does "700001"; "4672x"
        // stops at the x with 4672.
        value = std::min<uint32_t>(value * 10 + uint32_t(c.unicode() - u'0'), 0x10000);
    }
    return value;
}

bool IsWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}
} // namespace

CKademliaWnd::CKademliaWnd(Kademlia::CKadEngine& kadEngine, CovrixDlg* mainDialog, QWidget* parent)
    : QWidget(parent), engine(kadEngine), dialog(mainDialog)
{
    // These three have to exist before BuildLayout, which places them in the page.
    contactList = new CKadContactListCtrl(this);
    histogram = new CKadContactHistogramCtrl(this);
    searchList = new CKadSearchListCtrl(this);
    BuildLayout();
    contactList->Init();
    searchList->Init();
    // The callbacks write to the caption labels, which BuildLayout has created by now.
    contactList->SetCountChanged([this] { UpdateContactsCaption(); });
    searchList->SetCountChanged([this] { UpdateSearchesCaption(); });
    SetAllIcons();
    ApplyLanguage();
    // ApplyLanguage has just written the captions without a number; these two calls add the row
    // counts.
    UpdateContactsCaption();
    UpdateSearchesCaption();
    if (thePrefs.GetBool(EPref::UseAutocompletion))
        CreateAddressHistory();
    clientsRadio->setChecked(true);
    // Checking a radio button from code emits no clicked signal, so the controls are brought up to
    // date by hand.
    UpdateBootstrapControls();
    // The engine gets its view only now, when the widgets its calls reach are built and set up.
    engine.SetView(this);
    if (dialog)
        dialog->SetKadWindow(this);
}

CKademliaWnd::~CKademliaWnd()
{
    if (dialog)
        dialog->SetKadWindow(nullptr);
    // Only this window's own registration is withdrawn; a view set in the meantime stays.
    if (&engine.GetView() == this)
        engine.SetView(nullptr);
    // The edit is a child widget and still alive here: the QWidget base deletes it after this body
    // has run. The history has to let go of it before that.
    if (addressHistory)
        addressHistory->DetachFromEdit();
}

void CKademliaWnd::BuildLayout()
{
    contactsIcon = new CIconWnd(this);
    contactsCaption = new QLabel(this);
    searchesIcon = new CIconWnd(this);
    searchesCaption = new QLabel(this);
    for (CIconWnd* icon : {contactsIcon, searchesIcon})
        icon->setFixedSize(16, 16);
    recheckButton = new QPushButton(this);
    connectButton = new QPushButton(this);
    bootstrapBox = new CIconStatic(this);
    addressRadio = new QRadioButton(bootstrapBox);
    addressLabel = new QLabel(bootstrapBox);
    addressEdit = new QLineEdit(bootstrapBox);
    portLabel = new QLabel(bootstrapBox);
    portEdit = new QLineEdit(bootstrapBox);
    // The validator limits what is typed, not what setText puts in. BootstrapFromAddress writes
    // the part behind a colon that way, so ReadPort still has to cope with other characters.
    portEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), portEdit));
    portEdit->setMaximumWidth(60);
    urlRadio = new QRadioButton(bootstrapBox);
    urlLabel = new QLabel(bootstrapBox);
    urlEdit = new QLineEdit(bootstrapBox);
    clientsRadio = new QRadioButton(bootstrapBox);
    bootstrapButton = new QPushButton(bootstrapBox);
    auto* radios = new QButtonGroup(this);
    for (QRadioButton* radio : {addressRadio, urlRadio, clientsRadio})
        radios->addButton(radio);

    auto* box = new QGridLayout(bootstrapBox);
    box->addWidget(addressRadio, 0, 0);
    box->addWidget(addressLabel, 0, 1);
    box->addWidget(portLabel, 0, 2);
    box->addWidget(addressEdit, 1, 1);
    box->addWidget(portEdit, 1, 2);
    box->addWidget(urlRadio, 2, 0);
    box->addWidget(urlLabel, 2, 1, 1, 2);
    box->addWidget(urlEdit, 3, 1, 1, 2);
    box->addWidget(clientsRadio, 4, 0, 1, 3);
    box->addWidget(bootstrapButton, 5, 1, 1, 2, Qt::AlignRight);

    auto* right = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(recheckButton);
    buttons->addWidget(connectButton);
    right->addLayout(buttons);
    right->addWidget(bootstrapBox);
    right->addStretch(1);

    auto* contactsHeading = new QHBoxLayout;
    contactsHeading->addWidget(contactsIcon);
    contactsHeading->addWidget(contactsCaption);
    contactsHeading->addStretch(1);
    auto* contacts = new QVBoxLayout;
    contacts->addLayout(contactsHeading);
    contacts->addWidget(contactList, 1);
    histogram->setFixedWidth(HISTOGRAM_WIDTH);
    // Hidden while the routing table loads, they keep their place: nothing else moves in and out of it.
    for (QWidget* view : {static_cast<QWidget*>(contactList), static_cast<QWidget*>(histogram)})
    {
        // The policy is a copy, so it has to be set back on the widget to take effect.
        QSizePolicy policy = view->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        view->setSizePolicy(policy);
    }

    auto* top = new QHBoxLayout;
    top->addLayout(contacts, 1);
    top->addWidget(histogram);
    top->addLayout(right);

    auto* searchesHeading = new QHBoxLayout;
    searchesHeading->addWidget(searchesIcon);
    searchesHeading->addWidget(searchesCaption);
    searchesHeading->addStretch(1);

    auto* page = new QVBoxLayout(this);
    page->addLayout(top, 1);
    page->addLayout(searchesHeading);
    page->addWidget(searchList, 1);

    connect(recheckButton, &QPushButton::clicked, this, [this] { engine.RecheckFirewalled(); });
    connect(connectButton, &QPushButton::clicked, this, &CKademliaWnd::OnConnectClicked);
    connect(bootstrapButton, &QPushButton::clicked, this, &CKademliaWnd::Bootstrap);
    // This also covers the texts BootstrapFromAddress writes when it splits an address, since
    // textChanged follows setText too.
    for (QLineEdit* edit : {addressEdit, portEdit, urlEdit})
        connect(edit, &QLineEdit::textChanged, this, &CKademliaWnd::UpdateBootstrapControls);
    for (QRadioButton* radio : {addressRadio, urlRadio, clientsRadio})
        connect(radio, &QRadioButton::clicked, this, &CKademliaWnd::UpdateBootstrapControls);
    // The filter lets eventFilter choose the matching radio button when one of these two edits
    // gets the focus. The port edit has none, so entering it leaves the choice as it is.
    addressEdit->installEventFilter(this);
    urlEdit->installEventFilter(this);
}

void CKademliaWnd::CreateAddressHistory()
{
    addressHistory = std::make_unique<CCustomAutoComplete>();
    // The file is read only into a history that serves the edit: what an earlier run stored is then never lost.
    if (addressHistory->AttachToEdit(addressEdit, CCustomAutoComplete::ACO_AUTOSUGGEST |
                                                      CCustomAutoComplete::ACO_UPDOWNKEYDROPSLIST))
        addressHistory->ReadFromFile(GetHistoryFilePath());
}

QString CKademliaWnd::GetHistoryFilePath()
{
    // The name is appended without a separator, so the directory has to end with one.
    return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true) + HISTORY_FILE;
}

void CKademliaWnd::SaveBootstrapHistory() const
{
    // A history that did not attach to the edit was never read from the file; writing it would
    // replace the stored entries with its own.
    if (addressHistory && addressHistory->IsBound())
        addressHistory->WriteToFile(GetHistoryFilePath());
}

void CKademliaWnd::SetAllIcons()
{
    bootstrapBox->ApplyIcon(QStringLiteral("KadBootstrap"));
    contactsIcon->SetImages({ControlSkin::LoadIcon(QStringLiteral("KadContactList"))});
    contactsIcon->SetImage(0);
    searchesIcon->SetImages({ControlSkin::LoadIcon(QStringLiteral("KadCurrentSearches"))});
    searchesIcon->SetImage(0);
    contactList->SetAllIcons();
    searchList->SetAllIcons();
}

void CKademliaWnd::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new palette calls for new list colours, and the icons are loaded again along with them.
    if (event->type() == QEvent::PaletteChange)
    {
        contactList->ApplySkinColors();
        searchList->ApplySkinColors();
        SetAllIcons();
    }
}

void CKademliaWnd::ApplyLanguage()
{
    bootstrapBox->ApplyCaption(LoadResourceString(STR_BOOTSTRAP));
    bootstrapButton->setText(LoadResourceString(STR_BOOTSTRAP));
    addressLabel->setText(LoadResourceString(STR_IP_ADDRESS) + QLatin1Char(':'));
    portLabel->setText(LoadResourceString(STR_PORT) + QLatin1Char(':'));
    urlLabel->setText(LoadResourceString(STR_NODES_FROM_URL));
    recheckButton->setText(LoadResourceString(STR_RECHECK_FIREWALL));
    contactsCaption->setText(LoadResourceString(STR_CONTACTS));
    searchesCaption->setText(LoadResourceString(STR_CURRENT_SEARCHES));
    clientsRadio->setText(LoadResourceString(STR_FROM_KNOWN_CLIENTS));
    // The connect button's text depends on the engine's state, so it is set there and not in this
    // method.
    UpdateBootstrapControls();
    histogram->Localize();
    contactList->Localize();
    searchList->Localize();
}

void CKademliaWnd::UpdateBootstrapControls()
{
    const bool connected = engine.IsConnected();
    // Running without being connected means an attempt is under way, so the button offers to
    // cancel it. OnConnectClicked stops the engine in both of these states.
    connectButton->setText(ButtonText(connected ? STR_DISCONNECT : engine.IsRunning() ? STR_CANCEL : STR_CONNECT));
    const QString address = addressEdit->text();
    // A colon in the address stands in for the port edit: "name:4672" is enough with an empty
    // port, while "name" alone is not. Only presence is tested here; the port's range and the
    // address length are checked after the click.
    const bool fromAddress = addressRadio->isChecked() && !address.isEmpty() &&
                             (address.contains(QLatin1Char(':')) || !portEdit->text().isEmpty());
    const bool fromURL = urlRadio->isChecked() && !urlEdit->text().isEmpty();
    bootstrapButton->setEnabled(!connected && (fromAddress || clientsRadio->isChecked() || fromURL));
}

bool CKademliaWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && (watched == addressEdit || watched == urlEdit))
    {
        (watched == addressEdit ? addressRadio : urlRadio)->setChecked(true);
        // As setChecked emits no clicked signal, the bootstrap button would otherwise keep the
        // state of the previous choice.
        UpdateBootstrapControls();
    }
    // The event is only observed; the edit still gets it and takes the focus as usual.
    return QWidget::eventFilter(watched, event);
}

void CKademliaWnd::UpdateContactsCaption()
{
    contactsCaption->setText(Caption(STR_CONTACTS, contactList->GetRowCount()));
}

void CKademliaWnd::UpdateSearchesCaption()
{
    searchesCaption->setText(Caption(STR_CURRENT_SEARCHES, searchList->GetRowCount()));
}

// A running engine is left as it is, so bootstrapping adds to what it is doing instead of starting
// it anew.
void CKademliaWnd::EnsureRunning()
{
    if (!engine.IsRunning())
        engine.StartNew();
}

void CKademliaWnd::OnConnectClicked()
{
    if (engine.IsConnected() || engine.IsRunning())
        engine.Stop();
    else
        engine.StartNew();
    UpdateBootstrapControls();
}

// The radio buttons exclude one another, so one source is used per click. Known clients need no
// input: starting the engine is all that is done for them.
void CKademliaWnd::Bootstrap()
{
    if (addressRadio->isChecked())
        BootstrapFromAddress();
    else if (urlRadio->isChecked())
    {
        const QString url = urlEdit->text();
        // A first test for text without a scheme; DownloadNodesFile then checks the address in
        // full, as its callers need not come through here.
        if (!url.isEmpty() && url.contains(QStringLiteral("://")))
            DownloadNodesFile(url);
        else
            WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STR_INVALID_URL));
    }
    else if (clientsRadio->isChecked())
        EnsureRunning();
}

void CKademliaWnd::BootstrapFromAddress()
{
    QString address = addressEdit->text().trimmed();
    if (const qsizetype colon = address.indexOf(QLatin1Char(':')); colon >= 0)
    {
        // The tail is copied before the address is cut. "name:4672" leaves "name" in the address
        // edit and 4672 in the port edit, replacing a port that stood there.
        portEdit->setText(address.mid(colon + 1));
        address.truncate(colon);
        addressEdit->setText(address);
    }
    const QString portText = portEdit->text().trimmed();
    const uint32_t port = ReadPort(portText);
    // A port beyond 16 bits would otherwise be cut to another, valid one.
    if (port > 0xFFFF)
    {
        // The message shows the text as entered, because the number has been capped at 65536 by
        // now.
        CControlFeedback::Information(this, FormatPrintf(LoadResourceString(STR_NO_PORT), portText));
        return;
    }
    // An empty port or one without leading digits reads as 0 and ends here, before the history or
    // the engine is touched.
    if (address.size() < MIN_ADDRESS_LENGTH || port == 0)
        return;
    // Stored in the joined form, so an entry picked later brings its port along and is split again
    // above. Position 0 puts the newest first.
    if (addressHistory && addressHistory->IsBound())
        addressHistory->InsertString(address + QLatin1Char(':') + QString::number(port), 0);
    EnsureRunning();
    // The cast loses nothing: the port lies between 1 and 65535 after the checks above.
    engine.BootstrapFromHost(address, uint16_t(port));
}

void CKademliaWnd::DownloadNodesFile(const QString& url)
{
    // A node-list link can come from any web page: only a web address is fetched.
    if (!IsWebAddress(url))
    {
        WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STR_INVALID_URL));
        return;
    }
    // The tick count gives downloads made at different times their own file names.
    const QString target = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true) +
                           QStringLiteral("temp-%1-nodes.dat").arg(GetTickCount());
    WriteLog(FormatPrintf(LoadResourceString(STR_DOWNLOADING_NODES), url));
    CHttpDownloadDlg download;
    download.SetTitle(LoadResourceString(STR_DOWNLOADING_NODES_TITLE));
    download.SetURL(url);
    download.SetFileToDownloadInto(target);
    // The other end decides how much it sends and how fast, so both size and time are limited.
    download.SetLimits(MAX_NODES_FILE_BYTES, NODES_FILE_TIMEOUT_MS);
    const bool received = download.DoModal();
    if (received)
    {
        // Started first, so that there can be a routing table to read into. If there is still
        // none, the file is dropped unread.
        EnsureRunning();
        if (Kademlia::CRoutingZone* table = engine.GetRoutingZone())
            table->readFile(target);
    }
    else
        WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STR_NODES_DOWNLOAD_FAILED), url));
    // Done after success and failure alike, so that a partial file does not stay behind either.
    QFile::remove(target);
    // The engine may have been started above, which changes the connect button's text.
    UpdateBootstrapControls();
}

bool CKademliaWnd::AddContact(const Kademlia::CContact& contact)
{
    // Counted first and taken off again when the list refuses the contact, so a refusal leaves the
    // histogram as it was.
    histogram->AddContact(contact);
    if (contactList->AddContact(contact))
        return true;
    // Without a row the contact's leaving is never told: it must not stay counted either.
    histogram->RemoveContact(contact);
    return false;
}

void CKademliaWnd::RemoveContact(const Kademlia::CContact& contact)
{
    histogram->RemoveContact(contact);
    contactList->RemoveContact(contact);
}

void CKademliaWnd::UpdateContactItem(const Kademlia::CContact& contact)
{
    contactList->UpdateContactItem(contact);
}

// The views stay hidden until ShowContactViews is called, so the two calls belong in pairs.
void CKademliaWnd::HideContactViews()
{
    contactList->hide();
    histogram->hide();
}

void CKademliaWnd::ShowContactViews()
{
    contactList->show();
    histogram->show();
}

// The row appears with the next pass of the event loop, and the caption's count is renewed then
// too.
void CKademliaWnd::AddSearchItem(const Kademlia::CSearch& search)
{
    searchList->AddSearchItem(search);
}

// The row points at the search itself, so this has to be called while the search still exists;
// painting or sorting would otherwise read a destroyed object.
void CKademliaWnd::RemoveSearchItem(const Kademlia::CSearch& search)
{
    searchList->RemoveSearchItem(search);
}

// A search without a row, or one still waiting for it, is passed over; its row reads the current
// values once it is there.
void CKademliaWnd::UpdateSearchItem(const Kademlia::CSearch& search)
{
    searchList->UpdateSearchItem(search);
}

void CKademliaWnd::ConnectionStateChanged()
{
    // With a main dialog the refresh is left to it; without one the window renews its own
    // controls.
    if (dialog)
        dialog->RefreshConnectionState();
    else
        UpdateBootstrapControls();
}
