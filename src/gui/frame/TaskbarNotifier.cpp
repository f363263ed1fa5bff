/*
 * Slides a small message window out of the desktop panel's edge, holds it there and slides it
 * back. Show stores the message, reads the skin again if its file changed, works out the panel's
 * side and the step sizes, and starts the first of three timers. OnTimer then carries the state
 * from showing through staying to hiding, changing the shared animated rectangle that
 * MoveToCurrent applies to the window. The mouse handlers pause, restart or cut short this cycle,
 * and paintEvent draws the part of the picture revealed so far. LoadConfiguration has to be given
 * a usable skin path first, as Show returns early without one.
 */
#include "gui/frame/TaskbarNotifier.h"

#include "core/log/Log.h"
#include "core/settings/Ini.h"
#include "core/text/Localisation.h"
#include "gui/frame/TaskbarGeometry.h"
#include "platform/image/EnBitmap.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace
{
constexpr uint32_t IDS_NOTIFIER_BITMAP_TOO_LARGE = 64402;
constexpr uint32_t IDS_NOTIFIER_BALLOON = 64403;
// Distances of up to 4 pixels still count as touching the screen's edge.
constexpr int EDGE_SLACK = 5;

// A rectangle of the configuration: coordinates of 0 or less read as 1.
QRect ReadRect(CIni& ini, const QString& prefix, int left, int top, int right, int bottom)
{
    const auto read = [&](const char* side, int fallback)
    { return std::max(1, int(ini.GetInt(prefix + QLatin1String(side), fallback))); };
    // The file gives the right and bottom edges as exclusive, while QRect counts its corner points
    // as inside, hence the -1. The text defaults 5, 45, 220, 85 become a rectangle 215 wide and 40
    // high.
    return QRect(QPoint(read("Left", left), read("Top", top)), QPoint(read("Right", right), read("Bottom", bottom)))
        .adjusted(0, 0, -1, -1);
}

// Word-wrapped into the rectangle; a text longer than fits ends its last line with an ellipsis.
void DrawWrappedText(QPainter& painter, const QRect& rect, const QString& text)
{
    const QFontMetrics metrics(painter.font());
    // The layout breaks at a line separator, not at a newline. One character replaces one, so the
    // offsets it reports are valid in the unchanged text too.
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), painter.font());
    layout.beginLayout();
    qreal y = 0;
    std::vector<std::pair<int, int>> lines;
    while (true)
    {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the line knows how much text it holds.
        line.setLineWidth(rect.width());
        // The first line is kept even when the rectangle is too low for it. When a further line
        // has no room, the last kept one takes all the remaining text, so that eliding has
        // something to cut. With a height of 40 and lines of 16, the third would end at 48, so the
        // second gets the rest.
        if (y + metrics.height() > rect.height() && !lines.empty())
        {
            lines.back().second = int(text.size()) - lines.back().first;
            break;
        }
        lines.emplace_back(line.textStart(), line.textLength());
        y += metrics.height();
    }
    layout.endLayout();
    int lineTop = rect.top();
    for (const auto& [start, length] : lines)
    {
        // Trimming drops the space or newline at which the line was broken.
        const QString shown = metrics.elidedText(text.mid(start, length).trimmed(), Qt::ElideRight, rect.width());
        painter.drawText(QRect(rect.left(), lineTop, rect.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
        lineTop += metrics.height();
    }
}
} // namespace

CTaskbarNotifier::CTaskbarNotifier()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("TaskbarNotifier"));
    setWindowTitle(QStringLiteral("Ovrix Notifier"));
    // Together with the window flags and the focus policy this keeps the keyboard in the window
    // the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events come only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    for (size_t i = 0; i < timers.size(); ++i)
    {
        timers[i].setTimerType(Qt::PreciseTimer);
        // The timer ids start at 1 and the array at 0, so slot 0 reports as TIMER_SHOWING.
        connect(&timers[i], &QTimer::timeout, this, [this, i] { OnTimer(int(i) + 1); });
    }
    // Eight points, used until a skin sets its own font.
    SetTextFont(QGuiApplication::font().family(), 80);
}

CTaskbarNotifier::~CTaskbarNotifier() = default;

