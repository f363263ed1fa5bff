/*
 * Draws a scrolling graph from two images of the widget's size: frameLayer holds the frame, grid,
 * labels and legend, plotLayer the curves, and paintEvent combines them. AppendPoints stores the
 * samples, then DrawPoint moves the plot layer to the left and adds one step per trend. A resize
 * or a new range goes through InvalidateCtrl, which redraws the frame and may start a timer. Until
 * that timer fires, ready is false and samples are only stored; RecreateFromKept then draws the
 * curves again from them.
 */
#include "gui/controls/OScopeCtrl.h"

#include "core/log/LogFile.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"

#include <QMouseEvent>
#include <QPainter>

namespace
{
constexpr uint32_t STR_AGO = 1095;
constexpr int LABEL_ROW_PIXELS = 14;

const QColor TREND_COLOURS[] = {{255, 0, 0},   {255, 192, 192}, {255, 255, 0}, {255, 160, 0}, {160, 96, 0},
                                {0, 255, 0},   {0, 160, 0},     {0, 0, 255},   {0, 160, 255}, {0, 255, 255},
                                {0, 160, 160}, {192, 192, 255}, {255, 0, 255}, {160, 0, 160}, {255, 255, 255}};
} // namespace

// The font is made on the first call, not at load time, because a QFont needs the application
// object. Layout measures with the same font that DrawFrame draws with, so the room below the plot
// fits the legend.
QFont COScopeCtrl::SharedFont()
{
    static const QFont font = []
    {
        QFont small;
        small.setPointSize(8);
        return small;
    }();
    return font;
}

COScopeCtrl::COScopeCtrl(int trendCount, QWidget* parent) : QWidget(parent), trends(size_t(std::max(trendCount, 0)))
{
    for (size_t i = 0; i < trends.size(); ++i)
    {
        // Trends past the 15 colours of the table are white, like its last entry.
        trends[i].colour = i < std::size(TREND_COLOURS) ? TREND_COLOURS[i] : QColor(255, 255, 255);
        trends[i].legend = QStringLiteral("Legend %1").arg(i);
    }
    // Each start of a running timer begins the delay again, so a series of resize steps leads to
    // one redraw after the last of them.
    recreateTimer.setSingleShot(true);
    recreateTimer.setInterval(RECREATE_DELAY_MS);
    connect(&recreateTimer, &QTimer::timeout, this, &COScopeCtrl::RecreateFromKept);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events come only while a button is held, which is when a point is
    // reported.
    setMouseTracking(false);
}

// Pixels per unit of value: a plot 200 pixels high with a range of 0 to 100 gives 2. The range
// setters refuse equal ends, which keeps the divisor from being zero.
double COScopeCtrl::Factor(const STrend& trend) const
{
    return double(plot.height()) / (trend.upper - trend.lower);
}

void COScopeCtrl::Layout()
{
    const int fontHeight = QFontInfo(SharedFont()).pixelSize();
    const int top = 10;
    const int right = width() - 10;
    const int bottom = height() - (2 * fontHeight + 10);
    // The 60 pixels on the left hold the value labels and the Y units, the space below holds two
    // rows of legend. In a very low widget the bottom is held at the top, which leaves a plot one
    // pixel high.
    plot = QRect(QPoint(60, top), QPoint(right, std::max(bottom, top)));
}

void COScopeCtrl::resizeEvent(QResizeEvent*)
{
    if (width() == 0 || height() == 0)
        return;
    // The plot rectangle must be set before the frame is drawn from it. The new images start with
    // undefined pixels, so the call below has to fill both layers.
    Layout();
    frameLayer = QImage(size(), QImage::Format_RGB32);
    plotLayer = QImage(size(), QImage::Format_RGB32);
    InvalidateCtrl(true);
}

void COScopeCtrl::InvalidateCtrl(bool clearPlot)
{
    // There are no layers before the first resize. Setters called earlier only store their values,
    // and that resize draws with them.
    if (frameLayer.isNull())
        return;
    {
        QPainter painter(&frameLayer);
        DrawFrame(painter);
    }
    if (clearPlot)
        plotLayer.fill(background);
    // The limit grows with the width but never shrinks, so making the widget narrow for a while
    // drops no samples. At a shift of 1, a width of 1200 raises it to 1210.
    maxKept = std::max(maxKept, size_t(width() / shift + 10));
    // From here until the timer fires AppendPoints stores without drawing. When no redraw is
    // started, a cleared plot fills again only from new samples.
    if (theApp.IsRunning() && !CPreferenceStore::GetBool(EPref::DontRecreateStatGraphsOnResize))
    {
        ready = false;
        recreateTimer.start();
    }
    update();
}

