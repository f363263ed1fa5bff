/*
 * Drives a real download queue over temporary folders and compares what it reports with what it
 * leaves on disk. Downloads come in as links, link text or search results; the tests then read
 * back the names in queue order, the numbered part files, the log lines and the list in
 * downloads.txt. The queue is reached both through the fixture's pointer and through
 * DownloadServices(), so a restart has to change the two together. Tests that depend on waiting
 * periods advance the clock by hand.
 */
#include "files/partfile/DownloadFixture.h"

#include "TestFileSystems.h"
#include "TestPermissions.h"
#include "LogCapture.h"
#include "core/text/UrlCoding.h"
#include "files/links/ED2KLink.h"
#include "files/queue/DownloadQueue.h"
#include "core/io/Tag.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchRecord.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
// The links differ in name, size and hash, so none passes for a duplicate of another. A test that
// wants a duplicate adds the same constant twice.
const QString LINK_A = u"ed2k://|file|alpha.avi|500000|0123456789ABCDEF0123456789ABCDEF|/"_s;
const QString LINK_B = u"ed2k://|file|beta.iso|700000|00112233445566778899AABBCCDDEEFF|/"_s;
const QString LINK_C = u"ed2k://|file|gamma.mkv|900000|FFEEDDCCBBAA99887766554433221100|/"_s;

class DownloadQueueTest : public DownloadTest
{
protected:
    // A failed assertion in here leaves this helper but not the calling test, which goes on
    // without the download.
    void AddLink(const QString& text, uint32_t category = 0)
    {
        const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(text);
        ASSERT_NE(link->GetFileLink(), nullptr);
        queue->AddFromFileLink(*link->GetFileLink(), category);
    }

    // The downloads by name, in the queue's order.
    QStringList Names() const
    {
        QStringList names;
        for (size_t index = 0; index < queue->GetFileCount(); ++index)
            names.append(queue->GetFileByIndex(index)->GetFileName());
        return names;
    }

    // A queue started afresh on what the folders hold, as at the next start of the program.
    void Restart()
    {
        // The shared pointer is cleared before the queue dies, so nothing can reach a freed queue
        // through it. The explicit reset matters too: the assignment alone would build the new
        // queue while the old one still existed over the same folders. Init comes last, when the
        // services already point to the new queue. Download pointers taken before a restart are
        // dangling after it.
        DownloadServices().downloadQueue = nullptr;
        queue.reset();
        queue = std::make_unique<CDownloadQueue>();
        DownloadServices().downloadQueue = queue.get();
        queue->Init();
    }

    // Problems come back as a marker line instead of a failed assertion, so the comparison in the
    // test prints the reason. The file is expected to be UTF-16 with the bytes FF FE in front;
    // those two bytes are skipped and the rest is counted in units of two bytes.
    static QStringList DownloadsTxtLines()
    {
        QFile file(ConfigPath("downloads.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {u"<missing>"_s};
        const QByteArray bytes = file.readAll();
        if (!bytes.startsWith("\xFF\xFE"))
            return {u"<no byte-order mark>"_s};
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        // A closing line break leaves one empty piece: "a\r\nb\r\n" splits into "a", "b" and "",
        // and dropping the last gives two lines. Just one is dropped, so an extra blank line at
        // the end would still show in the count.
        QStringList lines = text.split(u"\r\n"_s);
        if (!lines.isEmpty() && lines.constLast().isEmpty())
            lines.removeLast();
        return lines;
    }

    // This is a path and no more; a test that uses the folder has to create it first.
    QString temp2 = dir.filePath(u"temp2"_s);
};

// Follows one link from the text to the part files, the log and the list, then the same link
// again, then a second one under a changed preference.
TEST_F(DownloadQueueTest, LinkBecomesANumberedDownloadOnce)
{
    CLogCapture log;
    AddLink(LINK_A);
    ASSERT_EQ(Names(), QStringList{u"alpha.avi"_s});
    EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath(u"001.part"_s)));
    EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath(u"001.part.met"_s)));
    EXPECT_TRUE(log.Contains(u"Downloading alpha.avi"_s));
    // With a single temporary folder an entry is the bare part file name, a tab and the link. The
    // test asks for no export, so adding a link must itself have written the list.
    EXPECT_EQ(DownloadsTxtLines().constLast(), u"001.part\t"_s + LINK_A);

    log.lines.clear();
    AddLink(LINK_A);
    EXPECT_EQ(queue->GetFileCount(), 1u);
    EXPECT_FALSE(QFileInfo::exists(QDir(temp).filePath(u"002.part"_s)));
    EXPECT_TRUE(log.Contains(u"You are already trying to download the file alpha.avi"_s));

    // The next link takes the next number, paused when new files are to start so.
    CPreferenceStore::SetValue(EPref::AddNewFilesPaused, qlonglong(1));
    AddLink(LINK_B);
    // The parsed link is a temporary that lives to the end of this statement, long enough for the
    // lookup that reads its hash.
    CPartFile* second = queue->FindFileByHash(CED2KLink::ParseLink(LINK_B)->GetFileLink()->GetHashKey().data());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPartMetFileName(), u"002.part.met"_s);
    EXPECT_EQ(second->GetStatus(), StatusPaused);
    // Five header lines and one line for each of the two downloads.
    EXPECT_EQ(DownloadsTxtLines().size(), 7);
}

