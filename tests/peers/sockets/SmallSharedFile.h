#pragma once

#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>

// One small file shared from <folder>/shared (or a few, each of its own content), its known files kept in
// <folder>/config (nothing of which is shared), as the application object's shared-file index: what the socket
// tests' peers ask about.
class CSmallSharedFile final
{
public:
    CSmallSharedFile() = default;
    ~CSmallSharedFile() { Unshare(); }
    CSmallSharedFile(const CSmallSharedFile&) = delete;
    CSmallSharedFile& operator=(const CSmallSharedFile&) = delete;

    // False when the folders could not be made or the index did not take the file within the bound.
    bool Share(const QString& folder, const QStringList& names = {QStringLiteral("small.txt")})
    {
        const QString base = QDir(folder).canonicalPath() + QStringLiteral("/");
        if (!QDir().mkpath(base + QStringLiteral("shared")) || !QDir().mkpath(base + QStringLiteral("config")))
            return false;
        for (const QString& name : names)
            WriteFile(base + QStringLiteral("shared/") + name,
                      name == QStringLiteral("small.txt") ? QByteArray("a small shared file") : name.toUtf8());
        CKnown2File::SetFolder(base + QStringLiteral("config"));
        store = std::make_unique<CKnownFilesStore>(base + QStringLiteral("config"));
        SharedFolderSettings settings;
        settings.configFolder = base + QStringLiteral("config");
        settings.incomingFolder = base + QStringLiteral("incoming");
        settings.sharedFolders = {base + QStringLiteral("shared")};
        services.Make(&CServiceRegistry::sharedfiles, *store, settings);
        store->SetSharedFileIndex(theApp.sharedfiles.get());
        if (!WaitUntil([&] { return theApp.sharedfiles->GetCount() == size_t(names.size()); }, 60000))
            return false;
        file = Find(names.front());
        hash = QByteArray(reinterpret_cast<const char*>(file->GetFileHash().data()), 16);
        return true;
    }
    CKnownFile* Find(const QString& name) const
    {
        for (size_t i = 0; i < theApp.sharedfiles->GetCount(); ++i)
            if (theApp.sharedfiles->GetFileByIndex(i)->GetFileName() == name)
                return theApp.sharedfiles->GetFileByIndex(i);
        return nullptr;
    }
    // The index and its store go; a test calls it before the services that asked them go.
    void Unshare()
    {
        if (!store)
            return;
        store->SetSharedFileIndex(nullptr);
        services.Remove(&CServiceRegistry::sharedfiles);
        store.reset();
        file = nullptr;
    }

    CKnownFile* file = nullptr;
    QByteArray hash;

private:
    std::unique_ptr<CKnownFilesStore> store;
    CTestServices services;
};
