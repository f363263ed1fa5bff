/*
 * Moves the chat message and file comment options between thePrefs and a set of check boxes and
 * text edits. OnInitDialog builds the widgets and wires them before handing over to the base
 * class, LoadSettings fills them, and OnApply writes them back and then loads again. The captcha
 * box depends on the spam filter box, and OnSpamFilterCheck keeps that rule for clicks and loads
 * alike. LoadSettings and Localize do nothing while there is no window, because the widgets they
 * touch are created in OnInitDialog.
 */
#include "gui/prefs/pages/PPgMessages.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/chat/ChatSelector.h"
#include "gui/chat/ChatWnd.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CPPgMessages::CPPgMessages(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

QString CPPgMessages::NormaliseCommentFilter(const QString& typed)
{
    // The filter is stored as lower-case pieces joined by '|'. Typing "Foo| BAR||baz" splits into
    // "foo", " bar" and "baz", and comes back as "foo|bar|baz".
    QStringList pieces = typed.toLower().split(u'|', Qt::SkipEmptyParts);
    for (QString& piece : pieces)
        piece = piece.trimmed();
    return pieces.join(u'|');
}

bool CPPgMessages::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    messagesGroup = new QGroupBox(this);
    auto* messages = new QVBoxLayout(messagesGroup);
    messageFilterLabel = new QLabel(messagesGroup);
    messageFilter = new QLineEdit(messagesGroup);
    friendsOnly = new QCheckBox(messagesGroup);
    validSources = new QCheckBox(messagesGroup);
    spamFilter = new QCheckBox(messagesGroup);
    captchas = new QCheckBox(messagesGroup);
    smileys = new QCheckBox(messagesGroup);
    for (QWidget* control : std::initializer_list<QWidget*>{messageFilterLabel, messageFilter, friendsOnly,
                                                             validSources, spamFilter, captchas, smileys})
        messages->addWidget(control);
    captchas->setContentsMargins(20, 0, 0, 0);
    commentsGroup = new QGroupBox(this);
    auto* comments = new QVBoxLayout(commentsGroup);
    commentFilterLabel = new QLabel(commentsGroup);
    commentFilter = new QLineEdit(commentsGroup);
    ratings = new QCheckBox(commentsGroup);
    comments->addWidget(commentFilterLabel);
    comments->addWidget(commentFilter);
    comments->addWidget(ratings);
    layout->addWidget(messagesGroup);
    layout->addWidget(commentsGroup);
    layout->addStretch(1);

    // The spam filter box is left out of this list because its own slot marks the page as
    // modified.
    ConnectValueChanged({messageFilter, commentFilter, smileys, captchas, ratings, validSources, friendsOnly});
    connect(spamFilter, &QCheckBox::clicked, this, &CPPgMessages::OnSpamFilterCheck);
    return CPropertyPage::OnInitDialog();
}

void CPPgMessages::LoadSettings()
{
    if (!HasWindow())
        return;
    friendsOnly->setChecked(thePrefs.GetBool(EPref::MessagesFromFriendsOnly));
    validSources->setChecked(thePrefs.GetBool(EPref::MessageFromValidSourcesOnly));
    spamFilter->setChecked(thePrefs.GetBool(EPref::AdvancedSpamFilter));
    // The box shows a check only if both preferences are on. With the spam filter off and captchas
    // stored as 1 it appears unchecked, and the next apply stores 0.
    captchas->setChecked(thePrefs.GetBool(EPref::AdvancedSpamFilter) && thePrefs.GetBool(EPref::MessageUseCaptchas));
    smileys->setChecked(thePrefs.GetBool(EPref::MessageEnableSmileys));
    ratings->setChecked(thePrefs.GetBool(EPref::IndicateRatings));
    messageFilter->setText(thePrefs.GetText(EPref::MessageFilter));
    commentFilter->setText(thePrefs.GetText(EPref::CommentFilter));
    // setChecked does not emit clicked, so the slot is called by hand to bring the captcha box in
    // line. It also marks the page modified, which is why OnApply resets that flag after loading.
    OnSpamFilterCheck();
}

void CPPgMessages::OnSpamFilterCheck()
{
    captchas->setEnabled(spamFilter->isChecked());
    // The check is removed, not just greyed out, so turning the spam filter back on does not bring
    // the captcha choice back.
    if (!spamFilter->isChecked())
        captchas->setChecked(false);
    SetModified(true);
}

void CPPgMessages::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(1500));
    commentFilterLabel->setText(LoadResourceString(819));
    commentsGroup->setTitle(LoadResourceString(786));
    ratings->setText(LoadResourceString(807));
    messageFilterLabel->setText(LoadResourceString(791));
    messagesGroup->setTitle(LoadResourceString(386));
    friendsOnly->setText(LoadResourceString(897));
    validSources->setText(LoadResourceString(898));
    captchas->setText(LoadResourceString(1545));
    spamFilter->setText(LoadResourceString(1046));
    smileys->setText(LoadResourceString(1541));
}

bool CPPgMessages::OnApply()
{
    thePrefs.SetValue(EPref::MessagesFromFriendsOnly, friendsOnly->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::MessageFromValidSourcesOnly, validSources->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::AdvancedSpamFilter, spamFilter->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::IndicateRatings, ratings->isChecked() ? 1 : 0);
    thePrefs.SetValue(EPref::MessageUseCaptchas, captchas->isChecked() ? 1 : 0);
    // The old value has to be read before the next line overwrites it, as an open chat window is
    // told about smileys only when the setting really changed.
    const bool smileysBefore = thePrefs.GetBool(EPref::MessageEnableSmileys);
    thePrefs.SetValue(EPref::MessageEnableSmileys, smileys->isChecked() ? 1 : 0);
    if (CChatWnd* chat = CChatWnd::GetInstance(); chat && smileysBefore != smileys->isChecked())
        chat->GetChatSelector().SetSmileyUseAll(smileys->isChecked());
    thePrefs.SetValue(EPref::MessageFilter, messageFilter->text());
    // Only the comment filter is normalised; the message filter above is stored exactly as typed.
    const QString comments = NormaliseCommentFilter(commentFilter->text());
    thePrefs.SetValue(EPref::CommentFilter, comments);
    // Loading again puts the normalised comment filter into the edit, so the user sees what was
    // stored.
    LoadSettings();
    SetModified(false);
    return CPropertyPage::OnApply();
}
