/*
 * Checks how the client credits list loads, filters and saves clients.met, mostly by comparing the
 * bytes it writes with files built here. Record() and CreditFile() lay out the input, and
 * ReadSaved() splits a written file into header and records. A typical test writes a file, creates
 * the list with MakeList(), which loads it at once, then calls SaveList() and looks at the result.
 * The file, and the log capture where messages matter, must therefore exist before MakeList() is
 * called.
 */
#include "CreditsFixture.h"
#include "TestBytes.h"
#include "TestNames.h"
#include "TestPermissions.h"
#include "core/io/LittleEndian.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace
{
constexpr uint32_t DAY = 86400;

// One record of clients.met as the file table lays it out; the older record stops before the key length.
QByteArray Record(uint8_t hashSeed, uint64_t uploaded, uint64_t downloaded, uint32_t lastSeen,
                  const QByteArray& key = {}, bool withKey = true)
{
    const auto hash = TestUserHash(hashSeed);
    CFixtureBytes b;
    b.Raw(QByteArray(reinterpret_cast<const char*>(hash.data()), 16));
    // The 64-bit totals are split, with the low words before the date and the high words after it.
    // For 5ull << 30 the low word is 0x40000000 and the high word is 1, so a loader that ignored
    // the high words would see only 1 GiB.
    b.U32(uint32_t(uploaded)).U32(uint32_t(downloaded)).U32(lastSeen);
    b.U32(uint32_t(uploaded >> 32)).U32(uint32_t(downloaded >> 32)).U16(0);
    // Even without a key the current layout has a zero length byte and 80 padding bytes, which
    // makes 38 + 1 + 80 = 119 bytes against 38 in the older one. A key must not exceed 80 bytes,
    // or the unsigned padding count wraps.
    if (withKey)
        b.U8(uint8_t(key.size())).Raw(key).Zeros(80 - size_t(key.size()));
    return b.data;
}

// The count is taken as given and not derived from the records, so that a test can build a header
// that disagrees with its content.
QByteArray CreditFile(uint8_t version, uint32_t count, const QByteArrayList& records)
{
    CFixtureBytes b;
    b.U8(version).U32(count);
    for (const QByteArray& record : records)
        b.Raw(record);
    return b.data;
}

// A saved file's header and its records, which the list writes in no particular order.
struct SSavedFile
{
    uint8_t version = 0;
    uint32_t count = 0;
    // A multiset ignores order but keeps duplicates, so a record written twice still fails a
    // comparison.
    std::multiset<QByteArray> records;
    qsizetype trailing = 0;
};

SSavedFile ReadSaved(const QString& path)
{
    const QByteArray bytes = ReadFile(path);
    SSavedFile saved;
    if (bytes.size() < 5)
        return saved;
    saved.version = uint8_t(bytes[0]);
    saved.count = LoadLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(bytes.constData()) + 1);
    qsizetype at = 5;
    // Takes whole 119-byte records only and leaves the rest to trailing. A file of 243 bytes gives
    // two records, at offsets 5 and 124, and no rest.
    for (; at + 119 <= bytes.size(); at += 119)
        saved.records.insert(bytes.mid(at, 119));
    saved.trailing = bytes.size() - at;
    return saved;
}

// Narrowed to 32 bits because the last-seen field of a record is that wide.
const uint32_t NOW = uint32_t(CREDITS_NOW);

class CreditFileTest : public CreditsTest
{
protected:
    void SetUp() override
    {
        CreditsTest::SetUp();
        // The key pair has tests of its own.
        thePrefs.SetValue(EPref::SecureIdent, 0);
    }
    QString Met() const { return Path("clients.met"); }
};

