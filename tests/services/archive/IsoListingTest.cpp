/*
 * Checks what the archive scan reads from ISO 9660 and UDF images. The images are made from one
 * small folder tree by external tools, scanned as completely downloaded files, and their entries
 * compared as sorted path lists, for Joliet images with those of isoinfo. Two more images are made
 * by patching a directory record, to see that the walk through the folders ends. A separate test
 * covers the conversion of recording dates to UTC.
 */
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveRepair.h"

#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace
{
class IsoListingTest : public ::testing::Test
{
protected:
    // Builds the source tree for the images: a subfolder, a name outside ASCII for the Joliet
    // listing, and a file of one 2048-byte block that serves as boot image.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A folder of sixty long names spans three blocks.
        QDir(dir.path()).mkpath(u"tree/sub"_s);
        for (int i = 1; i <= 60; ++i)
            WriteFile(Path(u"tree/sub/long_file_name_number_%1.txt"_s.arg(i)), QByteArray::number(i));
        WriteFile(Path(u"tree/README.TXT"_s), "read me");
        WriteFile(Path(u"tree/Grüße.txt"_s), "greetings");
        WriteFile(Path(u"tree/boot.img"_s), QByteArray(2048, 'b'));
    }
    QString Path(const QString& name) const { return dir.filePath(name); }

    // The paths isoinfo lists, folders with a trailing "/".
    static QStringList IsoinfoPaths(const QString& image)
    {
        // isoinfo knows no UTF-8: its Latin-1 holds every name the tree has.
        const QString listing = QString::fromLatin1(
            RunTool(u"isoinfo"_s, {u"-l"_s, u"-J"_s, u"-j"_s, u"iso8859-1"_s, u"-i"_s, image}));
        QStringList paths;
        QString folder;
        // Captures the type letter at the start of the line, "d" for a folder, and the name
        // between the "]" with its two spaces and the one space that ends the line.
        static const QRegularExpression line(uR"(^(.)\S+\s+.*\]  (.*) $)"_s);
        for (const QString& text : listing.split(u'\n'))
        {
            // The heading's fixed text is 21 characters long, and the second mid() drops the
            // leading slash: "Directory listing of /sub/" leaves "sub/", which is put before the
            // names that follow.
            if (text.startsWith(u"Directory listing of "_s))
                folder = text.mid(21).mid(1);
            else if (const auto match = line.match(text); match.hasMatch())
            {
                const QString name = match.captured(2);
                if (name != u"."_s && name != u".."_s)
                    paths << folder + name + (match.captured(1) == u"d"_s ? u"/"_s : QString());
            }
        }
        // Sorted here and in Paths(), so that the comparison does not depend on the order in which
        // either side walks the folders.
        paths.sort();
        return paths;
    }

    // Scans the image as if it were fully downloaded. The return value of the descriptor reader
    // goes to listed, and the collected information is returned.
    static ArchiveScanInfo Scan(const QString& image, bool& listed)
    {
        const uint64_t size = uint64_t(QFileInfo(image).size());
        ArchiveScanContext context;
        // Both ends of a range are inclusive, hence size - 1.
        context.filledRanges = {{0, size - 1}};
        context.fileSize = size;
        CArchiveInput input;
        EXPECT_TRUE(input.Open(image, &context.filledRanges));
        listed = CArchiveRepair::ReadIsoVolumeDescriptors(context.filledRanges, context, input);
        // A member of a local variable is not moved by a plain return, so the move is written out
        // to spare a copy of the entry list.
        return std::move(context.info);
    }
    // Scanned names use backslashes, and folders end with one; with slashes they have the form
    // IsoinfoPaths() returns.
    static QStringList Paths(const ArchiveScanInfo& info)
    {
        QStringList paths;
        for (const ISO_FileFolderEntry& entry : info.isoEntries)
            paths << QString(entry.name).replace(u'\\', u'/');
        paths.sort();
        return paths;
    }

    QTemporaryDir dir;
};

TEST_F(IsoListingTest, JolietImagesListTheNamesIsoinfoLists)
{
    const QString plain = Path(u"plain.iso"_s);
    RunTool(u"genisoimage"_s, {u"-quiet"_s, u"-J"_s, u"-o"_s, plain, Path(u"tree"_s)});
    const QString bootable = Path(u"boot.iso"_s);
    RunTool(u"xorriso"_s, {u"-as"_s, u"mkisofs"_s, u"-quiet"_s, u"-J"_s, u"-b"_s, u"boot.img"_s, u"-no-emul-boot"_s,
                           u"-o"_s, bootable, Path(u"tree"_s)},
            {}, 60000);
    // The two images differ in their maker and in the boot entry, so the same expectations hold
    // for both except for isoBootable.
    for (const QString& image : {plain, bootable})
    {
        SCOPED_TRACE(image.toStdString());
        bool listed = false;
        const ArchiveScanInfo info = Scan(image, listed);
        ASSERT_TRUE(listed);
        EXPECT_EQ(Paths(info), IsoinfoPaths(image));
        EXPECT_EQ(info.isoVolumeFlags, ISO_VOLUME_PRIMARY | ISO_VOLUME_JOLIET);
        EXPECT_EQ(info.jolietLevel, 3);
        EXPECT_EQ(info.isoBlockSize, 2048u);
        EXPECT_EQ(info.isoBootable, image == bootable);
    }
}

