/*
 * Puts a recording voice behind the speech functions and checks when they speak, when they refuse
 * and when they make a new voice. The factory given to SetSpeechVoiceFactory counts the voices it
 * makes and points each at the fixture's own list, so texts from successive voices collect in one
 * place. Speaking needs a main dialog and a running application, and the test moves both around
 * its calls.
 */
#include "TestServices.h"
#include "core/registry/MainDialog.h"
#include "platform/speech/Speech.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace
{
// A speech engine that writes down what it was asked to say.
class CRecordingVoice final : public ISpeechVoice
{
public:
    explicit CRecordingVoice(QStringList& spoken) : said(spoken) {}
    bool Speak(const QString& text) override
    {
        said << text;
        return true;
    }

private:
    QStringList& said;
};

class CQuietDialog final : public IMainDialog
{
public:
    void OnClose() override {}
    void OnConsoleThreadEvent(int) override {}
    bool OnCopyData(const SCopyData&) override { return true; }
    bool RecheckUPnPMappings(bool) override { return false; }
};

class SpeechTest : public testing::Test
{
protected:
    // The factory from UseRecordingVoice captures this fixture, so it is taken out before the
    // members it uses are destroyed.
    ~SpeechTest() override { SetSpeechVoiceFactory(nullptr); }

    void UseRecordingVoice()
    {
        SetSpeechVoiceFactory(
            [this]
            {
                ++voicesMade;
                return std::make_unique<CRecordingVoice>(spoken);
            });
    }

    QStringList spoken;
    int voicesMade = 0;
    CQuietDialog dialog;
    CTestServices services;
};

TEST_F(SpeechTest, SpeaksThroughOneVoiceWhileTheMainDialogRuns)
{
    UseRecordingVoice();
    EXPECT_TRUE(IsSpeechAvailable());
    EXPECT_FALSE(SpeakText(QStringLiteral("no dialog yet")));
    services.SetMainDialog(&dialog);
    EXPECT_TRUE(SpeakText(QStringLiteral("Chat message from peer: hello")));
    EXPECT_TRUE(SpeakText(QStringLiteral("Finished downloading: file.iso")));
    EXPECT_EQ(spoken, (QStringList{"Chat message from peer: hello", "Finished downloading: file.iso"}));
    // Only the growth by one after ReleaseSpeech is checked, so the test does not depend on how
    // many voices the calls above needed.
    const int beforeRelease = voicesMade;
    ReleaseSpeech();
    EXPECT_TRUE(SpeakText(QStringLiteral("again")));
    EXPECT_EQ(voicesMade, beforeRelease + 1) << "a released voice is made anew";

    theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
    EXPECT_FALSE(SpeakText(QStringLiteral("closing")));
    // Back to running, so that the refusal after ShutdownSpeech cannot come from the application
    // state.
    theApp.SetAppState(APP_STATE_RUNNING);
    ShutdownSpeech();
    EXPECT_FALSE(IsSpeechAvailable());
    EXPECT_FALSE(SpeakText(QStringLiteral("after shut-down")));
    // Two texts before the release and "again" after it; the refused ones never reached a voice.
    EXPECT_EQ(spoken.size(), 3);
}

TEST_F(SpeechTest, WithoutAVoiceNothingIsSpoken)
{
    // A factory is set here but yields a null voice, which must count as no speech at all.
    SetSpeechVoiceFactory([] { return std::unique_ptr<ISpeechVoice>(); });
    services.SetMainDialog(&dialog);
    EXPECT_FALSE(IsSpeechAvailable());
    EXPECT_FALSE(SpeakText(QStringLiteral("nobody hears this")));
}
} // namespace
