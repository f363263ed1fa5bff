#pragma once

#include "gui/controls/ToolTipText.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAbstractItemView;
class QPainter;

// The tip of the busy lists and the category tabs: draws the tip format of CToolTipText itself, in the system's
// tip colours and status font, sized to its text and kept wholly on the screen.
class CToolTipCtrlX final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MARGIN = 4;

    explicit CToolTipCtrlX(QWidget* parent = nullptr);

    // Takes over the tips of a view: the text of a cell's tool-tip role is shown in this format.
    bool SubclassWindow(QAbstractItemView* view);
    void SetFileHeader(bool on) { fileHeader = on; }
    void SetBoldLabels(bool on) { boldLabels = on; }
    // Milliseconds; 0 shows at once.
    void SetDelayTime(int initial, int autoPop);

    void ShowTip(const QString& text, const QPoint& globalPosition);
    void HideTip();
    const CToolTipText& GetText() const { return tipText; }
    const CToolTipText::SLayout& GetLayout() const { return layout; }

    // Shifted (not shrunk) so that it lies inside the screen.
    static QRect MoveIntoScreen(QRect rectangle, const QRect& screen);
    // The status font, colours and screen width again, after a setting, colour or theme change.
    void ResetSystemValues();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    QRect ScreenRectangle(const QPoint& near) const;
    void DrawBackground(QPainter& painter);

    bool boldLabels = true;
    bool fileHeader = false;
    QFont normalFont;
    QFont boldFont;
    QColor background;
    QColor textColour;
    CToolTipText tipText;
    CToolTipText::SLayout layout;
    QPointer<QAbstractItemView> subclassedView;
    QTimer initialTimer;
    QTimer autoPopTimer;
    QString pendingText;
    QPoint pendingPosition;
};