void CTaskbarNotifier::Create(QWidget* parent)
{
    owner = parent;
    // Asking for the id makes the native window now instead of at the first show.
    winId();
}

void CTaskbarNotifier::SetDefaultFont(const QFont& font)
{
    normalFont = font;
    hoverFont = font;
    hoverFont.setUnderline(true);
}

void CTaskbarNotifier::SetTextFont(const QString& face, int tenthsOfPoint)
{
    normalFont = QFont(face);
    // Tenths allow fractions: 85 gives 8.5 points. The lower bound is there because Qt refuses a
    // point size of zero or less.
    normalFont.setPointSizeF(std::max(1, tenthsOfPoint) / 10.0);
    normalFont.setWeight(QFont::Normal);
    normalFont.setItalic(false);
    normalFont.setUnderline(false);
    hoverFont = normalFont;
    hoverFont.setUnderline(true);
}

void CTaskbarNotifier::SetTextColor(const QColor& normal, const QColor& hover)
{
    normalTextColour = normal;
    hoverTextColour = hover;
    RepaintText();
}

bool CTaskbarNotifier::LoadConfiguration(const QString& path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    if (configLoaded && path.compare(configPath, Qt::CaseInsensitive) == 0 && modified == configTime)
        return true;
    // A new skin may change the picture's size, which would leave a running animation with a stale
    // rectangle. Hiding also resets the state, so the next Show starts from zero size.
    Hide();
    // Set again only at the very end, so after a failure on the way the next call reads the file
    // anew even if it is unchanged.
    configLoaded = false;
    configPath = path;
    // Relative picture names need the file's folder.
    if (!path.contains(QLatin1Char('/')) || !QFileInfo(path).isFile())
        return false;
    CIni ini(path, QStringLiteral("Config"));
    const auto colour = [&](const char* prefix, int red, int green, int blue)
    {
        const QString key = QLatin1String(prefix);
        // Clamped because QColor takes an out-of-range component as an invalid colour.
        return QColor(std::clamp(int(ini.GetInt(key + QLatin1String("Red"), red)), 0, 255),
                      std::clamp(int(ini.GetInt(key + QLatin1String("Green"), green)), 0, 255),
                      std::clamp(int(ini.GetInt(key + QLatin1String("Blue"), blue)), 0, 255));
    };
    const QColor normal = colour("TextNormal", 255, 255, 255);
    const QColor selected = colour("TextSelected", 255, 255, 255);
    // Older skins spell the key without the n.
    const int transparentRed = ini.GetInt(QStringLiteral("BmpTransparentRed"),
                                          ini.GetInt(QStringLiteral("BmpTrasparentRed"), 255));
    // The old spelling is only the fallback value, so the current key wins when a file has both.
    const int transparentGreen = ini.GetInt(QStringLiteral("BmpTransparentGreen"),
                                            ini.GetInt(QStringLiteral("BmpTrasparentGreen"), 0));
    const int transparentBlue = ini.GetInt(QStringLiteral("BmpTransparentBlue"),
                                           ini.GetInt(QStringLiteral("BmpTrasparentBlue"), 255));
    const QString face = ini.GetString(QStringLiteral("FontType"), QGuiApplication::font().family());
    const int size = ini.GetInt(QStringLiteral("FontSize"), 8);
    timeToStay = ini.GetInt(QStringLiteral("TimeToStay"), 4000);
    timeToShow = ini.GetInt(QStringLiteral("TimeToShow"), 500);
    timeToHide = ini.GetInt(QStringLiteral("TimeToHide"), 200);
    QString bitmapName = ini.GetString(QStringLiteral("BmpFileName"));
    textRect = ReadRect(ini, QStringLiteral("rcText"), 5, 45, 220, 85);
    closeButtonRect = ReadRect(ini, QStringLiteral("rcCloseBtn"), 286, 40, 300, 54);
    historyButtonRect = ReadRect(ini, QStringLiteral("rcHistoryBtn"), 283, 14, 299, 39);

    // Done before the path is tested and joined, since a backslash is no folder separator outside
    // Windows.
    bitmapName.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!bitmapName.isEmpty() && QFileInfo(bitmapName).isRelative())
        bitmapName = QFileInfo(path).absoluteDir().filePath(bitmapName);
    // The built-in picture steps in when the skin names none, or when its own cannot be loaded or
    // is larger than the screen. It is shaped by the same transparent colour.
    if (bitmapName.isEmpty() || !SetBitmap(bitmapName, transparentRed, transparentGreen, transparentBlue))
    {
        CEnBitmap builtIn;
        if (!builtIn.LoadImage(QLatin1String(BUILTIN_BACKGROUND), QStringLiteral("PNG"), CEnBitmap::NO_BACKGROUND) ||
            !SetBitmap(builtIn.GetImage(), transparentRed, transparentGreen, transparentBlue))
            return false;
    }
    SetTextFont(face, size * 10);
    SetTextColor(normal, selected);
    // This time was taken before the file was read, so a save during the reading shows up as a
    // change at the next call.
    configTime = modified;
    configLoaded = true;
    return true;
}

