#pragma once

#include <QString>

// A question the logic puts to the user. The main window answers it with a box on top of every window;
// without a window nobody can say yes, so the headless answer is always no.
class IQuestionBox
{
public:
    virtual ~IQuestionBox() = default;
    virtual bool AskYesNo(const QString& /*text*/) { return false; }
};
