/*
 * Checks the transfer window's client lists (download sources, waiting queue and known clients)
 * with peers whose state is set directly. The fixture adds a credits store and an upload queue to
 * the services of TransferTest; MakeTable builds six contrasting peers on one part file, and Open
 * creates the window whose lists are fetched by code. Rows arrive through the part file, the queue
 * view, the client list or a real peer process, and are judged by cell text, comparison result or
 * pixels. Lists and services refer to peers by pointer, so peers are taken out of them, or the
 * window is destroyed, before the peers are deleted.
 */
#include "TransferFixture.h"
#include "../../peers/credits/CreditsFixture.h"
#include "peers/sockets/LoopbackListener.h"

#include "core/crypto/HashCoding.h"
#include "core/text/Formatting.h"
#include "gui/controls/TitleMenu.h"
#include "gui/transfer/ClientListCtrl.h"
#include "gui/transfer/DownloadClientsCtrl.h"
#include "gui/transfer/QueueListCtrl.h"
#include "gui/transfer/TransferWnd.h"
#include "peers/credits/ClientCredits.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientListViews.h"
#include "peers/upload/UploadQueue.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// Name, size in bytes and 32-digit hash. The name returns as the text expected in the file column.
const QString LINK = u"ed2k://|file|alpha.avi|50000000|0123456789ABCDEF0123456789ABCDEF|/"_s;

// A client whose figures the test sets as the protocol would.
class CListPeer final : public CUpDownClient
{
public:
    // The third argument grows with the port, so peers on different ports differ in it: port 4000
    // gives 0x0A000001 + 0xFA0 = 0x0A000FA1.
    CListPeer(CPartFile* file, uint16_t port) : CUpDownClient(file, port, 0x0A000001u + port, 0, 0, true) {}
    // Overwrites all five values together, so a test that changes one has to pass the others
    // again.
    void Set(uint8_t soft, uint32_t version, const QString& mod, uint64_t down, uint8_t from)
    {
        clientSoft = soft;
        clientVersion = version;
        modVersion = mod;
        transferredDown = down;
        sourceFrom = from;
    }
    // Only the pointer is stored, so the record has to stay alive as long as the peer uses it.
    void SetCredits(CClientCredits* record) { credits = record; }
};

