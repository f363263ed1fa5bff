#include "gui/wizards/FirstTimeWizard.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/wizards/EditNumber.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/Clock.h"
#include "platform/shell/ShellOpen.h"
#include "platform/shell/ShellRegistration.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// These numbers are passed to LoadResourceString, so each has to stay equal to the number its text
// has in the string resources. Their order here carries no meaning.
constexpr uint32_t IDS_WIZ1 = 933;
constexpr uint32_t IDS_WIZ1_WELCOME_TITLE = 929;
constexpr uint32_t IDS_WIZ1_WELCOME_TEXT = 930;
constexpr uint32_t IDS_WIZ1_WELCOME_NEXT = 931;
constexpr uint32_t IDS_WIZ1_END_TITLE = 932;
constexpr uint32_t IDS_WIZ1_END_TEXT = 839;
constexpr uint32_t IDS_WIZ1_END_FINISH = 934;
constexpr uint32_t IDS_PW_GENERAL = 390;
constexpr uint32_t IDS_PW_USERNAME = 264;
constexpr uint32_t IDS_WIZ1_YOURNAME = 840;
constexpr uint32_t IDS_WIZ1_AUTOCONNECT = 838;
constexpr uint32_t IDS_WIZ1_AUTOSTART = 1298;
constexpr uint32_t IDS_PORTSCON = 1278;
constexpr uint32_t IDS_CONNECTION = 397;
constexpr uint32_t IDS_PORTEXPLAIN = 1279;
constexpr uint32_t IDS_CONNECTIONTEST = 1282;
constexpr uint32_t IDS_TESTDESC = 1281;
constexpr uint32_t IDS_STARTTEST = 1280;
constexpr uint32_t IDS_DISABLE = 672;
constexpr uint32_t IDS_UPNPSETUP = 1520;
constexpr uint32_t IDS_UPNPSETUPTRY = 1521;
constexpr uint32_t IDS_UPNPSETUPFAIL = 1522;
constexpr uint32_t IDS_UPNPSETUPOK = 1523;
constexpr uint32_t IDS_MSG_WAITFORRESTART = 1283;
constexpr uint32_t IDS_PORTINVALID = 1524;
constexpr uint32_t IDS_DOWNLOAD = 558;
constexpr uint32_t IDS_UPLOAD = 559;
constexpr uint32_t IDS_PRIORITY = 231;
constexpr uint32_t IDS_WIZ1_ULPRIO = 835;
constexpr uint32_t IDS_WIZ1_DLPRIO = 834;
constexpr uint32_t IDS_SECURITY = 813;
constexpr uint32_t IDS_OBFUSCATION = 1490;
constexpr uint32_t IDS_WIZ1_OBFUSCATION = 1559;
constexpr uint32_t IDS_SERVER = 404;
constexpr uint32_t IDS_NETWORK = 530;
constexpr uint32_t IDS_WIZ1_SAFECONNECT = 837;
constexpr uint32_t IDS_NETWORKS_CHOOSE = 139;
constexpr uint32_t IDS_ED2K_SETTINGS = 141;
// A UDP port of exactly 10 asks for a random one; 0 means UDP is off.
constexpr uint16_t RANDOM_UDP_PORT = 10;
// The length of one poll step in clock milliseconds. The timer that checks for it fires far more
// often, so the two values are independent.
constexpr int POLL_SECOND_MS = 1000;

// Without word wrap a long translated text would force the page, and with it the whole wizard, to
// the width of a single line.
QLabel* WrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A check box with its long text wrapping beside it.
void AddWrappedCheckRow(QVBoxLayout* layout, QCheckBox* box, uint32_t text, QWidget* parent)
{
    // QCheckBox cannot wrap its own text, so the box stays empty and a label carries the words.
    // Making the box the label's buddy lets a mnemonic in the text still reach it.
    auto* row = new QHBoxLayout;
    row->addWidget(box, 0, Qt::AlignTop);
    auto* caption = WrappedLabel(LoadResourceString(text), parent);
    caption->setBuddy(box);
    row->addWidget(caption, 1);
    layout->addLayout(row);
}

