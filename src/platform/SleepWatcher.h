#pragma once

#include <QObject>
#include <QString>

// Tells when the machine is about to sleep and when it woke up, from the session manager's PrepareForSleep
// signal (systemd-logind on the system bus). Without a session manager it never tells anything.
class CSleepWatcher final : public QObject
{
    Q_OBJECT

public:
    CSleepWatcher();
    ~CSleepWatcher() override;

    bool IsListening() const { return listening; }

Q_SIGNALS:
    void Suspending();
    void Resumed();

private Q_SLOTS:
    void OnPrepareForSleep(bool sleeping);

private:
    QString busName;
    bool listening = false;
};
