/*
 * Plays a user through the first-start wizard inside the test process and checks what it leaves in
 * the preferences, the sockets, the UPnP poll and the autostart entry. Run queues the user's part
 * on a timer and then blocks in the modal wizard; the queued code finds the sheet, moves through
 * its pages and ends it with the Finish button or a rejection. Meanwhile a repeating timer answers
 * message boxes, and a script placed first in PATH takes the browser's calls. Stored preferences
 * are compared after Run has returned.
 */
#include "gui/wizards/FirstTimeWizard.h"

#include "TestServices.h"
#include "TestTools.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlTestKit.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "platform/shell/ShellRegistration.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace
{
enum EPage
{
    WELCOME,
    GENERAL,
    PORTS,
    PRIORITIES,
    OBFUSCATION,
    NETWORKS,
    END
};

// Answers port mapping at once with the state it was made with, or stays busy.
class CAnsweringUPnP final : public CUPnPImpl
{
public:
    explicit CAnsweringUPnP(int32_t mappingAnswer) : answer(mappingAnswer) {}
    // The answer is in place before the call returns, so no worker thread is needed and the first
    // poll already sees it.
    void StartDiscovery(uint16_t tcpPort, uint16_t udpPort, uint16_t) override
    {
        state->tcpPort = tcpPort;
        state->udpPort = udpPort;
        state->mappingState = answer;
    }
    bool RefreshMappings() override { return false; }
    void StopAsyncFind() override {}
    void DeletePorts() override {}
    bool IsReady() override { return true; }
    int32_t GetImplementationID() const override { return 1; }

private:
    int32_t answer;
};

class FirstTimeWizardTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // Time now moves only by CClock::Advance, which lets a test count the ticks of the UPnP
        // poll instead of waiting real seconds.
        CClock::Freeze(5000000, 1750000000);
        // The page opens the port test in the desktop's browser: the stub writes down what it was given.
        WriteFile(QDir(bin.path()).filePath(u"xdg-open"_s),
                  (u"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"_s + opened + u"'; done\n"_s).toUtf8());
        QFile::setPermissions(QDir(bin.path()).filePath(u"xdg-open"_s), QFile::ReadOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
        thePrefs.SetValue(EPref::BindAddr, u"127.0.0.1"_s);
        // Every message box is answered with OK as soon as it shows; its text is kept.
        boxAnswerer.setInterval(10);
        // The timer also fires in the nested event loop of a modal box, so a box is closed while
        // the code that opened it is still blocked. The cast gives null for the wizard sheet or
        // when nothing modal is open, and that tick does nothing.
        QObject::connect(&boxAnswerer, &QTimer::timeout,
                         [this]
                         {
                             if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                             {
                                 boxes.append(box->text());
                                 box->accept();
                             }
                         });
        boxAnswerer.start();
    }
    void TearDown() override
    {
        // The UPnP list, PATH and the clock belong to the whole process, so what a test left in
        // them would reach the next one.
        services.TakeDown();
        UPnPImplList::DeleteInstance();
        qputenv("PATH", oldPath);
        CClock::Release();
    }

    // The sockets of a running program on the ports of the settings.
    void StartSockets()
    {
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        ASSERT_TRUE(services.Make(&CServiceRegistry::listensocket).StartListening());
        ASSERT_TRUE(services.Make(&CServiceRegistry::clientudp).Create());
    }

    // Runs the wizard; `drive` plays the user once it shows.
    bool Run(const std::function<void(CPShtWiz1&)>& drive, CovrixDlg* owner = nullptr)
    {
        bool driven = false;
        // A zero timer cannot fire before an event loop runs, so this body starts inside the
        // wizard's own loop. The locals it captures by reference stay alive because Run does not
        // return before the wizard does.
        QTimer::singleShot(0,
                           [&]
                           {
                               CPShtWiz1* sheet = nullptr;
                               if (!WaitUntil([&] { return (sheet = Sheet()) != nullptr; }, 10000))
                                   return;
                               drive(*sheet);
                               // Set even when an assertion in `drive` gave up early, since that
                               // returns from the lambda alone: it tells that the sheet appeared,
                               // not that each step worked.
                               driven = true;
                           });
        const bool finished = FirstTimeWizard(owner ? owner : &dialog);
        EXPECT_TRUE(driven);
        return finished;
    }
    static CPShtWiz1* Sheet() { return dynamic_cast<CPShtWiz1*>(QApplication::activeModalWidget()); }
    // The id must belong to a page of type Page, as the cast result is dereferenced at once. The
    // reference holds while the sheet lives, also across next and back.
    template <typename Page> static Page& PageOf(CPShtWiz1& sheet, int id)
    {
        return *dynamic_cast<Page*>(sheet.page(id));
    }
    // Goes forward to the page; false when the wizard stays before it.
    static bool GoTo(CPShtWiz1& sheet, int id)
    {
        while (sheet.currentId() < id)
        {
            // QWizard::next stays put when the current page does not validate, which shows in an
            // unchanged id. From WELCOME (0) to PORTS (2) the loop runs twice; a target at or
            // behind the current page returns true without a step.
            const int before = sheet.currentId();
            sheet.next();
            if (sheet.currentId() == before)
                return false;
        }
        return true;
    }
    static void Finish(CPShtWiz1& sheet)
    {
        ASSERT_TRUE(GoTo(sheet, END));
        sheet.button(QWizard::FinishButton)->click();
    }
    // The TCP ports our process listens on, as the system lists them.
    static QString ListeningPorts() { return QString::fromUtf8(RunTool(u"ss"_s, {u"-Hltnp"_s})); }
    static bool Listens(uint16_t port)
    {
        // Colon, comma and blank are part of the patterns to keep numbers whole: `pid=12,` does
        // not match pid=123, and `:466 ` matches neither :4662 nor :1466. Both have to stand on
        // one line, so another program's socket on the same port does not count.
        const QString pid = u"pid="_s + QString::number(QCoreApplication::applicationPid()) + u',';
        for (const QString& line : ListeningPorts().split(u'\n'))
            if (line.contains(pid) && line.contains(u":"_s + QString::number(port) + u' '))
                return true;
        return false;
    }
    QStringList Opened() const
    {
        QFile file(opened);
        // The script writes a line for each argument, so one call with one address gives one
        // entry. Without the file it has not run yet, which reads as an empty list.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList{};
    }

    QTimer boxAnswerer;
    // Texts in the order shown. They pile up over several calls of Run in one test, so a loop that
    // counts them clears the list first.
    QStringList boxes;
    QTemporaryDir bin;
    // Built from bin, which therefore has to be declared above it.
    QString opened = QDir(bin.path()).filePath(u"opened"_s);
    QByteArray oldPath;
    CovrixDlg dialog;
    CTestServices services;
};

