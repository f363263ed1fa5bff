/*
 * Covers CPreviewApps, which reads player definitions from a text file, picks one for a download
 * and starts it. ParseLine is tested by itself with a table; the fixture's tests write a
 * definitions file through WriteApps, build downloads with Add and fill their gaps to the exact
 * byte to cross a threshold. The fixture puts its apps object into the download services, so that
 * CanPreview and StartPreview on a CPartFile reach the same object. Where a program really runs, a
 * shell script records what it was given.
 */
#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "files/partfile/DownloadFixture.h"
#include "services/PreviewApps.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t MIB = 1048576;

// A program that records each argument NUL-terminated, and what the last one (the file) held when it ran.
QString RecordingProgram(const QString& path, const QString& record)
{
    const QByteArray r = record.toUtf8();
    // The empty loop over the arguments leaves the last one in $last. The record is written as
    // .part and renamed only after .data is complete, so once the record exists both files can be
    // read. The paths stand in single quotes in the script and must not contain one.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + r +
                        ".part'\nfor last; do :; done\ncat \"$last\" > '" + r + ".data'\nmv '" + r + ".part' '" + r +
                        "'\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class PreviewAppsTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        DownloadServices().previewApps = &apps;
    }
    void WriteApps(const QByteArray& lines)
    {
        WriteFile(appsFile, lines);
        // A later modification time than any read before, whatever the file system's clock resolution.
        QFile file(appsFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The first write is stamped one second ahead, the second two seconds and so on, so two
        // writes within one clock tick still get different, rising times.
        file.setFileTime(QDateTime::currentDateTime().addSecs(++edits), QFileDevice::FileModificationTime);
    }

    // Declared before apps, because members are initialised in order and apps is built from this
    // path.
    QString appsFile = ConfigPath("PreviewApps.dat");
    CPreviewApps apps{appsFile};
    int edits = 0;
};

TEST(PreviewAppsLines, ParseIntoApplications)
{
    // The defaults let a refused line be given as its text and false alone; the other fields are
    // compared for accepted lines only.
    struct SCase
    {
        const char* line;
        bool accepted;
        const char* title = "";
        const char* command = "";
        const char* arguments = "";
        QStringList extensions = {};
        uint64_t minSize = 0;
        uint64_t minStart = 0;
    };
    // In the first row the quotes let the command hold a blank and are then dropped. In the
    // second, white space around names and values goes while the double blank inside the arguments
    // stays, keywords match in any case, the unknown Other is passed over, and mp4 gains its dot.
    const SCase cases[] = {
        {"Player=\"/opt/my player/run\" --fs;Ext=avi;Ext=.mkv;MinSize=1048576",
         true,
         "Player",
         "/opt/my player/run",
         "--fs",
         {".avi", ".mkv"},
         MIB,
         0},
        {"\tMPV = mpv  --really-quiet  -v ; ext=mp4 ;MINSTART=500;Other=1\r\n",
         true,
         "MPV",
         "mpv",
         "--really-quiet  -v",
         {".mp4"},
         0,
         500},
        {"Bare=/usr/bin/play", true, "Bare", "/usr/bin/play", "", {}, 0, 0},
        {"# Player=/usr/bin/mpv;Ext=avi", false},
        {"/usr/bin/mpv=x;Ext=avi", false},
        {"A=b", false},
        {" =/usr/bin/mpv;Ext=avi", false},
        {"Empty= ;Ext=avi", false},
        {"Quotes=\"\" -x;Ext=avi", false},
        {"No equals sign at all", false},
    };
    for (const SCase& c : cases)
    {
        CPreviewApps::SPreviewApp app;
        ASSERT_EQ(CPreviewApps::ParseLine(QString::fromUtf8(c.line), app), c.accepted) << c.line;
        if (!c.accepted)
            continue;
        EXPECT_EQ(app.title, QString::fromUtf8(c.title)) << c.line;
        EXPECT_EQ(app.command, QString::fromUtf8(c.command)) << c.line;
        EXPECT_EQ(app.commandArgs, QString::fromUtf8(c.arguments)) << c.line;
        EXPECT_EQ(app.extensions, c.extensions) << c.line;
        EXPECT_EQ(app.minCompletedSize, c.minSize) << c.line;
        EXPECT_EQ(app.minStart, c.minStart) << c.line;
    }
}

TEST_F(PreviewAppsTest, ApplicationIsOfferedByExtensionOnceEnoughIsThere)
{
    // The index counts applications and not lines: the comment takes none, so Player is 0, Head 1
    // and Later 2. Later names avi too but comes after Player, so it is not picked.
    WriteApps("# players\nPlayer=\"/opt/my player/run\" --fs;Ext=avi;Ext=.mkv;MinSize=1048576\n"
              "Head=/usr/bin/head-player;Ext=mp4;MinStart=999\nLater=/usr/bin/other;Ext=AVI\n");
    CPartFile& avi = Add(u"Film.AVI"_s, 4 * MIB);
    CPartFile& mkv = Add(u"film.mkv"_s, 4 * MIB);
    CPartFile& mp4 = Add(u"clip.mp4"_s, 4 * MIB);
    CPartFile& other = Add(u"notes.txt"_s, 4 * MIB);
    EXPECT_EQ(apps.GetPreviewApp(avi), 0) << "the first application of the extension, in any case";
    EXPECT_EQ(apps.GetPreviewApp(mkv), 0);
    EXPECT_EQ(apps.GetPreviewApp(mp4), 1);
    EXPECT_EQ(apps.GetPreviewApp(other), -1);
    EXPECT_EQ(apps.CanPreview(other), CPreviewApps::NO_APPLICATION);

    // FillGap includes both ends, so this is 1048575 bytes. The range does not start at 0: MinSize
    // asks how much data there is, wherever it lies.
    avi.FillGap(MIB, 2 * MIB - 2);
    EXPECT_EQ(apps.CanPreview(avi), CPreviewApps::NOT_READY) << "one byte short of 1 MiB";
    EXPECT_FALSE(avi.CanPreview());
    avi.FillGap(2 * MIB - 1, 2 * MIB - 1);
    EXPECT_EQ(apps.CanPreview(avi), CPreviewApps::READY);
    EXPECT_TRUE(avi.CanPreview()) << "the application decides, not the player's rules";

    // MinStart=999 is an offset that must itself be filled, so the 999 bytes from 0 to 998 are too
    // few and the thousandth decides.
    mp4.FillGap(0, 998);
    EXPECT_EQ(apps.CanPreview(mp4), CPreviewApps::NOT_READY) << "bytes 0 to 999 are needed";
    mp4.FillGap(999, 999);
    EXPECT_EQ(apps.CanPreview(mp4), CPreviewApps::READY);
}