// Tests fill peers, by MakeTable or by hand, and call Open before they use List. Whatever is in
// peers is deleted by TearDown.
class ClientListsTest : public TransferTest
{
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        ASSERT_TRUE(creditsDir.isValid());
        // The credits service works in a temporary folder of its own, so no records carry over
        // from one test to the next.
        services.Make(&CServiceRegistry::clientcredits, creditsDir.path());
        services.Make(&CServiceRegistry::uploadqueue);
    }
    void TearDown() override
    {
        // The window goes first because its lists may still hold pointers to the peers. The peers
        // follow while the services they were registered with exist, and the base class ends last.
        window.reset();
        for (CListPeer* peer : peers)
            delete peer;
        peers.clear();
        TransferTest::TearDown();
    }

    // Clients with and without names, credits and downloaded bytes, of several kinds of software.
    void MakeTable(CPartFile& file)
    {
        struct SRow
        {
            const char* name;
            bool credits;
            uint8_t soft;
            uint32_t version;
            const char* mod;
            uint64_t down;
            uint8_t from;
        };
        // The rows are chosen for ties and gaps: "alpha" and "Alpha" differ only in case and share
        // 5000 bytes, "Mod" and "mod" do the same for the mod, and a null name (never set) stands
        // beside an empty one.
        const SRow rows[] = {
            {"alpha", true, 0, 0x3C00, "", 5000, 4},  {nullptr, false, 0, 0x3C00, "x", 0, 2},
            {"Alpha", false, 4, 1, "", 5000, 0},      {nullptr, true, 10, 7, "Mod", 900, 1},
            {"beta", true, 0, 0x3C00, "mod", 0, 9},   {"", false, 51, 0, "", 12, 3},
        };
        uint16_t port = 4000;
        for (const SRow& row : rows)
        {
            // port is raised here already, so the first peer has port 4000 while its hash and
            // uploaded bytes are computed from 4001.
            auto* peer = new CListPeer(&file, port++);
            if (row.name)
            {
                const QString name = QString::fromLatin1(row.name);
                peer->SetUserName(&name);
            }
            uint8_t hash[16];
            // Only the low byte is kept. For the first peer 4001 * 7 = 28007 gives 103, then 116,
            // and so on in steps of 13. The next peer starts 7 higher, so the hashes differ and
            // each peer gets a credits record of its own.
            for (int i = 0; i < 16; ++i)
                hash[i] = uint8_t(port * 7 + i * 13);
            peer->SetUserHash(hash);
            peer->Set(row.soft, row.version, QString::fromLatin1(row.mod), row.down, row.from);
            if (row.credits)
            {
                CClientCredits* record = theApp.clientcredits->GetCredit(hash);
                // The record gets twice the session's bytes, so that the all-time total differs
                // from the session: 5000 and 10000 for the first peer. The test of the total in
                // parentheses relies on this factor.
                record->AddDownloaded(peer->GetIP(), row.down * 2);
                record->AddUploaded(peer->GetIP(), port);
                peer->SetCredits(record);
            }
            peers.push_back(peer);
        }
    }

    CTransferWnd& Open()
    {
        window = std::make_unique<CTransferWnd>();
        window->resize(800, 420);
        window->OnInitDialog();
        window->show();
        return *window;
    }
    // The cast is unchecked: T has to be the class that belongs to the code.
    template <typename T> T& List(int code) { return *static_cast<T*>(window->GetClientList(code)); }

    // Sorting with an inconsistent comparison is undefined, so each column is tried on all pairs
    // and triples of the peers. Six peers make 216 triples per column.
    static void ExpectStrictWeakOrdering(const CUpDownClientListCtrl& list, const std::vector<CListPeer*>& clients)
    {
        for (int column = 0; column < list.GetColumnCount(); ++column)
            for (const CListPeer* x : clients)
            {
                EXPECT_EQ(list.CompareClients(*x, *x, column), 0) << list.GetLayoutName().toStdString() << column;
                for (const CListPeer* y : clients)
                {
                    const int xy = list.CompareClients(*x, *y, column);
                    const int yx = list.CompareClients(*y, *x, column);
                    // The sign has to turn round when the arguments are swapped. As the loops
                    // visit each pair in both directions, a tie one way has to be a tie the other
                    // way as well.
                    EXPECT_EQ(xy < 0, yx > 0) << list.GetLayoutName().toStdString() << " column " << column;
                    // Transitivity is tested with <= rather than <, so that ties have to carry
                    // over too: if x ties with y and y with z, x may not sort behind z.
                    for (const CListPeer* z : clients)
                        if (xy <= 0 && list.CompareClients(*y, *z, column) <= 0)
                            EXPECT_LE(list.CompareClients(*x, *z, column), 0)
                                << list.GetLayoutName().toStdString() << " column " << column;
                }
            }
    }

    QTemporaryDir creditsDir;
    std::unique_ptr<CTransferWnd> window;
    // Owning raw pointers. A client created elsewhere, such as for an incoming connection, is not
    // in here and has to be deleted separately.
    std::vector<CListPeer*> peers;
};

TEST_F(ClientListsTest, ComparisonsAreStrictWeakOrderings)
{
    CPartFile& file = AddLink(LINK);
    MakeTable(file);
    Open();
    // The peers need not be rows of the lists: CompareClients takes the clients themselves.
    for (int code : {CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS, CUpDownClientListCtrl::LIST_WAITING_QUEUE,
                     CUpDownClientListCtrl::LIST_KNOWN_CLIENTS})
        ExpectStrictWeakOrdering(*window->GetClientList(code), peers);
}

