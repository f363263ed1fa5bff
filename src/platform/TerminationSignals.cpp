#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
constexpr std::array TERMINATION_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, which may run on any thread; the pipe is non-blocking so that a full pipe (signals
// arriving faster than the main thread reads) only drops repeats.
volatile sig_atomic_t writeFd = -1;
// The first request starts the orderly close; once the program is closing (or still starting, when nothing reads
// the pipe yet) a further SIGINT or SIGTERM after one of those is the user insisting, and ends the process at once by
// the signal itself. Nothing the program is stuck on can make it unkillable short of SIGKILL that way. A hang-up
// neither counts nor ends it: it comes with the session's own SIGTERM, which must not cut the saves short.
volatile sig_atomic_t userRequests = 0;
volatile sig_atomic_t anyRequest = 0;

void TerminationHandler(int signalNumber)
{
    const int savedErrno = errno;
    const bool insisting = signalNumber == SIGINT || signalNumber == SIGTERM;
    if (insisting && userRequests != 0)
    {
        static const char notice[] = "Termination requested again: ending at once\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, notice, sizeof(notice) - 1);
        signal(signalNumber, SIG_DFL);
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, signalNumber);
        // Blocked while its handler runs: unblocked, the raised signal takes its default action right here.
        raise(signalNumber);
        pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    }
    if (insisting)
        userRequests = 1;
    anyRequest = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (writeFd >= 0) [[maybe_unused]]
        const ssize_t ignored = write(writeFd, &byte, 1);
    errno = savedErrno;
}
} // namespace

CTerminationSignals::CTerminationSignals() = default;

CTerminationSignals::~CTerminationSignals()
{
    Uninstall();
}

bool CTerminationSignals::Install()
{
    if (installed)
        return true;
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    writeFd = pipeFds[1];
    userRequests = 0;
    anyRequest = 0;
    notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &CTerminationSignals::ReadSignals);

    struct sigaction action
    {
    };
    action.sa_handler = TerminationHandler;
    action.sa_flags = SA_RESTART;
    // One handler at a time, so that two different requests arriving together still count as two.
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : TERMINATION_SIGNALS)
        sigaddset(&action.sa_mask, signalNumber);
    installed = true;
    for (const int signalNumber : TERMINATION_SIGNALS)
    {
        if (sigaction(signalNumber, &action, nullptr) != 0)
        {
            Uninstall();
            return false;
        }
    }
    return true;
}

bool CTerminationSignals::Requested()
{
    return anyRequest != 0;
}

void CTerminationSignals::Uninstall()
{
    if (!installed)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : TERMINATION_SIGNALS)
        sigaction(signalNumber, &action, nullptr);
    writeFd = -1;
    notifier.reset();
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    installed = false;
}

void CTerminationSignals::ReadSignals()
{
    unsigned char byte = 0;
    while (read(pipeFds[0], &byte, 1) == 1)
        Q_EMIT Received(byte);
}
