/*
 * Counts contacts into buckets by the top bits of their ID and paints the counts as a bar chart.
 * AddContact and RemoveContact change one counter each and ask for a repaint; the contact itself
 * is not kept. Painting measures the label font, has ComputeGeometry lay out the plot for the
 * current size, then draws axes, labelled grid, captions and one bar per pixel column, whose
 * height ColumnCount sums from the shared buckets.
 */
#include "gui/kad/KadContactHistogramCtrl.h"

#include "core/text/Localisation.h"
#include "kademlia/routing/Contact.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <numeric>

namespace
{
constexpr uint32_t STR_KAD = 1191;
constexpr uint32_t STR_NETWORK = 530;
constexpr uint32_t STR_CONTACTS = 1192;

const QColor AXIS_COLOUR(128, 128, 128);
const QColor GRID_COLOUR(192, 192, 192);
const QColor BAR_COLOUR(255, 32, 32);

// The last bucket of plot column c.
int LastBucket(int column, int plotWidth)
{
    // With 1000 plot columns, column 0 ends at 4096 / 1000 - 1 = 3, column 1 at 8192 / 1000 - 1 =
    // 7, and column 999 at 4095, so rounding never loses the last bucket.
    return int((int64_t(column) + 1) * CKadContactHistogramCtrl::BUCKETS / plotWidth) - 1;
}
} // namespace

CKadContactHistogramCtrl::CKadContactHistogramCtrl(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("KadContactHistogram"));
    // paintEvent fills the whole client area itself.
    setAutoFillBackground(false);
}

int CKadContactHistogramCtrl::GetBucket(const Kademlia::CContact& contact)
{
    // The shift leaves 12 bits of the 32-bit chunk, so the result is 0 to 4095 and indexes the
    // buckets without a range check.
    return int(contact.GetClientID().GetChunk(0) >> 20);
}

// Nothing detects duplicates: a contact added twice counts twice. The result is true in every
// case.
bool CKadContactHistogramCtrl::AddContact(const Kademlia::CContact& contact)
{
    ++buckets[size_t(GetBucket(contact))];
    update();
    return true;
}

// The bucket is worked out again from the ID, so the contact must still have the ID it was added
// with.
void CKadContactHistogramCtrl::RemoveContact(const Kademlia::CContact& contact)
{
    uint32_t& bucket = buckets[size_t(GetBucket(contact))];
    // An empty bucket stays at 0; decrementing the unsigned counter would wrap it to 4294967295.
    if (bucket == 0)
        return;
    --bucket;
    update();
}

uint64_t CKadContactHistogramCtrl::GetTotal() const
{
    return std::accumulate(buckets.begin(), buckets.end(), uint64_t(0));
}

void CKadContactHistogramCtrl::Localize()
{
    xCaption = LoadResourceString(STR_KAD) + QLatin1Char(' ') + LoadResourceString(STR_NETWORK);
    yCaption = LoadResourceString(STR_CONTACTS);
    update();
}

CKadContactHistogramCtrl::SGeometry CKadContactHistogramCtrl::ComputeGeometry(int clientWidth, int clientHeight) const
{
    SGeometry g;
    const int h = labelHeight;
    g.x0 = labelWidth + 4;
    g.yBottom = clientHeight - h;
    // Capping the width at the bucket count gives each column at least one bucket.
    g.width = std::min(clientWidth - g.x0 - 8, BUCKETS);
    g.height = clientHeight - 2 * h;
    if (g.width <= 0 || g.height <= 0)
        return g;
    const uint32_t largest = *std::max_element(buckets.begin(), buckets.end());
    g.scale = std::max(largest >> 12, MIN_SCALE);
    // A label row takes one and a half text heights. A plot lower than that has no rows and stays
    // undrawn, which also keeps the division below from dividing by zero.
    const uint32_t rows = uint32_t(g.height / (h + h / 2));
    if (rows == 0)
        return g;
    // Rounds to the nearest ten, but not below 5. Scale 15 over 8 rows gives 1, which rounds to 0
    // and becomes 5: labels at 0, 5, 10 and 15. A step of 0 would keep paintEvent's label loop
    // from ending.
    g.labelStep = std::max((g.scale / rows + 5) / 10 * 10, 5u);
    g.drawn = true;
    return g;
}

uint32_t CKadContactHistogramCtrl::ColumnCount(int column, int plotWidth) const
{
    const int first = column == 0 ? 0 : LastBucket(column - 1, plotWidth) + 1;
    const int last = LastBucket(column, plotWidth);
    uint64_t sum = 0;
    for (int b = first; b <= last; ++b)
        sum += buckets[size_t(b)];
    // The sum is 64 bits wide and is clamped, so a very full column cannot wrap to a small count.
    return uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
}

void CKadContactHistogramCtrl::paintEvent(QPaintEvent*)
{
    const QRect client = rect();
    if (client.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(client, palette().color(QPalette::Base));
    painter.setFont(font());
    // Measured at the first paint only; until then ComputeGeometry works with the default sizes.
    if (!measured)
    {
        const QFontMetrics metrics(font());
        labelHeight = metrics.height() > 0 ? metrics.height() : 8;
        labelWidth = metrics.horizontalAdvance(QStringLiteral("888")) > 0
                         ? metrics.horizontalAdvance(QStringLiteral("888"))
                         : 24;
        measured = true;
    }
    const SGeometry g = ComputeGeometry(client.width(), client.height());
    if (!g.drawn)
        return;
    const int h = labelHeight;
    const int w = labelWidth;
    const QPen axisPen(AXIS_COLOUR, 0);
    QPen gridPen(GRID_COLOUR, 0);
    gridPen.setStyle(Qt::DotLine);
    const QPen barPen(BAR_COLOUR, 0);
    const QColor textColour = palette().color(QPalette::Text);

    painter.setPen(axisPen);
    painter.drawLine(g.x0, h, g.x0, g.yBottom);
    painter.drawLine(g.x0, g.yBottom, g.x0 + g.width, g.yBottom);

    for (uint32_t v = 0; v <= g.scale; v += g.labelStep)
    {
        // At scale 15 and height 210, the label 5 sits 70 pixels above the bucket axis.
        const int y = g.yBottom - int(int64_t(v) * g.height / g.scale);
        painter.setPen(textColour);
        painter.drawText(QRect(1, y - h / 2, w, h), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
        if (v > 0)
        {
            painter.setPen(gridPen);
            painter.drawLine(g.x0 - 2, y, g.x0 + g.width, y);
        }
    }

    painter.setPen(textColour);
    painter.drawText(QRect(g.x0, 0, client.width() - g.x0, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                     yCaption);
    painter.drawText(QRect(0, client.height() - h + 1, client.width(), h - 1),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, xCaption);

    for (int c = 0; c < g.width; ++c)
    {
        uint32_t count = ColumnCount(c, g.width);
        if (count == 0)
            continue;
        // A column beyond the axis is cut at the scale and drawn in the axis colour instead of
        // red: at scale 15, a count of 20 is as tall as 15.
        if (count > g.scale)
        {
            count = g.scale;
            painter.setPen(axisPen);
        }
        else
            painter.setPen(barPen);
        // The bar stands on the axis and ends one pixel above its scaled height.
        const int x = g.x0 + c;
        painter.drawLine(x, g.yBottom - 1, x, g.yBottom - int(int64_t(count) * g.height / g.scale) - 1);
    }
}