TEST_F(ClientListsTest, DownloadClientsShowTheSourceTypeAndTheAllTimeTotal)
{
    CPartFile& file = AddLink(LINK);
    MakeTable(file);
    Open();
    auto& list = List<CDownloadClientsCtrl>(CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS);
    // 0 to 4 are the known source types; 9 stands for a value outside them, which has to get a
    // text as well.
    const struct
    {
        uint8_t from;
        QString text;
    } types[] = {{0, u"eD2K Server"_s}, {1, u"Kad"_s}, {2, u"Source Exchange"_s}, {3, u"Passive"_s},
                 {4, u"eD2K Links"_s}, {9, u"Unknown"_s}};
    for (const auto& type : types)
        EXPECT_EQ(CDownloadClientsCtrl::SourceTypeText(type.from), type.text) << int(type.from);

    CListPeer& peer = *peers[0];
    EXPECT_EQ(list.FillCellText(peer, CDownloadClientsCtrl::COL_FILE), u"alpha.avi");
    // 5000 this session, 10000 all time: the total in parentheses.
    EXPECT_EQ(list.FillCellText(peer, CDownloadClientsCtrl::COL_TRANSFERRED_DOWN),
              FormatByteSize64(5000) + u" ("_s + FormatByteSize64(10000) + u")"_s);
    // Everything came in this session: only the session's value.
    CListPeer& fresh = *peers[3];
    // The credits record of this peer holds 900 * 2 = 1800 bytes. Raising the session's value to
    // 1800 makes both equal, and the parentheses have to go.
    fresh.Set(10, 7, u"Mod"_s, 1800, 1);
    EXPECT_EQ(list.FillCellText(fresh, CDownloadClientsCtrl::COL_TRANSFERRED_DOWN), FormatByteSize64(1800));
    EXPECT_EQ(list.FillCellText(*peers[1], CDownloadClientsCtrl::COL_USER), u"(Unknown)");

    // The part file adds its downloading sources once and takes them out again.
    file.AddDownloadingSource(&peer);
    // Added twice on purpose: a second row would make the count 2, and the single removal below
    // would leave one behind.
    file.AddDownloadingSource(&peer);
    EXPECT_EQ(list.GetClientCount(), 1);
    file.RemoveDownloadingSource(&peer);
    EXPECT_EQ(list.GetClientCount(), 0);

    // Software: higher ids first, then the version, then the mod without case.
    list.OnColumnClick(CDownloadClientsCtrl::COL_SOFTWARE);
    // Software 10 against 0: the higher id sorts first, so the result is negative.
    EXPECT_LT(list.CompareClients(*peers[3], *peers[0], CDownloadClientsCtrl::COL_SOFTWARE), 0);
    // Both peers have software 0 and version 0x3C00, so only the mod is left to decide.
    EXPECT_GT(list.CompareClients(*peers[1], *peers[4], CDownloadClientsCtrl::COL_SOFTWARE), 0) << "x after mod";
}

