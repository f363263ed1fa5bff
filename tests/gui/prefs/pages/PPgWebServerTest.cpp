/*
 * Drives the web server preference page through its own controls: a test stores the settings it
 * starts from, shows the page, types and clicks, and calls OnApply. It then compares the
 * preference store, the recorded messages and any running server with what the page should have
 * caused. The settings go in before Show, because the controls are built and filled there. Servers
 * listen on loopback ports asked of the system shortly before use, so no fixed port has to be
 * free.
 */
#include "PageTestKit.h"
#include "TestPaths.h"
#include "gui/prefs/pages/PPgWebServer.h"
#include "services/upnp/AnsweringUPnPImpl.h"
#include "services/upnp/UPnPImplList.h"
#include "web/mobile/MVServer.h"
#include "web/net/WebSockets.h"
#include "web/server/WebServer.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{
// Listening on port 0 lets the system choose a free port. The probe closes when the function
// returns, which frees the number for the caller but does not reserve it, so take it just before
// it is needed.
uint16_t FreeLoopbackPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// True once a TCP connection to the port is established, within five seconds. A refused connection
// ends the wait early, so a false answer for a closed port normally comes at once.
bool Accepts(uint16_t port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

class PPgWebServerTest : public PageTest
{
protected:
    PPgWebServerTest()
    {
        thePrefs.SetValue(EPref::BindAddr, u"127.0.0.1"_s);
        // Tests that click the interface's check box once to switch it on count on it starting
        // unchecked.
        thePrefs.SetValue(EPref::WebEnabled, 0);
    }

    // The web interface running on a port of its own, as the program has it at start.
    CWebServer& RunWebServer(uint16_t port)
    {
        thePrefs.SetValue(EPref::WebEnabled, 1);
        thePrefs.SetValue(EPref::WebPort, port);
        // The switch and the port are stored first because neither ApplySettings nor StartServer
        // is handed them.
        CWebServer& web = services.Make(&CServiceRegistry::webserver);
        web.ApplySettings();
        web.StartServer();
        // StartServer returning is not taken as proof that the socket listens. Without this wait a
        // caller could connect too early.
        EXPECT_TRUE(WaitUntil([port] { return GetWebSocketsPort() == port; }));
        return web;
    }

    // Replaces the text as a user would: with everything selected, the first key overwrites the
    // old content. Key presses also pass through the box's validator, which setText would bypass.
    // An empty text sends no keys at all, so Backspace deletes the selection instead.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->selectAll();
        QTest::keyClicks(edit, text.isEmpty() ? QString() : text);
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
    }
};

TEST_F(PPgWebServerTest, PasswordsAreStoredAsSaltedDigestsAndTheMaskKeepsThem)
{
    // All three password parts are switched on before the page is shown, since a disabled box
    // drops the keys typed into it.
    thePrefs.SetValue(EPref::WebEnabled, 1);
    thePrefs.SetValue(EPref::WebUseLowRightsUser, 1);
    thePrefs.SetValue(EPref::MobileEnabled, 1);
    CPPgWebServer page;
    Show(page);
    // No password has been set yet, so the mask alone does not tell that there is one.
    EXPECT_EQ(page.GetAdminPasswordEdit()->text(), u"*****"_s);
    Type(page.GetAdminPasswordEdit(), u"secret"_s);
    Type(page.GetGuestPasswordEdit(), u"guest pw"_s);
    Type(page.GetMobilePasswordEdit(), u"pocket"_s);
    ASSERT_TRUE(page.OnApply());
    // Kept for the comparison after the second apply. The digest is salted, so hashing the same
    // password again would give another text; an equal one shows that it was left alone.
    const QString admin = thePrefs.GetText(EPref::WebPassword);
    EXPECT_TRUE(admin.startsWith(u"pbkdf2-sha256$"_s)) << admin.toStdString();
    EXPECT_TRUE(thePrefs.GetText(EPref::WebPasswordLow).startsWith(u"pbkdf2-sha256$"_s));
    EXPECT_TRUE(thePrefs.GetText(EPref::MobilePassword).startsWith(u"pbkdf2-sha256$"_s));
    EXPECT_TRUE(CPreferenceStore::VerifyWebAdminPassword(u"secret"_s));
    EXPECT_FALSE(CPreferenceStore::VerifyWebAdminPassword(u""_s));
    // Were the mask hashed like typed text, this check would succeed.
    EXPECT_FALSE(CPreferenceStore::VerifyWebAdminPassword(u"*****"_s));
    EXPECT_TRUE(CPreferenceStore::VerifyWebGuestPassword(u"guest pw"_s));
    EXPECT_TRUE(CPreferenceStore::VerifyMobilePassword(u"pocket"_s));
    EXPECT_EQ(page.GetAdminPasswordEdit()->text(), u"*****"_s);

    // The mask left alone keeps the digest; another change on the page does not touch it.
    Type(page.GetTimeoutEdit(), u"9"_s);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(thePrefs.GetText(EPref::WebPassword), admin);
    EXPECT_EQ(thePrefs.GetInt(EPref::WebWebTimeoutMins), 9);

    // An emptied box means no password: nobody logs in with an empty one.
    Type(page.GetAdminPasswordEdit(), {});
    ASSERT_TRUE(page.OnApply());
    // The stored text itself is empty, not a digest of the empty string.
    EXPECT_EQ(thePrefs.GetText(EPref::WebPassword), QString());
    EXPECT_FALSE(CPreferenceStore::VerifyWebAdminPassword(u""_s));
    EXPECT_FALSE(CPreferenceStore::VerifyWebAdminPassword(u"secret"_s));
}

