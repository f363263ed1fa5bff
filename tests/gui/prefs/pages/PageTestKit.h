#pragma once

#include "LogCapture.h"
#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "gui/prefs/PropertyPage.h"
#include "../../controls/ControlTestKit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// What the preference page tests share: a home folder of their own with the settings loaded from it, the
// services a page calls, messages recorded instead of shown, and the page shown as the sheet shows it.
class PageTest : public testing::Test
{
protected:
    PageTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        log.Clear();
    }

    static QString ConfigFile(const QString& name)
    {
        return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + name;
    }

    static void Show(CPropertyPage& page)
    {
        // As the sheet does it: the controls are built, then the page is shown with them.
        page.BeginOpening();
        page.Activate();
        page.resize(520, 560);
        page.show();
    }

    // A stand-in for the user's text editor that records its arguments, each ended by a NUL byte.
    QString InstallRecordingEditor()
    {
        const QString editor = QDir(home.path()).filePath(QStringLiteral("editor"));
        const QString record = QDir(home.path()).filePath(QStringLiteral("editor.args"));
        WriteFile(editor, ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + record.toUtf8() + "'; done\n"));
        QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        thePrefs.SetValue(EPref::TxtEditor, editor);
        return record;
    }

    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/page test XXXXXX")};
    CTestServices services;
    CLogCapture log;
    CControlFeedbackRecorder feedback;
};