TEST_F(FirstTimeWizardTest, FinishStoresTheCleanedNameAndARandomUDPPort)
{
    const bool finished = Run(
        [](CPShtWiz1& sheet)
        {
            EXPECT_EQ(sheet.windowTitle(), u"Ovrix First Runtime Wizard"_s);
            KeepControlScreenshot(sheet, u"FirstTimeWizardWelcome"_s);
            ASSERT_TRUE(GoTo(sheet, GENERAL));
            PageOf<CPPgWiz1General>(sheet, GENERAL).userName->setText(u" tester "_s);
            ASSERT_TRUE(GoTo(sheet, PORTS));
            KeepControlScreenshot(sheet, u"FirstTimeWizardPorts"_s);
            PageOf<CPPgWiz1Ports>(sheet, PORTS).udpPort->setText(u"10"_s);
            ASSERT_TRUE(GoTo(sheet, NETWORKS));
            KeepControlScreenshot(sheet, u"FirstTimeWizardNetworks"_s);
            Finish(sheet);
        });
    EXPECT_TRUE(finished);
    EXPECT_EQ(thePrefs.GetText(EPref::Nick), u"tester"_s);
    const int64_t udp = thePrefs.GetInt(EPref::UDPPort);
    // The typed 10 would fail this lower bound, so a port from 4096 to 65095 (4096 + 60999) was
    // put in its place.
    EXPECT_GE(udp, 4096);
    EXPECT_LE(udp, 4096 + 60999);
    EXPECT_TRUE(thePrefs.GetBool(EPref::NetworkKademlia));
}