TEST_F(DownloadQueueTest, LinkTextOfAKnownFileAddsNothing)
{
    // The second argument decides whether the download starts paused: elsewhere in these tests 1
    // gives a paused one, and 2 follows the AddNewFilesPaused preference.
    queue->AddFromLinkText(LINK_C, 2, 0);
    queue->AddFromLinkText(LINK_C, 0, 0);
    // Size and hash of this link are both malformed; the call must return normally and leave the
    // queue as it was.
    queue->AddFromLinkText(u"ed2k://|file|broken|x|00|/"_s, 0, 0);
    EXPECT_EQ(Names(), QStringList{u"gamma.mkv"_s});
    EXPECT_FALSE(QFileInfo::exists(QDir(temp).filePath(u"002.part.met"_s)));
}

TEST_F(DownloadQueueTest, EmptyQueueListsOnlyTheHeader)
{
    CLogCapture log;
    // The restart runs Init on an empty folder while the log is captured, which gives both the
    // message and a list without downloads.
    Restart();
    EXPECT_TRUE(log.Contains(u"No part files found"_s));
    const QStringList lines = DownloadsTxtLines();
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"Date:      "_s));
    // The label with its padding is 11 characters long, so a longer line proves that a date
    // follows it.
    EXPECT_GT(lines[0].size(), 11);
    EXPECT_EQ(lines[1], u"Directory: "_s + temp);
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[3], u"Part file\teD2K link"_s);
    EXPECT_EQ(lines[4], QString(80, u'-'));
}