TEST_F(ClientListsTest, KnownClientsShowTheUserHashInUpperCaseAndFollowTheClientList)
{
    CPartFile& file = AddLink(LINK);
    Open();
    auto& list = List<CClientListCtrl>(CUpDownClientListCtrl::LIST_KNOWN_CLIENTS);
    auto* peer = new CListPeer(&file, 4100);
    // Handed to the fixture at once, so the peer is deleted even if an ASSERT below ends the test
    // early.
    peers.push_back(peer);
    const uint8_t hash[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    peer->SetUserHash(hash);
    // The row is not added by the test: registering the peer with the client list has to bring it
    // into the view, and removing it has to take it out.
    theApp.clientlist->AddClient(peer);
    ASSERT_EQ(list.GetClientCount(), 1);
    EXPECT_EQ(list.FillCellText(*peer, CClientListCtrl::COL_HASH), u"ABCDEF0123456789FEDCBA9876543210");
    EXPECT_EQ(list.GetListModel()->GetHeading(CClientListCtrl::COL_HASH), u"Hash");
    EXPECT_EQ(list.FillCellText(*peer, CClientListCtrl::COL_TRANSFERRED_UP), QString()) << "no credits record";
    EXPECT_EQ(list.FillCellText(*peer, CClientListCtrl::COL_CONNECTED), u"No");
    theApp.clientlist->RemoveClient(peer);
    EXPECT_EQ(list.GetClientCount(), 0);

    // Switched off, the list stays empty; switched on again it shows every known client.
    CPreferenceStore::SetValue(EPref::DisableKnownClientList, 1);
    theApp.clientlist->AddClient(peer);
    EXPECT_EQ(list.GetClientCount(), 0);
    CPreferenceStore::SetValue(EPref::DisableKnownClientList, 0);
    // The peer was registered while the list was off and is not registered again, so its row can
    // only come from this refill out of the known clients.
    list.ShowAllKnownClients();
    EXPECT_EQ(list.GetClientCount(), 1);
    // Unregistered before TearDown deletes the peer, so that the client list keeps no dangling
    // pointer.
    theApp.clientlist->RemoveClient(peer);
}

TEST_F(ClientListsTest, TheFirstWidthsShowAPeersUsualFiguresUncut)
{
    CPartFile& file = AddLink(LINK);
    MakeTable(file);
    Open();
    // Columns with figures, fixed texts or the hash, whose lengths can be foreseen. The widths are
    // those the window opens with, as nothing has resized a column yet.
    const struct
    {
        int list;
        std::vector<int> columns;
    } cases[] = {
        {CUpDownClientListCtrl::LIST_DOWNLOAD_CLIENTS,
         {CDownloadClientsCtrl::COL_TRANSFERRED_DOWN, CDownloadClientsCtrl::COL_SOURCE_TYPE}},
        {CUpDownClientListCtrl::LIST_KNOWN_CLIENTS,
         {CClientListCtrl::COL_TRANSFERRED_UP, CClientListCtrl::COL_TRANSFERRED_DOWN, CClientListCtrl::COL_HASH}},
        {CUpDownClientListCtrl::LIST_WAITING_QUEUE, {CQueueListCtrl::COL_RATING, CQueueListCtrl::COL_SCORE}},
    };
    for (const auto& test : cases)
    {
        const CUpDownClientListCtrl& list = *window->GetClientList(test.list);
        const QFontMetrics metrics = list.fontMetrics();
        for (const CListPeer* peer : peers)
            for (int column : test.columns)
            {
                const QString text = list.FillCellText(*peer, column);
                // 12 pixels are allowed for the margins of a cell: a text 50 pixels wide needs a
                // column of at least 62.
                EXPECT_GE(list.columnWidth(column), metrics.horizontalAdvance(text) + 12)
                    << list.GetLayoutName().toStdString() << " " << column << " " << text.toStdString();
            }
    }
}

// A peer that greets our listen socket: the known list's hash column reads the user hash the peer says it sent.
TEST_F(ClientListsTest, AGreetingPeersHashIsTheKnownListsHashColumn)
{
    // Declared ahead of the process and so destroyed after it: the socket outlasts the peer that
    // connects to it.
    CLoopbackListener listener;
    ASSERT_TRUE(listener.Start(CLoopbackListener::Throttler | CLoopbackListener::InApplication));
    Open();
    auto& list = List<CClientListCtrl>(CUpDownClientListCtrl::LIST_KNOWN_CLIENTS);
    window->ShowLowerList(CUpDownClientListCtrl::LIST_KNOWN_CLIENTS);
    QProcess peer;
    peer.start(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/hello_peer.py"),
                              u"--connect"_s, u"127.0.0.1:%1"_s.arg(listener.Port()), u"--name"_s, u"greeter"_s});
    // The greeting is handled while events are processed, so the row appears during this wait. If
    // it does not come within 30 seconds, the error output of the script is shown, which also
    // tells of a failed start.
    ASSERT_TRUE(WaitUntil([&] { return list.GetClientCount() == 1; }, 30000)) << peer.readAllStandardError().toStdString();
    // Read while the row stands: the peer goes once it has our answer.
    const QString shownHash = list.FillCellText(*list.GetClientAt(0), CClientListCtrl::COL_HASH);
    // Kept as strings, since the client may be gone by the time the script's report can be read.
    const QString shownName = list.FillCellText(*list.GetClientAt(0), CClientListCtrl::COL_USER);
    KeepControlScreenshot(*window, u"transfer-known-clients-greeter"_s);
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000));
    const QJsonObject result = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    EXPECT_EQ(result.value(u"outcome"_s).toString(), u"answered"_s);
    // The script reports as JSON on its standard output, with the hash under sent, hello,
    // user_hash. A missing key gives an empty string instead of an error.
    const QString sent = result.value(u"sent"_s).toObject().value(u"hello"_s).toObject().value(u"user_hash"_s).toString();
    // 32 digits for the 16 bytes of a hash. This stops the test with the whole report as its
    // message if the key was missing.
    ASSERT_EQ(sent.size(), 32) << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(shownHash, sent.toUpper());
    EXPECT_EQ(shownName, u"greeter"_s);
    // Gone before the listen socket that held its connection.
    if (list.GetClientCount() == 1)
        delete list.GetClientAt(0);
    // The client was made for the incoming connection and is not in peers, so TearDown would not
    // delete it. Its deletion also has to take the row out of the list.
    EXPECT_EQ(list.GetClientCount(), 0);
}

