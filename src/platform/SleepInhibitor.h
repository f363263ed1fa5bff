#pragma once

#include <QObject>
#include <QString>

// Keeps the machine from going to sleep while the program works, through a delay-free inhibitor lock of the
// session manager (systemd-logind on the system bus). Without a session manager nothing happens.
class CSleepInhibitor final : public QObject
{
    Q_OBJECT

public:
    CSleepInhibitor() = default;
    ~CSleepInhibitor() override;
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    // Asks for the lock unless it is held or asked for; the answer arrives on the event loop.
    void Take();
    // Gives the lock back, or drops it as soon as a pending request is answered.
    void Release();
    bool IsHeld() const { return lockFd >= 0; }

Q_SIGNALS:
    // The session manager's answer to Take: whether the lock is now held.
    void Answered(bool held);

private:
    QString busName;
    int lockFd = -1;
    bool requested = false;
    bool wanted = false;
};
