/*
 * Builds the connection preference page, fills it from the preference store and writes the edited
 * values back. OnInitDialog creates the widgets and then runs LoadSettings and Localize; tcpPort
 * stays null until then, and the methods that may be called earlier test it. Capacities set the
 * ranges of the limit sliders, so a capacity is always handled before its limit. OnApply checks
 * the ports, stores the values, rebinds sockets where it can, and finally reloads the page to show
 * what was really stored. A UDP port of 0 stands for UDP switched off throughout, and takes the
 * Kad box with it.
 */
#include "gui/prefs/pages/PPgConnection.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/wizards/ConnectionWizardDlg.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/SystemVersion.h"
#include "platform/firewall/FirewallRules.h"
#include "platform/shell/ShellOpen.h"
#include "services/ScheduleTable.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_KBPS = 1340;
constexpr uint32_t STRING_MAX_CONNECTIONS = 400;
constexpr uint32_t STRING_PORTS_NEED_RESTART = 1283;
constexpr uint32_t STRING_MORE_CONNECTIONS_THAN_OS = 615;
constexpr uint32_t STRING_ENTER_INTEGER_BETWEEN = 61714;
constexpr uint32_t STRING_OPEN_FIREWALL_PORTS = 1259;
constexpr uint32_t STRING_FIREWALL_PORTS_OPENED = 1260;
constexpr uint32_t STRING_FIREWALL_PORTS_KEPT = 1261;
constexpr uint32_t STRING_FIREWALL_PORTS_FAILED = 1262;
// Stored when the user enters 0 as the download capacity.
constexpr int DEFAULT_DOWNLOAD_CAPACITY = 96;
constexpr int SLIDER_FALLBACK_WIDTH = 200;

// The edit's number by the leading-digits rule; no digits give 0.
int64_t EditNumber(const QLineEdit* edit)
{
    // Surrounding blanks are dropped and reading stops at the first other character, so "80a"
    // gives 80.
    const QString text = edit->text().left(20).trimmed();
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit())
        ++digits;
    return digits == 0 ? 0 : text.left(digits).toLongLong();
}

// Tells an empty edit from a typed 0, which EditNumber cannot: OnApply leaves the stored value
// alone for an empty edit, but gives 0 a meaning of its own in several fields.
bool HasText(const QLineEdit* edit)
{
    return !edit->text().isEmpty();
}

void SetBool(EPref id, bool value)
{
    CPreferenceStore::SetValue(id, value ? 1 : 0);
}
} // namespace

CPPgConnection::CPPgConnection(QWidget* parent) : CPropertyPage(IDD, 96, parent) {}

