/*
 * Lets the user choose which events raise a notification, which sound goes with it and whether
 * mail is sent, and keeps those choices in thePrefs. OnInitDialog first finds out whether mail can
 * be used, and LoadSettings and OnApply both follow that answer. UpdateEnabling derives the state
 * of the path and mail edits from the radios and the mail box, so it has to run after either of
 * them changes. StoreSoundChoice is shared by OnApply and by OnTestPopup, which borrows the
 * preferences for one popup and then puts them back.
 */
#include "gui/prefs/pages/PPgNotify.h"

#include "app/AppPopupNotifier.h"
#include "app/OvrixApp.h"
#include "core/registry/MainDialog.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "gui/controls/BuddyButton.h"
#include "platform/speech/Speech.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace
{
// Mail needs a system that is not older than XP with service pack 2.
bool IsMailAvailable()
{
    const uint16_t version = CPreferenceStore::GetWindowsVersion();
    // The listed older systems are refused outright and 0x501 depends on its service pack. Any
    // other value counts as able to send mail, so 0x601 gives true through the default branch.
    switch (version)
    {
    case 0x400:
    case 0x40A:
    case 0x45A:
    case 0x401:
    case 0x500:
        return false;
    case 0x501:
        return CPreferenceStore::IsWindowsXPSP2OrLater();
    default:
        return true;
    }
}
} // namespace

