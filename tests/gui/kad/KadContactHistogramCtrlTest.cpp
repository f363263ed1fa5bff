/*
 * Checks a contact histogram widget in two ways: by the counts it reports and by the pixels it
 * paints. The fixture builds contacts with chosen ID prefixes and keeps them alive for the test,
 * and each test feeds them to its own widget. Drawing tests grab the widget into an image and
 * compare pixel columns with the geometry computed for the same size. The redraw test instead
 * shows the widget and counts its paint events.
 */
#include "gui/controls/ControlTestKit.h"
#include "gui/kad/KadContactHistogramCtrl.h"
#include "kademlia/KadTestNode.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using Kademlia::CContact;
using Kademlia::CKadUInt128;

// Pixels are matched by exact equality, so both values must equal what the widget paints. AXIS is
// also the colour of bars that exceed the scale.
const QColor BAR(255, 32, 32);
const QColor AXIS(128, 128, 128);

// Counts the paints of the widget it watches, so that a change that should not redraw can be told from one that
// should.
class CPaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false lets the event go on to the widget, so counting does not suppress the
        // painting.
        return false;
    }
};

class KadContactHistogram : public testing::Test
{
protected:
    // A contact whose ID has this top word.
    const CContact& Contact(uint32_t topWord)
    {
        CKadUInt128 id(0u);
        // Bit 0 of the ID is its most significant, so bit 31 of topWord goes there and bit 0 of
        // topWord goes to ID bit 31.
        for (int bit = 0; bit < 32; ++bit)
            id.SetBitNumber(unsigned(bit), (topWord >> (31 - bit)) & 1u);
        // Setting the last bit keeps the ID nonzero even for topWord 0, without touching the bits
        // that select the bucket.
        id.SetBitNumber(127, 1);
        contacts.push_back(std::make_unique<CContact>(clock, id, CKadUInt128(0u), 0x01020304, 4672, 4662, 8,
                                                      Kademlia::KadUDPKeyPair{}, true));
        // The reference points to the heap object, so it stays valid when the vector grows.
        return *contacts.back();
    }
    void AddToBucket(CKadContactHistogramCtrl& histogram, int bucket, int count)
    {
        // The bucket fills the top 12 bits and i the 20 below: bucket 7 with i = 2 gives
        // 0x00700002. A count above 2^20 would spill into the bucket bits. Each call restarts i at
        // 0, so a second call for one bucket repeats IDs.
        for (int i = 0; i < count; ++i)
            histogram.AddContact(Contact(uint32_t(bucket) << 20 | uint32_t(i)));
    }
    // The pixels of the colour in one column of the picture.
    static int Height(const QImage& image, int x, const QColor& colour)
    {
        int pixels = 0;
        for (int y = 0; y < image.height(); ++y)
            pixels += image.pixelColor(x, y) == colour ? 1 : 0;
        return pixels;
    }

    CKadTestClock clock;
    std::vector<std::unique_ptr<CContact>> contacts;
};

TEST_F(KadContactHistogram, BucketIsTheTopTwelveBitsOfTheID)
{
    CKadContactHistogramCtrl histogram;
    histogram.AddContact(Contact(0x00000000));
    // 0x000FFFFF is the last prefix of bucket 0; one more would be 0x00100000, in bucket 1.
    histogram.AddContact(Contact(0x000FFFFF));
    histogram.AddContact(Contact(0xABC12345));
    histogram.AddContact(Contact(0xFFFFFFFF));
    EXPECT_EQ(histogram.GetBucketCount(0), 2u);
    EXPECT_EQ(histogram.GetBucketCount(0xABC), 1u);
    EXPECT_EQ(histogram.GetBucketCount(4095), 1u);
    EXPECT_EQ(histogram.GetTotal(), 4u);
}

TEST_F(KadContactHistogram, ColumnsSplitTheBucketsIntoConsecutiveRuns)
{
    CKadContactHistogramCtrl histogram;
    for (int bucket : {0, 1, 2, 3, 4, 4092, 4093, 4094, 4095})
        AddToBucket(histogram, bucket, 1);
    EXPECT_EQ(histogram.ColumnCount(0, 1024), 4u) << "buckets 0 to 3";
    EXPECT_EQ(histogram.ColumnCount(1, 1024), 1u);
    EXPECT_EQ(histogram.ColumnCount(1023, 1024), 4u) << "buckets 4092 to 4095";
    // Any width: every bucket lies in exactly one column.
    for (int width : {1, 7, 150, 1000, 4096})
    {
        // Widths such as 7 or 1000 do not divide 4096, so runs differ in length. A bucket skipped
        // or counted twice at a boundary would move the sum away from 9.
        uint64_t sum = 0;
        for (int c = 0; c < width; ++c)
            sum += histogram.ColumnCount(c, width);
        EXPECT_EQ(sum, 9u) << width;
    }
}