TEST_F(CreditFileTest, OlderRecordsAreReadAndWrittenBackInTheCurrentLayout)
{
    const uint64_t big = 5ull << 30; // needs the high words
    // Records of version 0x11 end before the key length. The save has to add an empty key, which
    // is why the expected records below are built with the default withKey.
    WriteFile(Met(), CreditFile(0x11, 2,
                                {Record(1, 1000, big, NOW - DAY, {}, false),
                                 Record(2, big + 7, 3, NOW - 2 * DAY, {}, false)}));
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.Contains(QStringLiteral("Credit file loaded, 2 clients are known")));
    ASSERT_TRUE(list->SaveList());

    const SSavedFile saved = ReadSaved(Met());
    EXPECT_EQ(saved.version, 0x12);
    EXPECT_EQ(saved.count, 2u);
    EXPECT_EQ(saved.trailing, 0);
    EXPECT_EQ(saved.records,
              (std::multiset<QByteArray>{Record(1, 1000, big, NOW - DAY), Record(2, big + 7, 3, NOW - 2 * DAY)}));
    EXPECT_EQ(list->GetCredit(TestUserHash(1).data())->GetDownloadedTotal(), big);
}

TEST_F(CreditFileTest, BoundKeyIsKeptByteForByteAndNeedsIdentifyingAgain)
{
    // 76 distinct bytes, fewer than the 80 the record has room for, so a save that lost the length
    // or shifted the key would change the file.
    QByteArray key(76, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(0x30 + i);
    const QByteArray file = CreditFile(0x12, 1, {Record(9, 5, 6, NOW - 3 * DAY, key)});
    WriteFile(Met(), file);
    auto list = MakeList();
    ASSERT_TRUE(list->SaveList());
    EXPECT_EQ(ReadFile(Met()), file);

    CClientCredits* credits = list->GetCredit(TestUserHash(9).data());
    // A key read from disk says which key belongs to the user, not that the peer at this IP holds
    // it, so the state starts at IDENT_NEEDED after loading.
    EXPECT_EQ(credits->GetIdentStateForIP(IP_A), IDENT_NEEDED);
    ASSERT_EQ(credits->GetReceivedKeyLength(), 76);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(credits->GetReceivedKey()), 76), key);
    // A length of 70 is within the 80-byte limit, so the refusal comes from the key that is
    // already bound.
    EXPECT_FALSE(credits->SetSecureIdent(reinterpret_cast<const uint8_t*>(key.constData()), 70));
}

TEST_F(CreditFileTest, OldAndEmptyRecordsAreNotKept)
{
    // The age limit lies between 149 and 151 days. Record 1 is dropped while loading, but record
    // 3, which has no traffic, only when saving; hence 3 known clients and 2 saved ones. Record 4
    // is dated a day ahead and must count as recent, and its single uploaded byte is enough to
    // keep it.
    WriteFile(Met(), CreditFile(0x12, 4,
                                {Record(1, 10, 10, NOW - 151 * DAY), Record(2, 10, 10, NOW - 149 * DAY),
                                 Record(3, 0, 0, NOW), Record(4, 1, 0, NOW + DAY)}));
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Credit file loaded, 3 clients are known, 1 clients deleted (not seen within 5 month)")));
    ASSERT_TRUE(list->SaveList());
    const SSavedFile saved = ReadSaved(Met());
    EXPECT_EQ(saved.count, 2u);
    EXPECT_EQ(saved.records,
              (std::multiset<QByteArray>{Record(2, 10, 10, NOW - 149 * DAY), Record(4, 1, 0, NOW + DAY)}));
}

TEST_F(CreditFileTest, NewUserWithTrafficIsWrittenWithTodaysDate)
{
    auto list = MakeList();
    list->GetCredit(TestUserHash(5).data())->AddUploaded(IP_A, 123);
    list->GetCredit(TestUserHash(6).data()); // seen, nothing exchanged
    ASSERT_TRUE(list->SaveList());
    EXPECT_EQ(ReadFile(Met()), CreditFile(0x12, 1, {Record(5, 123, 0, NOW)}));
}

