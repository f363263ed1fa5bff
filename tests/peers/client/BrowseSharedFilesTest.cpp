/*
 * Checks shared-file browsing over loopback, from both ends. In one half a raw peer greets our
 * listener, sends request opcodes and compares the answers with the shared file index; in the
 * other half our client object sends the requests and the raw peer plays the answering side. The
 * fixture builds the known-file store, index, client list and listener in that order, and takes
 * the listener down first. The tests steer the outcome through the SeeShare preference and the
 * hello tags, and observe it through decoded packets, the client's request counter and the
 * captured log.
 */
#include "TestPaths.h"
#include "TestServices.h"
#include "../../files/partfile/DownloadFixture.h"
#include "../sockets/RawPeer.h"
#include "ClientFixture.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/search/SearchResults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
// First byte of the browsing packets and the hello; the preview test sends 0xC5 in its place.
constexpr uint8_t ED2K = 0xE3;

// Our answers are read by the outside decoder of the test peers, not by our own code.
const char* const DECODE_SCRIPT = R"(
import json, sys
sys.path.insert(0, sys.argv[1])
import ed2kwire
packet = bytes.fromhex(sys.stdin.read())
out = ed2kwire.decode_packet(packet[0], packet[1], packet[2:], "client", {"utf8": True})
fields = out["fields"]
files = []
for record in fields.get("files", []):
    tags = {("%d" % t["id"]) if t["id"] is not None else t["name"]: t["value"] for t in record["tags"]}
    files.append({"hash": record["hash"], "name": tags.get("1"), "size": tags.get("2")})
print(json.dumps({"directory": fields.get("directory"), "directories": fields.get("directories"), "files": files}))
)";

// One decoded answer of whichever kind. Fields the packet does not carry stay empty, so the same
// type serves the whole list (0x4B), the folder list (0x5F) and the files of one folder (0x60).
// Files are keyed by name, so of two records with the same name the later one remains.
struct SListed
{
    QString directory;
    QStringList directories;
    // name -> (size, hash in hex)
    std::map<QString, std::pair<qint64, QString>> files;
};