// The tall picture of the first and the last page: the program's icon on a gradient of the window colour.
QPixmap Watermark()
{
    // A new QPixmap starts with undefined content, so the gradient has to cover the whole
    // rectangle before the icon is drawn. The icon is centred across the width: (164 - 64) / 2 =
    // 50. Drawing into a fixed rectangle stretches it to 64 x 64 even if the icon yields a smaller
    // pixmap.
    QPixmap picture(164, 360);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, picture.height());
    gradient.setColorAt(0, QColor(0x1F, 0x4E, 0x8C));
    gradient.setColorAt(1, QColor(0xCF, 0xDF, 0xF2));
    painter.fillRect(picture.rect(), gradient);
    const QIcon icon = theOvrixApp.LoadSkinnedIcon(QStringLiteral("AAAOVRIXAPP"), 32, 32);
    painter.drawPixmap(QRect(50, 40, 64, 64), icon.pixmap(64, 64));
    return picture;
}

// Tells the user that the ports could not be switched now. It changes nothing itself; whether the
// new numbers are already stored depends on the caller: OnStartTest has not stored them,
// StoreFirstTimeWizard has.
void ShowPortChangeRefused(QWidget* parent)
{
    QMessageBox::information(parent, QStringLiteral("Ovrix"), LoadResourceString(IDS_MSG_WAITFORRESTART));
}

// Compares with the ports the sockets really hold, not with the stored settings. A socket that
// does not exist counts as port 0, so with no sockets yet a TCP port of 4662 differs, while a UDP
// port of 0 matches a missing UDP socket.
bool PortsDifferFromBound(uint16_t tcp, uint16_t udp)
{
    const uint16_t boundTCP = theApp.listensocket ? theApp.listensocket->GetConnectedPort() : 0;
    const uint16_t boundUDP = theApp.clientudp ? theApp.clientudp->GetConnectedPort() : 0;
    return tcp != boundTCP || udp != boundUDP;
}

// Moves the live sockets to the ports in the preference store. It takes no arguments, so callers
// have to store the new ports first; called earlier, it would work from the old values.
void RebindPorts()
{
    // Before the start-up has opened the sockets, it opens them on the stored ports itself.
    if (!theApp.listensocket || theApp.listensocket->GetConnectedPort() == 0)
        return;
    // The two sockets are handled differently: the TCP side is asked to rebind only if its port
    // changed, the UDP side is asked each time.
    theApp.listensocket->RebindIfPortChanged();
    if (theApp.clientudp)
        theApp.clientudp->Rebind();
}
} // namespace

// The sheet only sets the frame: style, title and icons. FirstTimeWizard adds the pages, and their
// order there is the order in which the user meets them.
CPShtWiz1::CPShtWiz1(QWidget* parent) : QWizard(parent)
{
    setObjectName(QStringLiteral("FirstTimeWizard"));
    setWindowTitle(LoadResourceString(IDS_WIZ1));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setPixmap(QWizard::LogoPixmap, theOvrixApp.LoadSkinnedIcon(QStringLiteral("AAAOVRIXAPP"), 32, 32).pixmap(32, 32));
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("Wizard")));
}

// The caption is only kept for GetCaption; what QWizard draws comes from the title and subtitle.
// In the modern style a subtitle brings up the header band, so a page that wants the tall picture
// instead passes both as empty.
CDlgPageWizard::CDlgPageWizard(const QString& pageCaption, const QString& headerTitle, const QString& headerSubTitle)
    : caption(pageCaption)
{
    setTitle(headerTitle);
    setSubTitle(headerSubTitle);
}

// The three arguments are string resource numbers, not texts, which lets the welcome and the end
// page share this class.
CPPgWiz1Exterior::CPPgWiz1Exterior(uint32_t titleString, uint32_t textString, uint32_t hintString)
    : CDlgPageWizard(LoadResourceString(IDS_WIZ1), {}, {})
{
    // Only the first and the last page are exterior pages with the tall picture.
    setPixmap(QWizard::WatermarkPixmap, Watermark());
    auto* title = WrappedLabel(LoadResourceString(titleString), this);
    QFont bold(QStringLiteral("Verdana"), 12);
    bold.setWeight(QFont::Bold);
    title->setFont(bold);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(WrappedLabel(LoadResourceString(textString), this));
    layout->addStretch();
    layout->addWidget(WrappedLabel(LoadResourceString(hintString), this));
}

