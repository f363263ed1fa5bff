#pragma once

#include <QDialog>

#include <vector>

class CListCtrlItemWalk;
class QDialogButtonBox;
class QPushButton;
class QTabWidget;

// The base of the detail sheets: pages on tabs over the objects of the rows the sheet was opened on, with Prev and
// Next to step the owning list one row at a time. After each step the sheet and every page get
// ShownObjectsChanged and show the new object.
class CListViewWalkerPropertySheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr int IDC_PREV = 100;
    static constexpr int IDC_NEXT = 101;

    explicit CListViewWalkerPropertySheet(CListCtrlItemWalk* walker, QWidget* parent = nullptr);

    std::vector<void*>& GetObjects() { return objects; }
    void AddPage(QWidget* page, const QString& title);
    // Inserts the page at the index, also into a sheet already shown.
    void InsertPageAt(int index, QWidget* page, const QString& title);
    QTabWidget* GetPages() const { return pages; }
    QPushButton* GetPrevButton() const { return prevButton; }
    QPushButton* GetNextButton() const { return nextButton; }
    QDialogButtonBox* GetButtons() const { return buttons; }

    // Builds the walker's buttons; the subclass calls it once its objects are set, exec() does it otherwise.
    virtual void OnInitDialog();
    void Walk(int command);
    int exec() override;

Q_SIGNALS:
    // The object array changed: every page re-reads it.
    void ShownObjectsChanged();

private:
    CListCtrlItemWalk* walker = nullptr;
    std::vector<void*> objects;
    QTabWidget* pages = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* prevButton = nullptr;
    QPushButton* nextButton = nullptr;
    bool initialised = false;
};