// Puts the protocol and opcode bytes back in front of the payload, because the script takes them
// from packet[0] and packet[1]. Output that is not a JSON object gives an SListed with everything
// empty.
SListed Decode(const CRawPeer::SPacket& packet)
{
    QByteArray wire;
    wire.append(char(packet.protocol));
    wire.append(char(packet.opcode));
    wire.append(packet.payload);
    // The packet travels as hex on standard input, which keeps zero bytes and line ends out of the
    // text the script reads. The path becomes sys.argv[1], where the script finds its ed2kwire
    // module.
    const QByteArray json = RunTool(QStringLiteral("python3"),
                                    {QStringLiteral("-c"), QString::fromUtf8(DECODE_SCRIPT),
                                     QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers")},
                                    wire.toHex());
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    SListed listed;
    listed.directory = object.value("directory").toString();
    for (const QJsonValue& name : object.value("directories").toArray())
        listed.directories.append(name.toString());
    for (const QJsonValue& file : object.value("files").toArray())
    {
        const QJsonObject record = file.toObject();
        // The script has already picked tag 1 as the name and tag 2 as the size. The hash is
        // lowered because SharedIn builds its side with toHex, which gives lower-case digits.
        listed.files[record.value("name").toString()] = {record.value("size").toInteger(),
                                                         record.value("hash").toString().toLower()};
    }
    return listed;
}

// A string with its length in 16 bits in front: "shared" becomes the length 6 and six bytes. The
// longest text it can carry is 65535 bytes; at 65536 the length would wrap to 0.
QByteArray String16(const QByteArray& text)
{
    return CFixtureBytes().U16(uint16_t(text.size())).Raw(text).data;
}

// Misc options: UTF-8 and large files. The extended-version tag marks a peer that browses by folders.
std::vector<SHelloTag> PeerTags(bool folders)
{
    // The name "browser" set here is the one the log shows when a list cannot be read.
    std::vector<SHelloTag> tags{TextTag(0x01, "browser"), IntTag(0x11, 60), IntTag(0xFA, (1u << 29) | (1u << 28)),
                                IntTag(0xFE, 1u << 4)};
    // This tag decides how our client asks the peer: with it the request is 0x5D for folders,
    // without it 0x4A for the whole list. Requests coming from the peer are answered alike in both
    // cases.
    if (folders)
        tags.push_back(IntTag(0xFB, 0xC500));
    return tags;
}

// Our client with three shared folders' worth of files, a file shared on its own and, when a test adds one, a
// download; peers on loopback browse it and are browsed by it.
class BrowseTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Verbose, 1);
        // SharedIn compares folder paths as plain text, so the base is the resolved path, and its
        // closing slash lets names be appended directly.
        base = QDir(dir.path()).canonicalPath() + "/";
        for (const char* folder : {"shared", "music", "other", "config"})
            ASSERT_TRUE(QDir().mkpath(base + folder));
        WriteFile(base + "shared/one.txt", "the first shared file");
        // Spaces, quotes and shell characters in the name have to come through the packet and the
        // decoder unchanged. The sizes of the four files differ too, so a mix-up between records
        // shows.
        WriteFile(base + "shared/two $(touch x) 'q'.bin", QByteArray(5000, 'b'));
        WriteFile(base + "music/song.mp3", QByteArray(70000, 's'));
        WriteFile(base + "other/single.txt", "shared on its own");
        CKnown2File::SetFolder(base + "config");
        store = std::make_unique<CKnownFilesStore>(base + "config");
        SharedFolderSettings settings;
        settings.configFolder = base + "config";
        settings.incomingFolder = incoming;
        // "other" is left out on purpose: its file is shared singly below and so appears under
        // "!Other" instead of a folder name of its own.
        settings.sharedFolders = {base + "shared", base + "music"};
        services.Make(&CServiceRegistry::sharedfiles, *store, settings);
        // Store and index refer to each other: the index is built on the store, and only then can
        // the store be told of the index. TearDown undoes the link before it removes the index.
        store->SetSharedFileIndex(theApp.sharedfiles.get());
        ASSERT_TRUE(theApp.sharedfiles->ShareSingleFile(base + "other/single.txt"));
        // Two files in shared, one in music and the single one make four. The tests take their
        // expected lists from the index, so it must be complete before a peer connects.
        ASSERT_TRUE(WaitUntil([] { return theApp.sharedfiles->GetCount() == 4; }, 60000));

        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        listen = std::make_unique<CListenSocket>();
        ASSERT_TRUE(listen->StartListening());
    }
    void TearDown() override
    {
        // The listener goes before the client list and the throttler that were there when it was
        // made. The search list, friend list and download queue are removed here as well, though
        // only some tests put them in.
        listen.reset();
        services.Remove(&CServiceRegistry::searchlist);
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::friendlist);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        // The store outlives the index, so its pointer is cleared first; the store itself goes
        // only after the index that was built on it.
        store->SetSharedFileIndex(nullptr);
        services.Remove(&CServiceRegistry::sharedfiles);
        store.reset();
        services.Remove(&CServiceRegistry::downloadqueue);
        DownloadTest::TearDown();
    }

    // Connects a raw peer and completes the hello, so a test can send requests at once; the caller
    // owns the connection, and dropping it closes the peer's side. The checks are EXPECT, since
    // ASSERT cannot be used in a function that returns a value. Each peer greets with the same
    // user hash.
    std::unique_ptr<CRawPeer> Greeted(bool folders = true)
    {
        auto peer = std::make_unique<CRawPeer>(listen->GetConnectedPort());
        EXPECT_TRUE(peer->IsConnected());
        // The byte 16 is the length of the user hash that HelloBody writes first.
        EXPECT_TRUE(
            peer->Send(ED2K, 0x01, QByteArray(1, char(16)) + HelloBody(PeerHash(14, 111), 0, 4662, PeerTags(folders))));
        CRawPeer::SPacket answer;
        EXPECT_TRUE(peer->ReceiveOpcode(0x4C, answer)) << "hello answer";
        return peer;
    }
    // The client behind the first socket of the listener, or null without a socket. It fits tests
    // with a single connection; the one that opens a second looks through the sockets itself.
    CUpDownClient* PeerObject() const
    {
        return listen->GetSockets().empty() ? nullptr : listen->GetSockets().front()->GetClient();
    }

    // What the index holds, as the decoder shows it.
    std::map<QString, std::pair<qint64, QString>> SharedIn(const std::set<QString>& folders) const
    {
        // An empty set means no filter: SharedIn({}) gives the four files, SharedIn({base +
        // "shared/"}) the two in that folder. Folders need their closing slash to match. The
        // result has the shape of SListed::files, so the two compare directly.
        std::map<QString, std::pair<qint64, QString>> expected;
        for (size_t i = 0; i < theApp.sharedfiles->GetCount(); ++i)
        {
            CKnownFile* file = theApp.sharedfiles->GetFileByIndex(i);
            if (!folders.empty() && !folders.count(file->GetPath()))
                continue;
            const QByteArray hash(reinterpret_cast<const char*>(file->GetFileHash().data()), 16);
            expected[file->GetFileName()] = {qint64(file->GetFileSize()), QString::fromLatin1(hash.toHex())};
        }
        return expected;
    }

    QString base;
    // The index is built on this store, so it must stay alive until the index has been removed.
    std::unique_ptr<CKnownFilesStore> store;
    std::unique_ptr<CListenSocket> listen;
    CLogCapture log;
};

