/*
 * Works the Kad page of the whole program against a small live network and compares what it shows
 * with the routing table and with orders worked out by Python. The outer test makes a network
 * namespace with all the addresses and runs this binary again inside it; there the child test
 * starts eight kadnode.py nodes, fills them with a file and notes, and only then starts the
 * program. The child's steps share one running program and depend on their order: contacts are
 * loaded first, then sorted, searched and commented on, then lost and regained. The bootstrap
 * history is read last, after the program has stopped.
 */
#include "LiveProgram.h"
#include "InProcessWeb.h"
#include "PartMetFixture.h"
#include "LogCapture.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
#include "app/CommandLine.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/details/CommentDialog.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/CommentListCtrl.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/kad/KadContactHistogramCtrl.h"
#include "gui/kad/KadContactListCtrl.h"
#include "gui/kad/KadContactListModel.h"
#include "gui/kad/KadSearchListCtrl.h"
#include "gui/kad/KadSearchListModel.h"
#include "gui/kad/KademliaWnd.h"
#include "gui/shared/SharedFilesCtrl.h"
#include "gui/shared/SharedFilesWnd.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "gui/transfer/TransferWnd.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingZone.h"
#include "platform/Clock.h"
#include "platform/InstanceChannel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace
{
// The mark by which the child knows that it runs inside the lab; the outer test sets it.
const char* CHILD_VARIABLE = "OVRIX_TEST_KAD_LAB_CHILD";
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
const QString PROGRAM_ADDRESS = QStringLiteral("198.18.1.1");
constexpr uint16_t NODE_PORT = 4700;
constexpr uint16_t WEB_PORT = 4711;
const QString WEB_PASSWORD = QStringLiteral("kad lab");
// Where a bootstrap goes that nobody answers, and where the tools of the test send from.
const QString SILENT_ADDRESS = QStringLiteral("198.18.90.1");
// Apart from the nodes' addresses, so datagrams from the test's own tools are not taken for a
// node's.
const QString TOOL_ADDRESS = QStringLiteral("198.18.91.1");
// A node keeps one note of a file per address: each user's note comes from an address of its own.
const QString NOTE_ADDRESSES[] = {QStringLiteral("198.18.92.1"), QStringLiteral("198.18.93.1")};

// The lab's nodes, each in a /24 of its own (a routing table keeps few contacts of one subnet).
struct SLabNode
{
    // Upper-case hex, because it is compared as text with the ID column of the contact list.
    QString id;
    QString address;
};
// The order matters: the first five go into the first nodes file, and LEAVING picks its nodes by
// their place in this list.
const std::vector<SLabNode> NODES = {
    {QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("198.18.2.1")},
    {QStringLiteral("FEDCBA9876543210FEDCBA9876543210"), QStringLiteral("198.18.3.1")},
    {QStringLiteral("80000000000000000000000000000001"), QStringLiteral("198.18.4.1")},
    {QStringLiteral("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), QStringLiteral("198.18.5.1")},
    {QStringLiteral("00000000000000000000000000000002"), QStringLiteral("198.18.6.1")},
    {QStringLiteral("C0FFEE00C0FFEE00C0FFEE00C0FFEE00"), QStringLiteral("198.18.7.1")},
    {QStringLiteral("13579BDF02468ACE13579BDF02468ACE"), QStringLiteral("198.18.8.1")},
    {QStringLiteral("FFFFFFFF00000000FFFFFFFF00000000"), QStringLiteral("198.18.9.1")},
};
// The first file names only these; the nodes know every node.
constexpr size_t NODES_IN_FIRST_FILE = 5;
// Contacts that only the node-list link names: their addresses hold no node.
const std::vector<SLabNode> LINKED_ONLY = {
    {QStringLiteral("2222222222222222222222222222222A"), QStringLiteral("198.18.60.1")},
    {QStringLiteral("DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD5"), QStringLiteral("198.18.61.1")},
};
// The nodes that leave and come back.
const std::vector<size_t> LEAVING = {5, 6, 7};

// The file of a keyword the nodes hold; the shared file the nodes hold notes on.
const QString KEYWORD = QStringLiteral("lantern");
// Only the file's identity in the keyword result. The shared file that carries notes has the hash
// of its real content, worked out when the child runs.
const QString KEYWORD_FILE_HASH = QStringLiteral("00112233445566778899AABBCCDDEEFF");
const QString FILE_NAME = QStringLiteral("lantern clip.avi");
// The templates of the shared-file sheet's comment page and of the download sheet's comments page.
constexpr int COMMENT_PAGE = 751;
constexpr int COMMENTS_LIST_PAGE = 753;
// A download of the temporary folder at start; the nodes hold the same notes on it.
const QString DOWNLOAD_NAME = QStringLiteral("lantern notes.avi");
// Upper case here; it is turned into bytes for the part.met and passed as text to the publishing
// tool.
const QString DOWNLOAD_HASH = QStringLiteral("0123456789ABCDEF0123456789ABCDEE");

// Every address the lab uses, 15 in all: the program, the silent one, three for the tools, eight
// nodes and two linked contacts. The silent and the linked ones are set up too although no node is
// started on them.
QStringList LabAddresses()
{
    QStringList addresses{PROGRAM_ADDRESS, SILENT_ADDRESS, TOOL_ADDRESS, NOTE_ADDRESSES[0], NOTE_ADDRESSES[1]};
    for (const std::vector<SLabNode>* group : {&NODES, &LINKED_ONLY})
        for (const SLabNode& node : *group)
            addresses.append(node.address);
    return addresses;
}

// Depends on the home folder in force at the time of the call, so it must follow UseHomeFolder.
QString ConfigPath(const QString& name)
{
    return QDir(CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true)).filePath(name);
}

// Reads the model's rows in their present order, so after a header click the result shows the
// sorting.
QStringList Column(const CVrixListCtrl& list, int column)
{
    QStringList texts;
    for (int row = 0; row < list.GetListModel()->GetRowCount(); ++row)
        texts.append(list.GetListModel()->index(row, column).data().toString());
    return texts;
}

// As a set the IDs no longer depend on how the list is sorted, which lets the checks run after any
// header click.
std::set<QString> ShownIDs(const CKademliaWnd& window)
{
    const QStringList ids = Column(*window.GetContactList(), CKadContactListModel::COLUMN_ID);
    return {ids.begin(), ids.end()};
}

// Takes the first count nodes: IDsOf(NODES, 5) gives those of the first file, and without a count
// all are taken.
std::set<QString> IDsOf(const std::vector<SLabNode>& nodes, size_t count = SIZE_MAX)
{
    std::set<QString> ids;
    for (size_t i = 0; i < nodes.size() && i < count; ++i)
        ids.insert(nodes[i].id);
    return ids;
}

// std::includes needs both ranges sorted, which std::set provides. An empty part counts as
// included.
bool Includes(const std::set<QString>& all, const std::set<QString>& part)
{
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// Not the opposite of Includes: one shared ID is enough for false, and it takes all of them to be
// gone for true.
bool IncludesNone(const std::set<QString>& all, const std::set<QString>& part)
{
    for (const QString& each : part)
        if (all.count(each))
            return false;
    return true;
}

// Sets are sorted, so equal sets give equal text; the notes checks below compare rows this way.
QString Joined(const std::set<QString>& ids)
{
    return QStringList(ids.begin(), ids.end()).join(u' ');
}

// A nodes.dat of version 2 written from its format table by Python: 0, 2, the count, then per contact the ID's four
// words (word 0 first, each little-endian), the address, UDP and TCP port, version, UDP key and its address and
// the verified flag.
bool WriteNodesFile(const QString& path, const std::vector<SLabNode>& contacts)
{
    QStringList arguments{QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys
path, contacts = sys.argv[1], [c.split('@') for c in sys.argv[2:]]
out = struct.pack('<III', 0, 2, len(contacts))
for cid, address in contacts:
    out += struct.pack('<IIII', *[int(cid[8 * w:8 * w + 8], 16) for w in range(4)])
    a, b, c, d = map(int, address.split('.'))
    out += struct.pack('<IHHBIIB', a << 24 | b << 16 | c << 8 | d, 4700, 4662, 8, 0, 0, 1)
open(path, 'wb').write(out)
)"),
                          path};
    // Each contact travels as one argument, "ID@address", which the script splits again at the
    // '@'.
    for (const SLabNode& contact : contacts)
        arguments.append(contact.id + u'@' + contact.address);
    QProcess script;
    script.start(QStringLiteral("python3"), arguments);
    // False when the script did not start, ran too long or ended with an error, so callers can
    // assert on the result.
    return script.waitForFinished(30000) && script.exitCode() == 0;
}

// The orders a header click must give, computed by Python from the shown IDs and our own: the IDs as 128-bit
// numbers and their XOR distances from our ID, ascending (as 32 hex digits and as 128 binary digits).
struct SExpectedOrders
{
    // Padded to 32 digits, the form in which the ID column shows them, so the lists compare as
    // text.
    QStringList byID;
    QStringList byDistance;
};
// The two orders differ in general. With our ID 8 and contacts 1 and 9, the IDs sort as 1, 9, but
// the distances are 1 ^ 8 = 9 and 9 ^ 8 = 1, so contact 9 comes first by distance. Python's
// integers have no size limit, so 128 bits need no splitting into words.
SExpectedOrders PythonOrders(const QString& ownID, const QStringList& ids)
{
    QProcess script;
    script.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QStringLiteral(R"(
import json, sys
own, ids = int(sys.argv[1], 16), [int(i, 16) for i in sys.argv[2:]]
print(json.dumps({'id': ['%032X' % i for i in sorted(ids)],
                  'distance': [format(d, '0128b') for d in sorted(i ^ own for i in ids)]}))
)"),
                                                        ownID} +
                                                ids);
    SExpectedOrders orders;
    // On a timeout both lists stay empty, which the caller notices by comparing their size with
    // the row count.
    if (!script.waitForFinished(30000))
        return orders;
    const QJsonObject json = QJsonDocument::fromJson(script.readAllStandardOutput()).object();
    for (const QJsonValue id : json[QStringLiteral("id")].toArray())
        orders.byID.append(id.toString());
    for (const QJsonValue distance : json[QStringLiteral("distance")].toArray())
        orders.byDistance.append(distance.toString());
    return orders;
}

