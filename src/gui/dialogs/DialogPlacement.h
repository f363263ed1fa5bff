#pragma once

#include <QString>

class QWidget;

// Where a resizable dialog stood, how large it was and whether it was maximised, kept in the preferences under the
// dialog's own name so that it opens the same way next time.
class CDialogPlacement final
{
public:
    CDialogPlacement() = delete;

    // Nothing stored, or a place on no screen now: the dialog keeps its own size and the window manager's place.
    static void Restore(QWidget& dialog, const QString& name);
    static void Save(const QWidget& dialog, const QString& name);
};