TEST_F(IsoListingTest, PlainNamesKeepTheirVersionAndUdfIsRecognisedButNotListed)
{
    const QString plain = Path(u"plain.iso"_s);
    RunTool(u"genisoimage"_s, {u"-quiet"_s, u"-o"_s, plain, Path(u"tree"_s)});
    bool listed = false;
    ArchiveScanInfo info = Scan(plain, listed);
    ASSERT_TRUE(listed);
    // Without Joliet the names are the upper-case ones of the primary volume, with the file
    // version ";1" kept.
    EXPECT_TRUE(Paths(info).contains(u"README.TXT;1"_s));
    EXPECT_TRUE(Paths(info).contains(u"SUB/"_s));
    EXPECT_EQ(info.isoVolumeFlags, ISO_VOLUME_PRIMARY);

    const QString udf = Path(u"udf.img"_s);
    RunTool(u"truncate"_s, {u"-s"_s, u"4M"_s, udf});
    RunTool(u"mkudffs"_s, {u"--media-type=hd"_s, udf});
    // Either of the two NSR flags will do, since the UDF revision is left to mkudffs.
    info = Scan(udf, listed);
    EXPECT_FALSE(listed);
    EXPECT_NE(info.isoVolumeFlags & (ISO_VOLUME_UDF_NSR02 | ISO_VOLUME_UDF_NSR03), 0);
    EXPECT_TRUE(info.isoEntries.empty());
}

TEST_F(IsoListingTest, RecordsPointingBackOrTooShortEndTheirFolder)
{
    const QString image = Path(u"plain.iso"_s);
    RunTool(u"genisoimage"_s, {u"-quiet"_s, u"-o"_s, image, Path(u"tree"_s)});
    QByteArray bytes = ReadFile(image);
    // SUB's record in the root folder now names the root's own extent: the walk must not go round.
    const qsizetype rootRecord = 16 * 2048 + 156;
    // The primary volume descriptor is block 16 and holds the root folder's record at offset 156,
    // so that record is at 32768 + 156 = 32924. Its extent's block number is at offset 2, and
    // times 2048 it gives the byte position of the root folder.
    const qsizetype root = qsizetype(qFromLittleEndian<uint32_t>(bytes.constData() + rootRecord + 2)) * 2048;
    const qsizetype sub = bytes.indexOf(QByteArray("\x03SUB", 4), root);
    ASSERT_GT(sub, root);
    // The match starts at the name's length byte, which is at offset 32 of a directory record, so
    // the record begins 32 bytes earlier.
    const qsizetype record = sub - 32;
    // The block number is stored twice, little-endian and then big-endian; copying 8 bytes keeps
    // both in agreement.
    std::memcpy(bytes.data() + record + 2, bytes.constData() + rootRecord + 2, 8);
    WriteFile(Path(u"loop.iso"_s), bytes);
    bool listed = false;
    EXPECT_TRUE(Scan(Path(u"loop.iso"_s), listed).isoEntries.size() < 100);
    EXPECT_TRUE(listed);
    // A record shorter than its name.
    bytes[record] = 34;
    WriteFile(Path(u"short.iso"_s), bytes);
    EXPECT_LT(Scan(Path(u"short.iso"_s), listed).isoEntries.size(), 5u);
}
} // namespace

namespace
{
// The seven bytes are years since 1900, month, day, hour, minute, second and the offset from GMT
// in quarter hours. An offset of 4 is one hour, so 10:30:15 becomes 9:30:15 UTC; -20 is five hours
// west and gives 15:30:15. Month 0 must give an invalid time.
TEST(IsoRecordingTime, TheOffsetFromGmtIsApplied)
{
    ISO_FileFolderEntry entry;
    const uint8_t eastOfGmt[7] = {126, 12, 28, 10, 30, 15, 4}; // 10:30:15 at GMT+1
    std::copy(std::begin(eastOfGmt), std::end(eastOfGmt), entry.recordingDate);
    EXPECT_EQ(entry.GetRecordingTime(), QDateTime(QDate(2026, 12, 28), QTime(9, 30, 15), Qt::UTC));
    entry.recordingDate[6] = uint8_t(int8_t(-20)); // GMT-5
    EXPECT_EQ(entry.GetRecordingTime(), QDateTime(QDate(2026, 12, 28), QTime(15, 30, 15), Qt::UTC));
    entry.recordingDate[1] = 0;
    EXPECT_FALSE(entry.GetRecordingTime().isValid());
}
} // namespace
