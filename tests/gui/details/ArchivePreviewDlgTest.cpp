/*
 * Drives the archive preview page against generated ZIP, ISO and RAR downloads, alone and inside
 * the file detail sheet. The fixture's helper hands one file to the page and waits until the scan
 * has ended, after which the tests read texts, header columns, rows and painted pixels. How many
 * bytes of a file count as downloaded decides what the page can find, so the tests cut their files
 * at chosen offsets. Scans and the rebuilding of an archive outlast the call that starts them,
 * hence the waits before results are read.
 */
#include "gui/details/ArchivePreviewDlg.h"

#include "gui/controls/ControlTestKit.h"
#include "gui/controls/ProgressCtrlX.h"
#include "gui/details/FileDetailDialog.h"
#include "app/OvrixApp.h"
#include "services/archive/ArchiveDownloadFixture.h"
#include "TestWait.h"

#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class ArchivePreviewDlgTest : public ArchiveDownloadTest
{
protected:
    // The base fixture comes first, as the page is built on top of what it sets up. The fixed size
    // keeps painted rows and screenshots comparable.
    void SetUp() override
    {
        ArchiveDownloadTest::SetUp();
        page = std::make_unique<CArchivePreviewDlg>();
        page->resize(720, 420);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the page goes while everything the base fixture made still
        // stands.
        page.reset();
        ArchiveDownloadTest::TearDown();
    }
    // Selects the file as the sheet does and shows the page, which scans at once.
    void Show(CKnownFile& file)
    {
        // The list holds void pointers, so the cast to CAbstractFile has to come first: a later
        // cast back from void must name the same type the pointer had.
        objects = {static_cast<CAbstractFile*>(&file)};
        // The page gets the address of the vector, not a copy made here, which is why the vector
        // is a member and not a local of this helper.
        page->SetObjects(&objects, [] { return true; });
        page->OnDataChanged();
        page->show();
        page->OnSetActive();
        // With automatic scanning switched off this holds at once and the list stays empty. A
        // failed assertion leaves this helper, not the calling test.
        ASSERT_TRUE(WaitUntil([this] { return !page->GetContent().IsScanning(); }));
        QCoreApplication::processEvents();
    }
    // Exact match on the name column; null when no row has the name, the first one when several
    // do.
    QTreeWidgetItem* Row(const QString& name) const
    {
        const auto found = page->GetList().findItems(name, Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.front();
    }
    // The colours of the text in the row, right of the name column's icon.
    QSet<QRgb> RowColours(QTreeWidgetItem* item) const
    {
        CListCtrlX& list = page->GetList();
        const QRect rect = list.visualItemRect(item);
        // Reads what was really painted, so the row has to be visible in the viewport when this
        // runs.
        const QImage shot = list.viewport()->grab().toImage();
        QSet<QRgb> colours;
        // Starting at column 1 leaves out the icon, whose own colours would spoil the check. The
        // alpha byte is forced to 255 so that the values compare equal to those of qRgb().
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = list.header()->sectionViewportPosition(1); x < rect.right() && x < shot.width(); ++x)
                colours.insert(shot.pixel(x, y) | 0xFF000000u);
        return colours;
    }
    // Dark means that red, green and blue all lie below 90: black text counts, the grey of 128,
    // 128, 128 does not.
    static bool HasDarkText(const QSet<QRgb>& colours)
    {
        for (QRgb colour : colours)
            if (qRed(colour) < 90 && qGreen(colour) < 90 && qBlue(colour) < 90)
                return true;
        return false;
    }

    std::vector<void*> objects;
    std::unique_ptr<CArchivePreviewDlg> page;
};