// Clicks the viewport, where the header's mouse events arrive, a few pixels inside the column's
// left edge and halfway down.
void ClickHeader(CVrixListCtrl& list, int column)
{
    QHeaderView* header = list.header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
}

// setText alone gives no focus event, so one is sent first, as if the user had entered the field.
void Type(QLineEdit* edit, const QString& text)
{
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(edit, &focus);
    edit->setText(text);
}

// One kadnode.py command of the test, sent from the tool address; its JSON lines.
QList<QJsonObject> RunKadTool(const QStringList& arguments)
{
    QProcess tool;
    // The wait is added here for every command, so callers leave it out of their arguments.
    tool.start(QStringLiteral("/usr/bin/python3"),
               QStringList{KADNODE} + arguments + QStringList{QStringLiteral("--wait"), QStringLiteral("2")});
    QList<QJsonObject> lines;
    // A tool that hangs gives no lines at all, even if it had printed some, so its callers see an
    // unanswered command.
    if (!tool.waitForFinished(30000))
    {
        tool.kill();
        tool.waitForFinished(5000);
        return lines;
    }
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

// A lab node with what it logged of the program's datagrams.
class CServingNode final
{
public:
    // Takes a copy of the node's data and starts nothing; the process begins with Start and may be
    // started again after Stop.
    explicit CServingNode(const SLabNode& labNode) : node(labNode) {}
    // Ends the process when a failed assertion leaves the test early, too.
    ~CServingNode() { Stop(); }

    // The log is emptied, so after a restart the counts cover the new run only. The extra
    // arguments come last; the returning nodes use them to greet the program.
    bool Start(const QString& contacts, const QStringList& extra = {})
    {
        log.clear();
        process.start(QStringLiteral("/usr/bin/python3"),
                      QStringList{KADNODE, QStringLiteral("serve"), QStringLiteral("--bind"),
                                  QStringLiteral("%1:%2").arg(node.address).arg(NODE_PORT), QStringLiteral("--id"),
                                  node.id, QStringLiteral("--contacts"), contacts, QStringLiteral("--seconds"),
                                  QStringLiteral("600")} +
                          extra);
        // Ready once a first line can be read. The line is not taken out here, so it still reaches
        // the log.
        return process.waitForStarted(10000) && WaitUntil([this] { return process.canReadLine(); }, 20000);
    }
    void Stop()
    {
        // A repeated call returns at once, as when the destructor follows a Stop made by the test.
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10000);
    }
    // The datagrams of that name the program sent to this node, and this node to the program.
    std::pair<int, int> Exchanged(const QString& asked, const QString& answered)
    {
        // Reading empties the process's buffer, so the output is gathered in log and counted from
        // its start each time. A line that has only half arrived does not parse and counts for
        // nothing until a later call sees it whole.
        log += process.readAllStandardOutput();
        std::pair<int, int> counts;
        for (const QByteArray& line : log.split('\n'))
        {
            const QJsonObject json = QJsonDocument::fromJson(line).object();
            const QString name = json[QStringLiteral("name")].toString();
            counts.first += json[QStringLiteral("from")].toString().startsWith(PROGRAM_ADDRESS + u':') && name == asked;
            counts.second +=
                json[QStringLiteral("to")].toString().startsWith(PROGRAM_ADDRESS + u':') && name == answered;
        }
        return counts;
    }
    // Every hello the program sent has been answered.
    bool AnsweredEveryHello()
    {
        // Draws on the same gathered log as Exchanged, so the two can be called in any order
        // without losing lines.
        log += process.readAllStandardOutput();
        int asked = 0;
        int answered = 0;
        for (const QByteArray& line : log.split('\n'))
        {
            const QJsonObject json = QJsonDocument::fromJson(line).object();
            const bool fromProgram = json[QStringLiteral("from")].toString().startsWith(PROGRAM_ADDRESS + u':');
            const bool toProgram = json[QStringLiteral("to")].toString().startsWith(PROGRAM_ADDRESS + u':');
            asked +=
                fromProgram && json[QStringLiteral("name")].toString() == QStringLiteral("KADEMLIA2_HELLO_REQ") ? 1 : 0;
            answered +=
                toProgram && json[QStringLiteral("name")].toString() == QStringLiteral("KADEMLIA2_HELLO_RES") ? 1 : 0;
        }
        // With no hello sent yet, 0 >= 0 holds and a wait on this ends at once.
        return answered >= asked;
    }

    // Public for the test's failure messages, which name the node by its address.
    const SLabNode node;

private:
    QProcess process;
    // Everything read from the process since the last Start.
    QByteArray log;
};

