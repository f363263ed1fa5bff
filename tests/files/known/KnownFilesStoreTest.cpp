/*
 * Writes known.met and cancelled.met by hand into a temporary folder, opens a CKnownFilesStore on
 * it and checks what was loaded, saved and logged. The store reads both files in its constructor,
 * so a test has to write the files, and start any log capture, before it creates the store. Save
 * writes both files back, and a second store on the same folder then shows what survived. Bytes
 * lays out the records, Hash16 makes distinct hashes, and the clock stands still at NOW so that
 * ages and due times come out exact.
 */
#include "TestFiles.h"
#include "core/crypto/MD4.h"
#include "core/crypto/MD5.h"
#include "LogCapture.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
constexpr time_t NOW = 1700000000;

// Little-endian bytes laid out field by field, as the file tables give them.
class Bytes
{
public:
    // The base of the other writers, which return the object so that a record reads as one chain
    // in file order. U32(0x01020304) ends up as 04 03 02 01.
    Bytes& U8(uint8_t v)
    {
        data.append(char(v));
        return *this;
    }
    Bytes& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Bytes& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    Bytes& Raw(const QByteArray& bytes)
    {
        data.append(bytes);
        return *this;
    }
    // Long-form tag header with a one-byte name.
    Bytes& TagHeader(uint8_t type, uint8_t id) { return U8(type).U16(1).U8(id); }
    Bytes& TagU32(uint8_t id, uint32_t v) { return TagHeader(3, id).U32(v); }
    Bytes& TagU64(uint8_t id, uint64_t v) { return TagHeader(11, id).U64(v); }
    // The length is written in 16 bits ahead of the text and without a terminator, so "a.txt"
    // becomes 05 00 and five characters.
    Bytes& TagStr(uint8_t id, const QByteArray& s) { return TagHeader(2, id).U16(uint16_t(s.size())).Raw(s); }
    QByteArray data;
};

// Seed 1 gives 02 followed by fifteen bytes of 01. Different seeds give different hashes, and the
// uneven first byte makes a shifted read show up.
QByteArray Hash16(uint8_t seed)
{
    QByteArray hash(16, char(seed));
    hash[0] = char(seed + 1);
    return hash;
}

// Copies 16 bytes without a length check, so the argument must hold at least that many.
FileHash ToFileHash(const QByteArray& bytes)
{
    FileHash hash{};
    std::memcpy(hash.data(), bytes.constData(), hash.size());
    return hash;
}

// 32 characters of 5 bits each make 160 bits, the 20 bytes of the master hash.
const QByteArray AICH_BASE32 = "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQT"; // bytes 0x00..0x13

// A small file with statistics, auto priority, a master hash and a kept media tag.
void AppendStatRecord(Bytes& b, const QByteArray& hash, uint32_t requests)
{
    // The last number is the tag count and must match the eleven tags below, or the reader would
    // run into the next record. Tags 0x50 and 0x54 are the low and high half of one 64-bit count:
    // 1 * 2^32 + 7.
    b.U32(1234).Raw(hash).U16(0).U32(11);
    b.TagStr(0x01, "song.mp3").TagU32(0x02, 1000).TagU32(0x19, 5).TagU32(0x50, 7).TagU32(0x54, 1);
    b.TagU32(0x51, requests).TagU32(0x52, 2).TagU32(0x34, uint32_t(NOW - 100)).TagStr(0x27, AICH_BASE32);
    b.TagU32(0x22, 2).TagStr(0xD2, "Title");
}

class KnownFilesStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Must come before a store is created, since records are judged by their age against this
        // time.
        CClock::Freeze(1000, NOW);
    }
    void TearDown() override { CClock::Release(); }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

