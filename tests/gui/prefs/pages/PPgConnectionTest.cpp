/*
 * Drives the connection page of the preferences sheet through its own widgets and checks what
 * comes out of it: stored settings, message texts, the listening sockets of this process and the
 * rules of a test firewall. The fixture gathers messages in a list and builds a sheet that starts
 * on this page. A typical test stores its settings first, because the page is expected to show
 * them, then gives RunSheet a lambda that types, clicks and closes the sheet, and reads the
 * results afterwards. The socket test and the firewall test skip themselves where the machine
 * lacks what they need.
 */
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "gui/controls/ControlFeedback.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/firewall/FirewalldLab.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PPgConnectionTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // The handler holds a pointer to this fixture, so TearDown has to reset it before the test
        // object dies.
        CControlFeedback::SetInformation([this](QWidget*, const QString& text) { messages << text; });
        sheet = std::make_unique<CPreferencesDlg>();
        sheet->SetStartPage(CPPgConnection::IDD);
    }
    void TearDown() override
    {
        // The sheet goes first, so a message raised while it is destroyed still lands in the list
        // and not in the handler that Reset puts back.
        sheet.reset();
        CControlFeedback::Reset();
    }

    CPPgConnection& Page() { return sheet->connection; }
    // Types over the whole text, as a user does after selecting it.
    static void Retype(QLineEdit* edit, const QString& text)
    {
        // Key events pass through the validator and emit textEdited as real typing does; setText
        // would do neither. The first key replaces the selection, so the old digits do not mix
        // with the new ones.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // The ports with a listening socket of this process, as ss shows them (TCP "-ltnp", UDP "-lunp").
    static QList<uint16_t> OwnPorts(const char* options)
    {
        QProcess ss;
        ss.start(QStringLiteral("ss"), {QString::fromLatin1(options)});
        // If ss does not start or takes longer than 30 seconds the list is empty, which fails the
        // callers' comparison with a list of one port.
        if (!ss.waitForFinished(30000))
            return {};
        QList<uint16_t> ports;
        // The comma closes the number: without it process 123 would also match the lines of
        // process 1234.
        const QString pid = QStringLiteral("pid=%1,").arg(QCoreApplication::applicationPid());
        for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split(u'\n'))
            if (line.contains(pid))
            {
                const QStringList fields = line.simplified().split(u' ');
                if (fields.size() > 3)
                    ports << uint16_t(fields[3].section(u':', -1).toUInt());
            }
        return ports;
    }

    // Emptied in TearDown rather than by the destructor: members die in reverse order, so services
    // would otherwise be gone before the sheet.
    std::unique_ptr<CPreferencesDlg> sheet;
    QStringList messages;
    CTestServices services;
};

