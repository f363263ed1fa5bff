/*
 * Feeds sequences of Kademlia states to the state log and compares the lines it writes with the
 * expected ones. Each case carries its states and lines, and one parameterised test runs them all
 * with a fresh log and capture, so no state passes from one case to the next.
 */
#include "app/KademliaStateLog.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using SState = CKademliaStateLog::SState;

struct SStateCase
{
    const char* name;
    std::vector<SState> states;
    QStringList lines;
};

class KademliaStateLogTest : public ::testing::TestWithParam<SStateCase>
{
};

// Each change is said once, however often the unchanged state is looked at.
TEST_P(KademliaStateLogTest, SaysEachChangeOnce)
{
    // Created before anything is observed, so that it receives the first line too.
    CLogCapture capture;
    CKademliaStateLog log;
    for (const SState& state : GetParam().states)
    {
        log.Observe(state);
        // The second look at the same state must add nothing; a repeated line would make the lists
        // differ.
        log.Observe(state);
    }
    EXPECT_EQ(capture.lines, GetParam().lines);
}

// Equal to what a new log starts from, so observing it first writes no line.
const SState OFF{};
// The second value selects firewalled or open in the connected line, the third reports the buddy.
const SState FIREWALLED{true, true, false};
const SState OPEN{true, false, false};
const SState WITH_BUDDY{true, true, true};

// One observation can bring two lines, the connection before the buddy: starting with WITH_BUDDY
// writes both, and going on to OFF takes both back in the same order.
INSTANTIATE_TEST_SUITE_P(
    Cases, KademliaStateLogTest,
    ::testing::Values(SStateCase{"NothingBeforeTheFirstConnection", {OFF}, {}},
                      SStateCase{"ConnectsFirewalledThenOpens",
                                 {OFF, FIREWALLED, OPEN},
                                 {"Kademlia connected: firewalled", "Kademlia connected: open"}},
                      SStateCase{"OpenThenFirewalledAgain",
                                 {OPEN, FIREWALLED},
                                 {"Kademlia connected: open", "Kademlia connected: firewalled"}},
                      SStateCase{"BuddyComesAndGoes",
                                 {FIREWALLED, WITH_BUDDY, FIREWALLED},
                                 {"Kademlia connected: firewalled", "Kademlia buddy connected",
                                  "Kademlia buddy lost"}},
                      SStateCase{"DisconnectLosesTheBuddyToo",
                                 {WITH_BUDDY, OFF},
                                 {"Kademlia connected: firewalled", "Kademlia buddy connected",
                                  "Kademlia disconnected", "Kademlia buddy lost"}}),
    [](const ::testing::TestParamInfo<SStateCase>& caseInfo) { return std::string(caseInfo.param.name); });
} // namespace