TEST_F(KnownFilesStoreTest, LoadsRecordFieldsFromTheTable)
{
    Bytes b;
    b.U8(0x0E).U32(2);
    AppendStatRecord(b, Hash16(1), 3);
    // A whole part: two part hashes whose MD4 is the file hash.
    const QByteArray p1 = Hash16(10), p2 = Hash16(11);
    uint8_t fileHash[16];
    // The file hash has to be the MD4 of the two part hashes joined, 32 bytes in all. A file of
    // exactly 9728000 bytes carries two part hashes, not one.
    CMD4::Hash((p1 + p2).constData(), 32, fileHash);
    b.U32(99).Raw(QByteArray(reinterpret_cast<char*>(fileHash), 16)).U16(2).Raw(p1).Raw(p2).U32(2);
    b.TagStr(0x01, "part.bin").TagU32(0x02, 9728000);
    WriteFile(Path("known.met"), b.data);

    CKnownFilesStore store(dir.path());
    ASSERT_EQ(store.GetCount(), 2u);
    const CKnownFile* song = store.FindByHash(ToFileHash(Hash16(1)));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetFileName(), "song.mp3");
    EXPECT_EQ(song->GetFileSize(), 1000u);
    EXPECT_EQ(song->GetUtcFileDate(), 1234u);
    EXPECT_TRUE(song->IsAutoUpPriority());
    EXPECT_EQ(song->GetUpPriority(), PR_HIGH);
    EXPECT_EQ(song->Statistic().GetAllTimeTransferred(), (1ull << 32) + 7);
    EXPECT_EQ(song->Statistic().GetAllTimeRequests(), 3u);
    EXPECT_EQ(song->Statistic().GetAllTimeAccepts(), 2u);
    EXPECT_EQ(song->GetLastSeen(), uint32_t(NOW - 100));
    EXPECT_EQ(song->GetAICHHashset().GetStatus(), AICHStatusComplete);
    EXPECT_EQ(song->GetAICHHashset().GetMasterHash().GetBase32String(), QString::fromLatin1(AICH_BASE32));
    EXPECT_EQ(song->GetStringTag(0xD2), "Title");
    // The look-up ignores case in the name, but the date and size must be those of the record.
    EXPECT_EQ(store.FindByNameDateSize("SONG.mp3", 1234, 1000), song);

    const CKnownFile* part = store.FindByHash(ToFileHash(QByteArray(reinterpret_cast<char*>(fileHash), 16)));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetPartHashCount(), 2);
    EXPECT_EQ(part->GetPartHashes().size(), 2u);
}

// The folder scan's index finds a known file by its name in any case, as the store's own look-up does, and only
// with the same date and size.
TEST_F(KnownFilesStoreTest, NameDateSizeIndexFindsNamesInAnyCase)
{
    CKnownFilesStore store(dir.path());
    // In UTF-16 this letter takes two code units, so folding case one unit at a time would miss
    // its small form U+10428.
    const QString deseret = QString::fromUcs4(U"\U00010400ber.ogg"); // a capital letter beyond 16 bits
    const QStringList names{"Song.mp3", QString::fromUtf8("Ärger.avi"), deseret};
    for (uint8_t i = 0; i < names.size(); ++i)
    {
        auto file = std::make_unique<CKnownFile>();
        file->SetFileName(names[i]);
        file->SetFileSize(1000 + i);
        file->SetUtcFileDate(1234);
        file->SetFileHash(reinterpret_cast<const uint8_t*>(Hash16(40 + i).constData()));
        store.AddKnownFile(std::move(file));
    }
    // Built after the files were added, as it is made from what the store holds.
    const CKnownFilesStore::CNameDateSizeIndex index(store);
    // The misses change one thing at a time: the size, the date, then the name. Size 1001 belongs
    // to another known file, so a match on size alone would be caught.
    const struct
    {
        QString name;
        uint64_t size;
        uint32_t date;
        int found; // index into names, or -1
    } cases[] = {
        {"song.MP3", 1000, 1234, 0},
        {QString::fromUtf8("äRGER.AVI"), 1001, 1234, 1},
        {QString::fromUcs4(U"\U00010428BER.OGG"), 1002, 1234, 2},
        {"song.mp3", 1001, 1234, -1},
        {"song.mp3", 1000, 1235, -1},
        {"song.mp4", 1000, 1234, -1},
    };
    for (const auto& c : cases)
    {
        // The expected file is looked up by its exact stored name; the index and the store must
        // then both return that same pointer for the altered spelling.
        const CKnownFile* expected =
            c.found < 0 ? nullptr : store.FindByNameDateSize(names[c.found], c.date, c.size);
        EXPECT_EQ(index.Find(c.name, c.date, c.size), expected) << c.name.toStdString();
        EXPECT_EQ(store.FindByNameDateSize(c.name, c.date, c.size), expected) << c.name.toStdString();
        if (c.found >= 0)
        {
            // Without this, a case meant to match would also pass if every look-up returned null.
            EXPECT_NE(expected, nullptr);
        }
    }
}

