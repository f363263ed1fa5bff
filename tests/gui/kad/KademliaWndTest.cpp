/*
 * Drives the whole Kad window against a test engine: clicks, typed text and direct calls go in,
 * and captions, lists, histogram, log and files are checked afterwards. The window is built on the
 * engine of the fixture's RoutingTestNode, so contacts and searches changed directly on that
 * engine must appear in the views. New rows wait for the event loop, and one helper runs it before
 * comparing list, histogram and caption with the routing table. The download tests fetch nodes.dat
 * from a python3 web server on the loopback address, so python3 has to be installed. The home
 * folder is a temporary one, chosen before the settings are loaded.
 */
#include "TestPaths.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/controls/IconStatic.h"
#include "gui/kad/KadContactHistogramCtrl.h"
#include "gui/kad/KadContactListCtrl.h"
#include "gui/kad/KadContactListModel.h"
#include "gui/kad/KadSearchListCtrl.h"
#include "gui/kad/KadSearchListModel.h"
#include "gui/kad/KademliaWnd.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Kademlia::CKadUInt128;

// python3 -m http.server over a folder of its own on 127.0.0.1.
class CWebFolder final
{
public:
    // Port 0 lets the system pick a free port, which is then read from the line the server prints.
    // The -u switch turns off Python's output buffering, without which that line could stay unseen
    // in the pipe. If no such line comes in time, the capture is empty and port ends up as 0.
    CWebFolder()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"),
                                                  QStringLiteral("http.server"), QStringLiteral("0"),
                                                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("--directory"), root.path()});
        const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QByteArray output;
        WaitUntil(
            [&]
            {
                // Output is collected over the calls, as the line need not arrive in a single
                // read.
                output += process.readAll();
                return portLine.match(QString::fromLatin1(output)).hasMatch();
            });
        port = portLine.match(QString::fromLatin1(output)).captured(1).toUShort();
    }
    // The server is stopped and waited for, up to 10 seconds, before the members go, so that it
    // isn't still serving the folder while QTemporaryDir deletes it.
    ~CWebFolder()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    CWebFolder(const CWebFolder&) = delete;
    CWebFolder& operator=(const CWebFolder&) = delete;

    // Files can be added while the server runs, since it looks in the folder on each request.
    void Serve(const QString& name, const QByteArray& bytes) const { WriteFile(root.filePath(name), bytes); }
    QString Url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name); }

    uint16_t port = 0;

private:
    QTemporaryDir root;
    QProcess process;
};

// A nodes.dat of version 2 as its table lays it out: 0, the version, the count, then 34-byte contacts (the ID's
// four words most significant first, each little-endian; address, UDP and TCP port, version, UDP key and its
// address, verified).
QByteArray NodesFile(const std::vector<CKadUInt128>& ids)
{
    // A contact takes 16 bytes for the ID, then 4 + 2 + 2 + 1 for address, ports and version and 4
    // + 4 + 1 for key, its address and the flag, 34 in all. With the 12-byte header, a file of
    // three contacts has 12 + 3 x 34 = 114 bytes.
    CFixtureBytes out;
    out.U32(0).U32(2).U32(uint32_t(ids.size()));
    for (size_t k = 0; k < ids.size(); ++k)
    {
        for (int word = 0; word < 4; ++word)
            out.U32(ids[k].GetChunk(word));
        // Subnets count from 1, so each contact gets an address of its own. The field order and
        // widths have to stay as they are, because the format has no tags by which a reader could
        // find its place again.
        out.U32(RoutingTestNode::OwnSubnet(uint32_t(k + 1))).U16(4672).U16(4662).U8(8).U32(0).U32(0).U8(1);
    }
    return out.data;
}

// The IDs of a test depend on its seed and on the order of the calls, so an extra call in the
// middle changes the ones drawn after it.
CKadUInt128 RandomID(QRandomGenerator& random)
{
    CKadUInt128 id(0u);
    for (unsigned bit = 0; bit < 128; ++bit)
        id.SetBitNumber(bit, random.bounded(2));
    return id;
}