// Makes three downloads in two folders, damages the metadata of each in a different way while no
// queue exists, and expects the next start to bring all of them back.
TEST_F(DownloadQueueTest, StartLoadsEveryPartFileOfEveryTemporaryFolder)
{
    ASSERT_TRUE(QDir().mkpath(temp2));
    AddLink(LINK_A);
    AddLink(LINK_B);
    // New downloads go to the folder set now, so gamma lands in temp2. Numbers are given per
    // folder: it becomes 001 there although temp already has a 001.
    CPreferenceStore::SetTempDirectories({temp2});
    AddLink(LINK_C);
    const QString metA = queue->GetFileByIndex(0)->GetFullName();
    // The queue has to be gone before the files are damaged, or it could still save over the
    // damage.
    DownloadServices().downloadQueue = nullptr;
    queue.reset();

    // alpha's metadata is damaged, its copy is whole; beta's save was cut off before its rename; gamma's
    // metadata lost its end; and a stray file of the pattern holds nothing usable.
    const QString metB = QDir(temp).filePath(u"002.part.met"_s);
    {
        // ReadWrite keeps the content and starts at position 0, so putChar replaces the first byte
        // alone. WriteOnly would empty the file and test a different kind of damage.
        QFile met(metA);
        ASSERT_TRUE(met.open(QIODevice::ReadWrite));
        ASSERT_TRUE(met.putChar(char(0x55)));
    }
    const QByteArray backupBefore = ReadFile(QDir(temp).filePath(u"001.part.met.bak"_s));
    // With the .bak removed as well, the .backup file is the one copy of beta's metadata that this
    // step leaves under the names it handles.
    ASSERT_TRUE(QFile::rename(metB, metB + u".backup"_s));
    ASSERT_TRUE(QFile::remove(metB + u".bak"_s));
    WriteFile(QDir(temp).filePath(u"009.part.met"_s), "not a download");
    const QString metC = QDir(temp2).filePath(u"001.part.met"_s);
    WriteFile(metC, ReadFile(metC).left(40));

    CPreferenceStore::SetTempDirectories({temp, temp2});
    CLogCapture log;
    Restart();

    // Sorted because the order in which the folders and their files are read is not part of what
    // is tested.
    QStringList names = Names();
    names.sort();
    EXPECT_EQ(names, (QStringList{u"alpha.avi"_s, u"beta.iso"_s, u"gamma.mkv"_s}));
    EXPECT_TRUE(log.Contains(u"Found 3 part files"_s));
    EXPECT_TRUE(log.Contains(u"Recovered part.met file for: alpha.avi"_s));
    EXPECT_TRUE(log.Contains(u"Recovered part.met file for: beta.iso"_s));
    EXPECT_TRUE(log.Contains(u"Recovered part.met file for: gamma.mkv"_s));
    // The copy that saved alpha is kept as it was; beta is saved under its own name again.
    EXPECT_EQ(ReadFile(QDir(temp).filePath(u"001.part.met.bak"_s)), backupBefore);
    EXPECT_TRUE(QFileInfo::exists(metB));

    // With several folders the list names each download by its metadata file.
    const QStringList lines = DownloadsTxtLines();
    ASSERT_EQ(lines.size(), 7) << lines.join(u'\n').toStdString();
    // With several folders the "Directory:" line is missing, so the header has four lines instead
    // of five: 4 + 3 downloads = 7, and the entries start at index 4.
    EXPECT_EQ(lines[1], QString());
    QStringList entries = lines.mid(4);
    entries.sort();
    EXPECT_EQ(entries[0], metA + u'\t' + LINK_A);
    EXPECT_EQ(entries[1], metB + u'\t' + LINK_B);
    EXPECT_EQ(entries[2], QDir(temp2).filePath(u"001.part.met"_s) + u'\t' + LINK_C);
}

TEST_F(DownloadQueueTest, ListThatCannotBeWrittenIsReportedAndTheOldOneKept)
{
    // Put in place before the first link is added, so that the list and its backup are written to
    // the small disk that is filled later.
    const CSmallFileSystem disk(Config());
    if (!disk.IsUsable())
        GTEST_SKIP() << "this process may not mount";
    // Two additions are needed to tell the files apart: downloads.txt then names both downloads,
    // while downloads.bak still holds the list from before the second one.
    AddLink(LINK_A);
    AddLink(LINK_B);
    const QByteArray before = ReadFile(ConfigPath("downloads.txt"));
    const QByteArray backupBefore = ReadFile(ConfigPath("downloads.bak"));
    ASSERT_FALSE(before.isEmpty());
    ASSERT_NE(backupBefore, before) << "the list before the last one stays beside it";
    ASSERT_TRUE(disk.Fill());

    CLogCapture log;
    EXPECT_FALSE(queue->ExportPartFileList());
    EXPECT_TRUE(log.Contains(u"Failed to write part.met file list - No space left on device"_s))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(ReadFile(ConfigPath("downloads.txt")), before);
    EXPECT_EQ(ReadFile(ConfigPath("downloads.bak")), backupBefore);
    // The unfinished new list is removed again, and neither the current list nor its backup was
    // touched on the way.
    EXPECT_FALSE(QFileInfo::exists(ConfigPath("downloads.tmp")));
}