TEST_F(PPgConnectionTest, LoweringTheCapacityHoldsTheLimitInItsRange)
{
    // The limit of 150 lies inside the first capacity of 200 but above the new one of 100, so it
    // has to come down to 100.
    CPreferenceStore::SetValue(EPref::DownloadCapacity, 200);
    CPreferenceStore::SetMaxDownload(150);
    RunSheet(*sheet,
             [&]
             {
                 EXPECT_TRUE(Page().downloadLimitOn->isChecked());
                 EXPECT_EQ(Page().downloadLimit->value(), 150);
                 // The text passes through 1 and 10 on its way to 100. The stored limit must still
                 // end at 100, not at one of the smaller numbers the capacity held for a moment.
                 Retype(Page().downloadCapacity, QStringLiteral("100"));
                 SaveScreenshot(*sheet, QStringLiteral("preferences-connection.png"));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(thePrefs.GetInt(EPref::DownloadCapacity), 100);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 100);
}

TEST_F(PPgConnectionTest, AUdpPortOfZeroBecomesTheTcpPortPlusTenAndDisableTurnsKadOff)
{
    CPreferenceStore::SetValue(EPref::Port, 4662);
    CPreferenceStore::SetValue(EPref::UDPPort, 4672);
    CPreferenceStore::SetValue(EPref::NetworkKademlia, 1);
    RunSheet(*sheet,
             [&]
             {
                 // Zero is replaced while the sheet is open: 4662 + 10 = 4672. A real 0 in this
                 // edit comes from the disable box.
                 Retype(Page().udpPort, QStringLiteral("0"));
                 EXPECT_EQ(Page().udpPort->text(), QStringLiteral("4672"));
                 // The point near the left edge hits the box itself. The default, the centre of
                 // the widget, can fall into the blank space beside a short label and do nothing.
                 QTest::mouseClick(Page().udpDisable, Qt::LeftButton, {}, QPoint(8, Page().udpDisable->height() / 2));
                 EXPECT_EQ(Page().udpPort->text(), QStringLiteral("0"));
                 EXPECT_FALSE(Page().udpPort->isEnabled());
                 EXPECT_FALSE(Page().useKad->isChecked());
                 EXPECT_FALSE(Page().useKad->isEnabled());
                 // Switching back must bring back both the port and the Kad tick, so the page has
                 // to remember or recompute what the first click took away.
                 QTest::mouseClick(Page().udpDisable, Qt::LeftButton, {}, QPoint(8, Page().udpDisable->height() / 2));
                 EXPECT_EQ(Page().udpPort->text(), QStringLiteral("4672"));
                 EXPECT_TRUE(Page().useKad->isChecked());
                 // The third click leaves UDP disabled, so that OK has the 0 and the cleared Kad
                 // setting to store.
                 QTest::mouseClick(Page().udpDisable, Qt::LeftButton, {}, QPoint(8, Page().udpDisable->height() / 2));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(thePrefs.GetInt(EPref::UDPPort), 0);
    EXPECT_FALSE(thePrefs.GetBool(EPref::NetworkKademlia));
}

TEST_F(PPgConnectionTest, PortsBeyondSixteenBitsAreRefused)
{
    CPreferenceStore::SetValue(EPref::Port, 4662);
    CPreferenceStore::SetValue(EPref::UDPPort, 4672);
    // Pointers to members let both edits run through the same steps, although the page they belong
    // to is reached through Page() inside the loop.
    for (QLineEdit* CPPgConnection::*edit : {&CPPgConnection::tcpPort, &CPPgConnection::udpPort})
    {
        messages.clear();
        RunSheet(*sheet,
                 [&]
                 {
                     Retype(Page().*edit, QStringLiteral("70000"));
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                     // A refused OK leaves the sheet open with the bad text in it, so Cancel is
                     // needed to end this round before the next one opens the same sheet.
                     EXPECT_TRUE(sheet->isVisible());
                     PressSheetButton(*sheet, QDialogButtonBox::Cancel);
                 });
        // value(0) gives an empty string when no message came, so the check fails instead of
        // reading past the list. Start and end are compared separately, which leaves the lower
        // bound between them unchecked.
        EXPECT_EQ(messages.value(0).left(22), QStringLiteral("Enter an integer betwe"));
        EXPECT_TRUE(messages.value(0).endsWith(QStringLiteral("and 65535.")));
        EXPECT_EQ(thePrefs.GetInt(EPref::Port), 4662);
        EXPECT_EQ(thePrefs.GetInt(EPref::UDPPort), 4672);
    }
}

TEST_F(PPgConnectionTest, SliderTicksKeepTheirDistance)
{
    struct Case
    {
        int width, minimum, maximum, step;
    };
    // Each row is width, minimum, maximum and expected step. At 600 wide, 99 units get about 6
    // each, so a tick per unit fits; at 300 wide, 95 units get about 3 each, so the step grows to
    // 10. An empty range (1..1) or a width of 0 gives 0.
    const Case cases[] = {{100, 1, 1000, 100}, {600, 1, 100, 1}, {200, 1, 1000, 100}, {100, 1, 1, 0},
                          {0, 1, 100, 0},      {300, 1, 96, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(CPPgConnection::SliderTickStep(c.width, c.minimum, c.maximum), c.step)
            << c.width << " " << c.minimum << ".." << c.maximum;
}

TEST_F(PPgConnectionTest, NewPortsAreBoundAtOnceWhileTheNetworkIsIdle)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ss")).isEmpty())
        GTEST_SKIP() << "needs ss";
    // Random ports make a clash with another program on this machine unlikely; a fixed port that
    // is already taken would make the start of the sockets fail.
    CPreferenceStore::SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    CPreferenceStore::SetValue(EPref::UDPPort, CPreferenceStore::GetRandomUDPPort());
    services.Make(&CServiceRegistry::clientlist);
    services.Make(&CServiceRegistry::listensocket);
    services.Make(&CServiceRegistry::clientudp);
    ASSERT_TRUE(theApp.listensocket->StartListening());
    ASSERT_TRUE(theApp.clientudp->Create());
    const uint16_t oldTcp = theApp.listensocket->GetConnectedPort();
    const uint16_t oldUdp = theApp.clientudp->GetConnectedPort();
    ASSERT_NE(oldUdp, 0);
    const uint16_t newTcp = CPreferenceStore::GetRandomTCPPort();
    const uint16_t newUdp = CPreferenceStore::GetRandomUDPPort();
    // Two random draws can be equal. Then nothing would change and the rest of the test would
    // prove nothing, so it stops here.
    ASSERT_NE(newTcp, oldTcp);
    ASSERT_NE(newUdp, oldUdp);
    RunSheet(*sheet,
             [&]
             {
                 EXPECT_TRUE(Page().testPorts->isEnabled());
                 Retype(Page().tcpPort, QString::number(newTcp));
                 // The typed port now differs from the one the socket listens on, and the test
                 // button goes off with it.
                 EXPECT_FALSE(Page().testPorts->isEnabled());
                 Retype(Page().udpPort, QString::number(newUdp));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    // Comparing the whole list shows two things at once: the new port is open and the old socket
    // is closed.
    EXPECT_EQ(OwnPorts("-ltnp"), QList<uint16_t>{newTcp});
    EXPECT_EQ(OwnPorts("-lunp"), QList<uint16_t>{newUdp});

    // A known peer: the next change is stored, the sockets stay, and the restart message comes once.
    theApp.clientlist->AddClient(new CUpDownClient(nullptr, 4662, 0x0100007F, 0, 0, true));
    // The second half depends on this: with an idle network the sockets would be bound anew, as
    // they were above.
    ASSERT_FALSE(theOvrixApp.IsNetworkIdle());
    const uint16_t laterTcp = CPreferenceStore::GetRandomTCPPort();
    RunSheet(*sheet,
             [&]
             {
                 Retype(Page().tcpPort, QString::number(laterTcp));
                 Retype(Page().udpPort, QString::number(uint16_t(newUdp + 1)));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(thePrefs.GetInt(EPref::Port), laterTcp);
    // Both ports changed, yet one message is expected. The list was empty after the first half, so
    // this count belongs to the second change alone.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.value(0).startsWith(QStringLiteral("The change of ports is not possible")));
    // The sockets still hold the ports of the first change while the setting already names the
    // later one.
    EXPECT_EQ(OwnPorts("-ltnp"), QList<uint16_t>{newTcp});
    EXPECT_EQ(OwnPorts("-lunp"), QList<uint16_t>{newUdp});
}
} // namespace

namespace
{
TEST_F(PPgConnectionTest, TestPortsOpensThePortTestPageForBothTypedPorts)
{
    // A stand-in for the desktop's opener that records what it was asked to open.
    QTemporaryDir stubs;
    const QString record = stubs.filePath(QStringLiteral("opened"));
    const QString script = stubs.filePath(QStringLiteral("xdg-open"));
    // The script appends each argument as a line of its own to the record file. The single quotes
    // keep a path with blanks in one piece.
    WriteFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The directory goes in front, so a search of PATH finds the script before the real opener;
    // the execute bit set above is needed for that too.
    qputenv("PATH", (stubs.path() + QLatin1Char(':')).toLocal8Bit() + path);
    CPreferenceStore::SetValue(EPref::Port, 4662);
    CPreferenceStore::SetValue(EPref::UDPPort, 4672);
    RunSheet(*sheet,
             [&]
             {
                 // No sockets were started in this test and click() does nothing on a disabled
                 // button, so it is enabled by hand.
                 Page().testPorts->setEnabled(true);
                 Page().testPorts->click();
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    // The opener is a separate process, so the record may appear some time after the click. PATH
    // is put back after this wait, since later tests share the environment.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(record); }, 20000));
    qputenv("PATH", path);
    const QString opened = QString::fromUtf8(ReadFile(record));
    EXPECT_TRUE(opened.contains(QStringLiteral("tcpport=4662&udpport=4672"))) << opened.toStdString();
    // Testing stores nothing.
    EXPECT_EQ(thePrefs.GetInt(EPref::Port), 4662);
}
} // namespace

namespace
{
// The system bus the firewall calls of this process go to, for as long as the guard lives.
class CSystemBusGuard final
{
public:
    // The old address is saved in the initializer, before the body overwrites the variable.
    explicit CSystemBusGuard(const QString& address) : before(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    }
    ~CSystemBusGuard()
    {
        // qgetenv gives the same empty value for an unset and an empty variable; both end up
        // unset.
        if (before.isEmpty())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
    }
    // A copy would put the old address back a second time, at the end of its own scope.
    CSystemBusGuard(const CSystemBusGuard&) = delete;
    CSystemBusGuard& operator=(const CSystemBusGuard&) = delete;

private:
    QByteArray before;
};

// The firewall button shows only while firewalld answers. It applies the page and opens the typed ports under the
// program's two names, rules that stay after the sheet (and the program) went; a port already open under another
// name is kept and said so.
TEST_F(PPgConnectionTest, TheFirewallButtonOpensTheTypedPortsWhileFirewalldAnswers)
{
    {
        CFirewalldLab busOnly(false);
        if (!busOnly.SkipReason().isEmpty())
            GTEST_SKIP() << busOnly.SkipReason().toStdString();
        // Declared after the lab, the guard is destroyed before it, so the variable does not
        // outlive the bus it names.
        const CSystemBusGuard bus(busOnly.BusAddress());
        RunSheet(*sheet,
                 [&]
                 {
                     EXPECT_FALSE(Page().openFirewall->isVisible()) << "no firewalld on the bus";
                     PressSheetButton(*sheet, QDialogButtonBox::Cancel);
                 });
    }
    CFirewalldLab lab;
    if (!lab.SkipReason().isEmpty())
        GTEST_SKIP() << lab.SkipReason().toStdString();
    const CSystemBusGuard bus(lab.BusAddress());
    // A fresh sheet keeps anything the first one learned on the bus without firewalld out of this
    // part.
    sheet = std::make_unique<CPreferencesDlg>();
    sheet->SetStartPage(CPPgConnection::IDD);
    RunSheet(*sheet,
             [&]
             {
                 ASSERT_TRUE(Page().openFirewall->isVisible());
                 EXPECT_EQ(Page().openFirewall->text(), QStringLiteral("Open these ports on internal WinXP firewall"));
                 Retype(Page().tcpPort, QStringLiteral("4800"));
                 Retype(Page().udpPort, QStringLiteral("4810"));
                 Page().openFirewall->click();
                 // Counted straight after click(), so the firewall work and its message must be
                 // finished when the click returns. A failed ASSERT leaves just this lambda, not
                 // the whole test.
                 ASSERT_EQ(messages.size(), 1);
                 EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Succeeded to open selected ports")))
                     << messages.first().toStdString();
                 SaveScreenshot(*sheet, QStringLiteral("preferences-connection-firewall.png"));
                 // Cancel must not take back what the button has already applied; the stored ports
                 // are checked below.
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    EXPECT_EQ(thePrefs.GetInt(EPref::Port), 4800) << "applied before the ports were opened";
    EXPECT_EQ(thePrefs.GetInt(EPref::UDPPort), 4810);
    const QStringList rules = lab.RichRules();
    ASSERT_EQ(rules.size(), 2) << rules.join(u'\n').toStdString();
    // Port, protocol and name are matched in one string, so a rule with the right port under the
    // wrong name does not count.
    EXPECT_TRUE(rules.filter(QStringLiteral("port=\"4800\" protocol=\"tcp\" log prefix=\"Ovrix_TCP_Port\"")).size() ==
                1)
        << rules.join(u'\n').toStdString();
    EXPECT_TRUE(rules.filter(QStringLiteral("port=\"4810\" protocol=\"udp\" log prefix=\"Ovrix_UDP_Port\"")).size() ==
                1)
        << rules.join(u'\n').toStdString();

    // Again, with the TCP port open under another name: the program's old rules are replaced, that port is kept.
    lab.Command({QStringLiteral("--add-port=4800/tcp")});
    messages.clear();
    RunSheet(*sheet,
             [&]
             {
                 // Nothing is typed this time: the page opens with the stored 4800 and 4810.
                 Page().openFirewall->click();
                 ASSERT_EQ(messages.size(), 1);
                 EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Ovrix detected existing rules")))
                     << messages.first().toStdString();
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    // One rule, not two: the UDP rule of the first round was replaced and not doubled. The TCP
    // rule is gone, because 4800/tcp is open through the entry added above, which must survive.
    EXPECT_EQ(lab.RichRules().filter(QStringLiteral("Ovrix_UDP_Port")).size(), 1);
    EXPECT_TRUE(lab.RichRules().filter(QStringLiteral("Ovrix_TCP_Port")).isEmpty());
    EXPECT_EQ(lab.Command({QStringLiteral("--list-ports")}), QStringLiteral("4800/tcp"));
}
} // namespace