bool CPPgConnection::OnInitDialog()
{
    const auto edit = [this]
    {
        auto* e = new QLineEdit(this);
        // Digits only, so no sign can be typed. The empty text is valid too. Qt applies a
        // validator to typing, not to setText.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        e->setMaximumWidth(90);
        return e;
    };
    const auto check = [this] { return new QCheckBox(this); };
    const auto label = [this] { return new QLabel(this); };
    capacitiesGroup = new QGroupBox(this);
    limitsGroup = new QGroupBox(this);
    portGroup = new QGroupBox(this);
    connectionLimitsGroup = new QGroupBox(this);
    networkGroup = new QGroupBox(this);
    downloadCapacity = edit();
    uploadCapacity = edit();
    downloadLabel = label();
    uploadLabel = label();
    downloadUnit = label();
    uploadUnit = label();
    downloadLimitOn = check();
    downloadLimit = new QSlider(Qt::Horizontal, this);
    downloadLimitLabel = label();
    uploadLimitOn = check();
    uploadLimit = new QSlider(Qt::Horizontal, this);
    uploadLimitLabel = label();
    for (QSlider* slider : {downloadLimit, uploadLimit})
    {
        slider->setTickPosition(QSlider::TicksBelow);
        // Gives SetSliderTicks a usable width before the layout has sized the slider.
        slider->setMinimumWidth(SLIDER_FALLBACK_WIDTH);
    }
    tcpPort = edit();
    udpPort = edit();
    udpDisable = check();
    testPorts = new QPushButton(this);
    openFirewall = new QPushButton(this);
    useUPnP = check();
    maxSources = edit();
    maxConnections = edit();
    maxSourcesLabel = label();
    maxConnectionsLabel = label();
    autoConnect = check();
    reconnect = check();
    showOverhead = check();
    useKad = new QCheckBox(QStringLiteral("Kad"), this);
    useEd2k = new QCheckBox(QStringLiteral("eD2K"), this);
    wizard = new QPushButton(this);

    auto* capacities = new QGridLayout(capacitiesGroup);
    capacities->addWidget(downloadLabel, 0, 0);
    capacities->addWidget(downloadCapacity, 0, 1);
    capacities->addWidget(downloadUnit, 0, 2);
    capacities->addWidget(uploadLabel, 1, 0);
    capacities->addWidget(uploadCapacity, 1, 1);
    capacities->addWidget(uploadUnit, 1, 2);
    capacities->setColumnStretch(3, 1);
    auto* limits = new QGridLayout(limitsGroup);
    limits->addWidget(downloadLimitOn, 0, 0);
    limits->addWidget(downloadLimitLabel, 0, 1, Qt::AlignRight);
    limits->addWidget(downloadLimit, 1, 0, 1, 2);
    limits->addWidget(uploadLimitOn, 2, 0);
    limits->addWidget(uploadLimitLabel, 2, 1, Qt::AlignRight);
    limits->addWidget(uploadLimit, 3, 0, 1, 2);
    auto* ports = new QGridLayout(portGroup);
    ports->addWidget(new QLabel(QStringLiteral("TCP"), this), 0, 0);
    ports->addWidget(tcpPort, 0, 1);
    ports->addWidget(testPorts, 0, 2);
    ports->addWidget(new QLabel(QStringLiteral("UDP"), this), 1, 0);
    ports->addWidget(udpPort, 1, 1);
    ports->addWidget(udpDisable, 1, 2);
    ports->addWidget(useUPnP, 2, 0, 1, 3);
    ports->addWidget(openFirewall, 3, 0, 1, 3);
    auto* connectionLimits = new QGridLayout(connectionLimitsGroup);
    connectionLimits->addWidget(maxSourcesLabel, 0, 0);
    connectionLimits->addWidget(maxSources, 0, 1);
    connectionLimits->addWidget(maxConnectionsLabel, 1, 0);
    connectionLimits->addWidget(maxConnections, 1, 1);
    auto* networks = new QHBoxLayout(networkGroup);
    networks->addWidget(useEd2k);
    networks->addWidget(useKad);
    networks->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(capacitiesGroup, 1);
    top->addWidget(portGroup, 1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(limitsGroup, 1);
    middle->addWidget(connectionLimitsGroup, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addWidget(networkGroup);
    layout->addWidget(autoConnect);
    layout->addWidget(reconnect);
    layout->addWidget(showOverhead);
    layout->addWidget(wizard, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // The controls missing from this list are connected below, because a change to them must also
    // refresh other parts of the page.
    ConnectValueChanged({downloadCapacity, uploadCapacity, maxConnections, maxSources, autoConnect, reconnect, useEd2k,
                         showOverhead, useKad, useUPnP});
    // clicked comes from the user and not from setChecked, so LoadSettings can set these boxes
    // without marking the page modified through this handler.
    for (QCheckBox* limitOn : {downloadLimitOn, uploadLimitOn})
        connect(limitOn, &QCheckBox::clicked, this,
                [this]
                {
                    ShowLimitSliders();
                    UpdateSliderLabels();
                    SetModified(true);
                });
    // Unlike clicked, valueChanged is also sent when code moves the slider. LoadSettings and
    // SetSliderRange therefore block signals while they do so.
    for (QSlider* slider : {downloadLimit, uploadLimit})
        connect(slider, &QSlider::valueChanged, this,
                [this]
                {
                    SetModified(true);
                    UpdateSliderLabels();
                });
    // textEdited is not sent for setText, so filling the ports from code does not run these
    // handlers. The argument tells which port was typed: 1 for TCP, 0 for UDP.
    connect(tcpPort, &QLineEdit::textEdited, this, [this] { UpdatePortTestButton(1); });
    connect(udpPort, &QLineEdit::textEdited, this, [this] { UpdatePortTestButton(0); });
    connect(udpDisable, &QCheckBox::clicked, this, &CPPgConnection::OnUDPDisable);
    // The wizard stores what it finds and then shows it on this page itself.
    connect(wizard, &QPushButton::clicked, this, [this] { CConnectionWizardDlg(this).exec(); });
    connect(testPorts, &QPushButton::clicked, this, &CPPgConnection::OnTestPorts);
    connect(openFirewall, &QPushButton::clicked, this, &CPPgConnection::OnOpenFirewallPorts);

    LoadSettings();
    Localize();
    // Mode 2 sets only the state of the test button and leaves the page unmodified. It needs the
    // port edits that LoadSettings has just filled.
    UpdatePortTestButton(2);
    return true;
}

// Picks a tick distance that keeps the marks readable: 1 where every unit has at least 6 pixels,
// otherwise the first power of ten whose marks are at least 8 pixels apart. For 200 pixels and the
// range 1 to 1001, step 10 would give 100 marks 2 pixels apart, so the result is 100, with 10
// marks 20 pixels apart. Returns 0 for an empty range or no width, which also keeps the divisions
// below from dividing by zero.
int CPPgConnection::SliderTickStep(int width, int minimum, int maximum)
{
    const int span = maximum - minimum;
    if (span < 1 || width < 1)
        return 0;
    if (width / span >= 6)
        return 1;
    int step = 10;
    // The first test ends the loop once the step exceeds the span and protects the division in the
    // second.
    while (span / step > 0 && width / (span / step) < 8)
        step *= 10;
    return step;
}

void CPPgConnection::SetSliderTicks(QSlider* slider)
{
    const int width = slider->width() > 1 ? slider->width() : slider->minimumWidth();
    const int step = SliderTickStep(width, slider->minimum(), slider->maximum());
    slider->setTickPosition(step > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
    if (step > 0)
    {
        // The page step follows the ticks, so paging moves the slider by one mark. With no ticks,
        // both keep their former values.
        slider->setTickInterval(step);
        slider->setPageStep(step);
    }
}

void CPPgConnection::SetSliderRange(QSlider* slider, int maximum)
{
    // A smaller range can push the slider's value down, and the valueChanged that follows would
    // mark the page modified.
    const QSignalBlocker quiet(slider);
    // A capacity of 0 still gives the valid range 1 to 1, for which SliderTickStep returns 0 and
    // the ticks are hidden.
    slider->setRange(1, std::max(1, maximum));
    SetSliderTicks(slider);
}

// Hides a slider while its limit is off. The slider keeps its value, which is used again if the
// box is checked before the next reload.
void CPPgConnection::ShowLimitSliders()
{
    downloadLimit->setVisible(downloadLimitOn->isChecked());
    uploadLimit->setVisible(uploadLimitOn->isChecked());
}

void CPPgConnection::UpdateSliderLabels()
{
    const QString unit = LoadResourceString(STRING_KBPS);
    downloadLimitLabel->setText(downloadLimitOn->isChecked()
                                    ? QStringLiteral("%1 %2").arg(downloadLimit->value()).arg(unit)
                                    : QString());
    uploadLimitLabel->setText(uploadLimitOn->isChecked() ? QStringLiteral("%1 %2").arg(uploadLimit->value()).arg(unit)
                                                         : QString());
}

// Shows the stored settings and replaces whatever is in the controls. Ranges are set before
// values, because a slider cuts a value to its current range.
void CPPgConnection::LoadSettings()
{
    if (!tcpPort)
        return;
    // Setting the controls below can mark the page modified, so the state found here is put back
    // at the end. Unsaved changes stay flagged and a clean page stays clean.
    const bool wasModified = IsModified();
    const int64_t udp = thePrefs.GetInt(EPref::UDPPort);
    udpPort->setText(QString::number(udp));
    udpDisable->setChecked(udp == 0);
    udpPort->setEnabled(udp != 0);

    const int downCapacity = int(thePrefs.GetInt(EPref::DownloadCapacity));
    downloadCapacity->setText(QString::number(downCapacity));
    SetSliderRange(downloadLimit, downCapacity);
    const int64_t upCapacity = thePrefs.GetInt(EPref::UploadCapacityNew);
    // An unknown capacity is shown as 0 rather than as its marker value. The slider range below
    // uses the figure from GetUploadCapacity instead.
    uploadCapacity->setText(upCapacity == CPreferenceStore::UNKNOWN_CAPACITY ? QStringLiteral("0")
                                                                             : QString::number(upCapacity));
    SetSliderRange(uploadLimit, CPreferenceStore::GetUploadCapacity(true));

    const int64_t maxDown = thePrefs.GetInt(EPref::MaxDownload);
    const int64_t maxUp = thePrefs.GetInt(EPref::MaxUpload);
    downloadLimitOn->setChecked(maxDown != CPreferenceStore::UNLIMITED);
    uploadLimitOn->setChecked(maxUp != CPreferenceStore::UNLIMITED);
    {
        const QSignalBlocker quietDown(downloadLimit);
        const QSignalBlocker quietUp(uploadLimit);
        // Without a limit the slider rests at the capacity, its upper end, so switching the limit
        // on starts from full speed.
        downloadLimit->setValue(maxDown == CPreferenceStore::UNLIMITED ? downCapacity : int(maxDown));
        uploadLimit->setValue(maxUp == CPreferenceStore::UNLIMITED ? CPreferenceStore::GetUploadCapacity(true)
                                                                   : int(maxUp));
    }

    tcpPort->setText(QString::number(thePrefs.GetInt(EPref::Port)));
    maxConnections->setText(QString::number(thePrefs.GetInt(EPref::MaxConnections)));
    const int64_t sources = thePrefs.GetInt(EPref::MaxSourcesPerFile);
    maxSources->setText(sources == CPreferenceStore::UNLIMITED ? QStringLiteral("0") : QString::number(sources));

    reconnect->setChecked(thePrefs.GetBool(EPref::Reconnect));
    showOverhead->setChecked(thePrefs.GetBool(EPref::ShowOverhead));
    autoConnect->setChecked(thePrefs.GetBool(EPref::Autoconnect));
    // Kad is shown as off without a UDP port, whatever the store says. OnApply saves the box as it
    // stands, so applying in that state stores Kad as off.
    useKad->setChecked(thePrefs.GetBool(EPref::NetworkKademlia) && udp > 0);
    useKad->setEnabled(udp != 0);
    useEd2k->setChecked(thePrefs.GetBool(EPref::NetworkED2K));
    useUPnP->setChecked(thePrefs.GetBool(EPref::UPnPEnableUPnP));
    openFirewall->setVisible(CFirewallRules::IsReachable());

    UpdateSliderLabels();
    ShowLimitSliders();
    SetModified(wasModified);
}

void CPPgConnection::Localize()
{
    if (!tcpPort)
        return;
    setWindowTitle(LoadResourceString(397));
    capacitiesGroup->setTitle(LoadResourceString(582));
    downloadLabel->setText(LoadResourceString(558));
    uploadLabel->setText(LoadResourceString(559));
    limitsGroup->setTitle(LoadResourceString(561));
    downloadLimitOn->setText(LoadResourceString(398));
    uploadLimitOn->setText(LoadResourceString(399));
    networkGroup->setTitle(LoadResourceString(530));
    downloadUnit->setText(LoadResourceString(STRING_KBPS));
    uploadUnit->setText(LoadResourceString(STRING_KBPS));
    // These labels contain the localised unit and have to be rebuilt with it.
    UpdateSliderLabels();
    connectionLimitsGroup->setTitle(LoadResourceString(698));
    maxConnectionsLabel->setText(LoadResourceString(STRING_MAX_CONNECTIONS));
    showOverhead->setText(LoadResourceString(752));
    portGroup->setTitle(LoadResourceString(401));
    maxSourcesLabel->setText(LoadResourceString(471) + QStringLiteral(" (") + LoadResourceString(568) +
                             QStringLiteral(")"));
    autoConnect->setText(LoadResourceString(402));
    reconnect->setText(LoadResourceString(403));
    wizard->setText(LoadResourceString(652));
    udpDisable->setText(LoadResourceString(672));
    testPorts->setText(LoadResourceString(1280));
    openFirewall->setText(LoadResourceString(STRING_OPEN_FIREWALL_PORTS));
    useUPnP->setText(LoadResourceString(1520));
}

// The ports can be tested only while the edits equal the ports the sockets are bound to. A missing
// socket counts as port 0, which matches an edit showing UDP as switched off. Mode 0 goes on to
// the UDP handling, mode 1 marks the page modified, and any other value only refreshes the button.
void CPPgConnection::UpdatePortTestButton(int mode)
{
    const uint16_t boundTcp = theApp.listensocket ? theApp.listensocket->GetConnectedPort() : 0;
    const uint16_t boundUdp = theApp.clientudp ? theApp.clientudp->GetConnectedPort() : 0;
    testPorts->setEnabled(EditNumber(tcpPort) == boundTcp && EditNumber(udpPort) == boundUdp);
    if (mode == 0)
        OnUDPDisable();
    else if (mode == 1)
        SetModified(true);
}

// Keeps the UDP edit, its box and the Kad box in step, whether the box was clicked or the port
// typed.
void CPPgConnection::OnUDPDisable()
{
    // The flag stops a nested call, should one of the changes below lead back here.
    if (inUdpDisable)
        return;
    inUdpDisable = true;
    SetModified(true);
    const bool disabled = udpDisable->isChecked();
    udpPort->setEnabled(!disabled);
    const int64_t udp = EditNumber(udpPort);
    // Switching off writes 0. With UDP on, an empty or zero edit gets the stored TCP port plus 10:
    // a stored 5000 gives 5010. The TCP number being edited plays no part in this.
    if (disabled)
        udpPort->setText(QStringLiteral("0"));
    else if (udp == 0)
        udpPort->setText(QString::number(uint16_t(thePrefs.GetInt(EPref::Port) + 10)));
    // Kad returns to its stored setting when UDP is switched on again, so an unsaved change to its
    // box is lost.
    useKad->setChecked(thePrefs.GetBool(EPref::NetworkKademlia) && !disabled);
    useKad->setEnabled(!disabled);
    inUdpDisable = false;
}

void CPPgConnection::OnTestPorts()
{
    OpenPortTestPage(uint16_t(EditNumber(tcpPort)), uint16_t(EditNumber(udpPort)));
}

// Applies the whole page first, so the rules match the stored ports, and stops if that is refused.
// Success needs the TCP rule and, unless UDP is off, the UDP rule as well. If StartUp fails,
// nothing is added and the failure message appears.
void CPPgConnection::OnOpenFirewallPorts()
{
    // The ports as edited here.
    if (!OnApply())
        return;
    const auto tcp = uint16_t(thePrefs.GetInt(EPref::Port));
    const auto udp = uint16_t(thePrefs.GetInt(EPref::UDPPort));
    CFirewallRules rules;
    bool opened = false;
    bool existing = false;
    if (rules.StartUp(false))
    {
        // The rules under this program's two names go first. That clears rules for former ports,
        // and the search that follows then finds only rules under other names.
        rules.DropRulesNamed(CFirewallRules::UDP_PORT_RULE);
        rules.DropRulesNamed(CFirewallRules::TCP_PORT_RULE);
        existing = rules.HasPortRule(tcp, CFirewallRules::PROTOCOL_TCP) ||
                   (udp != 0 && rules.HasPortRule(udp, CFirewallRules::PROTOCOL_UDP));
        // Rules the user asked for stay after the program ends.
        opened = rules.AddPortRule(tcp, CFirewallRules::PROTOCOL_TCP, CFirewallRules::TCP_PORT_RULE, false);
        if (opened && udp != 0)
            opened = rules.AddPortRule(udp, CFirewallRules::PROTOCOL_UDP, CFirewallRules::UDP_PORT_RULE, false);
        rules.ShutDown();
    }
    if (opened)
    {
        // The other rules found are left in place, and the message tells the user so.
        CControlFeedback::Information(
            this, LoadResourceString(existing ? STRING_FIREWALL_PORTS_KEPT : STRING_FIREWALL_PORTS_OPENED));
        return;
    }
    QMessageBox box(QMessageBox::Critical, windowTitle(), LoadResourceString(STRING_FIREWALL_PORTS_FAILED),
                    QMessageBox::Ok, this);
    // Keeps Qt from reading the message as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Stops at the first port that is too large, shows the allowed range and puts the focus there. The
// minimum serves only the message: a TCP port of 0 passes, and OnApply then keeps the stored port.
// Without this check 70000 would become 4464.
bool CPPgConnection::CheckPorts()
{
    // A port is 16 bits: a larger number would be cut to another port.
    struct SPortEdit
    {
        QLineEdit* edit;
        int64_t minimum;
    };
    for (const SPortEdit& port : {SPortEdit{tcpPort, 1}, SPortEdit{udpPort, 0}})
    {
        const int64_t number = EditNumber(port.edit);
        if (HasText(port.edit) && number > 65535)
        {
            CControlFeedback::Information(this, LoadResourceString(STRING_ENTER_INTEGER_BETWEEN)
                                                    .arg(port.minimum)
                                                    .arg(65535));
            port.edit->setFocus();
            return false;
        }
    }
    return true;
}

bool CPPgConnection::OnApply()
{
    if (!tcpPort)
        return CPropertyPage::OnApply();
    // Comes before the first write, so a refused port leaves every setting as it was.
    if (!CheckPorts())
        return false;
    // Kept to find out later whether the graph ranges have to change.
    const int64_t oldUploadCapacity = thePrefs.GetInt(EPref::UploadCapacityNew);
    const int64_t oldDownloadCapacity = thePrefs.GetInt(EPref::DownloadCapacity);

    if (HasText(downloadCapacity))
    {
        const int64_t capacity = EditNumber(downloadCapacity);
        // Capped one below UNKNOWN_CAPACITY, so that a large typed number cannot be mistaken for
        // the marker.
        CPreferenceStore::SetValue(
            EPref::DownloadCapacity,
            qlonglong(capacity == 0 ? DEFAULT_DOWNLOAD_CAPACITY
                                    : std::min<int64_t>(capacity, CPreferenceStore::UNKNOWN_CAPACITY - 1)));
        SetSliderRange(downloadLimit, int(thePrefs.GetInt(EPref::DownloadCapacity)));
    }
    if (HasText(uploadCapacity))
    {
        // The cap here includes UNKNOWN_CAPACITY itself, which LoadSettings shows as 0.
        CPreferenceStore::SetUploadCapacity(
            int(std::min<int64_t>(EditNumber(uploadCapacity), CPreferenceStore::UNKNOWN_CAPACITY)));
        SetSliderRange(uploadLimit, CPreferenceStore::GetUploadCapacity(true));
    }

    // Read after the range was set above, so a lowered capacity has already pulled the slider's
    // value down.
    int upLimit = uploadLimitOn->isChecked() ? uploadLimit->value() : CPreferenceStore::UNLIMITED;
    const int estimatedUpload = CPreferenceStore::GetUploadCapacity(true);
    // A limit above the estimated capacity drops to 80 percent of it: an estimate of 50 with a
    // limit of 60 gives 40.
    if (estimatedUpload < upLimit && upLimit != CPreferenceStore::UNLIMITED)
        upLimit = int(estimatedUpload * 0.8);
    CPreferenceStore::SetMaxUpload(uint16_t(upLimit));
    // Reads the limit back, because the store decides what is kept. The modified mark this may set
    // is cleared further down.
    if (thePrefs.GetInt(EPref::MaxUpload) != CPreferenceStore::UNLIMITED)
        uploadLimit->setValue(int(thePrefs.GetInt(EPref::MaxUpload)));

    if (downloadLimitOn->isChecked())
        CPreferenceStore::SetMaxDownload(uint16_t(downloadLimit->value()));
    else
        CPreferenceStore::SetValue(EPref::MaxDownload, CPreferenceStore::UNLIMITED);
    const int64_t downCapacity = thePrefs.GetInt(EPref::DownloadCapacity);
    const int64_t maxDown = thePrefs.GetInt(EPref::MaxDownload);
    // The same rule as for upload, but applied to the stored values: a capacity of 96 with a limit
    // of 200 gives 76, the fraction being cut.
    if (downCapacity < maxDown && maxDown != CPreferenceStore::UNLIMITED)
        CPreferenceStore::SetMaxDownload(uint16_t(downCapacity * 0.8));
    if (thePrefs.GetInt(EPref::MaxDownload) != CPreferenceStore::UNLIMITED)
        downloadLimit->setValue(int(thePrefs.GetInt(EPref::MaxDownload)));

    bool busy = false;
    // Sockets are rebound at once only while the network is idle. Otherwise the new port is just
    // stored, and busy brings up the restart message at the end.
    const bool idle = theOvrixApp.IsNetworkIdle();
    if (HasText(tcpPort))
    {
        uint16_t port = uint16_t(EditNumber(tcpPort));
        // A TCP port of 0 means no change, unlike UDP, where 0 switches the port off.
        if (port == 0)
            port = uint16_t(thePrefs.GetInt(EPref::Port));
        if (port != thePrefs.GetInt(EPref::Port))
        {
            CPreferenceStore::SetValue(EPref::Port, port);
            if (!idle)
                busy = true;
            else if (theApp.listensocket)
                theApp.listensocket->RebindIfPortChanged();
        }
    }
    if (HasText(maxSources))
    {
        const int64_t sources = EditNumber(maxSources);
        CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, qlonglong(sources == 0 ? 1 : sources));
    }
    if (HasText(udpPort))
    {
        const int64_t typed = EditNumber(udpPort);
        // The box wins over the number: a checked box stores 0 whatever the edit says.
        const uint16_t port = typed != 0 && !udpDisable->isChecked() ? uint16_t(typed) : 0;
        if (port != thePrefs.GetInt(EPref::UDPPort))
        {
            CPreferenceStore::SetValue(EPref::UDPPort, port);
            if (!idle)
                busy = true;
            else if (theApp.clientudp)
                theApp.clientudp->Rebind();
        }
    }

    // Has to come before the new setting is stored, or the comparison would find no change and the
    // overhead counters would not be reset.
    if (showOverhead->isChecked() != thePrefs.GetBool(EPref::ShowOverhead))
    {
        theStats.ResetDownOverhead();
        theStats.ResetUpOverhead();
    }
    SetBool(EPref::ShowOverhead, showOverhead->isChecked());
    SetBool(EPref::NetworkKademlia, useKad->isChecked());
    SetBool(EPref::NetworkED2K, useEd2k->isChecked());
    udpPort->setEnabled(!udpDisable->isChecked());
    SetBool(EPref::Autoconnect, autoConnect->isChecked());
    SetBool(EPref::Reconnect, reconnect->isChecked());

    // The graphs are rescaled only when a capacity really changed. The first argument is false for
    // upload and true for download.
    if (thePrefs.GetInt(EPref::UploadCapacityNew) != oldUploadCapacity)
        CPreferenceStore::View().SetRateGraphRange(false, CPreferenceStore::GetUploadCapacity(true));
    if (thePrefs.GetInt(EPref::DownloadCapacity) != oldDownloadCapacity)
        CPreferenceStore::View().SetRateGraphRange(true, int(thePrefs.GetInt(EPref::DownloadCapacity)));

    // An empty edit keeps the stored number, while 0 asks for the recommended one.
    int64_t connections = thePrefs.GetInt(EPref::MaxConnections);
    if (HasText(maxConnections))
    {
        connections = EditNumber(maxConnections);
        if (connections == 0)
            connections = CPreferenceStore::GetRecommendedMaxConnections();
    }
    const int systemLimit = GetSystemMaxConnections();
    // Compared as unsigned, so a limit of -1 would count as 4294967295 and the question would not
    // come up. If the user answers no, the number is cut to the system's limit; yes keeps it.
    if (uint32_t(connections) > uint32_t(systemLimit))
    {
        if (!CControlFeedback::AskYesNo(this, ResText(STRING_MORE_CONNECTIONS_THAN_OS,
                                                      LoadResourceString(STRING_MAX_CONNECTIONS), systemLimit)))
            connections = systemLimit;
    }
    CPreferenceStore::SetValue(EPref::MaxConnections, qlonglong(connections));

    auto* mainDialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg);
    // Mappings are requested only when UPnP goes from off to on, with the setting stored first.
    // Applying again with it already on sends no new request, and switching it off only stores the
    // setting here.
    if (!useUPnP->isChecked())
        SetBool(EPref::UPnPEnableUPnP, false);
    else if (!thePrefs.GetBool(EPref::UPnPEnableUPnP))
    {
        SetBool(EPref::UPnPEnableUPnP, true);
        if (mainDialog)
            mainDialog->RequestUPnPMappings(true, 0, 0);
    }
    if (theApp.scheduler)
        theApp.scheduler->SaveOriginals();

    // LoadSettings keeps the modified state it finds, so clearing it first leaves the page
    // unmodified. The reload shows values changed on the way, such as a download capacity of 0
    // that became 96.
    SetModified(false);
    LoadSettings();
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->RefreshConnectionState();
    // Shown after everything is stored and reloaded, so the message does not hold up the rest.
    if (busy)
        CControlFeedback::Information(this, LoadResourceString(STRING_PORTS_NEED_RESTART));
    // A rebind above may have changed the bound ports, so the test button is judged afresh.
    UpdatePortTestButton(2);
    return CPropertyPage::OnApply();
}