// Puts four bad texts into each of two port boxes, eight rounds in all. Cut to 16 bits, 65536
// would become 0 and 70000 would become 4464, a port that looks valid, so the range has to be
// checked before the number is narrowed.
TEST_F(PPgWebServerTest, PortsOutsideOneTo65535AreRefused)
{
    thePrefs.SetValue(EPref::WebEnabled, 1);
    thePrefs.SetValue(EPref::MobileEnabled, 1);
    thePrefs.SetValue(EPref::WebPort, 4711);
    thePrefs.SetValue(EPref::MobilePort, 8080);
    const char* bad[] = {"70000", "65536", "0", ""};
    CPPgWebServer page;
    Show(page);
    for (const char* typed : bad)
    {
        SCOPED_TRACE(typed);
        for (QLineEdit* edit : {page.GetPortEdit(), page.GetMobilePortEdit()})
        {
            // The recorder collects messages over the whole test, and the size check below wants
            // those of this round alone.
            feedback.messages.clear();
            const QString before = edit->text();
            Type(edit, QString::fromLatin1(typed));
            // A valid change next to the bad port: 33 must not be stored either, because a refused
            // page stores nothing. The timeout checked below is still 5.
            Type(page.GetTimeoutEdit(), u"33"_s);
            EXPECT_FALSE(page.OnApply());
            ASSERT_EQ(feedback.messages.size(), 1);
            EXPECT_TRUE(feedback.messages[0].contains(u"a port is a number from 1 to 65535"_s));
            EXPECT_EQ(thePrefs.GetInt(EPref::WebPort), 4711);
            EXPECT_EQ(thePrefs.GetInt(EPref::MobilePort), 8080);
            EXPECT_EQ(thePrefs.GetInt(EPref::WebWebTimeoutMins), 5);
            // With the good port back, the next round has one wrong box again and its single
            // message belongs to that box.
            Type(edit, before);
        }
    }
}

TEST_F(PPgWebServerTest, AMissingTemplateRefusesThePageAndLeavesTheSettings)
{
    CPPgWebServer page;
    Show(page);
    page.GetEnabledCheck()->click();
    const QString missing = QDir(home.path()).filePath(u"no such.tmpl"_s);
    Type(page.GetTemplateEdit(), missing);
    Type(page.GetAdminPasswordEdit(), u"secret"_s);
    // Saving first brings the file into the form the store writes, so a difference after the later
    // save can come only from a changed setting.
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QByteArray before = ReadFile(CPreferenceStore::GetConfigFile());

    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(feedback.messages.size(), 1);
    EXPECT_EQ(feedback.messages[0], u"Can't load templates: Can't open file "_s + missing);
    EXPECT_FALSE(thePrefs.GetBool(EPref::WebEnabled));
    EXPECT_EQ(thePrefs.GetText(EPref::WebPassword), QString());
    // Writes out what the store holds in memory. A value changed there by the refused page would
    // show in the file now.
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    EXPECT_EQ(ReadFile(CPreferenceStore::GetConfigFile()), before);
}