// The parameter is the SeeShare setting: 0 everybody, 1 friends, 2 nobody.
class BrowseSeeShareTest : public BrowseTest, public ::testing::WithParamInterface<int>
{
};

// Two rounds per setting, one for each kind of peer, each on its own connection. Every round asks
// for the whole list, then the folder list, then the files of the folders.
TEST_P(BrowseSeeShareTest, AnswersEveryRequestAsTheSettingAllows)
{
    const int seeShare = GetParam();
    // Nobody is a friend yet, so only "everybody" lets a peer see anything.
    const bool allowed = seeShare == 0;
    thePrefs.SetValue(EPref::SeeShare, seeShare);
    for (const bool folders : {true, false})
    {
        SCOPED_TRACE(folders ? "peer browses by folders" : "old peer");
        auto peer = Greeted(folders);
        CRawPeer::SPacket answer;

        ASSERT_TRUE(peer->Send(ED2K, 0x4A));
        ASSERT_TRUE(peer->ReceiveOpcode(0x4B, answer)) << "the whole list is answered even when denied";
        if (allowed)
            EXPECT_EQ(Decode(answer).files, SharedIn({}));
        else
            EXPECT_TRUE(Decode(answer).files.empty());

        // Taken with plain Receive, because the opcode itself is the result: 0x5F carries the
        // folders, 0x61 is the denial.
        ASSERT_TRUE(peer->Send(ED2K, 0x5D));
        ASSERT_TRUE(peer->Receive(answer));
        if (!allowed)
        {
            EXPECT_EQ(answer.opcode, 0x61);
            // Knowing a valid folder name does not help a peer that was denied the folder list.
            ASSERT_TRUE(peer->Send(ED2K, 0x5E, String16("shared")));
            ASSERT_TRUE(peer->Receive(answer));
            EXPECT_EQ(answer.opcode, 0x61);
            continue;
        }
        ASSERT_EQ(answer.opcode, 0x5F);
        // The order counts in this comparison. The incoming folder is named although no shared
        // file lies in it, and its file list below is then expected to be empty.
        const QStringList names = Decode(answer).directories;
        // Our real folders never leave: only their pseudonyms, the incoming folder's and the single files'.
        EXPECT_EQ(names, QStringList({"shared", "music", "incoming", "!Other"}));
        for (const QString& name : names)
            EXPECT_FALSE(name.contains(base)) << name.toStdString();

        // Ties each pseudonym to the real folder whose files it must list. A name outside this
        // table makes at() throw, which fails the test.
        const std::map<QString, std::set<QString>> folderOf{{"shared", {base + "shared/"}},
                                                            {"music", {base + "music/"}},
                                                            {"!Other", {base + "other/"}},
                                                            {"incoming", {incoming + "/"}}};
        for (const QString& name : names)
        {
            ASSERT_TRUE(peer->Send(ED2K, 0x5E, String16(name.toUtf8())));
            ASSERT_TRUE(peer->ReceiveOpcode(0x60, answer));
            const SListed listed = Decode(answer);
            EXPECT_EQ(listed.directory, name);
            EXPECT_EQ(listed.files, SharedIn(folderOf.at(name))) << name.toStdString();
        }
    }
    // One line for the whole-list request of each round makes two; the folder requests must not
    // add to the count.
    EXPECT_EQ(log.lines
                  .filter(allowed ? "requested your shared files list -> accepted"
                                  : "requested your shared files list -> denied")
                  .size(),
              2);
}

// The generator gives the cases readable names ending in SeeShare0, SeeShare1 and SeeShare2.
INSTANTIATE_TEST_SUITE_P(SeeShare, BrowseSeeShareTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& param)
                         { return "SeeShare" + std::to_string(param.param); });

