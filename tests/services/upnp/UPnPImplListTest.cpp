/*
 * Tests the order in which the list tries its implementations, and how the base class posts
 * results and adds a late web port. Implementations that answer at once replace the real ones, so
 * no gateway is needed. The settings are kept in a static store that outlasts a test, so the
 * fixture puts them back. Results travel as posted events and reach the window only when the test
 * sends them.
 */
#include "core/settings/PreferenceStore.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"
#include "services/upnp/AnsweringUPnPImpl.h"
#include "services/upnp/UPnPResultWindow.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The list holds them in the order of the ids. They are set to fail, which does not matter here,
// as the list tests start no discovery.
std::list<std::unique_ptr<CUPnPImpl>> Implementations(std::initializer_list<int32_t> ids)
{
    std::list<std::unique_ptr<CUPnPImpl>> implementations;
    for (int32_t id : ids)
        implementations.push_back(std::make_unique<CAnsweringImpl>(id, false));
    return implementations;
}

// The implementations in the order the list makes them current, until none is left.
std::vector<int32_t> TryOrder(UPnPImplList& list)
{
    // The current one is noted before the first switch, or it would be missing from the order. The
    // call uses the list up: afterwards the last implementation is current and no switch succeeds.
    std::vector<int32_t> order{list.Current()->GetImplementationID()};
    while (list.SwitchToNext())
        order.push_back(list.Current()->GetImplementationID());
    return order;
}

class UPnPImplListTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so a test that stops early does not leave its settings to
    // the next one.
    ~UPnPImplListTest() override
    {
        CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, 1);
        CPreferenceStore::SetValue(EPref::UPnPDisableMiniUPNPLibImpl, 0);
        CPreferenceStore::SetValue(EPref::UPnPDisableWinServImpl, 0);
    }
};

TEST_F(UPnPImplListTest, SettingsChooseTheImplementationsAndTheFirstToTry)
{
    struct SCase
    {
        bool disableLibrary;
        bool disableControlPoint;
        int lastWorking;
        std::vector<int32_t> order;
    };
    // The ids in the order they should be tried. The 7 belongs to no implementation, so the list
    // starts at its head, 0.
    const SCase cases[] = {
        // A fresh installation tries the library first, then our control point.
        {false, false, 1, {1, 0}},
        {false, false, 0, {0, 1}},
        // The last working one is switched off: the head of the list.
        {true, false, 1, {0}},
        {false, true, 0, {1}},
        {false, false, 7, {0, 1}},
        // Both off: only the inert one, which is never ready.
        {true, true, 1, {2}},
    };
    for (const SCase& c : cases)
    {
        CPreferenceStore::SetValue(EPref::UPnPDisableMiniUPNPLibImpl, c.disableLibrary ? 1 : 0);
        CPreferenceStore::SetValue(EPref::UPnPDisableWinServImpl, c.disableControlPoint ? 1 : 0);
        CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, c.lastWorking);
        // Built after the settings are stored, since they are all it has to choose from.
        UPnPImplList list;
        EXPECT_EQ(TryOrder(list), c.order) << c.disableLibrary << c.disableControlPoint << c.lastWorking;
        if (c.order == std::vector<int32_t>{2})
        {
            EXPECT_FALSE(list.Current()->IsReady());
        }
    }
}

TEST_F(UPnPImplListTest, ResetPutsTheUntriedBeforeTheTriedAndTakesThePreferredAgain)
{
    CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, 5);
    UPnPImplList list(Implementations({3, 4, 5}));
    EXPECT_EQ(list.Current()->GetImplementationID(), 5);
    // Leaves 5 as tried and moves to the head of the rest, 3.
    ASSERT_TRUE(list.SwitchToNext());
    EXPECT_EQ(list.Current()->GetImplementationID(), 3);
    // 4 was not tried: it comes before 5 and 3 after the reset; 5 is still preferred.
    list.ResetToPreferred();
    EXPECT_EQ(list.Current()->GetImplementationID(), 5);
    // Only 5 was tried since: without a match the untried 4 and 3 come first.
    CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, 9);
    // Before this call 5 is current while 4 and 3 wait. The tried 5 goes to the end, which gives
    // 4, 3, 5, and since 9 matches none of them the head becomes current.
    list.ResetToPreferred();
    EXPECT_EQ(TryOrder(list), (std::vector<int32_t>{4, 3, 5}));
    // With nothing left the last one stays current.
    EXPECT_FALSE(list.SwitchToNext());
    EXPECT_EQ(list.Current()->GetImplementationID(), 5);
}

TEST_F(UPnPImplListTest, OneRequestPostsOneResultToItsTarget)
{
    CUPnPResultWindow window;
    CAnsweringImpl implementation(1, true);
    // Without a target nothing is posted.
    implementation.StartDiscovery(4662, 4672, 0);
    // A target serves for one result. The discovery below uses it up, so the two calls after it
    // post nothing and the window receives a single event.
    implementation.SetResultTarget(&window, 1310);
    implementation.StartDiscovery(4662, 4672, 0);
    implementation.PostResult();
    implementation.RefreshMappings();
    QCoreApplication::sendPostedEvents(&window);
    // The middle number is 0 for a success and 1 for a failure; the last is 1 when the result
    // comes from a refresh.
    EXPECT_EQ(window.results, (std::vector<CUPnPResultWindow::SResult>{{1310, 0, 0}}));

    CAnsweringImpl failing(0, false);
    failing.SetResultTarget(&window, 1310);
    failing.StartDiscovery(4662, 4672, 0);
    // Set again because the discovery's result consumed the target; otherwise the refresh would go
    // unreported.
    failing.SetResultTarget(&window, 1310);
    failing.RefreshMappings();
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(window.results, (std::vector<CUPnPResultWindow::SResult>{{1310, 0, 0}, {1310, 1, 0}, {1310, 1, 1}}));
}

TEST_F(UPnPImplListTest, AWebPortAddedLateIsMappedOnlyOverAMappingWithoutOne)
{
    // Without a mapping the late port is not even stored: the web port stays 0.
    CAnsweringImpl notMapped(1, false);
    notMapped.StartDiscovery(4662, 4672, 0);
    notMapped.LateEnableWebServerPort(4711);
    EXPECT_EQ(notMapped.refreshes, 0);
    EXPECT_EQ(notMapped.GetWebPort(), 0);

    CAnsweringImpl withWebPort(1, true);
    withWebPort.StartDiscovery(4662, 4672, 8080);
    withWebPort.LateEnableWebServerPort(4711);
    EXPECT_EQ(withWebPort.refreshes, 0);
    EXPECT_EQ(withWebPort.GetWebPort(), 8080);

    // Mapped and still without a web port: the port is stored and one refresh is started to map
    // it.
    CAnsweringImpl mapped(1, true);
    mapped.StartDiscovery(4662, 4672, 0);
    mapped.LateEnableWebServerPort(4711);
    EXPECT_EQ(mapped.refreshes, 1);
    EXPECT_EQ(mapped.GetWebPort(), 4711);
}
} // namespace