void COScopeCtrl::DrawFrame(QPainter& painter)
{
    const QColor frameColour = palette().color(QPalette::Window);
    const QColor textColour = palette().color(QPalette::WindowText);
    painter.fillRect(rect(), frameColour);
    painter.fillRect(plot, background);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(plot.adjusted(-1, -1, 2, 2));

    const int top = plot.top();
    const int bottom = plot.bottom();
    for (int k = 1; k <= 5; ++k)
    {
        // Five dotted lines divide the height into six equal parts; the full set of value labels
        // uses the same formula to stand beside them.
        const int y = top + (bottom - top) * k / 6;
        for (int x = plot.left(); x <= plot.right(); x += 4)
            painter.fillRect(x, y, 1, 1, grid);
    }

    if (CPreferenceStore::GetBool(EPref::StatsShowVerticalHourMarkers) && hours > 0)
    {
        // Whole pixels per hour leave a remainder, which normally goes to the left of the first
        // marker. With 650 pixels for 6 hours, perHour is 108 and the first marker stands 2 pixels
        // in.
        const double span = double(hours) * 3600.0 + extraSeconds;
        const int perHour = int(plot.width() * 3600.0 / span);
        const int rest = plot.width() - hours * perHour;
        int offset = rest;
        int surplus = 0;
        // With many hours the remainder can exceed an hour's width, so it is spread over the gaps
        // instead. For 100 hours on 650 pixels perHour is 6 and surplus 50: the first 50 gaps are
        // 7 pixels wide, the others 6.
        if (perHour > 0 && rest >= perHour)
        {
            offset = extraSeconds * perHour / 3600;
            surplus = plot.width() - hours * perHour - offset;
        }
        int given = 0;
        for (int k = 1; k <= hours; ++k)
        {
            if (given < surplus && k > 1)
                ++given;
            const int x = plot.left() + offset + (k - 1) * perHour + given;
            // Every tenth marker, counted back from the right edge, is dotted twice as densely.
            // With 24 hours these are the 15th and the 5th.
            const int every = (hours - k + 1) % 10 == 0 ? 2 : 4;
            for (int y = top; y <= bottom; y += every)
                painter.fillRect(x, y, 1, 1, grid);
        }
    }

    // Value labels: every grid line while the rows are tall enough to read, else top, middle and bottom.
    axisLabels.clear();
    // The labels show the range of the first trend only; a trend with another range is drawn to
    // its own scale.
    const STrend* first = trends.empty() ? nullptr : &trends[0];
    const double lower = first ? first->lower : 0;
    const double upper = first ? first->upper : 0;
    const auto number = [&](double value) { return QString::number(value, 'f', decimals); };
    axisLabels.push_back({top - 7, maximumLabel.isEmpty() ? number(upper) : maximumLabel});
    // In the full set, line k shows the value at (6 - k) sixths of the range, so 0 to 60 gives 50,
    // 40, 30, 20 and 10 from the top down.
    if ((bottom - top) / 6 < LABEL_ROW_PIXELS)
        axisLabels.push_back({bottom + (top - bottom) / 2 - 7, number((lower + upper) / 2)});
    else
        for (int k = 1; k <= 5; ++k)
            axisLabels.push_back({top + (bottom - top) * k / 6 - 7, number(lower + (upper - lower) * (6 - k) / 6)});
    axisLabels.push_back({bottom - 7, minimumLabel.isEmpty() ? number(lower) : minimumLabel});

    painter.setFont(SharedFont());
    painter.setPen(textColour);
    const QFontMetrics metrics(SharedFont());
    for (const SAxisLabel& label : axisLabels)
        painter.drawText(QRect(0, label.y, plot.left() - 4, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                         label.text);
    painter.drawText(rect().adjusted(0, 0, -2, -2), Qt::AlignRight | Qt::AlignBottom, xUnits);
    painter.save();
    // After the quarter turn the text's x axis runs up the widget. The origin therefore goes to
    // the middle of the plot's height, and the rectangle reaches equally far to both sides of it.
    painter.translate((plot.left() - 8) / 2 - metrics.height() / 2, (top + bottom) / 2);
    painter.rotate(-90);
    painter.drawText(QRect(-plot.height() / 2, 0, plot.height(), metrics.height()), Qt::AlignCenter, yUnits);
    painter.restore();

    int x = plot.left() + 2;
    int y = plot.bottom() + 3;
    for (const STrend& trend : trends)
    {
        const int textWidth = metrics.horizontalAdvance(trend.legend);
        // An entry that does not fit moves to the second row, whose place is fixed. The first
        // entry of a row stays where it is even if too wide, as moving it would gain nothing.
        if (plot.right() < x + textWidth + 24 && x != plot.left() + 2)
        {
            x = plot.left() + 2;
            y = plot.bottom() + metrics.height() + 2;
        }
        painter.setPen(textColour);
        painter.drawRect(x - 1, y + 1, 10, 10);
        painter.fillRect(x, y + 2, 9, 9, trend.colour);
        painter.drawText(QPoint(x + 12, y + metrics.ascent()), trend.legend);
        x += textWidth + 24;
    }
}

void COScopeCtrl::AppendPoints(const std::vector<double>& values, bool invalidate, bool keep, bool useRatio)
{
    // Trends without a value in this call keep their current one, and DrawPoint draws it again.
    for (size_t i = 0; i < trends.size() && i < values.size(); ++i)
    {
        STrend& trend = trends[i];
        trend.current = useRatio ? values[i] / trend.ratio : values[i];
        if (keep)
        {
            trend.kept.push_back(trend.current);
            while (trend.kept.size() > maxKept)
                trend.kept.pop_front();
        }
    }
    // The samples are stored above even while a redraw is pending, so RecreateFromKept will
    // include them. A sample passed with keep false in that time is not drawn later.
    if (!ready)
        return;
    DrawPoint();
    if (invalidate)
        update();
}

void COScopeCtrl::DrawPoint()
{
    if (plotLayer.isNull() || plot.height() <= 0)
        return;
    QPainter painter(&plotLayer);
    const QRect moving(plot.left() + 1, plot.top(), plot.width(), plot.height() + 1);
    // The copy is needed because source and target overlap in the same image. The columns that
    // leave at the left edge are lost, and the strip freed at the right is cleared next.
    painter.drawImage(moving.left() - shift, moving.top(), plotLayer.copy(moving));
    painter.fillRect(QRect(plot.right() - shift + 1, plot.top(), shift, plot.height() + 1), background);
    // Lines that leave the plot are cut at its edge, so nothing of them shows on the frame.
    painter.setClipRect(plot.adjusted(0, 0, 1, 1));
    for (STrend& trend : trends)
    {
        const double factor = Factor(trend);
        const int x0 = plot.right() - shift;
        // The last pixel row is used again so that the segments join exactly; a trend without one
        // starts from its previous value. With the bottom at 209 and a factor of 2, a value of 25
        // above a lower end of 0 lies at row 159.
        const int y0 =
            trend.previousY >= 1 ? trend.previousY : plot.bottom() - int((trend.previous - trend.lower) * factor);
        const int x1 = plot.right();
        const int y1 = plot.bottom() - int((trend.current - trend.lower) * factor);
        trend.previousY = y1;
        painter.setPen(trend.colour);
        if (trend.bars)
            painter.drawLine(x1, plot.bottom(), x1, y1);
        else
            painter.drawLine(x0, y0, x1, y1);
        trend.previous = trend.current;
    }
}

void COScopeCtrl::RecreateFromKept()
{
    ready = true;
    for (STrend& trend : trends)
    {
        // The old pixel rows may belong to another size or range, so every trend starts afresh
        // from the value 0.
        trend.previous = 0;
        trend.previousY = -1;
    }
    if (!trends.empty())
    {
        // One sample more than the plot has steps is drawn, so with enough samples the first
        // segment, which comes from 0, is pushed out on the left. At 600 pixels, a shift of 1 and
        // 1024 kept samples, indices 423 to 1023 are drawn.
        const size_t count = std::min(size_t(plot.width() / shift + 1), trends[0].kept.size());
        for (size_t n = trends[0].kept.size() - count; n < trends[0].kept.size(); ++n)
        {
            // The first trend's samples set the count and the indices; a trend that has kept fewer
            // reads as 0 for the rest.
            for (STrend& trend : trends)
                trend.current = n < trend.kept.size() ? trend.kept[n] : 0;
            DrawPoint();
        }
    }
    update();
}

void COScopeCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (frameLayer.isNull())
        return;
    // The plot lies over the frame by a bitwise OR: where the plot is black the grid shows.
    QImage combined = frameLayer.copy();
    {
        // Works on a copy, so frameLayer stays free of curves and serves the next paint too. The
        // plot layer's background is combined with the margins as well, which black leaves
        // unchanged.
        QPainter over(&combined);
        over.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        over.drawImage(0, 0, plotLayer);
    }
    painter.drawImage(0, 0, combined);
}