bool CTaskbarNotifier::SetBitmap(const QString& path, int red, int green, int blue)
{
    CEnBitmap loaded;
    return loaded.LoadImage(path) && SetBitmap(loaded.GetImage(), red, green, blue);
}

bool CTaskbarNotifier::SetBitmap(const QImage& picture, int red, int green, int blue)
{
    if (picture.isNull())
        return false;
    // An empty screen rectangle skips the size check instead of refusing the picture. A refused
    // picture leaves the previous one and its mask in place.
    const QRect screen = TaskbarGeometry::ScreenRect();
    if (!screen.isEmpty() && (picture.width() > screen.width() || picture.height() > screen.height()))
    {
        WriteLogWarning(ResText(IDS_NOTIFIER_BITMAP_TOO_LARGE, picture.width(), picture.height(), screen.width(),
                                screen.height()));
        return false;
    }
    // Both formats use 32 bits a pixel, which the scan below needs to read the rows as QRgb.
    bitmap = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    alphaChannel = false;
    // The alpha channel counts once a single pixel is not fully transparent; otherwise the
    // transparent colour decides the shape. An entirely opaque picture stored with alpha counts as
    // well, and so appears without sliding.
    if (bitmap.hasAlphaChannel())
        for (int y = 0; y < bitmap.height() && !alphaChannel; ++y)
        {
            const auto* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
            alphaChannel = std::any_of(row, row + bitmap.width(), [](QRgb pixel) { return qAlpha(pixel) != 0; });
        }
    if (red != -1 && green != -1 && blue != -1)
        setMask(CreateRegionFromBitmap(bitmap, QColor(red, green, blue), alphaChannel));
    else
        clearMask();
    update();
    return true;
}

// Collects each row's unbroken stretches of opaque pixels as rectangles one pixel high and joins
// them in one go. A row whose opaque pixels are at 2, 3 and 5 gives one run at 2 of width 2 and
// one at 5 of width 1.
QRegion CTaskbarNotifier::CreateRegionFromBitmap(const QImage& picture, const QColor& transparent, bool useAlpha)
{
    const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
    // The alpha bits are masked off on both sides, so only the colour is compared.
    const QRgb key = transparent.rgb() & RGB_MASK;
    QList<QRect> runs;
    for (int y = 0; y < pixels.height(); ++y)
    {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        int x = 0;
        while (x < pixels.width())
        {
            const auto opaque = [&](int at)
            { return useAlpha ? qAlpha(row[at]) != 0 : (row[at] & RGB_MASK) != key; };
            while (x < pixels.width() && !opaque(x))
                ++x;
            const int start = x;
            while (x < pixels.width() && opaque(x))
                ++x;
            // A row that ends in transparent pixels leaves the loop with an empty run, which is
            // skipped.
            if (x > start)
                runs.append(QRect(start, y, x - start, 1));
        }
    }
    QRegion region;
    // setRects wants rectangles sorted by row and then by column that neither overlap nor touch
    // sideways. The scan order and the transparent gap between two runs provide that.
    if (!runs.isEmpty())
        region.setRects(runs.constData(), int(runs.size()));
    return region;
}

