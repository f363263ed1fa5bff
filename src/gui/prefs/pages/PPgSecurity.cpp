/*
 * Builds the security preferences page and moves its values between widgets and the preference
 * store. OnInitDialog creates and connects the widgets before it calls the base, LoadSettings
 * fills them, and OnApply stores them and loads them again so the page shows what was kept. The IP
 * filter buttons act at once instead of waiting for OnApply. After a change to the filter, its
 * level or its use for servers, the server list is told to drop filtered entries. The URL history
 * exists only while autocompletion is on, so code that uses it tests the pointer first.
 */
#include "gui/prefs/pages/PPgSecurity.h"

#include "app/OvrixApp.h"
#include "core/ipfilter/IPFilter.h"
#include "core/net/HttpDownloadDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "gui/prefs/pages/TypedNumber.h"
#include "gui/server/ServerListCtrl.h"
#include "gui/server/ServerWnd.h"
#include "services/TextEditor.h"
#include "services/ipfilter/IPFilterUpdate.h"

#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_DWL_IPFILTERFILE = 1376;
constexpr uint32_t IDS_DWL_IPFILTERFAILED = 1377;
constexpr uint32_t IDS_RUNASUSER_INFO = 1220;
constexpr int FILTER_LEVEL_DIGITS = 3;

// Reads the stored preference, not the check box on the page, so OnApply has to store
// FilterServersByIP before it calls this. Does nothing when the server window isn't found.
void RemoveFilteredServers()
{
    if (!thePrefs.GetBool(EPref::FilterServersByIP))
        return;
    if (auto* servers = FindMainChildWindow<CServerWnd>(CMainDialogWindow::SERVER_WND))
        servers->GetServerList().RemoveFilteredServers();
}
} // namespace

CPPgSecurity::CPPgSecurity(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

CPPgSecurity::~CPPgSecurity()
{
    SaveUrlHistory();
}

QString CPPgSecurity::UrlHistoryPath()
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QLatin1String(URL_HISTORY_FILE);
}

// Returns -1 for an empty field, which OnApply takes as "keep the stored level". Otherwise just
// the first three characters count: "1275" is read as "127".
int CPPgSecurity::ReadFilterLevel(const QString& typed)
{
    if (typed.isEmpty())
        return -1;
    return int(ReadTypedNumber(typed.left(FILTER_LEVEL_DIGITS)));
}