TEST_F(FirstTimeWizardTest, TheNameTakesTheGeneralRule)
{
    const QString blank = CPreferenceStore::CleanUserNick(u"   "_s);
    const struct
    {
        QString typed;
        QString stored;
    } cases[] = {
        {u"   "_s, blank},
        {u"who?"_s, blank},
        {u"  Ovrix user  "_s, u"Ovrix user"_s},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.typed.toStdString());
        EXPECT_TRUE(Run(
            [&](CPShtWiz1& sheet)
            {
                ASSERT_TRUE(GoTo(sheet, GENERAL));
                // Spaces at the ends are cut but the one inside stays; `who?` is not repaired, the
                // whole name gives way to the result for blank input.
                PageOf<CPPgWiz1General>(sheet, GENERAL).userName->setText(entry.typed);
                Finish(sheet);
            }));
        EXPECT_EQ(thePrefs.GetText(EPref::Nick), entry.stored);
    }
}

TEST_F(FirstTimeWizardTest, APortThatIsNoPortKeepsThePage)
{
    thePrefs.SetValue(EPref::Port, 4662);
    for (const QString& typed : {u"70000"_s, u"abc"_s, u""_s})
    {
        SCOPED_TRACE(typed.toStdString());
        boxes.clear();
        const bool finished = Run(
            [&](CPShtWiz1& sheet)
            {
                ASSERT_TRUE(GoTo(sheet, PORTS));
                PageOf<CPPgWiz1Ports>(sheet, PORTS).tcpPort->setText(typed);
                // next is called directly because here it has to fail. It opens the message box,
                // the fixture's timer accepts it, and only then does next return, still on PORTS.
                sheet.next();
                EXPECT_EQ(sheet.currentId(), int(PORTS));
                sheet.reject();
            });
        EXPECT_FALSE(finished);
        EXPECT_EQ(boxes, QStringList{LoadResourceString(1524)});
        EXPECT_EQ(thePrefs.GetInt(EPref::Port), 4662);
    }
}

TEST_F(FirstTimeWizardTest, DisabledUDPTakesKadAwayAndStoresZero)
{
    const bool finished = Run(
        [](CPShtWiz1& sheet)
        {
            ASSERT_TRUE(GoTo(sheet, PORTS));
            CPPgWiz1Ports& ports = PageOf<CPPgWiz1Ports>(sheet, PORTS);
            ports.udpPort->setText(u"5555"_s);
            ports.udpDisable->click();
            EXPECT_EQ(ports.udpPort->text(), u"0"_s);
            EXPECT_FALSE(ports.udpPort->isEnabled());
            ASSERT_TRUE(GoTo(sheet, NETWORKS));
            CPPgWiz1Server& networks = PageOf<CPPgWiz1Server>(sheet, NETWORKS);
            EXPECT_FALSE(networks.kad->isChecked());
            EXPECT_FALSE(networks.kad->isEnabled());
            // Back again and UDP on: the saved port returns, and Kad may be chosen again.
            sheet.back();
            sheet.back();
            sheet.back();
            ASSERT_EQ(sheet.currentId(), int(PORTS));
            ports.udpDisable->click();
            EXPECT_EQ(ports.udpPort->text(), u"5555"_s);
            ports.udpDisable->click();
            ASSERT_TRUE(GoTo(sheet, NETWORKS));
            EXPECT_FALSE(networks.kad->isEnabled());
            Finish(sheet);
        });
    EXPECT_TRUE(finished);
    EXPECT_EQ(thePrefs.GetInt(EPref::UDPPort), 0);
    EXPECT_FALSE(thePrefs.GetBool(EPref::NetworkKademlia));
}