TEST_F(CreditFileTest, DestructionSavesAndSavingIsDueAfterThirteenMinutes)
{
    {
        auto list = MakeList();
        list->GetCredit(TestUserHash(5).data())->AddDownloaded(IP_A, 1);
        // Due means more than the interval: at exactly SAVE_INTERVAL_MS nothing is written, and
        // one millisecond later the file appears.
        CClock::Advance(CClientCreditsList::SAVE_INTERVAL_MS);
        list->SaveIfDue();
        EXPECT_FALSE(QFile::exists(Met()));
        CClock::Advance(1);
        list->SaveIfDue();
        EXPECT_EQ(ReadSaved(Met()).count, 1u);

        // The save above restarted the interval, so the next SaveIfDue() writes nothing and user 6
        // reaches the file only through the destructor at the end of the block.
        list->GetCredit(TestUserHash(6).data())->AddDownloaded(IP_A, 1);
        list->SaveIfDue();
        EXPECT_EQ(ReadSaved(Met()).count, 1u);
    }
    EXPECT_EQ(ReadSaved(Met()).count, 2u);
}

struct SBackupCase
{
    const char* what;
    qsizetype backupSize; // -1: none
    bool replaced;
};

class CreditBackupTest : public CreditFileTest, public ::testing::WithParamInterface<SBackupCase>
{
};

TEST_P(CreditBackupTest, FollowsTheFileUnlessItIsLarger)
{
    // Two records make 5 + 2 * 119 = 243 bytes, the size around which the cases are chosen: a
    // backup of 243 bytes is replaced, one of 244 is kept.
    const QByteArray file = CreditFile(0x12, 2, {Record(1, 1, 1, NOW), Record(2, 2, 2, NOW)});
    WriteFile(Met(), file);
    const QString backupPath = Met() + QStringLiteral(".bak");
    const QByteArray oldBackup(GetParam().backupSize < 0 ? 0 : GetParam().backupSize, 'b');
    if (GetParam().backupSize >= 0)
        WriteFile(backupPath, oldBackup);
    // Loading alone makes the backup. Keeping a larger one means that a shrunken clients.met
    // cannot overwrite a fuller copy.
    auto list = MakeList();
    EXPECT_EQ(ReadFile(backupPath), GetParam().replaced ? file : oldBackup);
}

INSTANTIATE_TEST_SUITE_P(Credits, CreditBackupTest,
                         ::testing::Values(SBackupCase{"none yet", -1, true}, SBackupCase{"smaller", 124, true},
                                           SBackupCase{"same size", 243, true}, SBackupCase{"larger", 244, false}),
                         ByCaseDescription{});

TEST_F(CreditFileTest, TruncatedFileKeepsTheRecordsBeforeTheDamage)
{
    QByteArray file = CreditFile(0x12, 3, {Record(1, 1, 1, NOW), Record(2, 2, 2, NOW), Record(3, 3, 3, NOW)});
    // Cuts into the third record: 362 - 60 = 302 bytes leave it 59 of its 119, while the first two
    // stay whole.
    file.chop(60);
    WriteFile(Met(), file);
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.Contains(QStringLiteral("Error: Credit file is corrupted and will be replaced!")));
    EXPECT_FALSE(log.Contains(QStringLiteral("Credit file loaded")));
    ASSERT_TRUE(list->SaveList());
    EXPECT_EQ(ReadSaved(Met()).records, (std::multiset<QByteArray>{Record(1, 1, 1, NOW), Record(2, 2, 2, NOW)}));
}

TEST_F(CreditFileTest, CountFarBeyondTheFileNeitherCrashesNorReserves)
{
    // The count claims about 4.3 billion records in a file of 124 bytes. Reserving 119 bytes for
    // each would take some 511 GB, so the count must not be used to size anything before the data
    // is read.
    WriteFile(Met(), CreditFile(0x12, 0xFFFFFFFF, {Record(1, 1, 1, NOW)}));
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.Contains(QStringLiteral("Error: Credit file is corrupted and will be replaced!")));
    ASSERT_TRUE(list->SaveList());
    EXPECT_EQ(ReadFile(Met()), CreditFile(0x12, 1, {Record(1, 1, 1, NOW)}));
}

