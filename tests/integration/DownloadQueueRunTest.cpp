#include "PartMetFixture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
using namespace Qt::StringLiterals;

QStringList DownloadsTxt(const COvrixProcess& program)
{
    const QByteArray bytes = program.ReadConfigFile(u"downloads.txt"_s);
    if (!bytes.startsWith("\xFF\xFE"))
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
        .split(u"\r\n"_s, Qt::SkipEmptyParts);
}

// Part files left in the temporary folder are the downloads of the next start, and stay so run after run.
TEST(DownloadQueueRun, PartFilesOfTheTemporaryFolderAreLoadedAtEveryStart)
{
    COvrixProcess program;
    const QString temp = QDir(program.Home()).filePath(u"temp"_s);
    ASSERT_TRUE(QDir().mkpath(temp));
    program.SetPreference(u"Ovrix"_s, u"TempDir"_s, temp);
    const QByteArray hashA = QByteArray::fromHex("0123456789ABCDEF0123456789ABCDEF");
    const QByteArray hashB = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    WriteFile(QDir(temp).filePath(u"001.part.met"_s), PartMet("first.avi", 300000, hashA));
    WriteFile(QDir(temp).filePath(u"001.part"_s), {});
    WriteFile(QDir(temp).filePath(u"004.part.met"_s), PartMet("second.iso", 20000, hashB));
    WriteFile(QDir(temp).filePath(u"004.part"_s), {});
    // Damaged beyond use, without a copy: left as it is.
    WriteFile(QDir(temp).filePath(u"007.part.met"_s), "\xE0 short");

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run == 0 ? "first start" : "second start");
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLogLine(u"Found 2 part files"_s));
        ASSERT_TRUE(program.WaitUntilReady());
        const QStringList lines = DownloadsTxt(program);
        ASSERT_EQ(lines.size(), 6) << lines.join(u'\n').toStdString();
        EXPECT_EQ(lines[1], u"Directory: "_s + temp);
        QStringList entries = lines.mid(4);
        entries.sort();
        EXPECT_EQ(entries[0], u"001.part\ted2k://|file|first.avi|300000|0123456789ABCDEF0123456789ABCDEF|/"_s);
        EXPECT_EQ(entries[1], u"004.part\ted2k://|file|second.iso|20000|00112233445566778899AABBCCDDEEFF|/"_s);
        ASSERT_TRUE(program.Stop());
        EXPECT_EQ(program.ExitCode(), 0);
    }
    EXPECT_EQ(ReadFile(QDir(temp).filePath(u"007.part.met"_s)), "\xE0 short");
    // The program's own save of each download is what it loads next time.
    EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath(u"001.part.met.bak"_s)));
}

// A link handed to the running copy becomes a download once; it is there again at the next start.
TEST(DownloadQueueRun, LinkHandedToTheRunningCopyBecomesADownloadOnce)
{
    COvrixProcess program;
    const QString temp = QDir(program.Home()).filePath(u"temp"_s);
    program.SetPreference(u"Ovrix"_s, u"TempDir"_s, temp);
    const QString link = u"ed2k://|file|handed.avi|123456|0123456789ABCDEF0123456789ABCDEF|/"_s;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(u"No part files found"_s));
    ASSERT_TRUE(program.WaitUntilReady());

    ASSERT_EQ(program.RunAgain({link}), 0);
    ASSERT_TRUE(program.WaitForLogLine(u"Downloading handed.avi"_s));
    EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath(u"001.part"_s)));
    EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath(u"001.part.met"_s)));
    ASSERT_TRUE(WaitUntil([&] { return DownloadsTxt(program).size() == 5; }));
    EXPECT_EQ(DownloadsTxt(program).constLast(), u"001.part	"_s + link);

    ASSERT_EQ(program.RunAgain({link}), 0);
    ASSERT_TRUE(program.WaitForLogLine(u"You are already trying to download the file handed.avi"_s));
    EXPECT_FALSE(QFileInfo::exists(QDir(temp).filePath(u"002.part.met"_s)));
    ASSERT_TRUE(program.Stop());

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(u"Found 1 part files"_s));
    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(DownloadsTxt(program).constLast(), u"001.part	"_s + link);
}

// A damaged metadata file is replaced from its copy at the start.
TEST(DownloadQueueRun, DamagedMetadataIsRecoveredFromItsCopy)
{
    COvrixProcess program;
    const QString temp = QDir(program.Home()).filePath(u"temp"_s);
    ASSERT_TRUE(QDir().mkpath(temp));
    program.SetPreference(u"Ovrix"_s, u"TempDir"_s, temp);
    const QByteArray good = PartMet("movie.avi", 300000, QByteArray::fromHex("0123456789ABCDEF0123456789ABCDEF"));
    QByteArray damaged = good;
    damaged[0] = '\x55';
    WriteFile(QDir(temp).filePath(u"001.part.met"_s), damaged);
    WriteFile(QDir(temp).filePath(u"001.part.met.bak"_s), good);
    WriteFile(QDir(temp).filePath(u"001.part"_s), {});

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(u"Recovered part.met file for: movie.avi"_s));
    ASSERT_TRUE(program.WaitForLogLine(u"Found 1 part files"_s));
    // The data file's date differs from the copy's, so the download is rehashed first; its metadata is written
    // again when that ends, which under load may come a while after the start.
    const QString partMet = QDir(temp).filePath(u"001.part.met"_s);
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            const QByteArray saved = ReadFile(partMet);
            return !saved.isEmpty() && uint8_t(saved.at(0)) == 0xE0;
        }));
    ASSERT_TRUE(program.Stop());
}
} // namespace
