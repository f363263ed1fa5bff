#include "gui/controls/ToolTipCtrlX.h"

#include "app/OvrixApp.h"
#include "gui/controls/FileTypeIcon.h"
#include "gui/controls/UxThemeWrapper.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>

CToolTipCtrlX::CToolTipCtrlX(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::BypassGraphicsProxyWidget)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    initialTimer.setSingleShot(true);
    autoPopTimer.setSingleShot(true);
    autoPopTimer.setInterval(20000);
    connect(&initialTimer, &QTimer::timeout, this, [this] { ShowTip(pendingText, pendingPosition); });
    connect(&autoPopTimer, &QTimer::timeout, this, &CToolTipCtrlX::HideTip);
    ResetSystemValues();
}

void CToolTipCtrlX::ResetSystemValues()
{
    normalFont = QApplication::font("QTipLabel");
    boldFont = normalFont;
    boldFont.setBold(true);
    const QPalette palette = QApplication::palette("QTipLabel");
    background = palette.color(QPalette::Inactive, QPalette::ToolTipBase);
    textColour = palette.color(QPalette::Inactive, QPalette::ToolTipText);
}

bool CToolTipCtrlX::SubclassWindow(QAbstractItemView* view)
{
    if (!view)
        return false;
    subclassedView = view;
    view->viewport()->installEventFilter(this);
    return true;
}

void CToolTipCtrlX::SetDelayTime(int initial, int autoPop)
{
    initialTimer.setInterval(std::max(0, initial));
    autoPopTimer.setInterval(std::max(0, autoPop));
}

bool CToolTipCtrlX::eventFilter(QObject* watched, QEvent* event)
{
    if (subclassedView && watched == subclassedView->viewport())
    {
        if (event->type() == QEvent::ToolTip)
        {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QString text = subclassedView->indexAt(help->pos()).data(Qt::ToolTipRole).toString();
            if (text.isEmpty())
                HideTip();
            else
            {
                pendingText = text;
                pendingPosition = help->globalPos();
                if (initialTimer.interval() == 0)
                    ShowTip(text, pendingPosition);
                else
                    initialTimer.start();
            }
            return true;
        }
        if (event->type() == QEvent::Leave || event->type() == QEvent::MouseButtonPress)
            HideTip();
    }
    return QWidget::eventFilter(watched, event);
}

QRect CToolTipCtrlX::ScreenRectangle(const QPoint& near) const
{
    const QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

QRect CToolTipCtrlX::MoveIntoScreen(QRect rectangle, const QRect& screen)
{
    if (rectangle.right() > screen.right())
        rectangle.moveRight(screen.right());
    if (rectangle.left() < screen.left())
        rectangle.moveLeft(screen.left());
    if (rectangle.bottom() > screen.bottom())
        rectangle.moveBottom(screen.bottom());
    if (rectangle.top() < screen.top())
        rectangle.moveTop(screen.top());
    return rectangle;
}

void CToolTipCtrlX::ShowTip(const QString& text, const QPoint& globalPosition)
{
    const QRect screen = ScreenRectangle(globalPosition);
    tipText = CToolTipText::Parse(text, fileHeader);
    layout = tipText.Measure(normalFont, boldLabels ? boldFont : normalFont, screen.width());
    QSize size = layout.size + QSize(2 * MARGIN, 2 * MARGIN);
    size.setWidth(std::min(size.width(), screen.width() * 3 / 4));
    setGeometry(MoveIntoScreen(QRect(globalPosition + QPoint(2, 16), size), screen));
    show();
    raise();
    update();
    if (autoPopTimer.interval() > 0)
        autoPopTimer.start();
}

void CToolTipCtrlX::HideTip()
{
    initialTimer.stop();
    autoPopTimer.stop();
    hide();
}

void CToolTipCtrlX::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        ResetSystemValues();
    QWidget::changeEvent(event);
}

void CToolTipCtrlX::DrawBackground(QPainter& painter)
{
    // The style's tip panel where visual styles are on; the tip colours with a frame in the text colour otherwise.
    constexpr int TTP_STANDARD = 1;
    constexpr int STATE_NORMAL = 1;
    UxThemeWrapper::HTHEME theme =
        theOvrixApp.IsVisualThemeActive() ? UxThemeWrapper::OpenThemeData(this, QStringLiteral("TOOLTIP")) : nullptr;
    bool drawn = false;
    if (theme)
    {
        if (UxThemeWrapper::IsThemeBackgroundPartiallyTransparent(theme, TTP_STANDARD, STATE_NORMAL))
            UxThemeWrapper::DrawThemeParentBackground(this, &painter, rect());
        drawn = UxThemeWrapper::DrawThemeBackground(theme, &painter, TTP_STANDARD, STATE_NORMAL, rect(), nullptr) ==
                UxThemeWrapper::S_OK;
        UxThemeWrapper::CloseThemeData(theme);
    }
    if (drawn)
        return;
    painter.fillRect(rect(), background);
    painter.setPen(textColour);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CToolTipCtrlX::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawBackground(painter);
    painter.setPen(textColour);
    const QFont& labelFont = boldLabels ? boldFont : normalFont;
    const QFontMetrics normalMetrics(normalFont);
    const int left = MARGIN;
    const int width = this->width() - 2 * MARGIN;
    const int valueLeft = left + layout.labelColumn + 6;
    const int row = layout.rowHeight;
    int y = MARGIN;
    const auto drawElided = [&](const QFont& font, const QRect& box, const QString& text)
    {
        painter.setFont(font);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
    };
    for (const CToolTipText::SLine& line : tipText.GetLines())
    {
        const int indent = line.inHeader ? CToolTipText::HEADER_INDENT : 0;
        switch (line.kind)
        {
        case CToolTipText::EKind::HeaderFirst:
        {
            drawElided(labelFont, QRect(left + indent, y, width - indent, row), line.text);
            y += row;
            const QIcon icon = GetFileTypeIcon(line.text.trimmed());
            const int blockTop = MARGIN;
            const int iconTop = layout.headerHeight > CToolTipText::LARGE_ICON
                                    ? blockTop + (layout.headerHeight - CToolTipText::LARGE_ICON) / 2
                                    : blockTop;
            icon.paint(&painter, left, iconTop, CToolTipText::LARGE_ICON, CToolTipText::LARGE_ICON);
            break;
        }
        case CToolTipText::EKind::HeaderSeparator:
            y = MARGIN + layout.headerHeight;
            [[fallthrough]];
        case CToolTipText::EKind::Separator:
            painter.drawLine(left, y + (row - 2) / 2, left + width, y + (row - 2) / 2);
            y += row;
            break;
        case CToolTipText::EKind::Label:
            drawElided(labelFont, QRect(left + indent, y, layout.labelColumn - indent, row), line.label);
            if (!line.value.isEmpty())
                drawElided(normalFont, QRect(valueLeft, y, layout.valueColumn, row), line.value);
            y += row;
            break;
        case CToolTipText::EKind::Plain:
            drawElided(normalFont, QRect(left + indent, y, width - indent, normalMetrics.height()), line.text);
            y += normalMetrics.height() + 1;
            break;
        case CToolTipText::EKind::Empty:
            y += normalMetrics.height() + 1;
            break;
        }
    }
}
