#pragma once

#include "TestPaths.h"
#include "gui/controls/ControlFeedback.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

// What the control tests share: beeps and messages counted instead of sounded and shown, and screenshots kept
// beside the program as artifacts.
class CControlFeedbackRecorder final
{
public:
    CControlFeedbackRecorder()
    {
        CControlFeedback::SetBeep([this] { ++beeps; });
        CControlFeedback::SetInformation([this](QWidget*, const QString& text) { messages.append(text); });
        CControlFeedback::SetCopyText(
            [this](const QString& text)
            {
                copied = text;
                return true;
            });
    }
    ~CControlFeedbackRecorder() { CControlFeedback::Reset(); }

    int beeps = 0;
    QStringList messages;
    QString copied;
};

inline void KeepControlScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}