// Builds the controls only. FirstTimeWizard fills in the name, and StoreFirstTimeWizard reads all
// three answers when the wizard is finished.
CPPgWiz1General::CPPgWiz1General()
    : CDlgPageWizard(LoadResourceString(IDS_WIZ1), LoadResourceString(IDS_PW_GENERAL),
                     LoadResourceString(IDS_PW_USERNAME))
{
    userName = new QLineEdit(this);
    userName->setMaxLength(50);
    startWithSystem = new QCheckBox(this);
    connectAtStart = new QCheckBox(this);
    auto* layout = new QVBoxLayout(this);
    auto* label = WrappedLabel(LoadResourceString(IDS_WIZ1_YOURNAME), this);
    label->setBuddy(userName);
    layout->addWidget(label);
    layout->addWidget(userName);
    layout->addSpacing(12);
    AddWrappedCheckRow(layout, startWithSystem, IDS_WIZ1_AUTOSTART, this);
    AddWrappedCheckRow(layout, connectAtStart, IDS_WIZ1_AUTOCONNECT, this);
    layout->addStretch();
}

// Keeps a reference to the shared state, so that object has to outlive the page. The dialog may be
// null; then no UPnP request is sent, but the rest of the page works as usual.
CPPgWiz1Ports::CPPgWiz1Ports(SFirstTimeWizardState& shared, CovrixDlg* dialog)
    : CDlgPageWizard(LoadResourceString(IDS_WIZ1), LoadResourceString(IDS_PORTSCON),
                     LoadResourceString(IDS_CONNECTION)),
      state(shared), mainDialog(dialog)
{
    tcpPort = new QLineEdit(this);
    udpPort = new QLineEdit(this);
    udpDisable = new QCheckBox(LoadResourceString(IDS_DISABLE), this);
    auto* test = new QGroupBox(LoadResourceString(IDS_CONNECTIONTEST), this);
    testButton = new QPushButton(LoadResourceString(IDS_STARTTEST), test);
    upnpButton = new QPushButton(LoadResourceString(IDS_UPNPSETUP), this);
    upnpProgress = new QProgressBar(this);
    // The bar's range equals the number of poll steps, so OnTimer can hand it the tick counter
    // unscaled.
    upnpProgress->setRange(0, UPNP_POLL_TICKS);
    upnpProgress->setValue(0);
    upnpProgress->setTextVisible(false);
    upnpStatus = WrappedLabel(QString(), this);
    upnpStatus->setTextFormat(Qt::PlainText);

    auto* ports = new QGridLayout;
    ports->addWidget(new QLabel(QStringLiteral("TCP:"), this), 0, 0);
    ports->addWidget(tcpPort, 0, 1);
    ports->addWidget(new QLabel(QStringLiteral("UDP:"), this), 1, 0);
    ports->addWidget(udpPort, 1, 1);
    ports->addWidget(udpDisable, 1, 2);
    ports->setColumnStretch(3, 1);
    auto* testLayout = new QHBoxLayout(test);
    testLayout->addWidget(WrappedLabel(LoadResourceString(IDS_TESTDESC), test), 1);
    testLayout->addWidget(testButton, 0, Qt::AlignTop);
    auto* upnpRow = new QHBoxLayout;
    upnpRow->addWidget(upnpButton);
    upnpRow->addWidget(upnpProgress, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(LoadResourceString(IDS_PORTEXPLAIN), this));
    layout->addLayout(ports);
    layout->addWidget(test);
    layout->addLayout(upnpRow);
    layout->addWidget(upnpStatus);
    layout->addStretch();

    // Uses clicked, which setChecked does not emit, so filling the page from the settings does not
    // run OnUDPDisable. Whoever sets the box from code has to bring the UDP edit and the shared
    // state into line as well.
    connect(udpDisable, &QCheckBox::clicked, this, &CPPgWiz1Ports::OnUDPDisable);
    connect(tcpPort, &QLineEdit::textChanged, this, &CPPgWiz1Ports::UpdateTestButton);
    connect(udpPort, &QLineEdit::textChanged, this, &CPPgWiz1Ports::UpdateTestButton);
    connect(testButton, &QPushButton::clicked, this, &CPPgWiz1Ports::OnStartTest);
    connect(upnpButton, &QPushButton::clicked, this, &CPPgWiz1Ports::OnUseUPnP);
    // The poll's seconds are seconds of the one clock, looked at often enough to follow it.
    pollClock.setInterval(50);
    connect(&pollClock, &QTimer::timeout, this, &CPPgWiz1Ports::CheckPollClock);
}

