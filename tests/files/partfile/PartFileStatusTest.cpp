#include "core/fs/FileTypes.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFileDisplay.h"
#include "files/partfile/DownloadFixture.h"
#include "files/partfile/SpanBarCanvas.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QFile>

namespace
{
QByteArray Written(const CPartFile& file)
{
    CSafeMemFile out;
    file.WritePartMap(out);
    return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
}

TEST_F(DownloadTest, PartMapOfAFileOfExactlyOnePart)
{
    CPartFile& file = Add(u"part.bin"_s, ED2K_PART_SIZE);
    ASSERT_EQ(file.GetED2KPartCount(), 2);
    EXPECT_EQ(Written(file), QByteArray("\x02\x00\x00", 3));

    file.FillGap(0, ED2K_PART_SIZE - 1);
    EXPECT_EQ(Written(file), QByteArray("\x02\x00\x01", 3));

    // Received but still buffered counts as missing.
    const std::vector<uint8_t> buffered(100);
    file.GetRanges().InsertBufferedData(buffered.data(), 100, 199, 199);
    EXPECT_EQ(Written(file), QByteArray("\x02\x00\x00", 3));
}

TEST_F(DownloadTest, ReportedStatusHidesThePauseOnlyWhereItMatters)
{
    CPartFile& file = Add(u"movie.avi"_s, 5000);
    file.PauseFile();
    file.SetStatus(StatusError);
    EXPECT_EQ(file.GetStatus(), StatusError);
    EXPECT_EQ(file.GetStatusText(), u"Erroneous"_s);
    EXPECT_EQ(file.GetStatusSortRank(), 8);
    EXPECT_FALSE(file.CanResume());

    const struct
    {
        PartFileStatus stored;
        PartFileStatus reported;
        const char16_t* text;
        int rank;
    } cases[] = {
        {StatusReady, StatusPaused, u"Paused", 5},        {StatusEmpty, StatusPaused, u"Paused", 5},
        {StatusHashing, StatusPaused, u"Paused", 5},      {StatusCompleting, StatusCompleting, u"Completing", 1},
        {StatusComplete, StatusComplete, u"Complete", 0},
    };
    for (const auto& c : cases)
    {
        file.SetStatus(c.stored);
        EXPECT_EQ(file.GetStatus(), c.reported) << c.stored;
        EXPECT_EQ(file.GetStatus(true), c.stored);
        EXPECT_EQ(file.GetStatusText(), QString::fromUtf16(c.text)) << c.stored;
        EXPECT_EQ(file.GetStatusSortRank(), c.rank) << c.stored;
    }

    file.SetStatus(StatusReady);
    file.ResumeFile();
    file.SetStatus(StatusWaitingForHash);
    EXPECT_EQ(file.GetStatusText(), u"Hashing"_s);
    EXPECT_EQ(file.GetStatusSortRank(), 7);
    file.SetStatus(StatusReady);
    EXPECT_EQ(file.GetStatusText(), u"Waiting"_s);
    EXPECT_EQ(file.GetStatusSortRank(), 3);
}

TEST_F(DownloadTest, RowRefreshesAreSpacedByTheJitteredInterval)
{
    CPartFile& file = Add(u"movie.avi"_s, 5000);
    file.RefreshListRow(true);
    const int start = view.rowRefreshes;
    const uint32_t interval = 1000 + file.GetRefreshJitter();

    CClock::Advance(interval);
    file.RefreshListRow();
    EXPECT_EQ(view.rowRefreshes, start);
    CClock::Advance(1);
    file.RefreshListRow();
    EXPECT_EQ(view.rowRefreshes, start + 1);
    file.RefreshListRow(true);
    EXPECT_EQ(view.rowRefreshes, start + 2);
}

TEST_F(DownloadTest, RemovedCategoryFallsBackToNone)
{
    CPreferenceStore::AddCategory(Category_Struct{});
    CPreferenceStore::AddCategory(Category_Struct{});
    CPartFile& file = Add(u"movie.avi"_s, 5000);
    file.SetCategory(1);
    EXPECT_EQ(file.GetCategory(), 1u);

    CPreferenceStore::RemoveCategory(1);
    EXPECT_EQ(file.GetCategory(), 0u);
    CPreferenceStore::AddCategory(Category_Struct{});
    EXPECT_EQ(file.GetCategory(), 0u);
}

TEST_F(DownloadTest, DownloadOrderByCategoryPriorityThenOwnPriorityThenName)
{
    CPreferenceStore::AddCategory(Category_Struct{});
    Category_Struct urgent;
    urgent.prio = PR_HIGH;
    urgent.downloadInAlphabeticalOrder = true;
    const uint32_t urgentIndex = uint32_t(CPreferenceStore::AddCategory(urgent));
    context.autoDownloadPriority = false;
    CPartFile& beta = Add(u"beta.avi"_s, 5000);
    CPartFile& alpha = Add(u"Alpha.avi"_s, 5000);

    EXPECT_TRUE(CPartFile::IsRightFilePreferred(nullptr, &beta));
    EXPECT_FALSE(CPartFile::IsRightFilePreferred(&beta, nullptr));
    EXPECT_FALSE(CPartFile::IsRightFilePreferred(&beta, &alpha));

    alpha.SetDownloadPriority(PR_HIGH);
    EXPECT_TRUE(CPartFile::IsRightFilePreferred(&beta, &alpha));
    EXPECT_FALSE(CPartFile::IsRightFilePreferred(&alpha, &beta));

    beta.SetCategory(urgentIndex);
    EXPECT_TRUE(CPartFile::IsRightFilePreferred(&alpha, &beta));

    alpha.SetCategory(urgentIndex);
    alpha.SetDownloadPriority(PR_NORMAL);
    EXPECT_FALSE(CPartFile::IsRightFilePreferred(&beta, &alpha));
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    EXPECT_TRUE(CPartFile::IsRightFilePreferred(&beta, &alpha));
    EXPECT_FALSE(CPartFile::IsRightFilePreferred(&alpha, &beta));
}

TEST_F(DownloadTest, CategoryFilterOfTheDownloadList)
{
    CPreferenceStore::AddCategory(Category_Struct{});
    Category_Struct films;
    const uint32_t filmsIndex = uint32_t(CPreferenceStore::AddCategory(films));
    CPartFile& movie = Add(u"movie.avi"_s, 5000);
    CPartFile& song = Add(u"song.mp3"_s, 5000);
    song.SetCategory(filmsIndex);

    EXPECT_TRUE(movie.IsVisibleInCategory(0));
    EXPECT_FALSE(movie.IsVisibleInCategory(filmsIndex));
    EXPECT_TRUE(song.IsVisibleInCategory(filmsIndex));

    const struct
    {
        int filter;
        bool negate;
        bool movieVisible;
        bool songVisible;
    } cases[] = {
        {1, false, true, false},  {2, false, true, true},   {3, false, false, false}, {4, false, false, true},
        {5, false, false, false}, {6, false, false, false}, {7, false, true, false},  {10, false, true, false},
        {11, false, false, true}, {10, true, false, true},  {99, false, true, true},
    };
    song.PauseFile();
    movie.PauseFile();
    movie.ResumeFile();
    song.ResumeFile();
    movie.PauseFile();
    for (const auto& c : cases)
    {
        CPreferenceStore::SetCategoryFilter(0, c.filter);
        CPreferenceStore::SetCategoryFilterNegated(0, c.negate);
        CPreferenceStore::GetCategory(filmsIndex)->care4All = true;
        EXPECT_EQ(movie.IsVisibleInCategory(0), c.movieVisible) << c.filter;
        EXPECT_EQ(song.IsVisibleInCategory(0), c.songVisible) << c.filter;
    }
}

TEST_F(DownloadTest, ProgressStringAndBarOfADownload)
{
    CPartFile& file = Add(u"movie.avi"_s, 1000);
    file.FillGap(0, 499);
    Requested_Block_Struct block;
    block.start = 500;
    block.end = 749;
    block.transferred = 0;
    file.GetRanges().AddRequestedBlock(&block);

    EXPECT_EQ(file.GetProgressString(4), u"112311"_s);

    CSpanBarRecord bar;
    EXPECT_DOUBLE_EQ(file.DrawProgressBar(bar, true), 50.0);
    EXPECT_EQ(bar.ColourAt(0), 0x686868u);
    EXPECT_EQ(bar.ColourAt(600), 0x00D0FFu);
    EXPECT_EQ(bar.ColourAt(800), 0x0000FFu);
    file.GetRanges().RemoveRequestedBlock(500, 749);

    file.PauseFile();
    CSpanBarRecord paused;
    file.DrawProgressBar(paused, true);
    EXPECT_EQ(paused.ColourAt(800), 0x4040BFu);

    file.PauseFile(true);
    file.ResumeFile();
    file.PauseFile(true);
    CSpanBarRecord full;
    file.DrawProgressBar(full, true);
    EXPECT_EQ(full.GetRectangle(), PROGRESS_UNUSABLE_COLOUR);
}

TEST_F(DownloadTest, UploadAvailabilityBarShowsOnlyWrittenParts)
{
    CPartFile& file = Add(u"movie.avi"_s, 3 * ED2K_PART_SIZE);
    file.FillGap(0, ED2K_PART_SIZE - 1);
    file.FillGap(2 * ED2K_PART_SIZE, 3 * ED2K_PART_SIZE - 1);
    const std::vector<uint8_t> buffered(10);
    file.GetRanges().InsertBufferedData(buffered.data(), 2 * ED2K_PART_SIZE, 2 * ED2K_PART_SIZE + 9,
                                        2 * ED2K_PART_SIZE + 9);

    CSpanBarRecord grey;
    file.DrawUploadAvailabilityBar(grey, true, true);
    EXPECT_EQ(grey.ColourAt(0), 0xE0E0E0u);

    CSpanBarRecord running;
    file.DrawUploadAvailabilityBar(running, false, true);
    EXPECT_EQ(running.ColourAt(0), 0x0000FFu); // written, but no source has it
    EXPECT_EQ(running.ColourAt(ED2K_PART_SIZE), 0xE0E0E0u);
    EXPECT_EQ(running.ColourAt(2 * ED2K_PART_SIZE + 100), 0xE0E0E0u); // still partly buffered

    file.PauseFile();
    CSpanBarRecord paused;
    file.DrawUploadAvailabilityBar(paused, false, false);
    EXPECT_EQ(paused.ColourAt(0), 0x000000u);
    EXPECT_EQ(paused.GetDrawnFlat(), false);
}

TEST_F(DownloadTest, InformationTextCarriesItsPieces)
{
    CPartFile& file = Add(u"movie.avi"_s, 2000);
    file.FillGap(0, 999);

    const QString text = file.BuildInfoText();

    for (const QString& piece : {u"movie.avi\n"_s, u"Hash: "_s, u"Completed: "_s, u"(50.0%)"_s, u"<br_head>"_s,
                                 u"part.met file: "_s + file.GetPartMetFileName(), u"Status: Waiting"_s,
                                 u"Parts: 1, Available: 0 (0.0%)"_s, u"Seen complete: Never"_s})
        EXPECT_TRUE(text.contains(piece)) << piece.toStdString() << "\n" << text.toStdString();
}
TEST_F(DownloadTest, CompletedPercentIsFlooredToOneDecimal)
{
    struct Case
    {
        uint64_t size;
        uint64_t missing;
        float percent;
        const char* shown;
    };
    // A download still missing bytes never shows 100.0%, however few they are.
    for (const Case& item :
         {Case{300000, 1, 99.9f, "(99.9%)"}, Case{300000, 299999, 0.0f, "(0.0%)"}, Case{2000, 1000, 50.0f, "(50.0%)"},
          Case{3000, 1, 99.9f, "(99.9%)"}, Case{1000, 1000, 0.0f, "(0.0%)"}})
    {
        SCOPED_TRACE(testing::Message() << item.size << " bytes, " << item.missing << " missing");
        CPartFile& file = Add(u"file%1.bin"_s.arg(queue->GetFileCount()), item.size);
        if (item.missing < item.size)
            file.FillGap(0, item.size - item.missing - 1);
        EXPECT_FLOAT_EQ(file.GetPercentCompleted(), item.percent);
        CSpanBarRecord bar;
        EXPECT_FLOAT_EQ(float(file.DrawProgressBar(bar, true)), item.percent);
        EXPECT_TRUE(file.BuildInfoText().contains(QLatin1String(item.shown))) << file.BuildInfoText().toStdString();
    }
}

TEST_F(DownloadTest, OpeningAFinishedFileLogsWhyItDidNotOpen)
{
    CLogCapture log;
    CPartFile& file = Add(u"song.mp3"_s, 5000);
    file.SetFilePath(incoming + u"/song.mp3"_s);
    file.OpenCompletedFile();
    EXPECT_TRUE(log.Contains(u"Failed to open "_s + incoming + u"/song.mp3 (The specified file was not found.)"_s))
        << log.lines.join(u'\n').toStdString();

    // The test platform has no desktop to hand a file to.
    QFile data(incoming + u"/song.mp3"_s);
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.close();
    file.OpenCompletedFile();
    EXPECT_TRUE(log.Contains(u"(There is no application associated with the given file name extension.)"_s));
}

// A finished file with a DRM licence header is asked about before it opens; with nobody to ask it stays closed,
// which is no failure to log.
TEST_F(DownloadTest, AFinishedProtectedFileOpensOnlyWithoutTheCheck)
{
    const bool checking = thePrefs.GetBool(EPref::CheckFileOpen);
    CLogCapture log;
    CPartFile& file = Add(u"song.wma"_s, 5000);
    const QString path = incoming + u"/song.wma"_s;
    file.SetFilePath(path);
    const QString marker = u"<WRMHEADER"_s;
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(ASF_HEADER_OBJECT_ID), 16) + QByteArray(64, '\0') +
                        QByteArray(reinterpret_cast<const char*>(marker.utf16()), marker.size() * 2));

    CPreferenceStore::SetValue(EPref::CheckFileOpen, 1);
    file.OpenCompletedFile();
    EXPECT_FALSE(log.Contains(u"Failed to open"_s)) << log.lines.join(u'\n').toStdString();

    CPreferenceStore::SetValue(EPref::CheckFileOpen, 0);
    file.OpenCompletedFile();
    EXPECT_TRUE(log.Contains(u"Failed to open "_s + path +
                             u" (There is no application associated with the given file name extension.)"_s))
        << log.lines.join(u'\n').toStdString();
    CPreferenceStore::SetValue(EPref::CheckFileOpen, checking ? 1 : 0);
}
} // namespace
