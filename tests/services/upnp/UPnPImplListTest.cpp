#include "core/settings/PreferenceStore.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// An implementation that answers at once with the outcome it was given; it stands for any of the real ones, which
// need a gateway (the labs drive those).
class CAnsweringImpl final : public CUPnPImpl
{
public:
    CAnsweringImpl(int32_t implementationID, bool succeeds) : id(implementationID), success(succeeds) {}
    void StartDiscovery(uint16_t tcp, uint16_t udp, uint16_t web) override
    {
        state->tcpPort = tcp;
        state->udpPort = udp;
        state->webPort = web;
        state->refreshRun = false;
        state->mappingState = success ? Mapped : NotMapped;
        PostResult();
    }
    bool RefreshMappings() override
    {
        ++refreshes;
        state->refreshRun = true;
        PostResult();
        return true;
    }
    void StopAsyncFind() override {}
    void DeletePorts() override {}
    bool IsReady() override { return true; }
    int32_t GetImplementationID() const override { return id; }

    int refreshes = 0;

private:
    int32_t id;
    bool success;
};

// The window a result is posted to.
class CResultWindow final : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() != CUPnPResultEvent::EventType())
            return QObject::event(event);
        const auto* result = static_cast<const CUPnPResultEvent*>(event);
        results.push_back({result->message, result->wParam, result->lParam});
        return true;
    }
    struct SResult
    {
        uint32_t message;
        int wParam;
        int lParam;
        bool operator==(const SResult&) const = default;
    };
    std::vector<SResult> results;
};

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
    std::vector<int32_t> order{list.Current()->GetImplementationID()};
    while (list.SwitchToNext())
        order.push_back(list.Current()->GetImplementationID());
    return order;
}

class UPnPImplListTest : public ::testing::Test
{
protected:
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
        UPnPImplList list;
        EXPECT_EQ(TryOrder(list), c.order) << c.disableLibrary << c.disableControlPoint << c.lastWorking;
        if (c.order == std::vector<int32_t>{2})
            EXPECT_FALSE(list.Current()->IsReady());
    }
}

TEST_F(UPnPImplListTest, ResetPutsTheUntriedBeforeTheTriedAndTakesThePreferredAgain)
{
    CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, 5);
    UPnPImplList list(Implementations({3, 4, 5}));
    EXPECT_EQ(list.Current()->GetImplementationID(), 5);
    ASSERT_TRUE(list.SwitchToNext());
    EXPECT_EQ(list.Current()->GetImplementationID(), 3);
    // 4 was not tried: it comes before 5 and 3 after the reset; 5 is still preferred.
    list.ResetToPreferred();
    EXPECT_EQ(TryOrder(list), (std::vector<int32_t>{5, 4, 3}));
    // With nothing left the last one stays current.
    EXPECT_FALSE(list.SwitchToNext());
    EXPECT_EQ(list.Current()->GetImplementationID(), 3);
    CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, 9);
    list.ResetToPreferred();
    EXPECT_EQ(TryOrder(list), (std::vector<int32_t>{4, 3, 5}));
}

TEST_F(UPnPImplListTest, OneRequestPostsOneResultToItsTarget)
{
    CResultWindow window;
    CAnsweringImpl implementation(1, true);
    // Without a target nothing is posted.
    implementation.StartDiscovery(4662, 4672, 0);
    implementation.SetResultTarget(&window, 1310);
    implementation.StartDiscovery(4662, 4672, 0);
    implementation.PostResult();
    implementation.RefreshMappings();
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(window.results, (std::vector<CResultWindow::SResult>{{1310, 0, 0}}));

    CAnsweringImpl failing(0, false);
    failing.SetResultTarget(&window, 1310);
    failing.StartDiscovery(4662, 4672, 0);
    failing.SetResultTarget(&window, 1310);
    failing.RefreshMappings();
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(window.results, (std::vector<CResultWindow::SResult>{{1310, 0, 0}, {1310, 1, 0}, {1310, 1, 1}}));
}

TEST_F(UPnPImplListTest, AWebPortAddedLateIsMappedOnlyOverAMappingWithoutOne)
{
    CAnsweringImpl notMapped(1, false);
    notMapped.StartDiscovery(4662, 4672, 0);
    notMapped.AddWebPortLate(4711);
    EXPECT_EQ(notMapped.refreshes, 0);
    EXPECT_EQ(notMapped.GetWebPort(), 0);

    CAnsweringImpl withWebPort(1, true);
    withWebPort.StartDiscovery(4662, 4672, 8080);
    withWebPort.AddWebPortLate(4711);
    EXPECT_EQ(withWebPort.refreshes, 0);
    EXPECT_EQ(withWebPort.GetWebPort(), 8080);

    CAnsweringImpl mapped(1, true);
    mapped.StartDiscovery(4662, 4672, 0);
    mapped.AddWebPortLate(4711);
    EXPECT_EQ(mapped.refreshes, 1);
    EXPECT_EQ(mapped.GetWebPort(), 4711);
}
} // namespace
