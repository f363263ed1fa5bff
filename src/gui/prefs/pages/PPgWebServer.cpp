/*
 * Builds the settings page for the web interface and the mobile server and carries its values both
 * ways. OnInitDialog creates and connects the controls, LoadSettings copies the preferences into
 * them, and OnApply checks the input, stores it and then tells the servers that exist. The edits
 * hold unsaved input while thePrefs holds what is in force, and several methods compare the two to
 * find out what has changed. OnApply therefore depends on its order: checks come first,
 * comparisons with old values come before those values are overwritten, and a final LoadSettings
 * brings the page back in line with the store.
 */
#include "gui/prefs/pages/PPgWebServer.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "gui/controls/BuddyButton.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "gui/prefs/pages/TypedNumber.h"
#include "gui/server/ServerWnd.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"
#include "web/mobile/MVServer.h"
#include "web/server/WebServer.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_WEB_ERR_CANTLOAD = 874;
constexpr uint32_t IDS_NO_PORT = 68701;
constexpr uint32_t IDS_MOBILE_SOCKET_FAILED = 1083;
const QString MOBILE_GUIDE_URL = QStringLiteral("https://www.ovrix.net/mobilevrix");

QLineEdit* MakePasswordEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The validator lets through up to 999999, far beyond the highest port, and an edit can also be
// left empty, so it is no range check; ReadPort does that for the two ports. The validator belongs
// to the edit and goes with it.
QLineEdit* MakeNumberEdit(QWidget* parent, int digits)
{
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QIntValidator(0, 999999, edit));
    edit->setMaxLength(digits);
    edit->setMaximumWidth(70);
    return edit;
}

// A new password typed into an edit; nothing while the mask is left alone.
bool TypedPassword(const QLineEdit* edit, QString& password)
{
    // Written on both outcomes: after false it holds the mask itself, so callers may use it only
    // after true.
    password = edit->text();
    return password != QLatin1String(CPPgWebServer::PASSWORD_MASK);
}
} // namespace