bool CPPgSecurity::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    filterGroup = new QGroupBox(this);
    auto* filter = new QGridLayout(filterGroup);
    filterServers = new QCheckBox(filterGroup);
    levelLabel = new QLabel(filterGroup);
    auto* below = new QLabel(QStringLiteral("<"), filterGroup);
    level = new QLineEdit(filterGroup);
    // The validator admits six digits, more than ReadFilterLevel looks at, and its lower bound of
    // 0 keeps a minus sign from being typed.
    level->setValidator(new QIntValidator(0, 999999, level));
    level->setMaximumWidth(50);
    reloadButton = new QPushButton(filterGroup);
    editButton = new QPushButton(filterGroup);
    urlLabel = new QLabel(filterGroup);
    url = new QLineEdit(filterGroup);
    historyButton = new QPushButton(QStringLiteral("v"), filterGroup);
    historyButton->setFixedWidth(24);
    loadButton = new QPushButton(filterGroup);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(levelLabel);
    levelRow->addWidget(below);
    levelRow->addWidget(level);
    levelRow->addStretch(1);
    levelRow->addWidget(reloadButton);
    levelRow->addWidget(editButton);
    filter->addWidget(filterServers, 0, 0, 1, 3);
    filter->addLayout(levelRow, 1, 0, 1, 3);
    filter->addWidget(urlLabel, 2, 0, 1, 3);
    filter->addWidget(url, 3, 0);
    filter->addWidget(historyButton, 3, 1);
    filter->addWidget(loadButton, 3, 2);
    filter->setColumnStretch(0, 1);

    seeGroup = new QGroupBox(this);
    auto* see = new QHBoxLayout(seeGroup);
    // The loop variable is a reference to the pointer, so the assignment fills the seeShare array
    // itself. A button's index is the value stored for SeeShare, and the shared parent makes the
    // buttons exclude each other.
    for (QRadioButton*& radio : seeShare)
    {
        radio = new QRadioButton(seeGroup);
        see->addWidget(radio);
        ConnectValueChanged({radio});
    }
    cryptGroup = new QGroupBox(this);
    auto* crypt = new QVBoxLayout(cryptGroup);
    cryptRequested = new QCheckBox(cryptGroup);
    cryptRequired = new QCheckBox(cryptGroup);
    cryptRequired->setContentsMargins(20, 0, 0, 0);
    cryptDisabled = new QCheckBox(cryptGroup);
    crypt->addWidget(cryptRequested);
    crypt->addWidget(cryptRequired);
    crypt->addWidget(cryptDisabled);
    miscGroup = new QGroupBox(this);
    auto* misc = new QVBoxLayout(miscGroup);
    secureIdent = new QCheckBox(miscGroup);
    runAsUser = new QCheckBox(miscGroup);
    runAsUser->setEnabled(false);
    spamFilter = new QCheckBox(miscGroup);
    checkFileOpen = new QCheckBox(miscGroup);
    for (QCheckBox* box : {secureIdent, runAsUser, spamFilter, checkFileOpen})
        misc->addWidget(box);
    layout->addWidget(filterGroup);
    layout->addWidget(seeGroup);
    layout->addWidget(cryptGroup);
    layout->addWidget(miscGroup);
    layout->addStretch(1);

    // cryptRequested, cryptDisabled and runAsUser are left out here because their own click
    // handlers call SetModified.
    ConnectValueChanged({filterServers, level, secureIdent, cryptRequired, spamFilter, checkFileOpen});
    // clicked is emitted for user actions and not for setChecked, so LoadSettings can set these
    // boxes without running the handlers or opening the message box of OnRunAsUser.
    connect(cryptRequested, &QCheckBox::clicked, this, &CPPgSecurity::OnEnableObfuscation);
    connect(cryptDisabled, &QCheckBox::clicked, this, &CPPgSecurity::OnDisableObfuscation);
    connect(runAsUser, &QCheckBox::clicked, this, &CPPgSecurity::OnRunAsUser);
    // textChanged also fires for changes made in code, so filling in the last address further down
    // enables the button too.
    connect(url, &QLineEdit::textChanged, this, [this] { loadButton->setEnabled(!url->text().isEmpty()); });
    connect(historyButton, &QPushButton::clicked, this, &CPPgSecurity::OnShowUrlList);
    connect(reloadButton, &QPushButton::clicked, this, &CPPgSecurity::OnReloadIPFilter);
    connect(editButton, &QPushButton::clicked, this, &CPPgSecurity::OnEditIPFilter);
    connect(loadButton, &QPushButton::clicked, this, &CPPgSecurity::OnLoadIPFilterFromURL);
    // The field is still empty and has sent no textChanged yet, so the starting state must be set
    // by hand.
    loadButton->setEnabled(false);

    // Comes after the widgets are created and connected, since LoadSettings and Localize use their
    // pointers.
    CPropertyPage::OnInitDialog();
    // Without autocompletion history stays null, and the saving, listing and downloading code then
    // skips it.
    if (!thePrefs.GetBool(EPref::UseAutocompletion))
    {
        historyButton->hide();
        return true;
    }
    // Keeps an existing history if the page is initialised again. The file is read only once the
    // completer is attached to the field.
    if (!history)
    {
        history = std::make_unique<CCustomAutoComplete>();
        if (history->AttachToEdit(url, CCustomAutoComplete::ACO_AUTOSUGGEST | CCustomAutoComplete::ACO_UPDOWNKEYDROPSLIST))
            history->ReadFromFile(UrlHistoryPath());
    }
    // New addresses are inserted at position 0, so this shows the latest one. value(0) yields an
    // empty string when the history is empty, where plain indexing would be out of range.
    url->setText(history->GetStrings().value(0));
    // The plain "v" set at creation remains the button text when no symbol font is available.
    if (const QFont& symbols = theOvrixApp.GetSymbolFont(); !symbols.family().isEmpty())
    {
        historyButton->setFont(symbols);
        historyButton->setText(QString(QChar(0x25BC)));
    }
    return true;
}

// Called after each new address and again from the destructor; does nothing when autocompletion
// was off at initialisation.
void CPPgSecurity::SaveUrlHistory()
{
    if (history)
        history->WriteToFile(UrlHistoryPath());
}

