/*
 * Keeps one process-wide speech state: a factory, the voice it made, the cached answer on
 * availability and a shutdown mark. Speaking makes the voice on demand and keeps it until it is
 * released. The functions take no lock, so they rely on being called from one thread.
 */
#include "platform/speech/Speech.h"

#include "core/registry/ServiceRegistry.h"

#include <QProcess>
#include <QStandardPaths>

#include <optional>

#ifdef OVRIX_HAVE_TEXTTOSPEECH
#include <QTextToSpeech>
#endif

namespace
{
#ifdef OVRIX_HAVE_TEXTTOSPEECH
class CTextToSpeechVoice final : public ISpeechVoice
{
public:
    // An engine without a single voice counts as unusable, which lets MakeSystemVoice go on to the
    // speaker programs.
    bool IsReady() const { return engine.state() != QTextToSpeech::Error && !engine.availableVoices().isEmpty(); }
    bool Speak(const QString& text) override
    {
        if (engine.state() == QTextToSpeech::Error)
            return false;
        engine.say(text);
        // The state is read again because say returns nothing, and a failure shows only there.
        return engine.state() != QTextToSpeech::Error;
    }

private:
    QTextToSpeech engine;
};
#endif

// The desktop's speakers on PATH: the speech dispatcher's client, else eSpeak NG.
class CSpeakerProgramVoice final : public ISpeechVoice
{
public:
    explicit CSpeakerProgramVoice(QString speaker) : program(std::move(speaker)) {}
    bool Speak(const QString& text) override
    {
        // The text is an argument after "--", never an option or a shell word.
        return QProcess::startDetached(program, {QStringLiteral("--"), text});
    }

private:
    QString program;
};

std::unique_ptr<ISpeechVoice> MakeSystemVoice()
{
#ifdef OVRIX_HAVE_TEXTTOSPEECH
    auto voice = std::make_unique<CTextToSpeechVoice>();
    if (voice->IsReady())
        return voice;
#endif
    // Tried in this order; the first one found wins, and its full path is kept so that speaking
    // needs no new search.
    for (const char* name : {"spd-say", "espeak-ng"})
        if (const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name)); !path.isEmpty())
            return std::make_unique<CSpeakerProgramVoice>(path);
    return nullptr;
}

struct SSpeechState
{
    SpeechVoiceFactory factory = MakeSystemVoice;
    std::unique_ptr<ISpeechVoice> voice;
    // Empty until the first question, then kept even when the voice is released.
    std::optional<bool> available;
    bool shutDown = false;
};

SSpeechState& Speech()
{
    static SSpeechState state;
    return state;
}
} // namespace

void SetSpeechVoiceFactory(SpeechVoiceFactory factory)
{
    SSpeechState& state = Speech();
    // Resets everything, the shutdown mark included, so speech can start again after
    // ShutdownSpeech. An empty factory brings back the default one.
    state = SSpeechState{};
    state.factory = factory ? std::move(factory) : SpeechVoiceFactory(MakeSystemVoice);
}

bool IsSpeechAvailable()
{
    SSpeechState& state = Speech();
    if (state.shutDown)
        return false;
    // Without a voice at hand one is made as a test and dropped at once; only the answer stays.
    if (!state.available)
        state.available = state.voice != nullptr || state.factory() != nullptr;
    return *state.available;
}

bool SpeakText(const QString& text)
{
    SSpeechState& state = Speech();
    if (!theApp.ovrixdlg || theApp.GetAppState() != APP_STATE_RUNNING || state.shutDown)
        return false;
    // A factory that returned null is asked again on the next call.
    if (!state.voice)
        state.voice = state.factory();
    return state.voice && state.voice->Speak(text);
}

void ReleaseSpeech()
{
    Speech().voice.reset();
}

void ShutdownSpeech()
{
    ReleaseSpeech();
    Speech().shutDown = true;
}
