#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "TestTools.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/dialogs/ipfilter/IPFilterDlg.h"
#include "servers/catalog/ServerCatalog.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_IP_FILTER_SERVERS_CHILD";

// The whole program runs in this process, in a network of its own so that its ports are free; run only as the
// child of the test below. The user filters servers by the IP filter and appends a filter archive in the IP filter
// dialog of the tools menu.
TEST(IPFilterServersRun, DISABLED_ChildDropsTheServerOfAnAppendedRange)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(CHILD_VARIABLE))
        << "run by IPFilterServersRun.AServerInAnAppendedRangeLeavesTheCatalogAndServerMet";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    WriteFile(CLiveProgram::ConfigFolder() + u"staticservers.dat"_s,
              "40.0.0.5:4661,1,Filtered\r\n50.0.0.6:4661,1,Kept\r\n");
    const QString filter = home.filePath(u"ipfilter.dat"_s);
    WriteFile(filter, "40.0.0.0 - 40.0.0.255 , 100 , Appended\n");
    const QString zip = home.filePath(u"filters.zip"_s);
    RunTool(u"zip"_s, {u"-q"_s, u"-j"_s, zip, filter});
    thePrefs.SetValue(EPref::FilterServersByIP, 1);
    thePrefs.SetValue(EPref::Autoconnect, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    ASSERT_TRUE(program.Start());
    ASSERT_NE(theApp.serverlist->FindServerByAddress(u"40.0.0.5"_s, 4661), nullptr);

    bool opened = false;
    WhenModalOpens(
        [&](QWidget& modal)
        {
            auto& dialog = dynamic_cast<CIPFilterDlg&>(modal);
            opened = true;
            dialog.AppendFile(zip);
            dialog.accept();
        });
    constexpr int MP_HM_IPFILTER = 10245;
    program.Window().RunCommand(MP_HM_IPFILTER);
    ASSERT_TRUE(opened) << "the tools command opened the IP filter dialog";
    EXPECT_EQ(theApp.serverlist->FindServerByAddress(u"40.0.0.5"_s, 4661), nullptr);
    EXPECT_NE(theApp.serverlist->FindServerByAddress(u"50.0.0.6"_s, 4661), nullptr);

    // server.met as the program leaves it: the kept server's address, the filtered one's no more.
    const QString met = CLiveProgram::ConfigFolder() + u"server.met"_s;
    program.Stop();
    const QByteArray saved = ReadFile(met);
    EXPECT_TRUE(saved.contains(QByteArray("\x32\x00\x00\x06", 4))) << saved.toHex().toStdString();
    EXPECT_FALSE(saved.contains(QByteArray("\x28\x00\x00\x05", 4)));
}

// With FilterServersByIP on, a server that a range appended in the IP filter dialog covers leaves the server list,
// and server.met with it.
TEST(IPFilterServersRun, AServerInAnAppendedRangeLeavesTheCatalogAndServerMet)
{
    if (QStandardPaths::findExecutable(u"zip"_s).isEmpty())
        GTEST_SKIP() << "zip is not installed (scripts/install-deps installs it)";
    CTestNetwork network(1);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), u"1"_s);
    EXPECT_TRUE(RunChildTests(network.Launcher(), environment, u"IPFilterServersRun.DISABLED_*"_s, 240000));
}
} // namespace