// An edit without leading digits gives 0. The cast keeps the low 16 bits, so 70000 would come out
// as 70000 - 65536 = 4464; ValidatePorts turns such numbers away before a test or a page change.
uint16_t CPPgWiz1Ports::GetTCPValue() const
{
    return uint16_t(ReadEditNumber(tcpPort->text()).value_or(0));
}

// The check box wins over the text, so a disabled UDP port is 0 whatever the edit holds.
uint16_t CPPgWiz1Ports::GetUDPValue() const
{
    return udpDisable->isChecked() ? 0 : uint16_t(ReadEditNumber(udpPort->text()).value_or(0));
}

// Stops at the first bad edit, shows one warning and puts the focus there. Zero passes: for TCP it
// later means "pick a random port", for UDP it means off. Since only the leading digits are read,
// "80abc" passes as 80, while "abc", an empty edit and "65536" fail.
bool CPPgWiz1Ports::ValidatePorts()
{
    // A number above 16 bits would be cut into some other port; no number at all is a typing slip.
    for (QLineEdit* edit : {tcpPort, udpPort})
    {
        // With UDP disabled the text is not used by GetUDPValue, so it must not block the user
        // either.
        if (edit == udpPort && udpDisable->isChecked())
            continue;
        const std::optional<uint64_t> value = ReadEditNumber(edit->text());
        if (!value || *value > 0xFFFF)
        {
            QMessageBox::warning(this, QStringLiteral("Ovrix"), LoadResourceString(IDS_PORTINVALID));
            edit->setFocus();
            return false;
        }
    }
    return true;
}

void CPPgWiz1Ports::OnUDPDisable()
{
    const bool disabled = udpDisable->isChecked();
    if (disabled)
    {
        // The text has to be saved before "0" overwrites it, because unchecking the box puts back
        // exactly what was saved here.
        savedUDPText = udpPort->text();
        udpPort->setText(QStringLiteral("0"));
    }
    else
        udpPort->setText(savedUDPText);
    udpPort->setEnabled(!disabled);
    // The networks page reads this flag each time it is initialized, so a change made after going
    // back is picked up on the next pass.
    state.udpDisabled = disabled;
    UpdateTestButton();
}

// Only the TCP port decides: a test needs one, whereas UDP may be off. A number that is too large
// leaves the button enabled, and ValidatePorts reports it on the click.
void CPPgWiz1Ports::UpdateTestButton()
{
    testButton->setEnabled(ReadEditNumber(tcpPort->text()).value_or(0) != 0);
}

// Makes the entered ports live before opening the test page, so that the test meets sockets
// listening on them. If they are already bound, nothing is stored or rebound and the test runs
// even while the network is busy.
void CPPgWiz1Ports::OnStartTest()
{
    if (!ValidatePorts())
        return;
    const uint16_t tcp = GetTCPValue();
    const uint16_t udp = GetUDPValue();
    if (tcp == 0)
        return;
    if (PortsDifferFromBound(tcp, udp))
    {
        // Rebinding is only done on an idle network. The check comes before the two SetValue
        // calls, so a refusal leaves the stored ports as they were.
        if (!theOvrixApp.IsNetworkIdle())
        {
            ShowPortChangeRefused(this);
            return;
        }
        // These values are stored before the wizard is finished; the rejected handler in
        // FirstTimeWizard undoes them on a cancel.
        CPreferenceStore::SetValue(EPref::Port, tcp);
        CPreferenceStore::SetValue(EPref::UDPPort, udp);
        RebindPorts();
    }
    OpenPortTestPage(tcp, udp);
}