TEST_F(KnownFilesStoreTest, UploadPriorityTagValues)
{
    // Value 5 is the one that turns the automatic priority on. The 9 is outside the known values
    // and falls back to PR_NORMAL without losing the record.
    const struct
    {
        uint32_t stored;
        uint8_t priority;
        bool automatic;
    } cases[] = {
        {0, PR_LOW, false}, {3, PR_VERYHIGH, false}, {4, PR_VERYLOW, false}, {5, PR_HIGH, true}, {9, PR_NORMAL, false}};
    for (const auto& c : cases)
    {
        Bytes b;
        b.U8(0x0E).U32(1).U32(0).Raw(Hash16(3)).U16(0).U32(2).TagU32(0x02, 10).TagU32(0x19, c.stored);
        WriteFile(Path("known.met"), b.data);
        CKnownFilesStore store(dir.path());
        const CKnownFile* file = store.FindByHash(ToFileHash(Hash16(3)));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetUpPriority(), c.priority) << c.stored;
        EXPECT_EQ(file->IsAutoUpPriority(), c.automatic) << c.stored;
    }
}

TEST_F(KnownFilesStoreTest, UnknownHeaderLoadsNothing)
{
    Bytes b;
    // The record that follows is well formed, so the header byte alone is the reason that nothing
    // loads.
    b.U8(0x10).U32(1);
    AppendStatRecord(b, Hash16(1), 3);
    WriteFile(Path("known.met"), b.data);
    CKnownFilesStore store(dir.path());
    EXPECT_EQ(store.GetCount(), 0u);
}

TEST_F(KnownFilesStoreTest, TruncatedFileKeepsRecordsBeforeTheDamage)
{
    Bytes b;
    b.U8(0x0E).U32(3);
    AppendStatRecord(b, Hash16(1), 3);
    AppendStatRecord(b, Hash16(2), 3);
    // The length of the header and two whole records. Cutting below it damages the second record,
    // cutting above it the third.
    const qsizetype full = b.data.size();
    AppendStatRecord(b, Hash16(4), 3);
    // The cuts fall 5 bytes before the end of the second record, right after the hash of the third
    // (4 + 16 bytes), and within the date of the third. With 3 records declared, the first cut
    // loses 2 and the others 1.
    for (qsizetype cut : {full - 5, full + 20, full + 1})
    {
        WriteFile(Path("known.met"), b.data.left(cut));
        const CLogCapture log;
        CKnownFilesStore store(dir.path());
        EXPECT_EQ(store.GetCount(), cut < full ? 1u : 2u) << cut;
        EXPECT_NE(store.FindByHash(ToFileHash(Hash16(1))), nullptr);
        EXPECT_TRUE(log.Contains(cut < full ? "after 1 of 3 records: 2 records were lost"
                                            : "after 2 of 3 records: 1 records were lost"))
            << log.lines.join('\n').toStdString();
    }
}

