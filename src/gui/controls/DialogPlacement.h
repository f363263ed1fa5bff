#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Keeps a top-level window's size and position under a name in preferences.ini: the stored ones are applied when
// the window is first shown and stored again whenever it is hidden, so that it comes back where the user left it.
class CDialogPlacement final : public QObject
{
public:
    // Watches the window for the rest of its life; the watcher is its child.
    static void Keep(QWidget& window, const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDialogPlacement(QWidget& window, const QString& name);
    void Restore();
    void Store() const;

    QWidget& window;
    const QString name;
    bool restored = false;
};