TEST_F(CreditFileTest, RecordWithAnImpossibleKeyLengthIsSkipped)
{
    QByteArray damaged = Record(2, 2, 2, NOW);
    // Offset 38 is the key length, behind the 16-byte hash and 22 bytes of numbers, and 81 is one
    // more than the key field holds. As records have a fixed size, the loader can step over this
    // one without calling the file corrupted.
    damaged[38] = char(81);
    WriteFile(Met(), CreditFile(0x12, 2, {Record(1, 1, 1, NOW), damaged}));
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.Contains(QStringLiteral("Credit file loaded, 1 clients are known")));
    ASSERT_TRUE(list->SaveList());
    EXPECT_EQ(ReadFile(Met()), CreditFile(0x12, 1, {Record(1, 1, 1, NOW)}));
}

struct SUnusableCase
{
    const char* what;
    QByteArray content;
    const char* line;
};

class UnusableCreditFileTest : public CreditFileTest, public ::testing::WithParamInterface<SUnusableCase>
{
};

TEST_P(UnusableCreditFileTest, IsReportedAndReplacedAtTheNextSave)
{
    WriteFile(Met(), GetParam().content);
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.Contains(QString::fromLatin1(GetParam().line))) << log.lines.join(u'\n').toStdString();
    // Content that could not be loaded must not become the backup, where it could displace a
    // usable one.
    EXPECT_FALSE(QFile::exists(Met() + QStringLiteral(".bak")));
    list->GetCredit(TestUserHash(1).data())->AddUploaded(IP_A, 1);
    ASSERT_TRUE(list->SaveList());
    EXPECT_EQ(ReadFile(Met()), CreditFile(0x12, 1, {Record(1, 1, 0, NOW)}));
}

// A first byte of 0x10 or 0x0E is refused as out of date, while 0x11 and 0x12 load. The last
// content needs its explicit length, because a plain C string would end at the first zero byte.
INSTANTIATE_TEST_SUITE_P(Credits, UnusableCreditFileTest,
                         ::testing::Values(SUnusableCase{"empty", QByteArray(),
                                                         "Error: Credit file is corrupted and will be replaced!"},
                                           SUnusableCase{"older version", CreditFile(0x10, 0, {}),
                                                         "Credit file is out of date and will be replaced"},
                                           SUnusableCase{"other format", QByteArray("\x0E\x00\x00\x00\x00", 5),
                                                         "Credit file is out of date and will be replaced"}),
                         ByCaseDescription{});

TEST_F(CreditFileTest, MissingFileStartsEmptyWithoutAMessage)
{
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

TEST_F(CreditFileTest, UnreadableFileIsReportedWithTheSystemsReason)
{
    WriteFile(Met(), CreditFile(0x12, 0, {}));
    ASSERT_EQ(::chmod(QFile::encodeName(Met()).constData(), 0), 0);
    CFilePermissionsBind bind;
    // File modes do not stop a privileged process, so the test ends here unless Binds() confirms
    // that they apply.
    ASSERT_TRUE(bind.Binds());
    CLogCapture log;
    auto list = MakeList();
    EXPECT_TRUE(
        log.Contains(QStringLiteral("Failed to load credit file, a new file will be created - Permission denied")))
        << log.lines.join(u'\n').toStdString();
}

TEST_F(CreditFileTest, FailedSaveLeavesThePreviousFileWhole)
{
    const QByteArray previous = CreditFile(0x12, 1, {Record(1, 1, 1, NOW)});
    WriteFile(Met(), previous);
    auto list = MakeList();
    list->GetCredit(TestUserHash(2).data())->AddUploaded(IP_A, 5);
    // Mode 0500 still allows reading but blocks creating and renaming entries in the directory, so
    // the save fails without touching the existing file.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    {
        CFilePermissionsBind bind;
        ASSERT_TRUE(bind.Binds());
        CLogCapture log;
        EXPECT_FALSE(list->SaveList());
        EXPECT_TRUE(log.Contains(QStringLiteral("Failed to save credit file - Permission denied")))
            << log.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(ReadFile(Met()), previous);
    // Write access has to come back before the test ends, because the list saves once more when it
    // is destroyed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // clients.met and its backup, nothing half-made
}
} // namespace