// A known.met that is there but cannot be read is kept whole beside the one the next save writes, so that what it
// held past the damage is not lost: the records before the damage stay loaded. A missing file is no damage.
TEST_F(KnownFilesStoreTest, UnreadableKnownMetIsKeptAsideAndTheSaveWritesANewOne)
{
    // The name under which a save is expected to set the unreadable file aside.
    const QString kept = Path("known.met.unreadable");
    {
        const CLogCapture log;
        CKnownFilesStore store(dir.path());
        store.Save();
        EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(kept));
    }
    Bytes two;
    two.U8(0x0E).U32(2);
    AppendStatRecord(two, Hash16(1), 3);
    AppendStatRecord(two, Hash16(2), 3);
    QByteArray random(300, '\0');
    // A fixed sequence, so each run sees the same bytes. The first is 13, or 0x0d, which is the
    // header the log is expected to name.
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 97 + 13) & 0xFF);
    // The lost field is the part of the log message that tells why, or from where on, records are
    // missing; loaded is the count before the save and again after reloading.
    const struct
    {
        const char* name;
        QByteArray bytes;
        size_t loaded;
        const char* lost;
    } cases[] = {
        {"RandomBytes", random, 0, "(unknown header 0x0d); not loaded: the known files. "},
        {"Empty", QByteArray(), 0, "(it ends within a record); not loaded: the known files. "},
        {"CutInTheSecondRecord", two.data.chopped(5), 1, "not loaded: the known files after the damage"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(Path("known.met"), c.bytes);
        {
            const CLogCapture log;
            CKnownFilesStore store(dir.path());
            EXPECT_EQ(store.GetCount(), c.loaded);
            EXPECT_TRUE(log.Contains(QStringLiteral("\"%1\" could not be read").arg(Path("known.met"))) &&
                        log.Contains(QString::fromLatin1(c.lost)))
                << log.lines.join('\n').toStdString();
            store.Save();
        }
        // The whole damaged file must be there byte for byte, including the records that did load.
        EXPECT_EQ(ReadFile(kept), c.bytes);
        const CLogCapture log;
        CKnownFilesStore reloaded(dir.path());
        EXPECT_EQ(reloaded.GetCount(), c.loaded);
        EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join('\n').toStdString();
        // Clears the way for the next case, so that its check cannot be met by the file kept from
        // this one.
        ASSERT_TRUE(QFile::remove(kept));
    }

    // A folder in its place cannot be opened at all: it is moved aside as well.
    ASSERT_TRUE(QFile::remove(Path("known.met")));
    // A folder can't be made while a file of that name exists, so the last saved known.met is
    // removed first.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("known.met")));
    {
        const CLogCapture log;
        CKnownFilesStore store(dir.path());
        EXPECT_TRUE(log.Contains(QStringLiteral("not loaded: the known files. ")))
            << log.lines.join('\n').toStdString();
        store.Save();
    }
    EXPECT_TRUE(QFileInfo(kept).isDir());
    // An empty store is five bytes: the header 0x0e and a 32-bit count of zero.
    EXPECT_EQ(ReadFile(Path("known.met")).toHex(), QByteArray("0e00000000"));
}

// A record count far beyond the file is cut to what the file has room for: the records are kept, and no made-up
// number of lost records is reported.
TEST_F(KnownFilesStoreTest, RecordCountBeyondTheFileIsCutToItsRoom)
{
    for (const bool truncated : {false, true})
    {
        Bytes b;
        // The count is 4294967295 while two records follow. In the truncated round the second
        // loses its last 5 bytes, so one remains.
        b.U8(0x0E).U32(0xFFFFFFFF);
        AppendStatRecord(b, Hash16(1), 3);
        AppendStatRecord(b, Hash16(2), 3);
        WriteFile(Path("known.met"), truncated ? b.data.chopped(5) : b.data);
        const CLogCapture log;
        CKnownFilesStore store(dir.path());
        EXPECT_EQ(store.GetCount(), truncated ? 1u : 2u);
        EXPECT_TRUE(log.Contains("known.met declares 4294967295 records but has room for")) << truncated;
        EXPECT_FALSE(log.Contains("records were lost")) << log.lines.join('\n').toStdString();
    }
}

TEST_F(KnownFilesStoreTest, LaterDuplicateWinsAndCarriesBothStatistics)
{
    Bytes b;
    b.U8(0x0E).U32(2);
    AppendStatRecord(b, Hash16(1), 3);
    AppendStatRecord(b, Hash16(1), 10);
    WriteFile(Path("known.met"), b.data);
    CKnownFilesStore store(dir.path());
    ASSERT_EQ(store.GetCount(), 1u);
    // Two records with the same hash become one file, whose requests are the sum 3 + 10 = 13.
    EXPECT_EQ(store.FindByHash(ToFileHash(Hash16(1)))->Statistic().GetAllTimeRequests(), 13u);
}

TEST_F(KnownFilesStoreTest, RecordWithoutSizeIsAcceptedOnlyWithoutPartHashes)
{
    Bytes b;
    b.U8(0x0E).U32(2);
    // Neither record has a size tag. They differ in the part hashes: none here, two in the next,
    // and that one is refused.
    b.U32(0).Raw(Hash16(5)).U16(0).U32(1).TagStr(0x01, "empty");
    b.U32(0).Raw(Hash16(6)).U16(2).Raw(Hash16(7)).Raw(Hash16(8)).U32(1).TagStr(0x01, "bad");
    WriteFile(Path("known.met"), b.data);
    CKnownFilesStore store(dir.path());
    EXPECT_NE(store.FindByHash(ToFileHash(Hash16(5))), nullptr);
    EXPECT_EQ(store.FindByHash(ToFileHash(Hash16(6))), nullptr);
}