TEST_F(ClientListsTest, QueueScoresNameLowIDsAndSwitchingTheListOffKeepsItEmpty)
{
    CPartFile& file = AddLink(LINK);
    MakeTable(file);
    Open();
    auto& list = List<CQueueListCtrl>(CUpDownClientListCtrl::LIST_WAITING_QUEUE);
    CListPeer& low = *peers[2];
    // 0x1234 is 4660, far below 16777216, the limit under which eD2K ids count as low.
    low.SetUserIDHybrid(0x1234);
    EXPECT_TRUE(list.FillCellText(low, CQueueListCtrl::COL_SCORE).endsWith(u" (Low ID)"_s));
    // The reserved slot's mark has to come last even though the id is still low. Only the end of
    // the text is compared, so the score itself stays open.
    low.SetReservedSlot(true);
    EXPECT_TRUE(list.FillCellText(low, CQueueListCtrl::COL_SCORE).endsWith(u" ****"_s));
    EXPECT_EQ(list.FillCellText(low, CQueueListCtrl::COL_FILE), QString()) << "the file is not shared";
    EXPECT_EQ(list.FillCellText(low, CQueueListCtrl::COL_BANNED), u"No");

    CPreferenceStore::SetValue(EPref::DisableQueueList, 1);
    // The preference is read when a client is added: one that arrives while the list is off is
    // dropped and not kept for later, which is why it is added again below.
    QueueListView().AddClient(low);
    EXPECT_EQ(list.GetClientCount(), 0);
    CPreferenceStore::SetValue(EPref::DisableQueueList, 0);
    QueueListView().AddClient(low);
    EXPECT_EQ(list.GetClientCount(), 1);
    QueueListView().RemoveClient(low);
    EXPECT_EQ(list.GetClientCount(), 0);

    // Without ShowExtControls the menu has no "Unban"; with it, the entry is greyed for a client not banned.
    list.GetListModel()->InsertRow(0, &low);
    // The row was put straight into the model, past the queue view. It is selected because the
    // "Unban" entry depends on the client the menu is opened for.
    list.SelectSingleRow(0);
    // The caller owns the menu.
    std::unique_ptr<CTitleMenu> plain(list.CreateContextMenu());
    EXPECT_EQ(plain->FindCommand(CQueueListCtrl::MP_UNBAN), nullptr);
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    // A new menu is needed, as the entries are decided when it is created and the first one was
    // made before the preference changed.
    std::unique_ptr<CTitleMenu> extended(list.CreateContextMenu());
    ASSERT_NE(extended->FindCommand(CQueueListCtrl::MP_UNBAN), nullptr);
    EXPECT_FALSE(extended->FindCommand(CQueueListCtrl::MP_UNBAN)->isEnabled());
    list.RemoveAllClients();
}

