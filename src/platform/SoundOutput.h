#pragma once

#include <QString>

#include <memory>

class QProcess;

// The sounds and the speech of the pop-up notifications. One sound plays at a time: a sound that may interrupt
// stops the one playing, any other is skipped while one plays.
class ISoundOutput
{
public:
    virtual ~ISoundOutput() = default;
    virtual void PlayFile(const QString& path, bool interrupt) = 0;
    // A sound of the desktop's sound theme by its event name.
    virtual void PlayEvent(const QString& eventName, bool interrupt) = 0;
    // False when nothing can speak.
    virtual bool Speak(const QString& text) = 0;
};

// The desktop's players: paplay or aplay for files, canberra-gtk-play for theme events, spd-say or espeak-ng for
// speech, whichever PATH holds.
class CDesktopSoundOutput final : public ISoundOutput
{
public:
    CDesktopSoundOutput();
    ~CDesktopSoundOutput() override;

    void PlayFile(const QString& path, bool interrupt) override;
    void PlayEvent(const QString& eventName, bool interrupt) override;
    bool Speak(const QString& text) override;

    // The output the program uses; null puts the desktop's back.
    static ISoundOutput& Get();
    static void Set(ISoundOutput* output);

private:
    bool Play(const QString& program, const QStringList& arguments, bool interrupt);

    std::unique_ptr<QProcess> playing;
};