TEST_F(KnownFilesStoreTest, SavedRecordIsByteExact)
{
    Bytes in;
    in.U8(0x0E).U32(1).U32(77).Raw(Hash16(1)).U16(0).U32(4);
    // The tags stand in the order in which the store writes them, so loading and saving must give
    // back the same bytes. The expected record is spelled out separately below.
    in.TagStr(0x01, "a.txt").TagU32(0x02, 5).TagU32(0x34, uint32_t(NOW - 50)).TagU32(0x19, 1);
    WriteFile(Path("known.met"), in.data);
    {
        CKnownFilesStore store(dir.path());
        store.Save();
    }
    Bytes expected;
    expected.U8(0x0E).U32(1).U32(77).Raw(Hash16(1)).U16(0).U32(4);
    expected.TagStr(0x01, "a.txt").TagU32(0x02, 5).TagU32(0x34, uint32_t(NOW - 50)).TagU32(0x19, 1);
    EXPECT_EQ(ReadFile(Path("known.met")).toHex(), expected.data.toHex());
}

TEST_F(KnownFilesStoreTest, WrittenStoreLoadsBackEqual)
{
    Bytes b;
    b.U8(0x0E).U32(1);
    AppendStatRecord(b, Hash16(1), 3);
    WriteFile(Path("known.met"), b.data);
    {
        CKnownFilesStore store(dir.path());
        store.Save();
    }
    // The comparison is with the first saved file, not with the hand-made one, whose tag order may
    // differ. Saving again after a reload must change nothing.
    const QByteArray first = ReadFile(Path("known.met"));
    CKnownFilesStore again(dir.path());
    const CKnownFile* song = again.FindByHash(ToFileHash(Hash16(1)));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->Statistic().GetAllTimeTransferred(), (1ull << 32) + 7);
    EXPECT_EQ(song->GetStringTag(0xD2), "Title");
    EXPECT_TRUE(song->IsAutoUpPriority());
    EXPECT_EQ(song->GetAICHHashset().GetMasterHash().GetBase32String(), QString::fromLatin1(AICH_BASE32));
    again.Save();
    EXPECT_EQ(ReadFile(Path("known.met")), first);
}

TEST_F(KnownFilesStoreTest, LargeFileSwitchesHeaderAndSizeTag)
{
    // Above 4294967295, so the size does not fit a 32-bit tag and needs the 64-bit one.
    const uint64_t large = 5000000000ull;
    Bytes b;
    b.U8(0x0F).U32(1).U32(1).Raw(Hash16(9)).U16(0).U32(2).TagStr(0x01, "big.iso").TagU64(0x02, large);
    WriteFile(Path("known.met"), b.data);
    {
        CKnownFilesStore store(dir.path());
        // The stored record lacks its part hashes, so it does not load; a large file added directly does.
        EXPECT_EQ(store.GetCount(), 0u);
        auto file = std::make_unique<CKnownFile>();
        file->SetFileSize(large);
        file->SetFileHash(reinterpret_cast<const uint8_t*>(Hash16(9).constData()));
        store.AddKnownFile(std::move(file));
        store.Save();
    }
    const QByteArray saved = ReadFile(Path("known.met"));
    // Guards the indexing below and shows that a record follows the header.
    ASSERT_GT(saved.size(), 40);
    EXPECT_EQ(uint8_t(saved[0]), 0x0F);
    Bytes sizeTag;
    sizeTag.TagU64(0x02, large);
    // The whole tag is searched for, type, name and value, because its place in the record is not
    // part of the check.
    EXPECT_TRUE(saved.contains(sizeTag.data));
}

TEST_F(KnownFilesStoreTest, SmallFilesOnlyWriteTheOldHeader)
{
    CKnownFilesStore store(dir.path());
    auto file = std::make_unique<CKnownFile>();
    // The largest size that still counts as small: the limit itself keeps the header at 0x0E.
    file->SetFileSize(OLD_MAX_FILE_SIZE);
    file->SetFileHash(reinterpret_cast<const uint8_t*>(Hash16(9).constData()));
    store.AddKnownFile(std::move(file));
    store.Save();
    EXPECT_EQ(uint8_t(ReadFile(Path("known.met"))[0]), 0x0E);
}