CPPgWebServer::CPPgWebServer(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

bool CPPgWebServer::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    generalGroup = new QGroupBox(this);
    auto* general = new QGridLayout(generalGroup);
    enabled = new QCheckBox(generalGroup);
    gzip = new QCheckBox(generalGroup);
    upnp = new QCheckBox(generalGroup);
    portLabel = new QLabel(generalGroup);
    port = MakeNumberEdit(generalGroup, 6);
    templateLabel = new QLabel(generalGroup);
    templateFile = new QLineEdit(generalGroup);
    // A child of the edit and not placed in a layout row; AttachBuddyButton ties it to the edit it
    // serves.
    browse = new QPushButton(templateFile);
    browse->resize(22, browse->height());
    AttachBuddyButton(browse, templateFile);
    SetBrowseFolderIcon(browseIcon, browse);
    reload = new QPushButton(generalGroup);
    timeoutLabel = new QLabel(generalGroup);
    timeout = MakeNumberEdit(generalGroup, 6);
    minutesLabel = new QLabel(generalGroup);
    general->addWidget(enabled, 0, 0);
    general->addWidget(portLabel, 0, 1, Qt::AlignRight);
    general->addWidget(port, 0, 2);
    general->addWidget(gzip, 1, 0);
    general->addWidget(upnp, 2, 0, 1, 3);
    general->addWidget(templateLabel, 3, 0);
    auto* templateRow = new QHBoxLayout;
    templateRow->addWidget(templateFile, 1);
    templateRow->addWidget(reload);
    general->addLayout(templateRow, 4, 0, 1, 3);
    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(timeoutLabel);
    timeoutRow->addWidget(timeout);
    timeoutRow->addWidget(minutesLabel);
    timeoutRow->addStretch(1);
    general->addLayout(timeoutRow, 5, 0, 1, 3);
    general->setColumnStretch(0, 1);

    adminGroup = new QGroupBox(this);
    auto* admin = new QGridLayout(adminGroup);
    adminPasswordLabel = new QLabel(adminGroup);
    adminPassword = MakePasswordEdit(adminGroup);
    // The administrator's password is cut at 12 characters; the guest and mobile edits get no such
    // limit here.
    adminPassword->setMaxLength(12);
    hiLevel = new QCheckBox(adminGroup);
    admin->addWidget(adminPasswordLabel, 0, 0);
    admin->addWidget(adminPassword, 0, 1);
    admin->addWidget(hiLevel, 1, 0, 1, 2);
    guestGroup = new QGroupBox(this);
    auto* guestLayout = new QGridLayout(guestGroup);
    guest = new QCheckBox(guestGroup);
    guestPasswordLabel = new QLabel(guestGroup);
    guestPassword = MakePasswordEdit(guestGroup);
    guestLayout->addWidget(guest, 0, 0, 1, 2);
    guestLayout->addWidget(guestPasswordLabel, 1, 0);
    guestLayout->addWidget(guestPassword, 1, 1);
    auto* logins = new QHBoxLayout;
    logins->addWidget(adminGroup);
    logins->addWidget(guestGroup);

    mobileGroup = new QGroupBox(this);
    auto* mobileLayout = new QGridLayout(mobileGroup);
    mobile = new QCheckBox(mobileGroup);
    mobilePasswordLabel = new QLabel(mobileGroup);
    mobilePassword = MakePasswordEdit(mobileGroup);
    mobilePortLabel = new QLabel(mobileGroup);
    mobilePort = MakeNumberEdit(mobileGroup, 6);
    link = new QLabel(mobileGroup);
    // Localize fills this label with an anchor, which the label opens by itself, so no handler is
    // connected for it.
    link->setOpenExternalLinks(true);
    link->setTextFormat(Qt::RichText);
    mobileLayout->addWidget(mobile, 0, 0, 1, 2);
    mobileLayout->addWidget(mobilePortLabel, 0, 2, Qt::AlignRight);
    mobileLayout->addWidget(mobilePort, 0, 3);
    mobileLayout->addWidget(mobilePasswordLabel, 1, 0);
    mobileLayout->addWidget(mobilePassword, 1, 1, 1, 3);
    mobileLayout->addWidget(link, 2, 0, 1, 4);
    mobileLayout->setColumnStretch(1, 1);

    layout->addWidget(generalGroup);
    layout->addLayout(logins);
    layout->addWidget(mobileGroup);
    layout->addStretch(1);

    // The clicked signal comes from the user, not from setChecked, so LoadSettings can fill the
    // boxes without marking the page as modified.
    connect(enabled, &QCheckBox::clicked, this, [this] {
        OnEnableChange();
        SetModified(true);
    });
    // Shares the handler of the main box because the guest password depends on both boxes.
    connect(guest, &QCheckBox::clicked, this, [this] {
        OnEnableChange();
        SetModified(true);
    });
    connect(mobile, &QCheckBox::clicked, this, [this] {
        OnEnableMobileChange();
        SetModified(true);
    });
    // For the same reason textEdited is used and not textChanged: setText in LoadSettings does not
    // raise it. Code that changes an edit for the user, as OnBrowseTemplate does, must call
    // SetModified itself.
    for (QLineEdit* edit : {port, timeout, adminPassword, guestPassword, mobilePort, templateFile, mobilePassword})
        connect(edit, &QLineEdit::textEdited, this, &CPPgWebServer::OnDataChange);
    for (QCheckBox* box : {upnp, gzip, hiLevel})
        connect(box, &QCheckBox::clicked, this, &CPPgWebServer::OnDataChange);
    connect(browse, &QPushButton::clicked, this, &CPPgWebServer::OnBrowseTemplate);
    connect(reload, &QPushButton::clicked, this, &CPPgWebServer::OnReload);
    return CPropertyPage::OnInitDialog();
}

void CPPgWebServer::LoadSettings()
{
    // The controls are made in OnInitDialog, so without a window there is nothing to fill.
    if (!HasWindow())
        return;
    // The stored passwords are not shown. OnApply takes an edit that still holds the mask as
    // unchanged and leaves that password alone.
    for (QLineEdit* edit : {adminPassword, guestPassword, mobilePassword})
        edit->setText(QLatin1String(PASSWORD_MASK));
    port->setText(QString::number(thePrefs.GetInt(EPref::WebPort)));
    mobilePort->setText(QString::number(thePrefs.GetInt(EPref::MobilePort)));
    timeout->setText(QString::number(thePrefs.GetInt(EPref::WebWebTimeoutMins)));
    templateFile->setText(thePrefs.GetText(EPref::WebTemplateFile));
    enabled->setChecked(thePrefs.GetBool(EPref::WebEnabled));
    gzip->setChecked(thePrefs.GetBool(EPref::WebUseGzip));
    hiLevel->setChecked(thePrefs.GetBool(EPref::WebAllowAdminHiLevelFunc));
    guest->setChecked(thePrefs.GetBool(EPref::WebUseLowRightsUser));
    mobile->setChecked(thePrefs.GetBool(EPref::MobileEnabled));
    const bool upnpOn = thePrefs.GetBool(EPref::UPnPEnableUPnP);
    // Ticked when both the general UPnP setting and the web one are on; with the general one off
    // the box shows unticked, and OnEnableChange greys it as well.
    upnp->setChecked(upnpOn && thePrefs.GetBool(EPref::WebWebUseUPnP));
    // Setting the boxes in code raises no clicked signal, so the dependent controls are brought in
    // line by hand.
    OnEnableChange();
    OnEnableMobileChange();
    // Comes last, so that a freshly filled page counts as unmodified and OnApply passes straight
    // to the base class.
    SetModified(false);
}