void CTaskbarNotifier::Show(int messageType, const QString& messageText, const QString& messageLink)
{
    if (messageType == 0)
        return;
    // Reading a changed skin hides the pop-up, so the state switch below then starts a fresh
    // slide.
    if (!LoadConfiguration(configPath) || bitmap.isNull())
        return;
    text = messageText;
    link = messageLink;
    type = messageType;
    // Done before the placement check, so a message that goes out as a balloon is remembered too.
    // With five entries held, the oldest goes before the new one is added.
    if (IsRemembered(messageType))
    {
        while (history.size() >= HISTORY_MAX)
            history.pop_front();
        history.push_back({messageText, messageType, messageLink});
    }
    if (!TaskbarGeometry::CanPlaceWindows())
    {
        // The exchange sets the flag and returns its old value, so the line is logged once for
        // this object.
        if (!std::exchange(balloonLogged, true))
            WriteLog(LoadResourceString(IDS_NOTIFIER_BALLOON));
        if (balloonHandler)
            balloonHandler(messageText);
        return;
    }

    const QRect screen = TaskbarGeometry::ScreenRect();
    // Without a panel, a strip of no height along the bottom edge stands in for one. On a 1920 by
    // 1080 screen it lies at 0, 1080, and the pop-up rises from the bottom.
    const QRect panel = TaskbarGeometry::FindTaskbarRect().value_or(
        QRect(screen.left(), screen.top() + screen.height(), screen.width(), 0));
    const int panelLeft = panel.x();
    const int panelTop = panel.y();
    // x plus width is the first pixel past the panel, where a window beside it begins;
    // QRect::right() would be one less.
    const int panelRight = panel.x() + panel.width();
    const int panelBottom = panel.y() + panel.height();
    const int bitmapWidth = bitmap.width();
    const int bitmapHeight = bitmap.height();
    unsigned extent = 0;
    // A panel that starts at the left edge and spans the full width is at the top or bottom; a
    // narrower one is on the left, and one starting elsewhere counts as on the right. The extent
    // is the picture's size in the direction of the slide.
    if (std::abs(panelLeft - screen.left()) < EDGE_SLACK)
    {
        if (std::abs(panelRight - (screen.left() + screen.width())) < EDGE_SLACK)
        {
            taskbarPosition = std::abs(panelTop - screen.top()) < EDGE_SLACK ? TASKBAR_TOP : TASKBAR_BOTTOM;
            extent = unsigned(bitmapHeight);
        }
        else
        {
            taskbarPosition = TASKBAR_LEFT;
            extent = unsigned(bitmapWidth);
        }
    }
    else
    {
        taskbarPosition = TASKBAR_RIGHT;
        extent = unsigned(bitmapWidth);
    }

    // A picture with alpha appears in one step: its blended edges would flicker while it slides.
    const auto steps = [&](unsigned time, unsigned& interval, unsigned& increment)
    {
        if (time > TIMER_INTERVAL_MS)
        {
            // Half as many steps as the time has 10 ms ticks, but at least one and no more than
            // there are pixels. For 500 ms and 100 pixels that is 25 steps of 4 pixels, 20 ms
            // apart. The increment rounds down, so 110 pixels also move by 4 and need 28 steps.
            const unsigned count = std::clamp((time / TIMER_INTERVAL_MS) / 2, 1u, std::max(1u, extent));
            interval = time / count;
            increment = std::max(1u, extent / count);
        }
        else
        {
            interval = TIMER_INTERVAL_MS;
            increment = std::max(1u, extent);
        }
    };
    // Negative times become 0 before the conversion, as they would turn into huge unsigned values.
    steps(alphaChannel ? 0 : unsigned(std::max(0, timeToShow)), showInterval, showIncrement);
    steps(alphaChannel ? 0 : unsigned(std::max(0, timeToHide)), hideInterval, hideIncrement);

    switch (state)
    {
    case STATE_HIDDEN:
        // The window starts with no extent, right at the panel's inner edge. Across the slide it
        // lines up with the panel's bottom end, or with its right end for a horizontal panel.
        switch (taskbarPosition)
        {
        case TASKBAR_LEFT:
            windowX = panelRight, windowY = panelBottom - bitmapHeight, windowWidth = 0, windowHeight = bitmapHeight;
            break;
        case TASKBAR_RIGHT:
            windowX = panelLeft, windowY = panelBottom - bitmapHeight, windowWidth = 0, windowHeight = bitmapHeight;
            break;
        case TASKBAR_TOP:
            windowX = panelRight - bitmapWidth, windowY = panelBottom, windowWidth = bitmapWidth, windowHeight = 0;
            break;
        case TASKBAR_BOTTOM:
            windowX = panelRight - bitmapWidth, windowY = panelTop, windowWidth = bitmapWidth, windowHeight = 0;
            break;
        }
        state = STATE_SHOWING;
        // The size is still zero here, so this leaves the window hidden; the first tick brings it
        // up.
        MoveToCurrent();
        StartTimer(TIMER_SHOWING, int(showInterval));
        break;
    // The slide under way goes on with the new text and the step sizes just worked out.
    case STATE_SHOWING:
        RepaintText();
        break;
    case STATE_STAYING:
        RepaintText();
        // Restarting the timer gives the new message its full time.
        StartTimer(TIMER_STAY, timeToStay);
        break;
    case STATE_HIDING:
        // Back at full size; the state stays "hiding", so that hovering does not hold it open this time.
        KillTimer(TIMER_HIDING);
        StartTimer(TIMER_STAY, timeToStay);
        // Only the coordinates along the slide are restored; the others still hold what the slide
        // began with.
        switch (taskbarPosition)
        {
        case TASKBAR_LEFT:
            windowX = panelRight, windowWidth = bitmapWidth;
            break;
        case TASKBAR_RIGHT:
            windowX = panelLeft - bitmapWidth, windowWidth = bitmapWidth;
            break;
        case TASKBAR_TOP:
            windowY = panelBottom, windowHeight = bitmapHeight;
            break;
        case TASKBAR_BOTTOM:
            windowY = panelTop - bitmapHeight, windowHeight = bitmapHeight;
            break;
        }
        MoveToCurrent();
        RepaintText();
        break;
    }
}

