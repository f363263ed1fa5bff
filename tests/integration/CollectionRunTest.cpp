#include "TestFiles.h"
#include "integration/OvrixProcess.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
const QString HASH = u"0123456789ABCDEF0123456789ABCDEF"_s;

// A collection given on the command line waits for the end of the start-up; one handed over by a later start is
// opened at once; a file that is no collection opens nothing and harms nothing.
TEST(CollectionRun, CollectionsOpenFromTheCommandLineAndFromASecondStart)
{
    COvrixProcess program;
    const QString first = QDir(program.Home()).filePath(u"first.ovrixcollection"_s);
    WriteFile(first, u"# two files\ned2k://|file|one.txt|10|%1|/\ned2k://|file|two.txt|20|%2|/\n"_s
                         .arg(HASH, QString(HASH).replace(u'0', u'F'))
                         .toUtf8());
    ASSERT_TRUE(program.Start({first}));
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.WaitForLogLine(u"Collection \"first.ovrixcollection\": 2 files"_s))
        << program.ReadLog().toStdString();
    EXPECT_TRUE(program.ReadLog().contains(u"ed2k://|file|two.txt|20|"_s));

    const QString damaged = QDir(program.Home()).filePath(u"damaged.ovrixcollection"_s);
    WriteFile(damaged, QByteArray("\x01\x00\x00\x00\x05", 5));
    EXPECT_EQ(program.RunAgain({damaged}), 0);
    const QString second = QDir(program.Home()).filePath(u"second.ovrixcollection"_s);
    WriteFile(second, u"ed2k://|file|three.txt|30|%1|/\n"_s.arg(HASH).toUtf8());
    EXPECT_EQ(program.RunAgain({second}), 0);
    ASSERT_TRUE(program.WaitForLogLine(u"Collection \"second.ovrixcollection\": 1 files"_s))
        << program.ReadLog().toStdString();
    EXPECT_FALSE(program.ReadLog().contains(u"damaged.ovrixcollection"_s));

    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(program.ExitCode(), 0);
}
} // namespace
