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
    int rect[4] = {};
    CIni(CPreferenceStore::GetConfigFile(), name).SerializeIntArray(true, PLACEMENT_KEY, 4, 0, rect);
    if (rect[2] <= 0 || rect[3] <= 0)
        return;
    // Never smaller than the layout needs: a damaged or hand-edited value must not hide the controls.
    window.resize(QSize(rect[2], rect[3]).expandedTo(window.minimumSizeHint()));
    // A screen that went away since leaves the window where the system puts it.
    if (const QPoint topLeft(rect[0], rect[1]); IsOnAScreen(topLeft))
        window.move(topLeft);
}

void CDialogPlacement::Store() const
{
    int rect[4] = {window.x(), window.y(), window.width(), window.height()};
    CIni(CPreferenceStore::GetConfigFile(), name).SerializeIntArray(false, PLACEMENT_KEY, 4, 0, rect);
}
