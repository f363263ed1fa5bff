#pragma once

#include "TestTools.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// An X display of one test's own: Xvfb on a display number the server picks itself (so that tests running side
// by side never meet), openbox as the window manager and, when asked, trayer as the tray host. What it started
// ends with it, by the process it started.
class CXDisplay final
{
public:
    CXDisplay() = default;
    ~CXDisplay();
    CXDisplay(const CXDisplay&) = delete;
    CXDisplay& operator=(const CXDisplay&) = delete;

    // Where on the bottom edge the tray host's panel sits.
    enum class ETrayAlign
    {
        Centre,
        Right,
    };
    // False, with the reason, when a tool is missing or the display did not come up.
    bool Start(bool withTrayHost = false, ETrayAlign trayAlign = ETrayAlign::Centre);
    const QString& SkipReason() const { return skipReason; }
    // ":N", for DISPLAY.
    const QString& Name() const { return name; }

    // An X tool (xdotool, xwininfo, xprop, import) run on this display.
    SToolRun Run(const QString& tool, const QStringList& arguments, int boundMilliseconds = 30000) const;
    // The ids of the viewable windows whose name contains the text, within the wait; empty when none came.
    QStringList WaitForWindows(const QString& text, int timeoutMs = 60000) const;
    // Whether no viewable window with the text in its name exists.
    bool NoViewableWindow(const QString& text) const;
    // The window's outer geometry as xwininfo reports it: left, top, width, height.
    QRect WindowGeometry(const QString& windowId) const;
    // Writes a PNG of the window (or of the whole screen for "root").
    bool Screenshot(const QString& windowId, const QString& path) const;
    // Where the screenshots of the window tests are kept: a folder beside the test program.
    static QString ScreenshotFolder();

private:
    std::unique_ptr<QProcess> StartTool(const QString& program, const QStringList& arguments) const;

    std::unique_ptr<QProcess> server;
    std::unique_ptr<QProcess> windowManager;
    std::unique_ptr<QProcess> trayHost;
    QString name;
    QString skipReason;
};
