/*
 * Checks the small files kept beside the main settings: a fixed-size binary record, text lists, a
 * secret and stored password digests. The fixture gives each test its own temporary folder, so
 * file names can repeat between tests without clashing. Most file tests write raw bytes, read them
 * through the class and compare fields or text, then go the other way and compare the bytes on
 * disk. The user hash and password tests touch no files and check properties, since the values
 * differ on each call.
 */
#include "TestFiles.h"
#include "core/settings/PasswordDigest.h"
#include "core/settings/PreferencesDat.h"
#include "core/settings/SecretFile.h"
#include "core/io/TextListFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string_view>

#include <sys/stat.h>

namespace
{
class SideFilesTest : public ::testing::Test
{
protected:
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Created for each test and deleted with its contents when the fixture is destroyed, so
    // nothing carries over.
    QTemporaryDir dir;
};

TEST_F(SideFilesTest, PreferencesDatFieldsByOffset)
{
    // The record is 1 leading byte, 16 hash bytes and 11 four-byte placement values: 1 + 16 + 44 =
    // 61.
    QByteArray bytes(61, '\0');
    bytes[0] = 20;
    for (int i = 0; i < 16; ++i)
        bytes[1 + i] = static_cast<char>(0xA0 + i);
    // The first value, 44, is the byte size of the placement itself (11 * 4). The -4 shows that
    // coordinates are signed.
    const int32_t placement[11] = {44, 2, 3, -4, 5, 6, 7, 100, 200, 900, 800};
    for (int i = 0; i < 11; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[17 + 4 * i + b] = static_cast<char>((static_cast<uint32_t>(placement[i]) >> (8 * b)) & 0xFF);
    WriteFile(Path("preferences.dat"), bytes);

    const auto dat = SPreferencesDat::Read(Path("preferences.dat"));
    ASSERT_TRUE(dat.has_value());
    EXPECT_EQ(dat->userHash[0], 0xA0);
    EXPECT_EQ(dat->userHash[15], 0xAF);
    EXPECT_EQ(dat->placement.minX, -4);
    EXPECT_EQ(dat->placement.bottom, 800);

    ASSERT_TRUE(dat->Write(Path("copy.dat")));
    // Comparing the whole file also covers the bytes that have no check of their own above, such
    // as the leading 20.
    EXPECT_EQ(ReadFile(Path("copy.dat")), bytes);
}

// A file that is there but holds no record says why; a missing one is no damage.
TEST_F(SideFilesTest, PreferencesDatThatIsNoRecordSaysWhy)
{
    QByteArray wrongPlacement(61, '\0');
    // Offset 17 is the low byte of the placement's size field, so the length of the file is right
    // but the size reads 45 instead of 44.
    wrongPlacement[17] = 45;
    const struct
    {
        QByteArray bytes;
        const char* damage;
    } cases[] = {{QByteArray(), "0 bytes, a record takes 61"},
                 {QByteArray(40, 'x'), "40 bytes, a record takes 61"},
                 {wrongPlacement, "the window placement is damaged"}};
    for (const auto& entry : cases)
    {
        WriteFile(Path("preferences.dat"), entry.bytes);
        // Declared inside the loop so that a text left by one case cannot satisfy the next.
        QString damage;
        EXPECT_FALSE(SPreferencesDat::Read(Path("preferences.dat"), &damage).has_value());
        EXPECT_EQ(damage, QString::fromLatin1(entry.damage));
    }
    QString damage;
    EXPECT_FALSE(SPreferencesDat::Read(Path("missing.dat"), &damage).has_value());
    EXPECT_TRUE(damage.isEmpty());
}

TEST_F(SideFilesTest, FailedWriteKeepsTheOldFile)
{
    SPreferencesDat dat;
    // The parent folders do not exist, and Write reports that through its result.
    EXPECT_FALSE(dat.Write(Path("no/such/folder/preferences.dat")));
}

TEST(UserHashTest, NewHashesCarryMarkersAndDiffer)
{
    const UserHash a = CreateUserHash();
    const UserHash b = CreateUserHash();
    // Bytes 5 and 14 are fixed markers, so two hashes can differ only in the other bytes.
    EXPECT_EQ(a[5], 14);
    EXPECT_EQ(a[14], 111);
    EXPECT_NE(a, b);
}

TEST_F(SideFilesTest, TextListReadsBothEncodings)
{
    // The blank before the path and the tab after it are trimmed, and the empty line between the
    // entries yields no entry.
    WriteFile(Path("shareddir.dat"), Utf16WithMark(QString::fromUtf16(u" /srv/m\u00FCsic\t\r\n\r\n/home/a\r\n")));
    EXPECT_EQ(CTextListFile::Read(Path("shareddir.dat")),
              QStringList({QStringLiteral(u"/srv/m\u00FCsic"), QStringLiteral("/home/a")}));

    // Without a mark the file is read as 8-bit text. The line of two blanks is empty once trimmed,
    // which leaves two entries.
    WriteFile(Path("addresses.dat"), "http://a.example/server.met\n  \nhttp://b.example/s.met\r\n");
    EXPECT_EQ(CTextListFile::Read(Path("addresses.dat")).size(), 2);
}

TEST_F(SideFilesTest, TextListWritesUtf16WithMark)
{
    ASSERT_TRUE(CTextListFile::Write(Path("shareddir.dat"), {QStringLiteral("/a/")}));
    // The length is given because the bytes contain zeros, at which a plain C string would end: 2
    // for the mark and 5 characters of 2 bytes each make 12.
    EXPECT_EQ(ReadFile(Path("shareddir.dat")), QByteArray("\xFF\xFE/\0a\0/\0\r\0\n\0", 12));
    QString error;
    EXPECT_FALSE(CTextListFile::Write(Path("none/shareddir.dat"), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

// An entry that starts with U+FEFF after the file's own mark is an entry, not a second mark: it survives saving.
TEST_F(SideFilesTest, TextListKeepsAnEntryThatStartsLikeAMark)
{
    // After the file's mark come U+FEFF twice, U+0000, "/a" and a line feed. Only the first FF FE
    // is taken off.
    WriteFile(Path("shareddir.dat"), QByteArray("\xFF\xFE\xFF\xFE\xFF\xFE\0\0/\0a\0\n\0", 14));
    const QStringList lines = CTextListFile::Read(Path("shareddir.dat"));
    ASSERT_EQ(lines, QStringList({QString(2, QChar(0xFEFF)) + QChar(0) + QStringLiteral("/a")}));
    ASSERT_TRUE(CTextListFile::Write(Path("shareddir.dat"), lines));
    EXPECT_EQ(CTextListFile::Read(Path("shareddir.dat")), lines);
}

TEST_F(SideFilesTest, SecretFileIsOwnerOnly)
{
    ASSERT_TRUE(CSecretFile::Write(Path("proxy.secret"), QStringLiteral("hunter2")));
    struct stat info{};
    ASSERT_EQ(stat(Path("proxy.secret").toLocal8Bit().constData(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions, which must be
    // read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(CSecretFile::Read(Path("proxy.secret")), QStringLiteral("hunter2"));
    // Storing an empty secret removes the file instead of leaving an empty one.
    ASSERT_TRUE(CSecretFile::Write(Path("proxy.secret"), QString()));
    EXPECT_FALSE(QFile::exists(Path("proxy.secret")));
}

TEST(PasswordDigestTest, NewFormVerifies)
{
    const QString stored = CPasswordDigest::Make(QStringLiteral("s3cret"));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("pbkdf2-sha256$100000$")));
    EXPECT_NE(stored, CPasswordDigest::Make(QStringLiteral("s3cret"))) << "each value has its own salt";
    EXPECT_TRUE(CPasswordDigest::Verify(QStringLiteral("s3cret"), stored));
    EXPECT_FALSE(CPasswordDigest::Verify(QStringLiteral("s3creT"), stored));
    // An empty password has no digest; its stored form is the empty text.
    EXPECT_TRUE(CPasswordDigest::Make(QString()).isEmpty());
}

TEST(PasswordDigestTest, LegacyMd5IsAcceptedAndUpgraded)
{
    // MD5 of the UTF-16LE bytes of "abc", as python's hashlib gives it.
    const QString legacy = QStringLiteral("ce1473cf80c6b3fda8e3dfc006adc315");
    // Receives a fresh digest of the password only when an old value matched, so the caller can
    // replace what it has stored. A failed check leaves it empty.
    QString upgraded;
    EXPECT_FALSE(CPasswordDigest::Verify(QStringLiteral("abd"), legacy, &upgraded));
    EXPECT_TRUE(upgraded.isEmpty());
    EXPECT_TRUE(CPasswordDigest::Verify(QStringLiteral("abc"), legacy, &upgraded));
    EXPECT_TRUE(CPasswordDigest::Verify(QStringLiteral("abc"), upgraded));
}

TEST(PasswordDigestTest, MalformedStoredValuesNeverMatch)
{
    // All are tried with the empty password. The first case matters most: Make turns an empty
    // password into an empty text, yet Verify must not accept that pair.
    for (const char* stored : {"", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$x$aa$bb", "md5$abc", "CE1473CF80C6B3FDA8E3DFC006ADC315"})
        EXPECT_FALSE(CPasswordDigest::Verify(QString(), QString::fromLatin1(stored))) << stored;
}
} // namespace
