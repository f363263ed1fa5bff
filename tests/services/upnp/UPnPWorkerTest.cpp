#include "integration/RouterLab.h"
#include "platform/UniqueFd.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplMiniLib.h"
#include "services/upnp/UPnPImplWinServ.h"
#include "services/upnp/UPnPResultWindow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>

#include <functional>
#include <optional>
#include <thread>

namespace
{
constexpr uint32_t RESULT_MESSAGE = 1310;

// The next result (wParam, lParam) of what start begins, received on this thread, waited for at most the bound.
std::optional<std::pair<int, int>> WaitForResult(CUPnPResultWindow& window, CUPnPImpl& implementation,
                                                 const std::function<void()>& start, int milliseconds = 30000)
{
    // The owner starts only a ready implementation: a worker that posted may still hold the lock a moment.
    const QDeadlineTimer deadline(milliseconds);
    while (!implementation.IsReady() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    window.results.clear();
    implementation.SetResultTarget(&window, RESULT_MESSAGE);
    start();
    while (window.results.empty() && !deadline.hasExpired())
    {
        QCoreApplication::sendPostedEvents(&window);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (window.results.empty())
        return std::nullopt;
    return std::pair{window.results.back().wParam, window.results.back().lParam};
}

// Runs the body on a thread that has entered the lab's private side: the workers the body starts inherit it, so
// their searches reach only the lab's router.
void RunOnPrivateSide(const CUPnPRouterLab& lab, const std::function<void()>& body)
{
    std::thread inside(
        [&]
        {
            const CUniqueFd space(
                ::open(QFile::encodeName(lab.NamespacePath(CRouterLab::Private)).constData(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(space.IsValid());
            ASSERT_EQ(::setns(space.Get(), CLONE_NEWNET), 0);
            body();
        });
    inside.join();
}

bool Lists(const QStringList& mappings, const char* protocol, uint16_t port)
{
    const QString redirect = QStringLiteral("%1 %2->%3:%2")
                                 .arg(QLatin1String(protocol))
                                 .arg(port)
                                 .arg(QLatin1String(CRouterLab::PRIVATE_HOST));
    return std::any_of(mappings.begin(), mappings.end(), [&](const QString& line) { return line.contains(redirect); });
}

class UPnPWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!lab.IsReady())
            GTEST_SKIP() << "no router lab with miniupnpd here (needs root, nft, miniupnpd and upnpc): "
                         << lab.Errors().toStdString();
    }
    CUPnPRouterLab lab{{}};
};

// The library's worker maps, re-checks (re-adding what the router lost), moves the mapping to new ports and
// removes it.
TEST_F(UPnPWorker, LibraryMapsRechecksMovesAndRemoves)
{
    RunOnPrivateSide(
        lab,
        [&]
        {
            CUPnPResultWindow window;
            CUPnPImplMiniLib implementation;
            // Nothing mapped yet: no re-check, and a stop without a worker leaves it ready.
            EXPECT_FALSE(implementation.RefreshMappings());
            implementation.StopAsyncFind();
            EXPECT_TRUE(implementation.IsReady());

            EXPECT_EQ(
                WaitForResult(window, implementation, [&] { implementation.StartDiscovery(40001, 40002, 40003); }),
                (std::pair{0, 0}));
            QStringList mappings = lab.Mappings();
            EXPECT_TRUE(Lists(mappings, "TCP", 40001) && Lists(mappings, "UDP", 40002) && Lists(mappings, "TCP", 40003))
                << mappings.join(u'\n').toStdString();

            lab.Upnpc({"-d", "40002", "UDP"});
            ASSERT_FALSE(Lists(lab.Mappings(), "UDP", 40002));
            EXPECT_EQ(WaitForResult(window, implementation, [&] { EXPECT_TRUE(implementation.RefreshMappings()); }),
                      (std::pair{0, 1}));
            mappings = lab.Mappings();
            EXPECT_EQ(mappings.size(), 3) << mappings.join(u'\n').toStdString();
            EXPECT_TRUE(Lists(mappings, "UDP", 40002)) << mappings.join(u'\n').toStdString();

            // New ports after a success: the old mappings go first.
            EXPECT_EQ(WaitForResult(window, implementation, [&] { implementation.StartDiscovery(40011, 40012, 0); }),
                      (std::pair{0, 0}));
            mappings = lab.Mappings();
            EXPECT_EQ(mappings.size(), 2) << mappings.join(u'\n').toStdString();
            EXPECT_TRUE(Lists(mappings, "TCP", 40011) && Lists(mappings, "UDP", 40012));

            const QDeadlineTimer idle(5000);
            while (!implementation.IsReady() && !idle.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            implementation.DeletePorts();
            EXPECT_TRUE(lab.Mappings().isEmpty()) << lab.Mappings().join(u'\n').toStdString();
            EXPECT_EQ(implementation.GetMappingState(), CUPnPImpl::NotMapped);
        });
}

// Our control point maps through the router's connection service and removes its own entries again.
TEST_F(UPnPWorker, ControlPointMapsAndRemoves)
{
    RunOnPrivateSide(
        lab,
        [&]
        {
            CUPnPResultWindow window;
            CUPnPImplWinServ implementation;
            EXPECT_EQ(WaitForResult(window, implementation, [&] { implementation.StartDiscovery(40021, 40022, 0); }),
                      (std::pair{0, 0}));
            const QStringList mappings = lab.Mappings();
            EXPECT_TRUE(Lists(mappings, "TCP", 40021) && Lists(mappings, "UDP", 40022))
                << mappings.join(u'\n').toStdString();
            // The worker has posted its result; it may still be on its way out.
            implementation.StopAsyncFind();
            implementation.DeletePorts();
            EXPECT_TRUE(lab.Mappings().isEmpty()) << lab.Mappings().join(u'\n').toStdString();
        });
}
} // namespace