void CTaskbarNotifier::Hide()
{
    // All three are stopped, so no later tick can bring the window back or change the state.
    for (int timer : {TIMER_SHOWING, TIMER_STAY, TIMER_HIDING})
        KillTimer(timer);
    windowX = windowY = windowWidth = windowHeight = 0;
    hide();
    state = STATE_HIDDEN;
}

void CTaskbarNotifier::OnTimer(int timer)
{
    const bool horizontal = taskbarPosition == TASKBAR_LEFT || taskbarPosition == TASKBAR_RIGHT;
    // A reference, so that the steps below change the animated rectangle itself, in width or in
    // height.
    int& size = horizontal ? windowWidth : windowHeight;
    const int full = horizontal ? bitmap.width() : bitmap.height();
    // The window grows away from the panel: leftwards from a right panel, upwards from a bottom one.
    int* movingEdge = taskbarPosition == TASKBAR_RIGHT ? &windowX : taskbarPosition == TASKBAR_BOTTOM ? &windowY : nullptr;
    switch (timer)
    {
    case TIMER_SHOWING:
        if (size < full)
        {
            // The last step is cut to what is left: at 108 of 110 pixels, a step of 4 adds just 2.
            // The tick after that finds the full size and starts the stay.
            const int step = std::min(int(showIncrement), full - size);
            size += step;
            if (movingEdge)
                *movingEdge -= step;
        }
        else
        {
            KillTimer(TIMER_SHOWING);
            StartTimer(TIMER_STAY, timeToStay);
            state = STATE_STAYING;
        }
        break;
    case TIMER_STAY:
        // These timers repeat, so each has to be stopped when its phase ends. This case also ends
        // the extra stay that Show grants to a message arriving during hiding.
        KillTimer(TIMER_STAY);
        StartTimer(TIMER_HIDING, int(hideInterval));
        state = STATE_HIDING;
        break;
    case TIMER_HIDING:
        if (size > 0)
        {
            const int step = std::min(int(hideIncrement), size);
            size -= step;
            if (movingEdge)
                *movingEdge += step;
        }
        // Tested after the shrinking, so the tick that reaches zero also ends the animation. It
        // returns early because Hide has already cleared the rectangle.
        if (size <= 0)
        {
            KillTimer(TIMER_HIDING);
            Hide();
            return;
        }
        break;
    default:
        return;
    }
    MoveToCurrent();
}