// Repeats the digest on its own, as MD5 over 20 bytes: the salt, low byte first, and then the file
// hash. The tests can so tell which entry the store should hold for a hash.
FileHash Salted(uint32_t salt, const QByteArray& hash)
{
    Bytes input;
    input.U32(salt).Raw(hash);
    CMD5 md5;
    md5.Calculate(input.data.constData(), size_t(input.data.size()));
    FileHash digest;
    std::memcpy(digest.data(), md5.GetRawHash(), 16);
    return digest;
}

TEST_F(KnownFilesStoreTest, OldCancelledListIsConvertedToSaltedDigests)
{
    Bytes known;
    known.U8(0x0E).U32(0);
    WriteFile(Path("known.met"), known.data);
    Bytes old;
    // The old list holds plain hashes, each followed by a tag count. The second entry has one tag,
    // which the reader has to step over to stay in place.
    old.U8(0x0E).U32(2).Raw(Hash16(1)).U8(0).Raw(Hash16(2)).U8(1).TagU32(0x01, 5);
    WriteFile(Path("cancelled.met"), old.data);
    {
        CKnownFilesStore store(dir.path());
        EXPECT_NE(store.GetCancelledSalt(), 0u);
        EXPECT_TRUE(store.IsCancelledFile(ToFileHash(Hash16(1))));
        EXPECT_TRUE(store.IsCancelledFile(ToFileHash(Hash16(2))));
        EXPECT_FALSE(store.IsCancelledFile(ToFileHash(Hash16(3))));
        store.Save();
    }
    const QByteArray saved = ReadFile(Path("cancelled.met"));
    // Ten bytes of header (type 1, version 1, salt 4, count 4) and 17 for each entry, 16 of digest
    // and a tag count, make 44. There is no room for the old entry's tag.
    ASSERT_EQ(saved.size(), 10 + 2 * 17);
    EXPECT_EQ(uint8_t(saved[0]), 0x0F);
    EXPECT_EQ(uint8_t(saved[1]), 1);
    uint32_t salt;
    // The store picks the salt itself, so the test takes it from offset 2 of the saved file to
    // work out the expected digest.
    std::memcpy(&salt, saved.constData() + 2, 4);
    EXPECT_TRUE(saved.contains(QByteArray(reinterpret_cast<const char*>(Salted(salt, Hash16(1)).data()), 16)));
    // The plain hash must be gone from the file; what remains is its salted digest.
    EXPECT_FALSE(saved.contains(Hash16(1)));
}

TEST_F(KnownFilesStoreTest, CurrentCancelledListIsReadWithItsSalt)
{
    Bytes current;
    current.U8(0x0F).U8(1).U32(0x01020304).U32(1);
    // The entry has to be made with the salt in the header: the store hashes the hash it is asked
    // about with that salt and compares digests.
    const FileHash digest = Salted(0x01020304, Hash16(4));
    current.Raw(QByteArray(reinterpret_cast<const char*>(digest.data()), 16)).U8(0);
    WriteFile(Path("cancelled.met"), current.data);
    CKnownFilesStore store(dir.path());
    EXPECT_EQ(store.GetCancelledSalt(), 0x01020304u);
    EXPECT_TRUE(store.IsCancelledFile(ToFileHash(Hash16(4))));

    Bytes future;
    future.U8(0x0F).U8(2).U32(1).U32(0);
    WriteFile(Path("cancelled.met"), future.data);
    CKnownFilesStore refused(dir.path());
    EXPECT_EQ(refused.GetCancelledCount(), 0u);
}

TEST_F(KnownFilesStoreTest, DamagedKnownMetDoesNotEraseTheCancelledList)
{
    // The header promises five records and none follows, so reading known.met fails. The cancelled
    // list is a separate file and must load and be saved all the same.
    WriteFile(Path("known.met"), QByteArray::fromHex("0e05000000"));
    Bytes current;
    current.U8(0x0F).U8(1).U32(7).U32(1);
    const FileHash digest = Salted(7, Hash16(4));
    current.Raw(QByteArray(reinterpret_cast<const char*>(digest.data()), 16)).U8(0);
    WriteFile(Path("cancelled.met"), current.data);
    {
        CKnownFilesStore store(dir.path());
        EXPECT_TRUE(store.IsCancelledFile(ToFileHash(Hash16(4))));
        store.Save();
    }
    CKnownFilesStore reloaded(dir.path());
    EXPECT_TRUE(reloaded.IsCancelledFile(ToFileHash(Hash16(4))));
}

