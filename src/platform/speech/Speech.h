#pragma once

#include <QString>

#include <functional>
#include <memory>

// One voice of the system's speech engine.
class ISpeechVoice
{
public:
    virtual ~ISpeechVoice() = default;
    // Starts speaking the text as plain words and returns at once; false when the engine refused it.
    virtual bool Speak(const QString& text) = 0;
};

// Makes a voice; null when the engine has none. The default makes one of Qt's text-to-speech engine when the
// program was built with it and it has a voice, else one of the desktop's speaker programs (spd-say, espeak-ng).
using SpeechVoiceFactory = std::function<std::unique_ptr<ISpeechVoice>()>;
void SetSpeechVoiceFactory(SpeechVoiceFactory factory);

// The pop-ups' speech output, process-wide and on the GUI thread only. False after ShutdownSpeech; else whether a
// voice exists or can be made (asked once).
bool IsSpeechAvailable();
// False without a main dialog, while the program shuts down, after ShutdownSpeech, or when no voice can be made;
// the voice is made on the first call.
bool SpeakText(const QString& text);
// The next SpeakText makes its voice anew (the speech option changed).
void ReleaseSpeech();
// Releases the voice and refuses all later speech.
void ShutdownSpeech();