// Previews follow the rule of browsing: everybody, friends, nobody. A file that is no video is answered without
// frames; a refusal is no answer at all.
TEST_F(BrowseTest, PreviewsAreGivenAsTheSettingAllowsBrowsing)
{
    services.Make(&CServiceRegistry::friendlist, base + "config");
    auto peer = Greeted();
    CUpDownClient* client = PeerObject();
    ASSERT_NE(client, nullptr);
    const CKnownFile* file = nullptr;
    for (size_t i = 0; i < theApp.sharedfiles->GetCount() && !file; ++i)
        if (theApp.sharedfiles->GetFileByIndex(i)->GetFileName() == "one.txt")
            file = theApp.sharedfiles->GetFileByIndex(i);
    ASSERT_NE(file, nullptr);
    const QByteArray hash(reinterpret_cast<const char*>(file->GetFileHash().data()), 16);
    // The order of the cases matters: the peer becomes a friend in the third and stays one. The
    // second therefore has to come before it, and the fourth shows that "nobody" shuts out friends
    // too.
    struct
    {
        int seeShare;
        bool isFriend;
        bool answered;
    } const cases[] = {{0, false, true}, {1, false, false}, {1, true, true}, {2, true, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "SeeShare " << c.seeShare << (c.isFriend ? ", a friend" : ""));
        thePrefs.SetValue(EPref::SeeShare, c.seeShare);
        if (c.isFriend && !client->IsFriend())
        {
            ASSERT_TRUE(theApp.friendlist->AddFriendFromClient(*client));
        }
        ASSERT_TRUE(peer->Send(0xC5, 0x90, hash));
        // A refused preview sends nothing, which could only be noticed by waiting. This second
        // request is answered with 0x98 in each case, so 0x98 arriving first proves that no
        // preview answer came before it.
        ASSERT_TRUE(peer->Send(0xC5, 0x97));
        CRawPeer::SPacket answer;
        ASSERT_TRUE(peer->Receive(answer));
        if (c.answered)
        {
            ASSERT_EQ(answer.opcode, 0x91);
            // The file hash is followed by a single zero byte, the frame count.
            EXPECT_EQ(answer.payload, hash + QByteArray(1, '\0')) << "the file, no frames";
            ASSERT_TRUE(peer->Receive(answer));
        }
        EXPECT_EQ(answer.opcode, 0x98);
    }
    // The second and the fourth case are the refused ones.
    EXPECT_EQ(log.lines.filter("requested Preview - denied").size(), 2);
}

// The pseudo-folder is checked twice on one connection, before and after a download is added, so
// the folder list has to follow the queue as it is at each request.
TEST_F(BrowseTest, IncompleteFilesAreOfferedOnlyWithDownloads)
{
    thePrefs.SetValue(EPref::SeeShare, 0);
    services.Lend(&CServiceRegistry::downloadqueue, *queue);
    auto peer = Greeted();
    CRawPeer::SPacket answer;
    // Asked for without downloads, the pseudo-folder is still answered, with nothing in it.
    ASSERT_TRUE(peer->Send(ED2K, 0x5E, String16("!Incomplete Files")));
    ASSERT_TRUE(peer->ReceiveOpcode(0x60, answer));
    EXPECT_EQ(Decode(answer).directory, "!Incomplete Files");
    EXPECT_TRUE(Decode(answer).files.empty());
    ASSERT_TRUE(peer->Send(ED2K, 0x5D));
    ASSERT_TRUE(peer->ReceiveOpcode(0x5F, answer));
    EXPECT_FALSE(Decode(answer).directories.contains("!Incomplete Files"));

    // 3 * 9728000 gives a size of 29184000 bytes, which the listing must report.
    CPartFile& download = Add("coming soon.avi", 3 * 9728000);
    download.SetStatus(StatusReady);
    ASSERT_TRUE(peer->Send(ED2K, 0x5D));
    ASSERT_TRUE(peer->ReceiveOpcode(0x5F, answer));
    EXPECT_TRUE(Decode(answer).directories.contains("!Incomplete Files"));
    ASSERT_TRUE(peer->Send(ED2K, 0x5E, String16("!Incomplete Files")));
    ASSERT_TRUE(peer->ReceiveOpcode(0x60, answer));
    const SListed listed = Decode(answer);
    ASSERT_EQ(listed.files.size(), 1u);
    EXPECT_EQ(listed.files.begin()->first, "coming soon.avi");
    EXPECT_EQ(listed.files.begin()->second.first, qint64(download.GetFileSize()));
}