// The download ends 1000 bytes past the fourth member's header: three members are whole, the
// fourth is begun, and the table of contents at the end of a ZIP is not there yet. The page
// therefore has to find the members by scanning.
TEST_F(ArchivePreviewDlgTest, APartlyDownloadedZipShowsItsIncompleteMemberInGrey)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    CPartFile& file = Download(u"holiday.zip"_s, zip, members[3].headerOffset + 1000);
    Show(file);

    EXPECT_EQ(page->GetTypeText(), u"ZIP"_s);
    EXPECT_EQ(page->GetStatusText(), u"Table of contents not found. Archive scanned. File list may be incomplete."_s);
    EXPECT_EQ(page->GetFileCountText(), u"Files: 4"_s);
    ASSERT_EQ(page->GetList().topLevelItemCount(), 4);
    QTreeWidgetItem* complete = Row(members[0].name);
    QTreeWidgetItem* incomplete = Row(members[3].name);
    ASSERT_TRUE(complete && incomplete);
    // M marks data not completely downloaded, as the legend in the RAR test spells out.
    EXPECT_EQ(incomplete->text(3), u"M"_s);
    // Both checks are needed: the exact grey must occur, and no dark pixel may remain beside it.
    // The complete row serves as the counter-example.
    const QSet<QRgb> grey = RowColours(incomplete);
    EXPECT_TRUE(grey.contains(qRgb(128, 128, 128)));
    EXPECT_FALSE(HasDarkText(grey));
    EXPECT_TRUE(HasDarkText(RowColours(complete)));
    EXPECT_FALSE(page->GetList().header()->isSectionHidden(2));
    EXPECT_EQ(page->GetProgressBar().GetPos(), 0);
    KeepControlScreenshot(*page, u"ArchivePreviewZip"_s);

    // The preview file is the archive rebuilt from the complete members, left beside the download.
    thePrefs.SetValue(EPref::PreviewCopiedArchives, 0);
    ASSERT_TRUE(page->GetCreatePreviewButton().isEnabled());
    QTest::mouseClick(&page->GetCreatePreviewButton(), Qt::LeftButton);
    // Read straight after the click, while the recovery is still under way, so the button cannot
    // start a second one.
    EXPECT_FALSE(page->GetCreatePreviewButton().isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !file.IsArchiveRecoveryRunning(); }, 30000));
    const QStringList rebuilt = QDir(temp).entryList({u"*-rec.zip"_s});
    ASSERT_EQ(rebuilt.size(), 1);
    // The test mode of unzip prints a "testing:" line for each member, so the listing shows both
    // what was rebuilt and that the fourth member was left out.
    const QString listing = QString::fromUtf8(RunTool(u"unzip"_s, {u"-t"_s, QDir(temp).filePath(rebuilt[0])}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(listing.contains(u"testing: "_s + members[size_t(i)].name)) << listing.toStdString();
    EXPECT_FALSE(listing.contains(members[3].name));
}

TEST_F(ArchivePreviewDlgTest, AnIsoImageHidesTheChecksumColumnsUntilTheNextZip)
{
    QString plain;
    QString bootable;
    MakeIsos(plain, bootable);
    const QByteArray image = ReadFile(bootable);
    CPartFile& iso = Download(u"disc.iso"_s, image, uint64_t(image.size()));
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    CPartFile& archive = Download(u"whole.zip"_s, zip, uint64_t(zip.size()));

    // Taken before the ISO is shown, because Qt reports a size of 0 for a hidden section.
    const int crcWidth = page->GetList().header()->sectionSize(2);
    Show(iso);
    EXPECT_EQ(page->GetTypeText(), u"ISO"_s);
    EXPECT_EQ(page->GetPropertiesText(), u"bootable,ISO9660,Joliet"_s);
    EXPECT_TRUE(page->GetList().header()->isSectionHidden(2));
    EXPECT_TRUE(page->GetList().header()->isSectionHidden(5));
    EXPECT_NE(Row(u"README.TXT"_s), nullptr);
    KeepControlScreenshot(*page, u"ArchivePreviewIso"_s);

    // A click on the size heading sorts by the byte counts, a second one the other way round.
    CListCtrlX& list = page->GetList();
    // Clicks five pixels inside the left edge of the size section, whose position is asked anew
    // for each click.
    const auto clickSize = [&list]
    {
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {},
                          QPoint(list.header()->sectionViewportPosition(1) + 5, 5));
    };
    // A name without a row gives -1, which could pass one sort direction but not the reversed one
    // checked afterwards.
    const auto place = [&list](const QString& name)
    { return list.indexOfTopLevelItem(list.findItems(name, Qt::MatchExactly, 0).value(0)); };
    clickSize();
    EXPECT_LT(place(u"sub\\inner.txt"_s), place(u"README.TXT"_s));
    EXPECT_LT(place(u"README.TXT"_s), place(u"boot.img"_s));
    clickSize();
    EXPECT_GT(place(u"sub\\inner.txt"_s), place(u"README.TXT"_s));
    EXPECT_GT(place(u"README.TXT"_s), place(u"boot.img"_s));

    // The same page now takes a whole ZIP: its table of contents can be read, and the hidden
    // columns must return with the width they had.
    Show(archive);
    EXPECT_EQ(page->GetStatusText(), u"Table of contents successfully read."_s);
    EXPECT_FALSE(page->GetList().header()->isSectionHidden(2));
    EXPECT_FALSE(page->GetList().header()->isSectionHidden(5));
    EXPECT_EQ(page->GetList().header()->sectionSize(2), crcWidth);
}

