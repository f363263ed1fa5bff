#pragma once

#include <QLineEdit>
#include <QTimer>

#include <cstdint>
#include <vector>

class CIconWnd;
class QHeaderView;
class QMenu;

// The filter box above a list: the owner hears the text and the chosen column once typing pauses, not on every
// key. A search icon on the left opens a menu of the list's columns; a clear button on the right empties the box;
// while empty it shows the chosen column's heading as a grey cue.
class CEditDelayed final : public QLineEdit
{
    Q_OBJECT

public:
    static constexpr int TIMER_PERIOD_MS = 100;
    static constexpr uint64_t PAUSE_MS = 400;
    static constexpr int MP_FILTERCOLUMNS = 11300;

    explicit CEditDelayed(QWidget* parent = nullptr);

    // columns: the header of the owner's list (its headings name the columns), or none; excluded: columns the menu
    // leaves out.
    void Setup(QHeaderView* columns = nullptr, std::vector<int> excluded = {});
    void ShowCueText(bool show = true);
    void SetDefaultCueText(const QString& text) { defaultCue = text; }
    int GetColumn() const { return column; }
    // The column menu as it would open now; the caller owns it.
    QMenu* CreateColumnMenu();
    void ChooseColumn(int index);
    bool IsClearButtonShown() const;
    CIconWnd* GetClearButton() const { return clearButton; }

Q_SIGNALS:
    void FilterChanged(int column, const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnTextChanged();
    void OnTimer();
    void Notify(bool force);
    void UpdateClearButton();
    void Layout();
    void OnClear();

    QTimer timer;
    uint64_t lastChange = 0;
    QString lastNotified;
    CIconWnd* searchIcon = nullptr;
    CIconWnd* clearButton = nullptr;
    QHeaderView* columnSource = nullptr;
    std::vector<int> excludedColumns;
    int column = 0;
    QString defaultCue;
};