void CTaskbarNotifier::StartTimer(int timer, int milliseconds)
{
    // Starting a running timer begins its wait again, which the callers use to prolong a stay.
    timers[size_t(timer - 1)].start(std::max(0, milliseconds));
}

void CTaskbarNotifier::KillTimer(int timer)
{
    timers[size_t(timer - 1)].stop();
}

void CTaskbarNotifier::MoveToCurrent()
{
    // Qt does not give a window a zero size, so an empty rectangle hides it instead.
    if (windowWidth <= 0 || windowHeight <= 0)
    {
        hide();
        return;
    }
    // Placed before it is shown, so it does not flash up at its former position.
    setGeometry(windowX, windowY, windowWidth, windowHeight);
    if (!isVisible())
        show();
    raise();
    update();
}

void CTaskbarNotifier::RepaintText()
{
    update(textRect);
}

void CTaskbarNotifier::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The mask cuts the outline but the window itself is not translucent, so half-transparent
    // pixels need a background to blend with.
    if (alphaChannel)
        painter.fillRect(rect(), palette().color(QPalette::Window));
    // Draws the picture's top left part, as large as the window is now. The mask uses the same
    // coordinates and so fits at every step.
    painter.drawImage(QPoint(0, 0), bitmap, QRect(0, 0, width(), height()));
    // Kept for mouseMoveEvent, which compares it with the new position to see whether the text
    // must be redrawn.
    underlined = mouseOver && textRect.contains(lastMousePosition);
    painter.setFont(underlined ? hoverFont : normalFont);
    painter.setPen(underlined ? hoverTextColour : normalTextColour);
    // Messages carry names and texts from peers: drawn as plain text.
    DrawWrappedText(painter, textRect, text);
}

void CTaskbarNotifier::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Hovering holds the pop-up open while it stays.
    if (state == STATE_STAYING)
        KillTimer(TIMER_STAY);
    // Stored before the repaint is requested, because paintEvent decides on the underline from it.
    lastMousePosition = point;
    if (!mouseOver)
    {
        mouseOver = true;
        RepaintText();
    }
    else if (textRect.contains(point) != underlined)
        RepaintText();
    const bool overTarget =
        textRect.contains(point) || closeButtonRect.contains(point) || historyButtonRect.contains(point);
    setCursor(overTarget ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void CTaskbarNotifier::leaveEvent(QEvent* event)
{
    if (mouseOver)
    {
        mouseOver = false;
        RepaintText();
        // The stay begins again in full, not with the time that was left when the pointer came in.
        if (state == STATE_STAYING)
            StartTimer(TIMER_STAY, timeToStay);
    }
    QWidget::leaveEvent(event);
}

void CTaskbarNotifier::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
    {
        if (closeButtonRect.contains(point))
        {
            // The stay timer must not fire during the slide. Hiding starts from the present size,
            // even if the pop-up was not fully out yet.
            for (int timer : {TIMER_SHOWING, TIMER_STAY})
                KillTimer(timer);
            state = STATE_HIDING;
            StartTimer(TIMER_HIDING, int(hideInterval));
        }
        else if (historyButtonRect.contains(point))
        {
            if (!history.empty())
            {
                // Copied because removing the entry would leave a reference dangling. Show adds
                // the message again at the back, so repeated clicks go round: A, B, C becomes B,
                // C, A.
                const CTaskbarNotifierHistory oldest = history.front();
                history.pop_front();
                Show(oldest.type, oldest.text, oldest.link);
            }
        }
        else if (textRect.contains(point) && clickHandler)
        {
            // Queued, so the handler runs after this mouse event is finished. It gets copies of
            // the handler and the link, which a message shown in between cannot change, and the
            // call is dropped if the pop-up is destroyed first.
            QMetaObject::invokeMethod(
                this, [handler = clickHandler, clicked = link] { handler(clicked); }, Qt::QueuedConnection);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void CTaskbarNotifier::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The system's colours changed: the configuration is read again, which does nothing unless its file changed.
    if (event->type() == QEvent::PaletteChange && !configPath.isEmpty())
        LoadConfiguration(configPath);
}
