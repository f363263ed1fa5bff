#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as an event of the main thread. The handler only writes the signal number into a
// pipe; the main thread reads it back and emits Received, where the orderly shut-down can run.
class CTerminationSignals final : public QObject
{
    Q_OBJECT

public:
    CTerminationSignals();
    ~CTerminationSignals() override;
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

    // Installs the handlers; false when the pipe or a handler could not be set up. One instance at a time.
    bool Install();
    // Whether any of the three arrived since Install: for a start-up that has no event loop yet to hear of it.
    static bool Requested();

Q_SIGNALS:
    void Received(int signalNumber);

private:
    void ReadSignals();
    void Uninstall();

    int pipeFds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    bool installed = false;
};
