#include "gui/controls/DialogPlacement.h"

#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace
{
const QString PLACEMENT_KEY = QStringLiteral("WindowRect");

// Whether a window placed there would show its top-left corner on some screen.
bool IsOnAScreen(const QPoint& topLeft)
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(topLeft))
            return true;
    return false;
}
} // namespace

CDialogPlacement::CDialogPlacement(QWidget& watchedWindow, const QString& placementName)
    : QObject(&watchedWindow), window(watchedWindow), name(placementName)
{
    window.installEventFilter(this);
}

void CDialogPlacement::Keep(QWidget& window, const QString& name)
{
    new CDialogPlacement(window, name);
}

bool CDialogPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window)
    {
        if (event->type() == QEvent::Show && !restored)
        {
            restored = true;
            Restore();
        }
        else if (event->type() == QEvent::Hide && !window.isMinimized())
            Store();
    }
    return QObject::eventFilter(watched, event);
}

void CDialogPlacement::Restore()
{
    // The fifth value, missing in older files, says whether the window was maximised.
    int rect[5] = {};
    CIni(CPreferenceStore::GetConfigFile(), name).SerializeIntArray(true, PLACEMENT_KEY, 5, 0, rect);
    if (rect[2] <= 0 || rect[3] <= 0)
        return;
    // Never smaller than the layout needs: a damaged or hand-edited value must not hide the controls.
    window.resize(QSize(rect[2], rect[3]).expandedTo(window.minimumSizeHint()));
    // A screen that went away since leaves the window where the system puts it.
    if (const QPoint topLeft(rect[0], rect[1]); IsOnAScreen(topLeft))
        window.move(topLeft);
    if (rect[4] != 0)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void CDialogPlacement::Store() const
{
    // A maximised window keeps the place and size it goes back to.
    const bool maximised = window.isMaximized();
    const QRect normal =
        maximised && window.normalGeometry().isValid() ? window.normalGeometry() : QRect(window.pos(), window.size());
    int rect[5] = {normal.x(), normal.y(), normal.width(), normal.height(), maximised ? 1 : 0};
    CIni(CPreferenceStore::GetConfigFile(), name).SerializeIntArray(false, PLACEMENT_KEY, 5, 0, rect);
}
