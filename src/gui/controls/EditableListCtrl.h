#pragma once

#include <QTableWidget>

class QLineEdit;

// A two-column list of labels and values whose values are edited in place by an edit over the current value
// cell. Tab and Shift+Tab walk the value cells, skipping read-only (grey) rows, and leave the list at its ends;
// every move, scroll or loss of focus stores the edited text, trimmed, into its cell.
class CEditableListCtrl final : public QTableWidget
{
public:
    explicit CEditableListCtrl(QWidget* parent = nullptr);

    int AddRow(const QString& label, const QString& value = {}, bool readOnly = false);
    void SetReadOnly(int row, bool readOnly);
    bool IsReadOnly(int row) const;
    QString GetValue(int row) const;

    void StartEdit();
    // Stores the edited text into its cell; the owner calls it before reading the values.
    void CommitEdit();
    QLineEdit* GetEdit() const { return edit; }
    int GetCurrentRow() const { return currentRowIndex; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StopEdit();
    void MoveByTab(bool forward);
    int NextEditableRow(int from, int step) const;

    QLineEdit* edit = nullptr;
    int currentRowIndex = 0;
    int editedRow = -1;
};