TEST_F(PPgWebServerTest, ANewPortMovesTheRunningInterfaceAndAnUntouchedPageRestartsNothing)
{
    const uint16_t oldPort = FreeLoopbackPort();
    CWebServer& web = RunWebServer(oldPort);
    ASSERT_TRUE(Accepts(oldPort));

    CPPgWebServer page;
    Show(page);
    // Emptied so that any line a restart writes during the next apply stands out.
    log.Clear();
    ASSERT_TRUE(page.OnApply());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(GetWebSocketsPort(), oldPort);

    // The running server still holds the old port, so the system hands out a different one.
    const uint16_t newPort = FreeLoopbackPort();
    Type(page.GetPortEdit(), QString::number(newPort));
    ASSERT_TRUE(page.OnApply());
    EXPECT_TRUE(web.IsRunning());
    ASSERT_TRUE(WaitUntil([newPort] { return GetWebSocketsPort() == newPort; }));
    EXPECT_TRUE(Accepts(newPort));
    // Opening the new port is not enough: the old listener has to be gone as well.
    EXPECT_FALSE(Accepts(oldPort));
    EXPECT_EQ(thePrefs.GetInt(EPref::WebPort), newPort);

    // Switching it off stops it.
    page.GetEnabledCheck()->click();
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(web.IsRunning());
    // The listening socket may close a little after IsRunning turns false, so this is polled.
    EXPECT_TRUE(WaitUntil([newPort] { return !Accepts(newPort); }));
}

TEST_F(PPgWebServerTest, ANewMobilePortTakesAPhoneLogin)
{
    thePrefs.SetValue(EPref::MobileEnabled, 1);
    thePrefs.SetValue(EPref::MobilePort, FreeLoopbackPort());
    CMVServer& mobile = services.Make(&CServiceRegistry::mvserver);
    ASSERT_TRUE(mobile.StartServer());

    CPPgWebServer page;
    Show(page);
    const uint16_t newPort = FreeLoopbackPort();
    Type(page.GetMobilePortEdit(), QString::number(newPort));
    Type(page.GetMobilePasswordEdit(), u"pocket pw"_s);
    ASSERT_TRUE(page.OnApply());
    // Read without waiting: the move to the new port is complete when OnApply returns.
    EXPECT_EQ(mobile.GetPort(), newPort);

    QProcess phone;
    phone.start(u"/usr/bin/python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/phone.py"),
                                        u"--to"_s, u"127.0.0.1:%1"_s.arg(newPort), u"--state"_s,
                                        QDir(home.path()).filePath(u"phone.json"_s), u"login"_s, u"--password"_s,
                                        u"pocket pw"_s});
    // A script that could not be started also counts as not running. It leaves no output, and the
    // test then fails at the accepted check.
    ASSERT_TRUE(WaitUntil([&] { return phone.state() == QProcess::NotRunning; }, 60000));
    const QByteArray output = phone.readAllStandardOutput();
    bool accepted = false;
    for (const QByteArray& line : output.split('\n'))
    {
        // A line that is no JSON gives an empty object and is passed over. If several lines match,
        // the last one decides.
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer[u"event"_s] == u"answer"_s && answer[u"answer"_s].toInt() == 2)
            accepted = answer[u"result"_s].toInt() == 1;
    }
    EXPECT_TRUE(accepted) << output.constData() << phone.readAllStandardError().constData();
}

TEST_F(PPgWebServerTest, AMobilePortThatCannotBeBoundIsSaid)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
    thePrefs.SetValue(EPref::MobileEnabled, 0);
    CMVServer& mobile = services.Make(&CServiceRegistry::mvserver);
    CPPgWebServer page;
    Show(page);
    page.GetMobileCheck()->click();
    Type(page.GetMobilePortEdit(), QString::number(taken.serverPort()));
    // Unlike a port out of range, a port in use does not refuse the page: the settings are kept,
    // the server stays down and one message tells why.
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(mobile.IsRunning());
    EXPECT_EQ(feedback.messages, QStringList{u"Failed to create MobileVrix Socket!"_s});
    EXPECT_TRUE(thePrefs.GetBool(EPref::MobileEnabled));
}

