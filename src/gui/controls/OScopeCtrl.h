#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <vector>

// The scrolling line graph of the statistics: each append adds one sample per trend at the right edge and moves
// the older ones a step to the left. It draws a frame with axis labels, a dotted grid, hour markers and a legend,
// keeps the recent samples to draw the graph again after a resize, and while the left button is held over the
// plot reports the value and time under the mouse.
class COScopeCtrl final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RECREATE_DELAY_MS = 200;

    struct SAxisLabel
    {
        int y = 0;
        QString text;

        bool operator==(const SAxisLabel&) const = default;
    };

    explicit COScopeCtrl(int trendCount, QWidget* parent = nullptr);

    void AppendPoints(const std::vector<double>& values, bool invalidate = true, bool keep = true,
                      bool useRatio = false);
    // A range whose ends are equal is ignored.
    void SetRanges(double lower, double upper);
    void SetRange(int trend, double lower, double upper);
    void SetTrendRatio(unsigned ratio);
    void SetPlotColor(int trend, const QColor& colour);
    void SetBarsPlot(int trend, bool bars);
    void SetLegendLabel(const QString& text, int trend);
    void SetBackgroundColor(const QColor& colour);
    void SetGridColor(const QColor& colour);
    void SetYUnits(const QString& units, const QString& minimumLabel = {}, const QString& maximumLabel = {});
    void SetXUnits(const QString& units);
    // The time the plot's width covers, for the hour markers.
    void SetTimeSpan(int hours, int extraSeconds);
    void InvalidateCtrl(bool clearPlot = true);

    const std::deque<double>& GetKeptSamples(int trend) const { return trends[size_t(trend)].kept; }
    size_t GetMaxKept() const { return maxKept; }
    bool IsReady() const { return ready; }
    const QString& GetXUnits() const { return xUnits; }
    double GetUpperRange(int trend) const { return trends[size_t(trend)].upper; }
    QRect GetPlotRect() const { return plot; }
    // The value labels left of the plot, as the last frame redraw placed them.
    const std::vector<SAxisLabel>& GetAxisLabels() const { return axisLabels; }

Q_SIGNALS:
    // The value and time under the held button; an empty text when there is nothing to show.
    void PointInfo(const QString& text);
    void DoubleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct STrend
    {
        QColor colour;
        double current = 0;
        double previous = 0;
        int previousY = -1;
        double lower = -10;
        double upper = 10;
        unsigned ratio = 1;
        QString legend;
        bool bars = false;
        std::deque<double> kept;
    };
    void Layout();
    double Factor(const STrend& trend) const;
    void DrawPoint();
    void RecreateFromKept();
    void DrawFrame(QPainter& painter);
    void ReportPoint(QPoint at);
    static QFont SharedFont();

    std::vector<STrend> trends;
    int shift = 1;
    size_t maxKept = 1024;
    int decimals = 1;
    QString xUnits = QStringLiteral("Samples");
    QString yUnits = QStringLiteral("Y units");
    QString minimumLabel;
    QString maximumLabel;
    QColor background = Qt::black;
    QColor grid = QColor(0, 255, 255);
    int hours = 6;
    int extraSeconds = 0;
    QRect plot;
    QImage frameLayer;
    QImage plotLayer;
    bool ready = true;
    QTimer recreateTimer;
    std::vector<SAxisLabel> axisLabels;
    bool buttonWasHeld = false;
};
