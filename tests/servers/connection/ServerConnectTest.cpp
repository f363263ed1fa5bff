/*
 * Checks which local address a CServerConnect reports: the bind address from the preferences if it
 * is a valid one, otherwise the first IPv4 address of the host name. The expected value comes from
 * the system's own tools, so it does not depend on the code under test.
 */
#include "TestTools.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "servers/connection/ServerConnect.h"

#include <gtest/gtest.h>

namespace
{
// The host name's first IPv4 address as the system's own tool lists it.
QString FirstHostAddress()
{
    const QString host = QString::fromLatin1(RunTool(QStringLiteral("hostname"), {}).trimmed());
    const QByteArray listed = RunTool(QStringLiteral("getent"), {QStringLiteral("ahostsv4"), host});
    // Each line of getent starts with the address, so the text before the first space is the first
    // address listed.
    return QString::fromLatin1(listed.left(listed.indexOf(' ')));
}

TEST(ServerConnect, LocalAddressIsTheBindAddressElseTheHostNames)
{
    struct
    {
        const char* bindAddress;
        QString expected;
    } const cases[] = {
        {"127.0.0.2", QStringLiteral("127.0.0.2")},
        {"", FirstHostAddress()},
        {"not an address", FirstHostAddress()},
    };
    for (const auto& c : cases)
    {
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::BindAddr, QString::fromLatin1(c.bindAddress));
        const CServerConnect connection;
        EXPECT_EQ(IPToString(connection.GetLocalIP()), c.expected) << c.bindAddress;
        EXPECT_EQ(connection.GetClientID(), 0u) << "no connection, no id";
    }
    // The preferences are global; this keeps the last bind address from reaching later tests.
    CPreferenceStore::SetDefaults();
}
} // namespace
