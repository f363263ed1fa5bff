/*
 * Plays notification sounds by running an external player as a child process, and passes speech on
 * to SpeakText. PlayFile and PlayEvent choose a player and go through Play, which keeps the one
 * child in playing. Get returns the output given to Set, or a built-in one made on first use.
 */
#include "platform/SoundOutput.h"

#include "platform/speech/Speech.h"

#include <QProcess>
#include <QStandardPaths>

namespace
{
// Not owned: an object given to Set must outlive its use here, or be replaced first.
ISoundOutput* current = nullptr;

QString FindProgram(std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        // The order of names is the preference: aplay is tried when paplay is not found.
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}
} // namespace

CDesktopSoundOutput::CDesktopSoundOutput() = default;

CDesktopSoundOutput::~CDesktopSoundOutput()
{
    if (playing)
    {
        playing->kill();
        playing->waitForFinished(1000);
    }
}

ISoundOutput& CDesktopSoundOutput::Get()
{
    static CDesktopSoundOutput desktop;
    return current ? *current : desktop;
}

void CDesktopSoundOutput::Set(ISoundOutput* output)
{
    current = output;
}

bool CDesktopSoundOutput::Play(const QString& program, const QStringList& arguments, bool interrupt)
{
    if (program.isEmpty())
        return false;
    if (playing && playing->state() != QProcess::NotRunning)
    {
        // A skipped sound also returns true: a player is running, though not for this sound.
        if (!interrupt)
            return true;
        playing->kill();
        playing->waitForFinished(1000);
    }
    playing = std::make_unique<QProcess>();
    playing->setStandardOutputFile(QProcess::nullDevice());
    playing->setStandardErrorFile(QProcess::nullDevice());
    playing->start(program, arguments);
    // Blocks the caller for up to a second, until the player has started or failed to.
    return playing->waitForStarted(1000);
}

void CDesktopSoundOutput::PlayFile(const QString& path, bool interrupt)
{
    Play(FindProgram({"paplay", "aplay"}), {path}, interrupt);
}

void CDesktopSoundOutput::PlayEvent(const QString& eventName, bool interrupt)
{
    Play(FindProgram({"canberra-gtk-play"}), {QStringLiteral("-i"), eventName}, interrupt);
}

bool CDesktopSoundOutput::Speak(const QString& text)
{
    return SpeakText(text);
}