TEST_F(ArchivePreviewDlgTest, ARarShowsItsUnicodeNamesAndTheButtonsDoTheirWork)
{
    // Collects the message the legend button raises, so the test can read it.
    CControlFeedbackRecorder feedback;
    const QStringList names{u"plain.bin"_s, u"Grüße 東京.bin"_s};
    const QByteArray rar = ReadFile(MakeRar({u"--solid"_s}, names));
    // Leaving off the last 100 bytes cuts into the second member, while both names can still be
    // read.
    CPartFile& file = Download(u"names.rar"_s, rar, uint64_t(rar.size()) - 100);
    // With the automatic start off, showing the page settles the type but lists nothing; the
    // Update button has to start the scan.
    thePrefs.SetValue(EPref::AutoArchivePreviewStart, 0);
    Show(file);
    EXPECT_EQ(page->GetTypeText(), u"RAR"_s);
    EXPECT_EQ(page->GetList().topLevelItemCount(), 0);

    QTest::mouseClick(&page->GetUpdateButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return !page->GetContent().IsScanning(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(page->GetList().topLevelItemCount(), 2);
    EXPECT_NE(Row(names[1]), nullptr);
    EXPECT_EQ(page->GetPropertiesText(), u"Solid"_s);
    // The second member's last bytes are missing.
    EXPECT_EQ(Row(names[1])->text(3), u"M, L0"_s);
    KeepControlScreenshot(*page, u"ArchivePreviewRar"_s);

    QTest::mouseClick(&page->GetLegendButton(), Qt::LeftButton);
    ASSERT_EQ(feedback.messages.size(), 1);
    EXPECT_TRUE(feedback.messages[0].startsWith(u"File attributes can contain:"_s));
    EXPECT_TRUE(feedback.messages[0].contains(u"M\tData not completely downloaded"_s));
}

TEST_F(ArchivePreviewDlgTest, TheDownloadSheetShowsTheArchiveAndClosesQuietlyDuringAScan)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    CPartFile& file = Download(u"sheet.zip"_s, zip, members[4].headerOffset + 1000);
    // The sheet checks its files against the program's download queue.
    theOvrixApp.downloadqueue = std::move(queue);
    {
        // The inner scope destroys the sheet before the queue is taken back from the program.
        CFileDetailDialog sheet({&file}, 0, nullptr, nullptr);
        auto* content = dynamic_cast<CArchivePreviewDlg*>(sheet.GetArchivePage());
        ASSERT_NE(content, nullptr);
        // A page that is not in the sheet has a negative index.
        ASSERT_GE(sheet.IndexOfPage(content), 0);
        sheet.OnInitDialog();
        sheet.show();
        // Only the page shown reads its files.
        sheet.SetActivePage(content);
        ASSERT_TRUE(WaitUntil([&] { return !content->GetContent().IsScanning(); }));
        EXPECT_EQ(content->GetList().topLevelItemCount(), 5);
        EXPECT_EQ(content->GetTypeText(), u"ZIP"_s);
        // A scan started just before the sheet goes ends unseen.
        QTest::mouseClick(&content->GetUpdateButton(), Qt::LeftButton);
        // The scope ends right here with the scan still running, so the sheet's destruction has to
        // cope with it; no wait may be put in between.
        EXPECT_TRUE(content->GetContent().IsScanning());
    }
    // The fixture gets its queue back for the teardown.
    queue = std::move(theOvrixApp.downloadqueue);
}
} // namespace