void COScopeCtrl::SetRanges(double lower, double upper)
{
    if (lower == upper)
        return;
    for (STrend& trend : trends)
    {
        trend.lower = lower;
        trend.upper = upper;
    }
    // The curves on the plot layer were drawn to the old scale, so they are cleared along with the
    // new labels.
    InvalidateCtrl(true);
}

void COScopeCtrl::SetRange(int index, double lower, double upper)
{
    if (lower == upper || index < 0 || size_t(index) >= trends.size())
        return;
    trends[size_t(index)].lower = lower;
    trends[size_t(index)].upper = upper;
    InvalidateCtrl(true);
}

// Brings the kept samples of the first trend to the new ratio, so old and new points share one
// scale. A raw 100 kept as 50 at ratio 2 becomes 25 at ratio 4. The old ratio is needed for this,
// so it is replaced only afterwards.
void COScopeCtrl::SetTrendRatio(unsigned ratio)
{
    if (trends.empty() || ratio == 0 || ratio == trends[0].ratio)
        return;
    STrend& first = trends[0];
    for (double& sample : first.kept)
        sample = sample * first.ratio / ratio;
    first.ratio = ratio;
    InvalidateCtrl(true);
}

// Nothing is redrawn here: the curve takes the colour from the next point drawn, the legend from
// the next redraw of the frame.
void COScopeCtrl::SetPlotColor(int index, const QColor& colour)
{
    if (index >= 0 && size_t(index) < trends.size())
        trends[size_t(index)].colour = colour;
}

