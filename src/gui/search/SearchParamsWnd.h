#pragma once

#include <QWidget>

#include <array>
#include <memory>

class CComboBoxEx2;
class CCustomAutoComplete;
class CEditableListCtrl;
class CEditX;
class CSearchResultsWnd;
class QLabel;
class QPushButton;
struct SearchParameters;

// The bar in which a search is typed: expression, file type, method and the optional parameter rows, and the
// buttons that start a search, ask for more results and cancel. It checks what was typed before anything is sent,
// keeps the typed expressions in a history, and lays itself out stacked when narrow and in a row when wide.
class CSearchParamsWnd final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int NARROW_WIDTH = 500;
    static constexpr int DOCKED_SIDE_WIDTH = 200;
    static constexpr int TEMPLATE_WIDTH = 720;
    static constexpr int TEMPLATE_HEIGHT = 116;
    static constexpr int MAX_EXPRESSION_LENGTH = 512;
    // The parameter list's default column widths.
    static constexpr int NAME_COLUMN_WIDTH = 100;
    static constexpr int VALUE_COLUMN_WIDTH = 120;
    static constexpr const char* HISTORY_FILE = "AC_SearchStrings.dat";

    explicit CSearchParamsWnd(QWidget* parent = nullptr);
    ~CSearchParamsWnd() override;

    void SetResultsWnd(CSearchResultsWnd* window) { resultsWnd = window; }
    // A stored search's parameters back into the controls; the method stays.
    void SetParameters(const SearchParameters& record);
    // The checked record of what is typed, or null after showing why not.
    std::unique_ptr<SearchParameters> GetParameters();
    void SaveHistory();
    void ClearHistory();
    void Localize();

    // Start, More and Cancel as the search runs.
    void ShowSearching();
    void ShowSearchFinished();
    void EnableMore(bool enabled);
    void UpdateStartButton();

    void OnStart();
    void OnMore();
    void OnCancel();
    void OnReset();

    CEditX& GetNameEdit() const { return *nameEdit; }
    CComboBoxEx2& GetTypeCombo() const { return *typeCombo; }
    CComboBoxEx2& GetMethodCombo() const { return *methodCombo; }
    CEditableListCtrl& GetParamsList() const { return *paramsList; }
    QPushButton& GetStartButton() const { return *startButton; }
    QPushButton& GetMoreButton() const { return *moreButton; }
    QPushButton& GetCancelButton() const { return *cancelButton; }
    CCustomAutoComplete* GetHistory() const { return history.get(); }
    bool IsNarrowLayout() const { return narrow; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FillMethodCombo();
    void FillTypeCombo();
    void OnMethodChanged(int method);
    void SetRowMarks(int method);
    void LayoutControls();
    void FitNameColumn();
    // Moves the focus off a button being disabled.
    void DisableButton(QPushButton& button, QWidget& nextFocus);

    CSearchResultsWnd* resultsWnd = nullptr;
    QLabel* nameLabel = nullptr;
    CEditX* nameEdit = nullptr;
    QPushButton* historyButton = nullptr;
    QLabel* typeLabel = nullptr;
    CComboBoxEx2* typeCombo = nullptr;
    QLabel* methodLabel = nullptr;
    CComboBoxEx2* methodCombo = nullptr;
    QPushButton* resetButton = nullptr;
    CEditableListCtrl* paramsList = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* moreButton = nullptr;
    QPushButton* cancelButton = nullptr;
    std::unique_ptr<CCustomAutoComplete> history;
    bool narrow = false;
};
