/*
 * Types an address, a port or a URL into the add-source dialog, calls AddSource directly and
 * judges the outcome by the source list of a file in the fixture's queue. SetUp lends that queue
 * to the service registry and makes a client list before a test adds its file.
 */
#include "gui/dialogs/AddSourceDlg.h"

#include "files/partfile/DownloadFixture.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/ControlTestKit.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

#include <QLineEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class AddSourceDlgTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // The base SetUp runs first, since the queue is dereferenced here.
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        // The client list owns the sources.
        services.Make(&CServiceRegistry::clientlist);
    }
    CControlFeedbackRecorder feedback;
};

TEST_F(AddSourceDlgTest, OnlyARoutableDottedAddressWithAPortBecomesASource)
{
    CPartFile& file = Add(u"wanted.bin"_s, 5000);
    CAddSourceDlg dialog;
    dialog.SetFile(&file);
    EXPECT_EQ(dialog.windowTitle(), u"wanted.bin"_s);
    struct SCase
    {
        QString address;
        QString port;
    } refused[] = {
        {QString(), u"4662"_s},          {u"127.0.0.1:4662"_s, QString()}, {u"10.0.0.1:4662"_s, QString()},
        {u"198.18.0.5"_s, QString()},    {u"198.18.0.5:0"_s, QString()},   {u"peer.example"_s, u"4662"_s},
        {u"198.18.0.5:4662x"_s, QString()}, {u"1.2.3"_s, u"4662"_s},
    };
    for (const SCase& input : refused)
    {
        dialog.GetAddressEdit()->setText(input.address);
        dialog.GetPortEdit()->setText(input.port);
        dialog.AddSource();
        EXPECT_TRUE(file.GetSourceList().empty()) << input.address.toStdString();
    }
    // The port after the colon wins over the port box.
    dialog.GetAddressEdit()->setText(u"198.18.0.5:4662"_s);
    dialog.GetPortEdit()->setText(u"1"_s);
    dialog.AddSource();
    ASSERT_EQ(file.GetSourceList().size(), 1u);
    EXPECT_EQ(file.GetSourceList().front()->GetUserPort(), 4662);
    // The recorder has lived since the test began, so the refused rows must have been silent too.
    EXPECT_TRUE(feedback.messages.isEmpty());
    dialog.show();
    KeepControlScreenshot(dialog, u"AddSourceDlg"_s);
}

TEST_F(AddSourceDlgTest, AURLWithoutAHostAddsNothing)
{
    CPartFile& file = Add(u"wanted.bin"_s, 5000);
    CAddSourceDlg dialog;
    dialog.SetFile(&file);
    dialog.SetSourceType(CAddSourceDlg::SOURCE_URL);
    EXPECT_FALSE(dialog.GetAddressEdit()->isEnabled());
    EXPECT_TRUE(dialog.GetURLEdit()->isEnabled());
    for (const QString& url : {u"http:///file.bin"_s, u"not a url"_s, QString()})
    {
        dialog.GetURLEdit()->setText(url);
        dialog.AddSource();
    }
    // Sources would pile up over the rounds, so one check covers the three URLs.
    EXPECT_TRUE(file.GetSourceList().empty());
}
} // namespace
