/*
 * Builds the general preferences page in code and moves its values between the controls and the
 * preference store. OnInitDialog creates the controls, and until it has run the pointers are null,
 * so the other entry points test one of them before touching the rest. LoadSettings fills the
 * controls from the store, Localize sets their texts, and OnApply writes back and then loads
 * again. A language whose module is missing can be fetched from the mirror host as soon as it is
 * picked, while the switch itself waits for OnApply.
 */
#include "gui/prefs/pages/PPgGeneral.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/log/Log.h"
#include "core/text/LanguageDownload.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/prefs/PreferencesDlg.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "platform/shell/ShellRegistration.h"
#include "services/WebServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <vector>

namespace
{
// Ids for LoadResourceString, which looks the text up in the current language, so a text must be
// loaded again after a language change.
constexpr uint32_t STRING_DAYS = 784;
constexpr uint32_t STRING_LANGUAGE_NOT_FOUND = 1160;
constexpr uint32_t STRING_DOWNLOAD_LANGUAGE = 1161;
constexpr uint32_t STRING_LANGUAGE_DOWNLOAD_FAILED = 1163;
constexpr uint32_t STRING_LANGUAGE_MIRROR = 61870;
constexpr uint32_t STRING_LANGUAGE_MIRROR_INVALID = 61871;

// Switches are stored as the integers 1 and 0.
void SetBool(EPref id, bool value)
{
    CPreferenceStore::SetValue(id, value ? 1 : 0);
}

// The name of a language in its own words, as the system's locale data gives it.
QString LanguageName(uint16_t id)
{
    // These ids get a fixed name and never reach the locale lookup below.
    switch (id)
    {
    case 1082:
        return QStringLiteral("Maltese");
    case 1110:
        return QStringLiteral("Galician");
    case 1150:
        return QStringLiteral("Breton (Brezhoneg)");
    case 1152:
        return QStringLiteral("Uyghur");
    case 2305:
        return QStringLiteral("Asturian");
    case 2306:
        return QStringLiteral("Valencian");
    case 2307:
        return QStringLiteral("Valencian (RACV)");
    default:
        break;
    }
    // The locale comes from the module's file name: the part before the first dot, cut to five
    // characters, so a name such as "de_DE.x" gives "de_DE". Without a dot indexOf returns -1, and
    // left(-1) keeps the whole name.
    QString module = CLanguages::GetLanguageModuleName(id);
    module = module.left(module.indexOf(u'.'));
    const QLocale locale(module.left(5));
    // QLocale falls back to the C locale for a name it does not know, so C here means that the
    // module name led to no language.
    if (locale.language() == QLocale::C)
        return QStringLiteral("?(unknown language)?");
    // An empty native name is replaced by Qt's English one; a native name is cut at 128
    // characters.
    const QString name = locale.nativeLanguageName();
    return name.isEmpty() ? QLocale::languageToString(locale.language()) : name.left(128);
}
} // namespace

CPPgGeneral::CPPgGeneral(QWidget* parent) : CPropertyPage(IDD, 101, parent) {}

