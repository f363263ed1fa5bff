/*
 * Edits the proxy settings through a ProxyConfig held by the page, which stands between the
 * widgets and thePrefs. OnInitDialog fills that copy from the preferences, LoadSettings shows it,
 * and OnApply corrects what was typed, stores the copy and shows it again. The enabling slots form
 * a chain: the proxy box governs everything, the type decides whether authentication is possible,
 * and the authentication box governs the user and password edits.
 */
#include "gui/prefs/pages/PPgProxy.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/prefs/pages/TypedNumber.h"
#include "platform/CodePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace
{
constexpr int HOST_MAX = 256;
constexpr int PORT_DIGITS_READ = 6;
// The position in this table is the stored proxy type and also the index in the combo box, so
// reordering or inserting entries would change the meaning of saved settings.
const char* const PROXY_TYPES[] = {"No Proxy", "Socks 4", "Socks 4a", "Socks 5", "HTTP 1.0", "HTTP 1.1"};

bool TypeHasAuthentication(int type)
{
    // These are the positions of Socks 5, HTTP 1.0 and HTTP 1.1 in PROXY_TYPES; the range has to
    // move along if that table changes.
    return type >= 3 && type <= 5;
}
} // namespace

ProxyConfig ProxyConfig::FromPreferences()
{
    ProxyConfig config;
    config.type = static_cast<uint16_t>(thePrefs.GetInt(EPref::ProxyType));
    config.port = static_cast<uint16_t>(thePrefs.GetInt(EPref::ProxyPort));
    // The texts are held in code page form and converted here; Store converts them back with
    // ToWide.
    config.name = CCodePage::FromWide(thePrefs.GetText(EPref::ProxyName));
    config.user = CCodePage::FromWide(thePrefs.GetText(EPref::ProxyUser));
    config.password = CCodePage::FromWide(thePrefs.GetText(EPref::ProxyPassword));
    config.enablePassword = thePrefs.GetBool(EPref::ProxyEnablePassword);
    config.useProxy = thePrefs.GetBool(EPref::ProxyEnableProxy);
    return config;
}

void ProxyConfig::Store() const
{
    thePrefs.SetValue(EPref::ProxyType, type);
    thePrefs.SetValue(EPref::ProxyPort, port);
    thePrefs.SetValue(EPref::ProxyName, CCodePage::ToWide(name));
    thePrefs.SetValue(EPref::ProxyUser, CCodePage::ToWide(user));
    thePrefs.SetValue(EPref::ProxyPassword, CCodePage::ToWide(password));
    thePrefs.SetValue(EPref::ProxyEnablePassword, enablePassword ? 1 : 0);
    thePrefs.SetValue(EPref::ProxyEnableProxy, useProxy ? 1 : 0);
}

CPPgProxy::CPPgProxy(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

bool CPPgProxy::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    generalGroup = new QGroupBox(this);
    auto* general = new QFormLayout(generalGroup);
    enableProxy = new QCheckBox(generalGroup);
    typeList = new QComboBox(generalGroup);
    for (const char* type : PROXY_TYPES)
        typeList->addItem(QString::fromLatin1(type));
    hostEdit = new QLineEdit(generalGroup);
    hostEdit->setMaxLength(HOST_MAX);
    portEdit = new QLineEdit(generalGroup);
    // The validator lets through numbers above the port range, such as 70000. OnApply checks the
    // range and replaces such a number with DEFAULT_PORT.
    portEdit->setValidator(new QIntValidator(0, 999999, portEdit));
    portEdit->setMaxLength(PORT_DIGITS_READ);
    typeLabel = new QLabel(generalGroup);
    hostLabel = new QLabel(generalGroup);
    portLabel = new QLabel(generalGroup);
    general->addRow(enableProxy);
    general->addRow(typeLabel, typeList);
    general->addRow(hostLabel, hostEdit);
    general->addRow(portLabel, portEdit);
    authGroup = new QGroupBox(this);
    auto* auth = new QFormLayout(authGroup);
    enableAuth = new QCheckBox(authGroup);
    userEdit = new QLineEdit(authGroup);
    passwordEdit = new QLineEdit(authGroup);
    passwordEdit->setEchoMode(QLineEdit::Password);
    userLabel = new QLabel(authGroup);
    passwordLabel = new QLabel(authGroup);
    auth->addRow(enableAuth);
    auth->addRow(userLabel, userEdit);
    auth->addRow(passwordLabel, passwordEdit);
    layout->addWidget(generalGroup);
    layout->addWidget(authGroup);
    layout->addStretch(1);

    ConnectValueChanged({hostEdit, portEdit, userEdit, passwordEdit});
    connect(enableProxy, &QCheckBox::clicked, this, &CPPgProxy::OnEnableProxy);
    connect(enableAuth, &QCheckBox::clicked, this, &CPPgProxy::OnEnableAuth);
    connect(typeList, &QComboBox::activated, this, &CPPgProxy::OnTypeChange);
    // LoadSettings reads this copy and not thePrefs, so it has to be filled before the page is
    // first loaded.
    config = ProxyConfig::FromPreferences();
    return CPropertyPage::OnInitDialog();
}