class KademliaWnd : public testing::Test
{
protected:
    KademliaWnd()
    {
        // The order matters: the folder has to be set before LoadSettings() reads from it, and the
        // settings have to be loaded before the window is built, as it looks at preferences in its
        // constructor.
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        window = std::make_unique<CKademliaWnd>(Engine(), nullptr);
        window->resize(1100, 640);
        window->show();
    }
    ~KademliaWnd() override
    {
        // The window is taken down by hand so that it goes before CClock::Release(). Left to the
        // destruction of the members, it would go only after this body had finished.
        window.reset();
        CClock::Release();
    }

    Kademlia::CKadEngine& Engine() const { return node.node->GetEngine(); }
    // Adds contacts of their own /24 each to the running table; how many it took.
    uint32_t AddContacts(QRandomGenerator& random, uint32_t count, uint32_t firstSubnet = 1)
    {
        // The result can be lower than count, as the table may turn a contact away. Callers that
        // add several batches pass separate ranges: 100 contacts from subnet 1000 use 1000 to
        // 1099, so the next batch can begin at 1100.
        uint32_t taken = 0;
        for (uint32_t k = 0; k < count; ++k)
        {
            // Declared anew for each contact, so whatever Add() might write into it doesn't carry
            // over to the next one.
            bool verified = true;
            taken += Engine().GetRoutingZone()->Add(RandomID(random), RoutingTestNode::OwnSubnet(firstSubnet + k), 4672,
                                                    4662, 8, Kademlia::KadUDPKeyPair{}, verified, false, false, false)
                         ? 1
                         : 0;
        }
        return taken;
    }
    // Rows, histogram and caption against the routing table.
    // Once the event loop has run, as new rows wait for it.
    void ExpectInStep() const
    {
        QCoreApplication::processEvents();
        // The engine may have no routing zone when it isn't running. That counts as 0 contacts, so
        // the helper can be used after a stop as well.
        const int contacts = Engine().GetRoutingZone() ? int(Engine().GetRoutingZone()->GetNumContacts()) : 0;
        EXPECT_EQ(window->GetContactList()->GetRowCount(), contacts);
        EXPECT_EQ(window->GetHistogram()->GetTotal(), uint64_t(contacts));
        EXPECT_EQ(window->GetContactsCaption()->text(), QStringLiteral("Contacts (%1)").arg(contacts));
    }
    // Focus comes first because it selects the radio button that belongs to the edit. With the
    // text alone, Bootstrap() could still act on another choice.
    void Type(QLineEdit* edit, const QString& text) const
    {
        QFocusEvent focus(QEvent::FocusIn);
        QCoreApplication::sendEvent(edit, &focus);
        edit->setText(text);
    }
    QStringList TemporaryNodesFiles() const
    {
        // The star at the end also catches names with something appended to nodes.dat, so
        // leftovers of that kind are found too.
        return QDir(CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true))
            .entryList({QStringLiteral("temp-*-nodes.dat*")}, QDir::Files);
    }

    QTemporaryDir home;
    RoutingTestNode node;
    CLogCapture log;
    CControlFeedbackRecorder feedback;
    std::unique_ptr<CKademliaWnd> window;
};