TEST_F(PreviewAppsTest, MenuOffersFiftyApplicationsGreyedWithoutEnoughData)
{
    QByteArray lines;
    // One more than the menu takes: App 50 must be left out, and the ids end at 11200 + 49 =
    // 11249.
    for (int i = 0; i < 51; ++i)
        lines += "App " + QByteArray::number(i) + "=/usr/bin/app" + QByteArray::number(i) + ";Ext=avi\n";
    WriteApps(lines);
    CPartFile& file = Add(u"film.avi"_s, 4 * MIB);
    struct SCase
    {
        const CPartFile* file;
        uint64_t completed;
        bool enabled;
    };
    // Without a file the items are still listed, but disabled. The lines set no MinSize or
    // MinStart, so the change at 16384 bytes is the limit that holds without them.
    for (const SCase& c : {SCase{nullptr, 0, false}, SCase{&file, 16383, false}, SCase{&file, 16384, true}})
    {
        // For 0 the subtraction would wrap round to the largest 64-bit value.
        if (c.completed != 0)
            file.FillGap(0, c.completed - 1);
        std::vector<SMenuItem> menu;
        ASSERT_EQ(apps.AppendMenuItems(c.file, menu), 50);
        ASSERT_EQ(menu.size(), 50u);
        EXPECT_EQ(menu.front().id, 11200u);
        EXPECT_EQ(menu.back().id, 11249u);
        EXPECT_EQ(menu.back().title, u"App 49"_s);
        for (const SMenuItem& item : menu)
            EXPECT_EQ(item.enabled, c.enabled) << c.completed;
    }

    // Edited while the program runs: the next menu has the new list.
    WriteApps("Only=/usr/bin/only;Ext=avi\n");
    std::vector<SMenuItem> menu;
    EXPECT_EQ(apps.AppendMenuItems(&file, menu), 1);
    EXPECT_EQ(menu.front().title, u"Only"_s);
}

TEST_F(PreviewAppsTest, PreviewRunsTheApplicationOnTheDataFileAfterTheBufferedData)
{
    QTemporaryDir tools;
    const QString record = tools.filePath("argv");
    // A folder with a blank, and arguments with the user's variables.
    ASSERT_TRUE(QDir().mkpath(tools.filePath("my player")));
    const QString player = RecordingProgram(tools.filePath("my player/run"), record);
    qputenv("OVRIX_TEST_TITLE", "two words");
    // The quotes keep the title one argument although the variable's value holds a blank. MinSize
    // equals the 1 MiB stored below, so the file just qualifies.
    WriteApps("Player=\"" + player.toUtf8() + "\" --fs \"--title=%OVRIX_TEST_TITLE%\";Ext=avi;MinSize=1048576\n");
    // A name full of what a shell or variable expansion would act on; the last recorded argument
    // must still equal GetFilePath().
    CPartFile& file = Add(u"$HOME %PATH% \"x\".avi"_s, 2 * MIB);
    file.SetStatus(StatusReady);
    const QByteArray data(int(MIB), 'v');
    // The block goes in through the receiving side and is not written to disk here, so
    // StartPreview has to get it into the data file before the program reads that.
    file.GetReceiving().StoreReceivedBlock(uint64_t(data.size()), reinterpret_cast<const uint8_t*>(data.constData()), 0,
                                           MIB - 1, nullptr, nullptr);
    services.Lend(&CServiceRegistry::downloadqueue, *queue);
    ASSERT_TRUE(file.StartPreview());
    // StartPreview does not wait for the program to end, so the test waits for its record.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(record); }, 60000));
    EXPECT_EQ(ReadRecordedArguments(record), QStringList({"--fs", "--title=two words", file.GetFilePath()}));
    EXPECT_EQ(ReadFile(record + ".data").left(int(MIB)), data) << "the buffered data reached the file first";
}

TEST_F(PreviewAppsTest, ApplicationThatCannotStartIsAFailure)
{
    WriteApps("Gone=/nonexistent/player;Ext=avi\n");
    CPartFile& file = Add(u"film.avi"_s, 2 * MIB);
    // Asked for twice: from the application list itself and through the download, which must pass
    // the failure on.
    EXPECT_FALSE(apps.Preview(file));
    EXPECT_FALSE(file.StartPreview()) << "the application is the file type's, the player's copy is not tried";
}
} // namespace
