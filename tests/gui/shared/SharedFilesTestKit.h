#pragma once

#include "../controls/ControlTestKit.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/hashing/HashingControl.h"
#include "files/known/Known2File.h"
#include "files/known/ShareableFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/shared/SharedDirsTreeCtrl.h"
#include "gui/shared/SharedFilesCtrl.h"
#include "gui/shared/SharedFilesWnd.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

// A program of its own for each test: settings in a home folder of the test, the folders "shared" (shared),
// "incoming", "temp" and "other" below base, and the known-files store and the shared-file index the windows read.
class SharedFilesFixture : public ::testing::Test
{
protected:
    SharedFilesFixture()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        // The settings just loaded set the log's options: the debug lines the tests look for stay on.
        thePrefs.SetValue(EPref::Verbose, 1);
        SLogOptions options = CPreferenceStore::GetLogOptions();
        options.verbose = true;
        options.debugLogLevel = 0;
        CLogService::Instance().SetOptions(options);
        base = QDir(dir.path()).canonicalPath() + QLatin1Char('/');
        for (const char* folder : {"shared", "incoming", "temp", "other"})
            QDir(base).mkpath(QString::fromLatin1(folder));
        CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, base + QStringLiteral("incoming"));
        CPreferenceStore::SetTempDirectories({base + QStringLiteral("temp")});
        CPreferenceStore::SetSharedDirectories({base + QStringLiteral("shared/")});
        configFolder = CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
        CKnown2File::SetFolder(configFolder);
        sink.Clear();
    }
    ~SharedFilesFixture() override
    {
        window.reset();
        theApp.sharedfiles.reset();
        theApp.knownfiles.reset();
    }

    // The index over the folders of the settings, and the window bound to it.
    void StartIndex()
    {
        theApp.knownfiles = std::make_unique<CKnownFilesStore>(configFolder);
        theApp.sharedfiles =
            std::make_unique<CSharedFileIndex>(*theApp.knownfiles, SharedFolderSettings::FromPreferences());
        theApp.knownfiles->SetSharedFileIndex(theApp.sharedfiles.get());
    }
    void OpenWindow()
    {
        window = std::make_unique<CSharedFilesWnd>();
        window->resize(1000, 560);
        window->show();
    }
    void FinishHashing() const
    {
        ASSERT_TRUE(WaitUntil([] { return theApp.sharedfiles->GetHashingCount() == 0; }, 120000));
        RunEventsFor(20);
    }
    CSharedFilesCtrl& List() const { return window->GetList(); }
    CSharedDirsTreeCtrl& Tree() const { return window->GetTree(); }
    QStringList RowNames() const
    {
        QStringList names;
        for (int row = 0; row < List().GetListModel()->GetRowCount(); ++row)
            names.append(List().GetFileAt(row)->GetFileName());
        return names;
    }
    // The tree node of a kind (and path, for folders), searched through the items shown.
    CDirectoryItem* FindNode(int kind, const QString& path = {}) const
    {
        for (QTreeWidgetItemIterator it(&Tree()); *it; ++it)
            if (CDirectoryItem* node = Tree().NodeOf(*it); node && node->kind == kind && node->fullPath == path)
                return node;
        return nullptr;
    }
    void Select(CDirectoryItem* node) const
    {
        ASSERT_NE(node, nullptr);
        Tree().setCurrentItem(node->item);
    }

    QTemporaryDir home;
    QTemporaryDir dir;
    QString base;
    QString configFolder;
    CLogCapture sink;
    CControlFeedbackRecorder feedback;
    std::unique_ptr<CSharedFilesWnd> window;
};
