#pragma once

#include <QString>

#include <functional>

class QWidget;

// The few ways a control answers the user outside itself: a beep, an information box and the clipboard (the
// application's when it runs). Each goes through one replaceable function, so that a test can count beeps and read
// messages instead of blocking on a box.
class CControlFeedback final
{
public:
    CControlFeedback() = delete;

    static void Beep();
    static void Information(QWidget* parent, const QString& text);
    static bool CopyText(const QString& text);
    // A Yes/No question with No as the default; true for Yes.
    static bool AskYesNo(QWidget* parent, const QString& text);
    static void SetAskYesNo(std::function<bool(QWidget*, const QString&)> ask);

    static void SetBeep(std::function<void()> beep);
    static void SetInformation(std::function<void(QWidget*, const QString&)> information);
    static void SetCopyText(std::function<bool(const QString&)> copyText);
    // Back to the system's beep, a modal box and the system clipboard.
    static void Reset();
};