// A requested name is only compared with the pseudonyms and never resolved as a path. An unknown
// one is sent back unchanged with an empty file list, and the connection stays open.
TEST_F(BrowseTest, FolderNamesFromThePeerAreOnlyKeys)
{
    thePrefs.SetValue(EPref::SeeShare, 0);
    auto peer = Greeted();
    // Real paths of shared folders fail as well, with and without the closing slash, and
    // "shared/../music" does not lead to music. The last name has the greatest length a 16-bit
    // prefix can state.
    const QByteArray names[] = {"../../",       (base + "shared").toUtf8(), (base + "shared/").toUtf8(), "/etc",
                                "nothing here", "shared/../music",          QByteArray(65535, 'n')};
    for (const QByteArray& name : names)
    {
        CRawPeer::SPacket answer;
        ASSERT_TRUE(peer->Send(ED2K, 0x5E, String16(name)));
        ASSERT_TRUE(peer->ReceiveOpcode(0x60, answer)) << name.left(40).toStdString();
        const SListed listed = Decode(answer);
        EXPECT_EQ(listed.directory.toUtf8(), name);
        EXPECT_TRUE(listed.files.empty()) << name.left(40).toStdString();
    }
    EXPECT_TRUE(log.Contains("Pseudonym for requested Directory (/etc) was not found - sending empty result"));
    EXPECT_FALSE(peer->IsClosed());
}

// The counter follows the request: 1 while the folder list is awaited, then the number of folders
// asked for, one less for each file list received, and 0 when done. A new request is accepted only
// at 0.
TEST_F(BrowseTest, RequestingByFoldersCountsTheAnswersDown)
{
    auto peer = Greeted(true);
    CUpDownClient* client = PeerObject();
    ASSERT_NE(client, nullptr);
    client->RequestSharedFileList();
    CRawPeer::SPacket request;
    ASSERT_TRUE(peer->ReceiveOpcode(0x5D, request));
    EXPECT_EQ(client->GetSharedFilesRequested(), 1);
    client->RequestSharedFileList();
    EXPECT_TRUE(log.Contains("Requesting shared files from user browser (") && log.Contains("is already in progress"));

    // A folder list is a 32-bit count and then the names. Each name is asked for with its own
    // 0x5E, in the order received.
    ASSERT_TRUE(peer->Send(ED2K, 0x5F, CFixtureBytes().U32(2).data + String16("films") + String16("!Other")));
    for (const char* name : {"films", "!Other"})
    {
        ASSERT_TRUE(peer->ReceiveOpcode(0x5E, request));
        EXPECT_EQ(request.payload, String16(name));
    }
    EXPECT_EQ(client->GetSharedFilesRequested(), 2);
    // A second folder list is not asked for any more.
    ASSERT_TRUE(peer->Send(ED2K, 0x5F, CFixtureBytes().U32(1).data + String16("late")));
    // A file list with a count of zero; it counts as an answer just like a filled one.
    const QByteArray emptyList = CFixtureBytes().U32(0).data;
    // The trailing backslash is dropped: the log line checked below names the folder 'films'.
    ASSERT_TRUE(peer->Send(ED2K, 0x60, String16("films\\") + emptyList));
    ASSERT_TRUE(peer->Send(ED2K, 0x60, String16("!Other") + emptyList));
    // The late folder list was sent ahead of both answers on the same connection, so it has been
    // handled by now. Reaching 0 after two answers shows that it did not change the count.
    ASSERT_TRUE(WaitUntil([&] { return client->GetSharedFilesRequested() == 0; }));
    EXPECT_TRUE(log.Contains("sent not requested list of shared directories - ignored"));
    EXPECT_TRUE(log.Contains("sent list of shared files for directory 'films'"));
    EXPECT_TRUE(log.Contains("finished sending lists of shared files"));
    // Once done, further lists are ignored.
    ASSERT_TRUE(peer->Send(ED2K, 0x60, String16("films") + emptyList));
    // The counter is already 0 here and cannot signal that the packet was read, so the wait is on
    // the log line.
    ASSERT_TRUE(
        WaitUntil([&] { return log.Contains("sent not requested list of shared files for directory 'films'"); }));
    EXPECT_FALSE(peer->IsClosed());
}