void COScopeCtrl::SetBarsPlot(int index, bool bars)
{
    if (index >= 0 && size_t(index) < trends.size())
        trends[size_t(index)].bars = bars;
    InvalidateCtrl(false);
}

void COScopeCtrl::SetLegendLabel(const QString& text, int index)
{
    if (index >= 0 && size_t(index) < trends.size())
        trends[size_t(index)].legend = text;
    InvalidateCtrl(false);
}

void COScopeCtrl::SetBackgroundColor(const QColor& colour)
{
    background = colour;
    InvalidateCtrl(true);
}

void COScopeCtrl::SetGridColor(const QColor& colour)
{
    grid = colour;
    InvalidateCtrl(true);
}

void COScopeCtrl::SetYUnits(const QString& units, const QString& minimum, const QString& maximum)
{
    yUnits = units;
    minimumLabel = minimum;
    maximumLabel = maximum;
    InvalidateCtrl(true);
}

void COScopeCtrl::SetXUnits(const QString& units)
{
    xUnits = units;
    InvalidateCtrl(false);
}

void COScopeCtrl::SetTimeSpan(int hourCount, int seconds)
{
    hours = hourCount;
    extraSeconds = seconds;
    InvalidateCtrl(false);
}

void COScopeCtrl::ReportPoint(QPoint at)
{
    // A plot of no height has no value to tell.
    if (trends.empty() || plot.height() <= 0 || !plot.contains(at))
        return;
    const STrend& first = trends[0];
    // Turns DrawPoint's scaling round: with the bottom at 209, a height of 200 and a range of 0 to
    // 100, row 159 gives 25.
    const double value = double(plot.bottom() - at.y()) * (first.upper - first.lower) / plot.height() + first.lower;
    // Each pixel left of the right edge counts as one interval, so 30 pixels at an interval of 3
    // seconds are 90 seconds ago.
    const uint32_t ago =
        uint32_t(plot.right() - at.x()) * uint32_t(CPreferenceStore::GetInt(EPref::StatGraphsInterval));
    const QString when = FormatLocalTime(CPreferenceStore::GetText(EPref::DateTimeFormat4Log).toLocal8Bit(),
                                         CClock::GetTime() - time_t(ago));
    // Values below zero are reported as 0, since the text prints an unsigned number.
    Q_EMIT PointInfo(FormatPrintf("%s: %u @ %s ", yUnits, unsigned(std::max(value, 0.0)), when.left(128)) +
                     ResText(STR_AGO, FormatTimeSpanLong(ago)));
}

void COScopeCtrl::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton)
    {
        buttonWasHeld = true;
        ReportPoint(event->position().toPoint());
    }
}

void COScopeCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // The flag is set by a move with the left button down, so a plain click sends no text to
    // clear. The event's buttons no longer include the one just released.
    if (buttonWasHeld && !(event->buttons() & Qt::LeftButton))
    {
        buttonWasHeld = false;
        Q_EMIT PointInfo(QString());
    }
}

void COScopeCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    Q_EMIT DoubleClicked();
}

void COScopeCtrl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The frame layer holds colours taken from the palette and must be drawn again; the curves do
    // not depend on it and are not cleared.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        InvalidateCtrl(false);
}