// The identification mark is drawn over the peer's icon of an identified peer only.
TEST_F(ClientListsTest, AnIdentifiedPeersIconCarriesTheOverlay)
{
    thePrefs.SetValue(EPref::SecureIdent, 1);
    CPartFile& file = AddLink(LINK);
    CTransferWnd& page = Open();
    auto* plain = new CListPeer(&file, 5000);
    auto* identified = new CListPeer(&file, 5001);
    // MakeTable was not called, so peers was empty and the assignment loses nothing. From here on
    // TearDown deletes both.
    peers = {plain, identified};
    CTestPeer signer(creditsDir.filePath(u"signer"_s));
    CClientCredits* record = theApp.clientcredits->GetCredit(TestUserHash(9).data());
    ASSERT_TRUE(record->SetSecureIdent(signer.Key(), signer.KeyLength()));
    // The signature has to answer this very challenge, so the same number is passed to SignFor
    // below.
    record->SetChallengeSent(0x01020304);
    const auto signature = signer.SignFor(*theApp.clientcredits, 0x01020304, 0, 0);
    // The identification holds for one address. The record is therefore verified with the address
    // of the peer that gets it, which the ASSERT on GetIdentStateForIP confirms.
    ASSERT_TRUE(theApp.clientcredits->VerifyIdent(record, signature.data(), uint8_t(signature.size()),
                                                  identified->GetIP(), 0));
    identified->SetCredits(record);
    // The other peer has a record too, only without a verified signature, so the icons can differ
    // by the identification alone.
    plain->SetCredits(theApp.clientcredits->GetCredit(TestUserHash(10).data()));
    ASSERT_EQ(record->GetIdentStateForIP(identified->GetIP()), IDENT_IDENTIFIED);

    auto& queue = List<CQueueListCtrl>(CUpDownClientListCtrl::LIST_WAITING_QUEUE);
    page.ShowSingleList(CTransferWnd::IDC_QUEUELIST);
    queue.AddClient(*plain);
    queue.AddClient(*identified);
    ASSERT_TRUE(WaitUntil([&] { return queue.GetClientCount() == 2; }));
    // Both icons are cut from one grab, so they are compared as painted at the same moment.
    const QImage shot = queue.viewport()->grab().toImage();
    const auto icon = [&](const CUpDownClient& client) {
        // The row is looked up by client, since the sort order decides which of the two comes
        // first.
        for (int row = 0; row < 2; ++row)
            if (queue.GetClientAt(row) == &client)
            {
                // The icon is 16 pixels square, 4 from the left edge of the cell and centred in
                // its height: in a row 20 pixels high it starts 2 below the top.
                const QRect cell = queue.visualRect(queue.model()->index(row, 0));
                return shot.copy(cell.left() + 4, cell.top() + (cell.height() - 16) / 2, 16, 16);
            }
        // An empty picture for a client without a row. If both were missing, the two empty
        // pictures would be equal and the check would fail.
        return QImage();
    };
    KeepControlScreenshot(page, u"transfer-queue-overlay"_s);
    EXPECT_NE(icon(*identified), icon(*plain));
    queue.RemoveAllClients();
}

// Takes pictures of the three lists with the same six peers and has no checks of its own.
TEST_F(ClientListsTest, Screenshots)
{
    CPartFile& file = AddLink(LINK);
    MakeTable(file);
    CTransferWnd& page = Open();
    for (CListPeer* peer : peers)
    {
        file.AddDownloadingSource(peer);
        List<CQueueListCtrl>(CUpDownClientListCtrl::LIST_WAITING_QUEUE).AddClient(*peer);
        theApp.clientlist->AddClient(peer);
    }
    const struct
    {
        int id;
        QString name;
    } views[] = {{CTransferWnd::IDC_QUEUELIST, u"transfer-queue"_s},
                 {CTransferWnd::IDC_DOWNLOADCLIENTS, u"transfer-download-clients"_s},
                 {CTransferWnd::IDC_CLIENTLIST, u"transfer-known-clients-rows"_s}};
    for (const auto& view : views)
    {
        page.ShowSingleList(view.id);
        // Gives the newly shown list time to lay out and paint before its picture is taken.
        QTest::qWait(20);
        KeepControlScreenshot(page, view.name);
    }
    // Undoes the registrations above, as the part file, the client list and the queue would
    // otherwise keep pointers to peers that TearDown deletes.
    for (CListPeer* peer : peers)
    {
        file.RemoveDownloadingSource(peer);
        theApp.clientlist->RemoveClient(peer);
    }
    List<CQueueListCtrl>(CUpDownClientListCtrl::LIST_WAITING_QUEUE).RemoveAllClients();
}
} // namespace