CPPgNotify::CPPgNotify(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

bool CPPgNotify::OnInitDialog()
{
    // The answer is kept in a member and must be known before LoadSettings or OnApply runs,
    // because both branch on it.
    mailAvailable = IsMailAvailable();
    auto* layout = new QVBoxLayout(this);
    popupGroup = new QGroupBox(this);
    auto* popup = new QVBoxLayout(popupGroup);
    // The loop takes a reference to the pointer so that it fills the array itself. The other
    // methods index this array with the SOUND_ constants, so a radio's position in it is also its
    // stored number. Sharing one parent makes the radios exclude each other.
    for (QRadioButton*& radio : soundRadios)
    {
        radio = new QRadioButton(popupGroup);
        popup->addWidget(radio);
        connect(radio, &QRadioButton::clicked, this, &CPPgNotify::OnSoundOrMailChoice);
    }
    soundPath = new QLineEdit(popupGroup);
    browseButton = new QPushButton(popupGroup);
    browseButton->resize(22, browseButton->height());
    AttachBuddyButton(browseButton, soundPath);
    SetBrowseFolderIcon(browseIcon, browseButton);
    // Only the radios are in the layout at this point, so index 2 puts the path edit right below
    // the first two of them.
    popup->insertWidget(2, soundPath);
    connect(browseButton, &QPushButton::clicked, this, &CPPgNotify::OnBrowseSound);

    whenGroup = new QGroupBox(this);
    auto* when = new QVBoxLayout(whenGroup);
    onLog = new QCheckBox(whenGroup);
    onChat = new QCheckBox(whenGroup);
    everyChatMessage = new QCheckBox(whenGroup);
    everyChatMessage->setContentsMargins(20, 0, 0, 0);
    onNewDownload = new QCheckBox(whenGroup);
    onDownload = new QCheckBox(whenGroup);
    onNewVersion = new QCheckBox(whenGroup);
    onUrgent = new QCheckBox(whenGroup);
    for (QCheckBox* box : {onLog, onChat, everyChatMessage, onNewDownload, onDownload, onNewVersion, onUrgent})
        when->addWidget(box);

    mailGroup = new QGroupBox(this);
    auto* mail = new QFormLayout(mailGroup);
    sendMail = new QCheckBox(mailGroup);
    mailServerLabel = new QLabel(mailGroup);
    recipientLabel = new QLabel(mailGroup);
    senderLabel = new QLabel(mailGroup);
    mailServer = new QLineEdit(mailGroup);
    recipient = new QLineEdit(mailGroup);
    sender = new QLineEdit(mailGroup);
    mail->addRow(sendMail);
    mail->addRow(mailServerLabel, mailServer);
    mail->addRow(recipientLabel, recipient);
    mail->addRow(senderLabel, sender);
    connect(sendMail, &QCheckBox::clicked, this, &CPPgNotify::OnSoundOrMailChoice);

    testButton = new QPushButton(this);
    connect(testButton, &QPushButton::clicked, this, &CPPgNotify::OnTestPopup);
    auto* top = new QHBoxLayout;
    top->addWidget(popupGroup, 1);
    top->addWidget(whenGroup, 1);
    layout->addLayout(top);
    layout->addWidget(mailGroup);
    layout->addWidget(testButton, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // The sound radios, the mail box and the chat box are not listed here, since their own slots
    // update dependent controls and mark the page as modified.
    ConnectValueChanged({soundPath, mailServer, sender, recipient, onNewDownload, onLog, everyChatMessage, onDownload,
                         onUrgent, onNewVersion});
    connect(onChat, &QCheckBox::clicked, this, &CPPgNotify::OnChatCheck);
    return CPropertyPage::OnInitDialog();
}

void CPPgNotify::LoadSettings()
{
    if (!HasWindow())
        return;
    const int64_t sound = thePrefs.GetInt(EPref::NotifierUseSound);
    // A stored number other than SOUND_FILE or SOUND_SPEAK selects SOUND_NONE, so an unexpected
    // preference value cannot index outside the array.
    soundRadios[sound == SOUND_FILE ? SOUND_FILE : sound == SOUND_SPEAK ? SOUND_SPEAK : SOUND_NONE]->setChecked(true);
    onLog->setChecked(thePrefs.GetBool(EPref::NotifyOnLog));
    onChat->setChecked(thePrefs.GetBool(EPref::NotifyOnChat));
    everyChatMessage->setChecked(thePrefs.GetBool(EPref::NotifierPopEveryChatMessage));
    onNewDownload->setChecked(thePrefs.GetBool(EPref::NotifyOnNewDownload));
    onDownload->setChecked(thePrefs.GetBool(EPref::NotifyOnDownload));
    onNewVersion->setChecked(thePrefs.GetBool(EPref::NotifierPopNewVersion));
    onUrgent->setChecked(thePrefs.GetBool(EPref::NotifyOnImportantError));
    // Setting a check from code does not emit clicked, so OnChatCheck will not run and the
    // dependent box is enabled or disabled here. A disabled box keeps its check, and OnApply still
    // stores it.
    everyChatMessage->setEnabled(onChat->isChecked());
    soundPath->setText(thePrefs.GetText(EPref::NotifierSoundPath));
    if (mailAvailable)
    {
        mailServer->setText(thePrefs.GetText(EPref::NotifierMailServer));
        recipient->setText(thePrefs.GetText(EPref::NotifierMailRecipient));
        sender->setText(thePrefs.GetText(EPref::NotifierMailSender));
        sendMail->setChecked(thePrefs.GetBool(EPref::NotifierSendMail));
    }
    else
    {
        // With the mail box unchecked, UpdateEnabling below also disables the three mail edits,
        // which is why the loop leaves them out.
        sendMail->setChecked(false);
        for (QWidget* control : std::initializer_list<QWidget*>{mailGroup, sendMail, mailServerLabel, recipientLabel,
                                                                senderLabel})
            control->setEnabled(false);
    }
    // This reads the radios and the mail box, so it has to come after both have been set.
    UpdateEnabling();
    // The speech radio can be greyed out while it is still checked, if speech was stored earlier
    // and is no longer available. StoreSoundChoice covers that case.
    soundRadios[SOUND_SPEAK]->setEnabled(IsSpeechAvailable());
}

void CPPgNotify::UpdateEnabling()
{
    soundPath->setEnabled(soundRadios[SOUND_FILE]->isChecked());
    browseButton->setEnabled(soundRadios[SOUND_FILE]->isChecked());
    for (QLineEdit* edit : {mailServer, recipient, sender})
        edit->setEnabled(sendMail->isChecked());
}

void CPPgNotify::OnChatCheck()
{
    everyChatMessage->setEnabled(onChat->isChecked());
    SetModified(true);
}

// One slot serves both the sound radios and the mail box, because UpdateEnabling works out all
// dependent edits from their current state and does not need to know which was clicked.
void CPPgNotify::OnSoundOrMailChoice()
{
    UpdateEnabling();
    SetModified(true);
}

void CPPgNotify::OnBrowseSound()
{
    const QString chosen = QFileDialog::getOpenFileName(this, {}, soundPath->text(),
                                                        QStringLiteral("Audio-Files (*.wav)"));
    // Cancelling the dialog returns an empty string; the old path then stays and the page is not
    // marked as modified.
    if (chosen.isEmpty())
        return;
    soundPath->setText(chosen);
    SetModified(true);
}

void CPPgNotify::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(578));
    soundRadios[SOUND_FILE]->setText(LoadResourceString(573));
    soundRadios[SOUND_NONE]->setText(LoadResourceString(1412));
    soundRadios[SOUND_SPEAK]->setText(LoadResourceString(1398));
    onLog->setText(LoadResourceString(574));
    onChat->setText(LoadResourceString(575));
    everyChatMessage->setText(LoadResourceString(576));
    onDownload->setText(LoadResourceString(577) + QStringLiteral(" (*)"));
    onNewDownload->setText(LoadResourceString(1086));
    popupGroup->setTitle(LoadResourceString(579));
    onUrgent->setText(LoadResourceString(627) + QStringLiteral(" (*)"));
    onNewVersion->setText(LoadResourceString(766));
    whenGroup->setTitle(LoadResourceString(580));
    mailGroup->setTitle(LoadResourceString(1408) + QStringLiteral(" (*)"));
    mailServerLabel->setText(LoadResourceString(1409));
    recipientLabel->setText(LoadResourceString(1413));
    senderLabel->setText(LoadResourceString(1410));
    sendMail->setText(LoadResourceString(1414));
    testButton->setText(LoadResourceString(1519));
}