TEST_F(FirstTimeWizardTest, TheConnectionTestRebindsAndCancelBringsTheOldPortsBack)
{
    thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    thePrefs.SetValue(EPref::UDPPort, CPreferenceStore::GetRandomUDPPort());
    StartSockets();
    const uint16_t oldTCP = theApp.listensocket->GetConnectedPort();
    const uint16_t oldUDP = theApp.clientudp->GetConnectedPort();
    ASSERT_TRUE(Listens(oldTCP));
    uint16_t newTCP = CPreferenceStore::GetRandomTCPPort();
    // With equal ports the checks that the new one listens and the old one does not would
    // contradict each other.
    while (newTCP == oldTCP)
        newTCP = CPreferenceStore::GetRandomTCPPort();
    const bool finished = Run(
        [&](CPShtWiz1& sheet)
        {
            ASSERT_TRUE(GoTo(sheet, PORTS));
            CPPgWiz1Ports& ports = PageOf<CPPgWiz1Ports>(sheet, PORTS);
            ports.tcpPort->setText(QString::number(newTCP));
            ports.testButton->click();
            // The rebind is done within the click, so the socket can be asked at once; the script
            // is a process of its own, and its line has to be waited for.
            EXPECT_EQ(theApp.listensocket->GetConnectedPort(), newTCP);
            EXPECT_TRUE(Listens(newTCP));
            EXPECT_FALSE(Listens(oldTCP));
            EXPECT_TRUE(WaitUntil([&] { return !Opened().isEmpty(); }, 10000));
            sheet.reject();
        });
    EXPECT_FALSE(finished);
    ASSERT_EQ(Opened().size(), 1);
    EXPECT_TRUE(Opened()[0].contains(QString::number(newTCP))) << Opened()[0].toStdString();
    EXPECT_TRUE(Opened()[0].contains(QString::number(oldUDP))) << Opened()[0].toStdString();
    // Cancelling undoes a rebind that had already taken place: preference, socket object and the
    // system's own list all have to show the old port.
    EXPECT_EQ(thePrefs.GetInt(EPref::Port), oldTCP);
    EXPECT_EQ(theApp.listensocket->GetConnectedPort(), oldTCP);
    EXPECT_TRUE(Listens(oldTCP));
    EXPECT_FALSE(Listens(newTCP));
}

TEST_F(FirstTimeWizardTest, PortsStayWhileClientsAreConnected)
{
    thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    thePrefs.SetValue(EPref::UDPPort, CPreferenceStore::GetRandomUDPPort());
    StartSockets();
    const uint16_t oldTCP = theApp.listensocket->GetConnectedPort();
    theApp.clientlist->AddClient(new CUpDownClient(nullptr, 4662, 0x0A000001u, 0, 0, true));
    ASSERT_FALSE(theOvrixApp.IsNetworkIdle());
    const bool finished = Run(
        [&](CPShtWiz1& sheet)
        {
            ASSERT_TRUE(GoTo(sheet, PORTS));
            CPPgWiz1Ports& ports = PageOf<CPPgWiz1Ports>(sheet, PORTS);
            // Any port but the current one will do: 60000, or 60001 when the program already has
            // 60000. An unchanged port would leave no change to refuse.
            ports.tcpPort->setText(QString::number(oldTCP == 60000 ? 60001 : 60000));
            ports.testButton->click();
            EXPECT_EQ(boxes.size(), 1);
            EXPECT_TRUE(Opened().isEmpty());
            Finish(sheet);
        });
    EXPECT_TRUE(finished);
    // Finish tries the same change again and is refused the same way, hence the second box; the
    // wizard still ends as finished.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith(u"The change of ports is not possible"_s)) << boxes[0].toStdString();
    EXPECT_EQ(boxes[1], boxes[0]);
    // Stored for the next start, but not bound now.
    EXPECT_EQ(thePrefs.GetInt(EPref::Port), oldTCP == 60000 ? 60001 : 60000);
    EXPECT_EQ(theApp.listensocket->GetConnectedPort(), oldTCP);
    EXPECT_TRUE(Listens(oldTCP));
}