// Pings the program from the tool address, one KADEMLIA2_PING a line on its input; a line out per pong. Keeps
// Kademlia heard from while the test moves the clock.
class CPinger final
{
public:
    explicit CPinger(uint16_t programPort)
    {
        // Python runs unbuffered (-u), since Ping waits for the line that a buffer would hold
        // back. The script skips other datagrams until one has the pong's code as its second byte,
        // and prints 'none' after ten seconds of silence. It is a process of its own, so freezing
        // the program's clock does not touch its timeout.
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-u"), QStringLiteral("-c"), QStringLiteral(R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.settimeout(10)
for line in sys.stdin:
    s.sendto(b'\xe4\x60', (sys.argv[2], int(sys.argv[3])))
    try:
        while s.recv(2048)[1:2] != b'\x61':
            pass
        print('pong')
    except socket.timeout:
        print('none')
)"),
                       TOOL_ADDRESS, PROGRAM_ADDRESS, QString::number(programPort)});
        process.waitForStarted(10000);
    }
    // The script would go on reading its input, so it is ended by force.
    ~CPinger()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // One newline in gives one line out, so calls must not overlap. The 20 seconds allowed here
    // exceed the script's ten, which leaves time for its 'none' to arrive; that, like no answer at
    // all, gives false.
    bool Ping()
    {
        process.write("\n");
        QByteArray answer;
        WaitUntil(
            [&]
            {
                answer += process.readAllStandardOutput();
                return answer.endsWith('\n');
            },
            20000);
        return answer.startsWith("pong");
    }

private:
    QProcess process;
};

// python3 -m http.server over a folder of its own, inside the lab.
class CLabWebFolder final
{
public:
    CLabWebFolder()
    {
        // The line that names the port is looked for in both output channels together.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the kernel choose a free one; the server then prints which it got.
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                       QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                       root.path()});
        const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QByteArray output;
        WaitUntil(
            [&]
            {
                // Output can come in pieces, so it is collected and the whole text is searched
                // each time.
                output += process.readAll();
                return portLine.match(QString::fromLatin1(output)).hasMatch();
            });
        // When no such line came, the captured text is empty and converts to 0, which the test
        // checks before using the server.
        port = portLine.match(QString::fromLatin1(output)).captured(1).toUShort();
    }
    ~CLabWebFolder()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    QString Path(const QString& name) const { return root.filePath(name); }
    QString Url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name); }

    uint16_t port = 0;

private:
    // Declared before the process and so destroyed after it; the destructor has ended the server
    // by then.
    QTemporaryDir root;
    QProcess process;
};

// The Kad page of the program in this process, against its routing table.
class CLabRun
{
public:
    explicit CLabRun(CMainDialogWindow& window)
        : kad(*dynamic_cast<CKademliaWnd*>(window.GetChildWindow(CMainDialogWindow::KAD_WND)))
    {
    }

