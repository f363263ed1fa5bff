/*
 * Feeds the preview window search results that carry generated frames and checks caption, index
 * and picture while stepping through them. The cases cover several frames, where stepping wraps at
 * both ends, a single frame, and none at all. The results are held by the tests for as long as the
 * windows use them.
 */
#include "gui/dialogs/PreviewDlg.h"

#include "files/known/KnownFile.h"
#include "gui/controls/ControlTestKit.h"
#include "servers/search/SearchRecord.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Makes a search result for clip.avi with the given number of preview frames; 0 gives a result
// without previews. Each frame has its own hue (0, 80, 160, 240 for four) and its number in the
// middle, so a screenshot shows which one is on display.
std::unique_ptr<CSearchFile> VideoResult(int frames)
{
    const uint8_t hash[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto result = ResultFromRecord(SearchRecord(
        hash, 0, 0, {CTag::CTagString(FT_FILENAME, u"clip.avi"_s), CTag::CTagIntById(FT_FILESIZE, 1000)}));
    for (int i = 0; i < frames; ++i)
    {
        QImage frame(160, 120, QImage::Format_RGB32);
        frame.fill(QColor::fromHsv(i * 80, 200, 220));
        QPainter painter(&frame);
        painter.drawText(frame.rect(), Qt::AlignCenter, QString::number(i + 1));
        // Painting is ended before the image is handed on, so no painter is still active on it.
        painter.end();
        result->AddPreview(frame);
    }
    return result;
}

TEST(PreviewDlgTest, ForwardAndBackWrapRound)
{
    const auto result = VideoResult(4);
    auto* window = new PreviewDlg(*result);
    window->show();
    EXPECT_EQ(window->windowTitle(), u"Preview: clip.avi"_s);
    EXPECT_EQ(window->GetCaption()->text(), u"Image 1 of 4"_s);
    KeepControlScreenshot(*window, u"PreviewDlg"_s);
    auto* forward = window->findChild<QPushButton*>(u"forward"_s);
    auto* back = window->findChild<QPushButton*>(u"back"_s);
    // Four steps through four frames visit the indexes 1, 2, 3 and 0, which brings the caption
    // back to the first image.
    for (int i = 0; i < 4; ++i)
        forward->click();
    EXPECT_EQ(window->GetCaption()->text(), u"Image 1 of 4"_s);
    // One step back from index 0 wraps to 3. The caption counts from 1 and the index from 0, hence
    // "4 of 4" beside 3.
    back->click();
    EXPECT_EQ(window->GetCaption()->text(), u"Image 4 of 4"_s);
    EXPECT_EQ(window->GetCurrentIndex(), 3);
    window->close();
}

TEST(PreviewDlgTest, OneFrameStaysAndNoFramesLeaveThePictureEmpty)
{
    const auto single = VideoResult(1);
    PreviewDlg one(*single);
    // With one frame, moves in both directions must land on that same frame.
    one.ShowImage(1);
    one.ShowImage(-1);
    EXPECT_EQ(one.GetCaption()->text(), u"Image 1 of 1"_s);
    const auto none = VideoResult(0);
    PreviewDlg empty(*none);
    // With no frames there is nothing to wrap round; the call must leave picture and caption
    // empty.
    empty.ShowImage(1);
    EXPECT_TRUE(empty.GetPicture()->pixmap().isNull());
    EXPECT_TRUE(empty.GetCaption()->text().isEmpty());
}
} // namespace
