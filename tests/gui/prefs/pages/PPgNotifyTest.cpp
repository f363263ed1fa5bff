#include "PageTestKit.h"
#include "core/registry/MainDialog.h"
#include "gui/prefs/pages/PPgNotify.h"
#include "platform/speech/Speech.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{
class CNoVoice final : public ISpeechVoice
{
public:
    bool Speak(const QString&) override { return true; }
};

// The main dialog's side of a pop-up: what it was asked to show, with the sound settings at that moment.
class CPopupRecorder final : public IMainDialog
{
public:
    void OnClose() override {}
    void OnConsoleThreadEvent(int) override {}
    bool OnCopyData(const SCopyData&) override { return true; }
    bool RecheckUPnPMappings(bool) override { return false; }
    void ShowPopupNotification(int kind, const QString& text, const QString&) override
    {
        kinds.push_back(kind);
        texts.append(text);
        soundModes.push_back(int(thePrefs.GetInt(EPref::NotifierUseSound)));
        soundPaths.append(thePrefs.GetText(EPref::NotifierSoundPath));
        urgentOn.push_back(thePrefs.GetBool(EPref::NotifyOnImportantError));
    }

    std::vector<int> kinds;
    QStringList texts;
    std::vector<int> soundModes;
    QStringList soundPaths;
    std::vector<bool> urgentOn;
};

class PPgNotifyTest : public PageTest
{
protected:
    ~PPgNotifyTest() override { SetSpeechVoiceFactory(nullptr); }
};

TEST_F(PPgNotifyTest, WithoutSpeechSpeakIsGreyedAndAStoredTwoBecomesNone)
{
    SetSpeechVoiceFactory([] { return std::unique_ptr<ISpeechVoice>(); });
    thePrefs.SetValue(EPref::NotifierUseSound, 2);
    CPPgNotify page;
    Show(page);
    EXPECT_FALSE(page.GetSoundRadio(CPPgNotify::SOUND_SPEAK)->isEnabled());
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(thePrefs.GetInt(EPref::NotifierUseSound), 0);
}

TEST_F(PPgNotifyTest, WithSpeechSpeakIsKept)
{
    SetSpeechVoiceFactory([] { return std::unique_ptr<ISpeechVoice>(new CNoVoice); });
    thePrefs.SetValue(EPref::NotifierUseSound, 2);
    CPPgNotify page;
    Show(page);
    EXPECT_TRUE(page.GetSoundRadio(CPPgNotify::SOUND_SPEAK)->isEnabled());
    EXPECT_TRUE(page.GetSoundRadio(CPPgNotify::SOUND_SPEAK)->isChecked());
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(thePrefs.GetInt(EPref::NotifierUseSound), 2);
}

TEST_F(PPgNotifyTest, TestPlaysTheEditedSoundAndKeepsTheStoredOne)
{
    CPopupRecorder dialog;
    services.SetMainDialog(&dialog);
    thePrefs.SetValue(EPref::NotifierUseSound, 0);
    thePrefs.SetValue(EPref::NotifierSoundPath, u"/stored/old.wav"_s);
    thePrefs.SetValue(EPref::NotifyOnImportantError, 0);
    CPPgNotify page;
    Show(page);
    EXPECT_FALSE(page.GetSoundPathEdit()->isEnabled());
    page.GetSoundRadio(CPPgNotify::SOUND_FILE)->click();
    EXPECT_TRUE(page.GetSoundPathEdit()->isEnabled());
    page.GetSoundPathEdit()->setText(u"/edited/new sound.wav"_s);
    page.GetTestButton()->click();

    ASSERT_EQ(dialog.kinds.size(), 1u);
    EXPECT_EQ(dialog.kinds[0], 5);
    EXPECT_EQ(dialog.texts[0], u"Ovrix Version %1 ready"_s.arg(CPreferenceStore::GetAppVersionText()));
    EXPECT_EQ(dialog.soundModes[0], 1);
    EXPECT_EQ(dialog.soundPaths[0], u"/edited/new sound.wav"_s);
    EXPECT_TRUE(dialog.urgentOn[0]);
    EXPECT_EQ(thePrefs.GetText(EPref::NotifierSoundPath), u"/stored/old.wav"_s);
    EXPECT_EQ(thePrefs.GetInt(EPref::NotifierUseSound), 0);
    EXPECT_FALSE(thePrefs.GetBool(EPref::NotifyOnImportantError));
}

TEST_F(PPgNotifyTest, EveryChatMessageGreysWithChatSessionsAndKeepsItsValue)
{
    thePrefs.SetValue(EPref::NotifyOnChat, 1);
    thePrefs.SetValue(EPref::NotifierPopEveryChatMessage, 1);
    CPPgNotify page;
    Show(page);
    EXPECT_TRUE(page.GetEveryChatMessageCheck()->isEnabled());
    page.GetChatCheck()->click();
    EXPECT_FALSE(page.GetEveryChatMessageCheck()->isEnabled());
    EXPECT_TRUE(page.GetEveryChatMessageCheck()->isChecked());
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(thePrefs.GetBool(EPref::NotifyOnChat));
    EXPECT_TRUE(thePrefs.GetBool(EPref::NotifierPopEveryChatMessage));
}

TEST_F(PPgNotifyTest, TheMailFieldsFollowTheirBox)
{
    thePrefs.SetValue(EPref::NotifierSendMail, 0);
    CPPgNotify page;
    Show(page);
    EXPECT_FALSE(page.GetMailServerEdit()->isEnabled());
    page.GetSendMailCheck()->click();
    EXPECT_TRUE(page.GetMailServerEdit()->isEnabled());
    page.GetMailServerEdit()->setText(u"smtp.example.lan"_s);
    ASSERT_TRUE(page.OnApply());
    EXPECT_TRUE(thePrefs.GetBool(EPref::NotifierSendMail));
    EXPECT_EQ(thePrefs.GetText(EPref::NotifierMailServer), u"smtp.example.lan"_s);
}

TEST_F(PPgNotifyTest, Screenshot)
{
    thePrefs.SetValue(EPref::NotifierUseSound, 1);
    thePrefs.SetValue(EPref::NotifierSoundPath, u"/usr/share/sounds/notify.wav"_s);
    CPPgNotify page;
    Show(page);
    KeepControlScreenshot(page, u"prefs-notify"_s);
}
} // namespace
