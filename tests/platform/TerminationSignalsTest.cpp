#include "platform/TerminationSignals.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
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
    WaitUntil([&] { return received.size() >= raised.size(); }, 10000);
    return received;
}

TEST(TerminationSignals, TheFirstArrivesOnTheMainThread)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    {
        CTerminationSignals signals;
        ASSERT_TRUE(signals.Install());
        EXPECT_EQ(Deliver(signals, {signalNumber}), std::vector<int>{signalNumber});
    }
}

// A hang-up comes with the session's SIGTERM: neither ends the closing that the other started.
TEST(TerminationSignals, AHangUpNeitherCountsNorEndsTheProcess)
{
    CTerminationSignals signals;
    ASSERT_TRUE(signals.Install());
    EXPECT_EQ(Deliver(signals, {SIGHUP, SIGTERM, SIGHUP}), (std::vector<int>{SIGHUP, SIGTERM, SIGHUP}));
}

// The user insisting: whether the main thread read the first request or is stuck before its event loop, a second
// one ends the process by that signal.
class TerminationSignalsAgain : public ::testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P(TerminationSignalsAgain, ASecondRequestEndsTheProcessAtOnce)
{
    const auto [first, second] = GetParam();
    EXPECT_EXIT(
        {
            CTerminationSignals signals;
            if (!signals.Install())
                _exit(2);
            raise(first);
            raise(second);
            _exit(0);
        },
        ::testing::KilledBySignal(second), "ending at once");
}

std::string PairName(const ::testing::TestParamInfo<std::pair<int, int>>& pair)
{
    return std::string(sigabbrev_np(pair.param.first)) + sigabbrev_np(pair.param.second);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TerminationSignalsAgain,
                         ::testing::Values(std::pair{SIGTERM, SIGTERM}, std::pair{SIGINT, SIGINT},
                                           std::pair{SIGTERM, SIGINT}, std::pair{SIGINT, SIGTERM}),
                         PairName);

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