TEST_F(KademliaWnd, EmptyWindowShowsNoContactsNoSearchesAndConnect)
{
    EXPECT_EQ(window->GetContactsCaption()->text(), QStringLiteral("Contacts (0)"));
    EXPECT_EQ(window->GetSearchesCaption()->text(), QStringLiteral("Current Searches (0)"));
    EXPECT_TRUE(window->GetClientsRadio()->isChecked());
    EXPECT_EQ(window->GetClientsRadio()->text(), QStringLiteral("From known clients"));
    EXPECT_EQ(window->GetConnectButton()->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(window->GetBootstrapButton()->isEnabled());
    // The box's caption is its icon and text, with the box's own title left empty.
    EXPECT_EQ(window->GetBootstrapBox()->GetCaption(), QStringLiteral("Bootstrap"));
    EXPECT_TRUE(window->GetBootstrapBox()->title().isEmpty());
    EXPECT_GE(window->GetBootstrapBox()->GetCaptionImage().width(), 16 + 6);
    // The layout is checked by the position of the parts relative to each other, not by pixels, so
    // a different font or style doesn't upset it.
    const QRect contacts = window->GetContactList()->geometry();
    const QRect histogram = window->GetHistogram()->geometry();
    const QRect searches = window->GetSearchList()->geometry();
    EXPECT_LT(contacts.right(), histogram.left()) << "contacts left of the histogram";
    EXPECT_LT(contacts.bottom(), searches.top()) << "searches below";
    EXPECT_EQ(window->GetContactList()->GetListModel()->GetHeading(2), QStringLiteral("Distance"));
    EXPECT_EQ(window->GetSearchList()->GetListModel()->GetHeading(6), QStringLiteral("Packets Sent"));
    KeepControlScreenshot(*window, QStringLiteral("KademliaWndEmpty"));
}

TEST_F(KademliaWnd, BootstrapButtonFollowsTheChoiceTheFieldsAndTheConnection)
{
    struct SCase
    {
        const char* what;
        int radio; // 0 address, 1 URL, 2 known clients
        const char* address;
        const char* port;
        const char* url;
        bool enabled;
    };
    // The button asks for less than Bootstrap() does: a colon after the address is enough to
    // enable it, even with no port behind it. The empty URL case fills in a valid address to show
    // that only the field of the chosen radio button counts.
    const SCase cases[] = {
        {"address without port", 0, "1.2.3.4", "", "", false},
        {"address with a colon", 0, "1.2.3.4:", "", "", true},
        {"address and port", 0, "1.2.3.4", "4672", "", true},
        {"no address", 0, "", "4672", "", false},
        {"empty URL", 1, "1.2.3.4:1", "", "", false},
        {"URL", 1, "", "", "http://x.example/nodes.dat", true},
        {"known clients", 2, "", "", "", true},
    };
    for (const SCase& c : cases)
    {
        // All three fields are set in each case, empty ones included, so nothing typed for an
        // earlier case can keep the button enabled.
        window->GetAddressEdit()->setText(QString::fromLatin1(c.address));
        window->GetPortEdit()->setText(QString::fromLatin1(c.port));
        window->GetURLEdit()->setText(QString::fromLatin1(c.url));
        QRadioButton* radios[] = {window->GetAddressRadio(), window->GetURLRadio(), window->GetClientsRadio()};
        QTest::mouseClick(radios[c.radio], Qt::LeftButton);
        EXPECT_EQ(window->GetBootstrapButton()->isEnabled(), c.enabled) << c.what;
    }
    // A running engine without a contact shows "Cancel". SetLastContact() makes it count as
    // connected, and the test then refreshes the controls itself before it reads the new text.
    Engine().StartNew();
    EXPECT_EQ(window->GetConnectButton()->text(), QStringLiteral("Cancel"));
    Engine().GetPrefs()->SetLastContact();
    window->UpdateBootstrapControls();
    EXPECT_EQ(window->GetConnectButton()->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(window->GetBootstrapButton()->isEnabled()) << "connected";
}

TEST_F(KademliaWnd, FocusOnAnEditSelectsItsChoice)
{
    // The event is sent straight to the edit, so the test doesn't depend on the window being
    // active or on where the real focus is.
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(window->GetURLEdit(), &focus);
    EXPECT_TRUE(window->GetURLRadio()->isChecked());
    EXPECT_FALSE(window->GetBootstrapButton()->isEnabled()) << "nothing typed yet";
    QCoreApplication::sendEvent(window->GetAddressEdit(), &focus);
    EXPECT_TRUE(window->GetAddressRadio()->isChecked());
}

TEST_F(KademliaWnd, ConnectStartsCancelStopsAndTheButtonFollows)
{
    // The same button starts and stops. After the first click it reads "Cancel" because no contact
    // has been heard yet, and the second click therefore ends the attempt.
    QTest::mouseClick(window->GetConnectButton(), Qt::LeftButton);
    EXPECT_TRUE(Engine().IsRunning());
    EXPECT_EQ(window->GetConnectButton()->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(window->GetConnectButton(), Qt::LeftButton);
    EXPECT_FALSE(Engine().IsRunning());
    EXPECT_EQ(window->GetConnectButton()->text(), QStringLiteral("Connect"));
    QTest::mouseClick(window->GetRecheckFirewallButton(), Qt::LeftButton);
    EXPECT_FALSE(Engine().IsRunning()) << "a recheck starts nothing";
}

TEST_F(KademliaWnd, AddressWithPortStartsKadSendsTheBootstrapAndIsRemembered)
{
    // The spaces and the joined port are deliberate. Bootstrap has to trim the text and split it
    // at the colon into the two edits, while the history keeps the joined form "localhost:4672".
    Type(window->GetAddressEdit(), QStringLiteral("  localhost:4672 "));
    QTest::mouseClick(window->GetBootstrapButton(), Qt::LeftButton);
    EXPECT_EQ(window->GetAddressEdit()->text(), QStringLiteral("localhost"));
    EXPECT_EQ(window->GetPortEdit()->text(), QStringLiteral("4672"));
    ASSERT_NE(window->GetAddressHistory(), nullptr);
    EXPECT_EQ(window->GetAddressHistory()->GetMostRecentString(), QStringLiteral("localhost:4672"));
    EXPECT_TRUE(Engine().IsRunning());
    EXPECT_TRUE(WaitUntil(
        [this]
        {
            for (const CKadTestContext::SSent& sent : node.context->sent)
                if (sent.ip == 0x7F000001 && sent.port == 4672 && uint8_t(sent.datagram.at(1)) == 0x01)
                    return true;
            return false;
        }))
        << "a bootstrap request to the looked-up address";
}

TEST_F(KademliaWnd, PortsBeyondSixteenBitsAreRefusedAndShortOrPortlessAddressesIgnored)
{
    struct SCase
    {
        const char* address;
        const char* port;
        // How many messages the user gets. 70000 and 65536 are above 65535 and bring up one each,
        // while port 0, the three-part address and the missing port are dropped without a word.
        int messages;
    };
    const SCase cases[] = {
        {"1.2.3.4:70000", "", 1}, {"1.2.3.4", "65536", 1}, {"1.2.3.4", "0", 0}, {"1.2.3", "4672", 0},
        {"1.2.3.4:", "", 0},
    };
    for (const SCase& c : cases)
    {
        Type(window->GetAddressEdit(), QString::fromLatin1(c.address));
        // Set after the address, so the edit holds the port of this case even if the previous call
        // changed it.
        window->GetPortEdit()->setText(QString::fromLatin1(c.port));
        feedback.messages.clear();
        // Called directly and not through the button, so the checks inside it are tested whatever
        // state the button is in.
        window->Bootstrap();
        EXPECT_EQ(feedback.messages.size(), c.messages) << c.address << " " << c.port;
        EXPECT_FALSE(Engine().IsRunning()) << c.address;
        // A refused address must not enter the history, or it would be offered again as a
        // completion.
        EXPECT_TRUE(window->GetAddressHistory()->GetStrings().isEmpty()) << c.address;
    }
}

TEST_F(KademliaWnd, ContactViewsFollowTheRoutingTableThroughChurn)
{
    QRandomGenerator random(17);
    Engine().StartNew();
    ExpectInStep();
    // Enough contacts to split zones near the own ID and overflow far ones.
    EXPECT_GT(AddContacts(random, 400), 50u);
    ExpectInStep();
    for (int round = 0; round < 3; ++round)
    {
        // Zones merge once their contacts age out: every contact is made to drop and the timers run.
        for (int step = 0; step < 8; ++step)
        {
            node.context->clock.Advance(130000);
            Engine().Process();
        }
        ExpectInStep();
        // The rounds use subnets 1000 to 1099, 1100 to 1199 and 1200 to 1299, clear of the 1 to
        // 400 from the first batch, so contacts that are still in the table don't collide with new
        // ones.
        AddContacts(random, 100, 1000 + 100 * uint32_t(round));
        ExpectInStep();
    }
    // This contact is in neither the table nor the list. The histogram total and the caption must
    // not go down for it.
    window->RemoveContact(*node.MakeContact(RandomID(random), 0x01020304));
    ExpectInStep();
    Engine().Stop();
    ExpectInStep();
    // Checked against a plain 0 as well, because the helper compares with the table and would also
    // pass if both had kept their contacts.
    EXPECT_EQ(window->GetContactList()->GetRowCount(), 0);
    // A second start after a stop shows that the views follow the new table and hold nothing over
    // from the old one.
    Engine().StartNew();
    AddContacts(random, 60, 3000);
    ExpectInStep();
}

TEST_F(KademliaWnd, SearchesShowWhileTheyRunAndLeaveWhenTheyEnd)
{
    QRandomGenerator random(23);
    Engine().StartNew();
    AddContacts(random, 40);
    Kademlia::CSearchManager& searches = Engine().GetSearchManager();
    ASSERT_TRUE(searches.FindNode(RandomID(random), false));
    // The search belongs to the manager, and the test holds a bare pointer to it. The pointer can
    // be null when no search was made, hence the assertion before its first use.
    Kademlia::CSearch* keyword = searches.PrepareFindKeywords(QStringLiteral("ovrix window"), 0, nullptr);
    ASSERT_NE(keyword, nullptr);
    CKadSearchListCtrl& list = *window->GetSearchList();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.GetRowCount(), 2);
    EXPECT_EQ(window->GetSearchesCaption()->text(), QStringLiteral("Current Searches (2)"));
    const int row = list.FindObjectRow(keyword);
    ASSERT_GE(row, 0);
    // Looks the row up on each call instead of keeping its number, as a row can move when the list
    // changes.
    const auto cell = [&](int column) { return list.GetListModel()->index(list.FindObjectRow(keyword), column).data(); };
    EXPECT_EQ(cell(CKadSearchListModel::COLUMN_TYPE).toString(), QStringLiteral("Search Keywords"));
    EXPECT_EQ(cell(CKadSearchListModel::COLUMN_NAME).toString(), QStringLiteral("ovrix window"));
    EXPECT_EQ(cell(CKadSearchListModel::COLUMN_KEY).toString(), keyword->GetTarget().ToHexString());
    EXPECT_EQ(cell(CKadSearchListModel::COLUMN_PACKETS_SENT).toString(), QStringLiteral("3|0"));
    // With true as the second argument the search stays for a while in its stopping state, so its
    // row and the pointer can still be used on the next line.
    searches.StopSearch(keyword->GetSearchID(), true);
    EXPECT_EQ(cell(CKadSearchListModel::COLUMN_STATUS).toString(), QStringLiteral("Stopping"));
    QCoreApplication::processEvents();
    KeepControlScreenshot(*window, QStringLiteral("KademliaWndRunning"));
    // Stopping the engine ends both searches, so keyword isn't touched from here on. Only the row
    // count and the caption are read.
    Engine().Stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_EQ(window->GetSearchesCaption()->text(), QStringLiteral("Current Searches (0)"));
}

TEST_F(KademliaWnd, NodesFileFromAWebAddressFillsTheViewsAndLeavesNoFileBehind)
{
    CWebFolder web;
    // Port 0 means that the server never reported one. Stopping here gives a clearer failure than
    // a download that can't connect.
    ASSERT_NE(web.port, 0);
    QRandomGenerator random(31);
    std::vector<CKadUInt128> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(RandomID(random));
    web.Serve(QStringLiteral("nodes.dat"), NodesFile(ids));
    Type(window->GetURLEdit(), web.Url(QStringLiteral("nodes.dat")));
    // No wait follows the click. The download and the reading of the file are finished when the
    // handler returns, and the checks below rely on that.
    QTest::mouseClick(window->GetBootstrapButton(), Qt::LeftButton);
    EXPECT_TRUE(log.Contains(QStringLiteral("Downloading nodes.dat from ") + web.Url(QStringLiteral("nodes.dat"))));
    ASSERT_TRUE(Engine().IsRunning());
    // Fewer than the 40 in the file may be taken, as random IDs can crowd into one zone. The views
    // are then compared with what the table really holds.
    EXPECT_GT(Engine().GetRoutingZone()->GetNumContacts(), 20u);
    ExpectInStep();
    EXPECT_TRUE(TemporaryNodesFiles().isEmpty()) << TemporaryNodesFiles().join(u' ').toStdString();
    QCoreApplication::processEvents();
    KeepControlScreenshot(*window, QStringLiteral("KademliaWndContacts"));
}

// A script writes nodes.dat from its format table and sums its contacts into the histogram's columns as the
// picture lays them out (top word >> 20 is the bucket, consecutive runs of the 4096 buckets a column): the bars
// drawn from the downloaded file are those sums.
TEST_F(KademliaWnd, HistogramColumnsOfADownloadedFileAreTheScriptsBucketSums)
{
    CKadContactHistogramCtrl& histogram = *window->GetHistogram();
    histogram.grab(); // measures the font
    // Computed while the table is still empty, and used again below for the bar heights. The test
    // therefore holds only as long as eight contacts don't change the scale.
    const CKadContactHistogramCtrl::SGeometry g = histogram.ComputeGeometry(histogram.width(), histogram.height());
    ASSERT_TRUE(g.drawn);
    CWebFolder web;
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("nodes.dat"));
    QProcess script;
    // The script gets the path and the number of columns. Column c ends at bucket (c + 1) x 4096 /
    // width - 1, rounded down, and the next one starts right after it, so no bucket is skipped or
    // counted twice. With a width of 1000, column 0 takes buckets 0 to 3 and column 10 takes 40 to
    // 44.
    script.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import random, struct, sys
path, width = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
# Eight contacts, fewer than a bin holds, two of them in one bucket and two in neighbouring ones.
tops = [rng.getrandbits(32) for _ in range(5)]
tops += [tops[0] ^ 0x1, (tops[1] & ~0xFFFFF) | 0x7, ((tops[2] >> 20) + 1 & 0xFFF) << 20]
out = struct.pack('<III', 0, 2, len(tops))
for k, top in enumerate(tops, 1):
    words = [top] + [rng.getrandbits(32) for _ in range(3)]
    out += struct.pack('<IIII', *words)
    out += struct.pack('<IHHBIIB', 0x01000001 | (k << 8), 4672, 4662, 8, 0, 0, 1)
open(path, 'wb').write(out)
buckets = [0] * 4096
for top in tops:
    buckets[top >> 20] += 1
first, sums = 0, []
for c in range(width):
    last = (c + 1) * 4096 // width - 1
    sums.append(sum(buckets[first:last + 1]))
    first = last + 1
print(' '.join(map(str, sums)))
)"),
                                                path, QString::number(g.width)});
    ASSERT_TRUE(script.waitForFinished(30000));
    const QStringList sums = QString::fromLatin1(script.readAllStandardOutput()).trimmed().split(u' ');
    // One sum per column is expected. A script that failed gives too few, and its error output
    // then appears in the message.
    ASSERT_EQ(sums.size(), g.width) << script.readAllStandardError().toStdString();
    web.Serve(QStringLiteral("nodes.dat"), ReadFile(path));

    window->DownloadNodesFile(web.Url(QStringLiteral("nodes.dat")));
    ASSERT_TRUE(Engine().IsRunning());
    // All eight have to be accepted, because the script's sums include every contact it wrote and
    // a refused one would leave a bar too short.
    ASSERT_EQ(Engine().GetRoutingZone()->GetNumContacts(), 8u);
    ExpectInStep();
    const QImage image = histogram.grab().toImage();
    const QColor bar(255, 32, 32);
    int columnsWithBars = 0;
    for (int c = 0; c < g.width; ++c)
    {
        // Counts the pixels of exactly the bar's colour over the full height of the image, so it
        // also notices bar pixels drawn outside the plot.
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            red += image.pixelColor(g.x0 + c, y) == bar ? 1 : 0;
        // The division rounds down: a count of 1 with a height of 100 and a scale of 15 would give
        // 100 / 15 + 1 = 7 pixels. A column without contacts must have none, not the one extra
        // pixel.
        const int count = sums[c].toInt();
        // A bar stands on the axis and reaches one pixel above count x H / S.
        EXPECT_EQ(red, count == 0 ? 0 : count * g.height / int(g.scale) + 1) << "column " << c;
        columnsWithBars += count > 0 ? 1 : 0;
    }
    // Two contacts repeat a bucket and a third sits in the bucket next to another's, which may
    // fall into the same column. That leaves as few as 8 - 3 = 5 columns with bars.
    EXPECT_GE(columnsWithBars, 5);
    EXPECT_LE(columnsWithBars, 8);
}