// Starts the request and then only watches it: the result is read from the current UPnP
// implementation once a second by OnTimer. Any earlier poll is ended first, and the button stays
// disabled until this one ends, so two polls cannot overlap.
void CPPgWiz1Ports::OnUseUPnP()
{
    StopUPnPPoll();
    if (mainDialog)
        mainDialog->RequestUPnPMappings(true, GetTCPValue(), GetUDPValue());
    upnpStatus->setText(LoadResourceString(IDS_UPNPSETUPTRY));
    upnpButton->setEnabled(false);
    tickCounter = 0;
    upnpProgress->setValue(0);
    // The first look comes a full second after the click: pressed at clock 5000, it is due at
    // 6000.
    pollNextDue = CClock::GetTickCount64() + POLL_SECOND_MS;
    pollClock.start();
}

// Runs one OnTimer for each second that has passed, so a late timer catches up: with 6000 due and
// the clock at 8100, the steps for 6000, 7000 and 8000 run in one call. A due time of 0 means that
// no poll is running.
void CPPgWiz1Ports::CheckPollClock()
{
    while (pollNextDue != 0 && CClock::GetTickCount64() >= pollNextDue)
    {
        // The due time has to move on before OnTimer runs, because OnTimer sets it to 0 to finish.
        // Adding the second afterwards would turn that 0 into 1000 and keep the loop going.
        pollNextDue += POLL_SECOND_MS;
        OnTimer();
    }
}

// Waits while the mapping is in progress, otherwise settles the outcome and ends the poll. Ticks 1
// to 39 can wait; a mapping still in progress at tick 40 counts as failed. With no implementation
// the state reads as not mapped, so the failure shows at the first tick.
void CPPgWiz1Ports::OnTimer()
{
    ++tickCounter;
    const UPnPImplList* list = UPnPImplList::Instance();
    const CUPnPImpl* current = list ? list->Current() : nullptr;
    const int32_t mappingState = current ? current->GetMappingState() : CUPnPImpl::NotMapped;
    if (mappingState == CUPnPImpl::Mapping && tickCounter < UPNP_POLL_TICKS)
    {
        upnpProgress->setValue(tickCounter);
        return;
    }
    if (mappingState == CUPnPImpl::Mapped)
    {
        upnpProgress->setValue(UPNP_POLL_TICKS);
        upnpStatus->setText(
            FormatPrintf(LoadResourceString(IDS_UPNPSETUPOK), unsigned(GetTCPValue()), unsigned(GetUDPValue())));
        // UPnP is switched on in the settings only once a mapping has succeeded; a failure leaves
        // the setting as it was.
        CPreferenceStore::SetValue(EPref::UPnPEnableUPnP, 1);
    }
    else
    {
        upnpProgress->setValue(0);
        upnpStatus->setText(LoadResourceString(IDS_UPNPSETUPFAIL));
    }
    // Ends the poll by hand instead of through StopUPnPPoll, which would empty the progress bar
    // that a success has just filled.
    upnpButton->setEnabled(true);
    pollNextDue = 0;
    pollClock.stop();
}

// Can be called whether or not a poll is running. It stops only the watching: the request already
// made to the dialog is not withdrawn, and the status text stays.
void CPPgWiz1Ports::StopUPnPPoll()
{
    pollClock.stop();
    pollNextDue = 0;
    upnpProgress->setValue(0);
    upnpButton->setEnabled(true);
}

// QWizard calls this on Next. The poll ends even if the ports are then refused and the user stays
// on the page; the UPnP button is enabled again for another try.
bool CPPgWiz1Ports::validatePage()
{
    StopUPnPPoll();
    return ValidatePorts();
}

// QWizard calls this on Back, which does not go through validatePage, so the poll has to be
// stopped here too.
void CPPgWiz1Ports::cleanupPage()
{
    StopUPnPPoll();
    CDlgPageWizard::cleanupPage();
}

CPPgWiz1UlPrio::CPPgWiz1UlPrio()
    : CDlgPageWizard(LoadResourceString(IDS_WIZ1),
                     LoadResourceString(IDS_DOWNLOAD) + QStringLiteral(" / ") + LoadResourceString(IDS_UPLOAD),
                     LoadResourceString(IDS_PRIORITY))
{
    downloadPriorities = new QCheckBox(this);
    uploadPriorities = new QCheckBox(this);
    auto* layout = new QVBoxLayout(this);
    AddWrappedCheckRow(layout, uploadPriorities, IDS_WIZ1_ULPRIO, this);
    AddWrappedCheckRow(layout, downloadPriorities, IDS_WIZ1_DLPRIO, this);
    layout->addStretch();
}