TEST_F(PPgWebServerTest, UncheckingTheInterfaceGreysItsPartOnly)
{
    thePrefs.SetValue(EPref::WebEnabled, 1);
    thePrefs.SetValue(EPref::MobileEnabled, 1);
    thePrefs.SetValue(EPref::UPnPEnableUPnP, 0);
    thePrefs.SetValue(EPref::WebWebUseUPnP, 1);
    CPPgWebServer page;
    Show(page);
    // With UPnP off for the program, the box is greyed and shown unchecked although the stored
    // value is 1. The apply at the end then stores it as off.
    EXPECT_FALSE(page.GetUPnPCheck()->isEnabled());
    EXPECT_FALSE(page.GetUPnPCheck()->isChecked());
    EXPECT_TRUE(page.GetReloadButton()->isEnabled());
    Type(page.GetTemplateEdit(), u"/elsewhere/Other.tmpl"_s);
    EXPECT_FALSE(page.GetReloadButton()->isEnabled());
    page.GetEnabledCheck()->click();
    // The list's type is spelled out because the controls are of different classes and none could
    // be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{page.GetPortEdit(), page.GetTemplateEdit(),
                                                            page.GetAdminPasswordEdit(), page.GetGuestCheck(),
                                                            page.GetGzipCheck(), page.GetTimeoutEdit()})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(page.GetMobilePortEdit()->isEnabled());
    EXPECT_TRUE(page.GetMobilePasswordEdit()->isEnabled());
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(thePrefs.GetBool(EPref::WebWebUseUPnP));
}

TEST_F(PPgWebServerTest, Screenshot)
{
    thePrefs.SetValue(EPref::WebEnabled, 1);
    CPPgWebServer page;
    Show(page);
    KeepControlScreenshot(page, u"prefs-webserver"_s);
}

// Turning on UPnP for the interface while the program's ports are mapped adds the stored web port to the mapping at
// once, and only then: not when it was on already, not with the interface off.
TEST_F(PPgWebServerTest, UPnPTurnedOnWhileMappedMapsTheWebPortAtOnce)
{
    std::list<std::unique_ptr<CUPnPImpl>> implementations;
    implementations.push_back(std::make_unique<CAnsweringImpl>(1, true));
    // The list takes over the object, but moving the owning pointers does not move the object
    // itself, so this pointer stays good until DeleteInstance.
    auto* mapping = static_cast<CAnsweringImpl*>(implementations.front().get());
    UPnPImplList::SetInstance(std::make_unique<UPnPImplList>(std::move(implementations)));
    mapping->StartDiscovery(4662, 4672, 0);
    thePrefs.SetValue(EPref::UPnPEnableUPnP, 1);
    thePrefs.SetValue(EPref::WebWebUseUPnP, 0);
    thePrefs.SetValue(EPref::WebEnabled, 0);
    const uint16_t port = FreeLoopbackPort();
    {
        CPPgWebServer page;
        Show(page);
        // The UPnP box is clicked while the interface is on, then the interface is switched off
        // again. Apply thus meets UPnP newly on with the interface off.
        page.GetEnabledCheck()->click();
        page.GetUPnPCheck()->click();
        page.GetEnabledCheck()->click();
        ASSERT_TRUE(page.OnApply());
        EXPECT_EQ(mapping->refreshes, 0) << "the interface is off";
    }
    // The next page has to start from off again, otherwise its click would turn UPnP off.
    thePrefs.SetValue(EPref::WebWebUseUPnP, 0);
    {
        CPPgWebServer page;
        Show(page);
        page.GetEnabledCheck()->click();
        Type(page.GetPortEdit(), QString::number(port));
        ASSERT_TRUE(page.GetUPnPCheck()->isEnabled());
        page.GetUPnPCheck()->click();
        ASSERT_TRUE(page.OnApply());
    }
    EXPECT_TRUE(thePrefs.GetBool(EPref::WebWebUseUPnP));
    EXPECT_EQ(mapping->refreshes, 1);
    // The port typed on the same page is the one mapped, so it has to be stored before the mapping
    // is refreshed.
    EXPECT_EQ(mapping->GetWebPort(), port);
    {
        CPPgWebServer page;
        Show(page);
        ASSERT_TRUE(page.GetUPnPCheck()->isChecked());
        ASSERT_TRUE(page.OnApply());
    }
    EXPECT_EQ(mapping->refreshes, 1) << "it was on already";
    // The instance is global and would otherwise carry over into later tests. The mapping pointer
    // must not be used after this.
    UPnPImplList::DeleteInstance();
}
} // namespace
