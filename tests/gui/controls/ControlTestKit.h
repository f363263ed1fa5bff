#pragma once

#include "TestPaths.h"
#include "gui/controls/ControlFeedback.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QString>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// The control as the user would see it: the layouts and scroll bars that showing it asked for are done first.
inline void KeepControlScreenshot(QWidget& widget, const QString& name)
{
    QCoreApplication::sendPostedEvents();
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// A list shown at its window's size whose shown columns all lie within its visible width, each wide enough for its
// heading, so that none starts out of sight or cut.
inline void ExpectColumnsFitTheView(const QTreeView& list)
{
    const QHeaderView& header = *list.header();
    const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    int right = 0;
    for (int column = 0; column < header.count(); ++column)
    {
        if (header.isSectionHidden(column))
            continue;
        right = std::max(right, header.sectionPosition(column) + header.sectionSize(column));
        const QString heading = list.model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_LE(header.fontMetrics().horizontalAdvance(heading) + 2 * margin, header.sectionSize(column))
            << heading.toStdString();
    }
    EXPECT_LE(right, list.viewport()->width()) << "the columns end past the list's visible width";
}

// Runs the action on the next modal window once it is open (a box or dialog a click runs modally).
inline void WhenModalOpens(std::function<void(QWidget&)> action)
{
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, poll,
                     [poll, action]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
                         {
                             poll->stop();
                             poll->deleteLater();
                             action(*modal);
                         }
                     });
    poll->start(5);
}

// Runs the action on the first modal window of the type once it is the active one; other modal windows (a sheet
// the test runs in, a progress window) are passed over meanwhile.
template <typename Modal> void WhenModalOfTypeOpens(std::function<void(Modal&)> action)
{
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, poll,
                     [poll, action]
                     {
                         auto* modal = qobject_cast<Modal*>(QApplication::activeModalWidget());
                         if (modal && modal->isVisible())
                         {
                             poll->stop();
                             poll->deleteLater();
                             action(*modal);
                         }
                     });
    poll->start(5);
}
