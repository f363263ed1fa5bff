#pragma once

#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/Windows.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// The whole program in this test's process, built as its start builds it, with its main window offscreen: for a
// child test that its parent runs inside a network of its own, so that it can use the windows as a user would.
// The settings are read from the home folder at construction; change them before Start.
class CLiveProgram final
{
public:
    explicit CLiveProgram(const QString& home)
    {
        UseHomeFolder(home);
        theOvrixApp.LoadSettings();
    }
    ~CLiveProgram()
    {
        Stop();
        theOvrixApp.ovrixdlg = nullptr;
    }
    CLiveProgram(const CLiveProgram&) = delete;
    CLiveProgram& operator=(const CLiveProgram&) = delete;

    // The configuration folder, for state files written before Start.
    static QString ConfigFolder() { return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true); }

    // Installs the windows as the program's start does, creates the services and the main window and runs the
    // start-up steps to their end.
    ::testing::AssertionResult Start()
    {
        InstallWindows();
        theOvrixApp.ovrixdlg = &dlg;
        theOvrixApp.CreateServices();
        window = std::make_unique<CMainDialogWindow>(dlg);
        dlg.SetWindow(window.get());
        dlg.OnInitDialog();
        if (!WaitUntil([&] { return !dlg.IsStartupTimerActive(); }, 60000))
            return ::testing::AssertionFailure() << "the start-up steps did not end";
        return ::testing::AssertionSuccess();
    }
    // Closes the program as its window's closing does, saving its state files.
    void Stop()
    {
        if (!window)
            return;
        dlg.OnClose();
        dlg.SetWindow(nullptr);
        window.reset();
    }
    CMainDialogWindow& Window() const { return *window; }
    CovrixDlg& Dialog() { return dlg; }

private:
    CTestServices services;
    CovrixDlg dlg;
    std::unique_ptr<CMainDialogWindow> window;
};

// Runs the tests of the filter, disabled ones included, in a new process of this test program started through the
// launcher (into a network namespace) with the environment; passes when every one of them passed.
inline ::testing::AssertionResult RunChildTests(const QStringList& launcher, const QProcessEnvironment& environment,
                                                const QString& filter, int timeoutMs)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(launcher.front(), launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                                                QStringLiteral("--gtest_also_run_disabled_tests"),
                                                                QStringLiteral("--gtest_filter=") + filter});
    const bool ended = child.waitForFinished(timeoutMs);
    if (!ended)
    {
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray output = child.readAll();
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
        !output.contains("[  PASSED  ]") || output.contains("[  FAILED  ]"))
        return ::testing::AssertionFailure() << (ended ? "" : "the child did not end in time\n")
                                             << output.right(8000).toStdString();
    return ::testing::AssertionSuccess();
}