    // Asks theApp anew on each call instead of keeping a reference.
    Kademlia::CKadEngine& Engine() const { return theApp.kademlia->GetEngine(); }
    // Rows, histogram and caption against the routing table, once the waiting rows came.
    bool InStep() const
    {
        // Rows are added through the event loop. Without this pass a contact already in the table
        // could still lack its row, and the counts would differ.
        QCoreApplication::processEvents();
        // There may be no routing zone while Kad is stopped; the page must then show no contacts,
        // with "Contacts (0)" as its caption.
        const Kademlia::CRoutingZone* zone = Engine().GetRoutingZone();
        const int contacts = zone ? int(zone->GetNumContacts()) : 0;
        return kad.GetContactList()->GetRowCount() == contacts &&
               kad.GetHistogram()->GetTotal() == uint64_t(contacts) &&
               kad.GetContactsCaption()->text() == QStringLiteral("Contacts (%1)").arg(contacts);
    }
    void ExpectInStep(const char* when) const
    {
        // The text after the check is built only on failure, and names the stage at which the page
        // and the table parted.
        EXPECT_TRUE(InStep()) << when << ": rows " << kad.GetContactList()->GetRowCount() << ", histogram "
                              << kad.GetHistogram()->GetTotal() << ", "
                              << kad.GetContactsCaption()->text().toStdString();
    }

    CKademliaWnd& kad;
};