// Creates the controls without texts, fills them from the settings and labels them last. The
// signals are connected before LoadSettings runs, so loading has to avoid looking like an edit by
// the user.
bool CPPgGeneral::OnInitDialog()
{
    const auto check = [this] { return new QCheckBox(this); };
    nickGroup = new QGroupBox(this);
    languageGroup = new QGroupBox(this);
    miscGroup = new QGroupBox(this);
    startupGroup = new QGroupBox(this);
    nick = new QLineEdit(this);
    nick->setMaxLength(MAX_NICK_LENGTH);
    language = new QComboBox(this);
    languageMirrorLabel = new QLabel(this);
    languageMirror = new QLineEdit(this);
    // A mnemonic in the label's text moves the focus to the mirror box.
    languageMirrorLabel->setBuddy(languageMirror);
    beepOnError = check();
    bringToFront = check();
    confirmExit = check();
    onlineSignature = check();
    miniWindow = check();
    preventStandby = check();
    editWebServices = new QPushButton(this);
    linkHandler = new QPushButton(this);
    versionCheck = check();
    versionCheckDays = new QSlider(Qt::Horizontal, this);
    // Two to seven days, with a tick at each of the six positions. The slider clamps whatever it
    // is given to this range.
    versionCheckDays->setRange(2, 7);
    versionCheckDays->setTickPosition(QSlider::TicksBelow);
    versionCheckDays->setTickInterval(1);
    versionCheckDaysLabel = new QLabel(this);
    splashScreen = check();
    startMinimized = check();
    autoStart = check();

    // Each entry carries its language id as item data. Sorting moves the data along with the text,
    // so an entry must be found by its id and not by its place in ids.
    std::vector<uint16_t> ids;
    CLanguages::GetLanguageIds(ids);
    for (const uint16_t id : ids)
        language->addItem(LanguageName(id), int(id));
    // Sorted by the displayed name once the list is complete, as the ids come in no alphabetical
    // order.
    language->model()->sort(0);

    (new QVBoxLayout(nickGroup))->addWidget(nick);
    auto* languageLayout = new QVBoxLayout(languageGroup);
    languageLayout->addWidget(language);
    languageLayout->addWidget(languageMirrorLabel);
    languageLayout->addWidget(languageMirror);
    auto* misc = new QGridLayout(miscGroup);
    misc->addWidget(beepOnError, 0, 0);
    misc->addWidget(confirmExit, 1, 0);
    misc->addWidget(bringToFront, 2, 0);
    misc->addWidget(onlineSignature, 3, 0);
    misc->addWidget(miniWindow, 4, 0);
    misc->addWidget(preventStandby, 5, 0);
    misc->addWidget(editWebServices, 0, 1);
    misc->addWidget(linkHandler, 1, 1);
    auto* startup = new QGridLayout(startupGroup);
    startup->addWidget(versionCheck, 0, 0);
    startup->addWidget(versionCheckDays, 0, 1);
    startup->addWidget(versionCheckDaysLabel, 0, 2);
    startup->addWidget(splashScreen, 1, 0);
    startup->addWidget(startMinimized, 2, 0);
    startup->addWidget(autoStart, 3, 0);
    // This layout has no parent until addLayout below hands it to the page's own layout.
    auto* top = new QHBoxLayout;
    top->addWidget(nickGroup, 1);
    top->addWidget(languageGroup, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(miscGroup);
    layout->addWidget(startupGroup);
    // The stretch takes the spare height, which keeps the groups together at the top.
    layout->addStretch(1);

    // The language box, the version check and its slider are left out because they need more than
    // the modified mark and have their own handlers below.
    ConnectValueChanged({nick, languageMirror, beepOnError, confirmExit, splashScreen, startMinimized, bringToFront,
                         onlineSignature, miniWindow, preventStandby, autoStart});
    // clicked comes from the user and not from setChecked, so LoadSettings has to set the
    // visibility of the slider and its label itself.
    connect(versionCheck, &QCheckBox::clicked, this,
            [this]
            {
                SetModified(true);
                versionCheckDays->setVisible(versionCheck->isChecked());
                versionCheckDaysLabel->setVisible(versionCheck->isChecked());
            });
    // valueChanged also comes from setValue, which is why LoadSettings blocks the slider's signals
    // while it fills it in.
    connect(versionCheckDays, &QSlider::valueChanged, this,
            [this]
            {
                SetModified(true);
                UpdateDaysLabel();
            });
    // activated is sent for a choice by the user and not for setCurrentIndex, so SelectLanguage
    // can put the old entry back without calling OnLanguageChange again.
    connect(language, &QComboBox::activated, this, &CPPgGeneral::OnLanguageChange);
    connect(editWebServices, &QPushButton::clicked, this,
            []
            {
                // Without a web-services object the click does nothing.
                if (theOvrixApp.webServices)
                    theOvrixApp.webServices->Edit();
            });
    connect(linkHandler, &QPushButton::clicked, this,
            [this]
            {
                // Takes effect at once and does not wait for OnApply; the button's state is then
                // worked out anew.
                CShellRegistration::ForThisProgram().RegisterEd2kLinkHandler(false, true, false);
                UpdateLinkHandlerButton();
            });
    UpdateLinkHandlerButton();
    LoadSettings();
    Localize();
    return true;
}

void CPPgGeneral::showEvent(QShowEvent* event)
{
    // A show event can come before OnInitDialog has made the button. Asking again at each showing
    // picks up a registration that changed while the page was hidden.
    if (linkHandler)
        UpdateLinkHandlerButton();
    CPropertyPage::showEvent(event);
}

// The result of the call decides whether the button can be pressed. The click handler makes the
// same call with false as its first argument.
void CPPgGeneral::UpdateLinkHandlerButton()
{
    linkHandler->setEnabled(CShellRegistration::ForThisProgram().RegisterEd2kLinkHandler(true, true, false));
}

void CPPgGeneral::UpdateDaysLabel()
{
    versionCheckDaysLabel->setText(
        QStringLiteral("%1 %2").arg(versionCheckDays->value()).arg(LoadResourceString(STRING_DAYS)));
}

// An id that is not in the list makes findData return -1, which clears the selection; OnApply then
// leaves the stored language alone.
void CPPgGeneral::SelectLanguage(uint16_t id)
{
    language->setCurrentIndex(language->findData(int(id)));
}

// Also runs at the end of OnApply, so the controls show what was really stored.
void CPPgGeneral::LoadSettings()
{
    if (!nick)
        return;
    nick->setText(thePrefs.GetText(EPref::Nick));
    SelectLanguage(uint16_t(thePrefs.GetInt(EPref::Language)));
    languageMirror->setText(thePrefs.GetText(EPref::LanguageMirrorHost));
    beepOnError->setChecked(thePrefs.GetBool(EPref::BeepOnError));
    bringToFront->setChecked(thePrefs.GetBool(EPref::BringToFront));
    confirmExit->setChecked(thePrefs.GetBool(EPref::ConfirmExit));
    onlineSignature->setChecked(thePrefs.GetBool(EPref::OnlineSignature));
    miniWindow->setChecked(thePrefs.GetBool(EPref::MiniVrix));
    preventStandby->setChecked(thePrefs.GetBool(EPref::PreventStandby));
    versionCheck->setChecked(thePrefs.GetBool(EPref::UpdateNotifyTestClient));
    splashScreen->setChecked(thePrefs.GetBool(EPref::Splashscreen));
    startMinimized->setChecked(thePrefs.GetBool(EPref::StartupMinimized));
    autoStart->setChecked(thePrefs.GetBool(EPref::AutoStart));
    {
        // Without the blocker a mere load would mark the page as modified. The slider clamps the
        // stored number: 0 shows as 2 and 14 as 7, and the next OnApply stores the clamped value.
        const QSignalBlocker quiet(versionCheckDays);
        versionCheckDays->setValue(int(thePrefs.GetInt(EPref::Check4NewVersionDelay)));
    }
    versionCheckDays->setVisible(versionCheck->isChecked());
    versionCheckDaysLabel->setVisible(versionCheck->isChecked());
    // The blocked signal did not refresh the label, and a value equal to the slider's present one
    // would send none.
    UpdateDaysLabel();
}

void CPPgGeneral::Localize()
{
    if (!nick)
        return;
    setWindowTitle(LoadResourceString(390));
    nickGroup->setTitle(LoadResourceString(264));
    languageGroup->setTitle(LoadResourceString(420));
    languageMirrorLabel->setText(LoadResourceString(STRING_LANGUAGE_MIRROR));
    miscGroup->setTitle(LoadResourceString(412));
    beepOnError->setText(LoadResourceString(414));
    confirmExit->setText(LoadResourceString(415));
    splashScreen->setText(LoadResourceString(416));
    bringToFront->setText(LoadResourceString(419));
    onlineSignature->setText(LoadResourceString(553));
    startMinimized->setText(LoadResourceString(626));
    editWebServices->setText(LoadResourceString(759));
    linkHandler->setText(LoadResourceString(543));
    versionCheck->setText(LoadResourceString(761));
    startupGroup->setTitle(LoadResourceString(762));
    autoStart->setText(LoadResourceString(1307));
    miniWindow->setText(LoadResourceString(1512));
    preventStandby->setText(LoadResourceString(1550));
    // The label joins the number with a translated word, so it has to be put together again in the
    // new language.
    UpdateDaysLabel();
}

// Checks a choice when it is made. The stored language and the loaded module stay as they are
// until OnApply.
void CPPgGeneral::OnLanguageChange()
{
    const uint16_t id = uint16_t(language->currentData().toInt());
    if (id == uint16_t(thePrefs.GetInt(EPref::Language)))
        return;
    // The download is tried just when the module is not available, as the second operand is
    // skipped otherwise.
    if (CLanguages::Instance().IsLanguageAvailable(id, true) || DownloadLanguage(id))
        SetModified(true);
    else
        // Only languages whose module is in a language folder can be chosen.
        SelectLanguage(uint16_t(thePrefs.GetInt(EPref::Language)));
}

// Guards both DownloadLanguage and OnApply. After the message the focus goes to the mirror box, so
// the text can be corrected right away.
bool CPPgGeneral::CheckLanguageMirror()
{
    if (CLanguageDownload::IsMirrorHostValid(languageMirror->text()))
        return true;
    CControlFeedback::Information(
        this, FormatPrintf(LoadResourceString(STRING_LANGUAGE_MIRROR_INVALID), languageMirror->text()));
    languageMirror->setFocus();
    return false;
}

bool CPPgGeneral::DownloadLanguage(uint16_t id)
{
    // The mirror as the box names it now; without one there is nothing to offer.
    if (!CheckLanguageMirror())
        return false;
    const QString address = CLanguageDownload::GetAddress(id, languageMirror->text());
    // The address is tested first, so an empty one ends the attempt without a question. Refusing
    // the question ends it in the same way, with nothing logged.
    if (address.isEmpty() ||
        !CControlFeedback::AskYesNo(this, LoadResourceString(STRING_DOWNLOAD_LANGUAGE) + QStringLiteral("\n\n") +
                                              LoadResourceString(STRING_LANGUAGE_NOT_FOUND)))
        return false;
    if (CLanguageDownload::Fetch(id, address))
        return true;
    const QString failure = FormatPrintf(LoadResourceString(STRING_LANGUAGE_DOWNLOAD_FAILED), address);
    WriteLogError(failure);
    QMessageBox box(QMessageBox::Critical, LoadResourceString(STRING_DOWNLOAD_LANGUAGE), failure, QMessageBox::Ok,
                    this);
    // The message contains the address built from the typed host. As plain text it is shown
    // literally, where the default would let Qt treat text that looks like markup as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}

void CPPgGeneral::RelabelWindows()
{
    // The running program's windows, the sheet among them; a sheet on its own relabels only itself.
    if (CMainDialogWindow* main = FindMainWindow())
    {
        main->ApplyLanguage();
        return;
    }
    // The page can sit several widgets deep in the sheet, so the search climbs from parent to
    // parent and stops at the first match. With no sheet above it, nothing is relabelled.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* sheet = qobject_cast<CPreferencesDlg*>(ancestor))
        {
            sheet->Localize();
            return;
        }
}

// Stores the page's values. The order matters where a new value is compared with the stored one:
// the comparison has to come before the write.
bool CPPgGeneral::OnApply()
{
    if (!nick)
        return CPropertyPage::OnApply();
    // Comes before the first write, so a refused mirror text leaves all the settings as they were.
    if (!CheckLanguageMirror())
        return false;
    CPreferenceStore::SetValue(EPref::LanguageMirrorHost, languageMirror->text().trimmed());
    // The cleaned name goes back into the box, so the box and the stored name agree.
    const QString name = CPreferenceStore::CleanUserNick(nick->text());
    nick->setText(name);
    CPreferenceStore::SetUserNick(name);

    const int index = language->currentIndex();
    // The index is -1 while no entry is selected; the language is then left unchanged.
    if (index >= 0)
    {
        const uint16_t id = uint16_t(language->itemData(index).toInt());
        if (id != uint16_t(thePrefs.GetInt(EPref::Language)))
        {
            // The module is loaded before the windows are relabelled, because relabelling reads
            // the texts again and would otherwise fetch them in the old language.
            CPreferenceStore::SetValue(EPref::Language, int(id));
            CLanguages& languages = CLanguages::Instance();
            languages.SetLanguageId(id);
            languages.LoadLanguageModule(CPreferenceStore::GetFolderPath(OV_LANGDIR),
                                         CPreferenceStore::GetFolderPath(OV_USERSKINDIR_LANG), id);
            RelabelWindows();
        }
    }
    SetBool(EPref::StartupMinimized, startMinimized->isChecked());
    // The registration is touched just when the switch differs from the stored value. This has to
    // stand before the write below, after which both would be equal and the change would go
    // unnoticed.
    if (autoStart->isChecked() != thePrefs.GetBool(EPref::AutoStart))
    {
        CShellRegistration shell = CShellRegistration::ForThisProgram();
        if (autoStart->isChecked())
            shell.SetAutoStart();
        else
            shell.RemoveAutoStart();
    }
    SetBool(EPref::AutoStart, autoStart->isChecked());
    SetBool(EPref::BeepOnError, beepOnError->isChecked());
    SetBool(EPref::ConfirmExit, confirmExit->isChecked());
    SetBool(EPref::Splashscreen, splashScreen->isChecked());
    SetBool(EPref::BringToFront, bringToFront->isChecked());
    SetBool(EPref::UpdateNotifyTestClient, versionCheck->isChecked());
    SetBool(EPref::OnlineSignature, onlineSignature->isChecked());
    // Stored even while the version check is off and the slider hidden, so the number of days is
    // kept for later.
    CPreferenceStore::SetValue(EPref::Check4NewVersionDelay, versionCheckDays->value());
    SetBool(EPref::MiniVrix, miniWindow->isChecked());
    SetBool(EPref::PreventStandby, preventStandby->isChecked());
    LoadSettings();
    return CPropertyPage::OnApply();
}