// Derives the enabled state of the web controls from the boxes as they stand on the page, before
// anything is applied. The mobile controls are left out, since they follow their own box.
void CPPgWebServer::OnEnableChange()
{
    const bool on = enabled->isChecked();
    // The list type is spelled out because the pointers are of different widget classes and a
    // plain braced list would not deduce a common one.
    for (QWidget* control : std::initializer_list<QWidget*>{adminPassword, port, guest, templateFile, browse, gzip,
                                                            hiLevel, timeout})
        control->setEnabled(on);
    // Needs both boxes: with the interface on and guest access off, the guest password stays
    // greyed.
    guestPassword->setEnabled(on && guest->isChecked());
    upnp->setEnabled(on && thePrefs.GetBool(EPref::UPnPEnableUPnP));
    UpdateReloadButton();
}

void CPPgWebServer::OnEnableMobileChange()
{
    mobilePassword->setEnabled(mobile->isChecked());
    mobilePort->setEnabled(mobile->isChecked());
}

void CPPgWebServer::OnDataChange()
{
    SetModified(true);
    UpdateReloadButton();
}

void CPPgWebServer::UpdateReloadButton()
{
    // Reloading concerns the template in force, so this looks at the stored settings and not at
    // the boxes. With "a.tmpl" stored, typing "b.tmpl" greys the button until OnApply has stored
    // the new path, while "A.tmpl" keeps it usable because case is ignored.
    reload->setEnabled(thePrefs.GetBool(EPref::WebEnabled) &&
                       templateFile->text().compare(thePrefs.GetText(EPref::WebTemplateFile), Qt::CaseInsensitive) ==
                           0);
}

void CPPgWebServer::OnBrowseTemplate()
{
    const QString chosen = QFileDialog::getOpenFileName(this, {}, templateFile->text(),
                                                        QStringLiteral("Template ") + LoadResourceString(862) +
                                                            QStringLiteral(" (*.tmpl)"));
    // A cancelled dialog gives an empty path, which leaves the edit and the modified flag as they
    // were.
    if (!chosen.isEmpty())
    {
        templateFile->setText(QFileInfo(chosen).absoluteFilePath());
        SetModified(true);
    }
    UpdateReloadButton();
}

void CPPgWebServer::OnReload()
{
    // The server object may not exist, in which case the button does nothing.
    if (theApp.webserver)
        theApp.webserver->ReloadTemplates();
}

void CPPgWebServer::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(847));
    for (QLabel* label : {adminPasswordLabel, guestPasswordLabel, mobilePasswordLabel})
        label->setText(LoadResourceString(864));
    portLabel->setText(LoadResourceString(340));
    mobilePortLabel->setText(LoadResourceString(340));
    enabled->setText(LoadResourceString(848));
    guest->setText(LoadResourceString(848));
    reload->setText(LoadResourceString(374));
    gzip->setText(LoadResourceString(857));
    upnp->setText(LoadResourceString(1569));
    generalGroup->setTitle(LoadResourceString(390));
    adminGroup->setTitle(LoadResourceString(871));
    guestGroup->setTitle(LoadResourceString(873));
    templateLabel->setText(LoadResourceString(862));
    timeoutLabel->setText(LoadResourceString(1393) + u':');
    minutesLabel->setText(LoadResourceString(983));
    mobile->setText(LoadResourceString(1068));
    mobileGroup->setTitle(LoadResourceString(1067));
    hiLevel->setText(LoadResourceString(1394));
    // Both places are filled in one arg call, so a percent sign in the first text cannot be taken
    // for the second place. The label is rich text, hence the escaping of the translated words.
    link->setText(QStringLiteral("Link: <a href=\"%1\">%2</a>")
                      .arg(MOBILE_GUIDE_URL, LoadResourceString(1089).toHtmlEscaped()));
}

// Returns the port from 1 to 65535, or 0 after telling the user and moving the focus to the edit;
// 0 is no usable port, so it can stand for failure. "8080" gives 8080, while "70000" passes the
// validator but is refused here, and an empty edit reads as 0 and is refused too.
uint16_t CPPgWebServer::ReadPort(QLineEdit* edit)
{
    const int64_t typed = ReadTypedNumber(edit->text());
    if (typed >= 1 && typed <= 65535)
        return uint16_t(typed);
    CControlFeedback::Information(this, FormatPrintf(LoadResourceString(IDS_NO_PORT).toUtf8().constData(),
                                                     edit->text()));
    edit->setFocus();
    return 0;
}