TEST_F(KnownFilesStoreTest, CancelledListOffIsNeitherReadNorKept)
{
    KnownFilesSettings off;
    off.rememberCancelledFiles = false;
    Bytes current;
    current.U8(0x0F).U8(1).U32(7).U32(1).Raw(Hash16(4)).U8(0);
    WriteFile(Path("cancelled.met"), current.data);
    CKnownFilesStore store(dir.path(), off);
    EXPECT_EQ(store.GetCancelledCount(), 0u);
    // With the setting off the call has no effect, so the hash is not reported as cancelled
    // afterwards.
    store.AddCancelledFile(ToFileHash(Hash16(5)));
    EXPECT_FALSE(store.IsCancelledFile(ToFileHash(Hash16(5))));
    store.Save();
    // Skips the header, version and salt. What is left is a count of zero and nothing after it, so
    // the old entry is gone as well.
    EXPECT_EQ(ReadFile(Path("cancelled.met")).mid(6).toHex(), QByteArray("00000000"));
}

TEST_F(KnownFilesStoreTest, FirstStartWritesBothFilesAtTheFirstSave)
{
    CKnownFilesStore store(dir.path());
    EXPECT_EQ(store.GetCount(), 0u);
    store.Save();
    EXPECT_EQ(ReadFile(Path("known.met")).toHex(), QByteArray("0e00000000"));
    // A cancelled list without entries is its ten-byte header.
    EXPECT_EQ(ReadFile(Path("cancelled.met")).size(), 10);
}

TEST_F(KnownFilesStoreTest, SaveReplacesTheFileInsteadOfRewritingIt)
{
    CKnownFilesStore store(dir.path());
    store.Save();
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(Path("known.met")).constData(), &before), 0);
    store.Save();
    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(Path("known.met")).constData(), &after), 0);
    // Writing into the existing file would keep its inode number; a new number shows that another
    // file took its place. The two files counted below are known.met and cancelled.met.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left behind";
}

TEST_F(KnownFilesStoreTest, DownloadedFilesNotSharedAreDroppedWhenNotRemembered)
{
    KnownFilesSettings settings;
    settings.rememberDownloadedFiles = false;
    CKnownFilesStore store(dir.path(), settings);
    for (uint8_t seed : {1, 2})
    {
        auto file = std::make_unique<CKnownFile>();
        file->SetFileSize(10);
        file->SetFileHash(reinterpret_cast<const uint8_t*>(Hash16(seed).constData()));
        store.AddKnownFile(std::move(file));
    }
    SharedFolderSettings nothingShared;
    nothingShared.configFolder = dir.path();
    CSharedFileIndex index(store, nothingShared);
    // Of the two known files, just this one is shared, so it alone is expected to outlast the
    // save.
    index.AddFile(store.FindByHash(ToFileHash(Hash16(2))));
    store.SetSharedFileIndex(&index);
    store.Save();
    // The index is declared after the store and so destroyed before it. Unlinking it keeps the
    // store from being left with a pointer to a dead object.
    store.SetSharedFileIndex(nullptr);
    CKnownFilesStore reloaded(dir.path());
    EXPECT_EQ(reloaded.GetCount(), 1u);
    EXPECT_NE(reloaded.FindByHash(ToFileHash(Hash16(2))), nullptr);
}

TEST_F(KnownFilesStoreTest, FilesUnsharedForAMonthLoseTheirStatisticsAtSave)
{
    for (const bool old : {true, false})
    {
        Bytes b;
        b.U8(0x0E).U32(1).U32(1).Raw(Hash16(1)).U16(0).U32(5).TagStr(0x01, "old.txt").TagU32(0x02, 5);
        // The limit is 31 days, 31 * 86400 = 2678400 seconds, and the two rounds lie one second to
        // either side of it. Past the limit the request count is dropped, while the record and its
        // last-seen time stay.
        b.TagU32(0x34, uint32_t(NOW - (old ? 2678401 : 2678399))).TagU32(0x51, 9).TagStr(0xD0, "artist");
        WriteFile(Path("known.met"), b.data);
        {
            CKnownFilesStore store(dir.path());
            store.Save();
        }
        CKnownFilesStore reloaded(dir.path());
        const CKnownFile* file = reloaded.FindByHash(ToFileHash(Hash16(1)));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Statistic().GetAllTimeRequests(), old ? 0u : 9u) << old;
        EXPECT_EQ(file->GetLastSeen(), uint32_t(NOW - (old ? 2678401 : 2678399)));
    }
}