// The whole program in this process, its main window offscreen, in the lab of the test below; the test works its
// Kad page as a user would. Run only as that test's child.
TEST(KademliaWndLabRun, DISABLED_ChildWorksTheKadPageAgainstTheLab)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(CHILD_VARIABLE)) << "run by KademliaWndLabRun.KadPageFollowsALiveNetwork";
    QTemporaryDir home;
    // Comes before anything that asks for a default directory, so the program's files land in the
    // temporary folder.
    UseHomeFolder(home.path());
    const QString contacts = home.filePath(QStringLiteral("lab-contacts"));
    {
        // The block closes the file before the nodes, which are given its path, start to read it.
        QFile file(contacts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const SLabNode& node : NODES)
            file.write(QStringLiteral("%1 %2 %3 4662 8\n").arg(node.id, node.address).arg(NODE_PORT).toLatin1());
    }
    // A file in the incoming folder, shared at start; the nodes hold notes on its hash.
    const QString incoming = home.filePath(QStringLiteral("incoming"));
    QDir().mkpath(incoming);
    // Text of growing numbers, "0 7919 15838 ...", made the same way on every run. It ends with
    // the first number that brings it to 700000 bytes or more; that takes far fewer steps than
    // would overflow an int.
    QByteArray content;
    for (int i = 0; content.size() < 700000; ++i)
        content += QByteArray::number(i * 7919) + ' ';
    WriteFile(QDir(incoming).filePath(FILE_NAME), content);
    // Upper case like the other hashes of the test; notes are published under this text before the
    // program has hashed the file itself.
    const QString fileHash = Ed2kHash(QDir(incoming).filePath(FILE_NAME)).toUpper();
    ASSERT_EQ(fileHash.size(), 32);
    // Held through pointers because a QProcess can be neither copied nor moved, which a vector of
    // the objects themselves would need.
    std::vector<std::unique_ptr<CServingNode>> nodes;
    for (const SLabNode& node : NODES)
    {
        nodes.push_back(std::make_unique<CServingNode>(node));
        ASSERT_TRUE(nodes.back()->Start(contacts)) << node.address.toStdString();
    }
    // What the nodes hold: a file under the keyword, and two users' notes on it.
    const QString keywordTarget = QString::fromLatin1(
        RunTool(QStringLiteral("rhash"), {QStringLiteral("--md4"), QStringLiteral("-")}, KEYWORD.toLatin1()).left(32));
    // Two users who differ in rating, text and source ID. The ratings 4 and 2 have to appear as
    // "Good" and "Poor", and the markup in the second text has to appear letter for letter.
    const QString noteTags[] = {
        QStringLiteral(R"([{"id": "0x01", "type": "str", "value": "%1"}, {"id": "0xF7", "type": "u8", "value": 4},
                          {"id": "0x0B", "type": "str", "value": "nice"}])")
            .arg(FILE_NAME),
        QStringLiteral(R"([{"id": "0x01", "type": "str", "value": "%1"}, {"id": "0xF7", "type": "u8", "value": 2},
                          {"id": "0x0B", "type": "str", "value": "<b>so so</b>"}])")
            .arg(FILE_NAME)};
    // Every node gets the same file and notes, so the searches find them whichever nodes they ask.
    // It also means that the program hears each note several times and has to list it once.
    for (const SLabNode& node : NODES)
    {
        const QString to = QStringLiteral("%1:%2").arg(node.address).arg(NODE_PORT);
        // A single reply that confirms the publish is enough; the empty list of a tool that timed
        // out gives false.
        const auto published = [](const QList<QJsonObject>& lines)
        {
            for (const QJsonObject& line : lines)
                if (line[QStringLiteral("name")].toString() == QStringLiteral("KADEMLIA2_PUBLISH_RES"))
                    return true;
            return false;
        };
        EXPECT_TRUE(published(
            RunKadTool({QStringLiteral("publish-key"), QStringLiteral("--bind"), TOOL_ADDRESS + QStringLiteral(":0"),
                        QStringLiteral("--to"), to, QStringLiteral("--target"), keywordTarget, QStringLiteral("--file"),
                        QStringLiteral("%1:%2:700000").arg(KEYWORD_FILE_HASH, FILE_NAME)})))
            << node.address.toStdString();
        // Four notes for each node, two for each of the two files. The source ID is 32 times '5'
        // for the first note and 32 times '6' for the second, each sent from its own address.
        for (const QString& target : {fileHash, DOWNLOAD_HASH})
            for (int note = 0; note < 2; ++note)
                EXPECT_TRUE(published(
                    RunKadTool(QStringList{QStringLiteral("publish-notes"), QStringLiteral("--bind"),
                                           NOTE_ADDRESSES[note] + QStringLiteral(":0"), QStringLiteral("--to"), to,
                                           QStringLiteral("--target"), target, QStringLiteral("--source-id"),
                                           QString(32, QChar(u'5' + note)), QStringLiteral("--tags"), noteTags[note]})))
                    << node.address.toStdString() << " note " << note;
    }
    CLabWebFolder files;
    ASSERT_NE(files.port, 0);
    ASSERT_TRUE(WriteNodesFile(files.Path(QStringLiteral("first.dat")),
                               std::vector<SLabNode>(NODES.begin(), NODES.begin() + NODES_IN_FIRST_FILE)));
    // Ten contacts: the eight real nodes and the two that exist only in this list.
    std::vector<SLabNode> linked = NODES;
    linked.insert(linked.end(), LINKED_ONLY.begin(), LINKED_ONLY.end());
    ASSERT_TRUE(WriteNodesFile(files.Path(QStringLiteral("linked.dat")), linked));

    // Created after the nodes hold their data and the files are in place, so the program starts
    // into a finished lab.
    CLiveProgram program(home.path());
    thePrefs.SetValue(EPref::Autoconnect, 0);
    thePrefs.SetValue(EPref::NetworkED2K, 0);
    thePrefs.SetValue(EPref::NetworkKademlia, 1);
    thePrefs.SetValue(EPref::BindAddr, PROGRAM_ADDRESS);
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, incoming + u'/');
    // The download has to lie in the temporary folder before Start, because the program picks it
    // up while starting.
    const QDir temp(CPreferenceStore::GetTempDirectory());
    ASSERT_TRUE(QDir().mkpath(temp.path()));
    WriteFile(temp.filePath(QStringLiteral("001.part.met")),
              PartMet(DOWNLOAD_NAME.toUtf8(), 700000, QByteArray::fromHex(DOWNLOAD_HASH.toLatin1())));
    // An empty data file next to the part.met: none of the 700000 bytes has been downloaded.
    WriteFile(temp.filePath(QStringLiteral("001.part")), {});
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    thePrefs.SetValue(EPref::WebEnabled, 1);
    thePrefs.SetValue(EPref::WebPort, WEB_PORT);
    // The preference holds a digest of the password, while the login further down sends the
    // password itself.
    thePrefs.SetValue(EPref::WebPassword, LegacyWebDigest(WEB_PASSWORD));
    ASSERT_TRUE(program.Start());
    {
        CovrixDlg& dlg = program.Dialog();
        CMainDialogWindow& window = program.Window();
        window.resize(1100, 700);
        window.ActivateChildWindow(CMainDialogWindow::KAD_WND);
        CLabRun run(window);
        CKademliaWnd& kad = run.kad;
        // Starts catching log lines before the first click, so that the download messages checked
        // below are among them.
        CLogCapture log;

        // A bootstrap nobody answers leaves Kad connecting: Cancel stops it. Each address goes into the history.
        for (const char* port : {"4711", "4712"})
        {
            // 4711 goes first and 4712 second. The history read at the very end must list them the
            // other way round.
            Type(kad.GetAddressEdit(), SILENT_ADDRESS + u':' + QString::fromLatin1(port));
            QTest::mouseClick(kad.GetBootstrapButton(), Qt::LeftButton);
            ASSERT_TRUE(run.Engine().IsRunning()) << port;
            EXPECT_EQ(kad.GetConnectButton()->text(), QStringLiteral("Cancel"));
            QTest::mouseClick(kad.GetConnectButton(), Qt::LeftButton);
            // Checked without waiting: the engine must have stopped by the time the click returns.
            EXPECT_FALSE(run.Engine().IsRunning()) << "cancelled";
            EXPECT_EQ(kad.GetConnectButton()->text(), QStringLiteral("Connect"));
            EXPECT_EQ(kad.GetContactList()->GetRowCount(), 0);
        }

        // nodes.dat from the URL box.
        Type(kad.GetURLEdit(), files.Url(QStringLiteral("first.dat")));
        QTest::mouseClick(kad.GetBootstrapButton(), Qt::LeftButton);
        EXPECT_TRUE(
            log.Contains(QStringLiteral("Downloading nodes.dat from ") + files.Url(QStringLiteral("first.dat"))));
        ASSERT_TRUE(run.Engine().IsRunning());
        // The rows of the loaded file come with the next pass of the event loop.
        EXPECT_TRUE(WaitUntil([&] { return Includes(ShownIDs(kad), IDsOf(NODES, NODES_IN_FIRST_FILE)); }))
            << Joined(ShownIDs(kad)).toStdString();
        // Once the contacts have been read, no temporary download file may be left in the
        // configuration folder.
        EXPECT_TRUE(QDir(CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true))
                        .entryList({QStringLiteral("temp-*-nodes.dat*")}, QDir::Files)
                        .isEmpty());
        // The nodes tell of the others.
        EXPECT_TRUE(WaitUntil([&] { return Includes(ShownIDs(kad), IDsOf(NODES)); }, 60000))
            << Joined(ShownIDs(kad)).toStdString();
        // The button moves from "Cancel" to "Disconnect" when Kad counts as connected, which the
        // searches below rely on.
        EXPECT_TRUE(WaitUntil([&] { return kad.GetConnectButton()->text() == QStringLiteral("Disconnect"); }, 60000));
        run.ExpectInStep("from the URL");

        // A node-list link handed over by another start: asked, answered Yes, its contacts join.
        const QString linkedUrl = files.Url(QStringLiteral("linked.dat"));
        // Empty until the box has opened, and so also the sign for the wait below that the
        // question was asked.
        QString question;
        // Set up before the link is handed over, since an open box waits for an answer and
        // somebody has to give it.
        WhenModalOpens(
            [&](QWidget& modal)
            {
                auto* box = qobject_cast<QMessageBox*>(&modal);
                ASSERT_NE(box, nullptr);
                question = box->text();
                box->button(QMessageBox::Yes)->click();
            });
        // Takes the path by which a second start passes its link to the running program.
        dlg.OnCopyData({COPYDATA_LINK, QStringLiteral("ed2k://|nodeslist|%1|/").arg(linkedUrl)});
        EXPECT_TRUE(WaitUntil([&] { return !question.isEmpty(); }, 30000));
        EXPECT_EQ(question, QStringLiteral("Do you want to download and use Kad contacts (nodes.dat) from this "
                                           "address:\n%1 ?")
                                .arg(linkedUrl));
        EXPECT_TRUE(log.Contains(QStringLiteral("Downloading nodes.dat from ") + linkedUrl));
        EXPECT_TRUE(WaitUntil([&] { return Includes(ShownIDs(kad), IDsOf(LINKED_ONLY)); }, 30000))
            << Joined(ShownIDs(kad)).toStdString();
        run.ExpectInStep("from the link");

        // Header clicks order the rows as Python orders the numbers, both ways.
        CKadContactListCtrl& list = *kad.GetContactList();
        // Python sorts the IDs that the list shows at this moment, with our own ID as the start
        // for the distances.
        const SExpectedOrders orders = PythonOrders(run.Engine().GetPrefs()->GetKadID().ToHexString(),
                                                    Column(list, CKadContactListModel::COLUMN_ID));
        ASSERT_EQ(int(orders.byID.size()), list.GetRowCount());
        // Sorting by another column first makes the next click on the ID column a first click,
        // which sorts ascending whatever the order was before.
        ClickHeader(list, CKadContactListModel::COLUMN_TYPE);
        for (const auto& [column, expected] : {std::pair{CKadContactListModel::COLUMN_ID, orders.byID},
                                               std::pair{CKadContactListModel::COLUMN_DISTANCE, orders.byDistance}})
        {
            ClickHeader(list, column);
            EXPECT_EQ(Column(list, column), expected) << column;
            ClickHeader(list, column);
            // Plain reversal is right because the IDs are distinct, and so are their distances:
            // there are no ties whose order could go either way.
            QStringList descending = expected;
            std::reverse(descending.begin(), descending.end());
            EXPECT_EQ(Column(list, column), descending) << column << " descending";
        }
        KeepControlScreenshot(kad, QStringLiteral("KademliaWndLab"));

        // A keyword search from the web interface's search page runs as a row that counts and then leaves.
        CInProcessWebSession web(QStringLiteral("http://%1:%2").arg(PROGRAM_ADDRESS).arg(WEB_PORT));
        ASSERT_TRUE(web.Login(WEB_PASSWORD));
        EXPECT_TRUE(web.Page(QStringLiteral("search"), QStringLiteral("&tosearch=%1&method=kademlia").arg(KEYWORD))
                        .contains(QStringLiteral("Search in progress")));
        CKadSearchListCtrl& searches = *kad.GetSearchList();
        // Looked up again on every use, because rows can move or leave while the test waits. It
        // gives -1 once the search is gone.
        const auto keywordRow = [&]
        {
            const QStringList types = Column(searches, CKadSearchListModel::COLUMN_TYPE);
            const QStringList names = Column(searches, CKadSearchListModel::COLUMN_NAME);
            for (int r = 0; r < types.size(); ++r)
                if (types[r] == QStringLiteral("Search Keywords") && names[r] == KEYWORD)
                    return r;
            return -1;
        };
        ASSERT_TRUE(WaitUntil([&] { return keywordRow() >= 0; }, 30000));
        // QList::value gives an empty string for row -1, so a search that has just ended reads as
        // empty cells and does not break the check.
        const auto cell = [&](int column) { return Column(searches, column).value(keywordRow()); };
        // The cell holds two counts, as in "3|1", which are compared one by one.
        const auto sent = [&] { return cell(CKadSearchListModel::COLUMN_PACKETS_SENT).split(u'|'); };
        const QStringList firstSent = sent();
        const int firstResponses = cell(CKadSearchListModel::COLUMN_RESPONSES).toInt();
        // The key was worked out by rhash, apart from the program, and is put in upper case to
        // match the column.
        EXPECT_EQ(cell(CKadSearchListModel::COLUMN_KEY), keywordTarget.toUpper());
        // All three counts must rise above their first values in the same pass. The row is tested
        // first, since an ended search would read as zeros.
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                return keywordRow() >= 0 && sent().value(0).toInt() > firstSent.value(0).toInt() &&
                       sent().value(1).toInt() > firstSent.value(1).toInt() &&
                       cell(CKadSearchListModel::COLUMN_RESPONSES).toInt() > firstResponses;
            },
            60000))
            << "first " << firstSent.join(u'|').toStdString() << " " << firstResponses << ", now "
            << sent().join(u'|').toStdString() << " " << cell(CKadSearchListModel::COLUMN_RESPONSES).toStdString();
        EXPECT_TRUE(WaitUntil([&] { return keywordRow() < 0; }, 180000)) << "the search ended";
        // Compared with the row count and not with zero, because the program may be running
        // searches of its own.
        EXPECT_EQ(kad.GetSearchesCaption()->text(),
                  QStringLiteral("Current Searches (%1)").arg(searches.GetRowCount()));

        // The comment page of a shared file searches the notes the nodes hold on it (a notes request names the
        // size of a shared file, so a download is asked for once it is shared).
        const QByteArray hashBytes = QByteArray::fromHex(fileHash.toLatin1());
        // Gives null until the program has hashed the file and shares it. Finding it under this
        // hash also shows that both sides worked out the same one.
        const auto sharedFile = [&]
        { return theApp.sharedfiles->FindFileByHash(reinterpret_cast<const uint8_t*>(hashBytes.constData())); };
        ASSERT_TRUE(WaitUntil([&] { return sharedFile() != nullptr; }, 60000)) << "hashed and shared";
        CKnownFile& file = *sharedFile();
        auto& shared = *dynamic_cast<CSharedFilesWnd*>(window.GetChildWindow(CMainDialogWindow::SHARED_FILES_WND));
        // Set by the handler below; without it, a sheet that never opened would let the test pass
        // with nothing checked.
        bool sheetChecked = false;
        // Has to be in place before ShowFileDialog, which comes back only after the sheet has
        // closed. The handler does all its checks inside that call and ends it with reject.
        WhenModalOpens(
            [&](QWidget& sheet)
            {
                sheetChecked = true;
                auto* page = sheet.findChild<CCommentDialog*>();
                ASSERT_NE(page, nullptr);
                CCommentListCtrl& comments = *page->GetList();
                QPushButton& search = *page->GetSearchButton();
                EXPECT_TRUE(search.isEnabled()) << "Kad is connected";
                QTest::mouseClick(&search, Qt::LeftButton);
                // Every node holds both notes: one row for each user that wrote one.
                EXPECT_TRUE(WaitUntil([&] { return comments.GetItemCount() >= 2; }, 60000))
                    << comments.GetItemCount() << " rows, " << file.GetKadNotes().size() << " notes; "
                    << [&]
                {
                    QString exchanged;
                    for (const auto& node : nodes)
                    {
                        const auto [asked, answered] = node->Exchanged(QStringLiteral("KADEMLIA2_SEARCH_NOTES_REQ"),
                                                                       QStringLiteral("KADEMLIA2_SEARCH_RES"));
                        exchanged += QStringLiteral("%1 %2/%3 ").arg(node->node.address).arg(asked).arg(answered);
                    }
                    return exchanged.toStdString();
                }();
                // The order of the two rows depends on which note came first, so they are compared
                // as a sorted set.
                std::set<QString> rows;
                for (int r = 0; r < comments.GetItemCount(); ++r)
                {
                    QStringList cells;
                    for (int column = 0; column < 5; ++column)
                        cells.append(Column(comments, column).value(r));
                    rows.insert(cells.join(u'|'));
                }
                // Two rows joined by a space, with the five cells of each divided by '|'. The
                // fourth cell is empty in both.
                EXPECT_EQ(Joined(rows).toStdString(),
                          QStringLiteral("Good|nice|%1||Kad Poor|<b>so so</b>|%1||Kad").arg(FILE_NAME).toStdString());
                sheet.resize(640, 520);
                KeepControlScreenshot(sheet, QStringLiteral("SharedFileKadNotes"));
                // Closes the sheet, which lets the waiting ShowFileDialog return.
                qobject_cast<QDialog*>(&sheet)->reject();
            });
        shared.GetList().ShowFileDialog({&file}, COMMENT_PAGE);
        EXPECT_TRUE(sheetChecked);

        // The comments page of the download loaded at start lists the same notes, each once.
        ASSERT_EQ(theApp.downloadqueue->GetFileCount(), 1u);
        CPartFile& download = *theApp.downloadqueue->GetFileByIndex(0);
        auto& transfer = *dynamic_cast<CTransferWnd*>(window.GetChildWindow(CMainDialogWindow::TRANSFER_WND));
        CDownloadListCtrl& downloads = transfer.GetDownloadList();
        ASSERT_TRUE(WaitUntil([&] { return downloads.FindFileRow(download) >= 0; }));
        // The details sheet is opened for the selected row, so the selection has to come first.
        downloads.SelectSingleRow(downloads.FindFileRow(download));
        bool downloadSheetChecked = false;
        WhenModalOpens(
            [&](QWidget& sheet)
            {
                downloadSheetChecked = true;
                auto* page = sheet.findChild<CCommentDialogLst*>();
                ASSERT_NE(page, nullptr);
                CCommentListCtrl& comments = *page->GetList();
                QPushButton& search = *page->GetSearchButton();
                EXPECT_EQ(search.text(), QStringLiteral("Search Kad"));
                EXPECT_TRUE(search.isEnabled()) << "Kad is connected";
                QTest::mouseClick(&search, Qt::LeftButton);
                // Read straight after the click: the button must show the running search and
                // refuse a second one at once.
                EXPECT_EQ(search.text(), QStringLiteral("(Kad search in progress...)"));
                EXPECT_FALSE(search.isEnabled());
                EXPECT_TRUE(WaitUntil([&] { return comments.GetItemCount() >= 2; }, 60000))
                    << comments.GetItemCount() << " rows, " << download.GetKadNotes().size() << " notes";
                // As the page's timer adds what came since.
                page->FillFromSelection(false);
                // A set would hide a note listed twice, so the number of rows is checked on its
                // own as well.
                std::set<QString> rows;
                for (int r = 0; r < comments.GetItemCount(); ++r)
                {
                    QStringList cells;
                    for (int column = 0; column < 5; ++column)
                        cells.append(Column(comments, column).value(r));
                    rows.insert(cells.join(u'|'));
                }
                EXPECT_EQ(comments.GetItemCount(), 2) << "each note once";
                EXPECT_EQ(Joined(rows).toStdString(),
                          QStringLiteral("Good|nice|%1||Kad Poor|<b>so so</b>|%1||Kad").arg(FILE_NAME).toStdString());
                sheet.resize(640, 420);
                KeepControlScreenshot(sheet, QStringLiteral("FileDetailKadNotes"));
                qobject_cast<QDialog*>(&sheet)->reject();
            });
        downloads.OpenFileDetails(COMMENTS_LIST_PAGE);
        EXPECT_TRUE(downloadSheetChecked);

        // Churn: three nodes leave (their rows and the linked ones go as the table drops them, with the clock moved
        // by hand), then come back and greet (their rows come again); Kad stopped and started with the window open.
        for (size_t leaving : LEAVING)
            nodes[leaving]->Stop();
        // Starts with the two linked contacts and gains nodes 5, 6 and 7, which makes five IDs
        // that must vanish; nodes 0 to 4 must stay.
        std::set<QString> gone = IDsOf(LINKED_ONLY);
        std::set<QString> staying;
        for (size_t i = 0; i < NODES.size(); ++i)
            (std::find(LEAVING.begin(), LEAVING.end(), i) == LEAVING.end() ? staying : gone).insert(NODES[i].id);
        // Made before the clock is frozen, with the UDP port the program uses now.
        CPinger pinger(uint16_t(thePrefs.GetInt(EPref::UDPPort)));
        // Frozen at the present time, so nothing seems to jump at first; from here on the
        // program's time moves only through Advance.
        CClock::Freeze(CClock::GetTickCount64(), CClock::GetTime());
        bool inStep = true;
        // Ends as soon as the last of the gone contacts has left the list; 400 simulated minutes
        // are only the upper bound.
        for (int minute = 0; minute < 400 && !IncludesNone(ShownIDs(kad), gone); ++minute)
        {
            // Time moves first and the engine runs after it, so each pass does what has fallen due
            // in that minute.
            CClock::Advance(60000);
            run.Engine().Process();
            // Replies need real time, while the program's clock leaps a whole minute. Waiting for
            // the staying nodes to answer every hello keeps the next leap from making them look
            // silent as well.
            for (size_t i = 0; i < nodes.size(); ++i)
                if (std::find(LEAVING.begin(), LEAVING.end(), i) == LEAVING.end())
                    WaitUntil([&] { return nodes[i]->AnsweredEveryHello(); }, 10000);
            EXPECT_TRUE(pinger.Ping()) << "minute " << minute;
            // InStep stands on the left so that it runs, events included, in every pass; the other
            // way round, one failure would skip all later calls.
            inStep = run.InStep() && inStep;
        }
        // Time flows by itself again before the checks that wait on the returning nodes.
        CClock::Release();
        EXPECT_TRUE(inStep) << "rows, histogram and caption followed the table";
        EXPECT_TRUE(IncludesNone(ShownIDs(kad), gone)) << Joined(ShownIDs(kad)).toStdString();
        EXPECT_TRUE(Includes(ShownIDs(kad), staying)) << Joined(ShownIDs(kad)).toStdString();
        run.ExpectInStep("after the leaving");
        // The greeting makes the returning nodes speak first: the program has dropped them and
        // would not ask them by itself. Each gets the same contacts and ID as before.
        for (size_t leaving : LEAVING)
            ASSERT_TRUE(nodes[leaving]->Start(
                contacts, {QStringLiteral("--greet"),
                           QStringLiteral("%1:%2").arg(PROGRAM_ADDRESS).arg(thePrefs.GetInt(EPref::UDPPort))}));
        EXPECT_TRUE(WaitUntil([&] { return Includes(ShownIDs(kad), IDsOf(NODES)); }, 60000))
            << Joined(ShownIDs(kad)).toStdString();
        run.ExpectInStep("after the coming back");
        // The button now disconnects; the same button a few lines down connects again.
        QTest::mouseClick(kad.GetConnectButton(), Qt::LeftButton);
        EXPECT_FALSE(run.Engine().IsRunning());
        run.ExpectInStep("stopped");
        EXPECT_EQ(kad.GetContactList()->GetRowCount(), 0);
        QTest::mouseClick(kad.GetConnectButton(), Qt::LeftButton);
        // No address or URL is entered this time, so the contacts have to come from what the
        // program kept. The linked ones are not expected.
        EXPECT_TRUE(WaitUntil([&] { return Includes(ShownIDs(kad), IDsOf(NODES)); }, 60000))
            << Joined(ShownIDs(kad)).toStdString();
        run.ExpectInStep("started again");

        // The history file is looked at only after this, since its final content is that of the
        // program's exit.
        program.Stop();
        EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    }

    // The address history at exit: UTF-16 with its byte-order mark, newest first, lines ended by CRLF.
    const QByteArray history = ReadFile(ConfigPath(QStringLiteral("AC_BootstrapIPs.dat")));
    // FF FE marks little-endian UTF-16.
    EXPECT_TRUE(history.startsWith("\xFF\xFE"));
    QProcess iconv;
    // A converter apart from the program reads the file; it uses the byte-order mark to find the
    // byte order and leaves it out of its output.
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-16"), QStringLiteral("-t"),
                                          QStringLiteral("UTF-8"), ConfigPath(QStringLiteral("AC_BootstrapIPs.dat"))});
    ASSERT_TRUE(iconv.waitForFinished(30000));
    EXPECT_EQ(iconv.exitCode(), 0) << iconv.readAllStandardError().toStdString();
    // Only the two typed addresses are expected; the nodes.dat URL entered in the other box must
    // not appear among them.
    EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()),
              QStringLiteral("%1:4712\r\n%1:4711\r\n").arg(SILENT_ADDRESS));
}

// Eight test nodes that know each other, in a network namespace of the test's own; the program runs inside it as
// the child above.
TEST(KademliaWndLabRun, KadPageFollowsALiveNetwork)
{
    // Makes every address before anything runs, also those of contacts that never answer.
    CTestNetwork network(LabAddresses());
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // Both channels in one stream keep the child's messages in the order they were written.
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList launcher = network.Launcher();
    // Starts this same binary through the launcher. The child test is disabled, so it needs the
    // extra flag to run, and the filter keeps the child from starting this test again.
    child.start(launcher.front(),
                launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_also_run_disabled_tests"),
                                              QStringLiteral("--gtest_filter=KademliaWndLabRun.DISABLED_*")});
    // Fifteen minutes for all stages together; the churn alone may wait on many replies.
    ASSERT_TRUE(child.waitForFinished(900000));
    const QByteArray output = child.readAll();
    // The child's failures show only in its output, so the end of it is printed here when it did
    // not exit with 0.
    EXPECT_EQ(child.exitCode(), 0) << output.right(12000).toStdString();
}
} // namespace
