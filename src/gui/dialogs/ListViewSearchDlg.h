#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QAbstractItemView;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// The find-in-list dialog: a text and the column to look in. OK waits for a character.
class CListViewSearchDlg final : public QDialog
{
public:
    explicit CListViewSearchDlg(QWidget* parent = nullptr);

    // The list whose header names the columns; without one there is no column choice.
    void SetList(QAbstractItemView* view) { list = view; }
    void SetSearchText(const QString& text) { searchText = text; }
    void SetSearchColumn(int column) { searchColumn = column; }
    void SetAllColumns(bool all) { allColumns = all; }

    const QString& GetSearchText() const { return searchText; }
    int GetSearchColumn() const { return searchColumn; }

    // Builds the controls from the settings above; exec() does it too.
    void Prepare();
    QLineEdit* GetTextEdit() const { return textEdit; }
    QComboBox* GetColumnBox() const { return columnBox; }
    QDialogButtonBox* GetButtons() const { return buttons; }

    int exec() override;

    // Runs the dialog for a list; true when it was confirmed with a text, which `text` and `column` then hold.
    static bool Ask(QAbstractItemView* list, QString& text, int& column, bool allColumns);
    // The first row from `start` on in the direction that matches; -1 when none does.
    static int FindRow(int start, bool forward, int count, const std::function<bool(int row)>& matches);

private:
    void UpdateControls();

    QAbstractItemView* list = nullptr;
    QString searchText;
    int searchColumn = 0;
    bool allColumns = true;
    bool prepared = false;
    QLineEdit* textEdit = nullptr;
    QComboBox* columnBox = nullptr;
    QLabel* columnLabel = nullptr;
    QDialogButtonBox* buttons = nullptr;
};
