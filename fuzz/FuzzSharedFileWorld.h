#pragma once

#include "FuzzCheck.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// The default settings and one shared file of two parts in a folder of its own, so that what peers ask for can be
// found. It lives for the whole fuzz run; the shared-file index goes with it.
struct SSharedFileWorld
{
    QTemporaryDir dir;
    std::unique_ptr<CKnownFilesStore> store;
    std::unique_ptr<CKnownFile> file;

    SSharedFileWorld()
    {
        CPreferenceStore::SetDefaults();
        for (const char* name : {"config", "incoming", "shared", "files"})
            QDir(dir.path()).mkpath(QString::fromLatin1(name));
        QFile data(Path("files/two parts.bin"));
        if (data.open(QIODevice::WriteOnly))
            data.write(QByteArray(9728000 + 5000, 'p'));
        data.close();
        CKnown2File::SetFolder(ConfigFolder());
        store = std::make_unique<CKnownFilesStore>(ConfigFolder());
        SharedFolderSettings settings;
        settings.configFolder = ConfigFolder();
        settings.incomingFolder = Path("incoming");
        settings.sharedFolders = {Path("shared")};
        theApp.sharedfiles = std::make_unique<CSharedFileIndex>(*store, settings);
        file = std::make_unique<CKnownFile>();
        Check(file->HashFromDisk(Path("files/"), QStringLiteral("two parts.bin"), false));
        Check(theApp.sharedfiles->AddFile(file.get()));
    }
    ~SSharedFileWorld() { theApp.sharedfiles.reset(); }
    SSharedFileWorld(const SSharedFileWorld&) = delete;
    SSharedFileWorld& operator=(const SSharedFileWorld&) = delete;

    QString Path(const char* relative) const { return dir.path() + u'/' + QString::fromLatin1(relative); }
    QString ConfigFolder() const { return Path("config"); }
};