// Returns false, with nothing stored, when the template or a port is refused. Once storing has
// begun it goes through to the end: a mobile server that fails to start is reported, but its
// settings stay.
bool CPPgWebServer::OnApply()
{
    if (!IsModified())
        return CPropertyPage::OnApply();

    const QString path = templateFile->text();
    // The default path may name no file: the template shipped with the program stands in for it.
    const bool shipped = path == CPreferenceStore::DefaultValue(EPref::WebTemplateFile).toString();
    // A missing file matters only while the interface is to be on; with the box off the path is
    // stored as typed.
    if (enabled->isChecked() && !shipped && !QFileInfo(path).isFile())
    {
        CControlFeedback::Information(this, FormatPrintf(LoadResourceString(IDS_WEB_ERR_CANTLOAD).toUtf8().constData(),
                                                         path));
        return false;
    }
    // Ports a socket cannot have are refused before anything is stored.
    const uint16_t webPort = ReadPort(port);
    if (webPort == 0)
        return false;
    // Checked even with the mobile box off, because the port is stored in either case.
    const uint16_t newMobilePort = ReadPort(mobilePort);
    if (newMobilePort == 0)
        return false;

    thePrefs.SetValue(EPref::WebTemplateFile, path);
    QString password;
    if (TypedPassword(adminPassword, password))
        CPreferenceStore::SetWebAdminPassword(password);
    if (TypedPassword(guestPassword, password))
        CPreferenceStore::SetWebGuestPassword(password);
    thePrefs.SetValue(EPref::WebPort, webPort);
    // Not range-checked: an emptied edit is stored as 0.
    thePrefs.SetValue(EPref::WebWebTimeoutMins, qlonglong(ReadTypedNumber(timeout->text())));
    // Stored before the UPnP test below, which reads this preference back and so sees the new
    // state of the box.
    thePrefs.SetValue(EPref::WebEnabled, enabled->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::WebUseLowRightsUser, guest->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::WebUseGzip, gzip->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::WebAllowAdminHiLevelFunc, hiLevel->isChecked() ? 1 : 0);
    // Turned on while the ports are mapped already: the web port is added to them now. Without a mapping the
    // setting is in force from the next one.
    if (upnp->isChecked() && !thePrefs.GetBool(EPref::WebWebUseUPnP) && thePrefs.GetBool(EPref::WebEnabled))
        if (const UPnPImplList* list = UPnPImplList::Instance(); list && list->Current())
            list->Current()->LateEnableWebServerPort(webPort);
    // Must follow the test above, which recognises the turn from off to on by the old value;
    // stored earlier, the late mapping would not happen.
    thePrefs.SetValue(EPref::WebWebUseUPnP, upnp->isChecked() ? 1 : 0);
    // Runs after the web preferences are stored, because the calls pass no values along.
    if (CWebServer* web = theApp.webserver.get())
    {
        // Takes the new settings; a running interface moves to a new port at once.
        web->ApplySettings();
        web->ReloadTemplates();
        web->StartServer();
    }

    // Compared before the next line overwrites the old port.
    const bool mobilePortChanged = newMobilePort != thePrefs.GetInt(EPref::MobilePort);
    thePrefs.SetValue(EPref::MobilePort, newMobilePort);
    thePrefs.SetValue(EPref::MobileEnabled, mobile->isChecked() ? 1 : 0);
    if (TypedPassword(mobilePassword, password))
        CPreferenceStore::SetMobilePassword(password);
    if (CMVServer* server = theApp.mvserver.get())
    {
        // A running server is stopped so that it can take the new port: IsRunning is then false
        // and the start below binds it. With the port unchanged and the server running, neither
        // call is made.
        if (mobilePortChanged)
            server->StopServer();
        if (mobile->isChecked())
        {
            // A port the program may not bind (below 1024 without the right, or taken) is said, not only logged.
            if (!server->IsRunning() && !server->StartServer())
                CControlFeedback::Information(this, LoadResourceString(IDS_MOBILE_SOCKET_FAILED));
        }
        else
            server->StopServer();
    }

    // The server page may not exist; if it does, what it shows of this program is refreshed.
    if (auto* servers = FindMainChildWindow<CServerWnd>(CMainDialogWindow::SERVER_WND))
        servers->UpdateMyInfo();
    // Shows what was stored, puts the masks back over typed passwords, re-evaluates the reload
    // button and clears the modified flag. A port typed as "0080" comes back as 80.
    LoadSettings();
    return CPropertyPage::OnApply();
}
