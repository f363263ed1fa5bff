/*
 * Asks the app about its network state while nothing is connected. The fixture starts an app with
 * fresh settings in a temporary home and captures its log. The tests then read the app's answers,
 * set and delete the public address, and request a source link, which is refused for want of a
 * HighID.
 */
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "peers/list/ClientList.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
class OvrixAppNetworkTest : public ::testing::Test
{
protected:
    OvrixAppNetworkTest()
    {
        UseHomeFolder(home.path());
        app.LoadSettings();
        // The settings set the log's options; the capture's own come after them.
        log = std::make_unique<CLogCapture>();
    }

    QTemporaryDir home;
    CovrixApp app;
    std::unique_ptr<CLogCapture> log;

    // Keeps the lines about the address apart from whatever else the app logs.
    QStringList AddressLines() const { return log->lines.filter(QStringLiteral("public IP")); }
};

// The address 1.2.3.4 as it travels: first byte lowest.
constexpr uint32_t ADDRESS_1234 = 0x04030201;
// Read from the lowest byte up this is 5.6.7.8.
constexpr uint32_t ADDRESS_5678 = 0x08070605;

TEST_F(OvrixAppNetworkTest, WithoutAnyNetworkTheClientIsFirewalledAndIdle)
{
    // The first round runs with these services still null, the second with services that exist but
    // have no connection. The answers must be the same, so the app has to cope with a null service
    // as well as with an idle one.
    for (const bool withServices : {false, true})
    {
        if (withServices)
        {
            app.clientlist = std::make_unique<CClientList>();
            app.serverlist = std::make_unique<CServerCatalog>(home.path());
            app.serverconnect = std::make_unique<CServerConnect>();
        }
        // Zero stands for having no ID.
        EXPECT_EQ(app.GetID(), 0u);
        EXPECT_FALSE(app.IsConnected());
        EXPECT_TRUE(app.IsFirewalled());
        EXPECT_FALSE(app.CanDoCallback(ADDRESS_1234, 4661));
        EXPECT_TRUE(app.IsNetworkIdle());
        EXPECT_EQ(app.GetPublicIP(), 0u);
    }
}

TEST_F(OvrixAppNetworkTest, PublicAddressIsLoggedWhenFoundAndWhenDeleted)
{
    app.SetPublicIP(ADDRESS_1234);
    EXPECT_EQ(app.GetPublicIP(), ADDRESS_1234);
    // The variant with the argument agrees as long as Kademlia has no address of its own to offer.
    EXPECT_EQ(app.GetPublicIP(true), ADDRESS_1234);
    EXPECT_EQ(AddressLines(), QStringList{QStringLiteral("My public IP Address is: 1.2.3.4")});

    // A second address replaces the first silently: only Kademlia could disagree with it.
    app.SetPublicIP(ADDRESS_5678);
    EXPECT_EQ(app.GetPublicIP(), ADDRESS_5678);
    // Still the one line from the first address.
    EXPECT_EQ(AddressLines().size(), 1);

    // Zero means that no address is known, so setting it deletes the old one, and this is logged.
    app.SetPublicIP(0);
    EXPECT_EQ(app.GetPublicIP(), 0u);
    EXPECT_EQ(AddressLines().constLast(), QStringLiteral("Deleted public IP"));
}

TEST_F(OvrixAppNetworkTest, OwnSourceLinkNeedsAHighID)
{
    CKnownFile file;
    file.SetFileName(QStringLiteral("a b.txt"));
    file.SetFileSize(100);
    // Without a server the app has no ID at all, so it counts as firewalled. The caller gets an
    // empty link and the reason goes to the log.
    EXPECT_TRUE(app.MakeEd2kLinkWithOwnSource(file).isEmpty());
    EXPECT_EQ(log->lines.filter(QStringLiteral("HighID")),
              QStringList{QStringLiteral("You need a HighID to create a valid source link")});
}
} // namespace