TEST_F(KnownFilesStoreTest, MetadataVersionDecidesWhichMediaTagsStay)
{
    // Without a version no media tag is kept. Version 1 keeps them except a title with a question
    // mark, and version 2 keeps that too.
    const struct
    {
        int version; // -1: no version tag
        bool keepsPlainArtist;
        bool keepsQuestionMarkTitle;
        bool keepsLength;
    } cases[] = {{-1, false, false, false}, {1, true, false, true}, {2, true, true, true}};
    for (const auto& c : cases)
    {
        Bytes b;
        b.U8(0x0E).U32(1).U32(1).Raw(Hash16(1)).U16(0);
        // The version tag is the sixth when present. It comes after the media tags it decides on,
        // so the result must not depend on meeting it first.
        b.U32(c.version < 0 ? 5 : 6).TagStr(0x01, "song.mp3").TagU32(0x02, 5);
        b.TagStr(0xD0, "artist").TagStr(0xD2, "t?tle").TagU32(0xD3, 300);
        if (c.version >= 0)
            b.TagU32(0x22, uint32_t(c.version));
        WriteFile(Path("known.met"), b.data);
        CKnownFilesStore store(dir.path());
        const CKnownFile* file = store.FindByHash(ToFileHash(Hash16(1)));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(!file->GetStringTag(0xD0).isEmpty(), c.keepsPlainArtist) << c.version;
        EXPECT_EQ(!file->GetStringTag(0xD2).isEmpty(), c.keepsQuestionMarkTitle) << c.version;
        EXPECT_EQ(file->GetUInt32Tag(0xD3) != 0, c.keepsLength) << c.version;
        // A file loaded with version 1 counts as version 2 afterwards; without the tag the version
        // stays 0.
        EXPECT_EQ(file->GetMetaDataVer(), c.version < 0 ? 0u : 2u);
    }
}

TEST_F(KnownFilesStoreTest, InfoTextAndNotesPublishing)
{
    Bytes b;
    b.U8(0x0E).U32(1).U32(1).Raw(Hash16(1)).U16(0).U32(3).TagStr(0x01, "clip.avi").TagU32(0x02, 2048);
    b.TagU32(0x51, 4);
    WriteFile(Path("known.met"), b.data);
    // Set before the store is created, so that settings paths taken from the environment lead into
    // the temporary folder.
    qputenv("XDG_CONFIG_HOME", dir.filePath("cfg").toUtf8());
    qputenv("HOME", dir.path().toUtf8());
    CKnownFilesStore store(dir.path());
    CKnownFile* file = store.FindByHash(ToFileHash(Hash16(1)));
    ASSERT_NE(file, nullptr);
    file->SetPath("/srv/share/");
    file->Statistic().AddRequest();
    const QString text = file->BuildInfoText();
    EXPECT_TRUE(text.startsWith("clip.avi\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("<br_head>"));
    EXPECT_TRUE(text.contains("Folder: /srv/share\n")) << text.toStdString();
    // The first number counts this session, the one in brackets all time: the 4 loaded from the
    // record plus the one just added. The store's total below covers the session alone.
    EXPECT_TRUE(text.contains("Requests: 1 (5)")) << text.toStdString();
    EXPECT_EQ(store.GetTotalRequested(), 1u);

    EXPECT_FALSE(file->PublishNotes()) << "neither comment nor rating";
    file->SetFileRating(3);
    EXPECT_TRUE(file->PublishNotes());
    // A successful call sets the next time a day ahead, NOW + 86400. The clock stands still, so
    // the call after it comes too early and returns false.
    EXPECT_EQ(file->GetLastPublishTimeKadNotes(), uint32_t(NOW + 86400));
    EXPECT_FALSE(file->PublishNotes());
}

TEST_F(KnownFilesStoreTest, SaveIfDueWaitsElevenMinutes)
{
    CKnownFilesStore store(dir.path());
    // A store that was just created is not due, even though no known.met exists yet.
    store.SaveIfDue();
    EXPECT_FALSE(QFile::exists(Path("known.met")));
    // One step past the interval, so the result does not depend on how the exact limit is treated.
    CClock::Advance(CKnownFilesStore::MIN_SAVE_INTERVAL + 1);
    store.SaveIfDue();
    EXPECT_TRUE(QFile::exists(Path("known.met")));
}
} // namespace