void CPPgProxy::LoadSettings()
{
    if (!HasWindow())
        return;
    enableProxy->setChecked(config.useProxy);
    enableAuth->setChecked(config.enablePassword);
    // A stored type outside the table, such as 6 with its six entries, is shown as entry 0.
    typeList->setCurrentIndex(config.type < std::size(PROXY_TYPES) ? config.type : 0);
    hostEdit->setText(CCodePage::ToWide(config.name));
    portEdit->setText(QString::number(config.port));
    userEdit->setText(CCodePage::ToWide(config.user));
    passwordEdit->setText(CCodePage::ToWide(config.password));
    OnEnableProxy();
}

void CPPgProxy::OnEnableProxy()
{
    SetModified(true);
    const bool on = enableProxy->isChecked();
    // All controls follow the proxy box first; when it is on, the two calls below narrow this down
    // again. OnTypeChange goes last so that it can disable authentication for types without it.
    for (QWidget* control : std::initializer_list<QWidget*>{enableAuth, typeList, hostEdit, portEdit, userEdit,
                                                            passwordEdit})
        control->setEnabled(on);
    if (on)
    {
        OnEnableAuth();
        OnTypeChange();
    }
}

void CPPgProxy::OnEnableAuth()
{
    SetModified(true);
    userEdit->setEnabled(enableAuth->isChecked());
    passwordEdit->setEnabled(enableAuth->isChecked());
}

void CPPgProxy::OnTypeChange()
{
    SetModified(true);
    if (TypeHasAuthentication(typeList->currentIndex()))
        enableAuth->setEnabled(true);
    else
    {
        // The check is removed before OnEnableAuth runs, because that slot reads it to disable the
        // user and password edits.
        enableAuth->setChecked(false);
        OnEnableAuth();
        enableAuth->setEnabled(false);
    }
}

void CPPgProxy::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(916));
    enableProxy->setText(LoadResourceString(917));
    typeLabel->setText(LoadResourceString(918));
    hostLabel->setText(LoadResourceString(919));
    portLabel->setText(LoadResourceString(920));
    enableAuth->setText(LoadResourceString(921));
    userLabel->setText(LoadResourceString(448));
    passwordLabel->setText(LoadResourceString(864) + u':');
    authGroup->setTitle(LoadResourceString(922));
    generalGroup->setTitle(LoadResourceString(390));
}

bool CPPgProxy::OnApply()
{
    config.useProxy = enableProxy->isChecked();
    config.enablePassword = enableAuth->isChecked();
    // A combo box without a selection reports -1, which is stored as type 0.
    config.type = static_cast<uint16_t>(std::max(typeList->currentIndex(), 0));

    QString host = hostEdit->text().left(HOST_MAX);
    if (!host.isEmpty())
    {
        // "host:port" typed into the host edit: the port goes where it belongs.
        if (const qsizetype colon = host.indexOf(u':'); colon >= 0)
        {
            // For "proxy:3128" the port edit receives "3128" and the host becomes "proxy". The
            // port is read from that edit further down, so this has to happen first.
            portEdit->setText(host.mid(colon + 1));
            host.truncate(colon);
        }
        config.name = CCodePage::FromWide(host);
    }
    // Tested again and not as an else branch, because the split can empty the host: ":8080" leaves
    // nothing before the colon. Without a host the proxy is switched off.
    if (host.isEmpty())
    {
        config.name.clear();
        config.useProxy = false;
    }

    // No port, 0, or a number no port can have: the usual proxy port.
    const int64_t port = ReadTypedNumber(portEdit->text().left(PORT_DIGITS_READ));
    config.port = port >= 1 && port <= 65535 ? uint16_t(port) : DEFAULT_PORT;

    config.user = CCodePage::FromWide(userEdit->text());
    config.password = CCodePage::FromWide(passwordEdit->text());
    // Authentication needs both a user and a password; if either is empty it is turned off, but
    // the text that was entered is still kept.
    if (config.user.isEmpty() || config.password.isEmpty())
        config.enablePassword = false;
    if (!TypeHasAuthentication(config.type))
        config.enablePassword = false;

    config.Store();
    // The widgets now show the corrected values, for example the default port or a proxy box that
    // lost its check.
    LoadSettings();
    return true;
}