// Our own 0x4B payload is fetched by one peer and played back by another, so what our client
// writes is also read by our client, and the search list must end up with the same files.
TEST_F(BrowseTest, BrowsedListReachesTheSearchResultsAsItWasShared)
{
    services.Make(&CServiceRegistry::searchlist, base + "config");
    thePrefs.SetValue(EPref::SeeShare, 0);
    // One connection takes our own list as a peer would; the other plays a peer that answers with it.
    auto lister = Greeted(false);
    CRawPeer::SPacket ours;
    ASSERT_TRUE(lister->Send(ED2K, 0x4A));
    ASSERT_TRUE(lister->ReceiveOpcode(0x4B, ours));
    lister.reset();
    ASSERT_TRUE(WaitUntil([&] { return listen->GetSockets().size() == 1 || PeerObject() == nullptr; }));

    auto peer = Greeted(false);
    // PeerObject would take the first socket, which may still be the lister's. Sockets marked for
    // deletion are passed over, and the last one that has a client wins.
    CUpDownClient* client = nullptr;
    for (CClientReqSocket* socket : listen->GetSockets())
        if (!socket->IsMarkedForDeletion() && socket->GetClient())
            client = socket->GetClient();
    ASSERT_NE(client, nullptr);
    client->RequestSharedFileList();
    CRawPeer::SPacket request;
    ASSERT_TRUE(peer->ReceiveOpcode(0x4A, request));
    ASSERT_TRUE(peer->Send(ED2K, 0x4B, ours.payload));
    ASSERT_TRUE(WaitUntil([&] { return client->GetSharedFilesRequested() == 0; }));
    // The lookup goes by hash, then name and size are compared with the shared file.
    for (size_t i = 0; i < theApp.sharedfiles->GetCount(); ++i)
    {
        const CKnownFile* shared = theApp.sharedfiles->GetFileByIndex(i);
        const CSearchFile* result = theApp.searchlist->GetSearchFileByHash(shared->GetFileHash().data());
        ASSERT_NE(result, nullptr) << shared->GetFileName().toStdString();
        EXPECT_EQ(result->GetFileName(), shared->GetFileName());
        EXPECT_EQ(result->GetFileSize(), shared->GetFileSize());
    }
}

// A whole-list request is a single step, so one answer ends it, be it an empty list or the denial
// 0x61. The second request goes out only because the first brought the counter back to 0.
TEST_F(BrowseTest, OldPeerIsAskedForEverythingAndDenialEndsTheRequest)
{
    auto peer = Greeted(false);
    CUpDownClient* client = PeerObject();
    ASSERT_NE(client, nullptr);
    client->RequestSharedFileList();
    CRawPeer::SPacket request;
    ASSERT_TRUE(peer->ReceiveOpcode(0x4A, request));
    ASSERT_TRUE(peer->Send(ED2K, 0x4B, CFixtureBytes().U32(0).data));
    ASSERT_TRUE(WaitUntil([&] { return client->GetSharedFilesRequested() == 0; }));

    client->RequestSharedFileList();
    ASSERT_TRUE(peer->ReceiveOpcode(0x4A, request));
    ASSERT_TRUE(peer->Send(ED2K, 0x61));
    ASSERT_TRUE(WaitUntil([&] { return client->GetSharedFilesRequested() == 0; }));
    EXPECT_TRUE(log.Contains("denied access to list of shared directories/files"));
}

// The folder list must be read in full before a folder is asked for. The counter also has to
// return to 0 after the empty list, or the second request would not be sent.
TEST_F(BrowseTest, FolderListHoldingLessThanItClaimsAsksForNothing)
{
    auto peer = Greeted(true);
    CUpDownClient* client = PeerObject();
    ASSERT_NE(client, nullptr);
    client->RequestSharedFileList();
    CRawPeer::SPacket request;
    ASSERT_TRUE(peer->ReceiveOpcode(0x5D, request));
    // An empty folder list ends the request at once.
    ASSERT_TRUE(peer->Send(ED2K, 0x5F, CFixtureBytes().U32(0).data));
    ASSERT_TRUE(WaitUntil([&] { return client->GetSharedFilesRequested() == 0; }));

    client->RequestSharedFileList();
    ASSERT_TRUE(peer->ReceiveOpcode(0x5D, request));
    // The count claims a million names and one follows. Even that readable name must not lead to a
    // 0x5E; the connection is closed instead.
    ASSERT_TRUE(peer->Send(ED2K, 0x5F, CFixtureBytes().U32(1000000).data + String16("only one")));
    EXPECT_TRUE(peer->WaitForClose());
    // Checked after the close, when nothing further can arrive from our client.
    EXPECT_TRUE(peer->Pending().empty()) << "no folder was asked for";
    EXPECT_TRUE(log.Contains("Unable to retrieve shared files from 'browser'"));
}
} // namespace