CPPgWiz1Upload::CPPgWiz1Upload()
    : CDlgPageWizard(LoadResourceString(IDS_WIZ1), LoadResourceString(IDS_SECURITY),
                     LoadResourceString(IDS_OBFUSCATION))
{
    obfuscation = new QCheckBox(this);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(obfuscation, 0, Qt::AlignTop);
    auto* caption = WrappedLabel(LoadResourceString(IDS_WIZ1_OBFUSCATION), this);
    caption->setBuddy(obfuscation);
    row->addWidget(caption, 1);
    layout->addLayout(row);
    layout->addStretch();
}

// Like the ports page, it holds a reference to the shared state and reads it only when the page is
// entered, not while it is being built.
CPPgWiz1Server::CPPgWiz1Server(SFirstTimeWizardState& shared)
    : CDlgPageWizard(LoadResourceString(IDS_WIZ1), LoadResourceString(IDS_SERVER), LoadResourceString(IDS_NETWORK)),
      state(shared)
{
    auto* networks = new QGroupBox(LoadResourceString(IDS_NETWORKS_CHOOSE), this);
    ed2k = new QCheckBox(QStringLiteral("eD2K"), networks);
    kad = new QCheckBox(QStringLiteral("Kad"), networks);
    auto* networksLayout = new QVBoxLayout(networks);
    networksLayout->addWidget(ed2k);
    networksLayout->addWidget(kad);
    auto* ed2kSettings = new QGroupBox(LoadResourceString(IDS_ED2K_SETTINGS), this);
    safeConnect = new QCheckBox(ed2kSettings);
    auto* settingsLayout = new QHBoxLayout(ed2kSettings);
    settingsLayout->addWidget(safeConnect, 0, Qt::AlignTop);
    auto* caption = WrappedLabel(LoadResourceString(IDS_WIZ1_SAFECONNECT), ed2kSettings);
    caption->setBuddy(safeConnect);
    settingsLayout->addWidget(caption, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(networks);
    layout->addWidget(ed2kSettings);
    layout->addStretch();
}

// Runs whenever the user arrives by Next. Turning UDP back on makes the Kad box available again
// but does not tick it; that is left to the user.
void CPPgWiz1Server::initializePage()
{
    // Kad talks over UDP only.
    if (state.udpDisabled)
        kad->setChecked(false);
    kad->setEnabled(!state.udpDisabled);
}

// Reads the widgets directly, so the pages must still exist. The plain choices are stored first,
// then the ports, because binding works from the stored values.
void StoreFirstTimeWizard(const CPPgWiz1General& general, const CPPgWiz1Ports& ports, const CPPgWiz1UlPrio& priorities,
                          const CPPgWiz1Upload& upload, const CPPgWiz1Server& server)
{
    CPreferenceStore::SetUserNick(CPreferenceStore::CleanUserNick(general.userName->text()));
    CPreferenceStore::SetValue(EPref::Autoconnect, general.connectAtStart->isChecked() ? 1 : 0);
    CPreferenceStore::SetValue(EPref::AutoStart, general.startWithSystem->isChecked() ? 1 : 0);
    // The setting alone does not start the program with the system; the shell registration does,
    // so both are changed together.
    if (general.startWithSystem->isChecked())
        CShellRegistration::ForThisProgram().SetAutoStart();
    else
        CShellRegistration::ForThisProgram().RemoveAutoStart();
    CPreferenceStore::SetValue(EPref::DAPPref, priorities.downloadPriorities->isChecked() ? 1 : 0);
    CPreferenceStore::SetValue(EPref::UAPPref, priorities.uploadPriorities->isChecked() ? 1 : 0);
    CPreferenceStore::SetValue(EPref::CryptLayerRequested, upload.obfuscation->isChecked() ? 1 : 0);
    if (upload.obfuscation->isChecked())
        CPreferenceStore::SetValue(EPref::CryptLayerSupported, 1);
    CPreferenceStore::SetValue(EPref::SafeServerConnect, server.safeConnect->isChecked() ? 1 : 0);
    CPreferenceStore::SetValue(EPref::NetworkKademlia, server.kad->isChecked() ? 1 : 0);
    CPreferenceStore::SetValue(EPref::NetworkED2K, server.ed2k->isChecked() ? 1 : 0);

    uint16_t tcp = ports.GetTCPValue();
    uint16_t udp = ports.GetUDPValue();
    // Special numbers are replaced before anything is stored: TCP 0 and UDP 10 each become a
    // random port, while UDP 0 stays 0 and keeps UDP off.
    if (tcp == 0)
        tcp = CPreferenceStore::GetRandomTCPPort();
    if (udp == RANDOM_UDP_PORT)
        udp = CPreferenceStore::GetRandomUDPPort();
    CPreferenceStore::SetValue(EPref::Port, tcp);
    CPreferenceStore::SetValue(EPref::UDPPort, udp);
    // The ports are already stored at this point, so on a busy network only the switch of the live
    // sockets is left undone and the user is told.
    if (PortsDifferFromBound(tcp, udp))
    {
        if (theOvrixApp.IsNetworkIdle())
            RebindPorts();
        else
            ShowPortChangeRefused(nullptr);
    }
}

// The starting ports are copied up front because a connection test may overwrite the stored ones.
// The state is declared before the sheet, so it is destroyed after the pages that refer to it.
bool FirstTimeWizard(CovrixDlg* dialog)
{
    const uint16_t startTCP = uint16_t(thePrefs.GetInt(EPref::Port));
    const uint16_t startUDP = uint16_t(thePrefs.GetInt(EPref::UDPPort));
    SFirstTimeWizardState state;
    state.udpDisabled = startUDP == 0;

    CPShtWiz1 sheet;
    auto* welcome = new CPPgWiz1Exterior(IDS_WIZ1_WELCOME_TITLE, IDS_WIZ1_WELCOME_TEXT, IDS_WIZ1_WELCOME_NEXT);
    auto* general = new CPPgWiz1General;
    auto* ports = new CPPgWiz1Ports(state, dialog);
    auto* priorities = new CPPgWiz1UlPrio;
    auto* upload = new CPPgWiz1Upload;
    auto* server = new CPPgWiz1Server(state);
    auto* end = new CPPgWiz1Exterior(IDS_WIZ1_END_TITLE, IDS_WIZ1_END_TEXT, IDS_WIZ1_END_FINISH);
    // addPage makes the sheet the owner of each page, so they need no delete and stay valid until
    // this function returns.
    for (QWizardPage* page :
         std::initializer_list<QWizardPage*>{welcome, general, ports, priorities, upload, server, end})
        sheet.addPage(page);

    const QString nick = thePrefs.GetText(EPref::Nick);
    general->userName->setText(nick.isEmpty() ? CPreferenceStore::CleanUserNick(nick) : nick);
    ports->tcpPort->setText(QString::number(startTCP));
    ports->udpPort->setText(QString::number(startUDP));
    // Setting the box from code does not run OnUDPDisable, so the edit is enabled or disabled by
    // hand here; the shared flag was set above from the same port.
    ports->udpDisable->setChecked(startUDP == 0);
    ports->udpPort->setEnabled(startUDP != 0);
    priorities->downloadPriorities->setChecked(true);
    priorities->uploadPriorities->setChecked(true);
    upload->obfuscation->setChecked(CPreferenceStore::IsClientCryptLayerRequested());
    server->kad->setChecked(true);
    server->ed2k->setChecked(true);

    // Ports a connection test made live go back to the ones the wizard began with, at once: a closing program
    // saves the settings before this run returns.
    QObject::connect(&sheet, &QDialog::rejected,
                     [startTCP, startUDP]
                     {
                         CPreferenceStore::SetValue(EPref::Port, startTCP);
                         CPreferenceStore::SetValue(EPref::UDPPort, startUDP);
                     });
    const int result = sheet.exec();
    // A cancel passes through neither validatePage nor cleanupPage, so a running poll is stopped
    // here for every way out.
    ports->StopUPnPPoll();
    if (result != QDialog::Accepted)
    {
        // The rejected handler has already put the starting ports back into the store, so this
        // rebind returns the sockets to them. It is skipped when the program is no longer running.
        if (theApp.IsRunning())
            RebindPorts();
        return false;
    }
    StoreFirstTimeWizard(*general, *ports, *priorities, *upload, *server);
    return true;
}