void CPPgSecurity::LoadSettings()
{
    if (!HasWindow())
        return;
    level->setText(QString::number(thePrefs.GetInt(EPref::FilterLevel)));
    filterServers->setChecked(thePrefs.GetBool(EPref::FilterServersByIP));
    secureIdent->setChecked(thePrefs.GetBool(EPref::SecureIdent));
    spamFilter->setChecked(thePrefs.GetBool(EPref::EnableSearchResultSpamFilter));
    checkFileOpen->setChecked(thePrefs.GetBool(EPref::CheckFileOpen));
    // The clamp keeps a stored value from indexing past the three buttons: 7 selects the last one,
    // -1 the first.
    seeShare[std::clamp<int64_t>(thePrefs.GetInt(EPref::SeeShare), 0, 2)]->setChecked(true);

    // The unprivileged account is a choice of older systems with the configuration in the program folder.
    const uint16_t version = CPreferenceStore::GetWindowsVersion();
    runAsUser->setEnabled((version == 0x500 || version == 0x501 || version == 0x502) &&
                          CPreferenceStore::GetUserDirMode() == 2);
    // OnApply stores this check mark whether or not the box is enabled.
    runAsUser->setChecked(CPreferenceStore::IsRunAsUserEnabled());

    // The three boxes form a chain: cryptRequested can be used only while the layer is supported,
    // and cryptRequired only while it is requested. cryptDisabled shows the inverse of
    // CryptLayerSupported, and OnApply inverts it back.
    const bool supported = thePrefs.GetBool(EPref::CryptLayerSupported);
    cryptDisabled->setChecked(!supported);
    cryptRequested->setEnabled(supported);
    const bool requested = CPreferenceStore::IsClientCryptLayerRequested();
    cryptRequested->setChecked(requested);
    cryptRequired->setEnabled(requested);
    cryptRequired->setChecked(CPreferenceStore::IsClientCryptLayerRequired());
}

void CPPgSecurity::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(813));
    filterGroup->setTitle(LoadResourceString(815));
    reloadButton->setText(LoadResourceString(374));
    editButton->setText(LoadResourceString(816));
    levelLabel->setText(LoadResourceString(817) + u':');
    filterServers->setText(LoadResourceString(818));
    miscGroup->setTitle(LoadResourceString(412));
    secureIdent->setText(LoadResourceString(1045));
    runAsUser->setText(LoadResourceString(1172));
    urlLabel->setText(LoadResourceString(263));
    loadButton->setText(LoadResourceString(265));
    seeGroup->setTitle(LoadResourceString(422));
    seeShare[0]->setText(LoadResourceString(423));
    seeShare[1]->setText(LoadResourceString(293));
    seeShare[2]->setText(LoadResourceString(425));
    cryptDisabled->setText(LoadResourceString(1503));
    cryptRequired->setText(LoadResourceString(1502));
    cryptRequested->setText(LoadResourceString(1504));
    cryptGroup->setTitle(LoadResourceString(1501));
    spamFilter->setText(LoadResourceString(1540));
    checkFileOpen->setText(LoadResourceString(1565));
}

// Keeps the rule that required implies requested: clearing cryptRequested also clears and disables
// cryptRequired, so OnApply can't store the second without the first.
void CPPgSecurity::OnEnableObfuscation()
{
    if (cryptRequested->isChecked())
    {
        cryptRequested->setEnabled(true);
        cryptRequired->setEnabled(true);
    }
    else
    {
        cryptRequired->setEnabled(false);
        cryptRequired->setChecked(false);
    }
    SetModified(true);
}

void CPPgSecurity::OnDisableObfuscation()
{
    if (cryptDisabled->isChecked())
    {
        for (QCheckBox* box : {cryptRequested, cryptRequired})
        {
            box->setEnabled(false);
            box->setChecked(false);
        }
    }
    else
        cryptRequested->setEnabled(true);
    SetModified(true);
}

