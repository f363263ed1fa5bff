#include "gui/controls/ControlFeedback.h"
#include "app/OvrixApp.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

namespace
{
struct SFeedback
{
    std::function<void()> beep;
    std::function<void(QWidget*, const QString&)> information;
    std::function<bool(const QString&)> copyText;
    std::function<bool(QWidget*, const QString&)> askYesNo;
};

SFeedback& Feedback()
{
    static SFeedback feedback;
    return feedback;
}
} // namespace

void CControlFeedback::Beep()
{
    if (Feedback().beep)
        Feedback().beep();
    else
        QApplication::beep();
}

void CControlFeedback::Information(QWidget* parent, const QString& text)
{
    if (Feedback().information)
        Feedback().information(parent, text);
    else
        QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

bool CControlFeedback::CopyText(const QString& text)
{
    if (Feedback().copyText)
        return Feedback().copyText(text);
    // Through the application, whose clipboard watcher then knows the text as the program's own.
    if (auto* app = dynamic_cast<CovrixApp*>(&theApp))
        return app->CopyTextToClipboard(text);
    QClipboard* clipboard = QApplication::clipboard();
    if (text.isEmpty() || !clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

bool CControlFeedback::AskYesNo(QWidget* parent, const QString& text)
{
    if (Feedback().askYesNo)
        return Feedback().askYesNo(parent, text);
    return QMessageBox::question(parent, QApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CControlFeedback::SetAskYesNo(std::function<bool(QWidget*, const QString&)> ask)
{
    Feedback().askYesNo = std::move(ask);
}

void CControlFeedback::SetBeep(std::function<void()> beep)
{
    Feedback().beep = std::move(beep);
}

void CControlFeedback::SetInformation(std::function<void(QWidget*, const QString&)> information)
{
    Feedback().information = std::move(information);
}

void CControlFeedback::SetCopyText(std::function<bool(const QString&)> copyText)
{
    Feedback().copyText = std::move(copyText);
}

void CControlFeedback::Reset()
{
    Feedback() = {};
}