TEST_F(KadContactHistogram, RemovingFromAnEmptyBucketKeepsZeroAndDoesNotRedraw)
{
    CKadContactHistogramCtrl histogram;
    CPaintCounter counter;
    histogram.resize(200, 120);
    histogram.show();
    // The paint caused by showing must be over before the counter is installed, or it would be
    // counted below.
    QCoreApplication::processEvents();
    histogram.installEventFilter(&counter);
    const CContact& contact = Contact(0x12300000);
    histogram.RemoveContact(contact);
    QCoreApplication::processEvents();
    EXPECT_EQ(histogram.GetBucketCount(0x123), 0u);
    EXPECT_EQ(counter.paints, 0);
    histogram.AddContact(contact);
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    histogram.RemoveContact(contact);
    // The second removal meets an empty bucket again, and the total must stay at 0 too.
    histogram.RemoveContact(contact);
    EXPECT_EQ(histogram.GetTotal(), 0u);
}

TEST_F(KadContactHistogram, EmptyPlotHasAxesAndLabelsToFifteenButNoBars)
{
    CKadContactHistogramCtrl histogram;
    histogram.resize(220, 200);
    const QImage image = histogram.grab().toImage();
    KeepControlScreenshot(histogram, QStringLiteral("KadContactHistogramEmpty"));
    const CKadContactHistogramCtrl::SGeometry g = histogram.ComputeGeometry(220, 200);
    ASSERT_TRUE(g.drawn);
    EXPECT_EQ(g.scale, 15u);
    EXPECT_GE(g.labelStep, 5u);
    EXPECT_EQ(g.labelStep % 5, 0u);
    int red = 0;
    for (int x = 0; x < image.width(); ++x)
        red += Height(image, x, BAR);
    EXPECT_EQ(red, 0);
    EXPECT_GT(Height(image, g.x0, AXIS), g.height / 2) << "the count axis";
    EXPECT_EQ(image.pixelColor(g.x0 + g.width / 2, g.yBottom), AXIS) << "the bucket axis";
}

TEST_F(KadContactHistogram, BarsAboveTheScaleAreGreyAndFullHeightOthersRedToScale)
{
    CKadContactHistogramCtrl histogram;
    histogram.resize(300, 200);
    histogram.grab(); // measures the font
    const CKadContactHistogramCtrl::SGeometry g = histogram.ComputeGeometry(300, 200);
    ASSERT_TRUE(g.drawn);
    const int width = g.width;
    // Gives a bucket at the start of a column's run: at width 250, column 10 yields 40960 / 250 =
    // 163, rounded down.
    const auto firstBucket = [width](int column) { return column == 0 ? 0 : column * 4096 / width; };
    AddToBucket(histogram, firstBucket(10), 20);
    AddToBucket(histogram, firstBucket(50), 10);
    AddToBucket(histogram, firstBucket(51), 1);
    const QImage image = histogram.grab().toImage();
    KeepControlScreenshot(histogram, QStringLiteral("KadContactHistogramBars"));
    // The expected heights below divide by 15, so they hold only if the added contacts left the
    // scale there.
    ASSERT_EQ(histogram.ComputeGeometry(300, 200).scale, 15u);
    // A bar stands on the axis and ends one pixel above count × H / S.
    EXPECT_EQ(Height(image, g.x0 + 10, AXIS), g.height + 1 + 1) << "20 is above the scale of 15; the axis below";
    EXPECT_EQ(Height(image, g.x0 + 10, BAR), 0);
    // With a height of 150, count 10 gives 101 red pixels and count 1 gives 11. The grey axis
    // pixel is not included, unlike in the grey bar's sum.
    EXPECT_EQ(Height(image, g.x0 + 50, BAR), 10 * g.height / 15 + 1);
    EXPECT_EQ(Height(image, g.x0 + 51, BAR), g.height / 15 + 1);
    EXPECT_EQ(Height(image, g.x0 + 52, BAR), 0);
}

TEST_F(KadContactHistogram, TooSmallAreaDrawsOnlyTheBackground)
{
    CKadContactHistogramCtrl histogram;
    // The bucket is filled so that missing bars result from the size, not from a lack of data.
    AddToBucket(histogram, 7, 3);
    histogram.resize(20, 12);
    const QImage image = histogram.grab().toImage();
    EXPECT_FALSE(histogram.ComputeGeometry(20, 12).drawn);
    for (int x = 0; x < image.width(); ++x)
        EXPECT_EQ(Height(image, x, BAR) + Height(image, x, AXIS), 0);
}
} // namespace
