#pragma once

#include <QDialog>

class CVrixToolbarCtrl;
class QListWidget;

// Rearranges the main toolbar: the buttons not on it (and the separator) on the left, the toolbar's positions on
// the right, moved between and within the lists by the buttons beside them. Closing applies the new order; Reset
// brings back the default one.
class CToolbarCustomizeDlg final : public QDialog
{
public:
    CToolbarCustomizeDlg(CVrixToolbarCtrl& toolbar, QWidget* parent = nullptr);

    QListWidget& GetAvailableList() const { return *available; }
    QListWidget& GetCurrentList() const { return *current; }
    void AddSelected();
    void RemoveSelected();
    void MoveSelected(int offset);
    void Reset();
    // The current list as a toolbar order text.
    QString GetOrderText() const;

protected:
    void done(int result) override;

private:
    void FillLists(const QString& order);
    void AddItem(QListWidget& list, int code, int row = -1);

    CVrixToolbarCtrl& toolbar;
    QListWidget* available = nullptr;
    QListWidget* current = nullptr;
};
