/*
 * Hands downloaded IP filter files to the updater and checks both outcomes: a usable filter
 * replaces ipfilter.dat and fills the table, and an unusable one leaves file and table as they
 * were. The fixture puts a filter with one range into a temporary folder, builds the table on that
 * folder and keeps the file's hash for later comparison. The tests write their download, plain or
 * packed by Python, to the path the updater names, install it from there, and then look at the
 * result, the file, the table and any scratch files left behind.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/PreferenceStore.h"
#include "services/ipfilter/IPFilterUpdate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// A single range; the tests know it again by its description.
const QByteArray OLD_FILTER = "001.002.003.000 - 001.002.003.255 , 100 , old range\n";
// Two ranges far apart, so that a count of 2 tells this filter from the old one.
const QByteArray NEW_FILTER = "010.000.000.000 - 010.000.255.255 , 100 , first new\n"
                              "020.000.000.000 - 020.000.000.255 , 050 , second new\n";
const QByteArray PEERGUARDIAN = "some list:30.0.0.0-30.0.0.255\n";

class IPFilterUpdateTest : public testing::Test
{
protected:
    IPFilterUpdateTest()
    {
        // The old filter has to lie in the folder before the table is built on it.
        WriteFile(Path(u"ipfilter.dat"_s), OLD_FILTER);
        table = std::make_unique<CIPFilterTable>(folder.path());
        oldHash = Sha256(Path(u"ipfilter.dat"_s));
    }

    QString Path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    static QByteArray Sha256(const QString& path)
    {
        return QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256);
    }
    // The first pattern covers the download itself, ipfilter.dat.tmp; the second covers names that
    // carry a further ending after .tmp.
    QStringList ScratchFiles() const { return QDir(folder.path()).entryList({u"*.tmp"_s, u"*.tmp.*"_s}, QDir::Files); }

    // Runs a small Python program with the download's path as its argument, to pack it as a real tool does.
    void Pack(const char* program, const QString& target) const
    {
        QProcess python;
        python.start(u"python3"_s, {u"-c"_s, QString::fromLatin1(program), target});
        // These assertions leave this function but not its caller: the test is marked as failed,
        // yet it runs on with whatever lies at the target.
        ASSERT_TRUE(python.waitForFinished(30000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }

    // Declared before the table, so that the folder is removed after the table is gone.
    QTemporaryDir folder;
    std::unique_ptr<CIPFilterTable> table;
    QByteArray oldHash;
    CLogCapture log;
};

TEST_F(IPFilterUpdateTest, APlainFilterReplacesTheOldOneAndIsLoaded)
{
    const QString download = CIPFilterUpdate::GetDownloadPath(*table);
    EXPECT_EQ(download, Path(u"ipfilter.dat.tmp"_s));
    WriteFile(download, NEW_FILTER);

    const SIPFilterUpdateResult result = CIPFilterUpdate::InstallDownloaded(download, *table);
    EXPECT_TRUE(result.installed) << result.error.toStdString();
    EXPECT_EQ(result.ranges, 2u);
    EXPECT_EQ(ReadFile(Path(u"ipfilter.dat"_s)), NEW_FILTER);
    EXPECT_EQ(table->GetIPFilter().size(), 2u);
    // The download was written to a scratch name, so an empty list shows that it was moved or
    // removed as well.
    EXPECT_TRUE(ScratchFiles().isEmpty()) << ScratchFiles().join(u' ').toStdString();
}

TEST_F(IPFilterUpdateTest, PackedFiltersAreUnpackedFirst)
{
    struct SCase
    {
        const char* name;
        const char* program; // writes the packed file to argv[1]
        size_t ranges;
    };
    // In the first zip a member that is no filter comes before guardian.p2p, so the filter has to
    // be found by its name and not by its place. The second spells ipfilter.dat in mixed case and
    // is compressed.
    const SCase cases[] = {
        {"zip holding guardian.p2p only",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
         "z.writestr('readme.txt','x')\nz.writestr('guardian.p2p','some list:30.0.0.0-30.0.0.255\\n')",
         1},
        {"zip holding ipfilter.dat",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
         "z.writestr('IPFilter.DAT','010.000.000.000 - 010.000.255.255 , 100 , a\\n')",
         1},
        {"gzip",
         "import sys,gzip\nopen(sys.argv[1],'wb').write(gzip.compress("
         "b'010.000.000.000 - 010.000.255.255 , 100 , a\\n020.000.000.000 - 020.000.000.255 , 050 , b\\n'))",
         2},
    };
    // The cases share one folder and table, so each install replaces the filter of the case
    // before. The table's size must equal the new count, not a growing sum.
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString download = CIPFilterUpdate::GetDownloadPath(*table);
        Pack(c.program, download);
        const SIPFilterUpdateResult result = CIPFilterUpdate::InstallDownloaded(download, *table);
        EXPECT_TRUE(result.installed) << result.error.toStdString();
        EXPECT_EQ(result.ranges, c.ranges);
        EXPECT_EQ(table->GetIPFilter().size(), c.ranges);
        EXPECT_TRUE(ScratchFiles().isEmpty()) << ScratchFiles().join(u' ').toStdString();
    }
}

TEST_F(IPFilterUpdateTest, ABadDownloadKeepsTheOldFilter)
{
    struct SCase
    {
        const char* name;
        QByteArray content;
        // When set, this program packs the download and content is not used.
        const char* program;
        const char* errorStart;
        // 1 wants the error to say that 0 filters were loaded, as for a text without ranges; 0
        // wants that left out, as for an HTML page.
        int rangeCountLine; // -1: either
    };
    const SCase cases[] = {
        {"html page", "\r\n \t<!DOCTYPE html><html><body>Not Found</body></html>", nullptr,
         "IP filter download failed", 0},
        {"html in capitals", "<HTML><BODY>error</BODY></HTML>", nullptr, "IP filter download failed", 0},
        {"empty body", "", nullptr, "IP filter download failed", 0},
        {"no ranges", "# only a comment\nnot a range at all\n", nullptr, "IP filter download failed", 1},
        {"zip of another file", {}, "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('a.txt','x')",
         "Downloaded IP filter file", 0},
        {"zip of an empty filter", {},
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('ipfilter.dat','# none\\n')",
         "IP filter download failed", 1},
        // What a cut stream gives up to the cut holds no range either way.
        {"broken gzip", {}, "import sys,gzip\nopen(sys.argv[1],'wb').write(gzip.compress(b'x'*1000)[:30])", "", -1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString download = CIPFilterUpdate::GetDownloadPath(*table);
        if (c.program)
            Pack(c.program, download);
        else
            WriteFile(download, c.content);
        const SIPFilterUpdateResult result = CIPFilterUpdate::InstallDownloaded(download, *table);
        EXPECT_FALSE(result.installed);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(result.error.startsWith(QString::fromLatin1(c.errorStart))) << result.error.toStdString();
        if (c.rangeCountLine >= 0)
        {
            EXPECT_EQ(result.error.contains(u"0 IP filters loaded"_s), c.rangeCountLine == 1)
                << result.error.toStdString();
        }
        // The hash shows that the file is unchanged byte for byte. As the cases share the folder,
        // damage done by one would show in the later ones too.
        EXPECT_EQ(Sha256(Path(u"ipfilter.dat"_s)), oldHash);
        // Stops the test here on a wrong size, because the next check reads element 0.
        ASSERT_EQ(table->GetIPFilter().size(), 1u);
        EXPECT_EQ(table->GetIPFilter()[0]->description, "old range");
        EXPECT_TRUE(ScratchFiles().isEmpty()) << ScratchFiles().join(u' ').toStdString();
    }
}

TEST_F(IPFilterUpdateTest, ARarCountsOnlyWhenItsFirstEntryIsAFilter)
{
    const QString filter = Path(u"member.dat"_s);
    const QString other = Path(u"member.txt"_s);
    WriteFile(filter, NEW_FILTER);
    WriteFile(other, "not a filter\n");
    // Packs the members into a RAR at the download path and returns that path. The members are
    // given as name=source, so a file can be stored under a name other than its own.
    const auto makeRar = [&](const QStringList& members) {
        const QString download = CIPFilterUpdate::GetDownloadPath(*table);
        QProcess python;
        python.start(u"python3"_s, QStringList{QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"),
                                               download} + members);
        // A lambda that returns a value can't use the ASSERT macros, so a failed packing is
        // recorded and the test goes on.
        EXPECT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return download;
    };

    // The filter is in the archive, but second, and that is enough for a refusal: nothing is
    // installed and the old file stays.
    SIPFilterUpdateResult result =
        CIPFilterUpdate::InstallDownloaded(makeRar({u"readme.txt="_s + other, u"ipfilter.dat="_s + filter}), *table);
    EXPECT_FALSE(result.installed);
    EXPECT_TRUE(result.error.startsWith(u"Failed to find IP filter file \"guarding.p2p\" or \"ipfilter.dat\" in RAR"_s))
        << result.error.toStdString();
    EXPECT_EQ(Sha256(Path(u"ipfilter.dat"_s)), oldHash);

    // The same content as the first entry is taken, and the name may be in capitals.
    result = CIPFilterUpdate::InstallDownloaded(makeRar({u"IPFILTER.DAT="_s + filter}), *table);
    EXPECT_TRUE(result.installed) << result.error.toStdString();
    EXPECT_EQ(result.ranges, 2u);
    EXPECT_EQ(ReadFile(Path(u"ipfilter.dat"_s)), NEW_FILTER);
    EXPECT_TRUE(ScratchFiles().isEmpty()) << ScratchFiles().join(u' ').toStdString();
}

TEST_F(IPFilterUpdateTest, ANameInTheGzipHeaderIsNeverAPath)
{
    // The header names a file outside the folder; the unpacked filter still lands beside ipfilter.dat only.
    const QString download = CIPFilterUpdate::GetDownloadPath(*table);
    // Two levels up from the folder is where this name would lead if it were joined to the
    // folder's path.
    Pack("import sys,gzip\n"
         "with open(sys.argv[1],'wb') as raw:\n"
         "  with gzip.GzipFile(filename='../../escaped.p2p',mode='wb',fileobj=raw) as g:\n"
         "    g.write(b'some list:30.0.0.0-30.0.0.255\\n')",
         download);
    const SIPFilterUpdateResult result = CIPFilterUpdate::InstallDownloaded(download, *table);
    EXPECT_TRUE(result.installed) << result.error.toStdString();
    // Both the named place and the one a single level up are looked at, in case part of the path
    // were dropped.
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(u"../../escaped.p2p"_s)));
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(u"../escaped.p2p"_s)));
    // The exact list also shows that no file named escaped.p2p was left inside the folder and that
    // the download is gone.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{u"ipfilter.dat"_s});
}
} // namespace
