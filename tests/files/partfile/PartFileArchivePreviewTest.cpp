/*
 * Checks how long the archive rebuilt from a half-finished ZIP download stays on disk. The fixture
 * packs a real ZIP, gives its first half to a download and starts a preview, which writes a
 * readable archive into the temp folder. The PreviewCopiedArchives setting decides whether that
 * archive is also opened; an opened one goes with its download, one that was not opened outlives
 * it.
 */
#include "DownloadFixture.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
class PartFileArchivePreviewTest : public DownloadTest
{
protected:
    // A download of a ZIP whose first half is on disk; the rest is a gap.
    CPartFile& PartlyDownloadedZip(const QString& name)
    {
        QDir(dir.path()).mkpath(u"members"_s);
        QStringList arguments{u"-q"_s, u"-j"_s, dir.filePath(u"source.zip"_s)};
        for (int i = 0; i < 6; ++i)
        {
            const QString member = dir.filePath(u"members/m%1.bin"_s.arg(i));
            // Pseudo-random data hardly shrinks, so the members keep their size and half of the
            // archive still holds some of them whole.
            WritePseudoRandomFile(member, 20000, uint32_t(i + 1));
            arguments << member;
        }
        RunTool(u"zip"_s, arguments);
        const QByteArray zip = ReadFile(dir.filePath(u"source.zip"_s));
        CPartFile& file = Add(name, uint64_t(zip.size()));
        file.SetStatus(StatusReady);
        // A ZIP has its directory at the end, so this half lacks it and a plain copy would not
        // open.
        WriteFile(file.GetFilePath(), zip.left(zip.size() / 2));
        file.FillGap(0, uint64_t(zip.size() / 2) - 1);
        return file;
    }
    // An xdg-open that only records what it was asked to open, first in PATH.
    void StubDesktopOpener()
    {
        const QString bin = dir.filePath(u"bin"_s);
        QDir().mkpath(bin);
        const QString record = dir.filePath(u"opened"_s);
        WriteFile(bin + u"/xdg-open"_s, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.toUtf8() + "'\n");
        QFile::setPermissions(bin + u"/xdg-open"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedPath = qgetenv("PATH");
        // Searched first, so the stub wins over an installed opener, while the old entries stay
        // behind it for the other tools.
        qputenv("PATH", bin.toUtf8() + ':' + savedPath);
    }
    void TearDown() override
    {
        // PATH belongs to the whole process and would otherwise leak into later tests. The saved
        // value is empty if no stub was set up.
        if (!savedPath.isEmpty())
            qputenv("PATH", savedPath);
        DownloadTest::TearDown();
    }
    bool Preview(CPartFile& file)
    {
        // The recovery goes on after StartPreview returns, so the files may be looked at only once
        // it has ended. It gets 30 seconds.
        return file.StartPreview() && WaitUntil([&] { return !file.IsArchiveRecoveryRunning(); }, 30000);
    }

    QByteArray savedPath;
};

TEST_F(PartFileArchivePreviewTest, TheOpenedArchiveIsKeptUntilTheNextRecoveryOrTheDownloadGoes)
{
    thePrefs.SetValue(EPref::PreviewCopiedArchives, 1);
    // Whatever the desktop is asked to open goes to the stub, never to a real viewer.
    StubDesktopOpener();
    CPartFile& holiday1 = PartlyDownloadedZip(u"Holiday 1.zip"_s);
    CPartFile& holiday2 = PartlyDownloadedZip(u"Holiday 2.zip"_s);
    ASSERT_TRUE(Preview(holiday1));
    ASSERT_TRUE(Preview(holiday2));
    // Named by the download's number, the two rebuilt archives do not meet.
    const QString first = QDir(temp).filePath(holiday1.GetFileNumberName() + u"-rec.zip"_s);
    const QString second = QDir(temp).filePath(holiday2.GetFileNumberName() + u"-rec.zip"_s);
    ASSERT_NE(first, second);
    EXPECT_TRUE(QFileInfo::exists(first)) << "the viewer returns at once and needs the file afterwards";
    EXPECT_TRUE(QFileInfo::exists(second));
    RunTool(u"unzip"_s, {u"-tq"_s, first});

    // The second recovery uses the same file name again and has to cope with the archive left by
    // the first.
    ASSERT_TRUE(Preview(holiday1));
    EXPECT_TRUE(QFileInfo::exists(first));
    // The reset destroys the download at once, and its archive goes with it. The reference
    // holiday1 must not be used from here on.
    queue->RemoveFile(&holiday1).reset();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));
}

TEST_F(PartFileArchivePreviewTest, WithoutOpeningTheArchiveStaysBesideTheDownload)
{
    thePrefs.SetValue(EPref::PreviewCopiedArchives, 0);
    CPartFile& file = PartlyDownloadedZip(u"Holiday 1.zip"_s);
    ASSERT_TRUE(Preview(file));
    const QString rebuilt = QDir(temp).filePath(file.GetFileNumberName() + u"-rec.zip"_s);
    queue->RemoveFile(&file).reset();
    EXPECT_TRUE(QFileInfo::exists(rebuilt));
    RunTool(u"unzip"_s, {u"-tq"_s, rebuilt});
}
} // namespace
