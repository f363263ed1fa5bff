#include "PageTestKit.h"
#include "TestProxies.h"
#include "gui/prefs/pages/PPgProxy.h"
#include "../../../peers/net/PacketSocketPair.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{
using PPgProxyTest = PageTest;

void ChooseType(CPPgProxy& page, int type)
{
    page.GetTypeList()->setCurrentIndex(type);
    Q_EMIT page.GetTypeList()->activated(type);
}

TEST_F(PPgProxyTest, TheFieldsAreReadAsTheUserMeantThem)
{
    struct SCase
    {
        const char* name;
        int type;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        bool useProxy;
        const char* storedName;
        int storedPort;
        bool enablePassword;
    };
    const SCase cases[] = {
        {"host with port", 3, "h:8080", "1", "u", "p", true, "h", 8080, true},
        {"empty host switches off", 3, "", "3128", "u", "p", false, "", 3128, true},
        {"port 0", 3, "proxy.lan", "0", "u", "p", true, "proxy.lan", 1080, true},
        {"no port", 5, "proxy.lan", "", "u", "p", true, "proxy.lan", 1080, true},
        {"port beyond 16 bits", 5, "proxy.lan", "70000", "u", "p", true, "proxy.lan", 1080, true},
        {"port in the host wins", 3, "proxy.lan:3128x", "99", "u", "p", true, "proxy.lan", 3128, true},
        {"no user", 3, "proxy.lan", "1", "", "p", true, "proxy.lan", 1, false},
        {"no password", 4, "proxy.lan", "1", "u", "", true, "proxy.lan", 1, false},
    };
    CPPgProxy page;
    Show(page);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        page.GetEnableCheck()->setChecked(true);
        ChooseType(page, c.type);
        page.GetAuthCheck()->setChecked(true);
        page.GetHostEdit()->setText(QString::fromLatin1(c.host));
        page.GetPortEdit()->setText(QString::fromLatin1(c.port));
        page.GetUserEdit()->setText(QString::fromLatin1(c.user));
        page.GetPasswordEdit()->setText(QString::fromLatin1(c.password));
        ASSERT_TRUE(page.OnApply());
        EXPECT_EQ(thePrefs.GetBool(EPref::ProxyEnableProxy), c.useProxy);
        EXPECT_EQ(thePrefs.GetText(EPref::ProxyName), QString::fromLatin1(c.storedName));
        EXPECT_EQ(thePrefs.GetInt(EPref::ProxyPort), c.storedPort);
        EXPECT_EQ(thePrefs.GetBool(EPref::ProxyEnablePassword), c.enablePassword);
        EXPECT_EQ(thePrefs.GetInt(EPref::ProxyType), c.type);
        EXPECT_EQ(page.GetPortEdit()->text(), QString::number(c.storedPort));
    }
}

TEST_F(PPgProxyTest, Socks4HasNoAuthentication)
{
    CPPgProxy page;
    Show(page);
    page.GetEnableCheck()->click();
    ChooseType(page, 3);
    page.GetAuthCheck()->click();
    EXPECT_TRUE(page.GetUserEdit()->isEnabled());
    ChooseType(page, 1);
    EXPECT_FALSE(page.GetAuthCheck()->isChecked());
    EXPECT_FALSE(page.GetAuthCheck()->isEnabled());
    EXPECT_FALSE(page.GetUserEdit()->isEnabled());
    EXPECT_FALSE(page.GetPasswordEdit()->isEnabled());
    page.GetHostEdit()->setText(u"10.0.0.1"_s);
    page.GetUserEdit()->setText(u"u"_s);
    page.GetPasswordEdit()->setText(u"p"_s);
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(thePrefs.GetBool(EPref::ProxyEnablePassword));
    EXPECT_EQ(thePrefs.GetInt(EPref::ProxyType), 1);

    // Switching the proxy off greys everything below the box.
    page.GetEnableCheck()->click();
    for (QWidget* control : std::initializer_list<QWidget*>{page.GetTypeList(), page.GetHostEdit(), page.GetPortEdit(),
                                                            page.GetAuthCheck()})
        EXPECT_FALSE(control->isEnabled());
}

TEST_F(PPgProxyTest, ThePasswordNeverReachesPreferencesIniOrTheLog)
{
    const QString password = u"Pr0xy-S3cret"_s;
    CPPgProxy page;
    Show(page);
    page.GetEnableCheck()->setChecked(true);
    ChooseType(page, 3);
    page.GetAuthCheck()->setChecked(true);
    page.GetHostEdit()->setText(u"127.0.0.1:1080"_s);
    page.GetUserEdit()->setText(u"someone"_s);
    page.GetPasswordEdit()->setText(password);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(thePrefs.GetText(EPref::ProxyPassword), password);
    ASSERT_TRUE(CPreferenceStore::SavePreferences());

    const QByteArray ini = ReadFile(CPreferenceStore::GetConfigFile());
    ASSERT_TRUE(ini.contains("ProxyUser=someone")) << ini.constData();
    EXPECT_FALSE(ini.contains(password.toUtf8()));
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    // The secret file alone holds it, readable by the owner only.
    const QString secret = CPreferenceStore::GetSecretFile(EPref::ProxyPassword);
    EXPECT_TRUE(ReadFile(secret).contains(password.toUtf8()));
    EXPECT_EQ(QFile::permissions(secret) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(PPgProxyTest, AConnectionGoesThroughTheDanteServerSetOnThePage)
{
    CTestProxy proxy(CTestProxy::EKind::DanteOpen);
    ASSERT_TRUE(proxy.IsReady());
    CPPgProxy page;
    Show(page);
    page.GetEnableCheck()->click();
    ChooseType(page, 3);
    page.GetHostEdit()->setText(u"127.0.0.1:%1"_s.arg(proxy.GetPort()));
    ASSERT_TRUE(page.OnApply());

    CTestAcceptor<CTestPacketSocket> acceptor;
    const uint16_t port = acceptor.Listen();
    CTestPacketSocket client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return client.connectError >= 0 && !acceptor.accepted.empty(); }));
    ASSERT_EQ(client.connectError, 0);
    // The far end sees the proxy's own connection, not the client's.
    sockaddr_in mine{};
    sockaddr_in seen{};
    client.GetSockName(mine);
    acceptor.accepted.front()->GetPeerName(seen);
    EXPECT_NE(mine.sin_port, seen.sin_port);
    EXPECT_NE(ntohs(mine.sin_port), 0);
    ASSERT_TRUE(WaitUntil([&] { return client.GetSocketState() == COVSocket::SS_Connected; }));
    client.SendPacket(MakePacket(0x01, "via the page's proxy"), true, true, 0, true);
    ASSERT_TRUE(WaitUntil([&] { return !acceptor.accepted.front()->packets.empty(); }));
    EXPECT_EQ(acceptor.accepted.front()->packets[0].payload, "via the page's proxy");
    CPreferenceStore::SetValue(EPref::ProxyEnableProxy, 0);
}

TEST_F(PPgProxyTest, Screenshot)
{
    thePrefs.SetValue(EPref::ProxyEnableProxy, 1);
    thePrefs.SetValue(EPref::ProxyType, 3);
    thePrefs.SetValue(EPref::ProxyName, u"proxy.example.lan"_s);
    CPPgProxy page;
    Show(page);
    KeepControlScreenshot(page, u"prefs-proxy"_s);
}
} // namespace
