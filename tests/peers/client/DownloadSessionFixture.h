#pragma once

#include "DownloadPeerLink.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "core/crypto/MD4.h"
#include "core/io/SafeMemFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/DownloadFixture.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"

#include <QFile>
#include <QtEndian>

#include <functional>

inline constexpr uint64_t DOWNLOAD_PART = 9728000;
inline constexpr uint64_t DOWNLOAD_BLOCK = 184320;

// A download with one source connected over loopback to a peer the test plays or runs, with the services a
// finished download needs.
class DownloadSessionTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // Tick counts of a machine that has run a while: the re-ask rules measure from tick 0.
        CClock::Freeze(50000000, 1750000000);
        services.Make(&CServiceRegistry::listensocket);
        services.Make(&CServiceRegistry::clientlist);
        // The packet dispatch finds the downloads through the application, as in the running program.
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        known = std::make_unique<CKnownFilesStore>(config);
        DownloadServices().knownFiles = known.get();
        SharedFolderSettings settings;
        settings.configFolder = config;
        settings.incomingFolder = incoming;
        shared = std::make_unique<CSharedFileIndex>(*known, settings);
        DownloadServices().sharedFiles = shared.get();
        ASSERT_TRUE(peer.IsListening());
    }
    void TearDown() override
    {
        // The clients refer to their downloads: they go first.
        // The queue takes the sources out of their downloads before the client list deletes them.
        for (CUpDownClient* client : theApp.clientlist->GetClients())
            if (CPartFile* file = client->GetRequestFile())
                file->GetSourceList().remove(client);
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::listensocket);
        services.Remove(&CServiceRegistry::downloadqueue);
        DownloadServices().sharedFiles = nullptr;
        shared.reset();
        DownloadTest::TearDown();
    }

    // A download of the source file's content, by the hash rhash gives it.
    CPartFile& AddDownloadOf(const QString& name, const QString& sourcePath)
    {
        const QString hash = QString::fromLatin1(RunTool(u"rhash"_s, {u"-p"_s, u"%{ed2k}"_s, sourcePath})).trimmed();
        const QString link =
            u"ed2k://|file|"_s + name + u'|' + QString::number(QFileInfo(sourcePath).size()) + u'|' + hash + u"|/"_s;
        std::unique_ptr<CPartFile> created = CPartFile::CreateFromLinkText(link, 0, context);
        CPartFile& file = *created;
        theApp.downloadqueue->AddDownload(std::move(created), false);
        linkHash = hash;
        return file;
    }

    // A source of the download at the peer's address, connected and greeted; the file request is on its way.
    CUpDownClient* Connect(CPartFile& file, const std::vector<SHelloTag>& tags = {})
    {
        CUpDownClient* client = ConnectTo(file, peer.Port());
        EXPECT_TRUE(peer.Greet(*client, tags));
        return client;
    }

    // A source of the download at 127.0.0.1 and the port, connecting as the download's processing starts it.
    CUpDownClient* ConnectTo(CPartFile& file, uint16_t port)
    {
        auto* client = new CUpDownClient(&file, port, 0x0100007F, 0, 0, true);
        theApp.clientlist->AddClient(client);
        file.GetSourceList().push_back(client);
        EXPECT_TRUE(client->AskForDownload());
        return client;
    }

    // The payloads of the peer's answers, after the wire tables.
    static QByteArray FileHashOf(const CPartFile& file)
    {
        return QByteArray(reinterpret_cast<const char*>(file.GetFileHash().data()), 16);
    }
    static QByteArray HashSetAnswer(const CPartFile& file, const std::vector<std::array<uint8_t, 16>>& parts)
    {
        QByteArray out = FileHashOf(file);
        PutLE(out, parts.size(), 2);
        for (const auto& hash : parts)
            out.append(reinterpret_cast<const char*>(hash.data()), 16);
        return out;
    }
    static QByteArray StatusAnswer(const CPartFile& file, uint16_t count, const std::vector<uint32_t>& parts)
    {
        QByteArray out = FileHashOf(file);
        PutLE(out, count, 2);
        QByteArray bits((count + 7) / 8, '\0');
        for (uint32_t part : parts)
            bits[part / 8] = char(uint8_t(bits[part / 8]) | (1u << (part % 8)));
        return out + bits;
    }

    // The ranges of a block request, [start, end) each; empty entries left out.
    static std::vector<std::pair<uint64_t, uint64_t>> RequestedRanges(const CDownloadPeerLink::SFrame& frame)
    {
        const int width = frame.opcode == OP_REQUESTPARTS_I64 ? 8 : 4;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        for (int i = 0; i < 3; ++i)
        {
            const uint64_t start = GetLE(frame.payload, 16 + i * width, width);
            const uint64_t end = GetLE(frame.payload, 16 + (3 + i) * width, width);
            if (end != 0)
                ranges.emplace_back(start, end);
        }
        return ranges;
    }

    // Serves one requested range of the source file, plain in pieces of 10 KB or as one zlib stream in pieces.
    static void Serve(CUpDownClient& client, const CPartFile& file, QFile& source, uint64_t start, uint64_t end,
                      bool compressed)
    {
        ASSERT_TRUE(source.seek(qint64(start)));
        const QByteArray data = source.read(qint64(end - start));
        const bool large = end > 0xFFFFFFFFull;
        const int width = large ? 8 : 4;
        const int piece = 10240;
        if (!compressed)
        {
            for (qsizetype at = 0; at < data.size(); at += piece)
            {
                const QByteArray chunk = data.mid(at, piece);
                QByteArray payload = FileHashOf(file);
                PutLE(payload, start + uint64_t(at), width);
                PutLE(payload, start + uint64_t(at) + uint64_t(chunk.size()), width);
                payload += chunk;
                client.ProcessBlockPacket(Data(payload), uint32_t(payload.size()), false, large);
            }
            return;
        }
        const QByteArray packed = ZlibCompress(data);
        for (qsizetype at = 0; at < packed.size(); at += piece)
        {
            QByteArray payload = FileHashOf(file);
            PutLE(payload, start, width);
            PutLE(payload, uint64_t(packed.size()), 4);
            payload += packed.mid(at, piece);
            client.ProcessBlockPacket(Data(payload), uint32_t(payload.size()), true, large);
        }
    }

    // The peer's answers up to its upload request: the file status with the parts it has, then the hash set.
    void AnswerUntilTheUploadRequest(CUpDownClient& client, CPartFile& file, const std::vector<uint32_t>& parts,
                                     const std::vector<std::array<uint8_t, 16>>& partHashes)
    {
        CDownloadPeerLink::SFrame frame;
        ASSERT_TRUE(peer.Next(client, frame, OP_SETREQFILEID));
        const QByteArray status = StatusAnswer(file, file.GetED2KPartCount(), parts);
        CSafeMemFile statusData(Data(status) + 16, size_t(status.size() - 16));
        client.ProcessFileStatus(false, statusData, &file);
        ASSERT_TRUE(peer.Next(client, frame, OP_HASHSETREQUEST));
        const QByteArray hashSet = HashSetAnswer(file, partHashes);
        client.ProcessHashSet(Data(hashSet), uint32_t(hashSet.size()));
        ASSERT_TRUE(peer.Next(client, frame, OP_STARTUPLOADREQ));
    }

    // Runs the download's ticks as the queue does, and every source's control packets out, until done holds.
    static bool RunDownload(CPartFile& file, const std::function<bool()>& done, int bound = 60000)
    {
        uint32_t ticks = 0;
        return WaitUntil(
            [&]
            {
                for (CUpDownClient* client : theApp.clientlist->GetClients())
                    CDownloadPeerLink::Flush(*client);
                ++ticks;
                if (file.GetStatus(true) != StatusComplete)
                    file.Process(0, ticks % 10 == 0 ? 10 : 1);
                return done();
            },
            bound);
    }
    static bool RunToCompletion(CPartFile& file, int bound = 60000)
    {
        return RunDownload(
            file, [&] { return file.GetStatus(true) == StatusComplete || file.IsCompletionFailed(); }, bound);
    }

    // Part 0 of the download came before with one bad byte in its first block and failed its check; its blocks
    // from the tenth on came again, so part 0 is the one most done and a source is asked for it first.
    static void FailPartZeroOnce(CPartFile& file, const QByteArray& original)
    {
        auto store = [&](uint64_t start, uint64_t end, bool damaged)
        {
            QByteArray bytes = original.mid(qsizetype(start), qsizetype(end - start));
            if (damaged && start == 0)
                bytes[77] = char(bytes[77] ^ 0x5A);
            ASSERT_EQ(file.StoreReceivedBlock(end - start, Data(bytes), start, end - 1, nullptr, nullptr), end - start);
        };
        for (uint64_t start = 0; start < DOWNLOAD_PART; start += DOWNLOAD_BLOCK)
            store(start, std::min(start + DOWNLOAD_BLOCK, DOWNLOAD_PART), true);
        file.WriteBufferedData(true);
        ASSERT_EQ(file.GetCorruptedParts(), (std::vector<uint16_t>{0}));
        for (uint64_t start = 10 * DOWNLOAD_BLOCK; start < DOWNLOAD_PART; start += DOWNLOAD_BLOCK)
            store(start, std::min(start + DOWNLOAD_BLOCK, DOWNLOAD_PART), false);
        file.WriteBufferedData(true);
        ASSERT_EQ(file.GetCorruptedParts(), (std::vector<uint16_t>{0}));
    }

    QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
    std::unique_ptr<CKnownFilesStore> known;
    std::unique_ptr<CSharedFileIndex> shared;
    CDownloadPeerLink peer;
    QString linkHash;
};
