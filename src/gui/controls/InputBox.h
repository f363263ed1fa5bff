#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// A modal prompt for one line of text, with a button that tidies an entered file name when the owner asks for it.
class InputBox final : public QDialog
{
public:
    explicit InputBox(QWidget* parent = nullptr);

    void SetTexts(const QString& title, const QString& prompt, const QString& defaultText);
    void SetShowCleanup(bool show) { showCleanup = show; }
    int DoModal();
    // The entered text without blanks at its ends; empty unless OK was chosen.
    const QString& GetInputText() const { return result; }
    bool WasCancelled() const { return cancelled; }

    QLineEdit* GetEdit() const { return edit; }
    QPushButton* GetCleanupButton() const { return cleanupButton; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* prompt = nullptr;
    QLineEdit* edit = nullptr;
    QPushButton* cleanupButton = nullptr;
    QString result;
    bool cancelled = true;
    bool showCleanup = false;
};