TEST_F(FirstTimeWizardTest, TheUPnPPollFollowsTheImplementation)
{
    // One run of the poll: `implementation` is the state the list's entry answers with, `ticks`
    // the seconds until the poll stops, `text` the string id shown then and `progress` where the
    // bar is left.
    struct SCase
    {
        const char* name;
        int implementation; // -1 none
        int ticks;
        uint32_t text;
        int progress;
    };
    const SCase cases[] = {
        {"busy for ever", CUPnPImpl::Mapping, 40, 1522, 0},
        {"mapped", CUPnPImpl::Mapped, 1, 1523, 40},
        {"failed", CUPnPImpl::NotMapped, 1, 1522, 0},
        {"no implementation", -1, 1, 1522, 0},
    };
    for (const SCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        // The mapped case switches this on, so it has to be off again before the next case checks
        // it.
        CPreferenceStore::SetValue(EPref::UPnPEnableUPnP, 0);
        CPreferenceStore::SetValue(EPref::Port, 4711);
        CPreferenceStore::SetValue(EPref::UDPPort, 4712);
        if (entry.implementation >= 0)
        {
            std::list<std::unique_ptr<CUPnPImpl>> implementations;
            implementations.push_back(std::make_unique<CAnsweringUPnP>(entry.implementation));
            UPnPImplList::SetInstance(std::make_unique<UPnPImplList>(std::move(implementations)));
        }
        else
            UPnPImplList::DeleteInstance();
        CovrixDlg owner;
        Run(
            [&](CPShtWiz1& sheet)
            {
                ASSERT_TRUE(GoTo(sheet, PORTS));
                CPPgWiz1Ports& ports = PageOf<CPPgWiz1Ports>(sheet, PORTS);
                ports.upnpButton->click();
                EXPECT_FALSE(ports.upnpButton->isEnabled());
                EXPECT_EQ(ports.upnpStatus->text(), LoadResourceString(1521));
                // All ticks but the last leave the poll running. With 40 the bar is followed from
                // 1 to 39 and the advance after the loop ends the poll; with 1 the loop body is
                // skipped.
                for (int tick = 1; tick < entry.ticks; ++tick)
                {
                    CClock::Advance(1000);
                    ASSERT_TRUE(WaitUntil([&] { return ports.upnpProgress->value() == tick; }, 10000)) << tick;
                    EXPECT_FALSE(ports.upnpButton->isEnabled());
                }
                CClock::Advance(1000);
                ASSERT_TRUE(WaitUntil([&] { return ports.upnpButton->isEnabled(); }, 10000));
                const QString expected = entry.text == 1523 ? u"UPnP successfully set up forwardings for ports "
                                                              u"4711 (TCP) and 4712 (UDP)"_s
                                                            : LoadResourceString(entry.text);
                EXPECT_EQ(ports.upnpStatus->text(), expected);
                EXPECT_EQ(ports.upnpProgress->value(), entry.progress);
                EXPECT_FALSE(ports.IsUPnPPollRunning());
                sheet.reject();
            },
            &owner);
        // The sheet was rejected in each case, and yet a successful mapping keeps UPnP switched
        // on: this preference does not wait for Finish.
        EXPECT_EQ(thePrefs.GetBool(EPref::UPnPEnableUPnP), entry.implementation == CUPnPImpl::Mapped);
    }
}

TEST_F(FirstTimeWizardTest, StartAtLoginAndObfuscation)
{
    const QString entryPath = Home() + u".config/autostart/"_s + CShellRegistration::AUTOSTART_ENTRY;
    QFile::remove(entryPath);
    EXPECT_TRUE(Run(
        [](CPShtWiz1& sheet)
        {
            ASSERT_TRUE(GoTo(sheet, GENERAL));
            PageOf<CPPgWiz1General>(sheet, GENERAL).startWithSystem->setChecked(true);
            ASSERT_TRUE(GoTo(sheet, OBFUSCATION));
            PageOf<CPPgWiz1Upload>(sheet, OBFUSCATION).obfuscation->setChecked(true);
            Finish(sheet);
        }));
    ASSERT_TRUE(QFile::exists(entryPath));
    const SToolRun validation = RunToolStatus(u"desktop-file-validate"_s, {entryPath});
    EXPECT_EQ(validation.exitCode, 0) << validation.errors.toStdString();
    EXPECT_TRUE(thePrefs.GetBool(EPref::AutoStart));
    EXPECT_TRUE(thePrefs.GetBool(EPref::CryptLayerRequested));
    EXPECT_TRUE(thePrefs.GetBool(EPref::CryptLayerSupported));

    // This run leaves the check box alone, and finishing takes the entry away again: the page does
    // not start from the earlier choice.
    EXPECT_TRUE(Run([](CPShtWiz1& sheet) { Finish(sheet); }));
    EXPECT_FALSE(QFile::exists(entryPath));
    EXPECT_FALSE(thePrefs.GetBool(EPref::AutoStart));
}
} // namespace