// Disconnect stores the table: the project's own reader of the file finds the IDs the contact list showed.
TEST_F(KademliaWnd, DisconnectWritesTheShownContactsIntoNodesDat)
{
    // Set before Kad is started, so that the file written at the stop lands in the temporary
    // folder, where the reader below looks for it.
    node.context->nodesFile = QDir(home.path()).filePath(QStringLiteral("nodes.dat"));
    QRandomGenerator random(47);
    QTest::mouseClick(window->GetConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(Engine().IsRunning());
    EXPECT_GT(AddContacts(random, 30), 10u);
    ExpectInStep();
    QStringList shown;
    CKadContactListCtrl& list = *window->GetContactList();
    // The IDs are collected while Kad still runs, since the stop empties the list.
    for (int row = 0; row < list.GetRowCount(); ++row)
        shown.append(list.GetListModel()->index(row, CKadContactListModel::COLUMN_ID).data().toString());
    QTest::mouseClick(window->GetConnectButton(), Qt::LeftButton);
    EXPECT_FALSE(Engine().IsRunning());
    ExpectInStep();

    QProcess reader;
    // The reader is a separate Python script that prints JSON, so the file is checked by code
    // other than the one that wrote it.
    reader.start(QStringLiteral("python3"), {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadfiles.py"),
                                             QStringLiteral("nodes"), node.context->nodesFile});
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    QStringList stored;
    for (const QJsonValue contact : QJsonDocument::fromJson(reader.readAllStandardOutput())["contacts"].toArray())
        stored.append(contact["id"].toString().toUpper());
    // The list is in its sort order and the file in the order of the table, so both are sorted
    // before the comparison. The IDs from the file were turned to upper case above to match the
    // list's hex.
    shown.sort();
    stored.sort();
    EXPECT_EQ(stored, shown);
}

TEST_F(KademliaWnd, NodeListLinkIsOfferedAndTakenThroughTheWindow)
{
    // The main window as the dialog sees it: it answers the question as the test says.
    struct SAnswering final : IMainWindow
    {
        // Keeps the text of each question and gives the answer set in yes, so no real dialog opens
        // and waits for a user.
        bool AskYesNo(const QString& text) override
        {
            questions.append(text);
            return yes;
        }
        QStringList questions;
        bool yes = false;
    } mainWindow;
    CovrixDlg dialog;
    dialog.SetWindow(&mainWindow);
    // Replaces the fixture's window by one that knows the dialog, which is how a link handled
    // there reaches it. The new window is built before the old one is destroyed.
    window = std::make_unique<CKademliaWnd>(Engine(), &dialog);
    CWebFolder web;
    QRandomGenerator random(41);
    web.Serve(QStringLiteral("nodes.dat"), NodesFile({RandomID(random), RandomID(random), RandomID(random)}));
    const QString link = QStringLiteral("ed2k://|nodeslist|%1|/").arg(web.Url(QStringLiteral("nodes.dat")));

    // The first pass answers no: the question has to name the address, and nothing may be started.
    // The same link is then handled again with yes.
    dialog.HandleLinkText(link);
    ASSERT_EQ(mainWindow.questions.size(), 1);
    EXPECT_TRUE(mainWindow.questions[0].contains(web.Url(QStringLiteral("nodes.dat"))));
    EXPECT_FALSE(Engine().IsRunning()) << "answered no";
    mainWindow.yes = true;
    dialog.HandleLinkText(link);
    ASSERT_TRUE(Engine().IsRunning());
    ExpectInStep();
    EXPECT_EQ(window->GetContactsCaption()->text(), QStringLiteral("Contacts (3)"));
    // The window holds a pointer to the local dialog and, as a member of the fixture, would
    // outlive it. It therefore has to go before this function ends.
    window.reset();
    dialog.SetWindow(nullptr);
}

TEST_F(KademliaWnd, FailedOrRefusedDownloadsLeaveKadAndTheFolderAsTheyWere)
{
    CWebFolder web;
    web.Serve(QStringLiteral("garbage.dat"), QByteArray("<html>no contacts here</html>"));
    // The server is running but has no such file, so the failure comes from its answer and not
    // from a refused connection.
    window->DownloadNodesFile(web.Url(QStringLiteral("missing.dat")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to download nodes.dat from ") + web.Url(QStringLiteral("missing.dat"))));
    EXPECT_FALSE(Engine().IsRunning());
    // Other schemes, and a text with no scheme at all, are turned down before a download begins.
    // The log is cleared on each turn so that the lines of the earlier download can't satisfy or
    // spoil the checks.
    for (const char* url : {"file:///etc/hosts", "ftp://127.0.0.1/nodes.dat", "data:,x", "nodes.dat"})
    {
        log.Clear();
        Type(window->GetURLEdit(), QString::fromLatin1(url));
        window->Bootstrap();
        EXPECT_TRUE(log.Contains(QStringLiteral("Invalid URL"))) << url;
        EXPECT_FALSE(log.Contains(QStringLiteral("Downloading"))) << url;
    }
    EXPECT_FALSE(Engine().IsRunning());
    log.Clear();
    // This download succeeds and it is the reading that fails. The temporary file has to be gone
    // all the same, just as after a good one.
    window->DownloadNodesFile(web.Url(QStringLiteral("garbage.dat")));
    EXPECT_EQ(Engine().GetRoutingZone()->GetNumContacts(), 0u) << "no contact file";
    EXPECT_TRUE(log.Contains(QStringLiteral("could not be read"))) << "the reader says why";
    EXPECT_TRUE(TemporaryNodesFiles().isEmpty()) << TemporaryNodesFiles().join(u' ').toStdString();
}

TEST_F(KademliaWnd, AddressHistoryIsSavedNewestFirstAsUtf16LinesAndSurvivesARunWithout)
{
    for (const char* address : {"1.2.3.4:4672", "5.6.7.8:4673", "1.2.3.4:4672"})
    {
        Type(window->GetAddressEdit(), QString::fromLatin1(address));
        window->Bootstrap();
    }
    window->SaveBootstrapHistory();
    const QString path = CKademliaWnd::GetHistoryFilePath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    ASSERT_GE(bytes.size(), 2);
    // FF FE is the byte order mark of little-endian UTF-16. The length is given so that exactly
    // these two bytes are compared.
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
    // Skips the mark and converts bytes to 16-bit units. Each line has 12 characters plus CR and
    // LF, so two lines are 28 units, or 56 bytes, and the file has 58.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    EXPECT_EQ(text, QStringLiteral("1.2.3.4:4672\r\n5.6.7.8:4673\r\n"));

    // A run without a history stores nothing over what the earlier one kept.
    window.reset();
    // Set while no window exists, because the window decides on construction whether it has a
    // history.
    CPreferenceStore::SetValue(EPref::UseAutocompletion, 0);
    window = std::make_unique<CKademliaWnd>(Engine(), nullptr);
    EXPECT_EQ(window->GetAddressHistory(), nullptr);
    // Without a history there is nothing to write. Saving an empty one here would wipe the
    // addresses kept by the earlier run, so the file must stay the same byte for byte.
    window->SaveBootstrapHistory();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    file.close();
    CPreferenceStore::SetValue(EPref::UseAutocompletion, 1);
    // With completion on again, a new window reads the file back in the saved order. Its entries
    // can only come from the file, as nothing was typed into this window.
    window = std::make_unique<CKademliaWnd>(Engine(), nullptr);
    ASSERT_NE(window->GetAddressHistory(), nullptr);
    EXPECT_EQ(window->GetAddressHistory()->GetStrings(),
              (QStringList{QStringLiteral("1.2.3.4:4672"), QStringLiteral("5.6.7.8:4673")}));
}
} // namespace
