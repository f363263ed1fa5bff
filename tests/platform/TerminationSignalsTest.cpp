#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace
{
std::vector<int> Deliver(CTerminationSignals& signals, const std::vector<int>& raised)
{
    std::vector<int> received;
    QObject::connect(&signals, &CTerminationSignals::Received,
                     [&](int signalNumber) { received.push_back(signalNumber); });
    for (const int signalNumber : raised)
        raise(signalNumber);
    // Nothing arrives before the main thread's event loop runs.
    EXPECT_TRUE(received.empty());
    const QDeadlineTimer deadline(10000);
    while (received.size() < raised.size() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return received;
}

TEST(TerminationSignals, EachArrivesOnTheMainThreadInTheOrderRaised)
{
    CTerminationSignals signals;
    ASSERT_TRUE(signals.Install());
    const std::vector<int> raised = {SIGTERM, SIGINT, SIGHUP, SIGTERM};
    EXPECT_EQ(Deliver(signals, raised), raised);
}

TEST(TerminationSignals, AfterTheInstanceTheDefaultActionIsBack)
{
    {
        CTerminationSignals signals;
        ASSERT_TRUE(signals.Install());
    }
    struct sigaction current
    {
    };
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        ASSERT_EQ(sigaction(signalNumber, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << signalNumber;
    }
}
} // namespace