TEST_F(DownloadQueueTest, ListInAFolderWithoutWriteRightsIsReported)
{
    AddLink(LINK_A);
    const QByteArray before = ReadFile(ConfigPath("downloads.txt"));
    const CFilePermissionsBind bind;
    if (!bind.Binds())
        GTEST_SKIP() << "file permissions do not bind this process";
    // Without the write right no file can be created in the folder, while those already there can
    // still be read.
    ASSERT_TRUE(QFile::setPermissions(Config(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    CLogCapture log;
    AddLink(LINK_B);
    // The rights are given back before the checks, so that the files can be compared and the
    // folder can be deleted afterwards.
    ASSERT_TRUE(
        QFile::setPermissions(Config(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(log.Contains(u"Failed to create part.met file list - Permission denied"_s))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(queue->GetFileCount(), 2u) << "the download itself is made";
    EXPECT_EQ(ReadFile(ConfigPath("downloads.txt")), before);
}
TEST_F(DownloadQueueTest, SearchResultBecomesADownloadUnlessItCannotBeOne)
{
    // Hash and name both follow from the seed: seed 2 gives the bytes 2 to 17 and the name
    // result2.avi. Equal seeds therefore make duplicates, and different seeds make different
    // files.
    const auto result = [](uint8_t seed, uint64_t size)
    {
        uint8_t hash[16];
        for (uint8_t i = 0; i < 16; ++i)
            hash[i] = uint8_t(seed + i);
        // A result names its file and size in its tags, as the server sent them.
        return ResultFromRecord(
            SearchRecord(hash, 0x04030201, 4662,
                         {CTag::CTagString(0x01, u"result%1.avi"_s.arg(seed)), CTag::CTagIntById(0x02, size)}));
    };
    CLogCapture log;
    queue->AddFromSearchResult(*result(1, 0), 0, 0);
    EXPECT_EQ(queue->GetFileCount(), 0u) << "a result without a size";
    queue->AddFromSearchResult(*result(2, 5000), 2, 0);
    ASSERT_EQ(Names(), QStringList{u"result2.avi"_s});
    queue->AddFromSearchResult(*result(2, 5000), 0, 0);
    EXPECT_EQ(queue->GetFileCount(), 1u);
    EXPECT_TRUE(log.Contains(u"You are already trying to download the file result2.avi"_s));

    CPreferenceStore::SetValue(EPref::AddNewFilesPaused, qlonglong(1));
    queue->AddFromSearchResult(*result(3, 5000), 2, 0);
    EXPECT_EQ(queue->FindFileByHash(result(3, 5000)->GetFileHash().data())->GetStatus(), StatusPaused);
}

TEST_F(DownloadQueueTest, KademliaSearchesAreSpacedOutOverAllDownloads)
{
    // No download is added, since the time of the last search belongs to the queue as a whole. A
    // new queue has to wait as well, and 2001 ms are enough.
    EXPECT_FALSE(queue->IsKadSearchAllowed());
    CClock::Advance(2001);
    EXPECT_TRUE(queue->IsKadSearchAllowed());
    queue->SetLastKadSearchTime(GetTickCount());
    EXPECT_FALSE(queue->IsKadSearchAllowed());
}
} // namespace

namespace
{
// The active time of a download counts only while a network is connected, and only for downloads that may
// transfer: a paused one never counts, and a second start does not restart the count.
TEST_F(DownloadQueueTest, ActiveTimeCountsWhileConnectedForReadyDownloadsOnly)
{
    // Captured by reference, so each later assignment changes what the queue is told about the
    // connection.
    bool connected = false;
    DownloadServices().isConnected = [&connected] { return connected; };
    AddLink(LINK_A);
    queue->AddFromLinkText(LINK_B, 1, 0);
    CPartFile* ready = queue->FindFileByHash(CED2KLink::ParseLink(LINK_A)->GetFileLink()->GetHashKey().data());
    CPartFile* paused = queue->FindFileByHash(CED2KLink::ParseLink(LINK_B)->GetFileLink()->GetHashKey().data());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(paused, nullptr);
    ASSERT_EQ(paused->GetStatus(), StatusPaused);

    // Of the 165 seconds that pass, the first 30 and the last 45 are without a connection. The 60
    // and 30 between them make the expected 90; if the repeated call restarted the count, 30 would
    // be left.
    CClock::Advance(30'000);
    connected = true;
    queue->SetActiveByConnection(true);
    CClock::Advance(60'000);
    queue->SetActiveByConnection(true);
    CClock::Advance(30'000);
    connected = false;
    queue->SetActiveByConnection(false);
    CClock::Advance(45'000);
    queue->SetActiveByConnection(false);
    EXPECT_EQ(ready->GetActiveTime(), 90u);
    EXPECT_EQ(paused->GetActiveTime(), 0u);
}
} // namespace