// Writes the path and the sound kind from the widgets. OnTestPopup saves and restores exactly
// these two preferences around its call, so a further one written here would have to be added
// there too.
void CPPgNotify::StoreSoundChoice()
{
    // The path is stored whichever radio is checked, so switching to no sound and back does not
    // lose the chosen file.
    thePrefs.SetValue(EPref::NotifierSoundPath, soundPath->text());
    // SOUND_NONE remains if no radio matches, or if speech is checked but not available.
    int choice = SOUND_NONE;
    if (soundRadios[SOUND_FILE]->isChecked())
        choice = SOUND_FILE;
    else if (soundRadios[SOUND_SPEAK]->isChecked() && IsSpeechAvailable())
        choice = SOUND_SPEAK;
    thePrefs.SetValue(EPref::NotifierUseSound, choice);
}

bool CPPgNotify::OnApply()
{
    thePrefs.SetValue(EPref::NotifyOnDownload, onDownload->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::NotifyOnNewDownload, onNewDownload->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::NotifyOnChat, onChat->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::NotifyOnLog, onLog->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::NotifyOnImportantError, onUrgent->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::NotifierPopEveryChatMessage, everyChatMessage->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::NotifierPopNewVersion, onNewVersion->isChecked() ? 1 : 0);
    // Without mail support LoadSettings never fills the edits, so storing them would overwrite the
    // saved server and addresses with blanks.
    if (mailAvailable)
    {
        thePrefs.SetValue(EPref::NotifierMailServer, mailServer->text());
        thePrefs.SetValue(EPref::NotifierMailSender, sender->text());
        thePrefs.SetValue(EPref::NotifierMailRecipient, recipient->text());
        thePrefs.SetValue(EPref::NotifierSendMail, sendMail->isChecked() ? 1 : 0);
    }
    StoreSoundChoice();
    // The test reads the preference back, so it has to follow StoreSoundChoice. A speech radio
    // that was checked but unavailable has become SOUND_NONE by then, and speech is released as
    // well.
    if (thePrefs.GetInt(EPref::NotifierUseSound) != SOUND_SPEAK)
        ReleaseSpeech();
    return CPropertyPage::OnApply();
}

void CPPgNotify::OnTestPopup()
{
    // The popup is shown with the sound settings now on the page, even if they have not been
    // applied. The three preferences touched on the way are kept as QVariant and go back
    // unchanged.
    const QVariant urgent = thePrefs.GetValue(EPref::NotifyOnImportantError);
    const QVariant sound = thePrefs.GetValue(EPref::NotifierUseSound);
    const QVariant path = thePrefs.GetValue(EPref::NotifierSoundPath);
    // The test popup is of the important error kind, so that kind is switched on for the call,
    // whatever the user has chosen.
    thePrefs.SetValue(EPref::NotifyOnImportantError, 1);
    StoreSoundChoice();
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->ShowPopupNotification(
            CAppPopupNotifier::KIND_IMPORTANT_ERROR,
            FormatPrintf(LoadResourceString(140).toUtf8().constData(), CPreferenceStore::GetAppVersionText()));
    // The values are put back even when there was no main dialog to show the popup. Code that
    // reads them after this sees the stored settings, not the ones being tried out.
    thePrefs.SetValue(EPref::NotifyOnImportantError, urgent);
    thePrefs.SetValue(EPref::NotifierUseSound, sound);
    thePrefs.SetValue(EPref::NotifierSoundPath, path);
}
