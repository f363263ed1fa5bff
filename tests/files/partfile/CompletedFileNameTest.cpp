/*
 * Checks how a finished download gets its place on disk. FindCompletionTarget has to pick a path
 * that is still free, MakeStorableFileName has to turn a text into a name of at most
 * MAX_FILE_NAME_BYTES bytes, and SelectIncomingFolder has to choose between a category folder and
 * the fallback. The numbering rules run as one parameterized test over a table, while cases with
 * an unusual setup stand alone. Where names must be taken or folders present, the test creates
 * them in a temporary directory of its own.
 */
#include "TestFiles.h"
#include "TestNames.h"
#include "files/partfile/CompletedFileName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// The content does not matter to the numbering; a name is taken as soon as an entry for it exists.
void Touch(const QString& path)
{
    WriteFile(path, {});
}

struct SNumberingCase
{
    const char* name;
    std::vector<const char*> taken;
    const char* expected;
    bool renamed;
};

class CompletionTargetTest : public testing::TestWithParam<SNumberingCase>
{
};

TEST_P(CompletionTargetTest, PicksTheFirstFreeNumberedName)
{
    const SNumberingCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* taken : c.taken)
        Touch(dir.filePath(QString::fromUtf8(taken)));

    const SCompletionTarget target = FindCompletionTarget(dir.path(), QString::fromUtf8(c.name));

    EXPECT_EQ(target.path, dir.filePath(QString::fromUtf8(c.expected)));
    EXPECT_EQ(target.renamed, c.renamed);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CompletionTargetTest,
    testing::Values(SNumberingCase{"movie.avi", {}, "movie.avi", false},
                    SNumberingCase{"movie.avi", {"movie.avi"}, "movie(1).avi", true},
                    SNumberingCase{"movie.avi", {"movie.avi", "movie(1).avi"}, "movie(2).avi", true},
                    SNumberingCase{"movie(3).avi", {"movie(3).avi"}, "movie(4).avi", true},
                    SNumberingCase{"movie(3).avi", {"movie(3).avi", "movie(4).avi"}, "movie(5).avi", true},
                    SNumberingCase{"README", {"README"}, "README(1)", true},
                    SNumberingCase{"README(7)", {"README(7)"}, "README(8)", true},
                    SNumberingCase{"archive.tar.gz", {"archive.tar.gz"}, "archive.tar(1).gz", true},
                    SNumberingCase{".hidden", {".hidden"}, ".hidden(1)", true},
                    SNumberingCase{"a().txt", {"a().txt"}, "a()(1).txt", true},
                    SNumberingCase{"a(1x).txt", {"a(1x).txt"}, "a(1x)(1).txt", true},
                    SNumberingCase{"big(99999999999).txt", {"big(99999999999).txt"}, "big(99999999999)(1).txt", true}),
    [](const auto& instance) { return TestNameFromText(instance.param.expected); });

TEST(CompletionTarget, DanglingLinkCountsAsTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The link points at "gone", which does not exist. A check that follows links would call
    // movie.avi free although the entry is there.
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("movie.avi")));

    const SCompletionTarget target = FindCompletionTarget(dir.path(), "movie.avi");

    EXPECT_EQ(target.path, dir.filePath("movie(1).avi"));
}

TEST(CompletionTarget, NumberedNameOfALongNameStillFits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name fills the limit exactly, with four bytes for ".avi". Adding "(1)" takes three more,
    // so the stem has to give up three letters and the result is again as long as the limit.
    const QString name = QString(MAX_FILE_NAME_BYTES - 4, QLatin1Char('x')) + ".avi";
    Touch(dir.filePath(name));

    const SCompletionTarget target = FindCompletionTarget(dir.path(), name);

    const QString chosen = QFileInfo(target.path).fileName();
    EXPECT_TRUE(chosen.endsWith("(1).avi"));
    EXPECT_EQ(chosen.toUtf8().size(), MAX_FILE_NAME_BYTES);
    Touch(target.path);
}

TEST(StorableFileName, CleansWhatAPathCannotHold)
{
    const struct
    {
        QString name;
        QString expected;
    } cases[] = {
        {"a/b.avi", "ab.avi"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {QString("x") + QChar(0) + "y", "xy"},
        {"plain name.mkv", "plain name.mkv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeStorableFileName(c.name), c.expected) << c.name.toStdString();
}

TEST(StorableFileName, OverlongNameIsCutKeepingTheExtension)
{
    // Three bytes per character in UTF-8: 100 of them are 300 bytes.
    const QString name = QString(100, QChar(0x4E2D)) + ".mkv";

    const QString cleaned = MakeStorableFileName(name);

    EXPECT_TRUE(cleaned.endsWith(".mkv"));
    EXPECT_LE(cleaned.toUtf8().size(), MAX_FILE_NAME_BYTES);
    // Characters are cut whole, so one or two bytes may stay unused; three would have held another
    // character.
    EXPECT_GT(cleaned.toUtf8().size(), MAX_FILE_NAME_BYTES - 3);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath(cleaned));
}

TEST(StorableFileName, OverlongNameNeverSplitsASurrogatePair)
{
    QString name;
    // This character takes two UTF-16 units and four UTF-8 bytes, so the name has 160 units and
    // 320 bytes.
    for (int i = 0; i < 80; ++i)
        name += QString::fromUcs4(U"\U0001F600");

    const QString cleaned = MakeStorableFileName(name);

    EXPECT_LE(cleaned.toUtf8().size(), MAX_FILE_NAME_BYTES);
    EXPECT_FALSE(cleaned.back().isHighSurrogate());
    // The name consists of pairs only, so an odd length would mean that half of one was left.
    EXPECT_EQ(cleaned.size() % 2, 0);
}

TEST(IncomingFolder, FallsBackWhenTheCategoryFolderIsMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString category = dir.filePath("films");
    const QString fallback = dir.filePath("incoming");

    EXPECT_EQ(SelectIncomingFolder(category, fallback), fallback);
    EXPECT_EQ(SelectIncomingFolder({}, fallback), fallback);
    // The same two paths now give the other answer, because the choice depends on the category
    // folder existing at the time of the call.
    ASSERT_TRUE(QDir(dir.path()).mkdir("films"));
    EXPECT_EQ(SelectIncomingFolder(category, fallback), category);
}
} // namespace
