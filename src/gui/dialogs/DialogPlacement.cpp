/*
 * Keeps a dialog's place as one text of five numbers, "x,y,width,height,maximised", in the
 * configuration section of the given name. Save and Restore must agree on that order.
 */
#include "gui/dialogs/DialogPlacement.h"

#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace
{
const QString PLACEMENT_KEY = QStringLiteral("WindowPlacement");
}

void CDialogPlacement::Restore(QWidget& dialog, const QString& name)
{
    // A missing entry splits into one empty field, so the count test covers it too. All five
    // numbers are parsed before the dialog is touched.
    const QStringList fields =
        CIni(CPreferenceStore::GetConfigFile(), name).GetString(PLACEMENT_KEY).split(QLatin1Char(','));
    if (fields.size() != 5)
        return;
    int values[5] = {};
    for (int i = 0; i < 5; ++i)
    {
        bool ok = false;
        values[i] = fields[i].trimmed().toInt(&ok);
        if (!ok)
            return;
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    dialog.resize(frame.size().expandedTo(dialog.minimumSize()));
    // A place on a screen that is gone would open the dialog out of sight.
    if (QGuiApplication::screenAt(frame.center()))
        dialog.move(frame.topLeft());
    // The ordinary size is set before maximising, so the dialog has it to return to.
    if (values[4] != 0)
        dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
}

void CDialogPlacement::Save(const QWidget& dialog, const QString& name)
{
    const bool maximised = dialog.isMaximized();
    // A maximised dialog stores its normal geometry, or it would return at full-screen size when
    // restored. Otherwise pos() supplies the outer corner, which is what move() expects, and
    // geometry() the inner size that resize() expects.
    const QRect frame = maximised && dialog.normalGeometry().isValid() ? dialog.normalGeometry() : dialog.geometry();
    const QPoint origin = dialog.pos();
    CIni(CPreferenceStore::GetConfigFile(), name)
        .WriteString(PLACEMENT_KEY, QStringLiteral("%1,%2,%3,%4,%5")
                                        .arg(maximised ? frame.x() : origin.x())
                                        .arg(maximised ? frame.y() : origin.y())
                                        .arg(frame.width())
                                        .arg(frame.height())
                                        .arg(maximised ? 1 : 0));
}