// Asks only when the box is being ticked, and Cancel takes the tick back. That setChecked emits no
// clicked, so the handler isn't entered twice. The page counts as modified in either case.
void CPPgSecurity::OnRunAsUser()
{
    if (runAsUser->isChecked() &&
        QMessageBox::information(this, QApplication::applicationDisplayName(), LoadResourceString(IDS_RUNASUSER_INFO),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Cancel)
        runAsUser->setChecked(false);
    SetModified(true);
}

// Clearing the text and the completion prefix makes the popup offer the whole history instead of
// just the entries matching the current text. Clearing also disables loadButton through
// textChanged until an address is chosen or typed.
void CPPgSecurity::OnShowUrlList()
{
    url->setFocus();
    url->clear();
    if (history && history->GetCompleter())
    {
        history->GetCompleter()->setCompletionPrefix({});
        history->GetCompleter()->complete();
    }
}

// The servers are checked after the reload so that the new filter applies to them. Override
// cursors are stacked in Qt, so each one set needs its own restore; a return added between the two
// calls would leave the wait cursor on.
void CPPgSecurity::OnReloadIPFilter()
{
    if (!theApp.ipfilter)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    theApp.ipfilter->ReloadFromDefaultFile(true);
    QApplication::restoreOverrideCursor();
    RemoveFilteredServers();
}

void CPPgSecurity::OnEditIPFilter()
{
    if (theApp.ipfilter)
        OpenInTextEditor(theApp.ipfilter->GetDefaultFilePath());
}

// Downloads a filter list from the typed address and installs it, then removes the servers it
// covers. A failed download or installation shows a message and returns before the server list is
// touched.
void CPPgSecurity::OnLoadIPFilterFromURL()
{
    const QString address = url->text().trimmed();
    // The button is enabled by the untrimmed text, so an address of spaces alone gets here and
    // reloads the present filter file instead. With no filter object, OnReloadIPFilter returns at
    // once.
    if (address.isEmpty() || !theApp.ipfilter)
    {
        OnReloadIPFilter();
        return;
    }
    // The address is saved before the download starts, so it remains in the history even if the
    // transfer fails.
    if (history && history->IsBound())
    {
        history->InsertString(address, 0);
        SaveUrlHistory();
    }

    const QString download = CIPFilterUpdate::GetDownloadPath(*theApp.ipfilter);
    CHttpDownloadDlg dialog;
    dialog.SetURL(address);
    dialog.SetFileToDownloadInto(download);
    dialog.SetTitle(LoadResourceString(IDS_DWL_IPFILTERFILE));
    // On failure whatever has arrived is deleted, and the dialog's own error text is added below
    // the general message if there is one.
    if (!dialog.DoModal())
    {
        QFile::remove(download);
        QString text = LoadResourceString(IDS_DWL_IPFILTERFAILED);
        if (!dialog.GetError().isEmpty())
            text += QStringLiteral("\r\n\r\n") + dialog.GetError();
        CControlFeedback::Information(this, text);
        return;
    }
    const SIPFilterUpdateResult result = CIPFilterUpdate::InstallDownloaded(download, *theApp.ipfilter);
    if (!result.installed)
    {
        CControlFeedback::Information(this, result.error);
        return;
    }
    RemoveFilteredServers();
}

bool CPPgSecurity::OnApply()
{
    bool cleanServers = false;
    // An empty field gives -1 and leaves the stored level alone. With 127 stored, typing 100
    // stores 100, and the servers are cleaned only if filtering is ticked.
    if (const int typed = ReadFilterLevel(level->text()); typed >= 0 && typed != thePrefs.GetInt(EPref::FilterLevel))
    {
        thePrefs.SetValue(EPref::FilterLevel, typed);
        cleanServers = filterServers->isChecked();
    }
    // Turning filtering on needs a cleanup even at an unchanged level. The old preference must be
    // read here, before the next statement overwrites it.
    if (!thePrefs.GetBool(EPref::FilterServersByIP) && filterServers->isChecked())
        cleanServers = true;
    // Level and switch are both stored by now, as RemoveFilteredServers depends on the stored
    // switch.
    thePrefs.SetValue(EPref::FilterServersByIP, filterServers->isChecked() ? 1 : 0);
    if (cleanServers)
        RemoveFilteredServers();

    thePrefs.SetValue(EPref::SecureIdent, secureIdent->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::RunAsUnprivilegedUser, runAsUser->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::CryptLayerRequested, cryptRequested->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::CryptLayerRequired, cryptRequired->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::CryptLayerSupported, cryptDisabled->isChecked() ? 0 : 1);
    thePrefs.SetValue(EPref::CheckFileOpen, checkFileOpen->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::EnableSearchResultSpamFilter, spamFilter->isChecked() ? 1 : 0);
    // The third button isn't tested: if neither of the first two is checked, 2 is stored.
    thePrefs.SetValue(EPref::SeeShare, seeShare[0]->isChecked() ? 0 : seeShare[1]->isChecked() ? 1 : 2);
    // Reading the store back refreshes the fields, so a level field left empty shows the kept
    // level again.
    LoadSettings();
    return CPropertyPage::OnApply();
}
