#pragma once

#include <QDialog>

#include <memory>

class CColorButton;
class CCustomAutoComplete;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
struct Category_Struct;

// Edits one download category in place: title, incoming folder, comment, colour, priority, the automatic
// assignment and the expression of its view filter. It neither makes nor deletes categories.
class CCatDialog final : public QDialog
{
public:
    // The view filter that shows the files matching the category's expression.
    static constexpr int FILTER_REGEXP = 18;
    static constexpr uint32_t NO_COLOUR = 0xFFFFFFFF;

    // The index must name an existing category.
    explicit CCatDialog(int index, QWidget* parent = nullptr);
    ~CCatDialog() override;

    // Writes the fields into the category and closes; a folder that cannot be made keeps the dialog open.
    void OnOK();
    // Where the expression history lives.
    static QString HistoryPath();

    QLineEdit* GetTitleEdit() const { return title; }
    QLineEdit* GetFolderEdit() const { return folder; }
    QLineEdit* GetCommentEdit() const { return comment; }
    QLineEdit* GetAutoCatEdit() const { return autoCat; }
    QLineEdit* GetExpressionEdit() const { return expression; }
    QCheckBox* GetRegularExpressionBox() const { return autoCatRegExp; }
    QComboBox* GetPriorityBox() const { return priority; }
    CColorButton* GetColorButton() const { return colourButton; }
    CCustomAutoComplete* GetHistory() const { return history.get(); }

protected:
    void done(int result) override;

private:
    void BrowseFolder();
    void OpenHistory();
    void SaveHistory();

    Category_Struct* category = nullptr;
    uint32_t newColour = NO_COLOUR;
    QLineEdit* title = nullptr;
    QLineEdit* folder = nullptr;
    QLineEdit* comment = nullptr;
    QLineEdit* autoCat = nullptr;
    QLineEdit* expression = nullptr;
    QCheckBox* autoCatRegExp = nullptr;
    QComboBox* priority = nullptr;
    CColorButton* colourButton = nullptr;
    QPushButton* historyButton = nullptr;
    std::unique_ptr<CCustomAutoComplete> history;
    bool historySaved = false;
};
