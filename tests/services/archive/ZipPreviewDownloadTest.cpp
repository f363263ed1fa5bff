/*
 * Downloads chosen parts of a real zip from an uploader process, previews the partial file and
 * checks with zipinfo, unzip and 7z that the rebuilt archive lists the members whose bytes lie
 * whole inside those parts. The expected names are worked out from the served archive, apart from
 * the recovery code. The order matters: the parts must be complete and the buffered data written
 * before the preview starts, and the recovery must have ended before its log lines and its output
 * are looked at.
 */
#include "peers/client/DownloadSessionFixture.h"
#include "UploaderProcess.h"

#include "services/archive/ArchiveRepair.h"
#include "core/log/LogQueue.h"

#include <QDir>
#include <QRegularExpression>
#include <QtEndian>

namespace
{
// The members zipinfo lists with the span of each local header and its data.
struct SZipMember
{
    QString name;
    uint64_t start = 0;
    uint64_t end = 0;
};

std::vector<SZipMember> ZipMembers(const QString& zip)
{
    const QString listing = QString::fromLatin1(RunTool(u"zipinfo"_s, {u"-v"_s, zip}));
    QFile file(zip);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<SZipMember> members;
    // The captures follow the order of zipinfo's listing: name, header offset, compressed size.
    // The name is matched as one run without blanks, so members must have no spaces in their
    // names.
    static const QRegularExpression entry(
        uR"(Central directory entry #\d+:\s*\n-+\n\s*\n\s*(\S+)\n(?:.*\n)*?\s*offset of local header from start of archive:\s*(\d+)(?:.*\n)*?\s*compressed size:\s*(\d+) bytes)"_s);
    for (auto match = entry.globalMatch(listing); match.hasNext();)
    {
        const auto found = match.next();
        SZipMember member{found.captured(1), found.captured(2).toULongLong(), 0};
        file.seek(qint64(member.start));
        const QByteArray header = file.read(30);
        // The local header has 30 fixed bytes, with the name length at offset 26 and the extra
        // field length at 28. With start 0, a name of 10 bytes, 28 extra bytes and 600000 bytes of
        // data, the end is 0 + 30 + 10 + 28 + 600000 - 1 = 600067, the last data byte.
        member.end = member.start + 30 + qFromLittleEndian<uint16_t>(header.constData() + 26) +
                     qFromLittleEndian<uint16_t>(header.constData() + 28) + found.captured(3).toULongLong() - 1;
        members.push_back(member);
    }
    return members;
}

struct SPreviewCase
{
    const char* name;
    QString parts;
    // Part indexes in ascending order, because the merging in the test compares a part with the
    // last range alone.
    std::vector<uint32_t> filledParts;
    // True when the parts reach the end of the archive, where its central directory lies.
    bool ownDirectory;
};

class ZipPreviewDownloadTest : public DownloadSessionTest, public ::testing::WithParamInterface<SPreviewCase>
{
};

TEST_P(ZipPreviewDownloadTest, PreviewOfAPartialDownloadRebuildsItsCompleteMembers)
{
    const SPreviewCase& c = GetParam();
    // About 30 MB of random members, a little over three parts.
    QDir(dir.path()).mkpath(u"members"_s);
    QStringList arguments{u"-q"_s, u"-j"_s, dir.filePath(u"served.zip"_s)};
    for (int i = 0; i < 40; ++i)
    {
        const QString member = dir.filePath(u"members/file%1.bin"_s.arg(i, 2, 10, QLatin1Char('0')));
        WritePseudoRandomFile(member, 600000 + uint64_t(i) * 17000, uint32_t(100 + i));
        arguments << member;
    }
    RunTool(u"zip"_s, arguments);
    const QString served = dir.filePath(u"served.zip"_s);
    const uint64_t size = uint64_t(QFileInfo(served).size());
    // More than three parts means that part index 3 exists, which the second case asks for.
    ASSERT_GT(size, 3 * DOWNLOAD_PART);

    CUploaderProcess uploader(dir.path(), served, {u"--parts"_s, c.parts});
    const uint16_t port = uploader.WaitForPort();
    ASSERT_NE(port, 0) << uploader.Errors();
    thePrefs.SetValue(EPref::PreviewCopiedArchives, 0);
    CPartFile& file = AddDownloadOf(u"Holiday 1.zip"_s, served);
    ConnectTo(file, port);
    const auto hasParts = [&]
    {
        for (uint32_t part : c.filledParts)
            if (!file.IsRangeComplete(file.GetRanges().PartStart(part), file.GetRanges().PartEnd(part)))
                return false;
        return true;
    };
    ASSERT_TRUE(RunDownload(file, hasParts, 60000)) << uploader.Errors();
    file.WriteBufferedData(true);

    // Parts next to each other make one filled range.
    std::vector<std::pair<uint64_t, uint64_t>> filled;
    // Parts 0, 2 and 3 give two ranges: part 2 starts beyond the end of part 0 and opens a new
    // one, and part 3 extends it. Without the merge a member crossing from part 2 into 3 would be
    // missing from the expected names.
    for (uint32_t part : c.filledParts)
        if (!filled.empty() && filled.back().second + 1 == file.GetRanges().PartStart(part))
            filled.back().second = file.GetRanges().PartEnd(part);
        else
            filled.emplace_back(file.GetRanges().PartStart(part), file.GetRanges().PartEnd(part));
    QStringList expected;
    for (const SZipMember& member : ZipMembers(served))
        for (const auto& [start, end] : filled)
            if (member.start >= start && member.end <= end)
                expected << member.name;
    // With nothing expected, the comparisons below would prove nothing.
    ASSERT_FALSE(expected.isEmpty());

    CLogCapture log;
    ASSERT_TRUE(file.StartPreview());
    EXPECT_FALSE(file.StartPreview()) << "one recovery at a time";
    ASSERT_TRUE(WaitUntil([&] { return !file.IsArchiveRecoveryRunning(); }, 60000));
    CLogService::Instance().Queue().HandleLogQueues();
    const QString rebuilt = QDir(temp).filePath(file.GetFileNumberName() + u"-rec.zip"_s);
    ASSERT_TRUE(QFileInfo::exists(rebuilt)) << log.lines.join(u'\n').toStdString();
    RunTool(u"unzip"_s, {u"-tq"_s, rebuilt});
    RunTool(u"7z"_s, {u"t"_s, rebuilt});
    // One name per line, so the order of the members and any duplicates are compared too.
    EXPECT_EQ(QString::fromUtf8(RunTool(u"zipinfo"_s, {u"-1"_s, rebuilt})).split(u'\n', Qt::SkipEmptyParts), expected);
    const qsizetype comments =
        QString::fromLatin1(RunTool(u"zipinfo"_s, {u"-v"_s, rebuilt})).count(u"Recovered by Ovrix"_s);
    // A scan marks each recovered member and the archive itself, so 5 members give 6 marks; with
    // the archive's own directory just the archive is marked.
    EXPECT_EQ(comments, c.ownDirectory ? 1 : expected.size() + 1);
    EXPECT_TRUE(log.Contains(u"Archive recovery: Started \"Holiday 1.zip\""_s));
    EXPECT_TRUE(log.Contains(u"Archive recovery: %1 files recovered."_s.arg(expected.size())));
    EXPECT_TRUE(log.Contains(u"Archive recovery: Successful \"Holiday 1.zip\""_s));
    EXPECT_FALSE(QFileInfo::exists(QDir(temp).filePath(file.GetFileNumberName() + u"-rec.tmp"_s)));
}

INSTANTIATE_TEST_SUITE_P(Parts, ZipPreviewDownloadTest,
                         ::testing::Values(SPreviewCase{"EndMissing", u"0,2"_s, {0, 2}, false},
                                           SPreviewCase{"WithItsDirectory", u"0,2,3"_s, {0, 2, 3}, true}),
                         ByCaseName());
} // namespace
